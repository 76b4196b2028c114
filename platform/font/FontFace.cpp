/*
 * Finds a font file for a family and boldness through fontconfig, opens it with FreeType at a
 * pixel em size, and rasterises single code-page bytes into an 8-bit coverage buffer. Fontconfig
 * answers, including failures, sit in one process-wide table under one mutex. They can be saved as
 * bytes together with the font environment and the stat signatures of fontconfig's set-up and of
 * each matched file, and a later run takes them back only if those still match. Advance caches
 * each byte's advance and leaves the glyph loaded in the face's slot, which Draw reuses when it
 * draws that same glyph next. Identity builds a key string from the file's stat, the FreeType
 * version, the em size, the code page and emboldening.
 */
#include "platform/font/FontFace.h"

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <fontconfig/fontconfig.h>
#include <sys/stat.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include "platform/font/CodePage.h"

namespace plat {

// Owns the FreeType library and face. The destructor frees the face before the library it was made
// from. advances[b] is meaningful only once known[b] is set.
struct FontFace::Impl {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    bool embolden = false;
    int index = 0;
    int32_t advances[256];
    bool known[256] = {};
    int64_t slotGlyph = -1;  // the glyph the face's slot holds, loaded by Advance; -1 none
    ~Impl() {
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }
};

namespace {

// fontconfig's configuration is shared by the whole process; matches are serialised.
std::mutex& FontconfigLock() {
    static std::mutex m;
    return m;
}

// What a path was when an answer was given: its identity, size and time, or its absence.
struct Signature {
    // Defaulted equality compares every field, path included.
    std::string path;
    bool present = false;
    uint64_t inode = 0, size = 0;
    int64_t mtimeNs = 0;
    bool operator==(const Signature&) const = default;
};

// A missing file yields present false with zero fields, so a file appearing later no longer
// matches its earlier signature. The time is in nanoseconds, so 2 s and 5 ns give 2000000005.
Signature SignatureOf(const std::string& path) {
    Signature s;
    s.path = path;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        s.present = true;
        s.inode = uint64_t(st.st_ino);
        s.size = uint64_t(st.st_size);
        s.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + int64_t(st.st_mtim.tv_nsec);
    }
    return s;
}

// What fontconfig answered for a family and weight: the process asks once for each.
struct Match {
    std::string family;
    bool bold = false;
    bool ok = false;
    std::string path;
    int index = 0, weight = 0;
    Signature file;  // of path, when ok
};

struct MatchTable {
    std::vector<Match> matches;
    // Counts fontconfig lookups made in this process.
    size_t questions = 0;
    // The set-up the kept answers were checked against, saved again while fontconfig is not
    // asked (then its configuration is never read).
    std::string environment;
    std::vector<Signature> setup;
};

MatchTable& Table() {
    // Allocated once and never deleted, so the table stays usable during static destruction.
    // ForgetFontMatches resets its contents in place.
    static MatchTable* table = new MatchTable;
    return *table;
}

// The environment variables that move fontconfig's configuration, caches and user folders.
std::string FontEnvironment() {
    std::string e;
    for (const char* name : {"FONTCONFIG_FILE", "FONTCONFIG_PATH", "FONTCONFIG_SYSROOT", "HOME", "XDG_CONFIG_HOME",
                             "XDG_CACHE_HOME", "XDG_DATA_HOME"}) {
        const char* v = std::getenv(name);
        // Each variable is written as name=value, or name- when unset, so an unset variable and an
        // empty one differ. For example, "HOME=/h" or "HOME-", each followed by a newline.
        e.append(name).append(v ? "=" : "-").append(v ? v : "").push_back('\n');
    }
    return e;
}

// Signatures of everything fontconfig's answers come from (it has read its configuration).
std::vector<Signature> SetupSignatures() {
    std::vector<std::string> paths;
    FcConfig* config = FcConfigGetCurrent();
    for (FcStrList* list : {FcConfigGetConfigFiles(config), FcConfigGetConfigDirs(config),
                            FcConfigGetFontDirs(config), FcConfigGetCacheDirs(config)}) {
        if (!list) continue;
        while (FcChar8* p = FcStrListNext(list)) paths.emplace_back(reinterpret_cast<const char*>(p));
        FcStrListDone(list);
    }
    // The user's own configuration, which may not exist yet: its arrival changes the answers.
    const char* home = std::getenv("HOME");
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A non-empty XDG_CONFIG_HOME wins; otherwise HOME plus /.config is used, and with neither
    // nothing is added.
    const std::string configHome = xdg && *xdg ? std::string(xdg) : home ? std::string(home) + "/.config" : "";
    if (!configHome.empty()) {
        paths.push_back(configHome + "/fontconfig");
        paths.push_back(configHome + "/fontconfig/fonts.conf");
        paths.push_back(configHome + "/fontconfig/conf.d");
    }
    if (home) {
        paths.push_back(std::string(home) + "/.fonts.conf");
        paths.push_back(std::string(home) + "/.fonts.conf.d");
        paths.push_back(std::string(home) + "/.fonts");
    }
    if (const char* file = std::getenv("FONTCONFIG_FILE")) paths.emplace_back(file);
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    std::vector<Signature> out;
    out.reserve(paths.size());
    for (const std::string& p : paths) out.push_back(SignatureOf(p));
    return out;
}

bool MatchFileUncached(const char* family, bool bold, std::string& path, int& index, int& weight) {
    // Counted before FcInit, so a failed attempt still counts as asking. SaveFontMatches relies on
    // this count.
    ++Table().questions;
    if (!FcInit()) return false;
    FcPattern* pattern = FcPatternCreate();
    if (!pattern) return false;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    // Requests a regular or bold, upright face. Config and default substitution fill in the rest
    // before the best match is taken.
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match) return false;
    FcChar8* file = nullptr;
    bool ok = FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file;
    if (ok) path = reinterpret_cast<const char*>(file);
    // A match without an index uses face 0, and one without a weight counts as regular.
    if (FcPatternGetInteger(match, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
    if (FcPatternGetInteger(match, FC_WEIGHT, 0, &weight) != FcResultMatch) weight = FC_WEIGHT_REGULAR;
    FcPatternDestroy(match);
    return ok;
}

// Answers come from the table by (family, bold) under the lock; fontconfig is asked only on a
// first miss. The weight returned lets Open tell whether a bold request got a truly bold file.
bool MatchFile(const char* family, bool bold, std::string& path, int& index, int& weight) {
    std::lock_guard<std::mutex> guard(FontconfigLock());
    std::vector<Match>& matches = Table().matches;
    auto it = std::find_if(matches.begin(), matches.end(),
                           [&](const Match& m) { return m.bold == bold && m.family == family; });
    if (it == matches.end()) {
        Match m;
        m.family = family;
        m.bold = bold;
        m.ok = MatchFileUncached(family, bold, m.path, m.index, m.weight);
        if (m.ok) m.file = SignatureOf(m.path);
        matches.push_back(std::move(m));
        it = matches.end() - 1;
    }
    if (!it->ok) return false;
    path = it->path;
    index = it->index;
    weight = it->weight;
    return true;
}

// The kept answers' bytes, little-endian: "MFFM", version, the environment, the set-up's
// signatures, then the answers (family, bold, file, face index, weight, the file's signature).
constexpr uint8_t kMagic[4] = {'M', 'F', 'F', 'M'};
// LoadFontMatches refuses bytes of any other version.
constexpr uint32_t kVersion = 1;
// Caps on string lengths and counts that the reader accepts.
constexpr uint32_t kMaxString = 4096, kMaxCount = 65536;

class Writer {
public:
    std::vector<uint8_t> bytes;
    void U8(uint8_t v) { bytes.push_back(v); }
    // Little-endian: 0x01020304 is written as 04 03 02 01.
    void U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
    }
    void U64(uint64_t v) {
        for (int i = 0; i < 8; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
    }
    // Strings are a 32-bit length followed by the bytes, with no terminator.
    void Str(const std::string& s) {
        U32(uint32_t(s.size()));
        bytes.insert(bytes.end(), s.begin(), s.end());
    }
    void Sig(const Signature& s) {
        Str(s.path);
        U8(s.present ? 1 : 0);
        U64(s.inode);
        U64(s.size);
        U64(uint64_t(s.mtimeNs));
    }
};

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    // Once false, ok stays false and every later read returns 0 or an empty string, so callers
    // check once after a group of reads.
    bool ok = true;
    bool AtEnd() const { return p_ == end_; }
    uint8_t U8() { return uint8_t(Take(1)); }
    uint32_t U32() { return uint32_t(Take(4)); }
    uint64_t U64() { return Take(8); }
    std::string Str() {
        const uint32_t n = U32();
        // A string longer than kMaxString or running past the end fails the reader.
        if (!ok || n > kMaxString || size_t(end_ - p_) < n) {
            ok = false;
            return {};
        }
        std::string s(reinterpret_cast<const char*>(p_), n);
        p_ += n;
        return s;
    }
    Signature Sig() {
        Signature s;
        s.path = Str();
        const uint8_t present = U8();
        // The present flag must be 0 or 1.
        if (present > 1) ok = false;
        s.present = present == 1;
        s.inode = U64();
        s.size = U64();
        s.mtimeNs = int64_t(U64());
        return s;
    }

private:
    uint64_t Take(int n) {
        if (!ok || end_ - p_ < n) {
            ok = false;
            return 0;
        }
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) v |= uint64_t(p_[i]) << (8 * i);
        p_ += n;
        return v;
    }
    const uint8_t* p_;
    const uint8_t* end_;
};

// Converts font units to pixels, rounding to nearest, in double precision. For example 1854 units
// at em 16 with 2048 units per em gives 14.48, which rounds to 14.
int32_t RoundScaled(int32_t units, int32_t em, int32_t unitsPerEm) {
    return int32_t(std::lround(double(units) * em / unitsPerEm));
}

}  // namespace

std::vector<uint8_t> SaveFontMatches() {
    std::lock_guard<std::mutex> guard(FontconfigLock());
    MatchTable& table = Table();
    // Asked this run, fontconfig has read its configuration and names what it read; otherwise
    // every answer was kept, checked against the set-up signed when it was taken back.
    if (table.questions > 0) {
        table.environment = FontEnvironment();
        table.setup = SetupSignatures();
    }
    Writer w;
    for (uint8_t b : kMagic) w.U8(b);
    w.U32(kVersion);
    w.Str(table.environment);
    w.U32(uint32_t(table.setup.size()));
    for (const Signature& s : table.setup) w.Sig(s);
    uint32_t answers = 0;
    for (const Match& m : table.matches) answers += m.ok ? 1 : 0;
    w.U32(answers);
    for (const Match& m : table.matches) {
        if (!m.ok) continue;
        w.Str(m.family);
        w.U8(m.bold ? 1 : 0);
        w.Str(m.path);
        w.U32(uint32_t(m.index));
        w.U32(uint32_t(m.weight));
        w.Sig(m.file);
    }
    return w.bytes;
}

// Returns the number of answers taken. Any format error, trailing bytes, an empty set-up, a
// changed environment or any changed set-up signature gives 0 and takes nothing. Parsing and these
// checks run outside the lock.
size_t LoadFontMatches(const uint8_t* data, size_t size) {
    if (!data) return 0;
    Reader r(data, size);
    for (uint8_t b : kMagic)
        if (r.U8() != b) return 0;
    if (r.U32() != kVersion) return 0;
    const std::string environment = r.Str();
    const uint32_t setupCount = r.U32();
    if (!r.ok || setupCount > kMaxCount) return 0;
    std::vector<Signature> setup;
    for (uint32_t i = 0; i < setupCount && r.ok; ++i) setup.push_back(r.Sig());
    const uint32_t count = r.U32();
    if (!r.ok || count > kMaxCount) return 0;
    std::vector<Match> answers;
    for (uint32_t i = 0; i < count && r.ok; ++i) {
        Match m;
        m.ok = true;
        m.family = r.Str();
        const uint8_t bold = r.U8();
        if (bold > 1) r.ok = false;
        m.bold = bold == 1;
        m.path = r.Str();
        m.index = int(r.U32());
        m.weight = int(r.U32());
        m.file = r.Sig();
        // Each answer must carry the signature of its own path, taken while that file existed.
        if (m.file.path != m.path || !m.file.present) r.ok = false;
        answers.push_back(std::move(m));
    }
    if (!r.ok || !r.AtEnd() || setup.empty()) return 0;
    // The set-up the answers came from must be the one here now.
    if (environment != FontEnvironment()) return 0;
    for (const Signature& s : setup)
        if (!(SignatureOf(s.path) == s)) return 0;

    std::lock_guard<std::mutex> guard(FontconfigLock());
    MatchTable& table = Table();
    size_t taken = 0;
    for (Match& m : answers) {
        // An answer is skipped if its font file has changed or if this run already holds that
        // family and boldness.
        if (!(SignatureOf(m.path) == m.file)) continue;
        const bool known = std::any_of(table.matches.begin(), table.matches.end(), [&](const Match& k) {
            return k.bold == m.bold && k.family == m.family;
        });
        if (known) continue;
        table.matches.push_back(std::move(m));
        ++taken;
    }
    // The loaded set-up is adopted only if fontconfig has not been asked this run; otherwise
    // saving reads it afresh anyway.
    if (taken > 0 && table.questions == 0) {
        table.environment = environment;
        table.setup = std::move(setup);
    }
    return taken;
}

size_t FontconfigQuestions() {
    std::lock_guard<std::mutex> guard(FontconfigLock());
    return Table().questions;
}

void ForgetFontMatches() {
    std::lock_guard<std::mutex> guard(FontconfigLock());
    // Also zeroes the question count.
    Table() = MatchTable();
}

// Returns null for a null family, an em of zero or less, no match, or any FreeType failure. The
// half-built font is then destroyed, and Impl frees whatever FreeType objects it already holds.
std::unique_ptr<FontFace> FontFace::Open(const char* family, bool bold, int32_t emPixels,
                                         int codePage) {
    if (!family || emPixels <= 0) return nullptr;
    std::string path;
    int index = 0, weight = 0;
    if (!MatchFile(family, bold, path, index, weight)) return nullptr;

    std::unique_ptr<FontFace> font(new FontFace());
    font->impl_ = std::make_unique<Impl>();
    Impl& impl = *font->impl_;
    if (FT_Init_FreeType(&impl.library) != 0) return nullptr;
    if (FT_New_Face(impl.library, path.c_str(), index, &impl.face) != 0) return nullptr;
    if (FT_Set_Pixel_Sizes(impl.face, 0, FT_UInt(emPixels)) != 0) return nullptr;
    // Failure to select a Unicode charmap is ignored.
    FT_Select_Charmap(impl.face, FT_ENCODING_UNICODE);
    // Synthetic emboldening applies only when bold was requested and the matched file is lighter
    // than bold, for example a regular face.
    impl.embolden = bold && weight < FC_WEIGHT_BOLD;
    impl.index = index;

    font->path_ = path;
    font->em_ = emPixels;
    font->codePage_ = codePage;
    // 2048 units per em is assumed when the face reports none.
    const int32_t upem = impl.face->units_per_EM > 0 ? impl.face->units_per_EM : 2048;
    int32_t ascentUnits = impl.face->ascender;
    int32_t descentUnits = -impl.face->descender;
    // OS/2 winAscent and winDescent replace the face's ascender and descender when that table
    // exists with a version other than 0xFFFF.
    if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(impl.face, FT_SFNT_OS2));
        os2 && os2->version != 0xFFFF) {
        ascentUnits = os2->usWinAscent;
        descentUnits = os2->usWinDescent;
    }
    // With ascent 1854, descent 434, em 16 and 2048 units per em, ascent_ is 14 and the descent
    // rounds 3.39 to 3, so lineHeight_ is 17.
    font->ascent_ = RoundScaled(ascentUnits, emPixels, upem);
    font->lineHeight_ = font->ascent_ + RoundScaled(descentUnits, emPixels, upem);
    return font;
}

FontFace::~FontFace() = default;

std::string FontFace::Identity() const {
    struct stat st;
    // An empty identity results when the file can no longer be stat'ed.
    if (::stat(path_.c_str(), &st) != 0) return {};
    FT_Int major = 0, minor = 0, patch = 0;
    FT_Library_Version(impl_->library, &major, &minor, &patch);
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, "|%d|%lld|%lld.%09ld|%llu|FreeType %d.%d.%d|em %d|cp %d|%s", impl_->index,
                  static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec),
                  static_cast<long>(st.st_mtim.tv_nsec), static_cast<unsigned long long>(st.st_ino), int(major),
                  int(minor), int(patch), int(em_), codePage_, impl_->embolden ? "emboldened" : "as drawn");
    return path_ + buffer;
}

// What Advance and Draw give is kept in glyph sheets between runs: a change to it needs a new
// drawing number in the sheets' key (kSheetDrawing, beside the sheet layout).
int32_t FontFace::Advance(uint8_t byte) {
    Impl& impl = *impl_;
    // A byte whose glyph failed to load is cached with advance 0. Cached calls leave the slot and
    // slotGlyph untouched.
    if (impl.known[byte]) return impl.advances[byte];
    const FT_UInt glyph = FT_Get_Char_Index(impl.face, CodePageToUnicode(byte, codePage_));
    int32_t advance = 0;
    // Cleared before loading, because a failed load may have changed the slot.
    impl.slotGlyph = -1;
    if (FT_Load_Glyph(impl.face, glyph, FT_LOAD_TARGET_NORMAL) == 0) {
        if (impl.embolden) FT_GlyphSlot_Embolden(impl.face->glyph);
        // The 26.6 advance rounds to the nearest pixel: 600 becomes (600 + 32) >> 6 = 9.
        advance = int32_t((impl.face->glyph->advance.x + 32) >> 6);
        impl.slotGlyph = int64_t(glyph);
    }
    impl.advances[byte] = advance;
    impl.known[byte] = true;
    return advance;
}

// Blends coverage into a width×height 8-bit buffer with the pen at x and the line's top at y, so
// the baseline is y + ascent_. Pixels outside the buffer are clipped one by one.
void FontFace::Draw(uint8_t byte, uint8_t* buffer, int32_t width, int32_t height, int32_t x,
                    int32_t y, bool underline) {
    Impl& impl = *impl_;
    const int32_t advance = Advance(byte);
    const FT_UInt glyph = FT_Get_Char_Index(impl.face, CodePageToUnicode(byte, codePage_));
    // Laying out a sheet measures a glyph just before drawing it: the slot then still holds it,
    // loaded and emboldened, and is not loaded again.
    const bool loaded = impl.slotGlyph == int64_t(glyph);
    impl.slotGlyph = -1;
    if (loaded || FT_Load_Glyph(impl.face, glyph, FT_LOAD_TARGET_NORMAL) == 0) {
        FT_GlyphSlot slot = impl.face->glyph;
        if (impl.embolden && !loaded) FT_GlyphSlot_Embolden(slot);
        // A glyph laid out wholly below the buffer (large sizes run past the texture's height)
        // is not rasterised: its outline's top, with a pixel of rounding, is under the last row.
        const int32_t highest = y + ascent_ - int32_t((slot->metrics.horiBearingY + 63) >> 6) - 1;
        if (highest < height && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) == 0 &&
            slot->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
            const FT_Bitmap& bm = slot->bitmap;
            const int32_t left = x + slot->bitmap_left;
            // bitmap_top counts upward from the baseline to the bitmap's first row.
            const int32_t top = y + ascent_ - slot->bitmap_top;
            for (int32_t r = 0; r < int32_t(bm.rows); ++r) {
                const int32_t py = top + r;
                if (py < 0 || py >= height) continue;
                const uint8_t* src = bm.buffer + r * bm.pitch;
                uint8_t* dst = buffer + size_t(py) * size_t(width);
                for (int32_t c = 0; c < int32_t(bm.width); ++c) {
                    const int32_t px = left + c;
                    // Taking the maximum keeps overlapping glyphs from erasing each other's
                    // coverage.
                    if (px >= 0 && px < width) dst[px] = std::max(dst[px], src[c]);
                }
            }
        }
    }
    if (underline) {
        const int32_t upem = impl.face->units_per_EM > 0 ? impl.face->units_per_EM : 2048;
        const int32_t baseline = y + ascent_;
        // The underline position is negative below the baseline, so subtracting it moves down. For
        // example −150 units at em 16 with 2048 units per em rounds to −1, putting the first row
        // one pixel below the baseline.
        const int32_t first = baseline - RoundScaled(impl.face->underline_position, em_, upem);
        // The thickness is at least one row; 100 units at em 16 rounds to 1.
        const int32_t thickness =
            std::max(1, RoundScaled(impl.face->underline_thickness, em_, upem));
        for (int32_t py = first; py < first + thickness; ++py) {
            if (py < 0 || py >= height) continue;
            // The underline spans the byte's advance, clipped to the buffer.
            for (int32_t px = std::max(0, x); px < std::min(width, x + advance); ++px)
                buffer[size_t(py) * size_t(width) + size_t(px)] = 255;
        }
    }
}

}  // namespace plat
