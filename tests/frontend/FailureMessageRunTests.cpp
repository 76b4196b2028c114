// The whole program on a demo tree with damaged files, at the default warning level: a failure
// that stops what the player asked for (the quick game, or every text of the menus) shows a
// line on screen, in the language set's words where it loads and in plain English where it
// does not, and the same line is in the log.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <random>
#include <string>

#include "engine/core/Console.h"
#include "engine/core/Engine.h"
#include "tests/support/DamagedFiles.h"
#include "tests/support/GameHarness.h"

using testing_support::GameHarness;
namespace fs = std::filesystem;

namespace {


using testing_support::Damage;

struct FailureCase {
    const char* name;
    const char* folder;    // relative to the tree
    const char* extension; // every file of the folder with it is damaged
    Damage damage;
    bool quickStart;    // the player asks for the quick game
    const char* shown;  // the line on screen (and in the log)
    const char* logged; // a further line the log holds
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class FailureMessageRun : public ::testing::TestWithParam<FailureCase> {};

} // namespace

TEST_P(FailureMessageRun, TheFailureShowsOnScreenAndInTheLog) {
    const FailureCase& c = GetParam();
    GameHarness harness(METROFARE_DEMO_BINARY);
    ASSERT_TRUE(harness.TreeWritten());
    int spoiled = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(harness.Root()) / c.folder)) {
        if (!entry.is_regular_file() || entry.path().extension() != c.extension) continue;
        testing_support::Spoil(entry.path(), c.damage, 5);
        ++spoiled;
    }
    ASSERT_GT(spoiled, 0);
    harness.allowMissingKeys = std::string(c.extension) == ".ZKL";
    if (c.quickStart) harness.QuickStart();
    // The engine lives for the process: a run after another reads this tree's language files.
    if (ZKEngine* engine = ZKEngine::Get()) {
        engine->languageKeys.entries.clear();
        engine->languages = LanguageCatalog(&engine->languageKeys);
        engine->languages.FindAndLoadDefault();
    }

    std::string shown;
    bool loading = false, backToMain = false, played = false;
    harness.Run(
        [&](GameHarness& h, int32_t frame) {
            const std::string line = h.Engine().console->MessageLine().c_str();
            if (!line.empty()) shown = line;
            const std::string current = h.CurrentName();
            if (current == "Mission") loading = true;
            if (current == "Game") played = true;
            if (loading && current == "Main") backToMain = true;
            if (!c.quickStart) return frame < 20;
            return !played && !(backToMain && !shown.empty());
        },
        75 * 20);
    EXPECT_EQ(shown, c.shown);
    if (c.quickStart) {
        EXPECT_TRUE(loading);
        EXPECT_FALSE(played);
        EXPECT_TRUE(backToMain);
    }
    EXPECT_TRUE(harness.LogContains(c.shown)) << "no line holds \"" << c.shown << "\"";
    EXPECT_TRUE(harness.LogContains(c.logged)) << "no line holds \"" << c.logged << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Trees, FailureMessageRun,
    ::testing::Values(
        FailureCase{"WorldTruncated", "Maps", ".VQW", Damage::Truncated, true,
                    "The city's map is damaged; no game without it (Maps\\World.VQW)",
                    "the world could not be loaded"},
        FailureCase{"WorldRandom", "Maps", ".VQW", Damage::Random, true,
                    "The city's map is damaged; no game without it (Maps\\World.VQW)", "World is NOT a VQW file"},
        FailureCase{"CarsRandom", "Vehicles", ".VQC", Damage::Random, true,
                    "The car files are damaged; there is no car to drive (Vehicles)", "No playercars available"},
        FailureCase{"CarsDeleted", "Vehicles", ".VQC", Damage::Deleted, true,
                    "The car files are damaged; there is no car to drive (Vehicles)", "No playercars available"},
        FailureCase{"LanguageZeroed", "Misc", ".ZKL", Damage::Zeroed, false,
                    "The language set MISC\\DEFAULTENGLISH.ZKL could not be loaded; texts show as key numbers",
                    "Failed loading language set MISC\\DEFAULTENGLISH.ZKL"},
        FailureCase{"LanguageRandom", "Misc", ".ZKL", Damage::Random, false,
                    "The language set MISC\\DEFAULTENGLISH.ZKL could not be loaded; texts show as key numbers",
                    "Failed loading language set MISC\\DEFAULTENGLISH.ZKL"},
        FailureCase{"LanguageTruncated", "Misc", ".ZKL", Damage::Truncated, false,
                    "The language set MISC\\DEFAULTENGLISH.ZKL could not be loaded; texts show as key numbers",
                    "Failed loading language set MISC\\DEFAULTENGLISH.ZKL"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });
