#include "engine/render/Font.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "engine/core/Debugger.h"
#include "engine/render/D3D8TextureManager.h"
#include "engine/render/RenderBuffers.h"
#include "platform/font/CodePage.h"
#include "platform/font/FontFace.h"
#include "platform/sys/Paths.h"

namespace {

void MarkSets(uint32_t sets, bool (&in)[256]) {
    std::memset(in, 0, sizeof(in));
    if (sets & kFontLower)
        for (int c = 'a'; c <= 'z'; ++c) in[c] = true;
    if (sets & kFontUpper)
        for (int c = 'A'; c <= 'Z'; ++c) in[c] = true;
    if (sets & kFontDigits)
        for (int c = '0'; c <= '9'; ++c) in[c] = true;
    if (sets & kFontPunctuation) {
        for (int c = 0x20; c <= 0x2F; ++c) in[c] = true;
        for (int c = 0x3A; c <= 0x40; ++c) in[c] = true;
        for (int c = 0x5B; c <= 0x60; ++c) in[c] = true;
        for (int c = 0x7B; c <= 0x7E; ++c) in[c] = true;
    }
    if (sets & kFontExtended) {
        for (int c = 0x7F; c <= 0xFF; ++c) in[c] = true;
        for (int c = 0x00; c <= 0x1F; ++c) in[c] = true;
    }
}

}  // namespace

int32_t GlyphTextureWidth(int32_t size) {
    if (size <= 10) return 256;
    if (size <= 20) return 512;
    if (size <= 40) return 1024;
    return 2048;
}

int32_t FontSizeInRange(int32_t size) { return std::clamp(size, kMinFontSize, kMaxFontSize); }

int32_t FontEmPixels(int32_t size) { return FontSizeInRange(size) * 96 / 72; }

namespace {
int g_codePage = plat::kCodePage1252;
}  // namespace

void SetFontCodePage(int codePage) { g_codePage = codePage; }
int FontCodePage() { return g_codePage; }

namespace {

std::string g_sheetFolder;

constexpr char kSheetTag[8] = {'M', 'F', 'G', 'L', 'Y', 'P', 'H', '1'};
// Part of every kept sheet's key: a new number when the layout below or FontFace's drawing
// changes, so sheets kept by an older program are drawn anew.
constexpr int kSheetDrawing = 1;
// The reason a whole kept sheet is not taken: it was made for another face file, FreeType or
// request (a font updated, say), which is expected once after each such change.
constexpr const char* kStaleSheet = "made from another face, FreeType or size";
constexpr size_t kSheetHeader = sizeof kSheetTag + 4;  // the tag, the key's length
constexpr int32_t kLargestSheet = 2048;                // GlyphTextureWidth's largest

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

uint32_t GetU32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// The kept file of one request: the same request always names the same file, so a sheet made
// from a changed face replaces the old one.
std::string SheetPath(const char* face, int32_t size, bool bold, bool underline, uint32_t sets) {
    std::string name;
    for (const char* c = face; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    char rest[64];
    std::snprintf(rest, sizeof rest, "-%d%s%s-%02x.glyphs", int(size), bold ? "b" : "", underline ? "u" : "",
                  unsigned(sets));
    return g_sheetFolder + "/" + name + rest;
}

std::vector<uint8_t> ReadKeptSheet(const std::string& path) {
    // The largest sheet and its header; anything longer is not a sheet and is read no further.
    constexpr size_t kLimit = size_t(kLargestSheet) * kLargestSheet + (1 << 16);
    return plat::ReadWholeFile(path, kLimit);
}

void WriteSheet(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::error_code made;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), made);
    std::string error;
    // Not kept only costs the next start-up the drawing again: a note, not an error.
    if (!plat::ReplaceSharedFile(path, bytes.data(), bytes.size(), error))
        Debugger::Instance().Log(3, "FONT: glyph sheet not kept in %s: %s", path.c_str(), error.c_str());
}

// Sheets drawn while writes are held (fonts are made on loading threads too).
struct HeldSheets {
    std::mutex mutex;
    bool holding = false;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> sheets;
};

HeldSheets& Held() {
    static HeldSheets* held = new HeldSheets;
    return *held;
}

void KeepSheet(const std::string& path, const std::string& key, const GlyphSheet& sheet) {
    std::vector<uint8_t> bytes = SaveGlyphSheet(key, sheet);
    {
        HeldSheets& held = Held();
        std::lock_guard<std::mutex> lock(held.mutex);
        if (held.holding) {
            // A request drawn twice meanwhile is written once, as drawn last.
            for (auto& [heldPath, heldBytes] : held.sheets)
                if (heldPath == path) {
                    heldBytes = std::move(bytes);
                    return;
                }
            held.sheets.emplace_back(path, std::move(bytes));
            return;
        }
    }
    WriteSheet(path, bytes);
}

}  // namespace

void SetGlyphSheetFolder(const std::string& folder) { g_sheetFolder = folder; }

void HoldGlyphSheetWrites() {
    HeldSheets& held = Held();
    std::lock_guard<std::mutex> lock(held.mutex);
    held.holding = true;
}

void KeepHeldGlyphSheets() {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> sheets;
    {
        HeldSheets& held = Held();
        std::lock_guard<std::mutex> lock(held.mutex);
        held.holding = false;
        sheets.swap(held.sheets);
    }
    for (const auto& [path, bytes] : sheets) WriteSheet(path, bytes);
}

std::vector<uint8_t> SaveGlyphSheet(const std::string& key, const GlyphSheet& sheet) {
    std::vector<uint8_t> out(kSheetTag, kSheetTag + sizeof kSheetTag);
    PutU32(out, uint32_t(key.size()));
    out.insert(out.end(), key.begin(), key.end());
    PutU32(out, uint32_t(sheet.width));
    PutU32(out, uint32_t(sheet.height));
    PutU32(out, uint32_t(sheet.lineHeight));
    for (const GlyphRect& g : sheet.glyphs)
        for (float v : {g.left, g.top, g.right, g.bottom}) {
            uint32_t u;
            std::memcpy(&u, &v, 4);
            PutU32(out, u);
        }
    // Every texel is its coverage in all four channels: one byte keeps it.
    for (uint32_t p : sheet.pixels) out.push_back(uint8_t(p));
    return out;
}

bool LoadGlyphSheet(const uint8_t* data, size_t size, const std::string& key, GlyphSheet& out,
                    std::string& reason) {
    if (size < kSheetHeader || std::memcmp(data, kSheetTag, sizeof kSheetTag) != 0) {
        reason = "not a glyph sheet of this version";
        return false;
    }
    const size_t keyLength = GetU32(data + sizeof kSheetTag);
    constexpr size_t kFixed = 3 * 4 + 256 * 16;  // sizes and glyph rectangles
    if (keyLength > size - kSheetHeader || size - kSheetHeader - keyLength < kFixed) {
        reason = "cut short";
        return false;
    }
    const uint8_t* p = data + kSheetHeader;
    if (keyLength != key.size() || std::memcmp(p, key.data(), keyLength) != 0) {
        reason = kStaleSheet;
        return false;
    }
    p += keyLength;
    const int32_t width = int32_t(GetU32(p)), height = int32_t(GetU32(p + 4)), lineHeight = int32_t(GetU32(p + 8));
    p += 12;
    // A sheet is square up to a power of two, trimmed to a power of two in height.
    const auto powerOfTwo = [](int32_t v) { return v > 0 && (v & (v - 1)) == 0; };
    if (!powerOfTwo(width) || width > kLargestSheet || !powerOfTwo(height) || height > width || lineHeight < 0 ||
        lineHeight > 4 * kLargestSheet) {
        reason = "sizes out of range";
        return false;
    }
    if (size_t(data + size - p) != 256 * 16 + size_t(width) * size_t(height)) {
        reason = "length does not match its sizes";
        return false;
    }
    GlyphSheet sheet;
    for (GlyphRect& g : sheet.glyphs) {
        float v[4];
        for (float& f : v) {
            const uint32_t u = GetU32(p);
            std::memcpy(&f, &u, 4);
            p += 4;
        }
        // Glyph rectangles run left to right and top to bottom from the sheet's corner (at
        // large sizes the rows run on below the texture).
        constexpr float kFar = 1e6f;
        if (!(v[0] >= 0.0f && v[0] <= v[2] && v[2] <= kFar && v[1] >= 0.0f && v[1] <= v[3] && v[3] <= kFar)) {
            reason = "a glyph rectangle off the sheet";
            return false;
        }
        g = {v[0], v[1], v[2], v[3]};
    }
    sheet.width = width;
    sheet.height = height;
    sheet.lineHeight = lineHeight;
    sheet.pixels.resize(size_t(width) * size_t(height));
    for (uint32_t& texel : sheet.pixels) {
        const uint32_t v = *p++;
        texel = (v << 24) | (v << 16) | (v << 8) | v;
    }
    out = std::move(sheet);
    return true;
}

bool BuildGlyphSheet(uint32_t sets, const char* face, int32_t size, bool bold, bool underline,
                     GlyphSheet& out) {
    out = GlyphSheet{};
    size = FontSizeInRange(size);
    const int32_t width = GlyphTextureWidth(size);
    out.width = width;
    out.height = width;
    std::unique_ptr<plat::FontFace> font = plat::FontFace::Open(face, bold, FontEmPixels(size), g_codePage);
    if (!font) return false;
    // A sheet kept from the same face file, FreeType and request needs no drawing.
    std::string keptPath, key;
    if (!g_sheetFolder.empty()) {
        const std::string identity = font->Identity();
        if (!identity.empty()) {
            char request[64];
            std::snprintf(request, sizeof request, "|sets %02x|%s|width %d|drawing %d", unsigned(sets),
                          underline ? "underlined" : "plain", int(width), kSheetDrawing);
            key = identity + request;
            keptPath = SheetPath(face, size, bold, underline, sets);
            const std::vector<uint8_t> bytes = ReadKeptSheet(keptPath);
            std::string reason;
            if (!bytes.empty() && LoadGlyphSheet(bytes.data(), bytes.size(), key, out, reason)) return true;
            // A stale sheet is a note; a damaged one is always said.
            if (!bytes.empty() && reason == kStaleSheet)
                Debugger::Instance().Log(3, "FONT: kept glyph sheet %s not taken (%s): drawn anew", keptPath.c_str(),
                                         reason.c_str());
            else if (!bytes.empty())
                Debugger::Instance().Message("FONT: kept glyph sheet %s is damaged (%s): drawn anew and replaced",
                                             keptPath.c_str(), reason.c_str());
        }
    }
    bool in[256];
    MarkSets(sets, in);
    const int32_t cy = font->LineHeight();
    out.lineHeight = cy;

    // Coverage first (one byte a pixel), turned into texels after the trim.
    std::vector<uint8_t> coverage(size_t(width) * size_t(width), 0);
    int32_t x = 0, y = 0, used = 0;
    for (int c = 0x20; c <= 0xFF; ++c) {
        if (!in[c]) continue;
        const int32_t cx = font->Advance(uint8_t(c));
        if (width < x + cx + 2) {
            y += cy + 1;
            x = 0;
        }
        font->Draw(uint8_t(c), coverage.data(), width, width, x, y, underline);
        out.glyphs[c] = {float(x), float(y), float(x + cx), float(y + cy)};
        used = std::max(used, y + cy);
        x += cx + 4;
    }
    int32_t height = width;
    while (height > 1 && used < height / 2) height /= 2;
    out.height = height;
    out.pixels.resize(size_t(width) * size_t(height));
    for (size_t i = 0; i < out.pixels.size(); ++i) {
        const uint32_t v = coverage[i];
        out.pixels[i] = (v << 24) | (v << 16) | (v << 8) | v;
    }
    if (!keptPath.empty()) KeepSheet(keptPath, key, out);
    return true;
}

Font* Font::Create(D3D8TextureManager* textures, uint32_t sets, const SharedString& face, int32_t size, bool bold,
                   bool underline) {
    return new D3D8Font(textures, sets, face, size, bold, underline);
}

TextRange ClampRange(const TextRange& range, int32_t length) {
    TextRange r = range;
    r.start = std::clamp(r.start, 0, length);
    r.length = std::clamp(r.length, 0, length - r.start);
    return r;
}

double Font::GetTextWidth(const SharedString& text) const {
    double w = 0.0;
    const int32_t n = text.Length();
    const char* s = text.c_str();
    for (int32_t i = 0; i < n; ++i) w += CharWidth(uint8_t(s[i]));
    return w;
}

double Font::GetRangeWidth(const SharedString& text, const TextRange& range) const {
    const TextRange r = ClampRange(range, text.Length());
    const char* s = text.c_str();
    double w = 0.0;
    for (int32_t i = r.start; i < r.start + r.length; ++i) w += CharWidth(uint8_t(s[i]));
    return w;
}

int32_t Font::FindBreak(const SharedString& text, double available, const TextRange& range) const {
    const TextRange r = ClampRange(range, text.Length());
    const char* s = text.c_str();
    double w = available;
    for (int32_t i = r.start; i < r.start + r.length; ++i) {
        w -= CharWidth(uint8_t(s[i]));
        if (w <= 0.0) return i;
    }
    return r.start + r.length;
}

D3D8Font::D3D8Font(D3D8TextureManager* textures, uint32_t sets, const SharedString& face, int32_t size_, bool bold,
                   bool underline) {
    size = FontSizeInRange(size_);
    if (size != size_) Debugger::Instance().Log(2, "FONT: Size %d clamped to %d", int(size_), int(size));
    GlyphSheet sheet;
    if (!BuildGlyphSheet(sets, face.c_str(), size, bold, underline, sheet))
        Debugger::Instance().Message("FONT: No face found for %s", face.c_str());
    std::memcpy(glyphs, sheet.glyphs, sizeof(glyphs));
    lineHeight = sheet.lineHeight;
    textureWidth = sheet.width;
    textureHeight = sheet.height;

    if (!textures || sheet.pixels.empty()) return;
    // The device belongs to its thread: a font made on another thread (a game state's loading
    // thread) hands its upload over and waits for it.
    if (!OnDeviceThread()) {
        RunOnDeviceThread([&] { Upload(*textures, sheet, face); });
        return;
    }
    Upload(*textures, sheet, face);
}

void D3D8Font::Upload(D3D8TextureManager& textures, const GlyphSheet& sheet, const SharedString& face) {
    TextureRecord record;
    record.name = SharedString::Format("%s - %d", face.c_str(), size);
    record.format = kFormatA8R8G8B8;
    record.mayCompress = 0;
    record.highQuality = 1;
    record.wrapU = record.wrapV = 0;
    record.width = sheet.width;
    record.height = sheet.height;
    TextureLevel level;
    level.width = sheet.width;
    level.height = sheet.height;
    level.pixels.resize(sheet.pixels.size() * 4);
    // 0xAARRGGBB words are stored little-endian: bytes B, G, R, A.
    for (size_t i = 0; i < sheet.pixels.size(); ++i) {
        const uint32_t p = sheet.pixels[i];
        level.pixels[i * 4 + 0] = uint8_t(p);
        level.pixels[i * 4 + 1] = uint8_t(p >> 8);
        level.pixels[i * 4 + 2] = uint8_t(p >> 16);
        level.pixels[i * 4 + 3] = uint8_t(p >> 24);
    }
    record.levels.push_back(std::move(level));
    texture.Set(new TextureRef(textures.Load(&record)));
}
