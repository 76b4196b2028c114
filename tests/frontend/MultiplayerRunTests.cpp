// Three players on one machine, each game in a process of its own (the engine is one a process)
// on its own copy of one demo tree, over 127.0.0.1: the host opens a session on a port of the
// system's choosing and the others find it at "localhost" on that port, join, name themselves
// and click their ready lights; the host steps the score limit (or the game type) by keys and
// starts a checkpoint race. Checkpoints reached by placing the cars on them score on the host.
// The score limit ends the game on every machine with one final table on every score screen;
// the host's quitting ends it for the others, who see their score screens. In a team game the
// crowd's currency pedestrians and the traffic, which the host alone decides, stand in the same
// lists on every machine after each of his messages. In the fare race and in the team game one
// player takes one fare aboard and delivers it, and every machine shows the money it paid as
// his score.
//
// The test starts its own binary three times, each running the disabled player case below with
// its part in the environment; the players meet through files in a directory they share.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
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
#include "game/play/FareMode.h"
#include "game/play/Game.h"
#include "game/play/MissionLoadingScreen.h"
#include "game/play/TeamMode.h"
#include "game/traffic/CurrencyPedestrian.h"
#include "game/traffic/NetPedestrianController.h"
#include "game/traffic/TrafficManager.h"
#include "game/vehicles/Vehicle.h"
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

// The two endings of the checkpoint race played, the team game's shared lists, and one fare
// carried in the fare race and in the team game.
enum class Plan { ScoreLimit, HostQuits, Team, FareRace, TeamFare };
// The lobby's game type of a plan: the checkpoint race, the fare race or the team game.
uint32_t LobbyType(Plan plan) {
    switch (plan) {
    case Plan::FareRace: return 2;
    case Plan::Team:
    case Plan::TeamFare: return uint32_t(kLobbyTeamGame);
    default: return 0;
    }
}
const char* PlanName(Plan plan) {
    switch (plan) {
    case Plan::HostQuits: return "quit";
    case Plan::Team: return "team";
    case Plan::FareRace: return "fare";
    case Plan::TeamFare: return "teamfare";
    default: return "score";
    }
}
Plan PlanNamed(const std::string& name) {
    for (Plan p : {Plan::ScoreLimit, Plan::HostQuits, Plan::Team, Plan::FareRace, Plan::TeamFare})
        if (name == PlanName(p)) return p;
    return Plan::ScoreLimit;
}
// Spawns and removals the host decides, on each of the team game's two channels, before the
// players compare their lists.
constexpr int32_t kTeamChanges = 50;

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
int32_t ScoreOf(MultiplayerMode& race, const char* name) {
    std::lock_guard<std::mutex> lock(race.tableLock);
    for (const ScoreEntry& e : race.scores.entries)
        if (e.name == SharedString(name)) return e.score;
    return -1;
}

// A channel's frames on their way to the game's own receiver: registered before it, the tap
// hands each frame on and then notes what the receiver's lists hold.
class Tap final : public ClientChannel {
public:
    using After = std::function<void(const uint8_t*, int32_t)>;
    Tap(uint8_t id, ClientChannel& receiver, After after) : ClientChannel(id), receiver_(receiver), after_(std::move(after)) {}
    void Receive(const uint8_t* payload, int32_t size) override {
        receiver_.Receive(payload, size);
        after_(payload, size);
    }
    // A client takes one channel per id: the tap takes the receiver's place and hands it on.
    void Insert(ZKClient& client) {
        client.RemoveChannel(&receiver_);
        client.AddChannel(this);
    }

private:
    ClientChannel& receiver_;
    After after_;
};

template <class T>
size_t IndexIn(const std::vector<std::unique_ptr<T>>& all, const T* one) {
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i].get() == one) return i;
    return all.size();
}

// The currency pedestrians' lists as numbers into the twelve made (made alike everywhere).
std::string CrowdLists(const NetPedestrianController& crowd) {
    std::ostringstream out;
    out << "free";
    for (const CurrencyPedestrian* p : crowd.free) out << " " << IndexIn(crowd.currency, p);
    out << " | active";
    for (const CurrencyPedestrian* p : crowd.active) out << " " << IndexIn(crowd.currency, p) << "#" << p->objectId;
    return out.str();
}

// The traffic's lists as numbers into the fleet's cars (made alike everywhere).
std::string TrafficLists(const TrafficFleet& fleet) {
    std::ostringstream out;
    out << "active";
    for (const TrafficCar* c : fleet.active) out << " " << IndexIn(fleet.cars, c);
    out << " | free";
    for (const TrafficCar* c : fleet.pool) out << " " << IndexIn(fleet.cars, c);
    return out.str();
}

// What one machine's channels 102 and 118 carried out in the team game: the lists after every
// message, and the spawns and removals among the messages.
struct ChannelLog {
    std::vector<std::string> states;
    int32_t spawns = 0, removals = 0;
};

// One player's game, driven by keys and clicks as the player would, through the hooks only where
// a hand cannot reach: reading the screens and placing the car on its checkpoint.
class Player {
public:
    Player(int32_t role, Plan plan, std::string meeting) : role_(role), plan_(plan), meeting_(std::move(meeting)) {}

    bool Step(GameHarness& h, int32_t frame) {
        FrontEnd& fe = h.Front();
        if (plan_ == Plan::Team && !tapped_) TapTeamChannels(fe);
        if (step_ >= Racing && step_ < Done) NoteFareSightings(fe);
        const std::string current = h.CurrentName();
        switch (step_) {
        case ToMultiplayer:
            // No real port for the search the page starts as it opens: a session of another
            // game on this machine would take the first row (and a joiner's Return).
            fe.mpSelectScreen->port = 0;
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
        case ScoreLimit: {
            // The host steps his choice by keys before anyone is ready (a change of the session's
            // settings drops everyone's readiness): the score limit of the checkpoint race, or
            // the fare race or the team game for the type.
            const bool typed = LobbyType(plan_) != 0;
            const MenuOption& option = typed ? fe.lobbyGameType : fe.lobbySecondSetting;
            const int32_t wanted = typed ? int32_t(LobbyType(plan_)) : kScoreLimit;
            const int32_t widget = typed ? MpStartScreen::kGameTypeChoice : MpStartScreen::kSecondSetting;
            if (option.cachedInt == wanted) step_ = WaitForPlayers;
            else if (keys_.Select(h, frame, *fe.mpStartScreen, widget) && keys_.Ready(frame, *fe.mpStartScreen, 10))
                h.Tap(frame + 1, option.cachedInt < wanted ? kKeyRight : kKeyLeft);
            break;
        }
        case Start:
            if (keys_.Select(h, frame, *fe.mpStartScreen, MpStartScreen::kStartButton) && keys_.Ready(frame, *fe.mpStartScreen)) {
                h.Tap(frame + 1, kKeyReturn);
                step_ = WaitForStart;
            }
            break;
        case WaitForStart:
            if (current == "MPStart" && !fe.mpStartScreen->IsReady()) step_ = ClickReady;  // the host changed a setting
            if (current == "Mission") {
                const int32_t type = int32_t(LobbyType(plan_));
                EXPECT_EQ(fe.missionLoadingScreen->mission, 12 + type);
                EXPECT_EQ(fe.missionLoadingScreen->kind, 14 + type);
                step_ = Racing;
            }
            break;
        case Racing:
            if (plan_ == Plan::Team) return Team(h, frame);
            if (plan_ == Plan::FareRace || plan_ == Plan::TeamFare) return Fares(h, frame);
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
    bool listsPublished = false;
    bool faresPublished = false;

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

    // Both channels of the team game tapped on this machine's client as soon as the set-up has
    // registered their receivers, before the host can have sent anything on them (it waits for
    // every machine's start).
    void TapTeamChannels(FrontEnd& fe) {
        Game* game = fe.game.get();
        auto* crowd = game ? dynamic_cast<NetPedestrianController*>(game->pedestrians.get()) : nullptr;
        if (!game || !game->client || !game->traffic || !crowd) return;
        TrafficFleet& fleet = game->trafficFleet;
        crowdTap_ = std::make_unique<Tap>(NetPedestrianController::kChannel, *crowd, [this, crowd](const uint8_t* p, int32_t n) {
            NetPedestrianController::Message m;
            if (NetPedestrianController::Decode(p, n, m))
                ++(m.code == NetPedestrianController::Message::Spawn ? crowdLog_.spawns : crowdLog_.removals);
            crowdLog_.states.push_back(CrowdLists(*crowd));
        });
        trafficTap_ = std::make_unique<Tap>(TrafficManager::kChannel, *game->traffic, [this, &fleet](const uint8_t* p, int32_t n) {
            TrafficManager::Message m;
            if (TrafficManager::Decode(p, n, m))
                ++(m.kind == TrafficManager::Message::Spawn ? trafficLog_.spawns : trafficLog_.removals);
            trafficLog_.states.push_back(TrafficLists(fleet));
        });
        crowdTap_->Insert(*game->client);
        trafficTap_->Insert(*game->client);
        tapped_ = true;
    }

    // The team game: every player's car jumps between two opposite corners of the city, the
    // host's first and the others' after it, so the crowd and the traffic come and go round
    // them. Once the host
    // has carried out enough spawns and removals on both channels it names how many messages
    // to compare; each machine writes its lists after each of them, the host last.
    bool Team(GameHarness& h, int32_t frame) {
        FrontEnd& fe = h.Front();
        if (h.CurrentName() != "Game" || !h.HasPlayerCar() || !fe.game) return true;
        if (corners_.empty()) FindCorners(fe.game->world);
        // The host jumps; the others follow to the corner he names.
        const std::string cornerFile = meeting_ + "/corner";
        int32_t corner = -1;
        if (role_ == 0 && frame >= nextJump_) {
            corner = jumps_ % 2 == 0 ? 0 : 3;
            Publish(cornerFile, std::to_string(corner));
            nextJump_ = frame + 240;
        } else if (role_ != 0 && frame >= nextJump_) {
            nextJump_ = frame + 30;
            if (std::filesystem::exists(cornerFile)) corner = std::stoi(Slurp(cornerFile));
            if (corner == lastCorner_) corner = -1;
        }
        if (corner >= 0 && size_t(corner) < corners_.size()) {
            h.PlaceCar(corners_[size_t(corner)] + Vector3(0, 3, 0));
            lastCorner_ = corner;
            ++jumps_;
            std::fprintf(stderr, "%s: jump %d at frame %d; 102: %d spawns, %d removals; 118: %d spawns, %d removals\n",
                         kNames[role_], jumps_, frame, crowdLog_.spawns, crowdLog_.removals, trafficLog_.spawns,
                         trafficLog_.removals);
        }
        const std::string counts = meeting_ + "/counts";
        if (role_ == 0 && !std::filesystem::exists(counts) && crowdLog_.spawns >= kTeamChanges &&
            crowdLog_.removals >= kTeamChanges && trafficLog_.spawns >= kTeamChanges && trafficLog_.removals >= kTeamChanges) {
            std::ostringstream out;
            out << crowdLog_.states.size() << " " << trafficLog_.states.size() << "\n"
                << crowdLog_.spawns << " " << crowdLog_.removals << " " << trafficLog_.spawns << " " << trafficLog_.removals << "\n";
            Publish(counts, out.str());
        }
        if (!listsPublished && std::filesystem::exists(counts)) {
            std::istringstream in(Slurp(counts));
            size_t crowdCount = 0, trafficCount = 0;
            in >> crowdCount >> trafficCount;
            if (crowdLog_.states.size() >= crowdCount && trafficLog_.states.size() >= trafficCount) {
                std::ostringstream out;
                out << "channel 102\n";
                for (size_t i = 0; i < crowdCount; ++i) out << crowdLog_.states[i] << "\n";
                out << "channel 118\n";
                for (size_t i = 0; i < trafficCount; ++i) out << trafficLog_.states[i] << "\n";
                // The host goes last: the others' messages are all on their way before it ends.
                if (role_ != 0 || (std::filesystem::exists(meeting_ + "/lists1") && std::filesystem::exists(meeting_ + "/lists2"))) {
                    Publish(meeting_ + "/lists" + std::to_string(role_), out.str());
                    listsPublished = true;
                    step_ = Done;
                    return false;
                }
            }
        }
        return true;
    }

    // Road nodes nearest the corners of the city's traffic graph: low x low z, high x low z, low
    // x high z, high x high z.
    void FindCorners(World& world) {
        const RoadGraph* graph = world.graphs.traffic && world.graphs.traffic->Count() > 0 ? world.graphs.traffic.get()
                                                                                           : world.graphs.pedestrian.get();
        if (!graph || graph->Count() == 0) return;
        float x0 = 1e9f, x1 = -1e9f, z0 = 1e9f, z1 = -1e9f;
        for (const RoadNode& n : graph->nodes) {
            x0 = std::min(x0, n.position.x), x1 = std::max(x1, n.position.x);
            z0 = std::min(z0, n.position.z), z1 = std::max(z1, n.position.z);
        }
        for (const Vector3 corner : {Vector3(x0, 0, z0), Vector3(x1, 0, z0), Vector3(x0, 0, z1), Vector3(x1, 0, z1)}) {
            const RoadNode* best = &graph->nodes.front();
            for (const RoadNode& n : graph->nodes) {
                const float d = (n.position.x - corner.x) * (n.position.x - corner.x) + (n.position.z - corner.z) * (n.position.z - corner.z);
                const float b = (best->position.x - corner.x) * (best->position.x - corner.x) +
                                (best->position.z - corner.z) * (best->position.z - corner.z);
                if (d < b) best = &n;
            }
            corners_.push_back(best->position);
        }
    }

    // A point 50 units from the pedestrian along its way (its pavement), where a car stands
    // within reach of it and off its feet.
    static Vector3 Beside(const Pedestrian& p) {
        Vector3 way(1.0f, 0.0f, 0.0f);
        if (p.TargetNode()) {
            Vector3 d = p.TargetNode()->position - p.GetPosition();
            d.y = 0.0f;
            if (d.Length() > 1.0f) way = d * (1.0f / d.Length());
        }
        return p.GetPosition() + way * 50.0f + Vector3(0.0f, 3.0f, 0.0f);
    }

    // What every machine sees of the fare games each frame: a fare riding in a car, and the
    // ticker's word of Ann's earnings.
    void NoteFareSightings(FrontEnd& fe) {
        Game* game = fe.game.get();
        if (!game || !game->mode) return;
        if (auto* race = dynamic_cast<FareMode*>(game->mode.get()); race && race->fare && race->fare->Riding())
            sawRiding_ = true;
        if (auto* crowd = dynamic_cast<NetPedestrianController*>(game->pedestrians.get()))
            for (const CurrencyPedestrian* p : crowd->active)
                if (p->Riding()) sawRiding_ = true;
        for (const SharedString& line : game->mode->ticker)
            if (std::string(line.c_str()).find(std::string(kNames[1]) + " earned : ") != std::string::npos) sawEarned_ = true;
        // Ann takes the fare to its destination only once every machine has seen it riding: on a
        // loaded machine the boarding and the delivery could otherwise arrive in one frame.
        if (sawRiding_ && !ridingPublished_) {
            Publish(meeting_ + "/riding" + std::to_string(role_), "yes");
            ridingPublished_ = true;
        }
    }

    bool EveryoneSawTheFareRiding() const {
        for (int32_t role = 0; role < kPlayers; ++role)
            if (!std::filesystem::exists(meeting_ + "/riding" + std::to_string(role))) return false;
        return true;
    }

    // Ann stops beside the fare, then at its destination; the others watch.
    void CarryOneFare(GameHarness& h, int32_t frame, MultiplayerMode& mode, Vehicle& car) {
        if (frame < nextPlace_) return;
        if (auto* race = dynamic_cast<FareMode*>(&mode)) {
            RaceFare* fare = race->fare.get();
            if (!fare) return;
            if (fare->cab != &car) {
                if (!fare->Riding() && !fare->cab) h.PlaceCar(Beside(*fare));
            } else if (const DropPoint* to = race->Destination(); to && to->IsActive()) {
                if (!EveryoneSawTheFareRiding()) return;
                h.PlaceCar(to->position + Vector3(0.0f, 3.0f, 0.0f));
            } else {
                return;
            }
            nextPlace_ = frame + 120;
            return;
        }
        auto* team = dynamic_cast<TeamMode*>(&mode);
        auto* crowd = dynamic_cast<NetPedestrianController*>(h.Front().game->pedestrians.get());
        if (!team || !crowd) return;
        if (team->fareState == 0) {
            // One standing in the street whose destination is far enough for a ride of a few
            // seconds (the time allowed is a hundredth of the distance).
            for (CurrencyPedestrian* p : crowd->active) {
                const DropPoint* to = p->Destination();
                if (p->cab || p->Riding() || !p->mayBoard || p->GetState() == Pedestrian::Knocked ||
                    p->GetState() == Pedestrian::Dead || !to)
                    continue;
                if ((to->position - p->GetPosition()).Length() < 600.0f) continue;
                h.PlaceCar(Beside(*p));
                nextPlace_ = frame + 120;
                return;
            }
            return;
        }
        // Aboard: a while on the road, then at the destination.
        auto* riding = dynamic_cast<CurrencyPedestrian*>(car.cab.passenger);
        const DropPoint* to = riding ? riding->Destination() : nullptr;
        if (!to || team->fareElapsed < 1.5f || !EveryoneSawTheFareRiding()) return;
        h.PlaceCar(to->position + Vector3(0.0f, 3.0f, 0.0f));
        nextPlace_ = frame + 60;
    }

    // The fare race and the team game: Ann carries one fare. Once she has been paid she names
    // the sum; every machine writes its table when it shows that sum as her score and nothing
    // for the others, the host last.
    bool Fares(GameHarness& h, int32_t frame) {
        FrontEnd& fe = h.Front();
        const std::string paidFile = meeting_ + "/paid";
        // A machine still waiting long after the payment says, now and then, what it shows.
        if (frame >= nextWaitNote_ && std::filesystem::exists(paidFile)) {
            nextWaitNote_ = frame + 1200;
            auto* shown = fe.game ? dynamic_cast<MultiplayerMode*>(fe.game->mode.get()) : nullptr;
            std::fprintf(stderr, "%s: paid %s; at frame %d on %s%s: %s %d, %s %d, %s %d%s%s\n", kNames[role_],
                         Slurp(paidFile).c_str(), frame, h.CurrentName().c_str(), h.HasPlayerCar() ? "" : " without a car",
                         kNames[0], shown ? ScoreOf(*shown, kNames[0]) : -1, kNames[1], shown ? ScoreOf(*shown, kNames[1]) : -1,
                         kNames[2], shown ? ScoreOf(*shown, kNames[2]) : -1, shown && shown->finishing ? ", finishing" : "",
                         sawEarned_ ? "" : ", no earned line yet");
        }
        if (h.CurrentName() != "Game" || !h.HasPlayerCar() || !fe.game) return true;
        auto* mode = dynamic_cast<MultiplayerMode*>(fe.game->mode.get());
        if (!mode || !mode->started || mode->finishing) return true;
        Vehicle& car = *fe.game->PlayerCar();
        if (role_ == 1 && !std::filesystem::exists(paidFile)) {
            auto* team = dynamic_cast<TeamMode*>(mode);
            const float paid = team ? team->totalEarned : car.cab.money;
            if (int32_t(paid) > 0 && (team ? team->fareState == 0 : car.cab.passenger == nullptr)) {
                Publish(paidFile, std::to_string(int32_t(paid)));
                std::fprintf(stderr, "%s: delivered at frame %d, paid %.2f\n", kNames[role_], frame, double(paid));
            } else {
                CarryOneFare(h, frame, *mode, car);
            }
            return true;
        }
        if (!std::filesystem::exists(paidFile)) return true;
        const int32_t paid = std::stoi(Slurp(paidFile));
        if (ScoreOf(*mode, kNames[1]) != paid || ScoreOf(*mode, kNames[0]) != 0 || ScoreOf(*mode, kNames[2]) != 0) return true;
        if (dynamic_cast<TeamMode*>(mode) && !sawEarned_) return true;
        // The host goes last: the others' tables are all taken before it ends the session.
        if (role_ == 0 && !(std::filesystem::exists(meeting_ + "/fares1") && std::filesystem::exists(meeting_ + "/fares2")))
            return true;
        std::ostringstream out;
        {
            std::lock_guard<std::mutex> lock(mode->tableLock);
            for (const char* name : kNames)
                for (const ScoreEntry& e : mode->scores.entries)
                    if (e.name == SharedString(name))
                        out << name << " | score " << e.score << " | money " << int32_t(e.money) << "\n";
        }
        out << "riding seen " << (sawRiding_ ? "yes" : "no") << "\n";
        Publish(meeting_ + "/fares" + std::to_string(role_), out.str());
        faresPublished = true;
        step_ = Done;
        return false;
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
    // The team game.
    bool tapped_ = false;
    std::unique_ptr<Tap> crowdTap_, trafficTap_;
    ChannelLog crowdLog_, trafficLog_;
    std::vector<Vector3> corners_;
    int32_t nextJump_ = 0;
    int32_t jumps_ = 0;
    int32_t lastCorner_ = -1;
    // The fare games.
    int32_t nextPlace_ = 0, nextWaitNote_ = 0;
    bool sawRiding_ = false, sawEarned_ = false, ridingPublished_ = false;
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
        ASSERT_EQ(testing_support::WaitForExit(pid, testing_support::kDemoTreeBound), 0)
            << "metrofare-demo failed or did not end within " << testing_support::kDemoTreeBound.count() << " s:\n"
            << Slurp(dir_.Path() + "/demo.txt");
    }

    // Runs the three players to their ends; false when one failed (its output is reported).
    void Play(Plan plan) {
        setenv(kMeetingVariable, meeting_.c_str(), 1);
        setenv(kTreeVariable, tree_.c_str(), 1);
        setenv(kPlanVariable, PlanName(plan), 1);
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
    // One fare game played to Ann's delivery: every machine's table holds her pay as her score
    // and money and nothing for the others, and each saw the fare ride.
    void OneFareDelivered(Plan plan) {
        Play(plan);
        const std::string paid = Slurp(meeting_ + "/paid");
        ASSERT_FALSE(paid.empty()) << "nobody was paid";
        ASSERT_GT(std::stoi(paid), 0);
        const std::string expected = std::string(kNames[0]) + " | score 0 | money 0\n" + kNames[1] + " | score " + paid +
                                     " | money " + paid + "\n" + kNames[2] + " | score 0 | money 0\nriding seen yes\n";
        for (int32_t role = 0; role < kPlayers; ++role)
            EXPECT_EQ(Slurp(meeting_ + "/fares" + std::to_string(role)), expected) << kNames[role];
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

// The team game: the host alone decides where the currency pedestrians (channel 102) and the
// traffic (channel 118) come and go, and every machine carries out his messages. After at
// least fifty spawns and fifty removals on each channel, every machine held the same free and
// active lists as the host after each of the messages.
TEST_F(MultiplayerRun, InATeamGameTheCrowdAndTrafficListsAreEqualEverywhereAfterEveryMessage) {
    Play(Plan::Team);
    std::istringstream counts(Slurp(meeting_ + "/counts"));
    size_t crowdMessages = 0, trafficMessages = 0;
    int32_t changes[4] = {0, 0, 0, 0};
    counts >> crowdMessages >> trafficMessages >> changes[0] >> changes[1] >> changes[2] >> changes[3];
    const char* what[4] = {"pedestrian spawns", "pedestrian removals", "traffic spawns", "traffic removals"};
    for (int i = 0; i < 4; ++i) EXPECT_GE(changes[i], kTeamChanges) << what[i];
    const std::string host = Slurp(meeting_ + "/lists0");
    ASSERT_FALSE(host.empty());
    std::istringstream hostLines(host);
    size_t lines = 0;
    for (std::string line; std::getline(hostLines, line);) ++lines;
    EXPECT_EQ(lines, 2 + crowdMessages + trafficMessages);
    for (int32_t role = 1; role < kPlayers; ++role) {
        const std::string other = Slurp(meeting_ + "/lists" + std::to_string(role));
        if (other == host) continue;
        // The first line that differs, with the message it follows.
        std::istringstream a(host), b(other);
        std::string la, lb;
        size_t n = 0;
        while (std::getline(a, la) && std::getline(b, lb) && la == lb) ++n;
        ADD_FAILURE() << kNames[role] << " differs from the host at line " << n + 1 << ":\n  host: " << la << "\n  " << kNames[role]
                      << ": " << lb;
    }
}

// The fare race and the team game: Ann stops beside a fare, which boards her car on her machine
// and rides in it on the others; at its destination it pays her. Every machine then holds her
// pay as her score and her money, nothing for the others, and every machine saw the fare ride.
// In the team game every machine's ticker also told of her earnings.
TEST_F(MultiplayerRun, InTheFareRaceOneDeliveryPaysAndIsTheScoreOnEveryMachine) { OneFareDelivered(Plan::FareRace); }

TEST_F(MultiplayerRun, InTheTeamGameOneDeliveryPaysAndIsTheScoreOnEveryMachine) { OneFareDelivered(Plan::TeamFare); }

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
    const Plan planned = PlanNamed(plan);
    Player player(part, planned, meeting);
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
    if (planned == Plan::Team) {
        EXPECT_TRUE(player.listsPublished) << "no lists; stopped at step " << player.step();
        return;
    }
    if (planned == Plan::FareRace || planned == Plan::TeamFare) {
        EXPECT_TRUE(player.faresPublished) << "no table; stopped at step " << player.step();
        return;
    }
    if (part == 0 && planned == Plan::HostQuits) {
        EXPECT_TRUE(harness.LogContains("Shutting down...")) << "the host's player quit the program";
        return;
    }
    EXPECT_FALSE(player.table().empty()) << "no score screen; stopped at step " << player.step();
    EXPECT_EQ(player.scoreLimitSeen, kScoreLimit);
}
