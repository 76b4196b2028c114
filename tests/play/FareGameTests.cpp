// The network fare games on the loopback network: a host and two other players in one process,
// each with its own game and world, all three clients and the host's server on 127.0.0.1, every
// machine running its real game frame at uneven frame times. A fare boards the car that stops
// beside it on that car's own machine, is delivered at the destination everyone was told, and
// the money it paid is the player's score on every machine; running the race's fare over costs
// 2000 and moves it. In the team game the delivery's earnings reach every table, kills within a
// team count against the killer and no kill scores; the plain rules score kills.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include "engine/net/NetProtocol.h"
#include "engine/net/ZKClient.h"
#include "engine/net/ZKServer.h"
#include "game/play/CheckpointMode.h"
#include "game/play/FareMode.h"
#include "game/play/Game.h"
#include "game/play/GameKinds.h"
#include "game/play/TeamMode.h"
#include "game/traffic/CurrencyPedestrian.h"
#include "game/traffic/PedestrianManager.h"
#include "game/traffic/PedestrianRecord.h"
#include "game/traffic/PedestrianType.h"
#include "game/vehicles/CarCatalogue.h"
#include "game/vehicles/CarDefinition.h"
#include "game/vehicles/ItemEvents.h"
#include "game/vehicles/WeaponEvents.h"
#include "game/vehicles/Vehicle.h"
#include "platform/sys/Random.h"
#include "tests/play/NetworkGameMachine.h"
#include "tests/support/EngineDoubles.h"
#include "tests/support/FakeMenuExits.h"
#include "tests/support/FrameSchedule.h"
#include "tests/support/Loopback.h"
#include "tests/support/TestSupport.h"
#include "tests/support/UdpRelay.h"
#include "tests/support/VehicleTestSupport.h"
#include "tests/support/WorldTestSupport.h"
#include "tools/writers/WorldWriter.h"

namespace {

using testing_support::FrameSchedule;

enum class Rules { FareRace, Team, Basic, Checkpoint };

constexpr const char* kNames[3] = {"Hosting Harry", "Rita Road", "Carl Cab"};
// Lobby teams: Harry and Carl together, Rita on her own.
constexpr uint8_t kTeams[3] = {0, 1, 0};
// Where the three cars start, the pavement's nodes (each in the fare's ring round every car) and
// the drop points, far from both.
constexpr float kStarts[3][2] = {{0.0f, 0.0f}, {300.0f, 0.0f}, {-300.0f, 0.0f}};
constexpr float kNodes[4][2] = {{2000.0f, 0.0f}, {0.0f, 2000.0f}, {-2000.0f, 0.0f}, {0.0f, -2000.0f}};
constexpr float kDrops[3][2] = {{3000.0f, -3000.0f}, {-3000.0f, 3000.0f}, {3000.0f, 3000.0f}};

std::vector<uint8_t> SessionData(uint32_t type, uint8_t minutes = 0) {
    std::vector<uint8_t> b(20, 0);
    const uint32_t words[3] = {1, type, 7};
    std::memcpy(b.data(), words, sizeof words);
    b[16] = minutes;
    return b;
}

// A mode on a machine that cannot make one player's car (the car's files are missing there).
template <class Mode>
class MissingCar final : public Mode {
public:
    MissingCar(Game& game, int32_t missing) : Mode(game), missing_(missing) {}
    std::unique_ptr<Vehicle> CreatePlayerVehicle(const CarDefinition* definition) override {
        // The same player's car each time the game starts (three players).
        return made_++ % 3 == missing_ ? nullptr : Mode::CreatePlayerVehicle(definition);
    }

private:
    int32_t missing_;
    int32_t made_ = 0;
};

using play_testing::Machine;

class FareGameTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::SetEngineRandSeed(11);
        std::filesystem::create_directories("Maps");
        tools::WorldFile file = world_testing::FlatWorld(4000.0f);
        if (edgeWall) {
            // The city's edge: a wall across the ground east of every start.
            const uint32_t first = uint32_t(file.collisionVertices.size());
            for (const Vector3& p : {Vector3(kWallX, 0.0f, -4000.0f), Vector3(kWallX, 0.0f, 4000.0f),
                                     Vector3(kWallX, 60.0f, 4000.0f), Vector3(kWallX, 60.0f, -4000.0f)})
                file.collisionVertices.push_back(p);
            file.collisionTriangles.push_back({{first, first + 1, first + 2}, 0});
            file.collisionTriangles.push_back({{first, first + 2, first + 3}, 0});
        }
        ASSERT_TRUE(tools::WriteWorld(dir.Path() + "/Maps/World.VQW", file));
        vehicle_test::WriteCar("Taxi", vehicle_test::Taxi());
        CarDefinition::LoadAll();
        server = new ZKServer(SharedString("host"), SharedString("Fares"), 0, 4);
        ASSERT_TRUE(server->IsRunning());
        for (size_t i = 0; i < 3; ++i) {
            clients[i] = new ZKClient();
            // The player on the bad link joins at the relay's port.
            if (int32_t(i) == badLinkPlayer) {
                badLink = std::make_unique<testing_support::UdpRelay>(server->GetPort());
                ASSERT_NE(badLink->Port(), 0);
            }
            ASSERT_TRUE(Join(*clients[i], int32_t(i) == badLinkPlayer ? badLink->Port() : server->GetPort()));
        }
        for (size_t i = 0; i < 3; ++i) {
            const uint8_t block[12] = {0, 0, 0, 0, kTeams[i], 0, 0, 0, 1, 0, 0, 0};
            clients[i]->SetPlayerInfo(SharedString(kNames[i]), block, sizeof block);
        }
    }
    void TearDown() override {
        for (auto& m : machines)
            if (m) m->Close();
        // The other players' games go first; the host's then ends the session.
        for (size_t i = 3; i-- > 0;) machines[i].reset();
        // Whatever no game took.
        for (size_t i = 0; i < 3; ++i) {
            if (handedOver) continue;
            clients[i]->Disconnect();
            delete clients[i];
        }
        if (!handedOver) delete server;
    }

    // Updates the clients until the condition holds (at most 10 s).
    bool PumpUntil(const std::function<bool()>& done) {
        return testing_support::PumpUntil(done, {clients[0], clients[1], clients[2]});
    }
    bool Join(ZKClient& client, uint16_t port) {
        return testing_support::Join(client, port, [this](const auto& done) { return PumpUntil(done); });
    }
    bool SessionKnown() {
        bool all = true;
        for (ZKClient* c : clients) {
            c->Lock();
            const auto& players = c->GetPlayers();
            all = all && players.size() == 3 && c->GetServerData().size() == 20;
            for (size_t i = 0; i < players.size() && i < 3; ++i)
                all = all && players[i].data.size() == 12 && players[i].name.View() == names[i];
            c->Unlock();
        }
        return all;
    }
    // The session published, then the mode made on each machine as the set-up does.
    // carless: a machine that cannot make the car of player `carlessPlayer`.
    void Start(Rules rules, bool dropPoints = true, bool pavement = true, int32_t carless = -1, int32_t carlessPlayer = -1) {
        const uint32_t type = rules == Rules::FareRace ? 2 : rules == Rules::Checkpoint ? 0 : 3;
        const std::vector<uint8_t> data = SessionData(type, minutes);
        server->SetServerInfo(SharedString("host"), data.data(), uint32_t(data.size()));
        ASSERT_TRUE(PumpUntil([&] { return SessionKnown(); }));
        for (size_t i = 0; i < 3; ++i) {
            machines[i] = std::make_unique<Machine>(engine, services, clients[i], i == 0 ? server : nullptr);
            Machine& m = *machines[i];
            m.game->pedestrianCrowd.types.push_back(
                std::make_unique<PedestrianType>(SharedString("PED01.VQP"), engine.services));
            World& world = m.game->world;
            if (dropPoints) {
                for (const auto& d : kDrops) {
                    DropPoint p;
                    p.position = Vector3(d[0], 0.0f, d[1]);
                    p.name = SharedString("Stand");
                    world.dropPoints.push_back(p);
                }
            }
            if (pavement) {
                RoadGraph& graph = *world.graphs.pedestrian;
                graph.Resize(4);
                for (size_t n = 0; n < 4; ++n) {
                    graph.nodes[n].position = Vector3(kNodes[n][0], 0.0f, kNodes[n][1]);
                    graph.nodes[n].links = {&graph.nodes[(n + 1) % 4], &graph.nodes[(n + 3) % 4]};
                }
                graph.BuildStrides();
            }
            RespawnZone zone;
            for (const auto& s : kStarts) {
                RespawnPoint p;
                p.position = Vector3(s[0], 2.0f, s[1]);
                p.directionPoints = {p.position + Vector3(0.0f, 0.0f, -100.0f)};
                zone.points.push_back(p);
            }
            world.respawnZones = {zone};
            // The game type the set-up gives the kind (the team game runs as type 14).
            m.game->session.gameType = FindKindRow(14 + int32_t(type))->gameType;
            std::unique_ptr<MultiplayerMode> made;
            if (int32_t(i) == carless && rules == Rules::Team) made = std::make_unique<MissingCar<TeamMode>>(*m.game, carlessPlayer);
            else if (int32_t(i) == carless) made = std::make_unique<MissingCar<BasicMultiplayerMode>>(*m.game, carlessPlayer);
            else if (rules == Rules::FareRace) made = std::make_unique<FareMode>(*m.game);
            else if (rules == Rules::Team) made = std::make_unique<TeamMode>(*m.game);
            else if (rules == Rules::Checkpoint) made = std::make_unique<CheckpointMode>(*m.game);
            else made = std::make_unique<BasicMultiplayerMode>(*m.game);
            m.mode = made.get();
            m.game->SetMode(std::move(made));
            m.mode->Connect(m.client, i == 0 ? server : nullptr);
            m.mode->Init();
            m.mode->Start();
        }
        handedOver = true;
    }
    // One real game frame on every machine at the schedule's time.
    void Frame(float dt) {
        engine.frameTime = dt;
        for (auto& m : machines) m->game->Update();
    }
    // Whether a guaranteed frame one machine sent is still on its way: not yet acknowledged by
    // the machine it went to (the host hears on its network thread, the others in their frames).
    bool InFlight() {
        for (ZKClient* c : clients)
            if (c && c->GetSendQueueLength() > 0) return true;
        return server && server->GetMaxSendQueueLength() > 0;
    }
    // Frames until the condition holds, `limit` seconds of game time at most.
    bool RunUntil(const std::function<bool()>& done, float limit) {
        return testing_support::RunNetworkedUntil(done, limit, [this](float dt) { Frame(dt); }, [this] { return InFlight(); });
    }
    bool Everywhere(const std::function<bool(Machine&)>& holds) {
        for (auto& m : machines)
            if (!holds(*m)) return false;
        return true;
    }
    static ScoreEntry Entry(Machine& m, const char* name) {
        std::lock_guard<std::mutex> lock(m.mode->tableLock);
        for (const ScoreEntry& e : m.mode->scores.entries)
            if (e.name == SharedString(name)) return e;
        ScoreEntry none;
        none.score = -99999;
        return none;
    }
    // The machine's own car wrecked, and then its driver's word on who did it, as the wreck
    // gives it: the host counts the claim for a wreck its copy of the car showed. Whole again
    // once the host's copy is.
    void WreckAndClaim(size_t player, Vehicle* killer) {
        Machine& m = *machines[player];
        Vehicle* car = m.game->PlayerCar();
        car->damage.health = 0.0f;
        ASSERT_TRUE(RunUntil([&] { return CarOf(*machines[0], player)->IsWrecked(); }, 3.0f));
        m.mode->OnVehicleDestroyed(killer, car);
    }
    void Mend(size_t player) {
        // Whole again at its own start, where no other car hits it (and counts as its attacker).
        machines[player]->game->PlayerCar()->Respawn(false);
        Park(*machines[player], Vector3(kStarts[player][0], 0.0f, kStarts[player][1]));
        ASSERT_TRUE(RunUntil([&] { return !CarOf(*machines[0], player)->IsWrecked(); }, 3.0f));
    }
    // One currency pedestrian on every machine, made alike, as the crowd's controller does.
    void PlaceCurrencyFare(const Vector3& spot) {
        for (auto& mp : machines) {
            Machine& m = *mp;
            m.site.world = &m.game->world;
            m.site.vehicles = &m.game->vehicles;
            m.site.events = m.mode;
            auto p = std::make_unique<CurrencyPedestrian>(*m.game->pedestrianCrowd.types[0], m.site);
            p->SetDestination(1);
            m.game->world.physics.AddObject(p.get());
            p->SetPosition(spot);
            m.game->world.Add(p.get());
            m.game->world.objectChannel.Register(p.get());
            m.active.push_back(p.get());
            m.currency.push_back(std::move(p));
            Team(m).SetCurrencyFares(&m.active);
        }
    }
    static FareMode& Race(Machine& m) { return static_cast<FareMode&>(*m.mode); }
    static TeamMode& Team(Machine& m) { return static_cast<TeamMode&>(*m.mode); }
    static bool TickerHas(Machine& m, const std::string& text) {
        for (const SharedString& line : m.mode->ticker)
            if (std::string(line.c_str()).find(text) != std::string::npos) return true;
        return false;
    }
    // The machine's own car stopped at the point.
    static void Park(Machine& m, const Vector3& at) { m.game->PlayerCar()->SetPosition(at + Vector3(0.0f, 2.0f, 0.0f)); }
    // Another player's car as this machine has it.
    static Vehicle* CarOf(Machine& m, size_t player) {
        std::lock_guard<std::mutex> lock(m.mode->tableLock);
        for (const ScoreEntry& e : m.mode->scores.entries)
            if (e.name == SharedString(kNames[player])) return e.vehicle;
        return nullptr;
    }
    // At one of the pavement's nodes (a pedestrian shuffles about a little where it stands).
    static bool AtNode(const Vector3& p) {
        for (const auto& n : kNodes)
            if (std::abs(p.x - n[0]) < 100.0f && std::abs(p.z - n[1]) < 100.0f) return true;
        return false;
    }

    // Takes in everything on its way between the machines without a game frame: each client's
    // channels get what reached it (at most 10 s). The host and the clients service their hosts
    // on this thread meanwhile, as their frames do, so an acknowledgement goes out when its
    // datagram is in rather than at the network threads' next turn.
    void Settle() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (InFlight() && std::chrono::steady_clock::now() < deadline) {
            if (server) server->Service();
            for (ZKClient* c : clients) c->Update(0.0f);
            std::this_thread::yield();
        }
        for (ZKClient* c : clients) c->Update(0.0f);
    }

    // The lobby's time limit in minutes (0: none).
    uint8_t minutes = 0;
    // Whether the world has a wall at kWallX, set before the set-up.
    bool edgeWall = false;
    static constexpr float kWallX = 600.0f;
    // The players' names as the session is to know them.
    std::array<std::string, 3> names{kNames[0], kNames[1], kNames[2]};
    vehicle_test::EngineThread thread;
    testing_support::TempWorkDir dir;
    testing_support::RecordingFrontEndServices services;
    testing_support::EngineDoubles engine;
    testing_support::LogCapture log{3};
    ZKServer* server = nullptr;
    // The player whose link to the host goes through a relay that loses and delays datagrams
    // (-1: none), set before the set-up.
    int32_t badLinkPlayer = -1;
    std::unique_ptr<testing_support::UdpRelay> badLink;
    std::array<ZKClient*, 3> clients{};
    bool handedOver = false;
    std::array<std::unique_ptr<Machine>, 3> machines;
};

} // namespace

TEST_F(FareGameTest, TheRaceFareBoardsOnItsOwnMachineAndItsMoneyScoresEverywhere) {
    Start(Rules::FareRace);
    Machine& host = *machines[0];
    Machine& rita = *machines[1];
    EXPECT_EQ(Race(host).scoreLimit, MultiplayerMode::kNoScoreLimit);

    // The host places one fare; every machine makes it at the same node under the same id.
    ASSERT_TRUE(RunUntil([&] { return Everywhere([](Machine& m) { return Race(m).fare != nullptr; }); }, 2.0f));
    const Vector3 placed = Race(host).fare->GetPosition();
    EXPECT_TRUE(AtNode(placed)) << placed.x << " " << placed.y << " " << placed.z;
    for (auto& m : machines) {
        EXPECT_NEAR((Race(*m).fare->GetPosition() - placed).Length(), 0.0f, 1.0f);
        EXPECT_EQ(Race(*m).fare->objectId, Race(host).fare->objectId);
        EXPECT_EQ(Race(*m).destination, -1) << "no destination before anyone boards";
    }

    // Rita stops beside it: her machine takes it aboard; the host names one destination for
    // all, and the other machines see her carry it.
    Vehicle* car = rita.game->PlayerCar();
    Park(rita, placed + Vector3(40.0f, 0.0f, 0.0f));
    ASSERT_TRUE(RunUntil([&] { return Race(rita).fare->cab == car; }, 3.0f));
    EXPECT_EQ(car->cab.passenger, static_cast<Passenger*>(Race(rita).fare.get()));
    ASSERT_TRUE(RunUntil(
        [&] {
            return Everywhere([&](Machine& m) {
                return Race(m).destination >= 0 && Race(m).destination == Race(rita).destination &&
                       Race(m).Destination()->IsActive() && Race(m).fare->Riding();
            });
        },
        3.0f));
    EXPECT_EQ(Race(host).fare->cab, nullptr) << "only her machine boards it";
    for (auto& m : machines) EXPECT_EQ(Entry(*m, kNames[1]).score, 0) << "boarding alone scores nothing";

    // At the destination, slow: delivered and paid; the host takes her money as her score, tells
    // everyone, and puts the fare somewhere new.
    const Vector3 goal = Race(rita).Destination()->position;
    Park(rita, goal);
    ASSERT_TRUE(RunUntil([&] { return Race(rita).fare->cab == nullptr; }, 3.0f));
    // The host pays her; its word brings her the money.
    ASSERT_TRUE(RunUntil([&] { return car->cab.money > 0.0f; }, 3.0f));
    const float paid = car->cab.money;
    ASSERT_GT(int32_t(paid), 0);
    ASSERT_TRUE(RunUntil(
        [&] {
            return Everywhere([&](Machine& m) {
                return Entry(m, kNames[1]).score == int32_t(paid) && !Race(m).fare->Riding() &&
                       AtNode(Race(m).fare->GetPosition());
            });
        },
        3.0f)) << [&] {
        std::string s;
        for (auto& m : machines) {
            const Vector3 p = Race(*m).fare->GetPosition();
            s += std::to_string(Entry(*m, kNames[1]).score) + " state " + std::to_string(Race(*m).fare->GetState()) + " at " +
                 std::to_string(p.x) + "," + std::to_string(p.z) + "; ";
        }
        return s + " paid " + std::to_string(paid);
    }();
    for (auto& m : machines) {
        EXPECT_EQ(Entry(*m, kNames[1]).money, paid);
        EXPECT_EQ(Entry(*m, kNames[0]).score, 0);
        EXPECT_EQ(Entry(*m, kNames[2]).score, 0);
        EXPECT_NEAR((Race(*m).fare->GetPosition() - Race(host).fare->GetPosition()).Length(), 0.0f, 5.0f);
    }
    EXPECT_EQ(CarOf(host, 1)->cab.money, paid) << "the host keeps her money";
    EXPECT_FALSE(Race(rita).Destination()->IsActive());
}

TEST_F(FareGameTest, RunningTheRaceFareOverCosts2000AndMovesIt) {
    Start(Rules::FareRace);
    Machine& host = *machines[0];
    Machine& carl = *machines[2];
    ASSERT_TRUE(RunUntil([&] { return Everywhere([](Machine& m) { return Race(m).fare != nullptr; }); }, 2.0f));
    // A run-over is the fare's own report; only the car of this machine's player reports it, and
    // a report naming another player is the sender's forgery: the host drops it.
    std::vector<uint8_t> forged;
    modemsg::WritePlayerEvent(forged, modemsg::kRanOverFare, Entry(carl, kNames[1]).playerId);
    carl.client->Send(forged.data(), uint32_t(forged.size()), 0.0f, false, true, true);
    modemsg::WriteMoney(forged, Entry(carl, kNames[1]).playerId, 5000.0f);
    carl.client->Send(forged.data(), uint32_t(forged.size()), 0.0f, false, true, true);
    // Carl's car right by the fare, not to board it: it runs it down.
    Race(carl).fare->mayBoard = false;
    Park(carl, Race(carl).fare->GetPosition() + Vector3(20.0f, 0.0f, 0.0f));
    Race(carl).OnPedestrianHit(CarOf(carl, 1), *Race(carl).fare);
    Race(carl).OnPedestrianHit(carl.game->PlayerCar(), *Race(carl).fare);
    ASSERT_TRUE(RunUntil([&] { return Everywhere([&](Machine& m) { return Entry(m, kNames[2]).score == -2000; }); }, 3.0f));
    ASSERT_TRUE(RunUntil(
        [&] {
            return Everywhere([&](Machine& m) { return Race(m).fare->GetState() == FareMode::kMovedState; });
        },
        3.0f));
    for (auto& m : machines) {
        EXPECT_EQ(Entry(*m, kNames[1]).score, 0) << "neither the other car's report nor the forgeries count";
        EXPECT_EQ(Entry(*m, kNames[2]).money, -2000.0f);
        EXPECT_TRUE(AtNode(Race(*m).fare->GetPosition()));
        EXPECT_NEAR((Race(*m).fare->GetPosition() - Race(host).fare->GetPosition()).Length(), 0.0f, 5.0f);
    }
}

// A player who leaves the session while his car carries the race's fare does not take the race
// with him: the host puts the fare back on the pavement, standing, on every machine still in
// the game, and another player boards it.
TEST_F(FareGameTest, AFareRidingWithAPlayerWhoLeavesIsPutBackForTheOthers) {
    Start(Rules::FareRace);
    Machine& host = *machines[0];
    Machine& rita = *machines[1];
    Machine& carl = *machines[2];
    ASSERT_TRUE(RunUntil([&] { return Everywhere([](Machine& m) { return Race(m).fare != nullptr; }); }, 2.0f));
    Park(rita, Race(rita).fare->GetPosition() + Vector3(40.0f, 0.0f, 0.0f));
    ASSERT_TRUE(RunUntil([&] { return Race(rita).fare->cab == rita.game->PlayerCar(); }, 3.0f));
    ASSERT_TRUE(RunUntil(
        [&] {
            return Everywhere([](Machine& m) { return Race(m).destination >= 0 && Race(m).fare->Riding(); });
        },
        3.0f));
    EXPECT_EQ(Race(host).carrier, Entry(host, kNames[1]).playerId);

    // Rita's game leaves the session mid-ride.
    rita.client->Disconnect();
    auto standing = [](Machine& m) { return !Race(m).fare->Riding() && AtNode(Race(m).fare->GetPosition()); };
    ASSERT_TRUE(RunUntil([&] { return standing(host) && standing(carl); }, 5.0f)) << "the fare left with her";
    EXPECT_EQ(Race(host).carrier, -1);
    EXPECT_NEAR((Race(carl).fare->GetPosition() - Race(host).fare->GetPosition()).Length(), 0.0f, 5.0f);

    // Carl takes it.
    Park(carl, Race(carl).fare->GetPosition() + Vector3(40.0f, 0.0f, 0.0f));
    ASSERT_TRUE(RunUntil([&] { return Race(carl).fare->cab == carl.game->PlayerCar(); }, 3.0f));
    ASSERT_TRUE(RunUntil([&] { return Race(host).carrier == Entry(host, kNames[2]).playerId; }, 3.0f));
}

TEST_F(FareGameTest, ARaceLevelWithoutDropPointsRidesOnWithoutADestination) {
    Start(Rules::FareRace, false, true);
    Machine& rita = *machines[1];
    ASSERT_TRUE(RunUntil([&] { return Everywhere([](Machine& m) { return Race(m).fare != nullptr; }); }, 2.0f));
    Park(rita, Race(rita).fare->GetPosition() + Vector3(40.0f, 0.0f, 0.0f));
    ASSERT_TRUE(RunUntil([&] { return Race(rita).fare->cab == rita.game->PlayerCar(); }, 3.0f));
    // The host's number leads nowhere: no destination anywhere, and the ride goes on.
    RunUntil([] { return false; }, 0.5f);
    for (auto& m : machines) EXPECT_EQ(Race(*m).destination, -1);
    EXPECT_EQ(Race(rita).fare->cab, rita.game->PlayerCar());
}

TEST_F(FareGameTest, ARaceLevelWithoutPavementNodesPlacesNoFare) {
    Start(Rules::FareRace, true, false);
    RunUntil([] { return false; }, 0.5f);
    for (auto& m : machines) EXPECT_EQ(Race(*m).fare, nullptr);
    EXPECT_TRUE(log.Contains("no pavement nodes"));
}

TEST_F(FareGameTest, ATeamDeliveryAnnouncesItsEarningsToEveryTable) {
    Start(Rules::Team);
    Machine& carl = *machines[2];
    for (auto& m : machines) {
        EXPECT_EQ(Entry(*m, kNames[1]).rankKey, 1) << "the rank key is the team";
        EXPECT_EQ(Entry(*m, kNames[2]).rankKey, 0);
    }
    const Vector3 spot(600.0f, 0.0f, 400.0f);
    PlaceCurrencyFare(spot);
    CurrencyPedestrian& fare = *carl.currency[0];
    ASSERT_GT(fare.Price(), 0);
    // Standing in the street, each machine's copy is its own: Rita's wandering off moves no
    // other machine's.
    machines[1]->currency[0]->SetPosition(spot + Vector3(0.0f, 0.0f, 900.0f));
    RunUntil([] { return false; }, 0.5f);
    EXPECT_LT((machines[0]->currency[0]->GetPosition() - spot).Length(), 100.0f);
    EXPECT_LT((fare.GetPosition() - spot).Length(), 100.0f);
    machines[1]->currency[0]->SetPosition(spot);

    // Carl stops beside it: aboard on his machine, riding on the others.
    Vehicle* car = carl.game->PlayerCar();
    Park(carl, spot + Vector3(40.0f, 0.0f, 0.0f));
    ASSERT_TRUE(RunUntil([&] { return Team(carl).fareState == 1; }, 3.0f));
    EXPECT_EQ(car->cab.passenger, static_cast<Passenger*>(&fare));
    EXPECT_EQ(Team(*machines[0]).fareState, 0);
    ASSERT_TRUE(RunUntil([&] { return Everywhere([](Machine& m) { return m.currency[0]->Riding(); }); }, 3.0f));
    // Only his machine speaks for it: the others' copies never put it back in the street.
    bool stayed = true;
    RunUntil(
        [&] {
            stayed = stayed && fare.GetState() == Fare::InCab && Everywhere([](Machine& m) { return m.currency[0]->Riding(); });
            return false;
        },
        1.0f);
    EXPECT_TRUE(stayed);
    // A while on the road, then at the destination, slow.
    ASSERT_TRUE(RunUntil([&] { return Team(carl).fareElapsed > 2.0f; }, 4.0f));
    Park(carl, fare.Destination()->position);
    ASSERT_TRUE(RunUntil([&] { return Team(carl).fareState == 0; }, 3.0f));
    ASSERT_EQ(car->cab.passenger, nullptr) << "delivered";
    const float total = Team(carl).totalEarned;
    ASSERT_GE(total, 2.0f) << "within half the allowed time the whole time and bonus";
    EXPECT_EQ(car->cab.money, float(fare.Price()));
    ASSERT_TRUE(RunUntil(
        [&] {
            return Everywhere([&](Machine& m) {
                return Entry(m, kNames[2]).score == int32_t(total) && TickerHas(m, "Carl Cab earned : ");
            });
        },
        3.0f));
    for (auto& m : machines) {
        EXPECT_EQ(Entry(*m, kNames[2]).money, total);
        EXPECT_EQ(Entry(*m, kNames[2]).rankKey, 0);
        EXPECT_EQ(Entry(*m, kNames[0]).score, 0);
        EXPECT_EQ(Entry(*m, kNames[1]).score, 0);
        // The HUD's team lines: Carl's money for his team (Harry's too), nothing for Rita's.
        Team(*m).DrawHud();
        EXPECT_EQ(Team(*m).teamTotals[0], int32_t(total));
        EXPECT_EQ(Team(*m).teamTotals[1], 0);
    }

    // The host ends the session: every machine hands over one table of the team game, the
    // teams together, the higher team first and Carl's money before Harry's nothing.
    std::vector<uint8_t> ended;
    modemsg::WriteEnded(ended);
    server->SendTo(ended.data(), uint32_t(ended.size()), -1, 0.0f, false, true, true);
    ASSERT_TRUE(RunUntil([&] { return Everywhere([](Machine& m) { return m.mode->handedOver; }); }, 7.0f));
    for (auto& m : machines) {
        EXPECT_EQ(m->exits.calls, std::vector<std::string>{"ShowMultiplayerScore"});
        EXPECT_EQ(m->exits.table.kind, TeamMode::kTableKind);
        ASSERT_EQ(m->exits.table.rows.size(), 3u);
        const char* order[3] = {kNames[1], kNames[2], kNames[0]};
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(m->exits.table.rows[i].name, SharedString(order[i])) << i;
        EXPECT_EQ(m->exits.table.rows[1].money, total);
    }
}

// A team game in which nobody scores ends with each machine's table grouped by team all the
// same (its score screen heads each team once): the lobby's order, Harry, Rita and Carl, had
// Harry's team twice on every screen.
TEST_F(FareGameTest, ATeamGameWithoutAScoreEndsWithItsTeamsTogether) {
    minutes = 1;
    Start(Rules::Team);
    RunUntil([] { return false; }, 0.5f);
    Machine& host = *machines[0];
    host.mode->timeLeft = 0.0f;
    ASSERT_TRUE(RunUntil([&] { return Everywhere([](Machine& m) { return m.mode->handedOver; }); }, 10.0f));
    for (auto& m : machines) {
        SCOPED_TRACE(m->client);
        const auto& rows = m->exits.table.rows;
        ASSERT_EQ(rows.size(), 3u);
        std::set<int32_t> closed;
        for (size_t i = 0; i < rows.size(); ++i) {
            if (i > 0 && rows[i].rankKey != rows[i - 1].rankKey) closed.insert(rows[i - 1].rankKey);
            EXPECT_EQ(closed.count(rows[i].rankKey), 0u) << "team " << rows[i].rankKey << " again at row " << i;
            EXPECT_EQ(rows[i].name, host.exits.table.rows[i].name) << i;
        }
    }
}

TEST_F(FareGameTest, TeamKillsNeverScoreAndCountAgainstWithinATeam) {
    Start(Rules::Team);
    Machine& carl = *machines[2];
    // Harry, his own team, wrecks Carl's car; then Rita, of the other team, does.
    WreckAndClaim(2, CarOf(carl, 0));
    ASSERT_TRUE(RunUntil([&] { return Everywhere([](Machine& m) { return Entry(m, kNames[2]).deaths == 1; }); }, 3.0f));
    Mend(2);
    WreckAndClaim(2, CarOf(carl, 1));
    ASSERT_TRUE(RunUntil([&] { return Everywhere([](Machine& m) { return Entry(m, kNames[2]).deaths == 2; }); }, 3.0f));
    for (auto& m : machines) {
        EXPECT_EQ(Entry(*m, kNames[0]).kills, -1) << "a kill within the team";
        EXPECT_EQ(Entry(*m, kNames[1]).kills, 1);
        for (const char* name : kNames) EXPECT_EQ(Entry(*m, name).score, 0) << name;
    }

    // A delivery of a player nobody knows (the host would not relay it): shown under a stand-in
    // name, no entry changed.
    std::vector<uint8_t> frame;
    modemsg::WriteTeamDelivery(frame, 77, 1, 12.0f, 34.0f);
    server->SendTo(frame.data(), uint32_t(frame.size()), -1, 0.0f, false, true, true);
    ASSERT_TRUE(RunUntil(
        [&] {
            return Everywhere([](Machine& m) {
                return TickerHas(m, "John Dough earned : 12,  and has now a total of :34");
            });
        },
        3.0f));
    for (auto& m : machines)
        for (const char* name : kNames) EXPECT_EQ(Entry(*m, name).money, 0.0f) << name;
}

TEST_F(FareGameTest, ThePlainRulesScoreKillsAndChargeOwnWrecks) {
    Start(Rules::Basic);
    Machine& carl = *machines[2];
    const struct {
        int32_t killer;  // index of the player, or -1
        int32_t harry, rita, carl;
    } cases[] = {
        {0, 1, 0, 0},   // Harry wrecks Carl's car: a point for Harry
        {-1, 1, 0, 0},  // wrecked with no killer: no score changes
        {2, 1, 0, -1},  // Carl wrecks his own: a point off, below 0
    };
    int32_t deaths = 0;
    for (const auto& c : cases) {
        WreckAndClaim(2, c.killer < 0 ? nullptr : CarOf(carl, size_t(c.killer)));
        ++deaths;
        ASSERT_TRUE(RunUntil([&] { return Everywhere([&](Machine& m) { return Entry(m, kNames[2]).deaths == deaths; }); },
                             3.0f))
            << c.killer;
        for (auto& m : machines) {
            EXPECT_EQ(Entry(*m, kNames[0]).score, c.harry) << c.killer;
            EXPECT_EQ(Entry(*m, kNames[1]).score, c.rita) << c.killer;
            EXPECT_EQ(Entry(*m, kNames[2]).score, c.carl) << c.killer;
        }
        Mend(2);
    }
    // The guide arrow points at the nearest other player's car, never at one's own.
    Machine& host = *machines[0];
    auto& rules = static_cast<BasicMultiplayerMode&>(*host.mode);
    Vehicle* ritasCar = CarOf(host, 1);
    Vehicle* carlsCar = CarOf(host, 2);
    ritasCar->SetPosition(Vector3(900.0f, 2.0f, 0.0f));
    carlsCar->SetPosition(Vector3(-400.0f, 2.0f, 0.0f));
    host.game->PlayerCar()->SetPosition(Vector3(850.0f, 2.0f, 0.0f));
    EXPECT_EQ(rules.NearestOtherCar(Vector3(0.0f, 0.0f, 0.0f)), carlsCar);
    EXPECT_EQ(rules.NearestOtherCar(Vector3(800.0f, 0.0f, 0.0f)), ritasCar) << "not the own car, nearer still";
}

// A crafted peer claims wrecks of its own car that the host never saw, and a real wreck twice:
// the host counts a wreck only its own copy of the car showed, once, and credits the player its
// copy knew as the last to hurt the car, whoever the claim names.
TEST_F(FareGameTest, TheHostCountsOnlyAWreckItsCopyShowedOnceAndCreditsItsOwnRecord) {
    Start(Rules::Basic);
    Machine& host = *machines[0];
    Machine& carl = *machines[2];
    const int32_t harryId = Entry(host, kNames[0]).playerId;
    const int32_t ritaId = Entry(host, kNames[1]).playerId;
    const int32_t carlId = Entry(host, kNames[2]).playerId;
    std::vector<uint8_t> claim;
    auto claimFromCarl = [&](int32_t killer) {
        modemsg::WriteKill(claim, killer, carlId);
        carl.client->Send(claim.data(), uint32_t(claim.size()), 0.0f, false, true, true);
    };
    auto tableIs = [&](int32_t harry, int32_t rita, int32_t carlDeaths) {
        for (auto& m : machines) {
            EXPECT_EQ(Entry(*m, kNames[0]).score, harry);
            EXPECT_EQ(Entry(*m, kNames[0]).kills, harry);
            EXPECT_EQ(Entry(*m, kNames[1]).score, rita);
            EXPECT_EQ(Entry(*m, kNames[1]).kills, rita);
            EXPECT_EQ(Entry(*m, kNames[2]).deaths, carlDeaths);
            EXPECT_EQ(Entry(*m, kNames[2]).score, 0);
        }
    };

    // Whole on every machine, Carl's car is claimed wrecked by Harry, then by Rita.
    for (int32_t killer : {harryId, ritaId}) claimFromCarl(killer);
    RunUntil([] { return false; }, 2.0f * MultiplayerMode::kWreckClaimWindow);
    tableIs(0, 0, 0);
    size_t refusals = 0;
    for (const std::string& line : log.Lines()) refusals += line.find("claim of a wreck refused") != std::string::npos;
    EXPECT_EQ(refusals, 1u) << "logged once";

    // Rita's car hits Carl's on the host; a blast by Harry's car wrecks it on Carl's machine,
    // whose driver names Harry. The host credits the player its own copy knew.
    Vehicle* carlOnHost = CarOf(host, 2);
    carlOnHost->damage.TakeDamageFrom(CarOf(host, 1)->ChassisGeom(), 10.0f, DamageBullet, nullptr);
    ASSERT_EQ(carlOnHost->damage.lastAttacker, CarOf(host, 1));
    carl.game->PlayerCar()->damage.TakeDamageFrom(CarOf(carl, 0)->ChassisGeom(), 1.0e6f, DamageBlast, nullptr);
    ASSERT_TRUE(RunUntil([&] { return Everywhere([](Machine& m) { return Entry(m, kNames[2]).deaths == 1; }); }, 3.0f));
    EXPECT_TRUE(carl.game->PlayerCar()->IsWrecked());
    tableIs(0, 1, 1);

    // The same wreck claimed again: refused.
    claimFromCarl(harryId);
    RunUntil([] { return false; }, 2.0f * MultiplayerMode::kWreckClaimWindow);
    tableIs(0, 1, 1);
}

// Every machine starts each player's car at that player's own respawn point, the same on every
// machine: the host places traffic where it knows no car stands.
TEST_F(FareGameTest, EachPlayersCarStartsAtItsOwnPointOnEveryMachine) {
    Start(Rules::Basic);
    for (auto& m : machines)
        for (size_t player = 0; player < 3; ++player) {
            const Vehicle* car = CarOf(*m, player);
            ASSERT_NE(car, nullptr);
            EXPECT_NEAR(car->GetPosition().x, kStarts[player][0], 1.0f) << kNames[player];
            EXPECT_NEAR(car->GetPosition().z, kStarts[player][1], 1.0f) << kNames[player];
        }
}

TEST(TeamRules, EarningsAreFullWithinHalfTheAllowedTime) {
    const struct {
        float allowed, elapsed, bonus, earned;
    } cases[] = {
        {40.0f, 10.0f, 5.0f, 15.0f},        // well within half: time plus bonus
        {40.0f, 20.0f, 5.0f, 25.0f},        // exactly half: still whole
        {40.0f, 40.0f, 10.0f, 12.5f},       // twice half: a quarter
        {40.0f, 80.0f, 0.0f, 20.0f * 0.25f}, // four times half: a sixteenth of 80
        {0.0f, 3.0f, 1.0f, 0.0f},           // no allowance: nothing
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(TeamMode::Earnings(c.allowed, c.elapsed, c.bonus), c.earned) << c.allowed << " " << c.elapsed;
}

TEST(FareRaceRules, APriceGrowsWithTheRideAndDestinationsNeverRepeat) {
    EXPECT_EQ(FareMode::RidePrice(0.0f, 0.2f), 0);
    EXPECT_EQ(FareMode::RidePrice(-50.0f, 0.2f), 0) << "no negative distance";
    EXPECT_EQ(FareMode::RidePrice(15000.0f, 0.2f), 60);
    EXPECT_LT(FareMode::RidePrice(3000.0f, 0.2f), FareMode::RidePrice(6000.0f, 0.2f));
    const struct {
        int64_t number;
        int32_t old, count, pick;
    } cases[] = {
        {5, -1, 3, 2}, {5, 2, 3, 0}, {-5, -1, 3, 1}, {-5, 1, 3, 2}, {4, 0, 1, 0}, {4, -1, 0, -1}, {-4, 3, 0, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MultiplayerMode::PickDropPoint(c.number, c.old, c.count), c.pick) << c.number << " from " << c.old;
}

// A machine that cannot make one player's car plays on without it: that player's rocket salvo
// and special find no car there and change nothing, the invulnerability cheat, the game's end,
// a restart and the end of the machine's game pass over the missing car.
TEST_F(FareGameTest, AMachineWithoutOnePlayersCarPlaysTheGameThroughItsEnd) {
    Start(Rules::Team, true, true, 2, 1);
    Machine& carl = *machines[2];
    EXPECT_TRUE(log.Contains("Network game: no car for player 1"));
    std::vector<Vehicle*>& cars = carl.game->vehicles.vehicles;
    ASSERT_EQ(cars.size(), 2u);
    for (Vehicle* car : cars) EXPECT_NE(car, nullptr);
    // The others' cars keep the players' numbers, the same on every machine.
    VehicleContext& context = carl.game->vehicles;
    EXPECT_EQ(Vehicle::FindByNetworkPlayerId(context, 0), CarOf(carl, 0));
    EXPECT_EQ(Vehicle::FindByNetworkPlayerId(context, 1), nullptr);
    EXPECT_EQ(Vehicle::FindByNetworkPlayerId(context, 2), carl.game->PlayerCar());
    EXPECT_EQ(Vehicle::FindByNetworkPlayerId(machines[0]->game->vehicles, 2)->network.networkPlayerId, 2);

    // Rita fires a salvo and starts a special: Carl's machine has no car of hers.
    RocketEvent salvo;
    salvo.playerId = 1;
    salvo.position = Vector3(0.0f, 5.0f, 0.0f);
    salvo.speed = 100.0f;
    uint8_t frame[RocketEvent::FrameSize];
    EncodeRocketEvent(salvo, frame);
    carl.game->itemChannels.Receive(RocketChannel, frame + 1, RocketEvent::FrameSize - 1);
    SpecialEvent special;
    special.playerId = 1;
    special.on = 1;
    special.index = 0;
    uint8_t specialFrame[SpecialEvent::FrameSize];
    EncodeSpecialEvent(special, specialFrame);
    carl.game->itemChannels.Receive(SpecialChannel, specialFrame + 1, SpecialEvent::FrameSize - 1);
    carl.game->MakePlayersUntouchable();
    RunUntil([] { return false; }, 0.5f);

    // The host's clock runs out: Carl's game ends and hands its table over, then starts again.
    machines[0]->mode->timeLeft = 0.0f;
    ASSERT_TRUE(RunUntil([&] { return carl.exits.table.rows.size() == 3; }, 8.0f));
    carl.game->Reset(false);
    carl.mode->Init();
    carl.mode->Start();
    EXPECT_EQ(carl.game->vehicles.vehicles.size(), 2u);
    RunUntil([] { return false; }, 0.5f);
    carl.game->Reset(true);
    carl.mode = nullptr;
    EXPECT_TRUE(carl.game->vehicles.vehicles.empty());
}

// The fare race's table is the host's, sorted after every change of money: after one delivery
// the one who delivered leads every machine's table and its leader titles, and a run-over puts
// the one who ran it over last.
TEST_F(FareGameTest, TheRaceTableIsSortedByMoneyOnEveryMachineAfterEachChange) {
    Start(Rules::FareRace);
    Machine& host = *machines[0];
    Machine& carl = *machines[2];
    ASSERT_TRUE(RunUntil([&] { return Everywhere([](Machine& m) { return Race(m).fare != nullptr; }); }, 2.0f));
    auto order = [](Machine& m) {
        std::lock_guard<std::mutex> lock(m.mode->tableLock);
        std::string names;
        for (const ScoreEntry& e : m.mode->scores.entries) names += std::string(e.name.c_str()) + "; ";
        return names;
    };
    // Carl, last in the lobby, carries the fare.
    Park(carl, Race(carl).fare->GetPosition() + Vector3(40.0f, 0.0f, 0.0f));
    ASSERT_TRUE(RunUntil([&] { return Race(carl).fare->cab == carl.game->PlayerCar() && Race(carl).Destination(); }, 3.0f));
    Park(carl, Race(carl).Destination()->position);
    ASSERT_TRUE(RunUntil([&] { return Everywhere([](Machine& m) { return Entry(m, kNames[2]).score > 0; }); }, 3.0f));
    ASSERT_TRUE(RunUntil([&] { return Everywhere([&](Machine& m) { return order(m) == order(host); }); }, 3.0f));
    for (auto& m : machines) EXPECT_EQ(order(*m).rfind(std::string(kNames[2]) + "; ", 0), 0u) << order(*m);

    // Harry runs the new fare over: he falls to the bottom everywhere.
    ASSERT_TRUE(RunUntil([&] { return Race(host).fare && !Race(host).fare->Riding(); }, 3.0f));
    Race(host).fare->mayBoard = false;
    Park(host, Race(host).fare->GetPosition() + Vector3(20.0f, 0.0f, 0.0f));
    Race(host).OnPedestrianHit(host.game->PlayerCar(), *Race(host).fare);
    ASSERT_TRUE(RunUntil([&] { return Everywhere([](Machine& m) { return Entry(m, kNames[0]).score == -2000; }); }, 3.0f));
    const std::string sorted = std::string(kNames[2]) + "; " + kNames[1] + "; " + kNames[0] + "; ";
    ASSERT_TRUE(RunUntil([&] { return Everywhere([&](Machine& m) { return order(m) == sorted; }); }, 3.0f))
        << order(host) << " | " << order(*machines[1]) << " | " << order(carl);

    // The end: every machine's final table and titles lead with Carl.
    for (auto& m : machines) m->mode->timeLeft = 0.0f;
    ASSERT_TRUE(RunUntil([&] { return Everywhere([](Machine& m) { return m.exits.table.rows.size() == 3; }); }, 8.0f));
    for (auto& m : machines) {
        EXPECT_EQ(m->exits.table.rows.front().name, SharedString(kNames[2]));
        EXPECT_EQ(m->exits.table.titles[1], SharedString(kNames[2]));
        EXPECT_EQ(m->exits.table.titles[3], SharedString(kNames[0]));
    }
}

// Two cars reach the race's fare in the same frame, each on its own machine: the host lets the
// first claim board and tells everyone, the other machine puts the fare back, and the fare rides
// with the one car on every machine; only that player is paid for it.
TEST_F(FareGameTest, TwoCarsClaimingTheRaceFareInOneFrameLeaveItRidingWithOne) {
    Start(Rules::FareRace);
    Machine& host = *machines[0];
    Machine& rita = *machines[1];
    Machine& carl = *machines[2];
    ASSERT_TRUE(RunUntil([&] { return Everywhere([](Machine& m) { return Race(m).fare != nullptr; }); }, 2.0f));
    const Vector3 at = Race(host).fare->GetPosition();
    Park(rita, at + Vector3(40.0f, 0.0f, 0.0f));
    Park(carl, at + Vector3(-40.0f, 0.0f, 0.0f));
    Frame(1.0f / 60.0f);
    ASSERT_EQ(Race(rita).fare->cab, rita.game->PlayerCar()) << "each machine takes it aboard its own car";
    ASSERT_EQ(Race(carl).fare->cab, carl.game->PlayerCar());
    ASSERT_TRUE(RunUntil([&] { return Race(host).carrier >= 0; }, 3.0f));
    const size_t winner = Race(host).carrier == Entry(host, kNames[1]).playerId ? 1 : 2;
    const size_t loser = 3 - winner;
    ASSERT_EQ(Race(host).carrier, Entry(host, kNames[winner]).playerId);
    // The fare rides in the winner's car on every machine, and only his machine carries it.
    auto ridesWithWinner = [&](Machine& m) {
        Vehicle* car = CarOf(m, winner);
        return Race(m).fare->Riding() && car && (Race(m).fare->GetPosition() - car->GetPosition()).Length() < 30.0f;
    };
    ASSERT_TRUE(RunUntil([&] { return Everywhere(ridesWithWinner) && Race(*machines[loser]).fare->cab == nullptr; }, 3.0f));
    RunUntil([] { return false; }, 1.0f);
    EXPECT_TRUE(Everywhere(ridesWithWinner)) << "it stays with him";
    EXPECT_EQ(Race(*machines[loser]).fare->cab, nullptr) << "the loser does not take it again";
    EXPECT_EQ(machines[loser]->game->PlayerCar()->cab.passenger, nullptr);
    EXPECT_EQ(Race(*machines[winner]).fare->cab, machines[winner]->game->PlayerCar());

    // The winner delivers it: he is paid, the other nothing.
    Machine& w = *machines[winner];
    Park(w, Race(w).Destination()->position);
    ASSERT_TRUE(RunUntil([&] { return Everywhere([&](Machine& m) { return Entry(m, kNames[winner]).score > 0; }); }, 3.0f));
    for (auto& m : machines) EXPECT_EQ(Entry(*m, kNames[loser]).score, 0);
}

// Rita's and Carl's cars stop beside one currency pedestrian in the same frame: each machine
// takes it aboard, the host lets the first claim it hears board, and it rides with that car on
// every machine; the other car is empty and does not take it again. Once the winner put it out,
// the other car may board it.
TEST_F(FareGameTest, TwoCarsTakingOneTeamFareInOneFrameLeaveItRidingWithOne) {
    Start(Rules::Team);
    Machine& host = *machines[0];
    Machine& rita = *machines[1];
    Machine& carl = *machines[2];
    const Vector3 spot(600.0f, 0.0f, 400.0f);
    PlaceCurrencyFare(spot);
    Park(rita, spot + Vector3(40.0f, 0.0f, 0.0f));
    Park(carl, spot + Vector3(-40.0f, 0.0f, 0.0f));
    Frame(1.0f / 60.0f);
    ASSERT_EQ(rita.currency[0]->cab, rita.game->PlayerCar()) << "each machine takes it aboard its own car";
    ASSERT_EQ(carl.currency[0]->cab, carl.game->PlayerCar());
    ASSERT_TRUE(RunUntil([&] { return rita.game->PlayerCar()->cab.passenger == nullptr || carl.game->PlayerCar()->cab.passenger == nullptr; }, 3.0f));
    const size_t winner = carl.game->PlayerCar()->cab.passenger ? 2 : 1;
    const size_t loser = 3 - winner;
    auto ridesWithWinner = [&](Machine& m) {
        Vehicle* car = CarOf(m, winner);
        return m.currency[0]->Riding() && car && (m.currency[0]->GetPosition() - car->GetPosition()).Length() < 30.0f;
    };
    ASSERT_TRUE(RunUntil([&] { return Everywhere(ridesWithWinner); }, 3.0f));
    RunUntil([] { return false; }, 1.0f);
    EXPECT_TRUE(Everywhere(ridesWithWinner)) << "it stays with him";
    EXPECT_EQ(machines[loser]->game->PlayerCar()->cab.passenger, nullptr) << "the loser does not take it again";
    EXPECT_EQ(Team(*machines[loser]).fareState, 0);
    EXPECT_EQ(machines[winner]->currency[0]->cab, machines[winner]->game->PlayerCar());
    EXPECT_EQ(Team(*machines[winner]).fareState, 1);
    EXPECT_EQ(host.game->PlayerCar()->cab.passenger, nullptr);

    // The winner puts it out and drives on: now the loser's car takes it where it stands.
    Machine& w = *machines[winner];
    Machine& l = *machines[loser];
    const Vector3 away = spot + Vector3(0.0f, 0.0f, 900.0f);
    Park(w, away);
    RunUntil([] { return false; }, 0.5f);
    w.game->PlayerCar()->DropPassenger();
    Park(w, away + Vector3(0.0f, 0.0f, 1500.0f));
    ASSERT_TRUE(RunUntil([&] { return Everywhere([](Machine& m) { return !m.currency[0]->Riding(); }); }, 3.0f));
    RunUntil([] { return false; }, 0.5f);
    Park(l, l.currency[0]->GetPosition() + Vector3(40.0f, 0.0f, 0.0f));
    ASSERT_TRUE(RunUntil([&] { return l.game->PlayerCar()->cab.passenger != nullptr; }, 3.0f));
    ASSERT_TRUE(RunUntil([&] { return Everywhere([&](Machine& m) { return m.currency[0]->Riding(); }); }, 3.0f));
    RunUntil([] { return false; }, 1.0f);
    EXPECT_EQ(l.currency[0]->cab, l.game->PlayerCar()) << "the host let him board it";
}

// A crafted peer lies to a real host: a word on its own or another's money, a delivery of a fare
// it does not carry, and the same delivery twice. The host pays only the delivery of the player
// it let board, once, at its own price; every table stays true.
TEST_F(FareGameTest, TheHostPaysOnlyTheFareItLetBoardOnceAndRefusesMoneyFromPeers) {
    Start(Rules::FareRace);
    Machine& host = *machines[0];
    Machine& rita = *machines[1];
    Machine& carl = *machines[2];
    ASSERT_TRUE(RunUntil([&] { return Everywhere([](Machine& m) { return Race(m).fare != nullptr; }); }, 2.0f));
    const int32_t carlId = Entry(host, kNames[2]).playerId;
    auto send = [&](Machine& from, const std::vector<uint8_t>& f) {
        from.client->Send(f.data(), uint32_t(f.size()), 0.0f, false, true, true);
    };
    std::vector<uint8_t> lie;
    const struct {
        const char* what;
        std::function<void()> write;
    } lies[] = {
        {"his own money", [&] { modemsg::WriteMoney(lie, carlId, 1.0e9f); }},
        {"money past the score's range", [&] { modemsg::WriteMoney(lie, carlId, 3.0e38f); }},
        {"a delivery without a fare", [&] { modemsg::WritePlayerEvent(lie, modemsg::kFareDelivered, carlId); }},
    };
    for (const auto& l : lies) {
        l.write();
        send(carl, lie);
    }
    RunUntil([] { return false; }, 0.5f);
    for (auto& m : machines)
        for (const char* name : kNames) {
            EXPECT_EQ(Entry(*m, name).score, 0) << name;
            EXPECT_EQ(Entry(*m, name).money, 0.0f) << name;
        }

    // Rita carries the fare; Carl claims her delivery and she claims hers twice.
    Park(rita, Race(rita).fare->GetPosition() + Vector3(40.0f, 0.0f, 0.0f));
    ASSERT_TRUE(RunUntil(
        [&] { return Race(host).carrier == Entry(host, kNames[1]).playerId && Race(rita).Destination() && Race(host).Destination(); },
        3.0f));
    send(carl, lie);
    const DropPoint* to = Race(host).Destination();
    ASSERT_NE(to, nullptr);
    Park(rita, to->position);
    ASSERT_TRUE(RunUntil([&] { return Everywhere([](Machine& m) { return Entry(m, kNames[1]).score > 0; }); }, 3.0f));
    const int32_t paid = Entry(host, kNames[1]).score;
    modemsg::WritePlayerEvent(lie, modemsg::kFareDelivered, Entry(host, kNames[1]).playerId);
    send(rita, lie);
    RunUntil([] { return false; }, 0.5f);
    for (auto& m : machines) {
        EXPECT_EQ(Entry(*m, kNames[1]).score, paid) << "paid once";
        EXPECT_EQ(Entry(*m, kNames[2]).score, 0);
        EXPECT_EQ(Entry(*m, kNames[0]).score, 0);
    }
}

// The team totals at the top left are the host's on every machine: also on one that could not
// make a player's car, and at the end also for a delivery that came after another machine's own
// clock had run out (it waits for the host's word on the end, which follows his last scores).
TEST_F(FareGameTest, EveryMachineShowsTheHostsTeamTotals) {
    Start(Rules::Team, true, true, 2, 1);
    Machine& host = *machines[0];
    Machine& rita = *machines[1];
    Machine& carl = *machines[2];
    auto totals = [](Machine& m) {
        Team(m).ComputeTeamTotals();
        return Team(m).teamTotals;
    };
    // A player's machine boards the pedestrian and delivers it: his car at its destination.
    PlaceCurrencyFare(Vector3(600.0f, 0.0f, 400.0f));
    const int32_t fareId = int32_t(host.currency[0]->objectId);
    auto deliver = [&](Machine& m, size_t player, float total) {
        std::vector<uint8_t> f;
        modemsg::WriteReached(f, Entry(m, kNames[player]).playerId, fareId);
        m.client->Send(f.data(), uint32_t(f.size()), 0.0f, false, true, true);
        Park(m, host.currency[0]->Destination()->position);
        modemsg::WriteTeamDelivery(f, Entry(m, kNames[player]).playerId, kTeams[player], total, total);
        m.client->Send(f.data(), uint32_t(f.size()), 0.0f, false, true, true);
        modemsg::WriteFareLeft(f, Entry(m, kNames[player]).playerId, fareId);
        m.client->Send(f.data(), uint32_t(f.size()), 0.0f, false, true, true);
    };
    // Rita, whose car Carl's machine lacks, earns 34 for her team.
    deliver(rita, 1, 34.0f);
    ASSERT_TRUE(RunUntil([&] { return Everywhere([](Machine& m) { return Entry(m, kNames[1]).money == 34.0f; }); }, 3.0f));
    EXPECT_EQ(totals(host)[1], 34);
    for (auto& m : machines) EXPECT_EQ(totals(*m), totals(host)) << "team 2 of Carl's machine: " << totals(*m)[1];

    // Carl's clock runs out well before the host's; Harry earns after that.
    carl.mode->timeLeft = 0.0f;
    RunUntil([] { return false; }, 6.0f);
    deliver(host, 0, 50.0f);
    ASSERT_TRUE(RunUntil([&] { return Entry(host, kNames[0]).money == 50.0f; }, 3.0f));
    host.mode->timeLeft = 0.0f;
    ASSERT_TRUE(RunUntil([&] { return Everywhere([](Machine& m) { return m.exits.table.rows.size() == 3; }); }, 20.0f));
    auto tableTotals = [](const MultiplayerScoreTable& t) {
        std::vector<int32_t> sums(modemsg::kTeamCount, 0);
        for (const MultiplayerScoreRow& r : t.rows) sums[size_t(r.rankKey)] += int32_t(r.money);
        return sums;
    };
    EXPECT_EQ(tableTotals(host.exits.table)[0], 50);
    EXPECT_EQ(tableTotals(host.exits.table)[1], 34);
    for (auto& m : machines) {
        EXPECT_EQ(tableTotals(m->exits.table), tableTotals(host.exits.table));
        EXPECT_EQ(totals(*m), totals(host));
    }
}

// A player who leaves is named on the others' screens, once.
TEST_F(FareGameTest, APlayerWhoLeavesIsNamedOnTheOthersScreens) {
    Start(Rules::Basic);
    Machine& host = *machines[0];
    Machine& carl = *machines[2];
    machines[1]->client->Disconnect();
    const std::string line = std::string(kNames[1]) + " left the game";
    ASSERT_TRUE(RunUntil([&] { return TickerHas(host, line) && TickerHas(carl, line); }, 5.0f));
    RunUntil([] { return false; }, 0.5f);
    for (Machine* m : {&host, &carl}) {
        int32_t times = 0;
        for (const SharedString& l : m->mode->ticker) times += std::string(l.c_str()) == line;
        EXPECT_EQ(times, 1);
    }
}

// A game the lobby sets to one minute lasts one minute of game time, by the host's clock on
// every machine, at uneven frame times. The host's game starts 20 s after the others' (its
// machine loaded last): from the host's first clock on, every machine shows the host's time,
// and all end with the host, within a frame or so. In the team game the host's delivery three
// seconds before the end is in every machine's final table, although by their own clocks the
// others would have stopped waiting for the host's word on the end, and handed over their
// tables, before it.
class GameClockTest : public FareGameTest, public ::testing::WithParamInterface<Rules> {};

TEST_P(GameClockTest, TheGameLastsTheLobbysMinutesByTheHostsClockEverywhere) {
    minutes = 1;
    Start(GetParam());
    const testing_support::FrameSchedule frames = testing_support::UnevenFrames();
    int32_t n = 0;
    // The others play alone while the host's machine still loads.
    for (float t = 0.0f; t < 20.0f; ++n) {
        const float dt = frames(n);
        engine.frameTime = dt;
        for (size_t i = 1; i < 3; ++i) machines[i]->game->Update();
        t += dt;
    }
    Settle();
    float hostTime = 0.0f;
    float decidedAt[3] = {-1.0f, -1.0f, -1.0f};
    bool delivered = false;
    float worstGap = 0.0f, worstGapAt = 0.0f;
    // The host's clock goes out at its first frame and then each time another interval of its
    // frames has passed: what it sent is in before the next frame, and so is everything once the
    // end is near.
    float beat = 0.0f;
    for (; hostTime < 75.0f && !Everywhere([](Machine& m) { return m.mode->handedOver; }); ++n) {
        const float dt = frames(n);
        Frame(dt);
        hostTime += dt;
        beat -= dt;
        const bool beaten = beat <= 0.0f;
        if (beaten) beat = MultiplayerMode::kClockInterval;
        if (beaten || hostTime > 56.5f) Settle();
        for (size_t i = 0; i < 3; ++i)
            if (decidedAt[i] < 0.0f && machines[i]->mode->finishing) decidedAt[i] = hostTime;
        // Once the host's first beat is in, every clock is the host's.
        if (hostTime > MultiplayerMode::kClockInterval && !machines[0]->mode->finishing)
            for (size_t i = 1; i < 3; ++i) {
                const float gap = std::abs(machines[i]->mode->timeLeft - machines[0]->mode->timeLeft);
                if (gap > worstGap) worstGap = gap, worstGapAt = hostTime;
            }
        if (GetParam() == Rules::Team && !delivered && hostTime > 57.0f) {
            delivered = true;
            // His ride of the pedestrian, his car at its destination, the delivery.
            if (machines[0]->currency.empty()) PlaceCurrencyFare(Vector3(600.0f, 0.0f, 400.0f));
            const int32_t host = Entry(*machines[0], kNames[0]).playerId;
            const int32_t fareId = int32_t(machines[0]->currency[0]->objectId);
            std::vector<uint8_t> f;
            modemsg::WriteReached(f, host, fareId);
            clients[0]->Send(f.data(), uint32_t(f.size()), 0.0f, false, true, true);
            Park(*machines[0], machines[0]->currency[0]->Destination()->position);
            modemsg::WriteTeamDelivery(f, host, kTeams[0], 40.0f, 40.0f);
            clients[0]->Send(f.data(), uint32_t(f.size()), 0.0f, false, true, true);
        }
    }
    EXPECT_LE(worstGap, 0.1f) << "at " << worstGapAt << " s of the host's game";
    EXPECT_NEAR(decidedAt[0], 60.0f, 0.05f) << "the host's game lasts the lobby's minute";
    for (size_t i = 1; i < 3; ++i) EXPECT_NEAR(decidedAt[i], decidedAt[0], 0.1f) << kNames[i];
    ASSERT_TRUE(Everywhere([](Machine& m) { return m.exits.table.rows.size() == 3; }));
    if (GetParam() == Rules::Team) {
        for (auto& m : machines) {
            float money = -1.0f;
            for (const MultiplayerScoreRow& r : m->exits.table.rows)
                if (r.name == SharedString(kNames[0])) money = r.money;
            EXPECT_EQ(money, 40.0f) << "the host's last delivery in the final table";
        }
    }
}

std::string RulesName(const ::testing::TestParamInfo<Rules>& info) {
    switch (info.param) {
    case Rules::FareRace: return "FareRace";
    case Rules::Team: return "Team";
    case Rules::Basic: return "Basic";
    default: return "Checkpoint";
    }
}

INSTANTIATE_TEST_SUITE_P(Rules, GameClockTest,
                         ::testing::Values(Rules::FareRace, Rules::Checkpoint, Rules::Team, Rules::Basic), RulesName);

// A player without a name is named by the default one when he leaves.
TEST_F(FareGameTest, APlayerWithoutANameWhoLeavesIsNamedByTheDefaultOne) {
    engine.SetText(MultiplayerMode::kDefaultNameText, "Nameless Nick");
    const uint8_t block[12] = {0, 0, 0, 0, kTeams[1], 0, 0, 0, 1, 0, 0, 0};
    clients[1]->SetPlayerInfo(SharedString(""), block, sizeof block);
    names[1] = "";
    Start(Rules::Basic);
    Machine& host = *machines[0];
    Machine& carl = *machines[2];
    machines[1]->client->Disconnect();
    const std::string line = "Nameless Nick left the game";
    ASSERT_TRUE(RunUntil([&] { return TickerHas(host, line) && TickerHas(carl, line); }, 5.0f)) << [&] {
        std::string all;
        for (const SharedString& l : carl.mode->ticker) all += std::string("[") + l.c_str() + "]";
        return all;
    }();
}

// A currency pedestrian riding with a player who leaves the session does not stay in his car
// for good: the host ends the ride for everyone, every machine still in the game has it standing,
// and another car takes it aboard.
TEST_F(FareGameTest, ATeamRiderWhoseCarrierLeavesIsFreedForTheOthers) {
    Start(Rules::Team);
    Machine& host = *machines[0];
    Machine& rita = *machines[1];
    Machine& carl = *machines[2];
    const Vector3 spot(600.0f, 0.0f, 400.0f);
    PlaceCurrencyFare(spot);
    Park(rita, spot + Vector3(40.0f, 0.0f, 0.0f));
    ASSERT_TRUE(RunUntil([&] { return Team(rita).fareState == 1; }, 3.0f));
    ASSERT_TRUE(RunUntil([&] { return Everywhere([](Machine& m) { return m.currency[0]->Riding(); }); }, 3.0f));

    rita.client->Disconnect();
    auto free = [](Machine& m) { return !m.currency[0]->Riding(); };
    ASSERT_TRUE(RunUntil([&] { return free(host) && free(carl); }, 5.0f)) << "the rider left with her";
    EXPECT_TRUE(log.Contains("left with a fare aboard; it is freed"));

    // Carl stops beside it where his machine has it, and the host grants him the ride.
    Park(carl, carl.currency[0]->GetPosition() + Vector3(40.0f, 0.0f, 0.0f));
    ASSERT_TRUE(RunUntil([&] { return Team(carl).fareState == 1; }, 3.0f));
    ASSERT_TRUE(RunUntil([&] { return host.currency[0]->Riding(); }, 3.0f));
    RunUntil([] { return false; }, 0.5f);
    EXPECT_EQ(carl.currency[0]->cab, carl.game->PlayerCar()) << "the host's word left it with him";
}

// A team rider over a bad link: Rita's link to the host loses every fifth datagram and holds
// back every third riding record of the pedestrian a while; its riding records at the destination
// and the first datagram with its last record (the ride's end) are lost; either Rita carries it (her records are lost on their way to
// the host) or Carl does (the host's relay of his records to Rita is lost). The rider boards,
// rides and is delivered; every machine then has it out of the car where the carrier's machine
// put it out, at the destination, however far from where it last saw it ride; every machine
// shows the host's totals and the host's clock, and hands over the host's table at the end.
namespace {

struct BadLinkRide {
    const char* what;
    size_t carrier;
    bool senderSide;  // the bad link carries the carrier's records to the host, else the host's to Rita
};

// The state of the pedestrian's record the datagram holds (a game frame of the object channel,
// its id, then its record: a state, a place in the world and a turn), or -1.
int32_t RecordStateIn(const std::vector<uint8_t>& datagram, uint32_t objectId) {
    const uint8_t head[6] = {netproto::kGameFrame, kObjectChannelId, uint8_t(objectId), uint8_t(objectId >> 8),
                             uint8_t(objectId >> 16), uint8_t(objectId >> 24)};
    for (auto at = datagram.begin();; ++at) {
        at = std::search(at, datagram.end(), std::begin(head), std::end(head));
        if (datagram.end() - at < ptrdiff_t(sizeof head) + PedestrianRecord::kSize) return -1;
        PedestrianRecord r;
        if (!ReadPedestrianRecord(&*(at + ptrdiff_t(sizeof head)), PedestrianRecord::kSize, Fare::InCabToo, r)) continue;
        const float turn = r.orientation.x * r.orientation.x + r.orientation.y * r.orientation.y +
                           r.orientation.z * r.orientation.z + r.orientation.w * r.orientation.w;
        if (std::abs(r.position.x) < 5000.0f && std::abs(r.position.z) < 5000.0f && std::abs(turn - 1.0f) < 0.01f)
            return int32_t(r.state);
    }
}

class BadLinkTeamRideTest : public FareGameTest, public ::testing::WithParamInterface<BadLinkRide> {
protected:
    BadLinkTeamRideTest() { badLinkPlayer = 1; }
};

} // namespace

TEST_P(BadLinkTeamRideTest, TheRiderIsDeliveredAndEveryMachineShowsTheHostsGame) {
    using Fate = testing_support::UdpRelay::Fate;
    const BadLinkRide& c = GetParam();
    minutes = 1;
    Start(Rules::Team);
    Machine& host = *machines[0];
    Machine& carrier = *machines[c.carrier];
    const Vector3 spot(600.0f, 0.0f, 400.0f);
    PlaceCurrencyFare(spot);
    const uint32_t fareId = host.currency[0]->objectId;
    CurrencyPedestrian& fare = *carrier.currency[0];
    std::atomic<bool> arrived{false};
    std::atomic<int32_t> endSeen{0};
    std::atomic<int32_t> passed{0}, riding{0};
    badLink->SetHoldFor(4);
    const auto rule = badLink->ScopedRule([&](bool toHost, const std::vector<uint8_t>& d) {
        if (toHost != c.senderSide) return Fate::Pass;
        const int32_t state = RecordStateIn(d, fareId);
        if (state >= 0 && state != Fare::InCab && state != Fare::InCabToo && ++endSeen <= 2) return Fate::Drop;
        // Every third riding record late (and so dropped when a later one came first), every
        // one at the destination lost, every fifth other datagram lost.
        if (state == Fare::InCab && arrived) return Fate::Drop;
        if (state == Fare::InCab) return ++riding % 3 == 0 ? Fate::Hold : Fate::Pass;
        return ++passed % 5 == 0 ? Fate::Drop : Fate::Pass;
    });

    Park(carrier, spot + Vector3(40.0f, 0.0f, 0.0f));
    ASSERT_TRUE(RunUntil([&] { return Team(carrier).fareState == 1; }, 3.0f));
    ASSERT_TRUE(RunUntil([&] { return Everywhere([](Machine& m) { return m.currency[0]->Riding(); }); }, 3.0f));
    ASSERT_TRUE(RunUntil([&] { return Team(carrier).fareElapsed > 2.0f; }, 4.0f));
    // Straight to the destination: the others last saw it ride far from there.
    const Vector3 to = fare.Destination()->position;
    ASSERT_GT((to - spot).Length(), 1000.0f);
    arrived = true;
    Park(carrier, to);
    ASSERT_TRUE(RunUntil([&] { return Team(carrier).fareState == 0; }, 3.0f));
    ASSERT_FALSE(fare.Riding()) << "delivered";
    const float total = Team(carrier).totalEarned;
    ASSERT_GT(total, 0.0f);
    const int32_t price = fare.Price();
    ASSERT_EQ(carrier.game->PlayerCar()->cab.money, float(price));
    auto outAtDestination = [&](Machine& m) {
        const CurrencyPedestrian& p = *m.currency[0];
        return !p.Riding() && (p.GetPosition() - to).Length() < 100.0f;
    };
    EXPECT_TRUE(RunUntil([&] { return Everywhere(outAtDestination) && Everywhere([&](Machine& m) {
                                    return Entry(m, kNames[c.carrier]).money == total;
                                }); },
                         1.5f))
        << [&] {
               std::string where;
               for (auto& m : machines)
                   where += std::string(m->currency[0]->Riding() ? " riding" : " out") + " at " +
                            std::to_string((m->currency[0]->GetPosition() - to).Length()) + " from the destination;";
               return where;
           }();
    EXPECT_GT(endSeen, 2) << "the ride's last record crossed the bad link";
    EXPECT_GT(badLink->Held(), 0u);
    EXPECT_GT(badLink->Dropped(), 1u);

    // A while later every machine has the host's totals and the host's clock.
    RunUntil([] { return false; }, 3.0f);
    Settle();
    // A clock beat lost on the bad link comes with the transport's resend, which runs on wall time.
    RunUntil([&] { return Everywhere([&](Machine& m) { return std::fabs(m.mode->timeLeft - host.mode->timeLeft) <= 0.5f; }); },
             3.0f);
    EXPECT_EQ(Team(carrier).totalEarned, total);
    EXPECT_EQ(fare.Price(), price) << "boarded again at its destination";
    EXPECT_EQ(carrier.game->PlayerCar()->cab.money, float(price));
    EXPECT_FALSE(fare.Riding());
    for (auto& m : machines) {
        EXPECT_EQ(Entry(*m, kNames[c.carrier]).money, total) << m->client;
        Team(*m).ComputeTeamTotals();
        Team(host).ComputeTeamTotals();
        EXPECT_EQ(Team(*m).teamTotals, Team(host).teamTotals);
        // A beat lost on the bad link comes with its resend, the frames of its way late.
        EXPECT_NEAR(m->mode->timeLeft, host.mode->timeLeft, 0.5f);
    }
    // The host's time runs out: every machine hands over the host's table.
    host.mode->timeLeft = 0.0f;
    ASSERT_TRUE(RunUntil([&] { return Everywhere([](Machine& m) { return m.mode->handedOver; }); }, 10.0f));
    for (auto& m : machines) {
        ASSERT_EQ(m->exits.table.rows.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(m->exits.table.rows[i].name, host.exits.table.rows[i].name) << i;
            EXPECT_EQ(m->exits.table.rows[i].money, host.exits.table.rows[i].money) << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Carriers, BadLinkTeamRideTest,
                         ::testing::Values(BadLinkRide{"CarriedOverTheBadLink", 1, true},
                                           BadLinkRide{"WatchedOverTheBadLink", 2, false}),
                         [](const ::testing::TestParamInfo<BadLinkRide>& info) { return std::string(info.param.what); });

// A reset car comes back whole and on its wheels at a start point no car stands on, and moves
// no other car, whatever stands about: the host's player (Harry) resets as his controller does
// on R, and every machine then runs its real frames at uneven times.
struct ResetScene {
    const char* name;
    bool wall;         // Harry is pressed against the city's edge wall when he resets
    bool carlAway;     // Carl has driven far from his start point
    bool traffic;      // a car of the traffic waits at Harry's start point (on Harry's machine)
};

class ResetTest : public FareGameTest, public ::testing::WithParamInterface<ResetScene> {
protected:
    ResetTest() { edgeWall = GetParam().wall; }
};

TEST_P(ResetTest, TheCarComesBackWholeOnItsWheelsAndMovesNoOtherCar) {
    const ResetScene& scene = GetParam();
    Start(Rules::Basic);
    const FrameSchedule frames = testing_support::UnevenFrames();
    int32_t frame = 0;
    const auto run = [&](float seconds) {
        for (float t = 0.0f; t < seconds; ++frame) {
            const float dt = frames(frame);
            Frame(dt);
            t += dt;
        }
    };
    Machine& host = *machines[0];
    Vehicle* harry = host.game->PlayerCar();
    ASSERT_NE(harry, nullptr);
    if (scene.carlAway) Park(*machines[2], Vector3(kStarts[2][0], 0.0f, 1500.0f));
    Vehicle* queued = nullptr;
    if (scene.traffic) {
        std::unique_ptr<Vehicle> car = host.mode->CreatePlayerVehicle(CarCatalogue::Instance().At(0));
        ASSERT_NE(car, nullptr);
        queued = car.get();
        host.game->world.physics.AddObject(queued);
        queued->SetPosition(Vector3(kStarts[0][0], 2.0f, kStarts[0][1] + 8.0f));
        host.game->world.Add(queued);
        host.game->vehicles.vehicles.push_back(queued);
        host.game->vehicles.ownedVehicles.push_back(std::move(car));
    }
    // Several resets: each draws its point afresh.
    for (int32_t round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        if (scene.wall) {
            // Driven into the wall: parked beside it and pushed against it.
            Park(host, Vector3(kWallX - 12.0f, 0.0f, 0.0f));
            run(0.3f);
            harry->body.chassisBody->SetLinearVelocity(Vector3(40.0f, 0.0f, 0.0f));
            run(0.2f);
        } else {
            Park(host, Vector3(0.0f, 0.0f, 1500.0f));
        }
        run(1.0f);
        // Where every other car stands on its own machine.
        std::vector<std::pair<Vehicle*, Vector3>> others;
        for (size_t p = 1; p < 3; ++p) {
            Vehicle* own = machines[p]->game->PlayerCar();
            others.emplace_back(own, own->GetPosition());
        }
        if (queued) others.emplace_back(queued, queued->GetPosition());

        if (harry->damage.health != 0.0f) host.mode->OnVehicleDestroyed(harry, harry);
        harry->Respawn(false);
        run(0.1f);
        EXPECT_EQ(harry->damage.health, harry->damage.maxHealth) << "right after the reset";
        run(2.0f);
        EXPECT_EQ(harry->damage.health, harry->damage.maxHealth) << "2 s after the reset";
        EXPECT_GT(harry->body.chassisBody->GetUp().y, 0.5f) << "rolled 60 degrees or more";
        for (const auto& [car, was] : others)
            EXPECT_LT((car->GetPosition() - was).Length(), 1.0f) << "another car moved by the reset";
        // Every machine has Harry's car where his own machine put it.
        for (size_t p = 1; p < 3; ++p) {
            const Vehicle* copy = CarOf(*machines[p], 0);
            ASSERT_NE(copy, nullptr);
            EXPECT_LT((copy->GetPosition() - harry->GetPosition()).Length(), 5.0f) << "on machine " << p;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Scenes, ResetTest,
                         ::testing::Values(ResetScene{"BesideTheWall", true, false, false},
                                           ResetScene{"OthersOnTheStartPoints", false, false, false},
                                           ResetScene{"TrafficQueuesAtAStart", false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });
