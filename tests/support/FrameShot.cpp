/*
 * Reads back the last presented frame, tests its pixels for HUD white and map red, and writes it
 * as a PNG built by hand. The raw rows go into uncompressed deflate blocks inside a zlib stream,
 * which goes into IHDR, IDAT and IEND chunks, each closed by a CRC. TakeShot chains the steps:
 * ShotFolder decides whether anything happens, ReadPresentedFrame fills a FramePixels and WritePng
 * serialises it.
 */
#include "tests/support/FrameShot.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "engine/core/Engine.h"
#include "engine/render/D3D8RenderFacility.h"
#include "tests/support/GameHarness.h"

namespace testing_support {

namespace {

// The CRC-32 that PNG chunks carry, from a 256-entry table built on first use; the complements
// before and after let the default 0 start a fresh sum.
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

// The length counts the body alone, while the CRC covers type and body, so start is taken only
// after the length is written.
void Chunk(std::vector<uint8_t>& file, const char type[4], const std::vector<uint8_t>& body) {
    PutU32(file, uint32_t(body.size()));
    const size_t start = file.size();
    file.insert(file.end(), type, type + 4);
    file.insert(file.end(), body.begin(), body.end());
    PutU32(file, Crc32(file.data() + start, file.size() - start));
}

int Channel(uint32_t argb, int shift) { return int((argb >> shift) & 0xFF); }

} // namespace

// Counts pixels above 200 in all three channels in the half-open rectangle [x0,x1) by [y0,y1),
// clipped to the frame, so corners off the frame are allowed.
int WhiteIn(const FramePixels& f, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, f.height); ++y)
        for (int x = std::max(x0, 0); x < std::min(x1, f.width); ++x) {
            const uint32_t p = f.At(x, y);
            n += Channel(p, 16) > 200 && Channel(p, 8) > 200 && Channel(p, 0) > 200;
        }
    return n;
}

// Searches the square of side 2r+1 around the rounded point and skips pixels off the frame; red
// means R above 180 with G and B both under 90.
bool RedNear(const FramePixels& f, float x, float y, int r) {
    const int cx = int(std::lround(x)), cy = int(std::lround(y));
    for (int oy = -r; oy <= r; ++oy)
        for (int ox = -r; ox <= r; ++ox) {
            const int px = cx + ox, py = cy + oy;
            if (px < 0 || py < 0 || px >= f.width || py >= f.height) continue;
            const uint32_t p = f.At(px, py);
            if (Channel(p, 16) > 180 && Channel(p, 8) < 90 && Channel(p, 0) < 90) return true;
        }
    return false;
}

// Only a D3D8RenderFacility with a device can be read; the size and buffer are set before the
// read, so a false return may leave them filled.
bool ReadPresentedFrame(GameHarness& h, FramePixels& out) {
    auto* facility = dynamic_cast<D3D8RenderFacility*>(h.Engine().renderer);
    if (!facility || !facility->Device()) return false;
    out.width = facility->ScreenWidth();
    out.height = facility->ScreenHeight();
    if (out.width <= 0 || out.height <= 0) return false;
    out.argb.resize(size_t(out.width) * size_t(out.height));
    return facility->Device()->ReadPixels(false, 0, 0, out.width, out.height, out.argb.data());
}

bool WritePng(const std::string& path, const FramePixels& frame) {
    if (frame.width <= 0 || frame.height <= 0 || frame.argb.size() < size_t(frame.width) * size_t(frame.height))
        return false;
    // The picture's rows, each after its filter byte (none), in stored deflate blocks.
    std::vector<uint8_t> raw;
    raw.reserve(size_t(frame.height) * (size_t(frame.width) * 3 + 1));
    for (int32_t y = 0; y < frame.height; ++y) {
        raw.push_back(0);
        for (int32_t x = 0; x < frame.width; ++x) {
            const uint32_t p = frame.At(x, y);
            raw.push_back(uint8_t(p >> 16));
            raw.push_back(uint8_t(p >> 8));
            raw.push_back(uint8_t(p));
        }
    }
    // Zlib stream: two header bytes, then stored blocks of at most 65535 bytes, each with its
    // last-block flag, its length and the length's complement, low byte first. A 640x480 frame
    // gives 480x1921 = 922080 raw bytes: fourteen full blocks and a last one of 4590.
    std::vector<uint8_t> z{0x78, 0x01};
    for (size_t at = 0; at < raw.size();) {
        const size_t n = std::min<size_t>(65535, raw.size() - at);
        z.push_back(at + n == raw.size() ? 1 : 0);
        z.push_back(uint8_t(n));
        z.push_back(uint8_t(n >> 8));
        z.push_back(uint8_t(~n));
        z.push_back(uint8_t(~n >> 8));
        z.insert(z.end(), raw.begin() + std::ptrdiff_t(at), raw.begin() + std::ptrdiff_t(at + n));
        at += n;
    }
    // The Adler-32 sum of the uncompressed bytes closes the zlib stream.
    uint32_t a = 1, b = 0;
    for (uint8_t byte : raw) {
        a = (a + byte) % 65521u;
        b = (b + a) % 65521u;
    }
    PutU32(z, b << 16 | a);

    std::vector<uint8_t> file{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    PutU32(header, uint32_t(frame.width));
    PutU32(header, uint32_t(frame.height));
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, no filter, no interlace
    Chunk(file, "IHDR", header);
    Chunk(file, "IDAT", z);
    Chunk(file, "IEND", {});
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    return bool(out);
}

// An unset variable and an empty one both turn shots off.
std::string ShotFolder() {
    const char* folder = std::getenv("METROFARE_SHOTS");
    return folder && *folder ? std::string(folder) : std::string();
}

// The folder is checked before the frame is read back, so the renderer is not touched when shots
// are off; a folder that could not be made shows only as WritePng failing.
bool TakeShot(GameHarness& h, const std::string& name) {
    const std::string folder = ShotFolder();
    if (folder.empty()) return false;
    FramePixels frame;
    if (!ReadPresentedFrame(h, frame)) return false;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    const std::string path = (std::filesystem::path(folder) / (name + ".png")).string();
    const bool written = WritePng(path, frame);
    if (!written) std::fprintf(stderr, "could not write the picture %s\n", path.c_str());
    return written;
}

} // namespace testing_support
