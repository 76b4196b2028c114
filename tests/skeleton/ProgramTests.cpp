// Starts the real program, headless, and ends it the way a user or the system would.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>

#include "tests/support/ProgramRun.h"

namespace {

using testing_support::ProgramLog;
using testing_support::WaitForExit;
using testing_support::WaitForLog;

// Starts the program under test, named by METROFARE_PROGRAM, with the given arguments and returns
// its process id.
pid_t StartProgram(const std::vector<std::string>& args) { return testing_support::StartProgram(METROFARE_PROGRAM, args); }

TEST(Program, StartsHeadlessWithoutTheIntroAndEndsThroughACloseEvent) {
    testing_support::TempWorkDir dir;
    pid_t pid = StartProgram({"-m", "-w3"});
    ASSERT_GT(pid, 0);
    // "ENGINE: Using " stands for the main loop having started; the wait is bounded, so a stalled
    // start fails instead of hanging.
    const bool looping = WaitForLog(dir, "ENGINE: Using ", std::chrono::seconds(60));
    // SIGTERM becomes the window's close message: the loop ends and the shut-down runs.
    kill(pid, SIGTERM);
    // WaitForExit returns the exit code, or -1 if the program still runs after the timeout.
    const int code = WaitForExit(pid, std::chrono::seconds(60));
    const std::string log = ProgramLog(dir);
    // On failure only the first 4000 characters of the log are shown, to keep the report readable.
    EXPECT_TRUE(looping) << log.substr(0, 4000);
    EXPECT_EQ(code, 0) << log.substr(0, 4000);
    EXPECT_NE(log.find("ENGINE: Windowing system inited"), std::string::npos);
    EXPECT_NE(log.find("Shutting down..."), std::string::npos);
}

TEST(Program, AnInterruptDuringTheStartUpStillEndsThroughTheShutDown) {
    testing_support::TempWorkDir dir;
    pid_t pid = StartProgram({"-M", "-W3"});
    ASSERT_GT(pid, 0);
    // The compile-date line comes early in the start-up, so SIGINT lands before the program is
    // fully up.
    const bool started = WaitForLog(dir, "ENGINE: compiledate = ", std::chrono::seconds(60));
    kill(pid, SIGINT);
    const int code = WaitForExit(pid, std::chrono::seconds(60));
    const std::string log = ProgramLog(dir);
    EXPECT_TRUE(started) << log.substr(0, 4000);
    EXPECT_EQ(code, 0) << log.substr(0, 4000);
    EXPECT_NE(log.find("Shutting down..."), std::string::npos);
}

// With no display to reach, the program says why on the terminal and in its log and ends with
// a failure at once, rather than running on unseen with the video driver SDL falls back to.
TEST(Program, WithoutAReachableDisplayItSaysWhyAndEndsAtOnce) {
    struct Case {
        const char* display;     // null: unset
        const char* videoDriver; // null: unset
    } cases[] = {{":9999", nullptr}, {":9999", "x11"}, {nullptr, nullptr}};
    // WAYLAND_DISPLAY is always unset for the child, so no Wayland server can stand in for the
    // missing X display.
    const char* names[] = {"DISPLAY", "SDL_VIDEODRIVER", "WAYLAND_DISPLAY"};
    std::string kept[3];
    bool had[3];
    // The runner's own values are saved so they can be put back after each start.
    for (int i = 0; i < 3; ++i) {
        const char* value = std::getenv(names[i]);
        had[i] = value != nullptr;
        kept[i] = value ? value : "";
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("DISPLAY=") + (c.display ? c.display : "(unset)") +
                     " SDL_VIDEODRIVER=" + (c.videoDriver ? c.videoDriver : "(unset)"));
        testing_support::TempWorkDir dir;
        const char* values[] = {c.display, c.videoDriver, nullptr};
        for (int i = 0; i < 3; ++i) {
            if (values[i]) setenv(names[i], values[i], 1);
            else unsetenv(names[i]);
        }
        // Timing starts before the spawn, so the 2 s limit covers start-up and exit together.
        const auto started = std::chrono::steady_clock::now();
        const pid_t pid = StartProgram({"-M"});
        // The environment is restored right after the spawn and before the ASSERT, which could
        // return early and leave it changed for later tests.
        for (int i = 0; i < 3; ++i) {
            if (had[i]) setenv(names[i], kept[i].c_str(), 1);
            else unsetenv(names[i]);
        }
        ASSERT_GT(pid, 0);
        const int code = WaitForExit(pid, std::chrono::seconds(30));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const std::string terminal = dir.ReadBytes("out.txt");
        const std::string log = dir.ReadBytes("zkConsole.log");
        EXPECT_NE(code, 0) << terminal;
        // -1 from WaitForExit means the program was still running when the 30 s ran out.
        EXPECT_NE(code, -1) << "still running after 30 s";
        // An exit within 2 s is what counts as ending at once.
        EXPECT_LT(seconds, 2.0);
        EXPECT_NE(terminal.find("Cannot start the windowing system"), std::string::npos) << terminal;
        EXPECT_NE(terminal.find("metrofare: cannot create the application window"), std::string::npos) << terminal;
        EXPECT_NE(log.find("Cannot start the windowing system"), std::string::npos) << log;
        EXPECT_NE(log.find("the program ends"), std::string::npos) << log;
    }
}

} // namespace
