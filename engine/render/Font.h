#pragma once
// A font: 256 glyph rectangles on one texture into which the glyphs were drawn once, at
// creation (or taken back from a kept sheet, see SetGlyphSheetFolder). Text drawing copies glyph rectangles of that texture to the screen; layout code
// measures strings with the width operations. Text bytes are Windows-1252 code-page bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/Memory.h"
#include "engine/core/SharedString.h"
#include "engine/render/TextureTypes.h"

class D3D8TextureManager;

struct GlyphRect {
    float left = 0.0f, top = 0.0f, right = 0.0f, bottom = 0.0f;
};

struct TextRange {
    int32_t start = 0;
    int32_t length = 0;
};

// Character-set bits of Font::Create.
enum : uint32_t {
    kFontLower = 0x01,        // a..z
    kFontUpper = 0x02,        // A..Z
    kFontDigits = 0x04,       // 0..9
    kFontPunctuation = 0x08,  // the 33 printable ASCII punctuation characters, space included
    kFontExtended = 0x10,     // 0x7F..0xFF and 0x00..0x1F
    kFontAll = 0x1F,
};

// The glyph texture's contents, built without any device.
struct GlyphSheet {
    int32_t width = 0;   // texture width (also the height cap)
    int32_t height = 0;  // after trimming
    int32_t lineHeight = 0;
    GlyphRect glyphs[256];
    TrackedVector<uint32_t> pixels;  // width x height, 0xAARRGGBB, alpha = max(r, g, b)
};

// Texture width for a font size: 256 up to 10, 512 up to 20, 1024 up to 40, else 2048.
int32_t GlyphTextureWidth(int32_t size);
// Font sizes are kept to what a screen can show: smaller ones make the smallest font, larger
// ones the largest (fonts made outside the range say so in the log).
constexpr int32_t kMinFontSize = 1;
constexpr int32_t kMaxFontSize = 512;
int32_t FontSizeInRange(int32_t size);
// The character height in pixels for a point size at 96 dpi (truncated), of the size in range.
int32_t FontEmPixels(int32_t size);
// The code page text bytes are read in when glyphs are drawn (Windows-1252 unless another
// language set needs another one); fonts made afterwards use it.
void SetFontCodePage(int codePage);
int FontCodePage();
// Lays out and draws the characters of the sets. False when no face could be found (the
// sheet is then empty, every glyph zero-sized). With a sheet folder set, a sheet kept there
// from the same face file, FreeType, size, code page and sets is taken back instead of being
// drawn again, and a sheet drawn anew is kept there.
bool BuildGlyphSheet(uint32_t sets, const char* face, int32_t size, bool bold, bool underline,
                     GlyphSheet& out);

// Where glyph sheets are kept between runs (a folder, made when first written); empty keeps
// none. Set before fonts are made. Any kept file may be deleted at any time.
void SetGlyphSheetFolder(const std::string& folder);
// From this call on, sheets drawn anew are held in memory instead of being written, until
// KeepHeldGlyphSheets: a start-up writes them once its first frame is up, not before it.
void HoldGlyphSheetWrites();
// Writes the held sheets (each whole or not at all, in the folder set when each was drawn) and
// lets later sheets be written as they are drawn again.
void KeepHeldGlyphSheets();
// One font's sheet as Font::Create asks for it.
struct FontSheetRequest {
    uint32_t sets = 0;
    const char* face = nullptr;
    int32_t size = 0;
    bool bold = false;
    bool underline = false;
};
// Start-up: draws these requests' sheets on a worker thread (into memory only: no device is
// touched), with the code page and sheet folder set now, so that the fonts made from the same
// requests later take them instead of drawing them; the first such font waits for the worker.
// A sheet never asked for is dropped by ForgetPreparedFontSheets. Called once, before fonts
// are made.
void PrepareFontSheets(const std::vector<FontSheetRequest>& requests);
// Waits for the worker and drops the sheets no font took.
void ForgetPreparedFontSheets();
// The prepared sheets no font has taken yet (waits for the worker).
size_t PreparedFontSheetsLeft();
// A kept sheet's bytes: a format tag, `key` (what the sheet was made from), the sizes, the glyph
// rectangles and one coverage byte a texel.
std::vector<uint8_t> SaveGlyphSheet(const std::string& key, const GlyphSheet& sheet);
// Takes a kept sheet back when its bytes are whole and well formed and were made from `key`;
// otherwise false, `out` untouched, with the reason.
bool LoadGlyphSheet(const uint8_t* data, size_t size, const std::string& key, GlyphSheet& out,
                    std::string& reason);

class Font {
public:
    virtual ~Font() = default;

    // A new D3D8Font; the caller owns it. Its glyph texture is made through `textures` (the
    // render facility's texture manager); without one the font measures but draws nothing.
    static Font* Create(D3D8TextureManager* textures, uint32_t sets, const SharedString& face, int32_t size,
                        bool bold, bool underline);
    // Frees a font made by Create (the engine's default-font deleter).
    static void Delete(Font* font) { delete font; }

    // Sum of (right - left) over the text's characters; characters outside the sets count 0.
    double GetTextWidth(const SharedString& text) const;
    // The same over a range of the text (clamped to the text).
    double GetRangeWidth(const SharedString& text, const TextRange& range) const;
    // The first index of the range at which the widths so far use up `available` (the
    // remaining width drops to 0 or below); start + length when the range fits.
    int32_t FindBreak(const SharedString& text, double available, const TextRange& range) const;

    float CharWidth(uint8_t c) const { return glyphs[c].right - glyphs[c].left; }

    GlyphRect glyphs[256];
    TextureHandle texture;  // the glyph texture (empty without a device)
    int32_t size = 0;
    int32_t lineHeight = 0;  // pixels from one line to the next
    int32_t textureWidth = 0, textureHeight = 0;

protected:
    Font() = default;
};

// The kind Font::Create makes: fills the table and uploads the texture (through the texture
// manager, when there is one) in its constructor.
class D3D8Font : public Font {
public:
    D3D8Font(D3D8TextureManager* textures, uint32_t sets, const SharedString& face, int32_t size, bool bold,
             bool underline);

private:
    // The glyph texture from its bytes (textureWidth x textureHeight texels of B, G, R, A).
    void Upload(D3D8TextureManager& textures, TrackedVector<uint8_t> bytes, const SharedString& face);
};

// Clamps a range to a text of `length` characters.
TextRange ClampRange(const TextRange& range, int32_t length);
