#pragma once
// Files of a written tree damaged on purpose, as a failing disk or a careless hand leaves them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace testing_support {

enum class Damage { None, Zeroed, Truncated, Random, Deleted };

// Cuts the file to half its size, deletes it, or writes over it as many zero bytes or bytes of a
// generator seeded with `seed`. Fails the running test when the file is missing or unwritable.
inline void Spoil(const std::filesystem::path& path, Damage damage, uint32_t seed) {
    namespace fs = std::filesystem;
    ASSERT_TRUE(fs::exists(path)) << path;
    const auto size = fs::file_size(path);
    switch (damage) {
    case Damage::None: break;
    case Damage::Truncated: fs::resize_file(path, size / 2); break;
    case Damage::Deleted: fs::remove(path); break;
    case Damage::Zeroed:
    case Damage::Random: {
        std::mt19937 random(seed);
        std::string bytes(size, '\0');
        if (damage == Damage::Random)
            for (char& c : bytes) c = char(random());
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr) << path;
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        break;
    }
    }
}

// The damaged-tree table: one file of the demo tree damaged, a part of the line the log must
// then hold, and whether the quick free drive still starts. The headless runs check the log and
// the game; the real program's runs time its exit on each.
struct DamagedTreeCase {
    const char* name;
    const char* file; // relative to the tree
    Damage damage;
    const char* line;
    bool gameStarts;
};

inline const std::vector<DamagedTreeCase>& DamagedTreeCases() {
    static const std::vector<DamagedTreeCase> cases = {
        {"WorldTruncated", "Maps/World.VQW", Damage::Truncated, "the world could not be loaded", false},
        {"WorldRandom", "Maps/World.VQW", Damage::Random, "World is NOT a VQW file", false},
        {"WorldDeleted", "Maps/World.VQW", Damage::Deleted, "Failed loading world", false},
        {"LightsTruncated", "Misc/1.LIT", Damage::Truncated, "LIGHTS: Misc\\1.LIT", true},
        {"LightsDeleted", "Misc/1.LIT", Damage::Deleted, "LIGHTS: Misc\\1.LIT", true},
        {"SkyPointTruncated", "Misc/1.CSS", Damage::Truncated, "Misc\\1.CSS is damaged", true},
        {"SkyPointRandom", "Misc/1.CSS", Damage::Random, "Misc\\1.CSS is damaged", true},
        {"CameraRecordsTruncated", "Misc/CameraData.cut", Damage::Truncated, "CameraData.cut is cut short", true},
        {"WorldShaderRandom", "Misc/zkWorld2.vso", Damage::Random, "World vertex shader missing or refused", true},
        {"WorldShaderDeleted", "Misc/zkWorld2.vso", Damage::Deleted, "World vertex shader missing or refused", true},
    };
    return cases;
}

inline void PrintTo(const DamagedTreeCase& c, std::ostream* out) { *out << c.name; }

} // namespace testing_support
