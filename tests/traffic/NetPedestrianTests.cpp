// The networked crowd's currency pedestrians. Channel 102's frames: what a receiver takes and
// what it refuses without changing anything; then a host and two more machines on the loopback
// network, each with its own world, where only the host decides and every machine carries out
// the same spawns and removals in the same order and keeps the same free and active lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/net/ZKClient.h"
#include "engine/net/ZKServer.h"
#include "game/traffic/CurrencyPedestrian.h"
#include "game/traffic/NetPedestrianController.h"
#include "platform/sys/Random.h"
#include "tests/support/FrameSchedule.h"
#include "tests/support/Loopback.h"
#include "tests/support/VehicleTestSupport.h"
#include "tools/writers/MeshShapes.h"
#include "tools/writers/MeshWriter.h"

using namespace vehicle_test;
using Message = NetPedestrianController::Message;

namespace {

// Number of ring nodes; the graph is built with one more node, index 32, which has no links, so a
// spawn at 32 has nowhere to head and a spawn at 33 lies past the graph.
constexpr int kRingNodes = 32;

// Two kinds, each an empty .VQP beside a folder holding a body mesh and a walk animation; a failed
// ASSERT here returns only from this helper, so callers go on running after it.
void WritePedestrianKinds(testing_support::TempWorkDir& dir) {
    for (const char* name : {"PED01", "PED02"}) {
        dir.WriteBytes(std::string("Pedestrians/") + name + ".VQP", "");
        std::filesystem::create_directories(std::string("Pedestrians/") + name);
        ASSERT_TRUE(tools::WriteZkm(SharedString::Format("Pedestrians/%s/Body.ZKM", name), tools::FigureModel("F.ZKT")));
        ASSERT_TRUE(tools::WriteZka(SharedString::Format("Pedestrians/%s/Walk.ZKA", name), tools::WaveAnimation(4, 0.25f)));
    }
}

// A pavement ring round the origin, each node linked to the next, the last one without links;
// three drop points of group 1 across the city.
void BuildStreets(World& world) {
    world.graphs.pedestrian = std::make_unique<RoadGraph>();
    RoadGraph& g = *world.graphs.pedestrian;
    g.Resize(kRingNodes + 1);
    // Ring of radius 1750 in the y = 0 plane: node 8 sits at angle 2π·8/32 = π/2, so at (0, 0,
    // 1750); the modulo links node 31 back to node 0.
    for (int i = 0; i < kRingNodes; ++i) {
        const float a = TwoPi * float(i) / float(kRingNodes);
        g.nodes[size_t(i)].position = Vector3(1750.0f * std::cos(a), 0, 1750.0f * std::sin(a));
        g.nodes[size_t(i)].links.push_back(&g.nodes[size_t((i + 1) % kRingNodes)]);
    }
    // The extra node stands off the ring at (3000, 0, 3000) and gets no link, which is what the
    // refusal test relies on.
    g.nodes[kRingNodes].position = Vector3(3000, 0, 3000);
    g.BuildStrides();
    // Drop point indices 0, 1 and 2 exist, so index 3 in a spawn is out of range.
    for (const float x : {-1500.0f, 0.0f, 1500.0f}) {
        DropPoint d;
        d.position = Vector3(x, 0, 900);
        d.name = SharedString("Harbour");
        d.variants = {1};
        world.dropPoints.push_back(d);
    }
}

// Fills only the fields a spawn carries; the decode test accepts side offsets from 5 to 20
// inclusive and refuses 4.99 and 20.01.
Message SpawnMessage(uint32_t node, uint32_t freeIndex, uint32_t drop, float side, uint32_t id) {
    Message m;
    m.code = Message::Spawn;
    m.node = node;
    m.freeIndex = freeIndex;
    m.dropPoint = drop;
    m.sideOffset = side;
    m.objectId = id;
    return m;
}

// A removal carries only its code and the object id.
Message RemoveMessage(uint32_t id) {
    Message m;
    m.code = Message::Remove;
    m.objectId = id;
    return m;
}

// Sized for the larger spawn frame, then cut to the length Encode returns (28 for a spawn, 20 for
// a removal); byte 0 is the channel number 102, which Hear and the decode lambda skip.
std::vector<uint8_t> Frame(const Message& m) {
    std::vector<uint8_t> f(NetPedestrianController::kSpawnSize);
    f.resize(NetPedestrianController::Encode(m, f.data()));
    return f;
}

// Overwrites four bytes in host order; the tests use offset 4 for the code and offset 20 for a
// spawn's side offset.
void PutWord(std::vector<uint8_t>& frame, size_t at, uint32_t v) { std::memcpy(frame.data() + at, &v, 4); }
void PutFloat(std::vector<uint8_t>& frame, size_t at, float v) { std::memcpy(frame.data() + at, &v, 4); }

// The lists as indices into the pedestrians made (the same numbering on every machine).
std::vector<size_t> Indices(const NetPedestrianController& c, const std::vector<CurrencyPedestrian*>& list) {
    std::vector<size_t> out;
    for (CurrencyPedestrian* p : list)
        for (size_t i = 0; i < c.currency.size(); ++i)
            if (c.currency[i].get() == p) out.push_back(i);
    return out;
}
std::vector<uint32_t> Ids(const std::vector<CurrencyPedestrian*>& list) {
    std::vector<uint32_t> out;
    for (CurrencyPedestrian* p : list) out.push_back(p->objectId);
    return out;
}

// One controller on a world that has no server. SetUp seeds the engine random numbers and checks
// that Init filled the free list to kCurrencyCount; the later counts (11 after one spawn) put that
// at 12.
class NetPedestrianTest : public VehicleTest {
protected:
    void SetUp() override {
        VehicleTest::SetUp();
        plat::SetEngineRandSeed(102);
        WritePedestrianKinds(dir);
        BuildStreets(flat.world);
        controller = std::make_unique<NetPedestrianController>(flat.world, crowd, &flat.context, nullptr);
        controller->Init();
        ASSERT_EQ(controller->free.size(), size_t(NetPedestrianController::kCurrencyCount));
    }
    void TearDown() override { controller.reset(); }
    // Delivers the payload without its channel byte, the same slice that Decode gets in the first
    // test.
    void Hear(const std::vector<uint8_t>& frame) { controller->Receive(frame.data() + 1, int32_t(frame.size()) - 1); }

    PedestrianCrowd crowd;
    std::unique_ptr<NetPedestrianController> controller;
};

}  // namespace

TEST_F(NetPedestrianTest, FramesRoundTripAndAnythingElseDecodesToNothing) {
    const Message spawn = SpawnMessage(7, 3, 2, 12.5f, 0x10004);
    const std::vector<uint8_t> spawnFrame = Frame(spawn);
    const std::vector<uint8_t> removeFrame = Frame(RemoveMessage(0x10009));
    // Byte 4 holds the code, 0x65 for a spawn and 0x66 for a removal; id 0x10009 is laid out low
    // byte first from byte 16: 09 00 01 00.
    ASSERT_EQ(spawnFrame.size(), 28u);
    ASSERT_EQ(removeFrame.size(), 20u);
    EXPECT_EQ(spawnFrame[0], 102);
    EXPECT_EQ(spawnFrame[4], 0x65);
    EXPECT_EQ(removeFrame[4], 0x66);
    EXPECT_EQ(removeFrame[16], 0x09);
    EXPECT_EQ(removeFrame[18], 0x01) << "the removal's id stands at 16";

    const auto decode = [](const std::vector<uint8_t>& f, Message& out) {
        return NetPedestrianController::Decode(f.data() + 1, int32_t(f.size()) - 1, out);
    };
    Message back;
    ASSERT_TRUE(decode(spawnFrame, back));
    EXPECT_EQ(back.code, uint32_t(Message::Spawn));
    EXPECT_EQ(back.node, 7u);
    EXPECT_EQ(back.freeIndex, 3u);
    EXPECT_EQ(back.dropPoint, 2u);
    EXPECT_EQ(back.sideOffset, 12.5f);
    EXPECT_EQ(back.objectId, 0x10004u);
    ASSERT_TRUE(decode(removeFrame, back));
    EXPECT_EQ(back.code, uint32_t(Message::Remove));
    EXPECT_EQ(back.objectId, 0x10009u);
    // Both ends of the side offset range decode, so the bounds are inclusive.
    for (const float side : {5.0f, 20.0f}) EXPECT_TRUE(decode(Frame(SpawnMessage(0, 0, 0, side, 1)), back)) << side;

    const auto edited = [](std::vector<uint8_t> f, const std::function<void(std::vector<uint8_t>&)>& edit) {
        edit(f);
        return f;
    };
    // Each of these frames must fail to decode, leave the output message unchanged and, when
    // heard, leave the free and active lists untouched. The cases are wrong lengths, wrong codes,
    // a bare channel byte, and side offsets that are not finite or fall outside 5 to 20.
    const struct {
        const char* what;
        std::vector<uint8_t> frame;
    } refused[] = {
        {"spawn a byte short", std::vector<uint8_t>(spawnFrame.begin(), spawnFrame.end() - 1)},
        {"spawn a byte long", edited(spawnFrame, [](auto& f) { f.push_back(0); })},
        {"spawn at the removal's size", std::vector<uint8_t>(spawnFrame.begin(), spawnFrame.begin() + 20)},
        {"removal a byte short", std::vector<uint8_t>(removeFrame.begin(), removeFrame.end() - 1)},
        {"removal a byte long", edited(removeFrame, [](auto& f) { f.push_back(0); })},
        {"removal at the spawn's size", edited(removeFrame, [](auto& f) { f.resize(28); })},
        {"unknown code", edited(spawnFrame, [](auto& f) { PutWord(f, 4, 0x67); })},
        {"code 0", edited(removeFrame, [](auto& f) { PutWord(f, 4, 0); })},
        {"code only", std::vector<uint8_t>(spawnFrame.begin(), spawnFrame.begin() + 8)},
        {"channel byte only", {102}},
        {"side offset NaN", edited(spawnFrame, [](auto& f) { PutFloat(f, 20, std::numeric_limits<float>::quiet_NaN()); })},
        {"side offset infinite", edited(spawnFrame, [](auto& f) { PutFloat(f, 20, std::numeric_limits<float>::infinity()); })},
        {"side offset below 5", edited(spawnFrame, [](auto& f) { PutFloat(f, 20, 4.99f); })},
        {"side offset above 20", edited(spawnFrame, [](auto& f) { PutFloat(f, 20, 20.01f); })},
    };
    for (const auto& c : refused) {
        // Starts from a recognisable message (id 99) so that a partial write by Decode would show.
        Message out = SpawnMessage(1, 1, 1, 6.0f, 99);
        EXPECT_FALSE(decode(c.frame, out)) << c.what;
        EXPECT_EQ(out.objectId, 99u) << c.what << ": the message is left as it was";
        // Heard on a machine: nothing moves.
        const auto freeBefore = controller->free;
        Hear(c.frame);
        EXPECT_EQ(controller->free, freeBefore) << c.what;
        EXPECT_TRUE(controller->active.empty()) << c.what;
    }
}

TEST_F(NetPedestrianTest, ASpawnTakesTheNamedFreePedestrianAndARemovalPutsItBackLast) {
    // Free index 4 on the wire names this exact pedestrian; it leaves the free list (12 to 11) and
    // becomes the only active one.
    CurrencyPedestrian* named = controller->free[4];
    const int32_t clients = flat.world.physics.ClientCount();
    Hear(Frame(SpawnMessage(5, 4, 2, 11.0f, 0x10000)));
    ASSERT_EQ(controller->active.size(), 1u);
    EXPECT_EQ(controller->active[0], named);
    EXPECT_EQ(controller->free.size(), 11u);
    EXPECT_EQ(named->objectId, 0x10000u);
    // Node 5 links to node 6 on the ring, so it starts from 5 heading to 6; drop point 2 becomes
    // its destination.
    EXPECT_EQ(named->PreviousNode(), &flat.world.graphs.pedestrian->nodes[5]);
    EXPECT_EQ(named->TargetNode(), &flat.world.graphs.pedestrian->nodes[6]);
    EXPECT_EQ(named->SideOffset(), 11.0f);
    EXPECT_EQ(named->Destination(), &flat.world.dropPoints[2]);
    EXPECT_EQ(flat.world.physics.ClientCount(), clients + 1);
    // The spawn adds it to physics and registers it last on the object channel.
    EXPECT_EQ(flat.world.objectChannel.GetObjects().back(), named) << "its state records find it by its id";
    EXPECT_EQ(controller->IndexOfCurrencyPedestrian(0x10000), 0u);
    // For a known id the result is the position in `active`; for an absent id it is the size of
    // `active`, here 1.
    EXPECT_EQ(controller->IndexOfCurrencyPedestrian(0x10001), 1u) << "absent: the count";
    // Standing in the street it is nobody's: no machine sends its state records before the
    // host gives its ride to a player.
    EXPECT_FALSE(named->flags & NetObject::kSendEveryUpdate);
    EXPECT_EQ(named->owner, NetObject::kShared);

    // It walks off along the pavement at an uneven frame rate.
    const Vector3 placed = named->GetPosition();
    const testing_support::FrameSchedule uneven = testing_support::UnevenFrames();
    for (int f = 0; f < 60; ++f) flat.Frame(uneven(f));
    EXPECT_GT((named->GetPosition() - placed).Length(), 1.0f);

    // A removal appends the pedestrian to the end of the free list, not back at index 4, so the
    // list order changes over time and machines must apply events in the same order to match.
    Hear(Frame(RemoveMessage(0x10000)));
    EXPECT_TRUE(controller->active.empty());
    ASSERT_EQ(controller->free.size(), 12u);
    EXPECT_EQ(controller->free.back(), named);
    EXPECT_EQ(flat.world.physics.ClientCount(), clients);
    for (NetObject* o : flat.world.objectChannel.GetObjects()) EXPECT_NE(o, named);
}

TEST_F(NetPedestrianTest, ASpawnOrRemovalNamingWhatThisMachineLacksChangesNothing) {
    // One pedestrian is spawned first so there is an id already in use and the free list holds 11,
    // which makes index 11 equal to its size.
    Hear(Frame(SpawnMessage(0, 0, 0, 8.0f, 0x10000)));
    ASSERT_EQ(controller->active.size(), 1u);
    const struct {
        const char* what;
        Message message;
    } refused[] = {
        {"node past the graph", SpawnMessage(kRingNodes + 1, 0, 0, 8.0f, 0x10001)},
        {"node far past the graph", SpawnMessage(0xFFFFFFFFu, 0, 0, 8.0f, 0x10001)},
        {"node without a link", SpawnMessage(kRingNodes, 0, 0, 8.0f, 0x10001)},
        {"free index at the list's size", SpawnMessage(1, 11, 0, 8.0f, 0x10001)},
        {"free index negative on the wire", SpawnMessage(1, 0xFFFFFFFFu, 0, 8.0f, 0x10001)},
        {"drop point past the list", SpawnMessage(1, 0, 3, 8.0f, 0x10001)},
        {"an id already in the street", SpawnMessage(1, 0, 0, 8.0f, 0x10000)},
        {"removal of an unknown id", RemoveMessage(0x10001)},
    };
    // Every refusal must leave both lists exactly as they were, in order and contents.
    for (const auto& c : refused) {
        const auto freeBefore = controller->free;
        const auto activeBefore = controller->active;
        Hear(Frame(c.message));
        EXPECT_EQ(controller->free, freeBefore) << c.what;
        EXPECT_EQ(controller->active, activeBefore) << c.what;
    }
    EXPECT_TRUE(log.Contains("PEDS: spawn of pedestrian")) << "the refusal is told";
}

TEST_F(NetPedestrianTest, NoKindsOrNoDropPointsMakeNoCurrencyPedestrians) {
    // The fixture's controller is dropped first so that `without` is the only controller built on
    // this world.
    controller.reset();
    flat.world.dropPoints.clear();
    NetPedestrianController without(flat.world, crowd, &flat.context, nullptr);
    // With no drop points, Init makes no currency pedestrians, whatever kinds are on disk.
    without.Init();
    EXPECT_TRUE(without.currency.empty());
    // Alone, without a server, it decides nothing.
    without.Update();
    EXPECT_TRUE(without.active.empty());
    // `sequence` is the next id the host hands out; it is unchanged because no spawn was decided.
    EXPECT_EQ(without.sequence, NetPedestrianController::kFirstObjectId);
}

// ---------------------------------------------------------------------------------------------
// Three machines on the loopback network.

namespace {

// Stands in for a player's car on the object channel.
struct CarState : NetObject {
    // Writes and reads no state; it exists only to take an object channel id slot the way a car
    // does.
    int32_t WriteState(uint8_t*, int32_t) override { return 0; }
    void ReadState(const uint8_t*, int32_t) override {}
};

struct Machine {
    // Each machine has its own flat world and streets. Its three cars are registered before the
    // crowd exists, the crowd is added as a channel on the client (and on the server for the host
    // only), and Init runs after that.
    Machine(ZKClient& client, ZKServer* server) {
        BuildStreets(flat.world);
        // The players' cars are numbered first, as the game does it.
        for (CarState& car : cars) flat.world.objectChannel.Register(&car);
        flat.context.client = &client;
        flat.context.server = server;
        crowd = std::make_unique<NetPedestrianController>(flat.world, people, &flat.context, nullptr);
        client.AddChannel(crowd.get());
        if (server) server->AddChannel(crowd.get());
        crowd->Init();
    }
    // Drops the crowd before clearing the context's client and server pointers, which the crowd
    // was built with.
    ~Machine() {
        crowd.reset();
        flat.context.client = nullptr;
        flat.context.server = nullptr;
    }
    FlatWorld flat;
    CarState cars[3];
    // Each machine's game has its own kinds and pool.
    PedestrianCrowd people;
    std::unique_ptr<NetPedestrianController> crowd;
};

// Loopback pumps and joins wait 20 s at the most.
constexpr testing_support::PumpPace kPace{20.0};

bool PumpUntil(const std::function<bool()>& done, const std::vector<ZKClient*>& clients) {
    return testing_support::PumpUntil(done, clients, kPace);
}

bool Join(ZKClient& client, uint16_t port) { return testing_support::Join(client, port, kPace); }

class NetCrowdTest : public ::testing::Test {
protected:
    // Clients join and the test pumps until the server counts three players before any machine is
    // built. Only the host machine gets the server and the player car flagged with PlayerCarFlag.
    void SetUp() override {
        WritePedestrianKinds(dir);
        std::filesystem::create_directories("Vehicles");
        WriteCar("Taxi", Taxi());
        CarDefinition::LoadAll();
        taxi = CarCatalogue::Instance().FindByName(SharedString("Taxi"));
        ASSERT_NE(taxi, nullptr);
        ASSERT_TRUE(server.IsRunning());
        for (ZKClient* c : clients) ASSERT_TRUE(Join(*c, server.GetPort()));
        ASSERT_TRUE(PumpUntil(
            [&] {
                server.Lock();
                const size_t n = server.GetPlayers().size();
                server.Unlock();
                return n == 3;
            },
            clients));
        host = std::make_unique<Machine>(own, &server);
        first = std::make_unique<Machine>(second, nullptr);
        last = std::make_unique<Machine>(third, nullptr);
        player = host->flat.AddCar(taxi, 0, 0);
        player->network.flagWord |= VehicleNetwork::PlayerCarFlag;
    }
    // Machines go before the clients disconnect, since each crowd was added as a channel on its
    // client.
    void TearDown() override {
        host.reset();
        first.reset();
        last.reset();
        for (ZKClient* c : clients) c->Disconnect();
    }
    std::vector<Machine*> Machines() { return {host.get(), first.get(), last.get()}; }
    // Every machine holds the host's lists.
    bool Agree() {
        const NetPedestrianController& h = *host->crowd;
        if (h.InFlight() != 0) return false;
        for (Machine* m : {first.get(), last.get()}) {
            const NetPedestrianController& c = *m->crowd;
            if (Indices(c, c.free) != Indices(h, h.free) || Indices(c, c.active) != Indices(h, h.active)) return false;
            if (Ids(c.active) != Ids(h.active)) return false;
        }
        return true;
    }

    testing_support::TempWorkDir dir;
    EngineThread engine;
    testing_support::LogCapture log{3};
    ZKServer server{SharedString("host"), SharedString("Team"), 0, 4};
    ZKClient own, second, third;
    std::vector<ZKClient*> clients{&own, &second, &third};
    const CarDefinition* taxi = nullptr;
    std::unique_ptr<Machine> host, first, last;
    Vehicle* player = nullptr;
};

}  // namespace

TEST_F(NetCrowdTest, AfterFiftySpawnsAndRemovalsEveryMachineHoldsTheSameFreeAndActiveLists) {
    // Reseeding makes the player's jumps the same on every run.
    plat::SetEngineRandSeed(102);
    ASSERT_EQ(host->crowd->currency.size(), 12u);
    for (Machine* m : Machines()) ASSERT_EQ(Indices(*m->crowd, m->crowd->free), Indices(*host->crowd, host->crowd->free));

    const testing_support::FrameSchedule uneven = testing_support::UnevenFrames();
    int spawns = 0, removals = 0;
    std::vector<bool> wasActive(12, false);
    uint32_t lastId = 0;
    for (int frame = 0; spawns < 50 || removals < 50; ++frame) {
        // Four thousand frames is the cap for reaching 50 spawns and 50 removals.
        ASSERT_LT(frame, 4000) << spawns << " spawns, " << removals << " removals";
        // The player jumps about now and then: pedestrians come round it and go far from it.
        if (frame % 20 == 0)
            player->SetPosition(Vector3(float(plat::EngineRand() % 5000) - 2500.0f, 2, float(plat::EngineRand() % 5000) - 2500.0f));
        const float dt = uneven(frame);
        for (Machine* m : Machines()) m->flat.Frame(dt);

        const uint32_t before = host->crowd->sequence;
        const bool waiting = host->crowd->InFlight() > 0;
        for (Machine* m : Machines()) m->crowd->Update();
        // While a message is in flight, the host's update must hand out no new id and its message
        // must still be on its way.
        if (waiting) {
            ASSERT_EQ(host->crowd->sequence, before) << "nothing leaves while a message is on its way";
            ASSERT_GT(host->crowd->InFlight(), 0u);
        }
        // A spawn raises `sequence` by exactly one. The id taken, the old value, must follow the
        // previous spawn's id.
        if (host->crowd->sequence != before) {
            EXPECT_EQ(host->crowd->sequence, before + 1) << "one spawn an update";
            if (lastId) {
                EXPECT_EQ(before, lastId + 1) << "consecutive spawns carry consecutive ids";
            }
            lastId = before;
        }
        // Every third frame the network is given time to deliver; on the others nobody hears
        // anything, so the host updates again with its messages on their way.
        if (frame % 3 == 2) { ASSERT_TRUE(PumpUntil([&] { return Agree(); }, clients)) << "frame " << frame; }
        // Spawns and removals are counted on the host by comparing each currency pedestrian's
        // membership of `active` with the previous frame.
        for (size_t i = 0; i < 12; ++i) {
            const auto& active = host->crowd->active;
            const bool isActive = std::find(active.begin(), active.end(), host->crowd->currency[i].get()) != active.end();
            if (isActive && !wasActive[i]) ++spawns;
            if (!isActive && wasActive[i]) ++removals;
            wasActive[i] = isActive;
        }
    }
    ASSERT_TRUE(PumpUntil([&] { return Agree(); }, clients));
    for (Machine* m : {first.get(), last.get()}) {
        EXPECT_EQ(Indices(*m->crowd, m->crowd->free), Indices(*host->crowd, host->crowd->free));
        EXPECT_EQ(Indices(*m->crowd, m->crowd->active), Indices(*host->crowd, host->crowd->active));
        for (size_t i = 0; i < m->crowd->active.size(); ++i) {
            EXPECT_EQ(m->crowd->active[i]->objectId, host->crowd->active[i]->objectId);
            // Destinations are compared as indices into each machine's own drop point list.
            EXPECT_EQ(m->crowd->active[i]->Destination() - m->flat.world.dropPoints.data(),
                      host->crowd->active[i]->Destination() - host->flat.world.dropPoints.data());
            EXPECT_FALSE(m->crowd->active[i]->flags & NetObject::kSendEveryUpdate);
        }
    }
    for (CurrencyPedestrian* p : host->crowd->active) EXPECT_FALSE(p->flags & NetObject::kSendEveryUpdate);
    // A state record finds one object by its id: no pedestrian shares a car's.
    for (Machine* m : Machines()) {
        const std::vector<NetObject*>& objects = m->flat.world.objectChannel.GetObjects();
        // Three cars plus one object per active pedestrian, and no two objects may share an id.
        EXPECT_EQ(objects.size(), 3 + m->crowd->active.size());
        for (size_t i = 0; i < objects.size(); ++i)
            for (size_t j = i + 1; j < objects.size(); ++j) EXPECT_NE(objects[i]->objectId, objects[j]->objectId);
    }
    // Neither log text may appear, so no machine refused or failed to decode anything the host
    // sent.
    EXPECT_FALSE(log.Contains("refused")) << "the host never names what a machine lacks";
    EXPECT_FALSE(log.Contains("malformed"));
}
