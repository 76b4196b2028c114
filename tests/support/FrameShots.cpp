/*
 * Writes numbered screenshots through any renderer's GrabScreen and the stb PNG writer. The
 * constructor decides once whether shots are on. Each Shoot converts the grabbed ARGB pixels to
 * packed RGB and builds the file name from the prefix, a running number and the shot's name.
 */
#include "tests/support/FrameShots.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "engine/core/Engine.h"
#include "engine/render/RenderFacility.h"
#include "tests/support/GameHarness.h"

namespace testing_support {

FrameShots::FrameShots(std::string prefix) : prefix_(std::move(prefix)) {
    if (const char* folder = std::getenv("METROFARE_SHOTS"); folder && *folder) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        // folder_ is set only when the folder exists or was made, so On() stays false after a
        // failure and no later Shoot tries to write.
        if (!error) folder_ = folder;
        else std::fprintf(stderr, "FrameShots: cannot make the folder %s: %s\n", folder, error.message().c_str());
    }
}

bool FrameShots::Shoot(GameHarness& h, const std::string& name) {
    if (!On()) return false;
    RenderFacility* renderer = h.Engine().renderer;
    if (!renderer) return false;
    const int32_t w = renderer->ViewportWidth(), ht = renderer->ViewportHeight();
    const std::vector<uint32_t> argb = renderer->GrabScreen(false);
    if (w <= 0 || ht <= 0 || argb.size() < size_t(w) * size_t(ht)) return false;
    std::vector<unsigned char> rgb(size_t(w) * size_t(ht) * 3);
    for (size_t i = 0; i < size_t(w) * size_t(ht); ++i) {
        rgb[i * 3 + 0] = static_cast<unsigned char>(argb[i] >> 16);
        rgb[i * 3 + 1] = static_cast<unsigned char>(argb[i] >> 8);
        rgb[i * 3 + 2] = static_cast<unsigned char>(argb[i]);
    }
    char number[16];
    // The pre-increment numbers the first shot 01. The count rises only for shots that got this
    // far, and past 99 the number takes three digits.
    std::snprintf(number, sizeof(number), "%02d", ++count_);
    const std::string path = folder_ + "/" + prefix_ + "-" + number + "-" + name + ".png";
    const bool ok = stbi_write_png(path.c_str(), w, ht, 3, rgb.data(), w * 3) != 0;
    if (!ok) std::fprintf(stderr, "FrameShots: cannot write %s\n", path.c_str());
    return ok;
}

} // namespace testing_support
