// Peers that try to make the server do far more work than they do: a flood of player
// information, of car states, chat lines or game messages, a reader that stops acknowledging,
// host searches that ask for more than they send; and a peer that writes another player's car.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NET_TESTS_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(NET_TESTS_ASAN)
// The checking allocator's count of the bytes in use (its own interface).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include "tests/net/NetTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace nettest;

namespace {

Bytes PlayerInfo(const char* name, uint32_t value) {
    uint8_t data[16] = {};
    std::memcpy(data + 4, &value, 4);
    Bytes m;
    netproto::BuildClientInfo(m, name, data, sizeof data);
    return m;
}

// Connects a bare endpoint to the server and waits for its client number.
bool JoinRaw(RawPeer& raw, ZKServer& server, uint32_t& number) {
    raw.host->Connect(plat::LoopbackAddress(server.GetPort()), netproto::kTransportVersion);
    ZKClient idle;
    if (!PumpUntil([&] { return raw.PacketCount() >= 1; }, {&idle})) return false;
    std::lock_guard<std::mutex> lock(raw.m);
    return netproto::ParseAssign(raw.packets[0].data() + 1, raw.packets[0].size() - 1, number);
}

// Bytes the process holds on its heap now (freed blocks a checking allocator keeps aside not
// counted).
size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__) || defined(NET_TESTS_ASAN)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// The players a client heard leave.
struct Departures : SessionListener {
    void OnPlayerLeft(uint32_t number, SharedString name) override { left.emplace_back(number, std::string(name.View())); }
    std::vector<std::pair<uint32_t, std::string>> left;
};

// A car: counts the states it is given.
struct CountingObject : NetObject {
    int32_t WriteState(uint8_t* buffer, int32_t capacity) override {
        if (capacity < 8) return 8;
        std::memset(buffer, 0x11, 8);
        return 8;
    }
    void ReadState(const uint8_t*, int32_t) override { ++reads; }
    int reads = 0;
};

// One machine of a game: its client and object channel with a car for each of `players`
// players, numbered in joining order, each owned by its player, whose states are at most
// `largestState` long.
struct Machine {
    explicit Machine(size_t players, int32_t largestState = NetObject::kLargestState) : cars(players) {
        for (size_t i = 0; i < players; ++i) {
            cars[i].largestState = largestState;
            channel.Register(&cars[i], uint32_t(i));
        }
        client.AddChannel(&channel);
        client.AddChannel(&chat);
        chat.AddListener(&lines);
    }
    ZKClient client;
    ObjectChannel channel;
    std::vector<CountingObject> cars;
    ChatClientChannel chat;
    LineCollector lines;
};

Bytes ObjectFrame(uint32_t objectId, size_t stateSize) {
    Bytes f(5 + stateSize, 0x22);
    f[0] = kObjectChannelId;
    for (int i = 0; i < 4; ++i) f[size_t(1 + i)] = uint8_t(objectId >> (8 * i));
    return f;
}

// Sends a game frame from a bare peer, unguaranteed, as a game's states and chat go.
void SendFrame(RawPeer& raw, const Bytes& frame) {
    static const uint8_t kHead[1] = {netproto::kGameFrame};
    raw.host->Send(raw.peer, kHead, frame, plat::NetDelivery::Unsequenced, false);
}

size_t LogCount(testing_support::LogCapture& log, const std::string& text) {
    size_t n = 0;
    for (const std::string& line : log.Lines()) n += line.find(text) != std::string::npos;
    return n;
}

} // namespace

// A peer sends states of other players' cars, the host's included, as if they were its own: no
// machine moves them, the host's relay drops them, and the server says so once for that peer.
// A client given a state of its own car (by a server that relays it anyway) ignores it too.
TEST(NetAbuse, StatesOfAnotherPlayersCarMoveNothingOnAnyMachine) {
    ZKServer server(SharedString("s"), SharedString("S"), 0, 4);
    constexpr size_t kPlayers = 4;  // host 0, two players 1 and 2, the forger 3
    std::vector<std::unique_ptr<Machine>> machines;
    for (size_t i = 0; i < 3; ++i) machines.push_back(std::make_unique<Machine>(kPlayers));
    server.AddChannel(&machines[0]->channel);  // the host's channel also relays
    for (auto& m : machines) ASSERT_TRUE(Join(m->client, server.GetPort()));
    RawPeer forger;
    uint32_t number = 0;
    ASSERT_TRUE(JoinRaw(forger, server, number));
    ASSERT_EQ(number, 3u);
    auto pump = [&](const std::function<bool()>& done) {
        return PumpUntil(done, {&machines[0]->client, &machines[1]->client, &machines[2]->client});
    };

    testing_support::LogCapture log;
    for (int round = 0; round < 50; ++round)
        for (uint32_t victim : {0u, 1u, 2u}) SendFrame(forger, ObjectFrame(victim, 8));
    // Its own car's states go through, after the forged ones (unguaranteed: sent until heard).
    ASSERT_TRUE(pump([&] {
        SendFrame(forger, ObjectFrame(3, 8));
        for (auto& m : machines)
            if (m->cars[3].reads == 0) return false;
        return true;
    }));
    PumpFor(0.1, {&machines[0]->client, &machines[1]->client, &machines[2]->client});
    for (size_t m = 0; m < machines.size(); ++m)
        for (size_t car = 0; car < 3; ++car) EXPECT_EQ(machines[m]->cars[car].reads, 0) << "machine " << m << " car " << car;
    EXPECT_EQ(LogCount(log, "ZKNET: Client 3 sent the state of object"), 1u) << "once for the peer, not per message";

    // Honest players' own states still go everywhere but home.
    machines[1]->cars[1].flags = NetObject::kSendEveryUpdate;
    ASSERT_TRUE(pump([&] {
        machines[1]->channel.Update(0.05f);
        return machines[0]->cars[1].reads > 0 && machines[2]->cars[1].reads > 0;
    }));
    EXPECT_EQ(machines[1]->cars[1].reads, 0);

    // A server that sends a player its own car's state anyway: the player's machine keeps its own.
    log.Clear();
    const Bytes own = ObjectFrame(2, 8);
    for (int i = 0; i < 5; ++i) server.SendTo(own.data(), uint32_t(own.size()), 2, 0.0f, false, true, false);
    const Bytes other = ObjectFrame(1, 8);
    server.SendTo(other.data(), uint32_t(other.size()), 2, 0.0f, false, true, false);
    const int before = machines[2]->cars[1].reads;
    ASSERT_TRUE(pump([&] { return machines[2]->cars[1].reads > before; }));
    EXPECT_EQ(machines[2]->cars[2].reads, 0);
    EXPECT_EQ(LogCount(log, "ZKCLIENT: A state of object 2, which this player owns"), 1u);
}

// A peer floods one kind of message as fast as it can: car states of its own car, chat lines of
// the longest kind, or messages on a channel that takes a limited number a second. The server
// passes on no more than the channel's limit, the honest players stay connected and keep
// hearing each other, and the least the process's heap holds in the flood's last second stays
// within a tenth of the least it held in its second (by then what it reuses is filled). The
// least, not the most: what the session keeps for good raises both, while frames in flight
// between this process's threads (more of them when a loaded machine holds a thread back) come
// and go and raise only the most.
TEST(NetAbuse, FloodsFromOnePeerArePassedOnOnlyAtTheChannelsRate) {
    constexpr uint8_t kLimited = 117;
    constexpr uint32_t kLimitedPerSecond = 50;
    constexpr int32_t kFlooderQueue = 256;
    struct Case {
        const char* what;
        Bytes frame;
        uint32_t perSecond, burst;
    } cases[] = {
        {"car states", ObjectFrame(3, 296), ObjectChannel::kStatesPerSecond, ObjectChannel::kStatesPerSecond},
        {"chat lines", [] {
             Bytes f(1 + netproto::kMaxChatText, 'x');
             f[0] = kChatChannelId;
             return f;
         }(), ChatServerChannel::kLinesPerSecond, ChatServerChannel::kLineBurst},
        {"limited channel", Bytes{kLimited, 1, 2, 3, 4, 5, 6, 7}, kLimitedPerSecond, kLimitedPerSecond},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZKServer server(SharedString("s"), SharedString("S"), 0, 4);
        ChatServerChannel chatServer;
        CaptureServerChannel limited(kLimited);
        limited.LimitFrames(kLimitedPerSecond, kLimitedPerSecond);
        server.AddChannel(&chatServer);
        server.AddChannel(&limited);
        std::vector<std::unique_ptr<Machine>> machines;
        for (size_t i = 0; i < 3; ++i) machines.push_back(std::make_unique<Machine>(4));
        server.AddChannel(&machines[0]->channel);
        for (auto& m : machines) ASSERT_TRUE(Join(m->client, server.GetPort()));
        RawPeer flooder;
        uint32_t number = 0;
        ASSERT_TRUE(JoinRaw(flooder, server, number));
        std::initializer_list<ZKClient*> honest = {&machines[0]->client, &machines[1]->client, &machines[2]->client};
        PumpFor(0.05, honest);

        testing_support::LogCapture log;
        uint32_t sent = 0;
        // The least the heap held in the flood's second second, and in its last.
        size_t heapEarly = SIZE_MAX, heapLate = SIZE_MAX;
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < start + std::chrono::seconds(3)) {
            const auto now = std::chrono::steady_clock::now();
            if (now > start + std::chrono::seconds(2))
                heapLate = std::min(heapLate, HeapInUse());
            else if (now > start + std::chrono::seconds(1))
                heapEarly = std::min(heapEarly, HeapInUse());
            // As fast as the flooder's transport takes them: its own queue (in this process, so
            // on this heap) is kept short, or a loaded machine, whose flooder thread falls behind
            // the loop, would show its backlog as the server's growth.
            for (int i = 0; i < 200 && flooder.host->SendQueueLength(flooder.peer) < kFlooderQueue; ++i, ++sent)
                SendFrame(flooder, c.frame);
            // The honest players' states reach the flooder too; it keeps none of them, so the
            // heap holds only what the session itself keeps.
            flooder.DropPackets();
            for (ZKClient* h : honest) h->Update(0.001f);
            // The honest players go on with their game meanwhile.
            for (size_t i = 0; i < 3; ++i) machines[i]->cars[i].flags = NetObject::kSendEveryUpdate;
            for (auto& m : machines) m->channel.Update(0.001f);
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ASSERT_NE(heapLate, SIZE_MAX) << "no turn of the loop in the flood's last second";
        ASSERT_NE(heapEarly, SIZE_MAX) << "no turn of the loop in the flood's second second";
        EXPECT_LE(double(heapLate), 1.1 * double(heapEarly)) << heapEarly << " bytes at least early in the flood";
        PumpFor(0.2, honest);

        // What came through: at most the channel's burst and rate over the flood's time.
        const double allowed = double(c.burst) + double(c.perSecond) * (seconds + 0.2) + 1.0;
        EXPECT_GT(double(sent), 3.0 * allowed) << "the flood never got going";
        for (size_t i = 0; i < machines.size(); ++i) {
            EXPECT_TRUE(machines[i]->client.IsConnected()) << i;
            EXPECT_LE(double(machines[i]->cars[3].reads), allowed) << i;
            EXPECT_LE(double(machines[i]->lines.lines.size()), allowed) << i;
        }
        EXPECT_LE(double(limited.Count()), allowed);
        EXPECT_GT(machines[1]->cars[3].reads + machines[1]->lines.lines.size() + limited.Count(), 0u)
            << "the peer's first messages go through";
        EXPECT_EQ(LogCount(log, "ZKNET: Client 3 sends more than"), 1u);

        // The honest players still hear each other (their states are unguaranteed: the game sends
        // one every update, and so does this).
        for (auto& m : machines)
            for (CountingObject& car : m->cars) car.reads = 0;
        machines[1]->cars[1].flags = NetObject::kSendEveryUpdate;
        EXPECT_TRUE(PumpUntil(
            [&] {
                machines[1]->channel.Update(0.05f);
                return machines[0]->cars[1].reads > 0 && machines[2]->cars[1].reads > 0;
            },
            honest));
    }
}

// What a player has spent of a limited channel's frames moves with it when an earlier player
// leaves and the table closes up: the one who spent it does not get a fresh burst, the one who
// spent nothing keeps its own, and whoever joins at the freed end starts with a full burst.
TEST(NetAbuse, SpentFrameAllowancesStayWithTheirPlayersWhenTheTableClosesUp) {
    constexpr uint8_t kLimited = 118;
    constexpr uint32_t kBurst = 4;
    ZKServer server(SharedString("s"), SharedString("S"), 0, 4);
    CaptureServerChannel limited(kLimited);
    limited.LimitFrames(1, kBurst);  // a frame a second: next to nothing comes back during the test
    server.AddChannel(&limited);
    ZKClient clients[4];
    std::vector<ZKClient*> joined;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(Join(clients[i], server.GetPort()));
        joined.push_back(&clients[i]);
    }
    ASSERT_TRUE(PumpUntil([&] { return ServerPlayerCount(server) == 3; }, joined));
    const uint8_t frame[] = {kLimited, 1};
    // How many of `tries` frames from the player at `index` in the table the channel takes.
    auto taken = [&](int32_t index, uint32_t tries) {
        const size_t before = limited.Count();
        for (uint32_t i = 0; i < tries; ++i) server.DispatchFrame(index, frame, sizeof frame);
        return uint32_t(limited.Count() - before);
    };
    EXPECT_EQ(taken(2, kBurst + 2), kBurst);  // the last player spends its burst
    const auto spent = std::chrono::steady_clock::now();

    clients[0].Disconnect();  // the first player leaves: the others move up a place
    joined.erase(joined.begin());
    ASSERT_TRUE(PumpUntil([&] { return ServerPlayerCount(server) == 2; }, joined));
    // The spender, now second, has earned back only what its rate gave it meanwhile (a frame a
    // whole second, one more for a second that ends while it sends).
    const uint32_t earned =
        uint32_t(std::chrono::duration<double>(std::chrono::steady_clock::now() - spent).count()) + 1;
    const uint32_t spenderGot = taken(1, kBurst);
    if (earned < kBurst) {  // else too slow a machine to tell
        EXPECT_LE(spenderGot, earned);
    }
    EXPECT_EQ(taken(0, kBurst), kBurst) << "the player who sent nothing, now first";

    ASSERT_TRUE(Join(clients[3], server.GetPort()));
    joined.push_back(&clients[3]);
    ASSERT_TRUE(PumpUntil([&] { return ServerPlayerCount(server) == 3; }, joined));
    EXPECT_EQ(taken(2, kBurst), kBurst) << "a newcomer in the freed place";
}

TEST(NetAbuse, PlayerInfoFloodLeavesOneTablePerFrameAndReadersCurrent) {
    ZKServer server(SharedString("s"), SharedString("S"), 0, 8);
    // Bare readers: they count every table the server sends them.
    std::vector<std::unique_ptr<RawPeer>> readers;
    for (int i = 0; i < 7; ++i) {
        readers.push_back(std::make_unique<RawPeer>());
        uint32_t number = 0;
        ASSERT_TRUE(JoinRaw(*readers.back(), server, number)) << i;
    }
    RawPeer flooder;
    uint32_t number = 0;
    ASSERT_TRUE(JoinRaw(flooder, server, number));
    auto tables = [](RawPeer& r, netproto::ServerInfo* last = nullptr) {
        std::lock_guard<std::mutex> lock(r.m);
        size_t n = 0;
        for (const Bytes& p : r.packets) {
            if (p[0] != netproto::kServerInfo) continue;
            ++n;
            if (last) netproto::ParseServerInfo(p.data() + 1, p.size() - 1, *last);
        }
        return n;
    };
    std::vector<size_t> before;
    for (auto& r : readers) before.push_back(tables(*r));

    // As fast as the transport takes them, every message changing the table. The flooder keeps
    // only its own queue short; the server's queues are what must stay bounded.
    constexpr uint32_t kFlood = 20000;
    int32_t mostQueued = 0;
    uint32_t sent = 0;
    const auto start = std::chrono::steady_clock::now();
    while (sent < kFlood && std::chrono::steady_clock::now() < start + std::chrono::seconds(4)) {
        if (flooder.host->SendQueueLength(flooder.peer) < 64)
            flooder.host->Send(flooder.peer, {}, PlayerInfo("flood", sent++), plat::NetDelivery::Reliable, false);
        else
            std::this_thread::yield();
        mostQueued = std::max(mostQueued, int32_t(server.GetMaxSendQueueLength()));
    }
    EXPECT_GT(sent, 1000u) << "the flood never got going";
    flooder.Send(PlayerInfo("last", sent));

    ZKClient idle;
    for (size_t i = 0; i < readers.size(); ++i) {
        netproto::ServerInfo last;
        EXPECT_TRUE(PumpUntil(
            [&] { return tables(*readers[i], &last) && last.players.size() == 8 && last.players[7].name == "last"; },
            {&idle}, 10.0)) << i;
        EXPECT_FALSE(readers[i]->disconnected.load());
    }
    // One table per reader per server frame at most, never one per message.
    const auto frames = (std::chrono::steady_clock::now() - start) / ZKServer::kServerFrame;
    for (size_t i = 0; i < readers.size(); ++i)
        EXPECT_LE(tables(*readers[i]) - before[i], size_t(frames) + 2) << i << " after " << sent << " messages";
    EXPECT_LE(mostQueued, int32_t(frames) + 2);
}

TEST(NetAbuse, ReaderThatStopsAcknowledgingIsDisconnectedAtTheQueueCap) {
    ZKServer server(SharedString("s"), SharedString("S"), 0, 4);
    ZKClient honest;
    Departures departures;
    honest.AddSessionListener(&departures);
    ASSERT_TRUE(Join(honest, server.GetPort()));
    const uint8_t data[12] = {};
    honest.SetPlayerInfo(SharedString("honest"), data, sizeof data);
    RawPeer stalled;
    uint32_t number = 0;
    ASSERT_TRUE(JoinRaw(stalled, server, number));
    stalled.Send(PlayerInfo("stalled", 0));
    ASSERT_TRUE(PumpUntil([&] { return PlayerNames(honest) == std::vector<std::string>{"honest", "stalled"}; },
                          {&honest}));

    stalled.host->Stop();  // the socket stays open, but nothing reads or acknowledges any more
    testing_support::LogCapture log;
    std::vector<uint8_t> frame(8000, 1);
    frame[0] = 99;
    size_t sends = 0;
    while (sends < 1000 && !log.Contains("ZKNET: Client 1 ")) {
        server.SendTo(frame.data(), uint32_t(frame.size()), int32_t(number), 0, false, true, false);
        ++sends;
    }
    EXPECT_TRUE(log.Contains("ZKNET: Client 1 ")) << "no disconnect after " << sends << " messages";
    EXPECT_LE(sends * frame.size(), ZKServer::kMaxQueuedBytesPerClient + 2 * frame.size());
    EXPECT_EQ(server.SendTo(frame.data(), uint32_t(frame.size()), int32_t(number), 0, false, true, false), -1);

    EXPECT_TRUE(PumpUntil([&] { return PlayerNames(honest) == std::vector<std::string>{"honest"}; }, {&honest}));
    EXPECT_TRUE(honest.IsConnected());
    EXPECT_EQ(ServerPlayerCount(server), 1u);
    // The players still in the game hear that it was dropped.
    EXPECT_TRUE(PumpUntil([&] { return departures.left.size() == 1; }, {&honest}));
    EXPECT_EQ(departures.left, (std::vector<std::pair<uint32_t, std::string>>{{1u, "stalled"}}));
}

TEST(NetAbuse, HostSearchNeverAnswersWithMoreBytesThanItWasSent) {
    // The largest answer there is: a full session name and the full server data.
    ZKServer server(SharedString("s"), SharedString(std::string(64, 'N')), 0, 4);
    std::vector<uint8_t> block(1024, 7);
    server.SetServerInfo(SharedString("s"), block.data(), uint32_t(block.size()));
    netproto::EnumAnswer largest;
    largest.sessionName = std::string(64, 'N');
    largest.responseData = block;
    Bytes answer;
    netproto::BuildEnumAnswer(answer, largest);
    const size_t full = answer.size();

    auto query = [](uint32_t ticks, size_t size) {
        Bytes q{'E', 'N', 'Q', '1'};
        q.reserve(std::max<size_t>(24, size));
        q.insert(q.end(), netproto::kApplicationGuid, netproto::kApplicationGuid + 16);
        for (int i = 0; i < 4; ++i) q.push_back(uint8_t(ticks >> (8 * i)));
        q.resize(std::max(q.size(), size), 0);
        return q;
    };
    struct Case { uint32_t ticks; size_t size; bool answered; } cases[] = {
        {1, 24, false},        // a bare query: the answer would be 47 times larger
        {2, full - 1, false},  // one byte short of the answer
        {3, full, true},       // as large as the answer
        {4, full + 1, false},  // larger than any query the game sends
        {5, full, true},       // last: once it is answered, every earlier one has been handled
    };
    RawPeer searcher;
    for (const Case& c : cases) {
        Bytes q = query(c.ticks, c.size);
        ASSERT_TRUE(searcher.host->SendRaw(plat::LoopbackAddress(server.GetPort()), q.data(), q.size()));
    }
    ZKClient idle;
    auto answeredLast = [&] {
        auto got = searcher.Answers();
        return std::any_of(got.begin(), got.end(), [](const RawPeer::HostAnswer& a) { return a.ticks == 5; });
    };
    ASSERT_TRUE(PumpUntil(answeredLast, {&idle}));
    std::set<uint32_t> answered;
    for (const RawPeer::HostAnswer& a : searcher.Answers()) {
        answered.insert(a.ticks);
        EXPECT_EQ(a.size, full);
    }
    for (const Case& c : cases) EXPECT_EQ(answered.count(c.ticks) == 1, c.answered) << "query of " << c.size;
}

// A crafted peer writes objects that are not its own to write: ids no object has (random ones,
// a pedestrian's, the last id), the fare nobody owns (the host's to write), and its own car with
// a record longer than a car's state (16 KB, and one byte over). The host relays none of them,
// to no player, and says so once for each kind; the peer's own car's states still pass, and so
// do the host's states of the object nobody owns.
TEST(NetAbuse, OnlyTheHostWritesWhatNobodyOwnsAndNoRecordOutgrowsItsObject) {
    ZKServer server(SharedString("s"), SharedString("S"), 0, 5);
    constexpr size_t kPlayers = 5;  // host 0, players 1 and 2, the forger 3, a watcher 4
    constexpr int32_t kCarState = 8;
    std::vector<std::unique_ptr<Machine>> machines;
    std::vector<std::unique_ptr<CountingObject>> fares;
    for (size_t i = 0; i < 3; ++i) {
        machines.push_back(std::make_unique<Machine>(kPlayers, kCarState));
        // The race's fare: registered after the cars, owned by nobody.
        fares.push_back(std::make_unique<CountingObject>());
        fares.back()->largestState = kCarState;
        machines.back()->channel.Register(fares.back().get());
    }
    const uint32_t fareId = fares[0]->objectId;
    server.AddChannel(&machines[0]->channel);
    for (auto& m : machines) ASSERT_TRUE(Join(m->client, server.GetPort()));
    RawPeer forger, watcher;
    uint32_t number = 0;
    ASSERT_TRUE(JoinRaw(forger, server, number));
    ASSERT_EQ(number, 3u);
    ASSERT_TRUE(JoinRaw(watcher, server, number));
    ASSERT_EQ(number, 4u);
    std::initializer_list<ZKClient*> honest = {&machines[0]->client, &machines[1]->client, &machines[2]->client};
    // The host's game runs its channel: it knows its own player from then on.
    for (auto& m : machines) m->channel.Update(0.05f);
    // What reached the watcher of an object: {object id, state size} of each frame.
    auto heard = [&] {
        std::vector<std::pair<uint32_t, size_t>> states;
        std::lock_guard<std::mutex> lock(watcher.m);
        for (const Bytes& p : watcher.packets)
            if (p.size() >= 6 && p[0] == netproto::kGameFrame && p[1] == kObjectChannelId)
                states.emplace_back(uint32_t(p[2]) | uint32_t(p[3]) << 8 | uint32_t(p[4]) << 16 | uint32_t(p[5]) << 24,
                                    p.size() - 6);
        return states;
    };

    struct Forged {
        const char* what;
        uint32_t id;
        size_t size;
        const char* logged;
    } forged[] = {
        {"an id no object has", 77, 8, "which the game does not have"},
        {"a pedestrian's id", 0x10000, 40, "which the game does not have"},
        {"the last id", 0xFFFFFFFFu, 8, "which the game does not have"},
        {"the fare nobody owns", fareId, 8, "which only the host writes"},
        {"its own car, 16 KB", 3, 16000, "whose states are at most 8"},
        {"its own car, a byte over", 3, 9, "whose states are at most 8"},
    };
    testing_support::LogCapture log;
    constexpr int kEach = 40;
    for (const Forged& f : forged)
        for (int i = 0; i < kEach; ++i) SendFrame(forger, ObjectFrame(f.id, f.size));
    // Its own car's honest states go through, after the forged ones.
    ASSERT_TRUE(PumpUntil(
        [&] {
            SendFrame(forger, ObjectFrame(3, size_t(kCarState)));
            for (auto& m : machines)
                if (m->cars[3].reads == 0) return false;
            return true;
        },
        honest));
    PumpFor(0.1, honest);
    const std::vector<std::pair<uint32_t, size_t>> states = heard();
    for (const Forged& f : forged) {
        SCOPED_TRACE(f.what);
        size_t relayed = 0;
        for (const auto& [id, size] : states) relayed += id == f.id && size == f.size;
        std::printf("forged %-26s sent %d, relayed to the watcher %zu\n", f.what, kEach, relayed);
        EXPECT_EQ(relayed, 0u);
        EXPECT_EQ(LogCount(log, f.logged), 1u) << "once for the peer, not per message";
    }
    for (size_t m = 0; m < machines.size(); ++m) EXPECT_EQ(fares[m]->reads, 0) << "machine " << m;

    // The host's own states of what nobody owns reach every player.
    fares[0]->flags = NetObject::kSendEveryUpdate;
    ASSERT_TRUE(PumpUntil(
        [&] {
            machines[0]->channel.Update(0.05f);
            bool watched = false;
            for (const auto& [id, size] : heard()) watched = watched || id == fareId;
            return fares[1]->reads > 0 && fares[2]->reads > 0 && watched;
        },
        honest));
}
