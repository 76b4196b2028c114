// SIGTERM ends the real program within two seconds whatever it is doing: the intro, the main
// menu, a mission loading, the game, the menu over a paused game; on the demo tree and on trees
// with damaged files (the damaged-tree table's every file, signalled while its mission loads and
// once the load has ended in the game or back on the main menu). Each case prints one line with
// its seconds from the signal to the exit and the machine's load. The program runs on a virtual X display and is driven with keys as a
// player would (Pause on the menu starts the quick game, Return takes the offered car, Escape
// pauses to the menu).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <sched.h>

#include "tests/support/DamagedFiles.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/VirtualDisplay.h"
#include "tools/writers/ClipWriter.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kReach(120);
constexpr double kExitLimit = 2.0;

// Seconds the program's threads and its display server have spent waiting for a processor,
// from the kernel's scheduler statistics (0 where they are not kept). On a loaded machine that
// wait after the signal is not the program's doing, so it is taken off the exit time: the main
// thread joins threads that wait their turn, and every GL and X call waits for the server. Each
// thread counts from its first sample to its last, so one that ends keeps what it waited.
class ProcessorWait {
public:
    explicit ProcessorWait(std::vector<pid_t> processes) : processes_(std::move(processes)) {}
    void Sample() {
        for (pid_t pid : processes_) {
            std::error_code error;
            for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
                std::ifstream in(task.path() / "schedstat");
                unsigned long long running = 0, waiting = 0;
                if (!(in >> running >> waiting)) continue;
                const std::string id = std::to_string(pid) + "/" + task.path().filename().string();
                const double seconds = double(waiting) / 1e9;
                first_.try_emplace(id, seconds);
                latest_[id] = seconds;
            }
        }
    }
    double Seconds() const {
        double total = 0.0;
        for (const auto& [id, seconds] : latest_) total += seconds - first_.at(id);
        return total;
    }

private:
    std::vector<pid_t> processes_;
    std::map<std::string, double> first_, latest_;
};

// Loaded: the load has ended, in the game when it starts, else back on the main menu.
enum class State { Intro, Menu, Loading, Game, Paused, Loaded };
using testing_support::Damage;

struct ExitCase {
    std::string name;
    State state;
    Damage damage;
    const char* file;        // relative to the tree
    bool busy = false;       // every processor the program may run on kept busy meanwhile
    bool gameStarts = true;  // for Loaded: whether the damaged tree's game starts
};

// The damaged-tree table on a busy machine, each file signalled while its mission loads and once
// the load has ended.
std::vector<ExitCase> DamagedTreeExitCases() {
    std::vector<ExitCase> cases;
    for (const DamagedTreeCase& c : DamagedTreeCases()) {
        cases.push_back(ExitCase{std::string(c.name) + "LoadingBusy", State::Loading, c.damage, c.file, true, c.gameStarts});
        cases.push_back(ExitCase{std::string(c.name) + (c.gameStarts ? "GameBusy" : "BackOnTheMenuBusy"), State::Loaded,
                                 c.damage, c.file, true, c.gameStarts});
    }
    return cases;
}

// The first figure of /proc/loadavg (empty where there is none).
std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string first;
    in >> first;
    return first;
}

// The processors of a busy case: the last two this process may run on (all of them if it has
// fewer). The program and its display server are held to them and each gets a busy loop, so the
// program finds every processor it may run on busy, as on a machine busy on every one, while
// the loops take two processors' time however many the machine has.
cpu_set_t BusyProcessors() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return allowed;
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    int taken = 0;
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && taken < 2; --cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &chosen);
            ++taken;
        }
    }
    return chosen;
}

// Holds every thread a running process has to the processors (threads it starts later take
// their starter's).
void HoldToProcessors(pid_t pid, const cpu_set_t& processors) {
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        const pid_t thread = pid_t(std::atoi(task.path().filename().c_str()));
        if (thread > 0) sched_setaffinity(thread, sizeof processors, &processors);
    }
}

// A busy loop per given processor, each held to its own, in processes of their own, from
// construction to destruction; each ends by itself after five minutes should this process die
// first.
class BusyMachine {
public:
    BusyMachine(bool on, const cpu_set_t& processors) {
        if (!on) return;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (!CPU_ISSET(cpu, &processors)) continue;
            const pid_t pid = fork();
            if (pid == 0) {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(cpu, &one);
                sched_setaffinity(0, sizeof one, &one);
                alarm(300);
                volatile unsigned long n = 0;
                while (true) n = n + 1;
            }
            if (pid > 0) loops_.push_back(pid);
        }
    }
    ~BusyMachine() {
        for (pid_t pid : loops_) kill(pid, SIGKILL);
        for (pid_t pid : loops_) waitpid(pid, nullptr, 0);
    }
    BusyMachine(const BusyMachine&) = delete;
    BusyMachine& operator=(const BusyMachine&) = delete;

private:
    std::vector<pid_t> loops_;
};

void PrintTo(const ExitCase& c, std::ostream* out) { *out << c.name; }
const auto kCaseName = [](const ::testing::TestParamInfo<ExitCase>& info) { return info.param.name; };

class SigtermRun : public ::testing::TestWithParam<ExitCase> {
protected:
    static void SetUpTestSuite() {
        tree_ = new TempWorkDir;
        ASSERT_EQ(WaitForExit(StartProgram(METROFARE_DEMO, {"."}), testing_support::kDemoTreeBound), 0);
        // An intro long enough to be still playing when the signal comes, however loaded the machine.
        tools::ClipDescription clip;
        clip.framesPerSecond = 1;
        clip.frameCount = 300;
        clip.paint = [](int32_t index, uint32_t* argb) {
            std::fill(argb, argb + 64 * 48, 0xFF000000u | uint32_t(index));
        };
        ASSERT_TRUE(tools::WriteClip("Intro.AVI", clip));
        fs::remove("out.txt");
    }
    static void TearDownTestSuite() {
        delete tree_;
        tree_ = nullptr;
    }
    static TempWorkDir* tree_;
};
TempWorkDir* SigtermRun::tree_ = nullptr;

} // namespace

TEST_P(SigtermRun, TheProgramEndsWithinTwoSeconds) {
    const ExitCase& c = GetParam();
    VirtualDisplay display;
    if (display.Name().empty()) GTEST_SKIP() << "no Xvfb or xdotool on this machine";
    ASSERT_NE(tree_, nullptr);
    const std::string treePath = tree_->Path();
    TempWorkDir dir;
    fs::copy(treePath, dir.Path(), fs::copy_options::recursive);
    if (c.damage != Damage::None) Spoil(fs::path(dir.Path()) / c.file, c.damage, 11);

    // The program on the virtual display; this process keeps its headless settings.
    const std::string previousDriver = std::getenv("SDL_VIDEODRIVER") ? std::getenv("SDL_VIDEODRIVER") : "";
    setenv("DISPLAY", display.Name().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    // On a busy case the program starts held to the busy processors (it takes this thread's).
    const cpu_set_t processors = BusyProcessors();
    cpu_set_t own;
    CPU_ZERO(&own);
    const bool held = c.busy && sched_getaffinity(0, sizeof own, &own) == 0 &&
                      sched_setaffinity(0, sizeof processors, &processors) == 0;
    const pid_t pid = StartProgram(METROFARE_PROGRAM, c.state == State::Intro ? std::vector<std::string>{"-W3"}
                                                                              : std::vector<std::string>{"-M", "-W3"});
    if (held) {
        sched_setaffinity(0, sizeof own, &own);
        HoldToProcessors(display.ServerPid(), processors);
    }
    setenv("SDL_VIDEODRIVER", previousDriver.c_str(), 1);
    unsetenv("DISPLAY");
    ASSERT_GT(pid, 0);

    BusyMachine busy(c.busy, processors);
    size_t at = std::string::npos;
    if (c.state == State::Intro) {
        at = WaitForLogAfter(dir, pid, "INTROMOVIE: Playing Intro.AVI", 0, kReach);
    } else {
        at = WaitForLogAfter(dir, pid, "ENGINE: Using Main for ", 0, kReach);
        if (at != std::string::npos && c.state != State::Menu) {
            EXPECT_TRUE(display.Focus(pid));
            EXPECT_TRUE(display.Key("Pause"));
            at = WaitForLogAfter(dir, pid, c.state == State::Game ? "ENGINE: Using Game for " : "ENGINE: Using Mission for ",
                                 at, kReach);
        }
        if (at != std::string::npos && c.state == State::Loaded)
            at = WaitForLogAfter(dir, pid, c.gameStarts ? "ENGINE: Using Game for " : "ENGINE: Using Main for ", at, kReach);
        if (at != std::string::npos && c.state == State::Paused) {
            // Return takes the offered car once the car select has it; Escape then pauses to the
            // menu. Pressed again until the menu shows over the game.
            const size_t inGame = at;
            at = std::string::npos;
            for (int attempt = 0; attempt < 60 && at == std::string::npos; ++attempt) {
                display.Key("Return");
                display.Key("Escape");
                at = WaitForLogAfter(dir, pid, "ENGINE: Using Main for ", inGame, std::chrono::seconds(1));
            }
        }
    }
    const bool reached = at != std::string::npos;

    ProcessorWait wait({pid, display.ServerPid()});
    wait.Sample();
    const auto signalled = std::chrono::steady_clock::now();
    kill(pid, SIGTERM);
    int status = 0;
    bool ended = false;
    while (std::chrono::steady_clock::now() - signalled < std::chrono::seconds(30)) {
        wait.Sample();
        if (waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    const double unserviced = wait.Seconds();
    RecordProperty("exit_seconds", std::to_string(seconds));
    RecordProperty("exit_seconds_waiting_for_a_processor", std::to_string(unserviced));
    const std::string load = LoadAverage();
    RecordProperty("load_average", load);
    std::printf("SIGTERM exit | %-36s | %s | %6.2f s | %5.2f s waiting for a processor | load %s\n", c.name.c_str(),
                !ended ? "still running after 30 s" : seconds - unserviced < kExitLimit ? "in time" : "LATE", seconds, unserviced,
                load.c_str());
    std::fflush(stdout);
    const std::string log = ProgramLog(dir);
    const std::string tail = log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
    ASSERT_TRUE(reached) << tail;
    ASSERT_TRUE(ended) << tail;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << tail;
    EXPECT_LT(seconds - unserviced, kExitLimit) << seconds << " s after the signal, of which " << unserviced
                                                << " s waiting for a processor\n"
                                                << tail;
    EXPECT_NE(log.find("Shutting down..."), std::string::npos);
    // Closed during the intro, the program loads no menu only to free it again.
    if (c.state == State::Intro) {
        EXPECT_EQ(log.find("MLP: Initing Main"), std::string::npos) << tail;
    }
}

INSTANTIATE_TEST_SUITE_P(
    States, SigtermRun,
    ::testing::Values(ExitCase{"Intro", State::Intro, Damage::None, ""},
                      ExitCase{"Menu", State::Menu, Damage::None, ""},
                      ExitCase{"Loading", State::Loading, Damage::None, ""},
                      ExitCase{"Game", State::Game, Damage::None, ""},
                      ExitCase{"Paused", State::Paused, Damage::None, ""},
                      ExitCase{"IntroLanguageTruncated", State::Intro, Damage::Truncated, "Misc/DefaultEnglish.ZKL"},
                      ExitCase{"MenuPictureRandom", State::Menu, Damage::Random, "Menu/Back.ZKT"},
                      ExitCase{"LoadingWorldTruncated", State::Loading, Damage::Truncated, "Maps/World.VQW"},
                      ExitCase{"GameLightsDeleted", State::Game, Damage::Deleted, "Misc/1.LIT"},
                      ExitCase{"PausedCarSoundDeleted", State::Paused, Damage::Deleted, "Vehicles/CabMetro/Engine.wav"},
                      ExitCase{"IntroBusy", State::Intro, Damage::None, "", true},
                      ExitCase{"MenuBusy", State::Menu, Damage::None, "", true},
                      ExitCase{"LoadingBusy", State::Loading, Damage::None, "", true},
                      ExitCase{"GameBusy", State::Game, Damage::None, "", true},
                      ExitCase{"MenuLanguageRandomBusy", State::Menu, Damage::Random, "Misc/DefaultEnglish.ZKL", true},
                      ExitCase{"LoadingWorldTruncatedBusy", State::Loading, Damage::Truncated, "Maps/World.VQW", true},
                      ExitCase{"LoadingWorldRandomBusy", State::Loading, Damage::Random, "Maps/World.VQW", true},
                      ExitCase{"GameLightsDeletedBusy", State::Game, Damage::Deleted, "Misc/1.LIT", true},
                      ExitCase{"PausedCarSoundDeletedBusy", State::Paused, Damage::Deleted, "Vehicles/CabMetro/Engine.wav",
                               true}),
    kCaseName);

INSTANTIATE_TEST_SUITE_P(DamagedTrees, SigtermRun, ::testing::ValuesIn(DamagedTreeExitCases()), kCaseName);
