#include "engine/render/Font.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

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

// A sheet as it is drawn, kept and uploaded: one coverage byte a texel, rows of `width` bytes
// from the top, `height` rows. Fonts make their textures from it, and it is what a kept sheet
// stores, so neither needs the four-byte texels of a GlyphSheet.
struct CoverageSheet {
    int32_t width = 0;
    int32_t height = 0;
    int32_t lineHeight = 0;
    GlyphRect glyphs[256];
    // calloc'd: the rows below the last drawn one are never touched (a fresh large block is
    // the system's zero pages), so drawing costs only the pages it inks.
    std::unique_ptr<uint8_t, void (*)(void*)> coverage{nullptr, std::free};

    const uint8_t* Texels() const { return coverage.get(); }
    size_t TexelCount() const { return coverage ? size_t(width) * size_t(height) : 0; }
};

// The glyph texture's bytes: each texel its coverage in all four channels (B, G, R, A).
TrackedVector<uint8_t> TextureBytes(const CoverageSheet& sheet) {
    const size_t texels = sheet.TexelCount();
    TrackedVector<uint8_t> bytes(texels * 4);
    const uint8_t* in = sheet.Texels();
    uint8_t* out = bytes.data();
    for (size_t i = 0; i < texels; ++i, out += 4) out[0] = out[1] = out[2] = out[3] = in[i];
    return bytes;
}

std::vector<uint8_t> SerialiseSheet(const std::string& key, int32_t width, int32_t height, int32_t lineHeight,
                                    const GlyphRect (&glyphs)[256], const uint8_t* texels, size_t texelCount) {
    std::vector<uint8_t> out(kSheetHeader + key.size() + 3 * 4 + 256 * 16 + texelCount);
    uint8_t* p = out.data();
    const auto put = [&p](const void* bytes, size_t n) {
        if (n) std::memcpy(p, bytes, n);
        p += n;
    };
    const auto put32 = [&put](uint32_t v) {
        const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        put(b, 4);
    };
    put(kSheetTag, sizeof kSheetTag);
    put32(uint32_t(key.size()));
    put(key.data(), key.size());
    put32(uint32_t(width));
    put32(uint32_t(height));
    put32(uint32_t(lineHeight));
    for (const GlyphRect& g : glyphs)
        for (float v : {g.left, g.top, g.right, g.bottom}) {
            uint32_t u;
            std::memcpy(&u, &v, 4);
            put32(u);
        }
    put(texels, texelCount);
    return out;
}

// Sheets drawn while writes are held (fonts are made on loading threads too): the drawn sheet
// itself, shared with the font that uploads it, and made into the file's bytes only when
// written.
struct HeldSheet {
    std::string path;
    std::string key;
    std::shared_ptr<const CoverageSheet> sheet;
};

struct HeldSheets {
    std::mutex mutex;
    bool holding = false;
    std::vector<HeldSheet> sheets;
};

HeldSheets& Held() {
    static HeldSheets* held = new HeldSheets;
    return *held;
}

void WriteHeldSheet(const HeldSheet& held) {
    const CoverageSheet& c = *held.sheet;
    WriteSheet(held.path, SerialiseSheet(held.key, c.width, c.height, c.lineHeight, c.glyphs, c.Texels(), c.TexelCount()));
}

void KeepSheet(const std::string& path, const std::string& key, const std::shared_ptr<const CoverageSheet>& sheet) {
    HeldSheet entry{path, key, sheet};
    {
        HeldSheets& held = Held();
        std::lock_guard<std::mutex> lock(held.mutex);
        if (held.holding) {
            // A request drawn twice meanwhile is written once, as drawn last.
            for (HeldSheet& h : held.sheets)
                if (h.path == path) {
                    h = std::move(entry);
                    return;
                }
            held.sheets.push_back(std::move(entry));
            return;
        }
    }
    WriteHeldSheet(entry);
}

// LoadGlyphSheet's checks, taking the texels as the coverage bytes they are stored as.
bool ReadSheet(const uint8_t* data, size_t size, const std::string& key, CoverageSheet& out, std::string& reason);

// BuildGlyphSheet's drawing (or a kept sheet taken back), without the four-byte texels.
bool BuildCoverage(uint32_t sets, const char* face, int32_t size, bool bold, bool underline, int codePage,
                   std::shared_ptr<CoverageSheet>& result);

// Sheets drawn ahead on a worker at start-up (PrepareFontSheets), each taken by the first font
// made from the same request.
struct PreparedSheet {
    FontSheetRequest request;
    std::string face;  // the request's face, owned
    int codePage = 0;
    bool drawn = false;
    std::shared_ptr<CoverageSheet> sheet;
    TrackedVector<uint8_t> textureBytes;  // TextureBytes(sheet), made on the worker too
};

struct PreparedSheets {
    std::mutex mutex;  // guards the thread's start and join, and the list once joined
    std::thread worker;
    std::vector<PreparedSheet> sheets;  // the worker's alone until it is joined
};

PreparedSheets& Prepared() {
    static PreparedSheets* prepared = new PreparedSheets;
    return *prepared;
}

// The prepared sheet of this request drawn with this code page, waiting for the worker first;
// false when there is none (then the caller draws it).
bool TakePreparedSheet(uint32_t sets, const char* face, int32_t size, bool bold, bool underline, int codePage,
                       std::shared_ptr<CoverageSheet>& sheet, bool& drawn, TrackedVector<uint8_t>& textureBytes) {
    PreparedSheets& prepared = Prepared();
    std::lock_guard<std::mutex> lock(prepared.mutex);
    if (prepared.worker.joinable()) prepared.worker.join();
    for (auto it = prepared.sheets.begin(); it != prepared.sheets.end(); ++it) {
        const FontSheetRequest& r = it->request;
        if (r.sets != sets || r.size != size || r.bold != bold || r.underline != underline ||
            it->codePage != codePage || it->face != face || !it->sheet)
            continue;
        sheet = std::move(it->sheet);
        drawn = it->drawn;
        textureBytes = std::move(it->textureBytes);
        prepared.sheets.erase(it);
        return true;
    }
    return false;
}

}  // namespace

void SetGlyphSheetFolder(const std::string& folder) { g_sheetFolder = folder; }

void HoldGlyphSheetWrites() {
    HeldSheets& held = Held();
    std::lock_guard<std::mutex> lock(held.mutex);
    held.holding = true;
}

void KeepHeldGlyphSheets() {
    std::vector<HeldSheet> sheets;
    {
        HeldSheets& held = Held();
        std::lock_guard<std::mutex> lock(held.mutex);
        held.holding = false;
        sheets.swap(held.sheets);
    }
    for (const HeldSheet& sheet : sheets) WriteHeldSheet(sheet);
}

void PrepareFontSheets(const std::vector<FontSheetRequest>& requests) {
    PreparedSheets& prepared = Prepared();
    std::lock_guard<std::mutex> lock(prepared.mutex);
    if (prepared.worker.joinable() || requests.empty()) return;
    std::vector<PreparedSheet> sheets;
    for (const FontSheetRequest& r : requests) {
        PreparedSheet p;
        p.request = r;
        p.request.size = FontSizeInRange(r.size);
        p.face = r.face ? r.face : "";
        p.request.face = nullptr;
        p.codePage = g_codePage;
        sheets.push_back(std::move(p));
    }
    prepared.sheets.clear();
    // The worker only draws into memory (FreeType, fontconfig, the kept sheets' files); the
    // textures are made from its sheets on the device's thread.
    prepared.worker = std::thread([&prepared, sheets = std::move(sheets)]() mutable {
        for (PreparedSheet& p : sheets) {
            p.drawn = BuildCoverage(p.request.sets, p.face.c_str(), p.request.size, p.request.bold,
                                    p.request.underline, p.codePage, p.sheet);
            if (p.drawn) p.textureBytes = TextureBytes(*p.sheet);
        }
        // Handed over at the join (the list is not touched until then).
        prepared.sheets = std::move(sheets);
    });
}

void ForgetPreparedFontSheets() {
    PreparedSheets& prepared = Prepared();
    std::lock_guard<std::mutex> lock(prepared.mutex);
    if (prepared.worker.joinable()) prepared.worker.join();
    prepared.sheets.clear();
}

size_t PreparedFontSheetsLeft() {
    PreparedSheets& prepared = Prepared();
    std::lock_guard<std::mutex> lock(prepared.mutex);
    if (prepared.worker.joinable()) prepared.worker.join();
    return prepared.sheets.size();
}

std::vector<uint8_t> SaveGlyphSheet(const std::string& key, const GlyphSheet& sheet) {
    // Every texel is its coverage in all four channels: one byte keeps it.
    std::vector<uint8_t> texels(sheet.pixels.size());
    for (size_t i = 0; i < texels.size(); ++i) texels[i] = uint8_t(sheet.pixels[i]);
    return SerialiseSheet(key, sheet.width, sheet.height, sheet.lineHeight, sheet.glyphs, texels.data(), texels.size());
}

namespace {

bool ReadSheet(const uint8_t* data, size_t size, const std::string& key, CoverageSheet& out, std::string& reason) {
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
    CoverageSheet sheet;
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
    const size_t texels = size_t(width) * size_t(height);
    sheet.coverage.reset(static_cast<uint8_t*>(std::malloc(texels)));
    if (!sheet.coverage) {
        reason = "no memory for its texels";
        return false;
    }
    std::memcpy(sheet.coverage.get(), p, texels);
    out = std::move(sheet);
    return true;
}

// Each coverage byte in all four channels, as 0xAARRGGBB words.
void ExpandTexels(const CoverageSheet& from, GlyphSheet& out) {
    out.width = from.width;
    out.height = from.height;
    out.lineHeight = from.lineHeight;
    std::memcpy(out.glyphs, from.glyphs, sizeof out.glyphs);
    out.pixels.resize(from.TexelCount());
    const uint8_t* texels = from.Texels();
    for (size_t i = 0; i < out.pixels.size(); ++i) {
        const uint32_t v = texels[i];
        out.pixels[i] = (v << 24) | (v << 16) | (v << 8) | v;
    }
}

}  // namespace

bool LoadGlyphSheet(const uint8_t* data, size_t size, const std::string& key, GlyphSheet& out,
                    std::string& reason) {
    CoverageSheet sheet;
    if (!ReadSheet(data, size, key, sheet, reason)) return false;
    ExpandTexels(sheet, out);
    return true;
}

namespace {

bool BuildCoverage(uint32_t sets, const char* face, int32_t size, bool bold, bool underline, int codePage,
                   std::shared_ptr<CoverageSheet>& result) {
    result = std::make_shared<CoverageSheet>();
    CoverageSheet& out = *result;
    size = FontSizeInRange(size);
    const int32_t width = GlyphTextureWidth(size);
    out.width = width;
    out.height = width;
    std::unique_ptr<plat::FontFace> font = plat::FontFace::Open(face, bold, FontEmPixels(size), codePage);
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
            if (!bytes.empty() && ReadSheet(bytes.data(), bytes.size(), key, out, reason)) return true;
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

    // Drawn into a square of coverage, then trimmed: the trimmed rows are the square's first
    // ones, so the trim only shortens the count.
    out.coverage.reset(static_cast<uint8_t*>(std::calloc(size_t(width) * size_t(width), 1)));
    if (!out.coverage) {
        Debugger::Instance().Message("FONT: no memory for the glyphs of %s %d", face, int(size));
        return false;
    }
    int32_t x = 0, y = 0, used = 0;
    for (int c = 0x20; c <= 0xFF; ++c) {
        if (!in[c]) continue;
        const int32_t cx = font->Advance(uint8_t(c));
        if (width < x + cx + 2) {
            y += cy + 1;
            x = 0;
        }
        font->Draw(uint8_t(c), out.coverage.get(), width, width, x, y, underline);
        out.glyphs[c] = {float(x), float(y), float(x + cx), float(y + cy)};
        used = std::max(used, y + cy);
        x += cx + 4;
    }
    int32_t height = width;
    while (height > 1 && used < height / 2) height /= 2;
    out.height = height;
    if (!keptPath.empty()) KeepSheet(keptPath, key, result);
    return true;
}

}  // namespace

bool BuildGlyphSheet(uint32_t sets, const char* face, int32_t size, bool bold, bool underline,
                     GlyphSheet& out) {
    out = GlyphSheet{};
    std::shared_ptr<CoverageSheet> sheet;
    const bool drawn = BuildCoverage(sets, face, size, bold, underline, g_codePage, sheet);
    if (!drawn) {
        out.width = out.height = sheet->width;
        out.lineHeight = sheet->lineHeight;
        return false;
    }
    ExpandTexels(*sheet, out);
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
    std::shared_ptr<CoverageSheet> made;
    bool drawn = false;
    TrackedVector<uint8_t> bytes;
    if (!TakePreparedSheet(sets, face.c_str(), size, bold, underline, g_codePage, made, drawn, bytes))
        drawn = BuildCoverage(sets, face.c_str(), size, bold, underline, g_codePage, made);
    if (!drawn) Debugger::Instance().Message("FONT: No face found for %s", face.c_str());
    const CoverageSheet& sheet = *made;
    std::memcpy(glyphs, sheet.glyphs, sizeof(glyphs));
    lineHeight = sheet.lineHeight;
    textureWidth = sheet.width;
    textureHeight = sheet.height;

    if (!textures || sheet.TexelCount() == 0) return;
    // The device belongs to its thread: a font made on another thread (a game state's loading
    // thread) hands its upload over and waits for it.
    if (bytes.size() != sheet.TexelCount() * 4) bytes = TextureBytes(sheet);
    if (!OnDeviceThread()) {
        RunOnDeviceThread([&] { Upload(*textures, std::move(bytes), face); });
        return;
    }
    Upload(*textures, std::move(bytes), face);
}

void D3D8Font::Upload(D3D8TextureManager& textures, TrackedVector<uint8_t> bytes, const SharedString& face) {
    TextureRecord record;
    record.name = SharedString::Format("%s - %d", face.c_str(), size);
    record.format = kFormatA8R8G8B8;
    record.mayCompress = 0;
    record.highQuality = 1;
    record.wrapU = record.wrapV = 0;
    record.width = textureWidth;
    record.height = textureHeight;
    TextureLevel level;
    level.width = textureWidth;
    level.height = textureHeight;
    level.pixels = std::move(bytes);
    record.levels.push_back(std::move(level));
    texture.Set(new TextureRef(textures.Load(&record)));
}
