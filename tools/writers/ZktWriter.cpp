/*
 * Lays out .ZKT texture images in memory and writes them to disk, along with helpers that turn
 * 0xAARRGGBB words into the pixel bytes those images hold. Put32, PutFloat and PutHeader fix the
 * byte layout for both versions: three magic bytes, then little-endian words. The version-2 writer
 * takes a ZktTexture built by ArgbTexture or MenuPictureTexture, and the version-1 writer takes a
 * ZktPicture from ArgbPicture. WriteZkt feeds either byte builder into WriteFileBytes.
 */
#include "tools/writers/ZktWriter.h"

#include <cstring>

#include "engine/core/FileStream.h"

namespace tools {
namespace {

// Least significant byte first, whatever the host's byte order: 0x01020304 goes out as 04 03 02
// 01.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    const uint8_t bytes[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    out.insert(out.end(), bytes, bytes + 4);
}
// Copies the float's bits into a word so they follow the same little-endian order; 1.0f gives 00
// 00 80 3F.
void PutFloat(std::vector<uint8_t>& out, float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    Put32(out, v);
}
void PutHeader(std::vector<uint8_t>& out, uint32_t version) {
    out.push_back('Z');
    out.push_back('K');
    out.push_back('2');
    Put32(out, version);
}

} // namespace

// Version 2: frame count, mip bias, four flag bytes, width and height, then each block's format
// code and its levels, with each level's byte count ahead of its pixels.
std::vector<uint8_t> ZktBytes(const ZktTexture& t) {
    std::vector<uint8_t> out;
    PutHeader(out, 2);
    Put32(out, t.frameCount);
    PutFloat(out, t.mipBias);
    out.push_back(t.mayCompress);
    out.push_back(t.highQuality);
    out.push_back(t.wrapU);
    out.push_back(t.wrapV);
    Put32(out, uint32_t(t.width));
    Put32(out, uint32_t(t.height));
    Put32(out, uint32_t(t.blocks.size()));
    for (const ZktBlock& b : t.blocks) {
        out.push_back(b.code);
        Put32(out, uint32_t(b.levels.size()));
        for (const ZktLevel& l : b.levels) {
            Put32(out, uint32_t(l.width));
            Put32(out, uint32_t(l.height));
            // The count written and the data written can differ: a byteCount of 10 over 16 pixel
            // bytes stores 10 and still writes all 16 bytes.
            Put32(out, uint32_t(l.byteCount >= 0 ? l.byteCount : int32_t(l.pixels.size())));
            out.insert(out.end(), l.pixels.begin(), l.pixels.end());
        }
    }
    return out;
}

std::vector<uint8_t> ZktBytes(const ZktPicture& p) {
    std::vector<uint8_t> out;
    PutHeader(out, 0x3F800000u);  // the float 1.0
    Put32(out, uint32_t(p.width));
    Put32(out, uint32_t(p.height));
    out.push_back(uint8_t(p.bitsPerPixel));
    out.push_back(p.flags);
    out.push_back(uint8_t(p.levelCount));
    // No byte count precedes the pixels; they run to the end of the image, every level largest
    // first.
    out.insert(out.end(), p.pixels.begin(), p.pixels.end());
    return out;
}

// Returns false only when the file cannot be opened; the byte count is narrowed to int32_t for
// Write.
bool WriteFileBytes(const SharedString& path, const std::vector<uint8_t>& bytes) {
    FileWriter out(path);
    if (!out.IsOpen()) return false;
    out.Write(bytes.data(), int32_t(bytes.size()));
    return true;
}

bool WriteZkt(const SharedString& path, const ZktTexture& texture) {
    return WriteFileBytes(path, ZktBytes(texture));
}
bool WriteZkt(const SharedString& path, const ZktPicture& picture) {
    return WriteFileBytes(path, ZktBytes(picture));
}

std::vector<uint8_t> PixelsFromArgb(const std::vector<uint32_t>& argb) {
    // Filled through a pointer: the demo tree's pictures are millions of pixels, and a call per
    // byte costs seconds in the sanitizer build.
    std::vector<uint8_t> out(argb.size() * 4);
    uint8_t* at = out.data();
    for (uint32_t c : argb) {
        // Each word becomes the bytes B, G, R, A, so 0x80112233 gives 33 22 11 80.
        at[0] = uint8_t(c);
        at[1] = uint8_t(c >> 8);
        at[2] = uint8_t(c >> 16);
        at[3] = uint8_t(c >> 24);
        at += 4;
    }
    return out;
}

ZktTexture ArgbTexture(int32_t width, int32_t height, const std::vector<uint32_t>& argb) {
    ZktTexture t;
    t.width = width;
    t.height = height;
    ZktBlock b;
    b.code = 0;
    // One block with format code 0 and a single full-size level; byteCount -1 stores the pixel
    // vector's size, and the texture's other fields keep their defaults.
    b.levels.push_back({width, height, PixelsFromArgb(argb), -1});
    t.blocks.push_back(std::move(b));
    return t;
}

ZktTexture MenuPictureTexture(int32_t width, int32_t height, const std::vector<uint32_t>& topRowFirst) {
    ZktTexture t = ArgbTexture(width, height, topRowFirst);
    t.mayCompress = 0;
    t.highQuality = 1;
    return t;
}

ZktTexture FlippedPicture(int32_t width, int32_t height, const std::vector<uint32_t>& rows) {
    std::vector<uint32_t> reversed;
    reversed.reserve(rows.size());
    for (int32_t y = height - 1; y >= 0; --y)
        reversed.insert(reversed.end(), rows.begin() + long(y) * width, rows.begin() + long(y + 1) * width);
    return MenuPictureTexture(width, height, reversed);
}

ZktTexture MenuPointerPicture() {
    constexpr int32_t n = 32;
    std::vector<uint32_t> argb;
    argb.reserve(size_t(n * n));
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x) {
            // Pixels are transparent right of the diagonal x = y, below row 20 and past x + y =
            // 28, and the black rim lies on those edges and on column 0. For example, row 14 spans
            // x 0..14 with black at 0 and 14, row 20 is black over x 0..8, and (0,0) is the black
            // tip.
            if (x > y || y > 20 || x + y > 28) argb.push_back(0x00000000u);
            else argb.push_back((x == 0 || x == y || y == 20 || x + y == 28) ? 0xFF000000u : 0xFFFFFFFFu);
        }
    return MenuPictureTexture(n, n, argb);
}

ZktPicture ArgbPicture(int32_t width, int32_t height, const std::vector<uint32_t>& argb) {
    ZktPicture p;
    p.width = width;
    p.height = height;
    // 32 bits, one level and flags 0, so none of the stored-levels, no-compress or high-quality
    // bits are set.
    p.bitsPerPixel = 32;
    p.levelCount = 1;
    p.pixels = PixelsFromArgb(argb);
    return p;
}

} // namespace tools
