// The quick free drive started on a demo tree with one file damaged, at the default warning
// level: the reason is always in the log, and without a world no game starts.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <random>
#include <string>

#include "tests/support/DamagedFiles.h"
#include "tests/support/GameHarness.h"

using testing_support::GameHarness;

namespace {


using testing_support::Damage;

struct DamagedFile {
    const char* name;
    const char* file; // relative to the tree
    Damage damage;
    const char* line; // a part of the line the log must hold
    bool gameStarts;
};

void PrintTo(const DamagedFile& c, std::ostream* out) { *out << c.name; }

class DamagedTreeRun : public ::testing::TestWithParam<DamagedFile> {};

} // namespace

TEST_P(DamagedTreeRun, TheReasonIsLoggedAndNoGameRunsWithoutAWorld) {
    const DamagedFile& c = GetParam();
    GameHarness harness(METROFARE_DEMO_BINARY);
    ASSERT_TRUE(harness.TreeWritten());
    testing_support::Spoil(std::filesystem::path(harness.Root()) / c.file, c.damage, 7);
    harness.QuickStartWhenReady();

    bool loading = false, played = false, backToMain = false;
    harness.Run(
        [&](GameHarness& h, int32_t) {
            const std::string current = h.CurrentName();
            if (current == "Mission") loading = true;
            if (current == "Game") played = true;
            if (loading && current == "Main") backToMain = true;
            return !played && !backToMain;
        },
        75 * 20);
    EXPECT_TRUE(loading) << "the loading page never showed after the quick start";
    EXPECT_EQ(played, c.gameStarts);
    EXPECT_EQ(backToMain, !c.gameStarts);
    EXPECT_TRUE(harness.LogContains(c.line)) << "no line holds \"" << c.line << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedTreeRun,
    ::testing::Values(
        DamagedFile{"WorldTruncated", "Maps/World.VQW", Damage::Truncated, "the world could not be loaded", false},
        DamagedFile{"WorldRandom", "Maps/World.VQW", Damage::Random, "World is NOT a VQW file", false},
        DamagedFile{"WorldDeleted", "Maps/World.VQW", Damage::Deleted, "Failed loading world", false},
        DamagedFile{"LightsTruncated", "Misc/1.LIT", Damage::Truncated, "LIGHTS: Misc\\1.LIT", true},
        DamagedFile{"LightsDeleted", "Misc/1.LIT", Damage::Deleted, "LIGHTS: Misc\\1.LIT", true},
        DamagedFile{"SkyPointTruncated", "Misc/1.CSS", Damage::Truncated, "Misc\\1.CSS is damaged", true},
        DamagedFile{"SkyPointRandom", "Misc/1.CSS", Damage::Random, "Misc\\1.CSS is damaged", true},
        DamagedFile{"CameraRecordsTruncated", "Misc/CameraData.cut", Damage::Truncated, "CameraData.cut is cut short",
                    true},
        DamagedFile{"WorldShaderRandom", "Misc/zkWorld2.vso", Damage::Random, "World vertex shader missing or refused",
                    true},
        DamagedFile{"WorldShaderDeleted", "Misc/zkWorld2.vso", Damage::Deleted,
                    "World vertex shader missing or refused", true}),
    [](const ::testing::TestParamInfo<DamagedFile>& info) { return std::string(info.param.name); });
