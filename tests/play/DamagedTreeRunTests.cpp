// The quick free drive started on a demo tree with one file damaged, at the default warning
// level: the reason is always in the log, and without a world no game starts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/DamagedFiles.h"
#include "tests/support/GameHarness.h"

using testing_support::GameHarness;

namespace {

using testing_support::DamagedTreeCase;

class DamagedTreeRun : public ::testing::TestWithParam<DamagedTreeCase> {};

} // namespace

TEST_P(DamagedTreeRun, TheReasonIsLoggedAndNoGameRunsWithoutAWorld) {
    const DamagedTreeCase& c = GetParam();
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

INSTANTIATE_TEST_SUITE_P(Files, DamagedTreeRun, ::testing::ValuesIn(testing_support::DamagedTreeCases()),
                         [](const ::testing::TestParamInfo<DamagedTreeCase>& info) { return std::string(info.param.name); });
