// Fonts without a device: the face behind "Arial", the character-height rule, line heights,
// the glyph layout and trim, the code page, and the width and break operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/render/Font.h"
#include "platform/font/CodePage.h"
#include "platform/font/FontFace.h"
#include "tests/support/TestSupport.h"

TEST(FontFace, ArialIsLiberationSansWithArialMetrics) {
    for (bool bold : {false, true}) {
        auto face = plat::FontFace::Open("Arial", bold, 20);
        ASSERT_TRUE(face);
        EXPECT_NE(face->FilePath().find(bold ? "LiberationSans-Bold" : "LiberationSans-Regular"),
                  std::string::npos)
            << face->FilePath();
        EXPECT_EQ(face->Ascent(), 18);
        EXPECT_EQ(face->LineHeight(), 22);
    }
    // Line heights by em, rounded ascent plus rounded descent.
    const std::pair<int, int> lines[] = {{10, 11}, {13, 15}, {14, 16}, {16, 17}, {17, 19},
                                         {18, 20}, {21, 23}, {24, 27}, {26, 30}, {33, 37},
                                         {40, 44}, {66, 74}};
    for (auto [em, cy] : lines) EXPECT_EQ(plat::FontFace::Open("Arial", true, em)->LineHeight(), cy) << em;
    // The character height of a point size at 96 dpi, truncated.
    const std::pair<int, int> ems[] = {{8, 10}, {10, 13}, {11, 14}, {13, 17}, {14, 18}, {15, 20}, {25, 33}, {50, 66}};
    for (auto [size, em] : ems) EXPECT_EQ(FontEmPixels(size), em) << size;
}

// fontconfig's answers kept between runs: taken back, the same faces open without a question
// to fontconfig; a changed environment or user configuration, and malformed bytes, take none.
TEST(FontFace, KeptAnswersOpenTheSameFacesUntilTheSetUpChanges) {
    testing_support::TempWorkDir dir;
    const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
    const std::string savedConfig = oldConfig ? oldConfig : "";
    setenv("XDG_CONFIG_HOME", (dir.Path() + "/config").c_str(), 1);

    plat::ForgetFontMatches();
    std::string paths[2];
    for (bool bold : {false, true}) paths[bold] = plat::FontFace::Open("Arial", bold, 20)->FilePath();
    EXPECT_EQ(plat::FontconfigQuestions(), 2u);
    const std::vector<uint8_t> bytes = plat::SaveFontMatches();

    plat::ForgetFontMatches();
    ASSERT_EQ(plat::LoadFontMatches(bytes.data(), bytes.size()), 2u);
    for (bool bold : {false, true}) EXPECT_EQ(plat::FontFace::Open("Arial", bold, 20)->FilePath(), paths[bold]);
    EXPECT_EQ(plat::FontconfigQuestions(), 0u) << "both faces from the kept answers";
    EXPECT_EQ(plat::SaveFontMatches(), bytes) << "kept answers are saved as they came";
    // Taken back twice, an answer is not kept twice.
    EXPECT_EQ(plat::LoadFontMatches(bytes.data(), bytes.size()), 0u);

    // Every truncation and a changed byte in the header take nothing.
    for (size_t n = 0; n < bytes.size(); ++n) {
        plat::ForgetFontMatches();
        ASSERT_EQ(plat::LoadFontMatches(bytes.data(), n), 0u) << n;
    }
    for (size_t at : {size_t(0), size_t(4), size_t(8)}) {
        std::vector<uint8_t> changed = bytes;
        changed[at] ^= 0x20;
        plat::ForgetFontMatches();
        EXPECT_EQ(plat::LoadFontMatches(changed.data(), changed.size()), 0u) << at;
    }

    // The set-up moved: another user folder, or the user's configuration made.
    plat::ForgetFontMatches();
    setenv("XDG_CONFIG_HOME", (dir.Path() + "/elsewhere").c_str(), 1);
    EXPECT_EQ(plat::LoadFontMatches(bytes.data(), bytes.size()), 0u) << "another environment";
    setenv("XDG_CONFIG_HOME", (dir.Path() + "/config").c_str(), 1);
    dir.WriteBytes("config/fontconfig/fonts.conf", "<fontconfig/>\n");
    EXPECT_EQ(plat::LoadFontMatches(bytes.data(), bytes.size()), 0u) << "a user configuration appeared";

    if (oldConfig) setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
    plat::ForgetFontMatches();
}

TEST(CodePage, Windows1252Bytes) {
    const std::pair<uint8_t, uint32_t> table[] = {
        {0x41, 0x41}, {0x7F, 0}, {0x80, 0x20AC}, {0x81, 0}, {0x8A, 0x0160}, {0x92, 0x2019},
        {0x9D, 0}, {0x9F, 0x0178}, {0xA0, 0xA0}, {0xE9, 0xE9}, {0xFF, 0xFF}};
    for (auto [byte, cp] : table) {
        EXPECT_EQ(plat::CodePageToUnicode(byte), cp) << int(byte);
        if (cp) {
            EXPECT_EQ(plat::UnicodeToCodePage(cp), byte) << int(byte);
        }
    }
    EXPECT_EQ(plat::UnicodeToCodePage(0x4E2D), 0);  // no byte for it
    EXPECT_EQ(plat::CodePageToUnicode(0x80, 28591), 0x80u);  // another page reads Latin-1
}

TEST(GlyphSheet, SizesLayoutAndPixels) {
    GlyphSheet s10, s11, s15;
    ASSERT_TRUE(BuildGlyphSheet(kFontAll, "Arial", 10, true, false, s10));
    ASSERT_TRUE(BuildGlyphSheet(kFontAll, "Arial", 11, true, false, s11));
    ASSERT_TRUE(BuildGlyphSheet(kFontAll, "Arial", 15, true, false, s15));
    EXPECT_EQ(s10.width, 256);
    EXPECT_EQ(s11.width, 512);
    EXPECT_EQ(s15.width, 512);
    EXPECT_EQ(GlyphTextureWidth(20), 512);
    EXPECT_EQ(GlyphTextureWidth(40), 1024);
    EXPECT_EQ(GlyphTextureWidth(41), 2048);
    // The default font's sheet is trimmed: the used height is at least half of what is left.
    EXPECT_LT(s15.height, 512);
    float used = 0;
    for (const GlyphRect& g : s15.glyphs) used = std::max(used, g.bottom);
    EXPECT_GE(used, float(s15.height / 2));
    EXPECT_LE(used, float(s15.height));
    EXPECT_EQ(s15.lineHeight, 22);

    // Rectangles: control codes empty, drawn ones inside the sheet and never overlapping.
    EXPECT_EQ(s15.glyphs[0x1F].right - s15.glyphs[0x1F].left, 0.0f);
    for (int a = 0x20; a <= 0xFF; ++a) {
        const GlyphRect& g = s15.glyphs[a];
        EXPECT_EQ(g.bottom - g.top, 22.0f);
        EXPECT_LE(g.right, float(s15.width));
        for (int b = a + 1; b <= 0xFF; ++b) {
            const GlyphRect& h = s15.glyphs[b];
            const bool apart = g.right <= h.left || h.right <= g.left || g.bottom <= h.top || h.bottom <= g.top;
            EXPECT_TRUE(apart) << a << " " << b;
        }
    }
    // Byte 0x80 is the euro sign: a real glyph with ink inside its rectangle.
    const GlyphRect& euro = s15.glyphs[0x80];
    EXPECT_GT(euro.right - euro.left, 5.0f);
    int ink = 0;
    for (int y = int(euro.top); y < int(euro.bottom); ++y)
        for (int x = int(euro.left); x < int(euro.right); ++x)
            ink += (s15.pixels[size_t(y * s15.width + x)] >> 24) > 128;
    EXPECT_GT(ink, 10);
    // Bytes the code page leaves undefined, and 0x7F, show the face's missing-glyph shape at
    // its own width.
    const float notdef = s15.glyphs[0x7F].right - s15.glyphs[0x7F].left;
    EXPECT_GT(notdef, 0.0f);
    for (int b : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) EXPECT_EQ(s15.glyphs[b].right - s15.glyphs[b].left, notdef) << b;
    // White text: every texel has alpha = r = g = b (alpha = max of the colour bytes).
    for (uint32_t p : s15.pixels) {
        const uint32_t a = p >> 24;
        ASSERT_EQ(p, (a << 24) | (a << 16) | (a << 8) | a);
    }
}

namespace {

void ExpectSameSheet(const GlyphSheet& a, const GlyphSheet& b, const char* what) {
    EXPECT_EQ(a.width, b.width) << what;
    EXPECT_EQ(a.height, b.height) << what;
    EXPECT_EQ(a.lineHeight, b.lineHeight) << what;
    EXPECT_EQ(a.pixels, b.pixels) << what;
    for (int c = 0; c < 256; ++c) {
        const GlyphRect &g = a.glyphs[c], &h = b.glyphs[c];
        EXPECT_TRUE(g.left == h.left && g.top == h.top && g.right == h.right && g.bottom == h.bottom) << what << " " << c;
    }
}

// The byte offset of a kept sheet's line height (after the tag, the key and two sizes).
size_t LineHeightOffset(const std::string& bytes) {
    uint32_t keyLength = 0;
    std::memcpy(&keyLength, bytes.data() + 8, 4);
    return 12 + keyLength + 8;
}

struct SheetFolder {
    testing_support::TempWorkDir dir;
    SheetFolder() { SetGlyphSheetFolder(dir.Path() + "/glyphs"); }
    ~SheetFolder() { SetGlyphSheetFolder(""); }
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.Path() + "/glyphs"))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

}  // namespace

TEST(GlyphSheet, AKeptSheetIsTakenBackOnlyWhenWholeAndMadeFromTheSameRequest) {
    GlyphSheet drawn, underlined;
    ASSERT_TRUE(BuildGlyphSheet(kFontAll, "Arial", 8, false, false, drawn));
    ASSERT_TRUE(BuildGlyphSheet(kFontAll, "Arial", 8, false, true, underlined));

    SheetFolder folder;
    GlyphSheet first, again;
    ASSERT_TRUE(BuildGlyphSheet(kFontAll, "Arial", 8, false, false, first));
    ExpectSameSheet(first, drawn, "drawn with a folder");
    ASSERT_EQ(folder.Files(), std::vector<std::string>{"Arial-8-1f.glyphs"});
    const std::string kept = folder.dir.ReadBytes("glyphs/Arial-8-1f.glyphs");
    ASSERT_TRUE(BuildGlyphSheet(kFontAll, "Arial", 8, false, false, again));
    ExpectSameSheet(again, drawn, "taken back");

    // What is kept is what is taken: a changed line height comes back changed.
    std::string changed = kept;
    changed[LineHeightOffset(kept)] = char(changed[LineHeightOffset(kept)] + 7);
    folder.dir.WriteBytes("glyphs/Arial-8-1f.glyphs", changed);
    ASSERT_TRUE(BuildGlyphSheet(kFontAll, "Arial", 8, false, false, again));
    EXPECT_EQ(again.lineHeight, drawn.lineHeight + 7);

    // A damaged file, or one made from another request, is drawn anew with a log line and
    // replaced whole.
    struct Case {
        const char* what;
        std::string bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"cut short", kept.substr(0, kept.size() / 2), "length does not match"},
        {"garbage", std::string(300, '\x5A'), "not a glyph sheet"},
    };
    for (const Case& c : cases) {
        folder.dir.WriteBytes("glyphs/Arial-8-1f.glyphs", c.bytes);
        testing_support::LogCapture log;
        ASSERT_TRUE(BuildGlyphSheet(kFontAll, "Arial", 8, false, false, again)) << c.what;
        ExpectSameSheet(again, drawn, c.what);
        EXPECT_TRUE(log.Contains(c.reason)) << c.what;
        EXPECT_EQ(folder.dir.ReadBytes("glyphs/Arial-8-1f.glyphs"), kept) << c.what;
    }
    // The plain sheet put where the underlined one is kept: its key does not match.
    folder.dir.WriteBytes("glyphs/Arial-8u-1f.glyphs", kept);
    testing_support::LogCapture log;
    ASSERT_TRUE(BuildGlyphSheet(kFontAll, "Arial", 8, false, true, again));
    ExpectSameSheet(again, underlined, "another request");
    EXPECT_TRUE(log.Contains("made from another face"));
    EXPECT_EQ(folder.Files(), (std::vector<std::string>{"Arial-8-1f.glyphs", "Arial-8u-1f.glyphs"}));
}

TEST(GlyphSheet, HeldSheetsAreWrittenWhenLetGoAndLaterOnesAtOnce) {
    GlyphSheet drawn;
    ASSERT_TRUE(BuildGlyphSheet(kFontAll, "Arial", 8, false, false, drawn));

    SheetFolder folder;
    HoldGlyphSheetWrites();
    GlyphSheet first, twice;
    ASSERT_TRUE(BuildGlyphSheet(kFontAll, "Arial", 8, false, false, first));
    ASSERT_TRUE(BuildGlyphSheet(kFontAll, "Arial", 8, false, false, twice));  // nothing to take back yet
    ExpectSameSheet(first, drawn, "drawn while held");
    EXPECT_FALSE(std::filesystem::exists(folder.dir.Path() + "/glyphs")) << "written before it was let go";
    KeepHeldGlyphSheets();
    ASSERT_EQ(folder.Files(), std::vector<std::string>{"Arial-8-1f.glyphs"});
    GlyphSheet again;
    testing_support::LogCapture log;
    ASSERT_TRUE(BuildGlyphSheet(kFontAll, "Arial", 8, false, false, again));
    ExpectSameSheet(again, drawn, "taken back after the write");
    EXPECT_FALSE(log.Contains("drawn anew"));

    // Once let go, a sheet is written as it is drawn.
    ASSERT_TRUE(BuildGlyphSheet(kFontAll, "Arial", 8, false, true, again));
    EXPECT_EQ(folder.Files(), (std::vector<std::string>{"Arial-8-1f.glyphs", "Arial-8u-1f.glyphs"}));
}

TEST(GlyphSheet, SavedBytesReadBackWholeAndCutOrBentOnesAreRefused) {
    GlyphSheet drawn;
    ASSERT_TRUE(BuildGlyphSheet(kFontDigits, "Arial", 6, false, false, drawn));
    const std::vector<uint8_t> bytes = SaveGlyphSheet("key", drawn);
    GlyphSheet back;
    std::string reason;
    ASSERT_TRUE(LoadGlyphSheet(bytes.data(), bytes.size(), "key", back, reason)) << reason;
    ExpectSameSheet(back, drawn, "read back");
    EXPECT_EQ(SaveGlyphSheet("key", back), bytes);
    for (size_t n = 0; n < bytes.size(); n += 1 + n / 8)
        EXPECT_FALSE(LoadGlyphSheet(bytes.data(), n, "key", back, reason)) << n;
    EXPECT_FALSE(LoadGlyphSheet(bytes.data(), bytes.size(), "kez", back, reason));

    // Each field bent: (offset after the key, new 32-bit value).
    const size_t fields = 8 + 4 + 3;
    auto Bent = [&](size_t at, uint32_t value) {
        std::vector<uint8_t> b = bytes;
        std::memcpy(b.data() + fields + at, &value, 4);
        return b;
    };
    float minus = -1.0f, nan = std::nanf("");
    uint32_t minusBits, nanBits;
    std::memcpy(&minusBits, &minus, 4);
    std::memcpy(&nanBits, &nan, 4);
    const struct {
        const char* what;
        std::vector<uint8_t> b;
    } bent[] = {
        {"width not a power of two", Bent(0, 300)},
        {"width past the largest", Bent(0, 4096)},
        {"height past the width", Bent(4, 512)},
        {"negative line height", Bent(8, 0xFFFFFFFFu)},
        {"a glyph left of the sheet", Bent(12 + 16 * '0', minusBits)},
        {"a glyph at NaN", Bent(12 + 16 * '0' + 8, nanBits)},
    };
    for (const auto& c : bent) {
        GlyphSheet untouched = drawn;
        EXPECT_FALSE(LoadGlyphSheet(c.b.data(), c.b.size(), "key", untouched, reason)) << c.what;
        ExpectSameSheet(untouched, drawn, c.what);
    }
}

TEST(GlyphSheet, TheCodePageIsASetting) {
    // Read as Latin-1, byte 0x80 is a control character: the missing glyph, not the euro.
    GlyphSheet latin1, cp1252;
    SetFontCodePage(28591);
    ASSERT_TRUE(BuildGlyphSheet(kFontExtended, "Arial", 15, true, false, latin1));
    SetFontCodePage(plat::kCodePage1252);
    ASSERT_TRUE(BuildGlyphSheet(kFontExtended, "Arial", 15, true, false, cp1252));
    auto width = [](const GlyphSheet& s, int c) { return s.glyphs[c].right - s.glyphs[c].left; };
    EXPECT_EQ(width(latin1, 0x80), width(latin1, 0x7F));
    EXPECT_NE(width(cp1252, 0x80), width(cp1252, 0x7F));
    EXPECT_EQ(width(latin1, 0xE9), width(cp1252, 0xE9));
}

TEST(GlyphSheet, UnderlineInksBelowTheBaseline) {
    GlyphSheet plain, under;
    ASSERT_TRUE(BuildGlyphSheet(kFontPunctuation, "Arial", 15, false, false, plain));
    ASSERT_TRUE(BuildGlyphSheet(kFontPunctuation, "Arial", 15, false, true, under));
    // The space has no ink of its own; underlined it has a full row of it.
    const GlyphRect& g = under.glyphs[' '];
    auto rowInk = [](const GlyphSheet& s, const GlyphRect& r) {
        int best = 0;
        for (int y = int(r.top); y < int(r.bottom); ++y) {
            int n = 0;
            for (int x = int(r.left); x < int(r.right); ++x) n += (s.pixels[size_t(y * s.width + x)] >> 24) == 255;
            best = std::max(best, n);
        }
        return best;
    };
    EXPECT_EQ(rowInk(plain, plain.glyphs[' ']), 0);
    EXPECT_EQ(rowInk(under, g), int(g.right - g.left));
}

TEST(Font, WidthsBreaksAndRanges) {
    std::unique_ptr<Font> font(Font::Create(nullptr, kFontLower | kFontDigits, "Arial", 15, true, false));
    ASSERT_EQ(font->lineHeight, 22);
    EXPECT_TRUE(font->texture.IsEmpty());  // no device in this test
    const double a = font->CharWidth('a'), b = font->CharWidth('b'), one = font->CharWidth('1');
    EXPECT_GT(a, 0.0);
    // Characters outside the sets (capitals, space) count 0.
    EXPECT_EQ(font->GetTextWidth("ab1"), a + b + one);
    EXPECT_EQ(font->GetTextWidth("aB b"), a + b);
    EXPECT_EQ(font->GetTextWidth(""), 0.0);
    EXPECT_EQ(font->GetRangeWidth("ab1", {1, 2}), b + one);
    // Ranges past the text are clamped to it.
    EXPECT_EQ(font->GetRangeWidth("ab1", {1, 100}), b + one);
    EXPECT_EQ(font->GetRangeWidth("ab1", {-5, 2}), a + b);
    EXPECT_EQ(font->GetRangeWidth("ab1", {7, 2}), 0.0);
    // Exactly two characters' width breaks at the second character.
    EXPECT_EQ(font->FindBreak("ab1a", a + b, {0, 4}), 1);
    EXPECT_EQ(font->FindBreak("ab1a", a + b + 0.5, {0, 4}), 2);
    EXPECT_EQ(font->FindBreak("ab1a", 1000.0, {1, 3}), 4);
    EXPECT_EQ(font->FindBreak("ab1a", 1000.0, {2, 50}), 4);
    EXPECT_EQ(font->FindBreak("ab", 1.0, {0, 0}), 0);
}

// Start-up draws the menus' sheets ahead on a worker: a font made from the same request (and
// code page) takes its sheet, once, and is the font drawn at once; any other request draws its
// own, and what no font took is dropped.
TEST(Font, FontsTakeTheSheetsDrawnAheadForTheirRequestOnly) {
    const auto glyphsOf = [](const Font& f) { return std::vector<GlyphRect>(f.glyphs, f.glyphs + 256); };
    const auto same = [&](const Font& a, const Font& b) {
        const std::vector<GlyphRect> ga = glyphsOf(a), gb = glyphsOf(b);
        bool equal = a.lineHeight == b.lineHeight && a.textureWidth == b.textureWidth && a.textureHeight == b.textureHeight;
        for (size_t i = 0; equal && i < ga.size(); ++i)
            equal = ga[i].left == gb[i].left && ga[i].top == gb[i].top && ga[i].right == gb[i].right &&
                    ga[i].bottom == gb[i].bottom;
        return equal;
    };
    std::unique_ptr<Font> plain8(Font::Create(nullptr, kFontAll, "Arial", 8, false, false));
    std::unique_ptr<Font> bold15(Font::Create(nullptr, kFontAll, "Arial", 15, true, false));

    PrepareFontSheets({{kFontAll, "Arial", 15, true, false}, {kFontAll, "Arial", 8, false, false}});
    EXPECT_EQ(PreparedFontSheetsLeft(), 2u);
    // Requests that differ in one thing each are drawn anew.
    const int codePage = FontCodePage();
    SetFontCodePage(28591);  // Latin-1
    std::unique_ptr<Font> otherPage(Font::Create(nullptr, kFontAll, "Arial", 8, false, false));
    SetFontCodePage(codePage);
    std::unique_ptr<Font> underlined(Font::Create(nullptr, kFontAll, "Arial", 15, true, true));
    std::unique_ptr<Font> digits(Font::Create(nullptr, kFontDigits, "Arial", 8, false, false));
    std::unique_ptr<Font> larger(Font::Create(nullptr, kFontAll, "Arial", 16, true, false));
    EXPECT_EQ(PreparedFontSheetsLeft(), 2u) << "a sheet was taken by another request";

    std::unique_ptr<Font> taken8(Font::Create(nullptr, kFontAll, "Arial", 8, false, false));
    EXPECT_EQ(PreparedFontSheetsLeft(), 1u);
    EXPECT_TRUE(same(*taken8, *plain8));
    std::unique_ptr<Font> again8(Font::Create(nullptr, kFontAll, "Arial", 8, false, false));
    EXPECT_TRUE(same(*again8, *plain8));
    EXPECT_EQ(PreparedFontSheetsLeft(), 1u) << "one sheet, taken once";

    ForgetPreparedFontSheets();
    EXPECT_EQ(PreparedFontSheetsLeft(), 0u);
    std::unique_ptr<Font> drawn15(Font::Create(nullptr, kFontAll, "Arial", 15, true, false));
    EXPECT_TRUE(same(*drawn15, *bold15));
}

// Sizes no screen can show are brought into 1..512 with a log line, before any arithmetic on
// them; sizes inside stay as asked.
TEST(Font, SizesOutsideWhatAScreenShowsAreClamped) {
    const struct {
        int32_t asked, made;
    } cases[] = {{INT32_MAX, 512}, {40000, 512}, {513, 512}, {0, 1}, {-5, 1}, {INT32_MIN, 1}, {512, 512}, {1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        testing_support::LogCapture log;
        std::unique_ptr<Font> font(Font::Create(nullptr, kFontDigits, "Arial", c.asked, false, false));
        EXPECT_EQ(font->size, c.made);
        EXPECT_EQ(font->textureWidth, GlyphTextureWidth(c.made));
        EXPECT_GT(font->CharWidth('0'), 0.0f);
        const std::string line = "FONT: Size " + std::to_string(c.asked) + " clamped to " + std::to_string(c.made);
        EXPECT_EQ(log.Contains(line.c_str()), c.asked != c.made);
    }
}
