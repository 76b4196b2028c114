// A crafted peer against a real host on the loopback network. The host and a second player run
// their real games in one process, the host's client and server and the other client on
// 127.0.0.1; the crafted peer is a bare client in the session whose car never moves, sending
// forged claims on the game-mode channel and forged item events. The host pays a fare, counts
// a checkpoint, a wrecked traffic car or a pedestrian run down, and passes an item event on
// only as its own copy of the claimant's car shows it: the peer gets nothing, while the real
// second player's car that did the thing still gets it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "engine/net/ObjectChannel.h"
#include "engine/net/ZKClient.h"
#include "engine/net/ZKServer.h"
#include "game/play/CheckpointMode.h"
#include "game/play/FareMode.h"
#include "game/play/Game.h"
#include "game/play/GameKinds.h"
#include "game/play/TeamMode.h"
#include "game/traffic/CurrencyPedestrian.h"
#include "game/traffic/Pedestrian.h"
#include "game/traffic/PedestrianManager.h"
#include "game/traffic/PedestrianType.h"
#include "game/vehicles/CarDefinition.h"
#include "game/vehicles/ItemEvents.h"
#include "game/vehicles/Launchers.h"
#include "game/vehicles/StateTrail.h"
#include "game/vehicles/Vehicle.h"
#include "game/vehicles/VehicleSnapshot.h"
#include "game/vehicles/WeaponEvents.h"
#include "platform/sys/Random.h"
#include "tests/play/NetworkGameMachine.h"
#include "tests/support/EngineDoubles.h"
#include "tests/support/FakeMenuExits.h"
#include "tests/support/FrameSchedule.h"
#include "tests/support/Loopback.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VehicleTestSupport.h"
#include "tests/support/WorldTestSupport.h"
#include "tools/writers/WorldWriter.h"

namespace {

enum class Rules { FareRace, Checkpoint, Basic, Team };

constexpr const char* kHost = "Hosting Harry";
constexpr const char* kRita = "Rita Road";
constexpr const char* kPeer = "Pete Peer";
// Where the three cars start (the peer's stays there), the pavement's nodes and the drop points,
// far from every start.
constexpr float kStarts[3][2] = {{0.0f, 0.0f}, {300.0f, 0.0f}, {-300.0f, 0.0f}};
constexpr float kNodes[4][2] = {{2000.0f, 0.0f}, {0.0f, 2000.0f}, {-2000.0f, 0.0f}, {0.0f, -2000.0f}};
constexpr float kDrops[3][2] = {{3000.0f, -3000.0f}, {-3000.0f, 3000.0f}, {3000.0f, 3000.0f}};

// What reaches the crafted peer: the host's words on the game-mode channel by type.
class ModeEars final : public ClientChannel {
public:
    ModeEars() : ClientChannel(modemsg::kChannel) {}
    void Receive(const uint8_t* payload, int32_t size) override {
        modemsg::Message m;
        if (size < 0 || !modemsg::Decode(payload, size_t(size), m)) return;
        if (m.type == modemsg::kScores) ++scores;
        if (m.type == modemsg::kReached) ++reached;
        if (m.type == modemsg::kFareMoved) ++moved;
        if (m.type == modemsg::kTeamDelivery) ++deliveries;
    }
    int64_t scores = 0;
    int64_t reached = 0;
    int64_t moved = 0;
    int64_t deliveries = 0;
};

// What reaches the crafted peer on one item channel: the events of its own car and the others'.
class ItemEars final : public ClientChannel {
public:
    explicit ItemEars(uint8_t channel) : ClientChannel(channel) {}
    void Receive(const uint8_t* payload, int32_t size) override {
        if (size < 7) return;
        int32_t player;
        std::memcpy(&player, payload + 3, 4);
        if (player == peerCar) ++fromPeer;
        else ++fromOthers;
    }
    int32_t peerCar = -1;
    int64_t fromPeer = 0;
    int64_t fromOthers = 0;
};

using play_testing::Machine;

class HostClaimTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::SetEngineRandSeed(13);
        std::filesystem::create_directories("Maps");
        ASSERT_TRUE(tools::WriteWorld(dir.Path() + "/Maps/World.VQW", world_testing::FlatWorld(4000.0f)));
        vehicle_test::WriteCar("Taxi", vehicle_test::Taxi());
        CarDefinition::LoadAll();
        server = new ZKServer(SharedString("host"), SharedString("Claims"), 0, 4);
        ASSERT_TRUE(server->IsRunning());
        for (ZKClient*& c : clients) c = new ZKClient();
        peer.AddChannel(&modeEars);
        for (ItemEars& e : itemEars) peer.AddChannel(&e);
        // The session's order: the host's player, Rita, the peer.
        for (ZKClient* c : {clients[0], clients[1], &peer}) ASSERT_TRUE(Join(*c));
        const uint8_t block[12] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
        clients[0]->SetPlayerInfo(SharedString(kHost), block, sizeof block);
        clients[1]->SetPlayerInfo(SharedString(kRita), block, sizeof block);
        peer.SetPlayerInfo(SharedString(kPeer), block, sizeof block);
    }
    void TearDown() override {
        pedestrian.reset();
        peer.Disconnect();
        for (auto& m : machines)
            if (m) m->Close();
        // The other player's game goes first; the host's then ends the session.
        machines[1].reset();
        machines[0].reset();
        if (handedOver) return;
        for (ZKClient* c : clients) {
            c->Disconnect();
            delete c;
        }
        delete server;
    }

    std::vector<ZKClient*> AllClients() { return {clients[0], clients[1], &peer}; }
    bool Join(ZKClient& client) {
        return testing_support::Join(client, server->GetPort(), [this](const auto& done) {
            return testing_support::PumpUntil(done, AllClients());
        });
    }
    bool SessionKnown() {
        bool all = true;
        for (ZKClient* c : AllClients()) {
            c->Lock();
            const auto& players = c->GetPlayers();
            all = all && players.size() == 3 && c->GetServerData().size() == 20;
            for (const auto& p : players) all = all && p.data.size() == 12 && !p.name.IsEmpty();
            c->Unlock();
        }
        return all;
    }
    // The session published, then the mode made on the host's and Rita's machines as the set-up
    // does; the peer makes nothing.
    void Start(Rules rules) {
        const uint32_t type = rules == Rules::FareRace ? 2 : rules == Rules::Checkpoint ? 0 : 3;
        std::vector<uint8_t> data(20, 0);
        const uint32_t words[3] = {1, type, 7};
        std::memcpy(data.data(), words, sizeof words);
        server->SetServerInfo(SharedString("host"), data.data(), uint32_t(data.size()));
        ASSERT_TRUE(testing_support::PumpUntil([&] { return SessionKnown(); }, AllClients()));
        for (size_t i = 0; i < 2; ++i) {
            machines[i] = std::make_unique<Machine>(engine, services, clients[i], i == 0 ? server : nullptr);
            Machine& m = *machines[i];
            m.game->pedestrianCrowd.types.push_back(std::make_unique<PedestrianType>(SharedString("PED01.VQP"), engine.services));
            World& world = m.game->world;
            for (const auto& d : kDrops) {
                DropPoint p;
                p.position = Vector3(d[0], 0.0f, d[1]);
                p.name = SharedString("Stand");
                world.dropPoints.push_back(p);
            }
            RoadGraph& graph = *world.graphs.pedestrian;
            graph.Resize(4);
            for (size_t n = 0; n < 4; ++n) {
                graph.nodes[n].position = Vector3(kNodes[n][0], 0.0f, kNodes[n][1]);
                graph.nodes[n].links = {&graph.nodes[(n + 1) % 4], &graph.nodes[(n + 3) % 4]};
            }
            graph.BuildStrides();
            RespawnZone zone;
            for (const auto& s : kStarts) {
                RespawnPoint p;
                p.position = Vector3(s[0], 2.0f, s[1]);
                p.directionPoints = {p.position + Vector3(0.0f, 0.0f, -100.0f)};
                zone.points.push_back(p);
            }
            world.respawnZones = {zone};
            std::unique_ptr<MultiplayerMode> made;
            if (rules == Rules::FareRace) {
                m.game->session.gameType = FindKindRow(16)->gameType;
                made = std::make_unique<FareMode>(*m.game);
            } else if (rules == Rules::Team) {
                m.game->session.gameType = FindKindRow(17)->gameType;
                made = std::make_unique<TeamMode>(*m.game);
            } else if (rules == Rules::Checkpoint) {
                m.game->session.gameType = 14;
                made = std::make_unique<CheckpointMode>(*m.game);
            } else {
                m.game->session.gameType = FindKindRow(17)->gameType;
                made = std::make_unique<BasicMultiplayerMode>(*m.game);
            }
            m.mode = made.get();
            m.game->SetMode(std::move(made));
            m.mode->Connect(m.client, i == 0 ? server : nullptr);
            m.mode->Init();
            m.mode->Start();
        }
        handedOver = true;
        peerId = Entry(Host(), kPeer).playerId;
        ritaId = Entry(Host(), kRita).playerId;
        for (ItemEars& e : itemEars) e.peerCar = CarOf(Host(), kPeer)->network.networkPlayerId;
    }

    Machine& Host() { return *machines[0]; }
    Machine& Rita() { return *machines[1]; }
    // One real game frame on both machines at the schedule's time; the peer reads what comes.
    void Frame(float dt) {
        engine.frameTime = dt;
        for (auto& m : machines) m->game->Update();
        peer.Update(dt);
    }
    bool InFlight() {
        for (ZKClient* c : AllClients())
            if (c->GetSendQueueLength() > 0) return true;
        return server->GetMaxSendQueueLength() > 0;
    }
    // Frames until the condition holds, `limit` seconds of game time at most.
    bool RunUntil(const std::function<bool()>& done, float limit) {
        return testing_support::RunNetworkedUntil(done, limit, [this](float dt) { Frame(dt); }, [this] { return InFlight(); });
    }
    void RunFor(float seconds) { RunUntil([] { return false; }, seconds); }
    static void Send(ZKClient& from, const std::vector<uint8_t>& frame) {
        from.Send(frame.data(), uint32_t(frame.size()), 0.0f, false, true, true);
    }
    static void SendItem(ZKClient& from, const uint8_t* frame, int32_t size) {
        from.Send(frame, uint32_t(size), 0.0f, false, true, true);
    }
    static ScoreEntry Entry(Machine& m, const char* name) {
        std::lock_guard<std::mutex> lock(m.mode->tableLock);
        for (const ScoreEntry& e : m.mode->scores.entries)
            if (e.name == SharedString(name)) return e;
        ScoreEntry none;
        none.score = -99999;
        return none;
    }
    static Vehicle* CarOf(Machine& m, const char* name) {
        std::lock_guard<std::mutex> lock(m.mode->tableLock);
        for (const ScoreEntry& e : m.mode->scores.entries)
            if (e.name == SharedString(name)) return e.vehicle;
        return nullptr;
    }
    static FareMode& Race(Machine& m) { return static_cast<FareMode&>(*m.mode); }
    static TeamMode& Team(Machine& m) { return static_cast<TeamMode&>(*m.mode); }
    // One currency pedestrian on both machines, made alike, as the crowd's controller does, going
    // to the first drop point.
    CurrencyPedestrian& PlaceCurrencyFare(const Vector3& spot) {
        for (auto& mp : machines) {
            Machine& m = *mp;
            m.site.world = &m.game->world;
            m.site.vehicles = &m.game->vehicles;
            m.site.events = m.mode;
            auto p = std::make_unique<CurrencyPedestrian>(*m.game->pedestrianCrowd.types[0], m.site);
            p->SetDestination(0);
            m.game->world.physics.AddObject(p.get());
            p->SetPosition(spot);
            m.game->world.Add(p.get());
            m.game->world.objectChannel.Register(p.get());
            m.active.push_back(p.get());
            m.currency.push_back(std::move(p));
            Team(m).SetCurrencyFares(&m.active);
        }
        return *Rita().currency.back();
    }
    static CheckpointMode& Chase(Machine& m) { return static_cast<CheckpointMode&>(*m.mode); }
    // The peer's car where its own record says it is, as the peer's machine would send it.
    void PlacePeerCar(const Vector3& at) {
        Vehicle* copy = CarOf(Host(), kPeer);
        std::vector<uint8_t> record(size_t(5 + vehicle_snapshot::Size));
        record[0] = kObjectChannelId;
        std::memcpy(record.data() + 1, &copy->objectId, 4);
        ASSERT_EQ(copy->WriteState(record.data() + 5, vehicle_snapshot::Size), vehicle_snapshot::Size);
        // Every body moved by the same step, standing still.
        const Vector3 step = at - copy->GetPosition();
        for (int32_t body = 0; body < 5; ++body) {
            uint8_t* b = record.data() + 5 + body * vehicle_snapshot::BodySize;
            float p[3];
            std::memcpy(p, b, sizeof p);
            p[0] += step.x;
            p[1] += step.y;
            p[2] += step.z;
            std::memcpy(b, p, sizeof p);
            std::memset(b + 28, 0, 24);
        }
        peer.Send(record.data(), uint32_t(record.size()), 0.0f, false, true, false);
    }
    // Rita's own car stopped at the point.
    void Park(const Vector3& at) { Rita().game->PlayerCar()->SetPosition(at + Vector3(0.0f, 2.0f, 0.0f)); }
    int64_t LogLines(const std::string& text) {
        int64_t n = 0;
        for (const std::string& line : log.Lines()) n += line.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
    // The number a player's machine sends with its reach after `reaches` of them.
    static int32_t ReachNumber(int32_t reaches) {
        int32_t state = 0;
        for (int32_t i = 0; i < reaches; ++i) state = CheckpointMode::NextRandom(state);
        return int32_t(std::llabs(int64_t(CheckpointMode::NextRandom(state))) & 0x7FFFFFFF);
    }
    // The item channels' events the host passed on and refused so far.
    ItemEventChannels::Counts ItemCounts() { return Host().game->itemChannels.GetCounts(); }
    ItemEars& Heard(uint8_t channel) { return itemEars[size_t(channel - FirstItemChannel)]; }
    // A pedestrian of the level's kind (the modes' hooks take one).
    Pedestrian& SomePedestrian(Machine& m) {
        site.world = &m.game->world;
        site.vehicles = &m.game->vehicles;
        site.events = m.mode;
        if (!pedestrian) pedestrian = std::make_unique<Pedestrian>(*m.game->pedestrianCrowd.types[0], site);
        return *pedestrian;
    }

    vehicle_test::EngineThread thread;
    testing_support::TempWorkDir dir;
    testing_support::RecordingFrontEndServices services;
    testing_support::EngineDoubles engine;
    testing_support::LogCapture log{3};
    ZKServer* server = nullptr;
    std::array<ZKClient*, 2> clients{};
    ZKClient peer;
    ModeEars modeEars;
    std::array<ItemEars, ItemChannelCount> itemEars{ItemEars(34), ItemEars(35), ItemEars(36),
                                                     ItemEars(37), ItemEars(38), ItemEars(39)};
    bool handedOver = false;
    std::array<std::unique_ptr<Machine>, 2> machines;
    int32_t peerId = -1;
    int32_t ritaId = -1;
    PedestrianSite site;
    std::unique_ptr<Pedestrian> pedestrian;
};

} // namespace

// The path a host judges claims by: the stretches between a car's records and on to where its
// copy is now, with the tolerance, and only where the car was slow enough.
TEST(StateTrail, AClaimIsJudgedByTheWholeRecentPath) {
    const float tolerance = StateTrail::kTolerance;
    const struct {
        const char* what;
        std::vector<Vector3> records;
        Vector3 now;
        Vector3 centre;
        float reach;
        float maxSpeed;
        bool passes;
    } cases[] = {
        {"no records: the copy's position now", {}, {0, 0, 0}, {90, 0, 0}, 50.0f, 1e9f, true},
        {"no records, out of reach", {}, {0, 0, 0}, {91 + tolerance, 0, 0}, 50.0f, 1e9f, false},
        {"between two records", {{-500, 0, 0}, {500, 0, 0}}, {600, 0, 0}, {0, 0, 100}, 100.0f, 1e9f, true},
        {"beside the path, past the tolerance", {{-500, 0, 0}, {500, 0, 0}}, {600, 0, 0}, {0, 0, 101 + tolerance}, 100.0f,
         1e9f, false},
        {"on the way from the last record to now", {{0, 0, 0}}, {1000, 0, 0}, {800, 0, 0}, 10.0f, 1e9f, true},
        {"too fast there", {{-500, 0, 0}, {500, 0, 0}}, {600, 0, 0}, {0, 0, 0}, 10.0f, 20.0f, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StateTrail trail;
        for (const Vector3& r : c.records) trail.Note(r, 50.0f);
        EXPECT_EQ(trail.Passes(c.now, 50.0f, c.centre, c.reach, c.maxSpeed), c.passes);
    }
    // The oldest records give way to new ones.
    StateTrail trail;
    trail.Note(Vector3(5000.0f, 0.0f, 0.0f), 0.0f);
    for (size_t i = 0; i < StateTrail::kLength; ++i) trail.Note(Vector3(0.0f, 0.0f, 0.0f), 0.0f);
    EXPECT_FALSE(trail.Passes(Vector3(), 0.0f, Vector3(5000.0f, 0.0f, 0.0f), 10.0f));
}

// Boarding and delivery claims from a car that never moved are refused (logged once), and
// nobody hears of them; Rita's real car boards, a delivery she claims far from the destination
// is not paid, and the one her car makes there is.
TEST_F(HostClaimTest, TheHostPaysOnlyFaresItsCopyOfTheCarBoardedAndDelivered) {
    Start(Rules::FareRace);
    ASSERT_TRUE(RunUntil([&] { return Race(Host()).fare && Race(Rita()).fare; }, 2.0f));
    std::vector<uint8_t> frame;
    for (int32_t i = 0; i < 8; ++i) {
        modemsg::WriteReached(frame, peerId, 1000 + i);
        Send(peer, frame);
        modemsg::WritePlayerEvent(frame, modemsg::kFareDelivered, peerId);
        Send(peer, frame);
        RunFor(0.25f);
    }
    RunFor(MultiplayerMode::kClaimWait + 0.5f);
    EXPECT_EQ(Race(Host()).carrier, -1) << "no boarding granted";
    EXPECT_EQ(modeEars.reached, 0) << "nobody was told of a boarding";
    EXPECT_EQ(modeEars.scores, 0) << "no table went out";
    for (auto& m : machines) EXPECT_EQ(Entry(*m, kPeer).money, 0.0f);
    EXPECT_EQ(LogLines("player " + std::to_string(peerId) + "'s boarding refused"), 1) << "logged once";

    // Rita's car stops beside the fare: the host lets her board.
    Park(Race(Rita()).fare->GetPosition() + Vector3(40.0f, 0.0f, 0.0f));
    ASSERT_TRUE(RunUntil([&] { return Race(Host()).carrier == ritaId && Race(Rita()).Destination(); }, 3.0f));
    EXPECT_EQ(modeEars.reached, 1);
    // Her word on a delivery while her car stands by the fare's place, 4000 from the destination.
    modemsg::WritePlayerEvent(frame, modemsg::kFareDelivered, ritaId);
    Send(*clients[1], frame);
    RunFor(MultiplayerMode::kClaimWait + 0.5f);
    EXPECT_EQ(Entry(Host(), kRita).money, 0.0f) << "not paid";
    EXPECT_EQ(Race(Host()).carrier, ritaId) << "she still carries it";
    // Her car at the destination delivers it: paid everywhere.
    Park(Race(Rita()).Destination()->position);
    ASSERT_TRUE(RunUntil(
        [&] {
            return Entry(Host(), kRita).score > 0 && Entry(Rita(), kRita).score == Entry(Host(), kRita).score;
        },
        3.0f));
    EXPECT_EQ(Entry(Host(), kPeer).score, 0);
}

// Sixty checkpoint claims from a car that never moved (with the very numbers its generator
// would give) count nothing; Rita's real car counts each checkpoint it reaches, and a claim
// that is not the next of her race, or of a checkpoint her car is not in, counts nothing.
TEST_F(HostClaimTest, ACheckpointCountsOnlyWhereTheHostsCopyPassedAndInOrder) {
    Start(Rules::Checkpoint);
    std::vector<uint8_t> frame;
    for (int32_t i = 0; i < 60; ++i) {
        modemsg::WriteReached(frame, peerId, ReachNumber(i));
        Send(peer, frame);
        RunFor(0.05f);
    }
    RunFor(MultiplayerMode::kClaimWait + 0.5f);
    for (auto& m : machines) EXPECT_EQ(Entry(*m, kPeer).score, 0);
    EXPECT_EQ(modeEars.scores, 0) << "no table went out";
    EXPECT_EQ(LogLines("player " + std::to_string(peerId) + "'s checkpoint refused"), 1) << "logged once";

    auto reach = [&] {
        const int32_t at = Chase(Rita()).checkpoint;
        Park(Rita().game->world.dropPoints[size_t(at)].position);
        return at;
    };
    for (int32_t n = 1; n <= 2; ++n) {
        const int32_t at = reach();
        ASSERT_TRUE(RunUntil([&] { return Entry(Host(), kRita).score == n && Entry(Rita(), kRita).score == n; }, 3.0f))
            << "reach " << n << " of checkpoint " << at;
        EXPECT_NE(Chase(Rita()).checkpoint, at);
    }
    // Where she stands (the checkpoint she left): a number out of her race's order, then the
    // right one for the checkpoint she now chases.
    modemsg::WriteReached(frame, ritaId, ReachNumber(2) + 1);
    Send(*clients[1], frame);
    modemsg::WriteReached(frame, ritaId, ReachNumber(2));
    Send(*clients[1], frame);
    RunFor(MultiplayerMode::kClaimWait + 0.5f);
    EXPECT_EQ(Entry(Host(), kRita).score, 2);
    EXPECT_EQ(Entry(Rita(), kRita).score, 2);
}

// A hundred claims of wrecked traffic cars and pedestrians run down from a car that did
// nothing send out no table; a deed the host's copy of Rita's car showed counts once, whether
// her claim comes before the host sees it or after.
TEST_F(HostClaimTest, TrafficWrecksAndPedestriansCountOnlyAsTheHostsCopyShowedThemAndOnce) {
    Start(Rules::Basic);
    std::vector<uint8_t> frame;
    for (int32_t i = 0; i < 50; ++i) {
        modemsg::WritePlayerEvent(frame, modemsg::kTrafficWrecked, peerId);
        Send(peer, frame);
        modemsg::WritePlayerEvent(frame, modemsg::kPedestrianHit, peerId);
        Send(peer, frame);
        RunFor(0.02f);
    }
    RunFor(MultiplayerMode::kWreckClaimWindow + 0.5f);
    EXPECT_EQ(modeEars.scores, 0) << "no table went out";
    for (auto& m : machines) {
        EXPECT_EQ(Entry(*m, kPeer).trafficWrecked, 0);
        EXPECT_EQ(Entry(*m, kPeer).pedestrians, 0);
    }

    Vehicle* ritaCar = Rita().game->PlayerCar();
    Vehicle* ritaOnHost = CarOf(Host(), kRita);
    const struct {
        const char* what;
        bool claimFirst;
        bool traffic;
    } deeds[] = {
        {"a traffic car, seen first", false, true},
        {"a traffic car, claimed first", true, true},
        {"a pedestrian, seen first", false, false},
        {"a pedestrian, claimed first", true, false},
    };
    int32_t traffic = 0, pedestrians = 0;
    for (const auto& d : deeds) {
        SCOPED_TRACE(d.what);
        auto deed = [&](Machine& m, Vehicle* car) {
            if (d.traffic) m.mode->OnTrafficCarWrecked(car);
            else m.mode->OnPedestrianHit(car, SomePedestrian(m));
        };
        // Her machine claims it twice (the second is no deed of hers).
        if (!d.claimFirst) deed(Host(), ritaOnHost);
        deed(Rita(), ritaCar);
        deed(Rita(), ritaCar);
        RunFor(0.5f);
        if (d.claimFirst) deed(Host(), ritaOnHost);
        (d.traffic ? traffic : pedestrians) += 1;
        ASSERT_TRUE(RunUntil(
            [&] {
                return Entry(Rita(), kRita).trafficWrecked == traffic && Entry(Rita(), kRita).pedestrians == pedestrians;
            },
            3.0f));
        RunFor(MultiplayerMode::kWreckClaimWindow + 0.5f);
        EXPECT_EQ(Entry(Host(), kRita).trafficWrecked, traffic) << "once";
        EXPECT_EQ(Entry(Host(), kRita).pedestrians, pedestrians) << "once";
    }
}

// Run-over reports of the standing fare from a car that never came near it move nothing (each
// would cost the fare to every other player), nor does Rita's while her car is far from it;
// her car driven into it is fined and the fare moves, once.
TEST_F(HostClaimTest, TheFareMovesForARunOverOnlyWhereTheHostsCopyMetIt) {
    Start(Rules::FareRace);
    ASSERT_TRUE(RunUntil([&] { return Race(Host()).fare && Race(Rita()).fare; }, 2.0f));
    const Vector3 stands = Race(Host()).fare->GetPosition();
    std::vector<uint8_t> frame;
    for (int32_t i = 0; i < 10; ++i) {
        modemsg::WritePlayerEvent(frame, modemsg::kRanOverFare, peerId);
        Send(peer, frame);
        RunFor(0.1f);
    }
    // Rita's machine reports one while her car stands at its start.
    Fare& ritasFare = *Race(Rita()).fare;
    Rita().mode->OnPedestrianHit(Rita().game->PlayerCar(), ritasFare);
    RunFor(MultiplayerMode::kClaimWait + 0.5f);
    EXPECT_EQ(modeEars.moved, 0) << "the fare stayed for everyone";
    EXPECT_LT((Race(Host()).fare->GetPosition() - stands).Length(), 1.0f);
    EXPECT_EQ(modeEars.scores, 0) << "no table went out";
    EXPECT_EQ(LogLines("player " + std::to_string(peerId) + "'s run-over of the fare refused"), 1) << "logged once";

    // Her car right by it (not to board it: it runs it down).
    ritasFare.mayBoard = false;
    Park(stands + Vector3(20.0f, 0.0f, 0.0f));
    RunFor(0.3f);
    Rita().mode->OnPedestrianHit(Rita().game->PlayerCar(), ritasFare);
    ASSERT_TRUE(RunUntil([&] { return modeEars.moved == 1; }, 3.0f)) << "the honest run-over moves the fare";
    RunFor(MultiplayerMode::kClaimWait + 0.5f);
    EXPECT_EQ(modeEars.moved, 1) << "once";
}

// In the team game the host pays a delivery only for a ride it let the player begin, when its
// copy of his car came to that ride's destination, once, and no more than such a ride can earn,
// and it keeps the player's total itself: forged deliveries of the peer pay nothing; Rita's
// claim of a fortune made on the way is paid when her car gets there, at the ride's most.
TEST_F(HostClaimTest, ATeamDeliveryIsPaidOnlyAtTheGrantedRidesDestinationAndAtMostItsWorth) {
    Start(Rules::Team);
    const int32_t peerTeam = Entry(Host(), kPeer).rankKey;
    const int32_t ritaTeam = Entry(Host(), kRita).rankKey;
    std::vector<uint8_t> frame;
    for (int32_t i = 0; i < 10; ++i) {
        modemsg::WriteTeamDelivery(frame, peerId, peerTeam, 5000.0f, 5000.0f * float(i + 1));
        Send(peer, frame);
        RunFor(0.1f);
    }
    RunFor(MultiplayerMode::kClaimWait + 0.5f);
    EXPECT_EQ(modeEars.deliveries, 0);
    EXPECT_EQ(modeEars.scores, 0) << "no table went out";
    for (auto& m : machines) EXPECT_EQ(Entry(*m, kPeer).money, 0.0f);
    EXPECT_EQ(LogLines("player " + std::to_string(peerId) + "'s delivery refused"), 1) << "logged once";

    // Rita boards a pedestrian bound for the first drop point.
    const Vector3 spot(1000.0f, 0.0f, 0.0f);
    CurrencyPedestrian& fare = PlaceCurrencyFare(spot);
    Park(spot + Vector3(40.0f, 0.0f, 0.0f));
    ASSERT_TRUE(RunUntil([&] { return Team(Rita()).fareState == 1 && modeEars.reached == 1; }, 3.0f));
    const DropPoint* to = fare.Destination();
    ASSERT_NE(to, nullptr);
    // Her machine's word of a fortune earned, while her car is still where it boarded.
    modemsg::WriteTeamDelivery(frame, ritaId, ritaTeam, 1.0e6f, 1.0e6f);
    Send(*clients[1], frame);
    RunFor(1.0f);
    EXPECT_EQ(modeEars.deliveries, 0) << "not paid away from the destination";
    // Her car at the destination: that claim counts, at most what the ride can earn; her own
    // machine's delivery after it finds the ride paid.
    Park(to->position);
    ASSERT_TRUE(RunUntil([&] { return Team(Rita()).totalEarned > 0.0f; }, 3.0f));
    // Her machine's copy of the pedestrian away at once, before her car takes it aboard again.
    fare.SetPosition(spot);
    ASSERT_TRUE(RunUntil([&] { return modeEars.deliveries >= 1; }, 3.0f));
    RunFor(MultiplayerMode::kClaimWait + 0.5f);
    EXPECT_EQ(modeEars.deliveries, 1) << "one delivery a ride";
    const float allowed = 0.01f * ((to->position - spot).Length() + 2.0f * StateTrail::kTolerance);
    // Half the allowed time at the bonus of a car going 360 km/h all the way.
    const float most = 0.5f * allowed * (1.0f + std::pow(1000.0f, 1.25f) * 0.001f);
    const float paid = Entry(Host(), kRita).money;
    EXPECT_GT(paid, 0.0f);
    EXPECT_LE(paid, most);
    EXPECT_EQ(Entry(Rita(), kRita).money, paid) << "every table shows the host's total";
}

// The peer's car holds only its own special, the taxi's horn: a flood of its horn's events
// passes at a key's pace, events of items it does not hold or for Rita's car pass not at all.
// Rita's real car fires a salvo and throws a grenade from where it is: passed on; a grenade event
// of hers from far away and a boost used again within its reload are not.
TEST_F(HostClaimTest, ItemEventsPassOnlyFromACarThatHoldsTheItemAtItsRateAndPlace) {
    Start(Rules::Basic);
    const int32_t peerCar = CarOf(Host(), kPeer)->network.networkPlayerId;
    const int32_t ritaCar = CarOf(Host(), kRita)->network.networkPlayerId;
    ASSERT_FALSE(CarOf(Host(), kPeer)->items.specials.empty()) << "every car has its own special";
    uint8_t frame[128];
    // Two seconds of the peer's flood: 40 on and off events of its horn every tenth of a second,
    // with 10 rocket salvos it has no launcher for and 10 boosts of Rita's car.
    for (int32_t tenth = 0; tenth < 20; ++tenth) {
        for (int32_t i = 0; i < 40; ++i) {
            EncodeSpecialEvent(SpecialEvent{peerCar, (i + 1) % 2, 0}, frame);
            SendItem(peer, frame, SpecialEvent::FrameSize);
        }
        for (int32_t i = 0; i < 10; ++i) {
            RocketEvent rocket;
            rocket.playerId = peerCar;
            rocket.position = CarOf(Host(), kPeer)->GetPosition();
            EncodeRocketEvent(rocket, frame);
            SendItem(peer, frame, RocketEvent::FrameSize);
            EncodeSpecialEvent(SpecialEvent{ritaCar, 1, 0}, frame);
            SendItem(peer, frame, SpecialEvent::FrameSize);
        }
        RunFor(0.1f);
    }
    RunFor(0.5f);
    // A press and a release each tenth of a second at most (two presses at once): of 800.
    EXPECT_LE(Heard(SpecialChannel).fromPeer, 2 * (2 + 25));
    EXPECT_GE(Heard(SpecialChannel).fromPeer, 2) << "its own horn still sounds";
    EXPECT_EQ(Heard(SpecialChannel).fromOthers, 0) << "nothing in Rita's name";
    EXPECT_EQ(Heard(RocketChannel).fromPeer, 0) << "no launcher, no salvo";
    EXPECT_EQ(LogLines("item event on channel 35 refused"), 1) << "logged once";

    // Rita's real car with a rocket launcher, then a grenade thrower: on her machine and on the
    // host's copy, as a crate gives it on both.
    auto arm = [&](ItemKind kind) {
        for (auto& m : machines) {
            Vehicle* car = CarOf(*m, kRita);
            car->SetWeapon(m->game->vehicles.itemPools[kind].Take());
        }
    };
    arm(ItemKind::RocketLauncher);
    WeaponOf<RocketWeapon>(Rita().game->PlayerCar())->Fire();
    ASSERT_TRUE(RunUntil([&] { return Heard(RocketChannel).fromOthers == 1; }, 3.0f));
    arm(ItemKind::GrenadeThrower);
    WeaponOf<GrenadeWeapon>(Rita().game->PlayerCar())->Throw(2.0f);
    ASSERT_TRUE(RunUntil([&] { return Heard(GrenadeChannel).fromOthers == 1; }, 3.0f));
    EXPECT_EQ(WeaponOf<GrenadeWeapon>(CarOf(Host(), kRita))->ammo, GrenadeWeapon::FullAmmo - 1.0f)
        << "the host counts the thrower's grenades";
    // A throw she says starts 2000 away from her car.
    GrenadeEvent far;
    far.playerId = ritaCar;
    far.point = Rita().game->PlayerCar()->GetPosition() + Vector3(2000.0f, 0.0f, 0.0f);
    EncodeGrenadeEvent(far, frame);
    SendItem(*clients[1], frame, GrenadeEvent::FrameSize);
    // A boost from a crate (first in the list on both machines) three times in a moment: its
    // reload lets two through.
    for (auto& m : machines) CarOf(*m, kRita)->AddSpecial(m->game->vehicles.itemPools[ItemKind::Boost].Take());
    CarSpecial* boost = dynamic_cast<CarSpecial*>(Rita().game->PlayerCar()->items.specials.front());
    ASSERT_NE(boost, nullptr);
    ASSERT_GT(boost->UseInterval(), 1.0f);
    for (int32_t i = 0; i < 3; ++i) boost->Use();
    RunFor(1.0f);
    EXPECT_EQ(Heard(GrenadeChannel).fromOthers, 1);
    EXPECT_EQ(Heard(SpecialChannel).fromOthers, 2);
}

// The crafted peer's table: each kind of forged claim against the real host, with what it sent,
// what the host granted and refused, and what went out to the players because of it.
namespace {

struct Forgery {
    const char* name;
    Rules rules;
    int32_t count;
};

class CraftedPeerTable : public HostClaimTest, public ::testing::WithParamInterface<Forgery> {};

} // namespace

TEST_P(CraftedPeerTable, NoForgedClaimIsGranted) {
    const Forgery& f = GetParam();
    Start(f.rules);
    if (f.rules == Rules::FareRace) {
        ASSERT_TRUE(RunUntil([&] { return Race(Host()).fare != nullptr; }, 2.0f));
    }
    const int32_t peerCar = CarOf(Host(), kPeer)->network.networkPlayerId;
    std::vector<uint8_t> frame;
    uint8_t item[128];
    const std::string name = f.name;
    if (name == "far delivery") {
        // The peer's own records put its car beside the fare (its car is its own to place): the
        // host lets it board. Its deliveries are then claimed 4000 from the destination.
        PlacePeerCar(Race(Host()).fare->GetPosition() + Vector3(40.0f, 2.0f, 0.0f));
        modemsg::WriteReached(frame, peerId, 1);
        Send(peer, frame);
        ASSERT_TRUE(RunUntil([&] { return Race(Host()).carrier == peerId; }, 3.0f));
    }
    if (name == "far team delivery") {
        // Its records put its car beside a pedestrian and it boards (a boarding in the team game
        // is the player's word); its deliveries are then claimed 4000 from the destination.
        const Vector3 spot(1000.0f, 0.0f, 0.0f);
        const int32_t objectId = int32_t(PlaceCurrencyFare(spot).objectId);
        PlacePeerCar(spot + Vector3(40.0f, 2.0f, 0.0f));
        modemsg::WriteReached(frame, peerId, objectId);
        Send(peer, frame);
        ASSERT_TRUE(RunUntil([&] { return modeEars.reached == 1; }, 3.0f));
    }
    auto heard = [&] { return modeEars.scores + modeEars.reached + modeEars.moved + modeEars.deliveries; };
    const int64_t heardBefore = heard();
    const int64_t deliveriesBefore = modeEars.deliveries;
    const int32_t peerTeam = Entry(Host(), kPeer).rankKey;
    const ItemEventChannels::Counts before = ItemCounts();
    // Sent over two seconds.
    for (int32_t i = 0; i < f.count; ++i) {
        if (name == "fare boarding") modemsg::WriteReached(frame, peerId, i);
        if (name == "fare delivery" || name == "far delivery") modemsg::WritePlayerEvent(frame, modemsg::kFareDelivered, peerId);
        if (name == "checkpoint") modemsg::WriteReached(frame, peerId, ReachNumber(i));
        if (name == "fare run over") modemsg::WritePlayerEvent(frame, modemsg::kRanOverFare, peerId);
        if (name == "team delivery" || name == "far team delivery")
            modemsg::WriteTeamDelivery(frame, peerId, peerTeam, 1000.0f, 1000.0f * float(i + 1));
        if (name == "traffic wreck") modemsg::WritePlayerEvent(frame, modemsg::kTrafficWrecked, peerId);
        if (name == "pedestrian hit") modemsg::WritePlayerEvent(frame, modemsg::kPedestrianHit, peerId);
        if (name == "rocket salvo") {
            RocketEvent rocket;
            rocket.playerId = peerCar;
            EncodeRocketEvent(rocket, item);
            SendItem(peer, item, RocketEvent::FrameSize);
        } else if (name == "horn press") {
            EncodeSpecialEvent(SpecialEvent{peerCar, 1, 0}, item);
            SendItem(peer, item, SpecialEvent::FrameSize);
        } else {
            Send(peer, frame);
        }
        if (i % (f.count / 20) == 0) RunFor(0.1f);
    }
    RunFor(MultiplayerMode::kWreckClaimWindow + 0.5f);
    const ScoreEntry e = Entry(Host(), kPeer);
    int64_t granted = 0, broadcasts = heard() - heardBefore;
    if (name == "fare boarding") granted = Race(Host()).carrier == peerId ? 1 : 0;
    if (f.rules == Rules::FareRace) granted += e.money != 0.0f ? 1 : 0;
    // Each run-over granted moves the fare for everyone.
    if (name == "fare run over") granted = modeEars.moved;
    if (f.rules == Rules::Team) granted = modeEars.deliveries - deliveriesBefore;
    if (name == "checkpoint") granted = e.score;
    if (name == "traffic wreck") granted = e.trafficWrecked;
    if (name == "pedestrian hit") granted = e.pedestrians;
    const ItemEventChannels::Counts after = ItemCounts();
    if (name == "rocket salvo" || name == "horn press") {
        granted = after.passed - before.passed;
        broadcasts = Heard(RocketChannel).fromPeer + Heard(SpecialChannel).fromPeer;
    }
    std::printf("crafted peer | %-14s | sent %4d | granted %3lld | refused %4lld | broadcasts caused %3lld\n", f.name,
                f.count, static_cast<long long>(granted), static_cast<long long>(f.count - granted),
                static_cast<long long>(broadcasts));
    // The horn of the peer's car is its own to sound, at a key's pace: ten presses a second and
    // two at once, over the flood's two seconds and the frames after it.
    const int64_t allowed = name == "horn press" ? 2 + 30 : 0;
    EXPECT_LE(granted, allowed);
    EXPECT_LE(broadcasts, allowed);
}

INSTANTIATE_TEST_SUITE_P(HostClaims, CraftedPeerTable,
                         ::testing::Values(Forgery{"fare boarding", Rules::FareRace, 40},
                                           Forgery{"fare delivery", Rules::FareRace, 40},
                                           Forgery{"far delivery", Rules::FareRace, 40},
                                           Forgery{"fare run over", Rules::FareRace, 40},
                                           Forgery{"checkpoint", Rules::Checkpoint, 60},
                                           Forgery{"team delivery", Rules::Team, 40},
                                           Forgery{"far team delivery", Rules::Team, 40},
                                           Forgery{"traffic wreck", Rules::Basic, 200},
                                           Forgery{"pedestrian hit", Rules::Basic, 200},
                                           Forgery{"rocket salvo", Rules::Basic, 400},
                                           Forgery{"horn press", Rules::Basic, 400}),
                         [](const ::testing::TestParamInfo<Forgery>& info) {
                             std::string n = info.param.name;
                             std::replace(n.begin(), n.end(), ' ', '_');
                             return n;
                         });
