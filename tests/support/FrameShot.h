#pragma once
// Pictures of what the player sees, for a person to look at after a run: the frame the game
// presented last, read from the renderer and written as a PNG file. A run writes them only when
// the environment variable METROFARE_SHOTS names a folder.
#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

class GameHarness;

// The presented frame's pixels, A8R8G8B8, rows from the top.
struct FramePixels {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> argb;
    uint32_t At(int32_t x, int32_t y) const { return argb[size_t(y) * size_t(width) + size_t(x)]; }
};

// The HUD's texts are drawn white: the pixels of the rectangle that are bright and nearly white.
int WhiteIn(const FramePixels& frame, int x0, int y0, int x1, int y1);
// The map's marks are red: whether a red pixel lies within `r` pixels of the point.
bool RedNear(const FramePixels& frame, float x, float y, int r);

// Reads the frame the program presented last (inside a harness watcher); false without a
// renderer that can read it back.
bool ReadPresentedFrame(GameHarness& h, FramePixels& out);

// Writes the pixels as an 8-bit RGB PNG (stored, not compressed); false when the file cannot
// be written.
bool WritePng(const std::string& path, const FramePixels& frame);

// The folder named by METROFARE_SHOTS, or empty.
std::string ShotFolder();

// When METROFARE_SHOTS names a folder: the presented frame written there as "<name>.png".
// True when a picture was written.
bool TakeShot(GameHarness& h, const std::string& name);

} // namespace testing_support
