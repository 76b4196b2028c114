// The front end played headless as a player would, through the whole program on the demo tree:
// the menus around a game and the way out, a setting kept across a restart, and a damaged
// settings file at start-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <vector>

#include "engine/core/Engine.h"
#include "engine/core/ExitButton.h"
#include "engine/core/InputDevice.h"
#include "engine/core/MenuCanvas.h"
#include "engine/core/MenuWidgets.h"
#include "engine/core/SliderWidget.h"
#include "engine/render/RenderFacility.h"
#include "game/frontend/FrontEnd.h"
#include "engine/core/LanguageSet.h"
#include "game/frontend/EndingScreen.h"
#include "game/frontend/FrontEndPage.h"
#include "game/frontend/MpSelectScreen.h"
#include "game/frontend/MpStartScreen.h"
#include "game/frontend/OptionPages.h"
#include "game/frontend/SinglePlayerPage.h"
#include "game/frontend/SpScoreScreen.h"
#include "game/play/Game.h"
#include "game/vehicles/PlayerController.h"
#include "game/frontend/MpScoreScreen.h"
#include "game/play/CheckpointMode.h"
#include "game/play/MissionLoadingScreen.h"
#include "game/traffic/PedestrianManager.h"
#include "game/traffic/SpecialPedestrians.h"
#include "game/vehicles/Vehicle.h"
#include "game/world/LevelData.h"
#include "tests/support/GameHarness.h"
#include "tests/support/ProgramRun.h"
#include "tools/writers/LanguageWriter.h"
#include "tools/writers/SettingsWriter.h"

using testing_support::GameHarness;
using testing_support::MenuWalk;

namespace {

constexpr uint32_t kQuickStart = FrontEndPage::kPauseKey;
constexpr uint32_t kGamePause = Game::kPauseKey;
constexpr uint32_t kKeyY = 'Y' - 'A'; // the demo tree's quit answer is "Y"
constexpr int32_t kMaxFrames = 3000;
// What the restart test hands the program it restarts.
constexpr const char* kRestartSettings = "METROFARE_RESTART_SETTINGS";
constexpr const char* kRestartViewDistance = "METROFARE_RESTART_VIEW_DISTANCE";

std::string SettingsPath(const GameHarness& h, const char* suffix = "") {
    return h.Root() + "/Misc/Default.VQS" + suffix;
}



} // namespace

// Boot into "Main"; Pause starts free drive; pausing the game returns with resume enabled
// (the quick start no longer works); Escape resumes the same game; the exit button and its
// confirmation's key stop the program, which releases the menus and writes the settings.
TEST(FrontEndRun, MenusAroundAGameAndTheWayOut) {
    GameHarness harness(METROFARE_DEMO_BINARY);
    ASSERT_TRUE(harness.TreeWritten());

    enum Step { Boot, Quick, Driving, Paused, QuickIgnored, Resumed, PausedAgain, Confirming, Quitting };
    Step step = Boot;
    MenuWalk menus;
    int32_t pausedAt = -1;
    const Game* firstGame = nullptr;
    const int32_t frames = harness.Run(
        [&](GameHarness& h, int32_t frame) {
            FrontEnd& fe = h.Front();
            const std::string current = h.CurrentName();
            switch (step) {
            case Boot:
                EXPECT_EQ(h.Stack(), std::vector<std::string>{"Main"});
                EXPECT_FALSE(fe.ResumeEnabled());
                step = Quick;
                break;
            case Quick:
                if (menus.Ready(frame, *fe.mainPage)) h.Tap(frame + 1, kQuickStart);
                if (h.TakeOfferedCar(frame) >= 0) {
                    firstGame = fe.game.get();
                    h.Tap(frame + 30, kGamePause);
                    step = Driving;
                }
                break;
            case Driving:
                if (current == "Main") {
                    EXPECT_TRUE(fe.ResumeEnabled());
                    EXPECT_TRUE(h.HasPlayerCar());
                    step = Paused;
                }
                break;
            case Paused:
                if (menus.Ready(frame, *fe.mainPage, 10)) {
                    h.Tap(frame + 1, kQuickStart);
                    pausedAt = frame;
                    step = QuickIgnored;
                }
                break;
            case QuickIgnored:
                if (frame == pausedAt + 8) {
                    EXPECT_EQ(current, "Main") << "no quick start while a game can be resumed";
                    h.Tap(frame + 1, kKeyEscape);
                    step = Resumed;
                }
                break;
            case Resumed:
                if (current == "Game") {
                    EXPECT_EQ(fe.game.get(), firstGame);
                    EXPECT_TRUE(h.HasPlayerCar()) << "resuming keeps the game as it was";
                    h.Tap(frame + 10, kGamePause);
                    step = PausedAgain;
                }
                break;
            case PausedAgain:
                if (current == "Main" &&
                    menus.Select(h, frame, *fe.mainPage, FrontEnd::kExitButton)) {
                    // The shut-down's own write is what must leave the file.
                    std::filesystem::remove(SettingsPath(h));
                    h.Tap(frame + 1, kKeyReturn);
                    step = Confirming;
                }
                break;
            case Confirming: {
                auto* exit = static_cast<ExitButton*>(fe.mainPage->widgets[FrontEnd::kExitButton]);
                if (exit->IsOpen()) {
                    h.Tap(frame + 1, kKeyY);
                    step = Quitting;
                }
                break;
            }
            case Quitting:
                break;
            }
            return true;
        },
        kMaxFrames);

    EXPECT_EQ(step, Quitting);
    EXPECT_LT(frames, kMaxFrames) << "the confirmation's key stops the program";
    EXPECT_EQ(harness.Front().mainPage, nullptr) << "the menus are released before the devices";
    EXPECT_TRUE(harness.LogContains("Shutting down..."));
    GameSettings written(harness.Engine().Services());
    EXPECT_EQ(written.Read(SharedString(SettingsPath(harness).c_str())), SettingsReadResult::Loaded);
}

// The view-distance slider moved on the video page reaches the game's camera, and a restart on
// the same tree finds it again.
TEST(FrontEndRun, TheViewDistanceStaysAcrossARestart) {
    GameHarness harness(METROFARE_DEMO_BINARY);
    ASSERT_TRUE(harness.TreeWritten());

    enum Step { ToOptions, OnVideo, Sliding, Back, Quick, InGame };
    Step step = ToOptions;
    MenuWalk menus;
    float chosen = -1.0f;
    float farPlane = 0.0f;
    harness.Run(
        [&](GameHarness& h, int32_t frame) {
            FrontEnd& fe = h.Front();
            const std::string current = h.CurrentName();
            switch (step) {
            case ToOptions:
                if (menus.Select(h, frame, *fe.mainPage, FrontEnd::kOptionsLink)) {
                    h.Tap(frame + 1, kKeyReturn);
                    step = OnVideo;
                }
                break;
            case OnVideo:
                if (current == "Video" && menus.Select(h, frame, *fe.videoPage, 5)) {
                    EXPECT_FLOAT_EQ(fe.settings.viewDistance.cachedFloat, 0.5f) << "the default";
                    h.Hold(frame + 1, kKeyRight, 15);
                    step = Sliding;
                }
                break;
            case Sliding:
                if (!h.Engine().input->Held(kKeyRight) && fe.settings.viewDistance.cachedFloat > 0.5f) {
                    chosen = fe.settings.viewDistance.cachedFloat;
                    h.Tap(frame + 2, kKeyEscape);
                    step = Back;
                }
                break;
            case Back:
                if (current == "Main") step = Quick;
                break;
            case Quick:
                if (menus.Ready(frame, *fe.mainPage)) h.Tap(frame + 1, kQuickStart);
                if (current == "Game") step = InGame;
                break;
            case InGame:
                farPlane = fe.game->camera.farPlane;
                return false;
            }
            return true;
        },
        kMaxFrames);
    ASSERT_EQ(step, InGame);
    EXPECT_GT(chosen, 0.6f);
    EXPECT_LT(chosen, 1.0f);
    EXPECT_FLOAT_EQ(farPlane, ViewDistanceOption::FarPlane(chosen));

    // The restart: the program again, in a process of its own, on the settings it wrote.
    setenv(kRestartSettings, SettingsPath(harness).c_str(), 1);
    setenv(kRestartViewDistance, SharedString::Format("%.9g", double(chosen)).c_str(), 1);
    const pid_t pid = testing_support::StartProgram(
        "/proc/self/exe", {"--gtest_also_run_disabled_tests", "--gtest_filter=FrontEndRun.DISABLED_Restarted"});
    const int status = testing_support::WaitForExit(pid, std::chrono::seconds(240));
    unsetenv(kRestartSettings);
    unsetenv(kRestartViewDistance);
    std::ifstream in("out.txt");
    const std::string out(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("[       OK ] FrontEndRun.DISABLED_Restarted"), std::string::npos) << out;
}

// The restarted program of the test above (run only by it): a fresh tree with the settings file
// the first program wrote.
TEST(FrontEndRun, DISABLED_Restarted) {
    const char* settings = std::getenv(kRestartSettings);
    const char* expected = std::getenv(kRestartViewDistance);
    if (!settings || !expected) GTEST_SKIP() << "started by TheViewDistanceStaysAcrossARestart";
    GameHarness harness(METROFARE_DEMO_BINARY);
    ASSERT_TRUE(harness.TreeWritten());
    std::filesystem::create_directories(harness.Root() + "/Misc");
    std::filesystem::copy_file(settings, SettingsPath(harness));
    float restored = -1.0f;
    harness.Run(
        [&](GameHarness& h, int32_t) {
            restored = h.Front().settings.viewDistance.cachedFloat;
            return false;
        },
        kMaxFrames);
    EXPECT_FLOAT_EQ(restored, std::strtof(expected, nullptr));
}

// The option rows as the real renderer draws them at 800 x 600 on the demo tree's texts: a
// caption ends clear of its value column (a white glyph over a volume bar, or one touching the
// column, was the fault), and a value ends clear of the screen's right edge. The display
// device's name (Mesa's "llvmpipe (LLVM ...)" is wider than the room) and a reflections item
// made far too long are shown cut, their beginnings still there.
TEST(FrontEndRun, OptionRowTextsKeepClearOfTheirColumnsAndTheScreenEdge) {
    GameHarness harness(METROFARE_DEMO_BINARY);
    ASSERT_TRUE(harness.TreeWritten());
    ASSERT_TRUE(
        harness.OverrideTexts({{640, "At the start of every mission and each time the city is loaded again"}}));

    constexpr int32_t kScreenWidth = 800, kScreenHeight = 600;
    // Room a caption leaves before its column; where the values must have ended.
    constexpr int32_t kClear = 3, kValueEnd = 760;
    constexpr int32_t kDeviceRow = 0, kReflectionsRow = 4;
    // A glyph of a caption or value: white, or the grey-blue of a disabled row. The pages'
    // backgrounds, the streaks and sweepers and the orange bars all have a channel below.
    const auto text = [](uint32_t p) {
        return ((p >> 16) & 0xFF) > 110 && ((p >> 8) & 0xFF) > 110 && (p & 0xFF) > 110;
    };
    const auto white = [](uint32_t p) {
        return ((p >> 16) & 0xFF) > 200 && ((p >> 8) & 0xFF) > 200 && (p & 0xFF) > 200;
    };
    // The orange of a volume or distance bar.
    const auto bar = [](uint32_t p) { return ((p >> 16) & 0xFF) > 200 && ((p >> 8) & 0xFF) > 100 && (p & 0xFF) < 90; };
    struct Found {
        // Rows, but the focused one (its texts pulse), whose caption and value were seen.
        int32_t captionRows = 0, valueRows = 0;
        std::vector<int32_t> clipped; // rows with text in [kValueEnd - 60, kValueEnd)
    };
    // Checks each row of the page in the shot (rows from the top).
    const auto check = [&](const std::vector<uint32_t>& shot, MenuScreen& page, const char* name) {
        Found found;
        const auto at = [&](int32_t x, int32_t y) { return shot[size_t(y) * kScreenWidth + size_t(x)]; };
        for (size_t k = 0; k + 1 < page.widgets.size(); ++k) {
            auto* choice = dynamic_cast<ChoiceWidget*>(page.widgets[k]);
            auto* slider = dynamic_cast<SliderWidget*>(page.widgets[k]);
            EXPECT_TRUE(choice || slider) << name << " row " << k;
            if (!choice && !slider) continue;
            TextWidget* row = choice ? static_cast<TextWidget*>(choice) : slider;
            const int32_t column = row->area.left + (choice ? choice->valueX : slider->barX);
            const int32_t barEnd = slider && slider->picture ? column + slider->picture->Width() : column;
            const int32_t top = row->area.top, bottom = std::min(top + 26, kScreenHeight);
            bool caption = false, value = false, beforeEdge = false;
            // The first pixel found of a caption in the clear room, of a caption's white over the
            // bar and of a value past the margin ({-1, -1}: none).
            Point2i touching{-1, -1}, overBar{-1, -1}, pastEdge{-1, -1};
            const auto first = [](Point2i& where, bool hit, int32_t x, int32_t y) {
                if (hit && where.x < 0) where = {x, y};
            };
            for (int32_t y = top; y < bottom; ++y) {
                for (int32_t x = row->area.left - 2; x < column - kClear; ++x) caption |= text(at(x, y));
                for (int32_t x = column - kClear; x < column; ++x) first(touching, text(at(x, y)), x, y);
                for (int32_t x = column; x < barEnd; ++x) first(overBar, white(at(x, y)), x, y);
                for (int32_t x = kValueEnd; x < kScreenWidth; ++x) first(pastEdge, text(at(x, y)), x, y);
                for (int32_t x = column; x < kValueEnd; ++x) value |= text(at(x, y)) || bar(at(x, y));
                for (int32_t x = kValueEnd - 60; x < kValueEnd; ++x) beforeEdge |= text(at(x, y));
            }
            EXPECT_LT(touching.x, 0) << name << " row " << k << ": the caption reaches its column at (" << touching.x
                                     << ", " << touching.y << ")";
            EXPECT_LT(overBar.x, 0) << name << " row " << k << ": the caption runs over the bar at (" << overBar.x
                                    << ", " << overBar.y << ")";
            EXPECT_LT(pastEdge.x, 0) << name << " row " << k << ": the value runs past the margin at (" << pastEdge.x
                                     << ", " << pastEdge.y << ")";
            if (page.selected != int32_t(k)) {
                found.captionRows += caption;
                found.valueRows += value;
            }
            if (beforeEdge) found.clipped.push_back(int32_t(k));
        }
        return found;
    };

    enum Step { ToOptions, OnVideo, OnAudio, Done };
    Step step = ToOptions;
    MenuWalk menus;
    int32_t idleFrame = -1;
    Found video, audio;
    harness.Run(
        [&](GameHarness& h, int32_t frame) {
            FrontEnd& fe = h.Front();
            RenderFacility* renderer = h.Engine().renderer;
            const std::string current = h.CurrentName();
            const auto shown = [&](OptionPage& page) {
                if (page.tabState != OptionPage::kIdle || page.tabFade != 0.0f || page.fade != 0.0f) return false;
                if (idleFrame < 0) idleFrame = frame;
                // A frame drawn wholly after the fade.
                return frame >= idleFrame + 2;
            };
            switch (step) {
            case ToOptions:
                if (current == "Main" && menus.Select(h, frame, *fe.mainPage, FrontEnd::kOptionsLink) &&
                    menus.Ready(frame, *fe.mainPage)) {
                    h.Tap(frame + 1, kKeyReturn);
                    step = OnVideo;
                }
                break;
            case OnVideo:
                if (current == "Video" && shown(*fe.videoPage)) {
                    EXPECT_EQ(renderer->ViewportWidth(), kScreenWidth);
                    EXPECT_EQ(renderer->ViewportHeight(), kScreenHeight);
                    video = check(renderer->GrabScreen(false), *fe.videoPage, "video");
                    // Every text of the two pages' rows in the demo tree, measured in the real
                    // font, fits whole: each caption at most narrowed, each item uncut (the
                    // device names are the driver's, the long reflections item is the test's).
                    MenuCanvas* canvas = GetMenuCanvas();
                    const OptionPage* pages[] = {fe.videoPage, fe.audioPage};
                    for (const OptionPage* page : pages)
                        for (size_t k = 0; k + 1 < page->widgets.size(); ++k) {
                            auto* row = dynamic_cast<TextWidget*>(page->widgets[k]);
                            if (!row) continue;
                            EXPECT_LE(canvas->TextWidth(row->font, row->caption) * TextWidget::kCaptionMinScale,
                                      double(row->captionWidth))
                                << row->caption.c_str();
                            auto* choice = dynamic_cast<ChoiceWidget*>(row);
                            const bool ownText = page == fe.videoPage && (k == kDeviceRow || k == kReflectionsRow);
                            if (!choice || ownText) continue;
                            for (const SharedString& item : choice->items)
                                EXPECT_LE(canvas->TextWidth(choice->font, item), double(choice->valueWidth))
                                    << item.c_str();
                        }
                    // Page Down highlights the Audio tab; Return takes it.
                    h.Tap(frame + 1, OptionPage::kPageDownKey);
                    h.Tap(frame + 4, kKeyReturn);
                    idleFrame = -1;
                    step = OnAudio;
                }
                break;
            case OnAudio:
                if (current == "Audio" && shown(*fe.audioPage)) {
                    audio = check(renderer->GrabScreen(false), *fe.audioPage, "audio");
                    step = Done;
                    return false;
                }
                break;
            case Done:
                return false;
            }
            return true;
        },
        kMaxFrames);
    ASSERT_EQ(step, Done);
    // Every row drew its caption and its value where the test looked.
    EXPECT_EQ(video.captionRows, 6);
    EXPECT_EQ(video.valueRows, 6);
    EXPECT_EQ(audio.captionRows, 5);
    EXPECT_EQ(audio.valueRows, 5);
    // The cut texts fill their room up to the margin.
    EXPECT_NE(std::find(video.clipped.begin(), video.clipped.end(), kReflectionsRow), video.clipped.end());
    EXPECT_NE(std::find(video.clipped.begin(), video.clipped.end(), kDeviceRow), video.clipped.end())
        << "the display device's name is short on this machine";
}

// A settings file cut short: the defaults, the damaged file kept aside as ".bad", and a game
// that drives.
TEST(FrontEndRun, ATruncatedSettingsFileGivesTheDefaultsAndAGameThatDrives) {
    GameHarness harness(METROFARE_DEMO_BINARY);
    ASSERT_TRUE(harness.TreeWritten());
    // Values unlike the defaults, so that none of them can survive the cut.
    SettingsRecord record = tools::ExampleSettingsRecord(4);
    record.textureLevel = 0;
    record.viewDistance = 0.9f;
    record.effectsVolume = 0.2f;
    record.furthestEpisode = 3;
    const std::vector<uint8_t> bytes = SettingsBytes(record);
    const std::string truncated(bytes.begin(), bytes.begin() + std::ptrdiff_t(bytes.size() / 2));
    std::filesystem::create_directories(harness.Root() + "/Misc");
    std::ofstream(SettingsPath(harness), std::ios::binary) << truncated;

    bool defaults = false;
    int32_t gameFrame = -1;
    MenuWalk menus;
    Vector3 start;
    float travelled = 0.0f;
    harness.Run(
        [&](GameHarness& h, int32_t frame) {
            FrontEnd& fe = h.Front();
            if (frame == 0) {
                const GameSettings& s = fe.settings;
                defaults = s.textureLevel.cachedInt == 2 && s.viewDistance.cachedFloat == 0.5f &&
                           s.effectsVolume.cachedFloat == 0.66f && s.furthestEpisode == 0 &&
                           s.scoreTables.size() == 4 && s.scoreTables[0][0].score == 200.0f &&
                           s.scoreTables[0][0].name != SharedString("Driver 1");
            }
            if (gameFrame < 0) {
                if (h.CurrentName() == "Main" && menus.Ready(frame, *fe.mainPage)) h.Tap(frame + 1, kQuickStart);
                if (h.CurrentName() == "Game") {
                    gameFrame = frame;
                    h.Tap(frame + 5, kKeyReturn);
                    h.Hold(frame + 10, kKeyUp, 150);
                }
            }
            if (gameFrame >= 0 && frame == gameFrame + 9 && h.HasPlayerCar()) start = h.PlayerCarPosition();
            if (gameFrame >= 0 && frame == gameFrame + 160) {
                if (h.HasPlayerCar()) travelled = (h.PlayerCarPosition() - start).Length();
                return false;
            }
            return true;
        },
        kMaxFrames);

    EXPECT_TRUE(defaults);
    std::ifstream bad(SettingsPath(harness, ".bad"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(bad), {}), truncated);
    ASSERT_GE(gameFrame, 0);
    EXPECT_GT(travelled, 20.0f) << "two seconds on the accelerator move the car";
}

// The single-player loop by keys, on the demo tree whose first two missions are made free drives
// (the missions' own modes hand over a won game; here the hand-over is called as they call it):
// the single-player link, Return on the page, the loading screen, Return at the car select, two
// seconds on the accelerator, Pause and back; the won mission's score screen takes the name "AB"
// (Return commits it, Space goes on), the first mission's ending picture follows, then the page
// offers the second mission; Escape, the exit button and its key end the program, whose settings
// file holds the career and the table.
TEST(FrontEndRun, TheSinglePlayerLoop) {
    GameHarness harness(METROFARE_DEMO_BINARY);
    ASSERT_TRUE(harness.TreeWritten());
    std::map<int32_t, std::string> freeDrive;
    for (int32_t m : {0, 1}) {
        const int32_t b = 9990000 + 100 * m;
        freeDrive[b + 1] = "BONUS5";
        freeDrive[b + 3] = "1";
        freeDrive[b + 4] = "0";
        freeDrive[b + 5] = "0";
    }
    ASSERT_TRUE(harness.OverrideTexts(freeDrive));

    enum Step { ToPage, Loading, CarSelect, Driving, Paused, Resumed, Scoring, Ending, PageAgain, Leaving, Quitting };
    Step step = ToPage;
    MenuWalk menus = testing_support::WalkToCareerMission();
    int32_t stepFrame = 0;
    Vector3 start;
    float travelled = 0.0f;
    int32_t chosenCar = -1, loadedMission = -1, offeredMission = -1;
    std::vector<std::string> seen;
    const int32_t frames = harness.Run(
        [&](GameHarness& h, int32_t frame) {
            FrontEnd& fe = h.Front();
            const std::string current = h.CurrentName();
            if (seen.empty() || seen.back() != current) seen.push_back(current);
            switch (step) {
            case ToPage:
                if (menus.Walk(h, frame)) step = Loading;
                break;
            case Loading:
                if (h.TakeOfferedCar(frame) >= 0) {
                    chosenCar = fe.game->chosenCar;
                    loadedMission = fe.game->session.mission;
                    stepFrame = frame;
                    step = CarSelect;
                }
                break;
            case CarSelect:
                if (frame == stepFrame + 9 && h.HasPlayerCar()) {
                    start = h.PlayerCarPosition();
                    h.Hold(frame + 1, kKeyUp, 150);
                    step = Driving;
                }
                break;
            case Driving:
                if (frame == stepFrame + 165) {
                    if (h.HasPlayerCar()) travelled = (h.PlayerCarPosition() - start).Length();
                    h.Tap(frame + 1, kGamePause);
                    step = Paused;
                }
                break;
            case Paused:
                if (current == "Main" && menus.Ready(frame, *fe.mainPage, 10)) {
                    EXPECT_TRUE(fe.ResumeEnabled());
                    h.Tap(frame + 1, kKeyEscape);
                    step = Resumed;
                }
                break;
            case Resumed:
                if (current == "Game") {
                    // The mission is won: the mode's hand-over.
                    fe.ShowSinglePlayerScore(100000, SharedString("CabMetro"));
                    EXPECT_FALSE(fe.ResumeEnabled());
                    h.Type(frame + 5, "AB");
                    h.Tap(frame + 8, kKeyReturn);
                    h.Tap(frame + 12, kKeySpace);
                    step = Scoring;
                }
                break;
            case Scoring:
                if (current == "EndScreen") {
                    EXPECT_EQ(fe.Ending()->mission, 0);
                    step = Ending;
                }
                break;
            case Ending:
                if (fe.Ending()->fade == 0.0f) {
                    h.Tap(frame + 1, kKeyReturn);
                    step = PageAgain;
                }
                break;
            case PageAgain:
                if (current == "Single player" && menus.Ready(frame, *fe.singlePlayerPage)) {
                    offeredMission = fe.settings.missionChoice.cachedInt;
                    h.Tap(frame + 1, kKeyEscape);
                    step = Leaving;
                }
                break;
            case Leaving:
                if (menus.Quit(h, frame)) step = Quitting;
                break;
            case Quitting:
                break;
            }
            return true;
        },
        kMaxFrames);

    EXPECT_EQ(step, Quitting);
    EXPECT_LT(frames, kMaxFrames);
    EXPECT_EQ(loadedMission, 0);
    EXPECT_EQ(chosenCar, 1) << "the cab, the first mission's one car";
    EXPECT_GT(travelled, 20.0f) << "two seconds on the accelerator move the car";
    // The ending picture is the score screen's next step, the page the ending's.
    EXPECT_EQ(seen, (std::vector<std::string>{"Main", "Single player", "Mission", "Game", "Main", "Game", "SPScore",
                                              "EndScreen", "Single player", "Main"}));
    EXPECT_EQ(offeredMission, 1) << "the page offers the mission the first one opened";
    EXPECT_TRUE(harness.LogContains("Shutting down..."));

    GameSettings written(harness.Engine().Services());
    ASSERT_EQ(written.Read(SharedString(SettingsPath(harness).c_str())), SettingsReadResult::Loaded);
    EXPECT_EQ(written.lastPlayedMission, 1);
    EXPECT_EQ(written.highestUnlockedMission, 1);
    ASSERT_FALSE(written.scoreTables.empty());
    ASSERT_FALSE(written.scoreTables[0].empty());
    EXPECT_EQ(std::string(written.scoreTables[0][0].name.c_str()), "AB");
    EXPECT_EQ(std::string(written.scoreTables[0][0].carName.c_str()), "CabMetro");
    EXPECT_FLOAT_EQ(written.scoreTables[0][0].score, 100000.0f);
}

// Options, then the controls page by its tab, Accelerate rebound to W and Escape back through the
// fade; the quick start drives on W and the settings file written on entering the game holds it.
// In the game the free camera and the camera editor add two shots and dump them, and the world's
// reader reads the dump back. Then the car is put in sight of the demo city's gunman: he aims at
// it and its health falls. All at uneven frame times.
TEST(FrontEndRun, ABindingMadeOnTheControlsPageDrivesAndTheCameraEditorDumpsItsShots) {
    GameHarness harness(METROFARE_DEMO_BINARY);
    ASSERT_TRUE(harness.TreeWritten());
    const testing_support::FrameSchedule schedule = testing_support::UnevenFrames();
    harness.SetFrameTimes(schedule);
    constexpr uint32_t kKeyW = 'W' - 'A';

    enum Step { ToOptions, OnVideo, ToControls, OnControls, Binding, Leaving, ToGame, Driving, Editing, UnderFire, Done };
    Step step = ToOptions;
    MenuWalk menus;
    int32_t stepFrame = 0, escapeFrame = -1;
    float fadeSeconds = 0.0f;
    Vector3 start;
    float travelled = 0.0f;
    size_t shotsBefore = 0;
    std::vector<CameraRecord> shots;
    std::vector<std::string> stackOnControls, stackOnReturn;
    InputCode bound = kInputNone;
    bool gunmanPlace = false, aimed = false, hurt = false;
    float healthBefore = 0.0f, underFire = 0.0f;
    harness.Run(
        [&](GameHarness& h, int32_t frame) {
            FrontEnd& fe = h.Front();
            const std::string current = h.CurrentName();
            // The frames from the one that took Escape to the one that left the page.
            if (step == Leaving) fadeSeconds += schedule(frame);
            switch (step) {
            case ToOptions:
                if (current == "Main" && menus.Select(h, frame, *fe.mainPage, FrontEnd::kOptionsLink) &&
                    menus.Ready(frame, *fe.mainPage)) {
                    h.Tap(frame + 1, kKeyReturn);
                    step = OnVideo;
                }
                break;
            case OnVideo:
                if (current == "Video" && fe.videoPage->tabState == OptionPage::kIdle) {
                    h.Tap(frame + 1, OptionPage::kPageDownKey);
                    h.Tap(frame + 4, OptionPage::kPageDownKey);
                    h.Tap(frame + 7, kKeyReturn);
                    step = ToControls;
                }
                break;
            case ToControls:
                if (current == "Controls") {
                    stackOnControls = h.Stack();
                    EXPECT_EQ(fe.controlsPage->tabFade, 0.0f) << "a tab switches at once";
                    stepFrame = frame;
                    step = OnControls;
                }
                break;
            case OnControls:
                if (frame == stepFrame + 2) {
                    EXPECT_EQ(fe.controlsPage->selected, 0) << "the Accelerate row";
                    h.Tap(frame + 1, kKeyReturn);
                    h.Tap(frame + 5, kKeyW);
                    step = Binding;
                }
                break;
            case Binding:
                if (frame == stepFrame + 10) {
                    bound = GameSettings::Binding(0, StoredAction::Accelerate).primary.code;
                    h.Tap(frame + 1, kKeyEscape);
                    escapeFrame = frame + 1;
                    step = Leaving;
                }
                break;
            case Leaving:
                if (current == "Main") {
                    stackOnReturn = h.Stack();
                    step = ToGame;
                }
                break;
            case ToGame:
                if (current == "Main" && menus.Ready(frame, *fe.mainPage, 10)) h.Tap(frame + 1, kQuickStart);
                if (h.TakeOfferedCar(frame) >= 0) {
                    stepFrame = frame;
                    step = Driving;
                }
                break;
            case Driving:
                if (frame == stepFrame + 9 && h.HasPlayerCar()) {
                    start = h.PlayerCarPosition();
                    h.Hold(frame + 1, kKeyW, 120);
                }
                if (frame == stepFrame + 135) {
                    if (h.HasPlayerCar()) travelled = (h.PlayerCarPosition() - start).Length();
                    shotsBefore = fe.game->cameraEditor.records.size();
                    h.ConsoleLine(frame + 1, "FREECAM");
                    h.ConsoleLine(frame + 6, "CAMERAEDITOR");
                    h.Tap(frame + 12, CameraEditor::kAddKey);
                    h.Tap(frame + 15, CameraEditor::kAddKey);
                    h.Tap(frame + 18, CameraEditor::kDumpKey);
                    stepFrame = frame;
                    step = Editing;
                }
                break;
            case Editing:
                if (frame == stepFrame + 22) {
                    shots = fe.game->cameraEditor.records;
                    Game& game = h.GameState();
                    gunmanPlace = game.pedestrians && !game.pedestrians->GunmanSpots().empty() && h.HasPlayerCar();
                    if (!gunmanPlace) {
                        step = Done;
                        return false;
                    }
                    // On the ring road beyond the gunman's pavement, nothing of the city between.
                    h.PlaceCar(game.pedestrians->GunmanSpots().front().position + Vector3(120.0f, 8.0f, 60.0f));
                    healthBefore = game.PlayerCar()->damage.health;
                    step = UnderFire;
                }
                break;
            case UnderFire: {
                Game& game = h.GameState();
                underFire += schedule(frame);
                const auto* gunman = dynamic_cast<const Gunman*>(game.pedestrians->GunmanSpots().front().pedestrian);
                aimed = aimed || (gunman && gunman->GetState() == Gunman::Aiming);
                hurt = aimed && game.PlayerCar() && game.PlayerCar()->damage.health < healthBefore;
                if (hurt || underFire > 10.0f) {
                    step = Done;
                    return false;
                }
                break;
            }
            case Done:
                return false;
            }
            return true;
        },
        kMaxFrames);

    ASSERT_EQ(step, Done);
    EXPECT_EQ(stackOnControls, (std::vector<std::string>{"Controls", "Main"}));
    EXPECT_EQ(bound, InputCode(kKeyW));
    EXPECT_EQ(stackOnReturn, std::vector<std::string>{"Main"});
    EXPECT_GE(fadeSeconds, 0.5f - 1e-4f) << "Escape fades through black for half a second";
    EXPECT_LT(fadeSeconds, 0.55f);
    EXPECT_GT(travelled, 20.0f) << "W drives";

    SettingsRecord written;
    std::string problem;
    ASSERT_EQ(ReadSettingsRecord(SharedString(SettingsPath(harness).c_str()), written, problem), SettingsParse::Ok)
        << problem;
    EXPECT_EQ(written.bindings[0][size_t(StoredAction::Accelerate)][0], InputCode(kKeyW));

    ASSERT_EQ(shots.size(), shotsBefore + 2);
    std::vector<CameraRecord> dumped;
    FileReader in{SharedString((harness.Root() + "/" + CameraEditor::kDumpFile).c_str())};
    ASSERT_TRUE(ReadCameraRecords(in, dumped));
    ASSERT_EQ(dumped.size(), shots.size());
    for (size_t i = 0; i < shots.size(); ++i) {
        EXPECT_EQ(dumped[i].mission, shots[i].mission) << i;
        EXPECT_EQ(dumped[i].episode, shots[i].episode) << i;
        EXPECT_EQ(dumped[i].position, shots[i].position) << i;
    }
    ASSERT_TRUE(gunmanPlace) << "the demo city's gunman place, the crowd or the car is missing";
    EXPECT_TRUE(aimed) << "the gunman never aimed at the car in sight";
    EXPECT_TRUE(hurt) << "the car's health never fell under his fire";
}

// Multiplayer, Host: the lobby opens with this machine's player alone; once he is ready the
// start button wakes, and Return on it loads the first network mission as the checkpoint race
// with the session handed to the game. With a score limit of one point, driving into the
// checkpoint ends the game: the fade, then the score screen with the player's one row. On the
// way, key 3 sends the third quick message, which comes back from the session to be shown.
// At uneven frame times.
TEST(FrontEndRun, HostingAloneStartsTheNetworkGame) {
    GameHarness harness(METROFARE_DEMO_BINARY);
    ASSERT_TRUE(harness.TreeWritten());
    harness.SetFrameTimes(testing_support::UnevenFrames());

    enum Step { ToMultiplayer, OnSelect, ToHost, InLobby, Ready, ToStart, Loading, Driving, Messaging, Scoring, Done };
    Step step = ToMultiplayer;
    MenuWalk menus;
    harness.Run(
        [&](GameHarness& h, int32_t frame) {
            FrontEnd& fe = h.Front();
            const std::string current = h.CurrentName();
            switch (step) {
            case ToMultiplayer:
                // A port of the system's choosing, set before the page opens: its search for
                // sessions then finds none of other games on this machine (a found one takes a
                // row the selection steps through), and the session hosted keeps clear of theirs.
                fe.mpSelectScreen->port = 0;
                if (menus.Select(h, frame, *fe.mainPage, FrontEnd::kMultiplayerLink)) {
                    h.Tap(frame + 1, kKeyReturn);
                    step = OnSelect;
                }
                break;
            case OnSelect:
                if (current == "MP Select") step = ToHost;
                break;
            case ToHost:
                if (fe.mpSelectScreen->fade == 0.0f && menus.Select(h, frame, *fe.mpSelectScreen, FrontEnd::kHostButton)) {
                    h.Tap(frame + 1, kKeyReturn);
                    step = InLobby;
                }
                break;
            case InLobby:
                if (current == "MPStart") {
                    EXPECT_TRUE(fe.mpStartScreen->Hosting());
                    EXPECT_EQ(h.Stack(), (std::vector<std::string>{"MPStart", "MP Select", "Main"}));
                    step = Ready;
                }
                break;
            case Ready: {
                const auto* own = static_cast<const TextWidget*>(fe.mpStartScreen->widgets[0]);
                if (fe.mpStartScreen->fade == 0.0f && !own->caption.IsEmpty()) {
                    EXPECT_STREQ(own->caption.c_str(), fe.settings.playerName.c_str());
                    EXPECT_FALSE(fe.mpStartScreen->widgets[MpStartScreen::kStartButton]->IsEnabled());
                    fe.mpStartScreen->SetSecondSetting(1);
                    fe.mpStartScreen->ToggleReady();
                    step = ToStart;
                }
                break;
            }
            case ToStart:
                if (fe.mpStartScreen->fade == 0.0f && fe.mpStartScreen->widgets[MpStartScreen::kStartButton]->IsEnabled() &&
                    menus.Select(h, frame, *fe.mpStartScreen, MpStartScreen::kStartButton)) {
                    h.Tap(frame + 1, kKeyReturn);
                    step = Loading;
                }
                break;
            case Loading:
                if (current == "Mission") {
                    EXPECT_EQ(fe.missionLoadingScreen->mission, 12);
                    EXPECT_EQ(fe.missionLoadingScreen->kind, 14);
                    EXPECT_NE(fe.game->client, nullptr);
                    EXPECT_NE(fe.game->server, nullptr);
                    EXPECT_EQ(fe.mpStartScreen->Client(), nullptr);
                    step = Driving;
                }
                break;
            case Driving: {
                auto* race = dynamic_cast<CheckpointMode*>(fe.game->mode.get());
                if (current == "Game" && race && race->started && fe.game->HasPlayerCar() && race->checkpoint >= 0) {
                    EXPECT_EQ(race->scoreLimit, 1);
                    // Key 3: the third quick message goes round the session and back.
                    h.Tap(frame + 1, PlayerController::FirstDigitKey + 2);
                    step = Messaging;
                }
                break;
            }
            case Messaging: {
                auto* race = dynamic_cast<CheckpointMode*>(fe.game->mode.get());
                if (race && !race->messages.empty()) {
                    EXPECT_EQ(race->messages.size(), 1u);
                    EXPECT_EQ(race->messages[0].textId, PlayerController::FirstTickerText + 2);
                    EXPECT_EQ(race->messages[0].playerId, race->LocalPlayerId());
                    fe.game->TeleportPlayer(fe.game->world.dropPoints[size_t(race->checkpoint)].position + Vector3(0, 3, 0));
                    step = Scoring;
                }
                break;
            }
            case Scoring:
                if (current == "MPScore") {
                    const MpScoreScreen& score = *fe.MultiplayerScore();
                    EXPECT_EQ(score.rows.size(), 1u);
                    if (!score.rows.empty()) {
                        EXPECT_EQ(score.rows[0].score, 1);
                        EXPECT_EQ(score.rows[0].name, fe.settings.playerName);
                    }
                    EXPECT_EQ(fe.MultiplayerScore()->kind, 14);
                    step = Done;
                    return false;
                }
                break;
            case Done:
                break;
            }
            return true;
        },
        kMaxFrames);
    EXPECT_EQ(step, Done) << "stopped at step " << step
                          << " (0 to the multiplayer page, 2 to the host button, 3 into the lobby, 7 driving)";
}

// On a slow machine a click can go down and up within one frame: the frame then reads both as
// its events and the button up again. Each kind of clickable thing answers such a click, each on
// its page once the page takes input, the frames a quarter of a second long: the main page's
// links and the multiplayer page's host button (widgets), the lobby's ready light and the
// view-distance slider.
TEST(FrontEndRun, AClickWithinOneSlowFrameIsAnsweredByEveryKindOfClickableThing) {
    const auto centre = [](const Widget& w) {
        return Point2i{(w.hitArea.left + w.hitArea.right) / 2, (w.hitArea.top + w.hitArea.bottom) / 2};
    };
    // The view-distance slider, three quarters along its bar.
    const auto slider = [](FrontEnd& fe) -> SliderWidget& { return *static_cast<SliderWidget*>(fe.videoPage->widgets[5]); };
    const auto alongBar = [&](FrontEnd& fe) {
        SliderWidget& s = slider(fe);
        const int32_t width = s.picture ? s.picture->Width() : 0;
        return Point2i{s.area.left + s.barX + width * 3 / 4, s.area.top + s.barY + 2};
    };
    struct Click {
        const char* what;
        const char* page;  // where it is clicked
        std::function<Point2i(FrontEnd&)> at;
        std::function<bool(GameHarness&)> answered;
    };
    const std::vector<Click> toTheLobby = {
        {"the multiplayer link", "Main",
         [&](FrontEnd& fe) {
             // A port of the system's choosing: the session hosted keeps clear of other games'.
             fe.mpSelectScreen->port = 0;
             return centre(*fe.mainPage->widgets[FrontEnd::kMultiplayerLink]);
         },
         [](GameHarness& h) { return h.CurrentName() == "MP Select"; }},
        {"the host button", "MP Select", [&](FrontEnd& fe) { return centre(*fe.mpSelectScreen->widgets[FrontEnd::kHostButton]); },
         [](GameHarness& h) { return h.CurrentName() == "MPStart"; }},
        {"the ready light", "MPStart",
         [](FrontEnd&) { return Point2i{MpStartScreen::kReadyAt.x + 16, MpStartScreen::kReadyAt.y + 16}; },
         [](GameHarness& h) { return h.Front().mpStartScreen->IsReady(); }},
    };
    const std::vector<Click> toTheSlider = {
        {"the options link", "Main", [&](FrontEnd& fe) { return centre(*fe.mainPage->widgets[FrontEnd::kOptionsLink]); },
         [](GameHarness& h) { return h.CurrentName() == "Video"; }},
        {"the view-distance slider", "Video", alongBar,
         [&](GameHarness& h) { return std::abs(slider(h.Front()).Value() - 0.75f) < 0.02f; }},
    };
    for (const std::vector<Click>* walk : {&toTheLobby, &toTheSlider}) {
        GameHarness harness(METROFARE_DEMO_BINARY);
        ASSERT_TRUE(harness.TreeWritten());
        harness.SetFrameTimes(testing_support::SteadyFrames("slow", 0.25f));
        const std::vector<Click>& clicks = *walk;
        // Where the pointer lands for a point of the window depends on the window's scale: the
        // pointer is aimed, measured where it landed and aimed again until it is on the point, and
        // only then pressed and released, both before one frame.
        float scale[2] = {1.0f, 1.0f};
        size_t next = 0;
        int32_t settled = 0, aims = 0, aimedAt = -1, clickedAt = -1;
        Point2i aimed;
        constexpr int32_t kAnswerFrames = 12, kAims = 10;
        constexpr uint8_t kLeftButton = 1; // the harness's button numbers are SDL's
        harness.Run(
            [&](GameHarness& h, int32_t frame) {
                if (next >= clicks.size()) return false;
                const Click& click = clicks[next];
                if (clickedAt >= 0) {
                    if (click.answered(h)) {
                        ++next;
                        clickedAt = -1;
                        settled = aims = 0;
                    } else if (frame > clickedAt + kAnswerFrames) {
                        ADD_FAILURE() << click.what << " did not answer a click within one frame";
                        return false;
                    }
                    return true;
                }
                // On its page, a few frames after the page takes input (the links slide in).
                const MLP* current = h.Engine().currentMLP;
                settled = current && h.CurrentName() == click.page && current->fade == 0.0f ? settled + 1 : 0;
                if (settled < 8) return true;
                const Point2i target = click.at(h.Front());
                const Point2i* cursor = h.Engine().input->GetCursorPosition();
                if (aims > 0 && cursor && std::abs(cursor->x - target.x) <= 1 && std::abs(cursor->y - target.y) <= 1) {
                    h.MouseButton(frame + 1, kLeftButton, true);
                    h.MouseButton(frame + 1, kLeftButton, false);
                    clickedAt = frame + 1;
                    return true;
                }
                // The landing is read a frame after the move's frame.
                if (aims > 0 && frame < aimedAt + 1) return true;
                if (aims > 0 && cursor && cursor->x > 0 && cursor->y > 0) {
                    scale[0] = float(aimed.x) / float(cursor->x);
                    scale[1] = float(aimed.y) / float(cursor->y);
                }
                if (++aims > kAims) {
                    ADD_FAILURE() << "the pointer never landed on " << click.what;
                    return false;
                }
                aimed = Point2i{int32_t(float(target.x) * scale[0] + 0.5f), int32_t(float(target.y) * scale[1] + 0.5f)};
                aimedAt = frame + 1;
                h.MouseTo(aimedAt, aimed.x, aimed.y);
                return true;
            },
            2000);
        EXPECT_EQ(next, clicks.size()) << "stopped before " << (next < clicks.size() ? clicks[next].what : "the end");
    }
}

// Each game played in this process finds the pointer where the first one found it, whatever an
// earlier game did with it: a cursor left over a page by one test's clicks would draw in the
// pictures another test measures.
TEST(FrontEndRun, EachGameInTheProcessFindsThePointerWhereTheFirstOneDid) {
    // Two places, so that a pointer kept from the first game shows in the second whatever an
    // earlier test in the process left.
    const Point2i places[2] = {{617, 318}, {203, 451}};
    Point2i starts[2], moved[2];
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(testing::Message() << "game " << run);
        GameHarness harness(METROFARE_DEMO_BINARY);
        ASSERT_TRUE(harness.TreeWritten());
        int32_t movedAt = -1;
        harness.Run(
            [&](GameHarness& h, int32_t frame) {
                const Point2i* cursor = h.Engine().input ? h.Engine().input->GetCursorPosition() : nullptr;
                if (!cursor || h.CurrentName() != "Main") return true;
                if (movedAt < 0) {
                    starts[run] = *cursor;
                    movedAt = frame + 1;
                    h.MouseTo(movedAt, places[run].x, places[run].y);
                } else if (frame > movedAt + 1) {
                    moved[run] = *cursor;
                    return false;
                }
                return true;
            },
            kMaxFrames);
        ASSERT_GE(movedAt, 0) << "the main page never came";
        EXPECT_FALSE(moved[run] == starts[run]) << "the pointer never moved from " << starts[run].x << ", "
                                                << starts[run].y;
    }
    EXPECT_TRUE(starts[1] == starts[0]) << "the second game's pointer at " << starts[1].x << ", " << starts[1].y
                                        << ", the first's at " << starts[0].x << ", " << starts[0].y;
}
