// The network game's modes on the loopback network: a host and a second player in one process,
// each with its own game and world, the host's client and server and the other client on
// 127.0.0.1. Checkpoints reached score on the host and reach every table; the score limit ends
// the game on both machines and each hands one final table to its menus; the host's end of
// the session decides the game for a client; quick messages keep their pace.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "engine/core/Camera.h"
#include "engine/net/ZKClient.h"
#include "engine/net/ZKServer.h"
#include "game/play/CheckpointMode.h"
#include "game/play/Game.h"
#include "game/traffic/PedestrianManager.h"
#include "game/vehicles/CarDefinition.h"
#include "game/vehicles/Vehicle.h"
#include "platform/sys/Random.h"
#include "tests/support/EngineDoubles.h"
#include "tests/support/FakeInputDevice.h"
#include "tests/support/FakeMenuExits.h"
#include "tests/support/FrameSchedule.h"
#include "tests/support/Loopback.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VehicleTestSupport.h"
#include "tests/support/WorldTestSupport.h"
#include "tools/writers/WorldWriter.h"

namespace {

using testing_support::FrameSchedule;

std::vector<uint8_t> SessionData(uint32_t type, uint32_t seed, uint8_t minutes, uint8_t points) {
    std::vector<uint8_t> b(20, 0);
    const uint32_t words[3] = {1, type, seed};
    std::memcpy(b.data(), words, sizeof words);
    b[16] = minutes;
    b[17] = points;
    return b;
}

struct Machine {
    Machine(testing_support::EngineDoubles& engine, testing_support::RecordingFrontEndServices& services) {
        game = std::make_unique<Game>(engine.services, &exits, &services);
        for (int calls = 0; !game->IsReady() && calls < 1000; ++calls) game->Load();
    }
    ~Machine() {
        if (mode) mode->Disconnect();
        game->Reset(true);
        game.reset();
    }
    testing_support::FakeMenuExits exits;
    std::unique_ptr<Game> game;
    CheckpointMode* mode = nullptr;
};

class NetworkModeTest : public ::testing::Test {
protected:
    static constexpr float kDrop[3][2] = {{1000.0f, 0.0f}, {-1000.0f, 500.0f}, {0.0f, -1200.0f}};

    void SetUp() override {
        plat::SetEngineRandSeed(5);
        std::filesystem::create_directories("Maps");
        ASSERT_TRUE(tools::WriteWorld(dir.Path() + "/Maps/World.VQW", world_testing::FlatWorld(4000.0f)));
        vehicle_test::WriteCar("Taxi", vehicle_test::Taxi());
        CarDefinition::LoadAll();
        server = std::make_unique<ZKServer>(SharedString("host"), SharedString("Race"), 0, 4);
        ASSERT_TRUE(server->IsRunning());
        for (ZKClient* c : {&hostClient, &joiner}) ASSERT_TRUE(Join(*c));
        const uint8_t block[12] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
        hostClient.SetPlayerInfo(SharedString("Hosting Harry"), block, sizeof block);
        joiner.SetPlayerInfo(SharedString("John Dough"), block, sizeof block);
    }
    void TearDown() override {
        host.reset();
        other.reset();
        joiner.Disconnect();
        hostClient.Disconnect();
        server.reset();
    }

    // Updates the clients and runs the condition until it holds (at most 10 s).
    bool PumpUntil(const std::function<bool()>& done) { return testing_support::PumpUntil(done, {&hostClient, &joiner}); }
    bool Join(ZKClient& client) {
        return testing_support::Join(client, server->GetPort(), [this](const auto& done) { return PumpUntil(done); });
    }
    // Both clients know both players with their blocks and the session's data.
    bool SessionKnown() {
        bool all = true;
        for (ZKClient* c : {&hostClient, &joiner}) {
            c->Lock();
            const auto& players = c->GetPlayers();
            all = all && players.size() == 2 && c->GetServerData().size() == 20;
            for (const auto& p : players) all = all && p.data.size() == 12 && !p.name.IsEmpty();
            c->Unlock();
        }
        return all;
    }
    // The session published, then a checkpoint race made on each machine as the set-up does.
    void Start(uint32_t type, uint8_t minutes, uint8_t points) {
        const std::vector<uint8_t> data = SessionData(type, 7, minutes, points);
        server->SetServerInfo(SharedString("host"), data.data(), uint32_t(data.size()));
        ASSERT_TRUE(PumpUntil([&] { return SessionKnown(); }));
        host = std::make_unique<Machine>(engine, services);
        other = std::make_unique<Machine>(engine, services);
        for (Machine* m : {host.get(), other.get()}) {
            for (const auto& d : kDrop) {
                DropPoint p;
                p.position = Vector3(d[0], 0.0f, d[1]);
                p.name = SharedString("Checkpoint");
                m->game->world.dropPoints.push_back(p);
            }
            m->game->session.gameType = 14 + int32_t(type);
            auto made = std::make_unique<CheckpointMode>(*m->game);
            m->mode = made.get();
            m->game->SetMode(std::move(made));
            m->mode->Connect(m == host.get() ? &hostClient : &joiner, m == host.get() ? server.get() : nullptr);
            m->mode->Init();
            m->mode->Start();
        }
        // The cars' records travel as in the game (each machine sends its own car's when a test
        // moves it): the host judges a reach by its copy of the car.
        hostClient.AddChannel(&host->game->world.objectChannel);
        server->AddChannel(&host->game->world.objectChannel);
        joiner.AddChannel(&other->game->world.objectChannel);
    }
    // One frame on both machines at the schedule's time.
    void Frame(float dt) {
        engine.frameTime = dt;
        for (Machine* m : {host.get(), other.get()}) {
            (m == host.get() ? hostClient : joiner).Update(dt);
            m->mode->Update(dt);
        }
    }
    // Whether a guaranteed frame one machine sent is still on its way: not yet acknowledged by
    // the machine it went to (the host hears on its network thread, the others in their frames).
    bool InFlight() {
        return hostClient.GetSendQueueLength() > 0 || joiner.GetSendQueueLength() > 0 ||
               (server && server->GetMaxSendQueueLength() > 0);
    }
    // Frames until the condition holds, `limit` seconds of game time at most.
    bool RunUntil(const std::function<bool()>& done, float limit) {
        return testing_support::RunNetworkedUntil(done, limit, [this](float dt) { Frame(dt); }, [this] { return InFlight(); });
    }
    // Frames of no game time until what the network carries has arrived and been applied on
    // both machines (at most 10 s of waiting): arrival takes real time, not game time.
    bool Settle(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            Frame(0.0f);
            std::this_thread::yield();
        }
        return done();
    }
    static int32_t Score(CheckpointMode& mode, const char* name) {
        std::lock_guard<std::mutex> lock(mode.tableLock);
        for (const ScoreEntry& e : mode.scores.entries)
            if (e.name == SharedString(name)) return e.score;
        return -99;
    }
    void Reach(Machine& m) {
        DropPoint& p = m.game->world.dropPoints[size_t(m.mode->checkpoint)];
        m.game->PlayerCar()->SetPosition(p.position + Vector3(0.0f, 5.0f, 0.0f));
        SendRecord(m);
    }
    // The machine's own car's record goes out now.
    static void SendRecord(Machine& m) { m.game->world.objectChannel.Update(0.0f); }

    vehicle_test::EngineThread thread;
    testing_support::TempWorkDir dir;
    testing_support::RecordingFrontEndServices services;
    testing_support::EngineDoubles engine;
    testing_support::LogCapture log{3};
    std::unique_ptr<ZKServer> server;
    ZKClient hostClient, joiner;
    std::unique_ptr<Machine> host, other;
};

} // namespace

TEST_F(NetworkModeTest, CheckpointsScoreOnTheHostAndTheScoreLimitEndsTheGameEverywhere) {
    Start(0, 0, 2);
    ASSERT_NE(host->game->PlayerCar(), nullptr);
    ASSERT_NE(other->game->PlayerCar(), nullptr);
    EXPECT_NE(host->game->PlayerCar(), other->game->PlayerCar());
    ASSERT_EQ(host->game->vehicles.vehicles.size(), 2u) << "every player's car on every machine";
    ASSERT_EQ(other->game->vehicles.vehicles.size(), 2u);
    EXPECT_EQ(host->mode->timeLeft, MultiplayerMode::kNoTimeLimit);
    EXPECT_EQ(host->mode->scoreLimit, 2);
    EXPECT_EQ(host->mode->ownChain, 1);
    EXPECT_EQ(host->mode->checkpoint, 7 % 3) << "the session's seed picks the first checkpoint";

    // The second player reaches his checkpoint: the host counts it and both tables show it.
    const int32_t first = other->mode->checkpoint;
    Reach(*other);
    Frame(0.016f);
    ASSERT_TRUE(Settle([&] { return Score(*host->mode, "John Dough") == 1 && Score(*other->mode, "John Dough") == 1; }));
    EXPECT_NE(other->mode->checkpoint, first) << "his own chain moved on";
    EXPECT_EQ(host->mode->checkpoint, 7 % 3) << "the host's own chain did not";
    EXPECT_EQ(Score(*host->mode, "Hosting Harry"), 0);
    EXPECT_TRUE(host->exits.calls.empty());

    // The second reach is the limit: banner and fade on both machines, then one table each.
    Reach(*other);
    Frame(0.016f);
    ASSERT_TRUE(Settle([&] { return host->mode->finishing && other->mode->finishing; }));
    EXPECT_EQ(host->mode->endedByScore, 1);
    EXPECT_EQ(other->mode->endedByScore, 1);
    ASSERT_TRUE(RunUntil([&] { return host->mode->handedOver && other->mode->handedOver; }, 7.0f));
    RunUntil([] { return false; }, 1.0f);
    for (Machine* m : {host.get(), other.get()}) {
        EXPECT_EQ(m->exits.calls, std::vector<std::string>{"ShowMultiplayerScore"});
        ASSERT_EQ(m->exits.table.rows.size(), 2u);
        EXPECT_EQ(m->exits.table.rows[0].name, SharedString("John Dough"));
        EXPECT_EQ(m->exits.table.rows[0].score, 2);
        EXPECT_EQ(m->exits.table.rows[1].score, 0);
        EXPECT_EQ(m->exits.table.titles[1], SharedString("John Dough"));
        EXPECT_EQ(m->exits.table.kind, 14);
    }
}

TEST_F(NetworkModeTest, TheSharedCheckpointMovesForEveryoneAndWantsASlowCar) {
    Start(1, 0, 0);
    ASSERT_EQ(host->mode->ownChain, 0);
    const int32_t first = host->mode->checkpoint;
    ASSERT_EQ(other->mode->checkpoint, first);
    // Too fast: nothing.
    Reach(*other);
    other->game->PlayerCar()->ChassisBody()->SetLinearVelocity(Vector3(60.0f, 0.0f, 0.0f));
    other->mode->Update(0.016f);
    EXPECT_TRUE(other->game->world.dropPoints[size_t(first)].IsActive());
    other->game->PlayerCar()->ChassisBody()->SetLinearVelocity(Vector3());
    Reach(*other);
    Frame(0.016f);
    ASSERT_TRUE(Settle([&] { return host->mode->checkpoint != first && other->mode->checkpoint != first; }));
    EXPECT_EQ(host->mode->checkpoint, other->mode->checkpoint) << "one checkpoint for all";
    EXPECT_EQ(Score(*host->mode, "John Dough"), 1);
}

TEST_F(NetworkModeTest, KillsQuickMessagesAndTheHostsEnd) {
    Start(0, 1, 0);
    EXPECT_FLOAT_EQ(host->mode->timeLeft, 60.0f);
    Vehicle* harry = host->game->PlayerCar();
    Vehicle* johnOnHost = nullptr;
    for (Vehicle* v : host->game->vehicles.vehicles)
        if (v != harry) johnOnHost = v;
    // On the second machine: the host's car kills John's, then John wrecks his own.
    Vehicle* john = other->game->PlayerCar();
    Vehicle* harryThere = nullptr;
    for (Vehicle* v : other->game->vehicles.vehicles)
        if (v != john) harryThere = v;
    ASSERT_NE(harryThere, nullptr);
    ASSERT_NE(johnOnHost, nullptr);
    // The host's copy shows the wreck as John's records bring it: the host counts his claim.
    john->damage.health = 0.0f;
    SendRecord(*other);
    ASSERT_TRUE(Settle([&] { return johnOnHost->IsWrecked(); }));
    other->mode->OnVehicleDestroyed(harryThere, john);
    other->mode->OnVehicleDestroyed(john, john);
    auto entry = [](CheckpointMode& mode, const char* name) {
        std::lock_guard<std::mutex> lock(mode.tableLock);
        for (const ScoreEntry& e : mode.scores.entries)
            if (e.name == SharedString(name)) return e;
        return ScoreEntry();
    };
    ASSERT_TRUE(Settle([&] { return entry(*other->mode, "John Dough").deaths == 2 && entry(*host->mode, "John Dough").deaths == 2; }));
    EXPECT_EQ(entry(*other->mode, "Hosting Harry").kills, 1);
    EXPECT_EQ(entry(*other->mode, "John Dough").score, -1) << "a wrecked own car costs a point";
    EXPECT_EQ(entry(*host->mode, "John Dough").deaths, 2);

    // Quick messages: one a second at most; they reach both machines.
    other->mode->BroadcastTickerText(222001);
    other->mode->BroadcastTickerText(222002);
    ASSERT_TRUE(Settle([&] { return !host->mode->messages.empty() && !other->mode->messages.empty(); }));
    EXPECT_EQ(host->mode->messages.size(), 1u);
    EXPECT_EQ(host->mode->messages[0].textId, 222001);
    EXPECT_TRUE(RunUntil([&] { return host->mode->messages.empty(); }, 3.0f)) << "shown for two seconds";

    // The host ends the session: the client's game is decided by time, not score.
    host->game->client = &hostClient;
    host->game->server = server.get();
    const uint8_t ended[8] = {117, 0, 0, 0, 0xFF, 0xFF, 0, 0};
    server->SendTo(ended, sizeof ended, -1, 0.0f, false, true, true);
    ASSERT_TRUE(Settle([&] { return other->mode->finishing != 0; }));
    EXPECT_EQ(other->mode->endedByScore, 0);
    host->game->client = nullptr;
    host->game->server = nullptr;
}

// A player may send while fewer than five quick messages are shown, and only the nine of the
// keys: five shown from the host hold his key back until they have gone.
TEST_F(NetworkModeTest, AtMostFiveQuickMessagesShowAndOnlyTheKeysTexts) {
    Start(0, 0, 0);
    int32_t harry = -1;
    {
        std::lock_guard<std::mutex> lock(host->mode->tableLock);
        for (const ScoreEntry& e : host->mode->scores.entries)
            if (e.name == SharedString("Hosting Harry")) harry = e.playerId;
    }
    ASSERT_GE(harry, 0);
    std::vector<uint8_t> frame;
    for (int32_t i = 0; i < 5; ++i) {
        modemsg::WriteQuickMessage(frame, harry, 222000 + i);
        server->SendTo(frame.data(), uint32_t(frame.size()), -1, 0.0f, false, true, true);
    }
    ASSERT_TRUE(Settle([&] { return other->mode->messages.size() == 5 && host->mode->messages.size() == 5; }));
    // The cooldown is long over (it starts at 10 s): the five shown alone hold the key back.
    EXPECT_GT(other->mode->messageCooldown, MultiplayerMode::kMessageInterval);
    other->mode->BroadcastTickerText(222008);
    // Frames of no game time (the five shown do not age) until the network is quiet, and some
    // after: a sixth sent would have reached the host by then however loaded the machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int32_t quiet = 0; quiet < 50 && std::chrono::steady_clock::now() < deadline;) {
        quiet = InFlight() ? 0 : quiet + 1;
        Frame(0.0f);
        std::this_thread::yield();
    }
    EXPECT_EQ(host->mode->messages.size(), 5u) << "a sixth while five are shown";
    ASSERT_TRUE(RunUntil([&] { return other->mode->messages.empty() && host->mode->messages.empty(); }, 3.0f));

    // A text no key sends goes nowhere and does not start the cooldown; a key's text goes out.
    for (int32_t text : {221999, 222009, 0}) other->mode->BroadcastTickerText(text);
    EXPECT_GT(other->mode->messageCooldown, MultiplayerMode::kMessageInterval);
    other->mode->BroadcastTickerText(222008);
    EXPECT_EQ(other->mode->messageCooldown, 0.0f);
    ASSERT_TRUE(Settle([&] { return host->mode->messages.size() == 1 && other->mode->messages.size() == 1; }));
    EXPECT_EQ(host->mode->messages[0].textId, 222008);
}

// The time limit decides the race on every machine when the lobby's minute of play has passed,
// however uneven the frames: the banner says time, and five seconds later each machine hands
// over one table.
TEST_F(NetworkModeTest, TheTimeLimitEndsTheRaceOnEveryMachine) {
    Start(0, 1, 0);
    for (Machine* m : {host.get(), other.get()}) EXPECT_FLOAT_EQ(m->mode->timeLeft, 60.0f);
    // Every frame is game time here, also one while a message is on its way.
    const FrameSchedule uneven = testing_support::UnevenFrames();
    float played = 0.0f;
    for (int32_t n = 0; played < 59.5f && !host->mode->finishing && !other->mode->finishing; ++n) {
        Frame(uneven(n));
        played += uneven(n);
    }
    ASSERT_FALSE(host->mode->finishing || other->mode->finishing)
        << "decided early, after " << played << " s, " << host->mode->timeLeft << " s left";
    ASSERT_TRUE(RunUntil([&] { return host->mode->finishing && other->mode->finishing; }, 1.0f))
        << host->mode->timeLeft << " and " << other->mode->timeLeft << " s left";
    for (Machine* m : {host.get(), other.get()}) {
        EXPECT_EQ(m->mode->endedByScore, 0);
        EXPECT_EQ(m->mode->timeLeft, 0.0f);
        EXPECT_TRUE(m->exits.calls.empty());
    }
    ASSERT_TRUE(RunUntil([&] { return host->mode->handedOver && other->mode->handedOver; }, 5.5f));
    for (Machine* m : {host.get(), other.get()}) {
        EXPECT_EQ(m->exits.calls, std::vector<std::string>{"ShowMultiplayerScore"});
        EXPECT_EQ(m->exits.table.rows.size(), 2u);
    }
}

// Name tags: over the other player's car only, while it is in front of the camera and nearer
// than 2000; whole up to 1000, then fading out. The camera looks down -z from the origin.
TEST_F(NetworkModeTest, NameTagsStandOverTheOtherCarsInFrontAndFadeWithDistance) {
    Start(0, 0, 0);
    Vehicle* own = host->game->PlayerCar();
    Vehicle* john = nullptr;
    for (Vehicle* v : host->game->vehicles.vehicles)
        if (v != own) john = v;
    ASSERT_NE(john, nullptr);
    Camera camera;
    camera.position = Vector3(0.0f, MultiplayerMode::kTagHeight, 0.0f);
    // The own car right in front is never tagged.
    own->SetPosition(Vector3(0.0f, 0.0f, -50.0f));
    const struct {
        float z;     // where John's car stands on the camera's axis
        bool shown;
        float alpha;
    } cases[] = {{-500.0f, true, 1.0f},  {-1000.0f, true, 1.0f}, {-1500.0f, true, 0.5f},
                 {-1900.0f, true, 0.1f}, {-2000.0f, false, 0.0f}, {-2500.0f, false, 0.0f},
                 {500.0f, false, 0.0f}};
    std::vector<MultiplayerMode::NameTag> tags;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.z);
        john->SetPosition(Vector3(0.0f, 0.0f, c.z));
        {
            std::lock_guard<std::mutex> lock(host->mode->tableLock);
            host->mode->CollectNameTags(camera, tags);
        }
        ASSERT_EQ(tags.size(), c.shown ? 1u : 0u);
        if (!c.shown) continue;
        EXPECT_EQ(tags[0].name, SharedString("John Dough"));
        EXPECT_NEAR(tags[0].alpha, c.alpha, 0.01f);
        EXPECT_NEAR(tags[0].at.y - john->GetPosition().y, MultiplayerMode::kTagHeight, 0.01f);
    }
}

// The scoreboard panel slides out by the frame time while its key is held and back when let go,
// however uneven the frames.
TEST_F(NetworkModeTest, TheScorePanelSlidesOutWhileItsKeyIsHeld) {
    testing_support::FakeInputDevice input;
    engine.services.input = &input;
    Start(0, 0, 0);
    const float frames[] = {0.1f, 0.35f, 0.05f};
    input.held = {MultiplayerMode::kPanelAction};
    float shown = 0.0f;
    for (float dt : frames) {
        Frame(dt);
        shown += dt;
        EXPECT_NEAR(host->mode->panelAlpha, shown, 1e-5f);
    }
    Frame(0.7f);
    EXPECT_EQ(host->mode->panelAlpha, 1.0f) << "held no further than out";
    input.held.clear();
    Frame(0.3f);
    EXPECT_NEAR(host->mode->panelAlpha, 0.7f, 1e-5f);
    Frame(0.9f);
    EXPECT_EQ(host->mode->panelAlpha, 0.0f);
    engine.services.input = nullptr;
}

TEST(CheckpointRules, GeneratorAndPicks) {
    EXPECT_EQ(CheckpointMode::NextRandom(0), 1013904223);
    const struct {
        int64_t number;
        int32_t old, count, pick;
    } cases[] = {
        {7, -1, 3, 1}, {7, 1, 3, 2}, {8, 2, 3, 0}, {5, 0, 1, 0}, {-4, -1, 3, 2}, {9, 0, 0, -1}, {-9, 2, 0, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckpointMode::PickCheckpoint(c.number, c.old, c.count), c.pick) << c.number << " from " << c.old;
}
