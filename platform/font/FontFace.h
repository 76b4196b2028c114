#pragma once
// One font face at one pixel size, for building glyph textures. The face is found by family
// name through fontconfig (whose metric aliases give "Arial" as Liberation Sans, which has
// Arial's advance widths and vertical metrics) and rasterised by FreeType, antialiased.
//
// Metrics follow the character-height convention the engine's layouts were made with: the em
// is the pixel size asked for, the line height is the rounded Windows ascent plus the
// rounded Windows descent of the face, advances are hinted whole pixels.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plat {

// fontconfig's answers kept between runs: reading its configuration costs a start-up several
// milliseconds. SaveFontMatches gives every answer of this process as bytes, with a signature
// (time, size and identity, or absence) of each font file answered and of everything the
// answers came from: fontconfig's configuration files and folders (the user's included, present
// or not), its font folders and caches, and the environment variables that move them.
// LoadFontMatches takes back an answer only while all of that is unchanged, so a changed set-up
// is asked again; malformed or truncated bytes take nothing. Returns the number of answers taken.
std::vector<uint8_t> SaveFontMatches();
size_t LoadFontMatches(const uint8_t* data, size_t size);
// The questions this process put to fontconfig (answers taken back are not asked again).
size_t FontconfigQuestions();
// Forgets every answer, kept or asked.
void ForgetFontMatches();

class FontFace {
public:
    // Null (nothing found or the file does not load) on failure. A face that is not bold
    // although bold was asked is emboldened.
    static std::unique_ptr<FontFace> Open(const char* family, bool bold, int32_t emPixels,
                                          int codePage = 1252);
    ~FontFace();
    FontFace(const FontFace&) = delete;
    FontFace& operator=(const FontFace&) = delete;

    const std::string& FilePath() const { return path_; }
    // What the face's glyphs are made from, as text: the font file (path, face index, size,
    // modification time, inode), FreeType's version, the pixel size, the code page and whether
    // the face is emboldened. Two faces with the same identity draw the same glyphs. Empty when
    // the file cannot be looked at.
    std::string Identity() const;
    int32_t Em() const { return em_; }
    int32_t Ascent() const { return ascent_; }
    int32_t LineHeight() const { return lineHeight_; }
    // Advance of a text byte in whole pixels (undefined bytes: the missing glyph's).
    int32_t Advance(uint8_t byte);
    // Draws a text byte's glyph with its cell's top-left corner at (x, y) into an 8-bit
    // coverage buffer (width x height, rows top first), combining with max. With underline,
    // the underline is drawn across [x, x + advance). Parts outside the buffer are clipped.
    void Draw(uint8_t byte, uint8_t* buffer, int32_t width, int32_t height, int32_t x, int32_t y,
              bool underline);

private:
    FontFace() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string path_;
    int32_t em_ = 0;
    int32_t ascent_ = 0;
    int32_t lineHeight_ = 0;
    int codePage_ = 1252;
};

}  // namespace plat
