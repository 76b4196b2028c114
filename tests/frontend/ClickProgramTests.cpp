// Clicks in the real program on a virtual display of the menus' 800 x 600 and of a larger screen,
// where the full-screen picture is scaled up and letterboxed: the pointer is moved with xdotool
// to where a thing is drawn and clicked, as a user does. The option pages' tabs switch pages,
// the lobby's ready picture marks the host ready and its ">>" starts the game.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/FailureReport.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/VirtualDisplay.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kReach(120);

struct Screen {
    int width, height;
};

void PrintTo(const Screen& s, std::ostream* out) { *out << s.width << "x" << s.height; }

class ClickRun : public ::testing::TestWithParam<Screen> {
protected:
    static void SetUpTestSuite() {
        tree_ = new TempWorkDir;
        ASSERT_EQ(WaitForExit(StartProgram(METROFARE_DEMO, {"."}), kDemoTreeBound), 0);
        fs::remove("out.txt");
    }
    static void TearDownTestSuite() {
        delete tree_;
        tree_ = nullptr;
    }

    static TempWorkDir* tree_;
};
TempWorkDir* ClickRun::tree_ = nullptr;

} // namespace

// The real program on a virtual display of the screen's size, full screen, at its main menu.
class Program {
public:
    Program(const Screen& screen, const TempWorkDir& tree) : screen_(screen), display_(screen.width, screen.height) {
        if (display_.Name().empty()) return;
        fs::copy(tree.Path(), dir_.Path(), fs::copy_options::recursive);
        const std::string previousDriver = std::getenv("SDL_VIDEODRIVER") ? std::getenv("SDL_VIDEODRIVER") : "";
        setenv("DISPLAY", display_.Name().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        pid_ = StartProgram(METROFARE_PROGRAM, {"-M", "-S", "-W3"});
        setenv("SDL_VIDEODRIVER", previousDriver.c_str(), 1);
        unsetenv("DISPLAY");
        // A second into the main menu: its fade is over and it takes input.
        if (pid_ > 0) at_ = WaitForLogAfter(dir_, pid_, "ENGINE: Using Main for 1.", 0, kReach);
        ready_ = at_ != std::string::npos && display_.Focus(pid_);
    }
    // After a failure, the program's last frame (its own screenshot) and its last log lines.
    ~Program() {
        if (pid_ <= 0) return;
        const bool failed = ::testing::Test::HasFailure();
        const std::string picture = failed ? KeepPicture(ProgramShot(display_, dir_.Path()), "program") : std::string();
        kill(pid_, SIGTERM);
        WaitForExit(pid_, std::chrono::seconds(30));
        if (failed) PrintFailureReport("the program", LogFrom(dir_, 0), picture);
    }
    bool HasDisplay() const { return !display_.Name().empty(); }
    bool Ready() const { return ready_; }
    const VirtualDisplay& Display() const { return display_; }

    // A click on the point of the menu until the log shows the screen expected. Clicked again
    // only when the program's log shows the click missed (ClickMissed: a page fading in takes
    // no clicks), never while it may still be changing the screen: a second click on a screen
    // already changed would land on the next screen (the host button lies where the lobby has
    // its chat box). Within a bounded number of tries and the time a screen takes to come.
    bool ClickUntil(int x, int y, const std::string& screenName) {
        const auto end = std::chrono::steady_clock::now() + kReach;
        for (int attempt = 0; attempt < 8 && std::chrono::steady_clock::now() < end; ++attempt) {
            const size_t from = dir_.ReadBytes("zkConsole.log").size();
            Click(x, y);
            if (Answered("ENGINE: Using " + screenName + " for ", from, SentAt(), end)) return true;
        }
        return false;
    }
    bool KeysUntil(const std::vector<std::string>& keys, const std::string& screenName, int attempt = 0) {
        for (const std::string& key : keys) EXPECT_TRUE(display_.Key(key));
        return Reached(screenName, TryWait(attempt));
    }
    // A click on the point without waiting for anything.
    void Click(int x, int y) {
        const auto [sx, sy] = OnScreen(x, y);
        EXPECT_TRUE(display_.MoveTo(sx, sy));
        EXPECT_TRUE(display_.Click());
    }
    // A click on the lobby's ready picture, once, then the lobby's word on it awaited. Clicked
    // again only when the click provably changed nothing (no word within the wait): a second
    // click on a taken one would make the player not ready again.
    bool ClickReady(int x, int y) {
        const auto end = std::chrono::steady_clock::now() + kReach;
        for (int attempt = 0; attempt < 5 && std::chrono::steady_clock::now() < end; ++attempt) {
            const size_t from = dir_.ReadBytes("zkConsole.log").size();
            Click(x, y);
            if (Answered("Lobby: ", from, SentAt(), end)) return LogFrom(dir_, at_).rfind("Lobby: ready", 0) == 0;
        }
        return false;
    }

private:
    // Where the log stands once a click's tool has ended.
    size_t SentAt() const { return dir_.ReadBytes("zkConsole.log").size(); }
    // Waits for `text` in the log from `from` on (true; `at_` is then where it is) or until the
    // log shows the click asked for at `from`, and sent when it stood at `sent`, missed, the
    // program ended or the time is up (false).
    bool Answered(const std::string& text, size_t from, size_t sent, std::chrono::steady_clock::time_point end) {
        while (std::chrono::steady_clock::now() < end) {
            const std::string since = LogFrom(dir_, from);
            const size_t found = since.find(text);
            if (found != std::string::npos) {
                at_ = from + found;
                return true;
            }
            if (ClickMissed(since, 10, sent - from) || waitpid(pid_, nullptr, WNOHANG) == pid_) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // Five seconds for a first try, five more for each try after it.
    static std::chrono::milliseconds TryWait(int attempt) { return std::chrono::milliseconds(5000 * (attempt + 1)); }
    bool Reached(const std::string& screenName, std::chrono::milliseconds wait) {
        const size_t found = WaitForLogAfter(dir_, pid_, "ENGINE: Using " + screenName + " for ", at_, wait);
        if (found == std::string::npos) return false;
        at_ = found;
        return true;
    }
    // The screen point where the full-screen picture shows the menu point (x, y): the 800 x 600
    // picture scaled to the screen keeping its shape, centred between bars.
    std::pair<int, int> OnScreen(int x, int y) const {
        const double scale = std::min(double(screen_.width) / 800.0, double(screen_.height) / 600.0);
        const int w = int(800.0 * scale), h = int(600.0 * scale);
        return {(screen_.width - w) / 2 + int((double(x) + 0.5) * scale),
                (screen_.height - h) / 2 + int((double(y) + 0.5) * scale)};
    }

    Screen screen_;
    VirtualDisplay display_;
    TempWorkDir dir_;
    pid_t pid_ = -1;
    size_t at_ = std::string::npos;
    bool ready_ = false;
};

TEST_P(ClickRun, EachOptionTabSwitchesPagesAtAClick) {
    Program program(GetParam(), *tree_);
    if (!program.HasDisplay()) GTEST_SKIP() << "no Xvfb or xdotool on this machine";
    ASSERT_TRUE(program.Ready()) << "the main menu never showed";
    // The main menu's options link, then each tab in the middle of its rectangle.
    ASSERT_TRUE(program.ClickUntil(585, 377, "Video")) << "the options link";
    EXPECT_TRUE(program.ClickUntil(115, 270, "Audio")) << "the Audio tab on the video page";
    EXPECT_TRUE(program.ClickUntil(115, 330, "Controls")) << "the Controls tab on the audio page";
    EXPECT_TRUE(program.ClickUntil(115, 235, "Video")) << "the Video tab on the controls page";
    EXPECT_TRUE(program.ClickUntil(125, 380, "Main")) << "the Back tab on the video page";
}

TEST_P(ClickRun, TheLobbysReadyPictureAndStartButtonAnswerClicks) {
    Program program(GetParam(), *tree_);
    if (!program.HasDisplay()) GTEST_SKIP() << "no Xvfb or xdotool on this machine";
    ASSERT_TRUE(program.Ready()) << "the main menu never showed";
    // The multiplayer link by keys (the first link is selected), then the host button.
    // One try only (a second Return would press the page's own first button): a long wait.
    ASSERT_TRUE(program.KeysUntil({"Down", "Return"}, "MP Select", 11)) << "the multiplayer link by keys";
    ASSERT_TRUE(program.ClickUntil(195, 483, "MPStart")) << "the host button";
    // The ready picture marks the host ready; from then on ">>" starts the game.
    ASSERT_TRUE(program.ClickReady(596, 416)) << "the ready picture";
    EXPECT_TRUE(program.ClickUntil(663, 493, "Mission")) << "the start button after the ready picture";
}

// Each main-page link answers a click anywhere on its drawn text: near its left end and near its
// right end, on the lower part of its letters (below the font's point size, within the line the
// glyphs are drawn in), focused or not; Escape goes back to the main page.
TEST_P(ClickRun, EachMainPageLinkAnswersAClickOnTheLowerPartOfItsText) {
    Program program(GetParam(), *tree_);
    if (!program.HasDisplay()) GTEST_SKIP() << "no Xvfb or xdotool on this machine";
    ASSERT_TRUE(program.Ready()) << "the main menu never showed";
    // The links' text starts at their bars' place plus 20 (the bars of the main page).
    const struct {
        const char* link;
        int x, y;       // where the text is drawn
        int nearRight;  // a point before the end of the drawn text
        const char* screen;
    } links[] = {
        {"Single player", 460, 215, 85, "Single player"},
        {"Multiplayer", 510, 265, 75, "MP Select"},
        {"Options", 550, 365, 50, "Video"},
    };
    for (const auto& l : links)
        for (const int dx : {4, l.nearRight}) {
            SCOPED_TRACE(testing::Message() << l.link << " at " << dx << " along its text");
            EXPECT_TRUE(program.ClickUntil(l.x + dx, l.y + 18, l.screen)) << "the link below its font's size";
            // A page fading in takes no keys: Escape again until the main page is back.
            bool back = false;
            for (int attempt = 0; attempt < 6 && !back; ++attempt) back = program.KeysUntil({"Escape"}, "Main", attempt);
            ASSERT_TRUE(back) << "back to the main page: no \"Using Main\" in the log after six Escapes";
        }
}

INSTANTIATE_TEST_SUITE_P(Screens, ClickRun, ::testing::Values(Screen{800, 600}, Screen{1280, 1024}),
                         [](const ::testing::TestParamInfo<Screen>& info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

// The rule that decides a click may be sent again, on logs as the program writes them: frames
// drawn before the click reached the display (its tool still starting on a busy machine) never
// make it missed, or a second click would land after the first on the same light.
TEST(ClickMissed, CountsFramesFromThePressOrFromTheClickReachingTheDisplay) {
    const auto frames = [](int n) {
        std::string lines;
        for (int i = 0; i < n; ++i) lines += "ENGINE: Using MPStart for 1." + std::to_string(i) + " seconds\n";
        return lines;
    };
    const std::string taken = "MENU: MPStart: button 0 clicked at 596, 416; selected 8; taken\n";
    const std::string fading = "MENU: MPStart: button 0 down at 596, 416; selected 8\n";
    struct Case {
        const char* what;
        std::string before, after;  // the log before and after the click's tool ended
        bool missed;
    } cases[] = {
        {"a slow tool, nothing since", frames(14), "", false},
        {"a slow tool, a few frames since", frames(14), frames(9), false},
        {"ten frames since the click reached the display", "", frames(10), true},
        {"a slow tool, ten frames since", frames(3), frames(10), true},
        {"taken, the page still coming", frames(12), taken + frames(9), false},
        {"taken early, the page never came", taken + frames(4), frames(6), true},
        {"a press the fading page did not take", "", fading, true},
        {"a press line still being written", "", "MENU: MPStart: button 0 clicked at 596, 416; sel", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClickMissed(c.before + c.after, 10, c.before.size()), c.missed) << c.what;
}

// What a failed run prints of the pages a program went through: each change of page with the
// lines that led to it, each page's per-frame lines cut to the first and last of a run.
TEST(FailureReport, PageChangesShowTheLinesBeforeEachNewPage) {
    const std::string log = "ENGINE: Using Main for 0.01 seconds\n"
                            "ENGINE: Using Main for 0.02 seconds\n"
                            "ENGINE: Using Main for 0.03 seconds\n"
                            "MENU: Main: button 0 clicked at 525, 275; selected 2; taken\n"
                            "ENGINE: Using MP Select for 0.01 seconds\n"
                            "ENGINE: Using MP Select for 0.02 seconds\n"
                            "Could not host a session on port 48110\n"
                            "ENGINE: Using MPStart for 0.01 seconds\n"
                            "ENGINE: Using MP Select for 0.01 seconds\n";
    EXPECT_EQ(PageChanges(log, 10, 1), "  ENGINE: Using Main for 0.01 seconds\n"
                                       "  ...\n"
                                       "  MENU: Main: button 0 clicked at 525, 275; selected 2; taken\n"
                                       "  ENGINE: Using MP Select for 0.01 seconds\n"
                                       "  ...\n"
                                       "  Could not host a session on port 48110\n"
                                       "  ENGINE: Using MPStart for 0.01 seconds\n"
                                       "  ENGINE: Using MP Select for 0.01 seconds\n");
    // Only the last changes are shown when there are more.
    EXPECT_EQ(PageChanges(log, 1, 1), "  ...\n"
                                      "  ENGINE: Using MPStart for 0.01 seconds\n"
                                      "  ENGINE: Using MP Select for 0.01 seconds\n");
    EXPECT_EQ(PageChanges("no pages at all\n"), "");
}
