// Three players on one machine, each game in a process of its own (the engine is one a process)
// on its own copy of one demo tree, over 127.0.0.1: the host opens a session on a port of the
// system's choosing and the others find it at "localhost" on that port, join, name themselves
// and click their ready lights; the host sets the score limit and starts a checkpoint race.
// Checkpoints reached by placing the cars on them score on the host. The score limit ends the
// game on every machine with one final table on every score screen; the host's quitting ends
// it for the others, who see their score screens.
//
// The test starts its own binary three times, each running the disabled player case below with
// its part in the environment; the players meet through files in a directory they share.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/Engine.h"
#include "engine/core/ExitButton.h"
#include "engine/core/InputDevice.h"
#include "engine/core/AppWindow.h"
#include "engine/net/ZKClient.h"
#include "engine/net/ZKServer.h"
#include "game/frontend/FrontEnd.h"
#include "game/frontend/FrontEndPage.h"
#include "game/frontend/MpScoreScreen.h"
#include "game/frontend/MpSelectScreen.h"
#include "game/frontend/MpStartScreen.h"
#include "game/play/CheckpointMode.h"
#include "game/play/Game.h"
#include "game/play/MissionLoadingScreen.h"
#include "game/world/LevelData.h"
#include "tests/support/GameHarness.h"
#include "tests/support/ProgramRun.h"

using testing_support::GameHarness;

namespace {

constexpr const char* kRoleVariable = "METROFARE_MP_ROLE";
constexpr const char* kMeetingVariable = "METROFARE_MP_MEETING";
constexpr const char* kTreeVariable = "METROFARE_MP_TREE";
constexpr const char* kPlanVariable = "METROFARE_MP_PLAN";
constexpr int32_t kPlayers = 3;
constexpr int32_t kScoreLimit = 2;
constexpr uint32_t kKeyY = 'Y' - 'A';
// The three games together, from their start to the last score screen. The players wait on
// each other: a player's frames while another machine loads or joins are no measure of
// anything (a waiting game runs them as fast as it can), and neither is one player's time. The
// run as a whole is bounded, generously for a loaded machine; a player stopped at the bound has
// logged each step it reached.
constexpr std::chrono::seconds kRunLimit{480};
const char* const kNames[kPlayers] = {"Hosting Harry", "Ann", "Bob"};

// The two endings played.
enum class Plan { ScoreLimit, HostQuits };

std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Written whole or not at all: the other processes poll for it.
void Publish(const std::string& path, const std::string& text) {
    {
        std::ofstream out(path + ".part");
        out << text;
    }
    std::filesystem::rename(path + ".part", path);
}

std::string TableText(const MpScoreScreen& screen) {
    std::ostringstream out;
    out << "kind " << screen.kind << "\n";
    for (const MultiplayerScoreRow& row : screen.rows)
        out << row.name.c_str() << " | score " << row.score << " | kills " << row.kills << " | deaths " << row.deaths << "\n";
    return out.str();
}

// One tap of a key at a time while a page takes input.
class Keys {
public:
    bool Ready(int32_t frame, const MenuScreen& page, int32_t gap = 6) {
        if (page.fade != 0.0f || frame < next_) return false;
        next_ = frame + gap;
        return true;
    }
    // Steps the selection down until the widget is selected; true then.
    bool Select(GameHarness& h, int32_t frame, MenuScreen& page, int32_t widget) {
        if (page.selected == widget) return true;
        if (Ready(frame, page, 4)) h.Tap(frame + 1, kKeyDown);
        return false;
    }

private:
    int32_t next_ = 0;
};

// The score of the player of that name in the mode's table (-1: not there).
int32_t ScoreOf(CheckpointMode& race, const char* name) {
    std::lock_guard<std::mutex> lock(race.tableLock);
    for (const ScoreEntry& e : race.scores.entries)
        if (e.name == SharedString(name)) return e.score;
    return -1;
}

// One player's game, driven by keys and clicks as the player would, through the hooks only where
// a hand cannot reach: reading the screens and placing the car on its checkpoint.
class Player {
public:
    Player(int32_t role, Plan plan, std::string meeting) : role_(role), plan_(plan), meeting_(std::move(meeting)) {}

    bool Step(GameHarness& h, int32_t frame) {
        FrontEnd& fe = h.Front();
        const std::string current = h.CurrentName();
        switch (step_) {
        case ToMultiplayer:
            if (current == "Main" && keys_.Select(h, frame, *fe.mainPage, FrontEnd::kMultiplayerLink) &&
                keys_.Ready(frame, *fe.mainPage)) {
                h.Tap(frame + 1, kKeyReturn);
                step_ = OnSelect;
            }
            break;
        case OnSelect:
            if (current != "MP Select" || fe.mpSelectScreen->fade != 0.0f) break;
            if (role_ == 0) {
                // A port of the system's choosing: other games on this machine keep theirs.
                fe.mpSelectScreen->port = 0;
                step_ = ToHost;
            } else if (std::filesystem::exists(meeting_ + "/port")) {
                fe.mpSelectScreen->port = uint16_t(std::stoi(Slurp(meeting_ + "/port")));
                step_ = Search;
            }
            break;
        case ToHost:
            if (keys_.Select(h, frame, *fe.mpSelectScreen, FrontEnd::kHostButton) && keys_.Ready(frame, *fe.mpSelectScreen)) {
                h.Tap(frame + 1, kKeyReturn);
                step_ = InLobby;
            }
            break;
        case Search:
            // The address box holds "localhost": opened and closed again, it searches there.
            if (keys_.Select(h, frame, *fe.mpSelectScreen, FrontEnd::kHostAddressEdit) &&
                keys_.Ready(frame, *fe.mpSelectScreen, 200)) {
                h.Tap(frame + 1, kKeyReturn);
                h.Tap(frame + 4, kKeyReturn);
                step_ = Found;
            }
            break;
        case Found:
            if (fe.mpSelectScreen->widgets[0]->IsEnabled()) {
                step_ = Join;
            } else if (keys_.Ready(frame, *fe.mpSelectScreen, 300)) {
                step_ = Search;  // nothing yet: search again
            }
            break;
        case Join:
            if (keys_.Select(h, frame, *fe.mpSelectScreen, 0) && keys_.Ready(frame, *fe.mpSelectScreen)) {
                h.Tap(frame + 1, kKeyReturn);
                step_ = InLobby;
            }
            break;
        case InLobby:
            if (current == "MPStart" && fe.mpStartScreen->fade == 0.0f) {
                EXPECT_EQ(fe.mpStartScreen->Hosting(), role_ == 0);
                if (role_ == 0) Publish(meeting_ + "/port", std::to_string(fe.mpStartScreen->Server()->GetPort()));
                step_ = Name;
            }
            break;
        case Name: {
            // The own row is the one this player may edit.
            MpStartScreen& lobby = *fe.mpStartScreen;
            int32_t own = -1;
            for (int32_t k = 0; k < MpStartScreen::kRows; ++k)
                if (lobby.widgets[size_t(k)]->IsEnabled()) own = k;
            if (own < 0) break;
            if (keys_.Select(h, frame, lobby, own) && keys_.Ready(frame, lobby)) {
                h.Tap(frame + 1, kKeyReturn);
                h.Type(frame + 4, kNames[role_]);
                h.Tap(frame + 6, kKeyReturn);
                step_ = Named;
            }
            break;
        }
        case Named:
            // The host gets ready last: a session whose host is ready takes nobody new.
            if (fe.mpStartScreen->playerName == SharedString(kNames[role_]) && keys_.Ready(frame, *fe.mpStartScreen, 10))
                step_ = role_ == 0 ? ScoreLimit : ClickReady;
            break;
        case WaitForPlayers:
            // The host gets ready last: a session whose host is ready takes nobody new.
            if (PlayersInLobby(fe) == kPlayers) step_ = ClickReady;
            break;
        case ClickReady: {
            // The host may start while this player clicks again after a change of the
            // session's settings: the game is on.
            if (current == "Mission") {
                step_ = WaitForStart;
                break;
            }
            // The ready light, clicked where it is drawn.
            if (fe.mpStartScreen->IsReady()) {
                step_ = role_ == 0 ? WaitForAll : WaitForStart;
                break;
            }
            if (frame < nextClick_) break;
            nextClick_ = frame + 30;
            // Where the pointer lands for a point of the window depends on the window's scale:
            // measured from the last click's landing, then aimed again.
            const Point2i target{MpStartScreen::kReadyAt.x + 6, MpStartScreen::kReadyAt.y + 6};
            if (const Point2i* c = h.Engine().input->GetCursorPosition(); c && c->x > 0 && c->y > 0 && aimed_.x > 0) {
                aimScale_[0] = float(aimed_.x) / float(c->x);
                aimScale_[1] = float(aimed_.y) / float(c->y);
            }
            aimed_ = Point2i{int32_t(float(target.x) * aimScale_[0] + 0.5f), int32_t(float(target.y) * aimScale_[1] + 0.5f)};
            h.Click(frame + 1, aimed_.x, aimed_.y);
            break;
        }
        case WaitForAll:
            if (fe.mpStartScreen->widgets[MpStartScreen::kStartButton]->IsEnabled()) step_ = Start;
            break;
        case ScoreLimit:
            // Before anyone is ready: a change of the session's settings drops everyone's readiness.
            if (fe.lobbySecondSetting.cachedInt == kScoreLimit) {
                step_ = WaitForPlayers;
            } else if (keys_.Ready(frame, *fe.mpStartScreen, 10)) {
                // The choice's own action (stepping it by keys is left to the lobby's tests).
                fe.lobbySecondSetting.Set(int32_t(kScoreLimit));
            }
            break;
        case Start:
            if (keys_.Select(h, frame, *fe.mpStartScreen, MpStartScreen::kStartButton) && keys_.Ready(frame, *fe.mpStartScreen)) {
                h.Tap(frame + 1, kKeyReturn);
                step_ = WaitForStart;
            }
            break;
        case WaitForStart:
            if (current == "MPStart" && !fe.mpStartScreen->IsReady()) step_ = ClickReady;  // the host changed a setting
            if (current == "Mission") {
                EXPECT_EQ(fe.missionLoadingScreen->mission, 12);
                EXPECT_EQ(fe.missionLoadingScreen->kind, 14);
                step_ = Racing;
            }
            break;
        case Racing:
            return Race(h, frame);
        case Quitting:
            return Quit(h, frame);
        case Scores:
            if (current == "MPScore") {
                table_ = TableText(*fe.MultiplayerScore());
                Publish(meeting_ + "/table" + std::to_string(role_), table_);
                step_ = Done;
                return false;
            }
            break;
        case Done:
            return false;
        }
        return true;
    }

    int step() const { return step_; }
    const std::string& table() const { return table_; }
    int32_t scoreLimitSeen = 0;

private:
    enum StepName {
        ToMultiplayer, OnSelect, ToHost, Search, Found, Join, InLobby, Name, Named, ScoreLimit, WaitForPlayers,
        ClickReady, WaitForAll, Start, WaitForStart, Racing, Quitting, Scores, Done
    };

    static int32_t PlayersInLobby(FrontEnd& fe) {
        ZKClient* client = fe.mpStartScreen->Client();
        if (!client) return 0;
        client->Lock();
        const int32_t n = int32_t(client->GetPlayers().size());
        client->Unlock();
        return n;
    }

    // Each joiner reaches one checkpoint; the host waits for both points in its table, then
    // reaches the limit itself or quits.
    bool Race(GameHarness& h, int32_t frame) {
        FrontEnd& fe = h.Front();
        if (h.CurrentName() == "MPScore") {
            step_ = Scores;
            return true;
        }
        auto* race = fe.game ? dynamic_cast<CheckpointMode*>(fe.game->mode.get()) : nullptr;
        if (h.CurrentName() != "Game" || !race || !race->started || !h.HasPlayerCar() || race->checkpoint < 0 ||
            race->finishing)
            return true;
        scoreLimitSeen = race->scoreLimit;
        const int32_t own = ScoreOf(*race, kNames[role_]);
        int32_t wanted = 1;
        if (role_ == 0) {
            const bool othersScored = ScoreOf(*race, kNames[1]) == 1 && ScoreOf(*race, kNames[2]) == 1;
            if (!othersScored) return true;
            if (plan_ == Plan::HostQuits) {
                h.Tap(frame + 1, Game::kPauseKey);
                step_ = Quitting;
                return true;
            }
            wanted = kScoreLimit;
        }
        if (own >= wanted) {
            step_ = Scores;
            return true;
        }
        // Onto the checkpoint; again if the point did not come back (a placement that missed).
        if (own != placedAtScore_ || frame > placedFrame_ + 600) {
            h.PlaceCar(fe.game->world.dropPoints[size_t(race->checkpoint)].position + Vector3(0, 3, 0));
            placedAtScore_ = own;
            placedFrame_ = frame;
        }
        return true;
    }

    // The host's player: pause, the exit button, its confirmation.
    bool Quit(GameHarness& h, int32_t frame) {
        FrontEnd& fe = h.Front();
        if (h.CurrentName() != "Main") return true;
        auto* exit = static_cast<ExitButton*>(fe.mainPage->widgets[FrontEnd::kExitButton]);
        if (exit->IsOpen()) {
            if (keys_.Ready(frame, *fe.mainPage, 20)) h.Tap(frame + 1, kKeyY);
        } else if (keys_.Select(h, frame, *fe.mainPage, FrontEnd::kExitButton) && keys_.Ready(frame, *fe.mainPage, 20)) {
            h.Tap(frame + 1, kKeyReturn);
        }
        return true;
    }

    int32_t role_;
    Plan plan_;
    std::string meeting_;
    int step_ = ToMultiplayer;
    Keys keys_;
    std::string table_;
    Point2i aimed_{0, 0};
    int32_t nextClick_ = 0;
    float aimScale_[2] = {1.0f, 1.0f};
    int32_t placedAtScore_ = -1;
    int32_t placedFrame_ = 0;
};

// The parent's side: the tree written once, three players started on it, their ends awaited.
class MultiplayerRun : public ::testing::Test {
protected:
    void SetUp() override {
        meeting_ = dir_.Path() + "/meeting";
        tree_ = dir_.Path() + "/tree";
        std::filesystem::create_directories(meeting_);
        std::filesystem::create_directories(tree_);
        const pid_t pid = testing_support::StartProgram(METROFARE_DEMO_BINARY, {tree_}, (dir_.Path() + "/demo.txt").c_str());
        ASSERT_EQ(testing_support::WaitForExit(pid, std::chrono::seconds(120)), 0) << Slurp(dir_.Path() + "/demo.txt");
    }

    // Runs the three players to their ends; false when one failed (its output is reported).
    void Play(Plan plan) {
        setenv(kMeetingVariable, meeting_.c_str(), 1);
        setenv(kTreeVariable, tree_.c_str(), 1);
        setenv(kPlanVariable, plan == Plan::ScoreLimit ? "score" : "quit", 1);
        pid_t pids[kPlayers];
        for (int32_t role = 0; role < kPlayers; ++role) {
            setenv(kRoleVariable, std::to_string(role).c_str(), 1);
            pids[role] = testing_support::StartProgram(
                "/proc/self/exe", {"--gtest_also_run_disabled_tests", "--gtest_filter=MultiplayerRunPlayer.DISABLED_OneMachine"},
                Output(role).c_str());
        }
        for (const char* v : {kRoleVariable, kMeetingVariable, kTreeVariable, kPlanVariable}) unsetenv(v);
        // One that failed stops the others: they would wait for it in vain.
        const std::vector<int> status = testing_support::WaitForAllExits({pids, pids + kPlayers}, kRunLimit, true);
        for (int32_t role = 0; role < kPlayers; ++role) {
            const std::string out = Slurp(Output(role));
            EXPECT_EQ(status[size_t(role)], 0) << kNames[role] << (status[size_t(role)] < 0 ? " (stopped)" : "") << ":\n" << out;
            EXPECT_NE(out.find("[       OK ] MultiplayerRunPlayer.DISABLED_OneMachine"), std::string::npos) << kNames[role] << ":\n" << out;
        }
    }
    std::string Output(int32_t role) const { return dir_.Path() + "/player" + std::to_string(role) + ".txt"; }
    std::string Table(int32_t role) const { return Slurp(meeting_ + "/table" + std::to_string(role)); }

    testing_support::TempWorkDir dir_;
    std::string meeting_, tree_;
};

}  // namespace

// The host reaches the limit after each of the others scored once: every machine shows the same
// table, the host first with the limit, then the two with one point each (in the order of the
// host's table).
TEST_F(MultiplayerRun, TheScoreLimitEndsTheRaceOnEveryMachineWithOneTable) {
    Play(Plan::ScoreLimit);
    const std::string host = Table(0);
    const std::string head = "kind 14\nHosting Harry | score 2 | kills 0 | deaths 0\n";
    const std::string ann = "Ann | score 1 | kills 0 | deaths 0\n", bob = "Bob | score 1 | kills 0 | deaths 0\n";
    EXPECT_TRUE(host == head + ann + bob || host == head + bob + ann) << host;
    EXPECT_EQ(Table(1), host);
    EXPECT_EQ(Table(2), host);
}

// Once both others have a point the host's player quits the program: the others' games end and
// each shows the table as it stood.
TEST_F(MultiplayerRun, QuittingTheHostShowsTheOthersTheirScoreScreens) {
    Play(Plan::HostQuits);
    EXPECT_TRUE(Table(0).empty()) << "the host left without a score screen";
    const std::string first = Table(1);
    EXPECT_NE(first.find("Ann | score 1"), std::string::npos) << first;
    EXPECT_NE(first.find("Bob | score 1"), std::string::npos) << first;
    EXPECT_NE(first.find("Hosting Harry | score 0"), std::string::npos) << first;
    EXPECT_EQ(Table(2), first);
}

// One player of the runs above, started by them in a process of its own.
TEST(MultiplayerRunPlayer, DISABLED_OneMachine) {
    const char* role = std::getenv(kRoleVariable);
    const char* meeting = std::getenv(kMeetingVariable);
    const char* tree = std::getenv(kTreeVariable);
    const char* plan = std::getenv(kPlanVariable);
    if (!role || !meeting || !tree || !plan) GTEST_SKIP() << "started by the MultiplayerRun tests";
    const int32_t part = std::atoi(role);
    GameHarness harness(GameHarness::TreeCopy{tree}, 1u + uint32_t(part));
    ASSERT_TRUE(harness.TreeWritten());
    harness.SetFrameTimes(testing_support::UnevenFrames());
    Player player(part, std::string(plan) == "quit" ? Plan::HostQuits : Plan::ScoreLimit, meeting);
    const auto began = std::chrono::steady_clock::now();
    int lastStep = -1;
    std::string lastScreen;
    // No bound of frames: the run's parent bounds the three games together.
    harness.Run(
        [&](GameHarness& h, int32_t frame) {
            const bool more = player.Step(h, frame);
            const std::string screen = h.CurrentName();
            if (player.step() != lastStep || screen != lastScreen) {
                lastStep = player.step();
                lastScreen = screen;
                std::fprintf(stderr, "%s: step %d on %s at frame %d, %.1f s\n", kNames[part], lastStep, screen.c_str(), frame,
                             std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
            }
            return more;
        },
        std::numeric_limits<int32_t>::max());
    if (part == 0 && std::string(plan) == "quit") {
        EXPECT_TRUE(harness.LogContains("Shutting down...")) << "the host's player quit the program";
        return;
    }
    EXPECT_FALSE(player.table().empty()) << "no score screen; stopped at step " << player.step();
    EXPECT_EQ(player.scoreLimitSeen, kScoreLimit);
}
