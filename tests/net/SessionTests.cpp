// A real session on 127.0.0.1: server on a system-chosen port, clients in the same process.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/net/NetTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/support/UdpRelay.h"

using namespace nettest;

namespace {

std::unique_ptr<ZKServer> MakeServer(int players = 4, const char* session = "ABC") {
    auto s = std::make_unique<ZKServer>(SharedString("Creating..."), SharedString(session), 0, players);
    EXPECT_TRUE(s->IsRunning());
    EXPECT_NE(s->GetPort(), 0);
    return s;
}

void SetInfo(ZKClient& c, const char* name, uint32_t car) {
    uint8_t data[12] = {};
    std::memcpy(data, &car, 4);
    c.SetPlayerInfo(SharedString(name), data, sizeof data);
}

size_t HostCount(ZKClient& c) {
    c.Lock();
    size_t n = c.GetHosts().size();
    c.Unlock();
    return n;
}

// Sends a frame a server channel received back to its sender, on channel 70, from inside the
// dispatch.
void EchoToSender(ZKServer& s, int32_t sender, const uint8_t* payload, int32_t size) {
    std::vector<uint8_t> frame{70};
    frame.insert(frame.end(), payload, payload + size);
    const uint32_t number = s.GetPlayers()[size_t(sender)].number;
    s.SendTo(frame.data(), uint32_t(frame.size()), int32_t(number), 0, true, true, false);
}

} // namespace

TEST(NetSession, EnumerationAnswersForEveryLocalSpelling) {
    auto server = MakeServer(4, "XYZ");
    uint8_t block[20];
    for (int i = 0; i < 20; ++i) block[i] = uint8_t(i + 1);
    server->SetServerInfo(SharedString("Host"), block, sizeof block);

    for (const char* name : {"localhost", "LOCALHOST", "", "127.0.0.1"}) {
        ZKClient client;
        client.EnumerateHosts(SharedString(name), server->GetPort());
        ASSERT_TRUE(PumpUntil([&] { return FoundHost(client); }, {&client})) << name;
        client.Lock();
        const HostRecord& h = client.GetHosts()[0];
        EXPECT_EQ(h.sessionName, "XYZ") << name;
        EXPECT_EQ(h.currentPlayers, 0);
        EXPECT_EQ(h.maxPlayers, 4);
        EXPECT_EQ(h.responseData, Bytes(block, block + 20));
        EXPECT_EQ(h.addressText, "127.0.0.1");
        EXPECT_LT(h.latency, 5000u);
        client.Unlock();
    }
}

TEST(NetSession, RepeatedAnswersUpdateOneRecordAndSilentHostsAgeOut) {
    auto server = MakeServer();
    ZKClient client;
    testing_support::LogCapture log;
    client.EnumerateHosts(SharedString("localhost"), server->GetPort());
    // The second answer (a second later) must update the record, not add one.
    // Ages advance only by the update's dt: pump with 0 so the record stays at age 0.
    ASSERT_TRUE(PumpUntil([&] { return log.Contains("New host received"); }, {&client}, 5.0, 0.0f));
    client.Lock();
    EXPECT_EQ(client.GetHosts().size(), 1u);
    EXPECT_TRUE(client.GetHosts()[0].responseData.empty()) << "no server data: no response data";
    client.Unlock();

    for (const char* line : {"ZKCLIENT: Enumerating...", "ZKNET: Querying host", "Host received", "Host created",
                             "ZKCLIENT: Found host 127.0.0.1"})
        EXPECT_TRUE(log.Contains(line)) << line;

    server.reset();  // no more answers
    // End the search too: another test's server could take over the freed port and answer.
    client.Disconnect();
    client.Update(15.0f);
    EXPECT_EQ(client.GetHosts().size(), 1u) << "an age of exactly 15 s keeps the record";
    client.Update(0.001f);
    EXPECT_TRUE(client.GetHosts().empty());
}

// A search that ends gives back the room the client kept for the hosts' answers; a later search
// makes it again and finds the host, whatever ended the last one.
TEST(NetSession, ASearchAfterAnEndedOneFindsTheHostAgain) {
    struct Case {
        const char* what;
        bool join;     // the search ends in a join (refused when the session is full)
        bool full;     // another player already fills a session of one
        bool leave;    // then the client leaves, or stops a search that found no join
    } cases[] = {
        {"joined", true, false, false},
        {"joined and left", true, false, true},
        {"refused, session full", true, true, false},
        {"stopped without a join", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto server = MakeServer(c.full ? 1 : 4);
        ZKClient other;
        if (c.full) {
            ASSERT_TRUE(Join(other, server->GetPort()));
        }
        ZKClient client;
        if (c.join) {
            EXPECT_EQ(Join(client, server->GetPort()), !c.full);
        } else {
            client.EnumerateHosts(SharedString("localhost"), server->GetPort());
            ASSERT_TRUE(PumpUntil([&] { return FoundHost(client); }, {&client}));
        }
        if (c.leave) client.Disconnect();
        client.EnumerateHosts(SharedString("localhost"), server->GetPort());
        EXPECT_TRUE(PumpUntil([&] { return FoundHost(client); }, {&client}));
        EXPECT_EQ(client.IsConnected(), c.join && !c.full && !c.leave);
    }
}

TEST(NetSession, NumbersRunInConnectionOrderAndAreNeverReused) {
    auto server = MakeServer(4);
    ZKClient a, b, c;
    ASSERT_TRUE(Join(a, server->GetPort()));
    ASSERT_TRUE(Join(b, server->GetPort()));
    EXPECT_EQ(a.GetClientNumber(), 0u);
    EXPECT_EQ(b.GetClientNumber(), 1u);
    EXPECT_TRUE(a.IsConnected());
    a.Disconnect();
    EXPECT_FALSE(a.IsConnected());
    ASSERT_TRUE(PumpUntil([&] { return ServerPlayerCount(*server) == 1; }, {&b}));
    ASSERT_TRUE(Join(c, server->GetPort()));
    EXPECT_EQ(c.GetClientNumber(), 2u);
}

TEST(NetSession, SessionOfFourAdmitsFourClientsAndRefusesTheFifth) {
    auto server = MakeServer(4);
    std::vector<std::unique_ptr<ZKClient>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(std::make_unique<ZKClient>());
        ASSERT_TRUE(Join(*clients.back(), server->GetPort())) << i;
    }
    ZKClient fifth;
    EXPECT_FALSE(Join(fifth, server->GetPort()));
    EXPECT_FALSE(fifth.IsConnected());
    EXPECT_EQ(ServerPlayerCount(*server), 4u);
}

// A joining player is told why a host did not take it: a full session, a game already under
// way (the players in it stay), no host any more.
TEST(NetSession, AJoinRefusedSaysWhy) {
    struct Case {
        const char* what;
        int players;
        bool closed, gone;
        JoinRefusal refusal;
    } cases[] = {
        {"open", 2, false, false, JoinRefusal::None},
        {"full", 1, false, false, JoinRefusal::SessionFull},
        {"game started", 2, true, false, JoinRefusal::GameStarted},
        {"game started and full", 1, true, false, JoinRefusal::GameStarted},
        {"host gone", 2, false, true, JoinRefusal::NoAnswer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto server = MakeServer(c.players);
        ZKClient first;
        ASSERT_TRUE(Join(first, server->GetPort()));
        if (c.closed) server->CloseToNewPlayers();
        ZKClient late;
        late.EnumerateHosts(SharedString("localhost"), server->GetPort());
        ASSERT_TRUE(PumpUntil([&] { return FoundHost(late); }, {&late}));
        if (c.gone) server.reset();
        // A host's answer ends the wait at once, so a live host gets the client's full bound;
        // with the host gone only the bound ends it, and a short one shows that as well.
        const uint32_t waitMs = c.gone ? 250 : ZKClient::kConnectWaitMs;
        EXPECT_EQ(late.Connect(0, waitMs), c.refusal == JoinRefusal::None);
        EXPECT_EQ(late.GetJoinRefusal(), c.refusal);
        if (server) {
            EXPECT_EQ(ServerPlayerCount(*server), c.refusal == JoinRefusal::None ? 2u : 1u);
            EXPECT_TRUE(first.IsConnected());
        }
    }
}

// Every player still in the session hears once of each player who left, by number and name.
TEST(NetSession, PlayersLeavingAreReportedToTheOthers) {
    struct Departures : SessionListener {
        void OnPlayerLeft(uint32_t number, SharedString name) override { left.emplace_back(number, std::string(name.View())); }
        std::vector<std::pair<uint32_t, std::string>> left;
    };
    auto server = MakeServer(4);
    ZKClient a, b, c;
    Departures heardByA, heardByC;
    a.AddSessionListener(&heardByA);
    c.AddSessionListener(&heardByC);
    ASSERT_TRUE(Join(a, server->GetPort()));
    ASSERT_TRUE(Join(b, server->GetPort()));
    ASSERT_TRUE(Join(c, server->GetPort()));
    SetInfo(a, "ann", 0);
    SetInfo(b, "bob", 0);
    SetInfo(c, "cat", 0);
    const std::vector<std::string> all{"ann", "bob", "cat"};
    ASSERT_TRUE(PumpUntil([&] { return PlayerNames(a) == all && PlayerNames(c) == all; }, {&a, &b, &c}));
    EXPECT_TRUE(heardByA.left.empty());

    b.Disconnect();
    ASSERT_TRUE(PumpUntil([&] { return !heardByA.left.empty() && !heardByC.left.empty(); }, {&a, &c}));
    PumpFor(0.1, {&a, &c});
    const std::vector<std::pair<uint32_t, std::string>> bob{{1u, "bob"}};
    EXPECT_EQ(heardByA.left, bob);
    EXPECT_EQ(heardByC.left, bob);

    // A listener that has gone hears nothing more.
    c.RemoveSessionListener(&heardByC);
    a.Disconnect();
    EXPECT_TRUE(PumpUntil([&] { return PlayerNames(c) == std::vector<std::string>{"cat"}; }, {&c}));
    PumpFor(0.05, {&c});
    EXPECT_EQ(heardByC.left, bob);
}

TEST(NetSession, PlayerTableReachesEveryClientInOrderAndCloses) {
    auto server = MakeServer(4);
    uint8_t block[20] = {1, 0, 0, 0, 2};
    server->SetServerInfo(SharedString("Lobby"), block, sizeof block);
    ZKClient a, b, c;
    ASSERT_TRUE(Join(a, server->GetPort()));
    ASSERT_TRUE(Join(b, server->GetPort()));
    ASSERT_TRUE(Join(c, server->GetPort()));
    SetInfo(a, "ann", 3);
    SetInfo(b, "bob", 4);
    SetInfo(c, "cid", 5);
    auto allSee = [&](const std::vector<std::string>& names) {
        return PumpUntil([&] { return PlayerNames(a) == names && PlayerNames(b) == names && PlayerNames(c) == names; },
                         {&a, &b, &c});
    };
    ASSERT_TRUE(allSee({"ann", "bob", "cid"}));
    c.Lock();
    EXPECT_EQ(c.GetOwnIndex(), 2);
    EXPECT_EQ(c.GetPlayers()[1].number, 1u);
    EXPECT_EQ(c.GetPlayers()[1].data.size(), 12u) << "the data block without the client number";
    EXPECT_EQ(c.GetPlayers()[1].data[0], 4);
    EXPECT_TRUE(c.HasServerInfo());
    EXPECT_EQ(c.GetServerName(), "Lobby");
    EXPECT_EQ(c.GetServerData(), Bytes(block, block + 20));
    c.Unlock();

    a.Disconnect();  // index 0 leaves: bob becomes index 0
    ASSERT_TRUE(PumpUntil([&] { return PlayerNames(b) == std::vector<std::string>{"bob", "cid"} &&
                                       PlayerNames(c) == std::vector<std::string>{"bob", "cid"}; },
                          {&b, &c}));
    b.Lock();
    EXPECT_EQ(b.GetOwnIndex(), 0);
    b.Unlock();
    server->Lock();
    EXPECT_EQ(server->GetPlayers()[0].name, "bob");
    server->Unlock();
}

TEST(NetSession, ChatLineReachesEveryPlayerWithTheSendersName) {
    auto server = MakeServer(4);
    ChatServerChannel chatServer;
    server->AddChannel(&chatServer);
    ZKClient a, b, c;
    ChatClientChannel chat[3];
    LineCollector lines[3];
    ZKClient* clients[3] = {&a, &b, &c};
    const char* names[3] = {"ann", "bob", "cid"};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(Join(*clients[i], server->GetPort()));
        clients[i]->AddChannel(&chat[i]);
        chat[i].AddListener(&lines[i]);
        SetInfo(*clients[i], names[i], 0);
    }
    ASSERT_TRUE(PumpUntil([&] { return PlayerCount(c) == 3 && PlayerNames(c)[2] == "cid"; }, {&a, &b, &c}));
    chat[1].SendText(SharedString("hello there"));
    ASSERT_TRUE(PumpUntil([&] { return !lines[0].lines.empty() && !lines[1].lines.empty() && !lines[2].lines.empty(); },
                          {&a, &b, &c}));
    for (auto& l : lines) EXPECT_EQ(l.lines, std::vector<std::string>{"bob: hello there"});

    // The raw frame: id 0, name, colon, blank, text, no terminator.
    CaptureClientChannel raw(kChatChannelId);
    c.RemoveChannel(&chat[2]);
    c.AddChannel(&raw);
    chat[0].SendText(SharedString(std::string(2000, 'x')));  // cut to 1023 bytes on send
    ASSERT_TRUE(PumpUntil([&] { return raw.Count() == 1; }, {&a, &b, &c}));
    Bytes line = raw.Got()[0];
    EXPECT_EQ(line.size(), 5u + 1023u);
    EXPECT_EQ(std::string(line.begin(), line.begin() + 5), "ann: ");
}

TEST(NetSession, MessageToOnePlayerReachesOnlyThatPlayer) {
    auto server = MakeServer(4);
    ZKClient a, b, c;
    CaptureClientChannel cap[3] = {CaptureClientChannel(50), CaptureClientChannel(50), CaptureClientChannel(50)};
    ZKClient* clients[3] = {&a, &b, &c};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(Join(*clients[i], server->GetPort()));
        clients[i]->AddChannel(&cap[i]);
    }
    const uint8_t one[] = {50, 'o', 'n', 'e'};
    const uint8_t all[] = {50, 'a', 'l', 'l'};
    EXPECT_EQ(server->SendTo(one, sizeof one, int32_t(b.GetClientNumber()), 0, false, true, true), 0);
    EXPECT_EQ(server->SendTo(one, sizeof one, 77, 0, false, true, true), -1) << "no such number: nothing sent";
    EXPECT_EQ(server->SendTo(all, sizeof all, -1, 0, false, true, true), 0);
    // Guaranteed sends keep their order, so once "all" is in, "one" would have been too.
    ASSERT_TRUE(PumpUntil([&] { return cap[0].Count() >= 1 && cap[1].Count() >= 2 && cap[2].Count() >= 1; },
                          {&a, &b, &c}));
    EXPECT_EQ(cap[0].Got(), std::vector<Bytes>{Bytes(all + 1, all + 4)});
    EXPECT_EQ(cap[1].Got(), (std::vector<Bytes>{Bytes(one + 1, one + 4), Bytes(all + 1, all + 4)}));
    EXPECT_EQ(cap[2].Got(), std::vector<Bytes>{Bytes(all + 1, all + 4)});
}

TEST(NetSession, GuaranteedArriveInOrderAndUnguaranteedNeverTwice) {
    auto server = MakeServer(4);
    CaptureServerChannel cap(60), loose(61);
    server->AddChannel(&cap);
    server->AddChannel(&loose);
    ZKClient a;
    ASSERT_TRUE(Join(a, server->GetPort()));
    for (uint32_t i = 0; i < 1000; ++i) {
        uint8_t frame[5] = {60};
        std::memcpy(frame + 1, &i, 4);
        ASSERT_EQ(a.Send(frame, 5, 0, false, true, false), 0);
        frame[0] = 61;
        a.Send(frame, 5, 0, i % 2 == 0, false, false);
    }
    ASSERT_TRUE(PumpUntil([&] { return cap.Count() == 1000; }, {&a}));
    PumpFor(0.2, {&a});
    auto got = cap.Got();
    for (uint32_t i = 0; i < 1000; ++i) {
        uint32_t v;
        std::memcpy(&v, got[i].data(), 4);
        ASSERT_EQ(v, i);
    }
    std::set<uint32_t> seen;
    for (const Bytes& b : loose.Got()) {
        uint32_t v;
        std::memcpy(&v, b.data(), 4);
        EXPECT_TRUE(seen.insert(v).second) << "duplicate " << v;
    }
    EXPECT_GT(seen.size(), 0u);
    EXPECT_EQ(cap.Senders()[0], 0);
}

TEST(NetSession, ServerReceiverMaySendSynchronouslyFromInsideDispatch) {
    auto server = MakeServer(4);
    CaptureServerChannel echo(70);
    ZKServer* s = server.get();
    echo.hook = [s](int32_t sender, const uint8_t* payload, int32_t size) {
        EchoToSender(*s, sender, payload, size);
    };
    server->AddChannel(&echo);
    ZKClient a;
    CaptureClientChannel back(70);
    a.AddChannel(&back);
    ASSERT_TRUE(Join(a, server->GetPort()));
    const uint8_t ping[] = {70, 'p'};
    a.Send(ping, 2, 0, true, true, false);
    ASSERT_TRUE(PumpUntil([&] { return back.Count() == 1; }, {&a}));
    EXPECT_EQ(back.Got()[0], Bytes{'p'});
}

// An owner with a loop of its own services the server from it: frames are dispatched on the
// thread that calls Service, and the server's own thread takes over again once the calls stop.
TEST(NetSession, ServerServicedFromTheOwnersLoopDispatchesThereAndItsThreadTakesOverWhenCallsStop) {
    auto server = MakeServer(4);
    CaptureServerChannel echo(70);
    ZKServer* s = server.get();
    std::mutex idLock;
    std::vector<std::thread::id> dispatchedOn;
    echo.hook = [s, &idLock, &dispatchedOn](int32_t sender, const uint8_t* payload, int32_t size) {
        {
            std::lock_guard<std::mutex> lock(idLock);
            dispatchedOn.push_back(std::this_thread::get_id());
        }
        EchoToSender(*s, sender, payload, size);
    };
    server->AddChannel(&echo);
    ZKClient a;
    CaptureClientChannel back(70);
    a.AddChannel(&back);
    ASSERT_TRUE(Join(a, server->GetPort()));
    auto servicedUntil = [&](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            server->Service();
            a.Update(0.001f);
            if (done()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    // The owner's calls first take the socket over from the server's thread.
    servicedUntil([start = std::chrono::steady_clock::now()] {
        return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(20);
    });
    const uint8_t ping[] = {70, 'p'};
    a.Send(ping, 2, 0, true, true, false);
    ASSERT_TRUE(servicedUntil([&] { return back.Count() == 1; }));
    std::vector<std::thread::id> ids = [&] {
        std::lock_guard<std::mutex> lock(idLock);
        return dispatchedOn;
    }();
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids[0], std::this_thread::get_id());

    // No more calls: the server's thread serves the next frame.
    const uint8_t pong[] = {70, 'q'};
    a.Send(pong, 2, 0, true, true, false);
    ASSERT_TRUE(PumpUntil([&] { return back.Count() == 2; }, {&a}));
    ids = [&] {
        std::lock_guard<std::mutex> lock(idLock);
        return dispatchedOn;
    }();
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_NE(ids[1], std::this_thread::get_id());
    EXPECT_EQ(back.Got()[0], Bytes{'p'});
    EXPECT_EQ(back.Got()[1], Bytes{'q'});
}

TEST(NetSession, EndOfTheSessionClearsTheConnectedFlag) {
    auto server = MakeServer(4);
    ZKClient a;
    ASSERT_TRUE(Join(a, server->GetPort()));
    server.reset();
    EXPECT_TRUE(PumpUntil([&] { return !a.IsConnected(); }, {&a}));
    const uint8_t frame[] = {9, 1};
    EXPECT_EQ(a.Send(frame, 2, 0, false, true, false), -1);
}

TEST(NetSession, ClientsWithoutAServerFailQuickly) {
    ZKClient a;
    EXPECT_FALSE(a.Connect(0)) << "no host found";
    EXPECT_FALSE(a.ConnectToEmptyHost());
    const uint8_t frame[] = {9, 1};
    EXPECT_EQ(a.Send(frame, 2, 0, false, true, false), -1);
    EXPECT_EQ(a.GetSendQueueLength(), 0u);
}

TEST(NetSession, UnguaranteedFramesUpToTheDatagramLimitStayWhole) {
    auto server = MakeServer(4);
    CaptureServerChannel cap(80);
    server->AddChannel(&cap);
    ZKClient a;
    ASSERT_TRUE(Join(a, server->GetPort()));
    size_t limit = a.GetUnguaranteedFrameLimit();
    EXPECT_EQ(limit, 1363u);
    testing_support::LogCapture log;
    std::vector<uint8_t> frame(limit, 7);
    frame[0] = 80;
    EXPECT_EQ(a.Send(frame.data(), uint32_t(frame.size()), 0, true, false, false), 0);
    EXPECT_FALSE(log.Contains("larger than one datagram"));
    frame.push_back(7);
    EXPECT_EQ(a.Send(frame.data(), uint32_t(frame.size()), 0, true, false, false), 0);
    EXPECT_TRUE(log.Contains("larger than one datagram"));
    ASSERT_TRUE(PumpUntil([&] { return cap.Count() == 2; }, {&a}));
    EXPECT_EQ(cap.Got()[1].size(), limit);
}

TEST(NetSession, ObjectStatesTravelToEveryOtherPlayer) {
    struct Obj : NetObject {
        int32_t WriteState(uint8_t* buffer, int32_t capacity) override {
            if (capacity < 296) return 296;
            std::memset(buffer, tag, 296);
            return 296;
        }
        void ReadState(const uint8_t* data, int32_t size) override {
            ++reads;
            lastSize = size;
            lastByte = data[0];
        }
        uint8_t tag = 0;
        std::atomic<int> reads{0};
        int32_t lastSize = 0;
        uint8_t lastByte = 0;
    };
    auto server = MakeServer(4);
    ObjectChannel relay;
    server->AddChannel(&relay);
    ZKClient a, b;
    ObjectChannel chanA, chanB;
    Obj a0, a1, b0, b1;  // each machine registers both cars in the same order
    chanA.Register(&a0);
    chanA.Register(&a1);
    chanB.Register(&b0);
    chanB.Register(&b1);
    ASSERT_TRUE(Join(a, server->GetPort()));
    ASSERT_TRUE(Join(b, server->GetPort()));
    a.AddChannel(&chanA);
    b.AddChannel(&chanB);
    a0.flags = NetObject::kSendEveryUpdate;  // a drives car 0
    a0.tag = 0xA0;
    b1.flags = NetObject::kSendEveryUpdate;  // b drives car 1
    b1.tag = 0xB1;
    ASSERT_TRUE(PumpUntil(
        [&] {
            chanA.Update(0.05f);
            chanB.Update(0.05f);
            return b0.reads > 3 && a1.reads > 3;
        },
        {&a, &b}));
    EXPECT_EQ(b0.lastSize, 296);
    EXPECT_EQ(b0.lastByte, 0xA0);
    EXPECT_EQ(a1.lastByte, 0xB1);
    EXPECT_EQ(a0.reads, 0) << "a sender never gets its own state back";
    EXPECT_EQ(b1.reads, 0);
}

TEST(NetSession, ObjectChannelSendRules) {
    struct Obj : NetObject {
        int32_t WriteState(uint8_t* buffer, int32_t capacity) override {
            ++writes;
            if (size > capacity) return size;
            std::memset(buffer, 0x5A, size_t(size));
            return size;
        }
        void ReadState(const uint8_t*, int32_t) override {}
        int32_t size = 0;
        int writes = 0;
    };
    auto server = MakeServer(4);
    CaptureServerChannel cap(kObjectChannelId);
    server->AddChannel(&cap);
    ZKClient a;
    ASSERT_TRUE(Join(a, server->GetPort()));
    ObjectChannel chan;
    a.AddChannel(&chan);
    Obj silent, once, grow;
    chan.Register(&silent);
    chan.Register(&once);
    chan.Register(&grow);
    EXPECT_EQ(grow.objectId, 2u);
    silent.flags = NetObject::kSendEveryUpdate;  // writes 0 bytes: nothing goes out
    once.flags = NetObject::kSendEveryUpdate | NetObject::kSendOnce;
    once.size = 8;
    chan.Update(0.05f);
    chan.Update(0.05f);
    EXPECT_EQ(silent.writes, 2);
    EXPECT_EQ(once.writes, 1);
    EXPECT_EQ(once.flags, NetObject::kSendOnce) << "bit 2 cleared after one send";

    grow.flags = NetObject::kSendEveryUpdate | NetObject::kSendOnce;
    grow.size = 100;  // the 32-byte buffer grows to 105 and the object is asked again
    // The buffer is the thread's own, and earlier sends on this thread may have grown it: a new
    // thread starts with 32 bytes.
    std::thread([&] { chan.Update(0.05f); }).join();
    EXPECT_EQ(grow.writes, 2);
    ASSERT_TRUE(PumpUntil([&] { return cap.Count() == 2; }, {&a}));
    auto got = cap.Got();
    EXPECT_EQ(got[0].size(), 4u + 8u);
    EXPECT_EQ(got[0][0], 1) << "object id 1";
    EXPECT_EQ(got[1].size(), 4u + 100u);
    EXPECT_EQ(got[1][0], 2);
}

// Every channel offers its writers the room of its own buffer, whatever another channel on
// the same thread wrote before it: a writer is asked again exactly when its state outgrows the
// channel's own buffer.
TEST(NetSession, ObjectChannelBufferIsItsOwnWhateverTheThreadWroteBefore) {
    struct Obj : NetObject {
        int32_t WriteState(uint8_t* buffer, int32_t capacity) override {
            capacities.push_back(capacity);
            if (size > capacity) return size;
            std::memset(buffer, 0x33, size_t(size));
            return size;
        }
        void ReadState(const uint8_t*, int32_t) override {}
        int32_t size = 0;
        std::vector<int32_t> capacities;
    };
    auto server = MakeServer(4);
    CaptureServerChannel cap(kObjectChannelId);
    server->AddChannel(&cap);
    ZKClient a, b;
    ASSERT_TRUE(Join(a, server->GetPort()));
    ASSERT_TRUE(Join(b, server->GetPort()));
    ObjectChannel first, second;
    a.AddChannel(&first);
    b.AddChannel(&second);
    Obj big, small, grow;
    first.Register(&big);
    second.Register(&small);
    second.Register(&grow);
    for (Obj* o : {&big, &small, &grow}) o->flags = NetObject::kSendEveryUpdate | NetObject::kSendOnce;
    big.size = 600;
    small.size = 20;
    grow.size = 100;
    first.Update(0.05f);
    second.Update(0.05f);
    struct Case { const char* name; const Obj& obj; std::vector<int32_t> asked; } cases[] = {
        {"the first channel's large state", big, {27, 600}},
        {"a small state on the second channel", small, {27}},
        {"a state outgrowing the second channel's own buffer", grow, {27, 100}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.obj.capacities, c.asked) << c.name;
    ASSERT_TRUE(PumpUntil([&] { return cap.Count() == 3; }, {&a, &b}));
    std::vector<size_t> sizes;
    for (const auto& got : cap.Got()) sizes.push_back(got.size());
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<size_t>{4 + 20, 4 + 100, 4 + 600}));
}

TEST(NetSession, ObjectIntervalFollowsTheSendQueue) {
    struct Case { uint32_t queued; float before, after; } cases[] = {
        {15, 0.05f, 0.05f}, {16, 0.05f, 0.0501f}, {5, 0.04f, 0.04f}, {4, 0.04f, 0.0399f},
        {0, 0.025f, 0.025f}, {0, 0.02505f, 0.025f}, {1000, 0.5f, 0.5001f}};
    for (const Case& c : cases)
        EXPECT_NEAR(ObjectChannel::AdaptInterval(c.before, c.queued), c.after, 1e-7f) << c.queued;
    ObjectChannel lone;  // no owner: shrinks as for a short queue
    lone.Update(0.05f);
    EXPECT_NEAR(lone.GetSendInterval(), 0.0499f, 1e-7f);
}

TEST(NetSession, SenderWithoutARecordIsMinusOneAndGetsNoChatRelay) {
    auto server = MakeServer(4);
    CaptureServerChannel cap(90);
    ChatServerChannel chat;
    server->AddChannel(&cap);
    server->AddChannel(&chat);
    ZKClient a;
    CaptureClientChannel chatSeen(kChatChannelId), objSeen(kObjectChannelId);
    a.AddChannel(&chatSeen);
    a.AddChannel(&objSeen);
    ASSERT_TRUE(Join(a, server->GetPort()));
    const uint8_t frame[] = {90, 1};
    server->DispatchFrame(-1, frame, 2);
    EXPECT_EQ(cap.Senders(), std::vector<int32_t>{-1});
    const uint8_t line[] = {0, 'h', 'i'};
    server->DispatchFrame(-1, line, 3);
    ObjectChannel relay;
    server->AddChannel(&relay);
    const uint8_t state[] = {1, 0, 0, 0, 0, 9};
    server->DispatchFrame(-1, state, sizeof state);  // relayed to every player
    ASSERT_TRUE(PumpUntil([&] { return objSeen.Count() == 1; }, {&a}));
    PumpFor(0.1, {&a});
    EXPECT_EQ(chatSeen.Count(), 0u);
}

TEST(NetSession, ServerSetUpFailuresAreLoggedAndLeaveAnInertServer) {
    auto running = MakeServer(4);  // holds its port for the first case
    struct Case { const char* what; uint32_t port; const char* line; } cases[] = {
        {"port in use", running->GetPort(), "ZKNET: Server connect failed"},
        {"port out of range", 70000, "ZKNET: Server port init failed"},
    };
    for (const Case& c : cases) {
        testing_support::LogCapture log;
        ZKServer server(SharedString("Creating..."), SharedString("ABC"), c.port, 4);
        EXPECT_FALSE(server.IsRunning()) << c.what;
        EXPECT_TRUE(log.Contains(c.line)) << c.what;
        EXPECT_FALSE(log.Contains("ZKNET: Server running")) << c.what;
        // Every later call fails quietly.
        const uint8_t frame[] = {5, 1};
        EXPECT_EQ(server.SendTo(frame, 2, -1, 0, true, true, false), -1);
        EXPECT_EQ(server.SetSessionDesc(SharedString("X"), 8), -1);
        server.SetServerInfo(SharedString("X"), frame, 2);
        EXPECT_EQ(server.GetMaxSendQueueLength(), 0u);
        CaptureServerChannel chan(5);
        server.AddChannel(&chan);
        server.RemoveChannel(&chan);
    }
    // The running server still serves its own session.
    ZKClient a;
    EXPECT_TRUE(Join(a, running->GetPort()));
}

TEST(NetSession, SessionDescriptionRenamesAndResizesTheSession) {
    // The front end hosts with a provisional count and sets the real one in the lobby.
    auto server = MakeServer(1, "OLD");
    {
        testing_support::LogCapture log;
        EXPECT_EQ(server->SetSessionDesc(SharedString("NEW"), 100), 0);
        EXPECT_TRUE(log.Contains("ZKNET: Session of 100 players limited to 8"));
        // Even a server asked for more never takes more clients than one table message holds.
        ZKServer big(SharedString("Creating..."), SharedString("BIG"), 0, 1000);
        EXPECT_TRUE(log.Contains("ZKNET: Session of 1000 players limited to 32"));
    }
    EXPECT_EQ(server->SetSessionDesc(SharedString("NEW"), 2), 0);
    ZKClient a, b, c;
    a.EnumerateHosts(SharedString("localhost"), server->GetPort());
    ASSERT_TRUE(PumpUntil([&] { return HostCount(a) == 1; }, {&a}));
    a.Lock();
    EXPECT_EQ(a.GetHosts()[0].sessionName, "NEW");
    EXPECT_EQ(a.GetHosts()[0].maxPlayers, 2);
    a.Unlock();
    ASSERT_TRUE(a.Connect(0));
    ASSERT_TRUE(Join(b, server->GetPort()));
    EXPECT_FALSE(Join(c, server->GetPort())) << "a third client exceeds the session of two";
}

TEST(NetSession, HostsOwnClientJoinsTheEmptySessionOnly) {
    auto server = MakeServer(4);
    ZKClient own, other;
    own.EnumerateHosts(SharedString("localhost"), server->GetPort());
    ASSERT_TRUE(PumpUntil([&] { return HostCount(own) == 1; }, {&own}));
    ASSERT_TRUE(own.ConnectToEmptyHost());
    EXPECT_TRUE(own.IsConnected());
    EXPECT_EQ(HostCount(own), 0u) << "connecting empties the host list";
    other.EnumerateHosts(SharedString("localhost"), server->GetPort());
    ASSERT_TRUE(PumpUntil([&] { return HostCount(other) == 1; }, {&other}));
    other.Lock();
    EXPECT_EQ(other.GetHosts()[0].currentPlayers, 1);
    other.Unlock();
    EXPECT_FALSE(other.ConnectToEmptyHost()) << "the only session already has a player";
    EXPECT_FALSE(other.IsConnected());
}

TEST(NetSession, ClientDispatchesQueuedFramesInArrivalOrder) {
    auto server = MakeServer(4);
    ZKClient a;
    CaptureClientChannel cap(40);
    a.AddChannel(&cap);
    ASSERT_TRUE(Join(a, server->GetPort()));
    a.SetPlayerInfo(SharedString("ann"), nullptr, 0);
    ASSERT_TRUE(PumpUntil([&] { return PlayerCount(a) == 1; }, {&a}));
    a.Lock();
    EXPECT_EQ(a.GetOwnIndex(), 0) << "client number 0 is a valid number";
    a.Unlock();
    for (uint32_t i = 0; i < 500; ++i) {
        uint8_t frame[5] = {40};
        std::memcpy(frame + 1, &i, 4);
        ASSERT_EQ(server->SendTo(frame, 5, 0, 0, false, true, false), 0);
    }
    // Let them queue up before one update hands them out.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(PumpUntil([&] { return cap.Count() == 500; }, {&a}));
    auto got = cap.Got();
    for (uint32_t i = 0; i < 500; ++i) {
        uint32_t v;
        std::memcpy(&v, got[i].data(), 4);
        ASSERT_EQ(v, i);
    }
}

TEST(NetSession, ClientThatVanishesLeavesThePlayerTable) {
    // A peer that stops answering (crashed, unplugged) sends no goodbye: the transport's
    // time-out must remove it, and every other client sees the table without it.
    auto server = MakeServer(4);
    ZKClient a;
    ASSERT_TRUE(Join(a, server->GetPort()));
    SetInfo(a, "ann", 0);
    auto raw = std::make_unique<RawPeer>();
    raw->host->Connect(plat::LoopbackAddress(server->GetPort()), netproto::kTransportVersion);
    ASSERT_TRUE(PumpUntil([&] { return raw->PacketCount() >= 1; }, {&a}));
    Bytes info;
    const uint8_t data[16] = {1};
    netproto::BuildClientInfo(info, "raw", data, sizeof data);
    raw->Send(info);
    ASSERT_TRUE(PumpUntil([&] { return PlayerNames(a) == std::vector<std::string>{"ann", "raw"}; }, {&a}));

    raw.reset();  // the socket closes without a disconnect
    EXPECT_TRUE(PumpUntil([&] { return PlayerNames(a) == std::vector<std::string>{"ann"}; }, {&a}, 40.0));
    EXPECT_EQ(ServerPlayerCount(*server), 1u);
    EXPECT_TRUE(a.IsConnected());
}

TEST(NetSession, RelayChannelsMayBeDestroyedWhileStatesFlow) {
    // The world ends (and destroys its object channel) while the server's network thread is
    // still relaying: the channel must leave the server before its buffers go.
    auto server = MakeServer(4);
    ZKClient a, b;
    ASSERT_TRUE(Join(a, server->GetPort()));
    ASSERT_TRUE(Join(b, server->GetPort()));
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        uint8_t state[301] = {kObjectChannelId};
        uint8_t line[40] = {kChatChannelId, 'h', 'i'};
        while (!stop) {
            a.Send(state, sizeof state, 0, false, false, false);
            a.Send(line, sizeof line, 0, false, false, false);
        }
    });
    for (int i = 0; i < 200; ++i) {
        auto relay = std::make_unique<ObjectChannel>();
        auto chat = std::make_unique<ChatServerChannel>();
        server->AddChannel(relay.get());
        server->AddChannel(chat.get());
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        relay.reset();
        chat.reset();
        b.Update(0.0f);
    }
    stop = true;
    flood.join();
    EXPECT_TRUE(a.IsConnected());
}

TEST(NetSession, ReceiverMayEndTheSessionFromInsideUpdate) {
    // A game message that ends the round makes its receiver leave the session at once.
    struct Leaver : ClientChannel {
        Leaver() : ClientChannel(117) {}
        void Receive(const uint8_t*, int32_t) override {
            GetClient()->Disconnect();
            left = true;
        }
        bool left = false;
    };
    auto server = MakeServer(4);
    ZKClient a;
    Leaver leaver;
    a.AddChannel(&leaver);
    ASSERT_TRUE(Join(a, server->GetPort()));
    const uint8_t end[] = {117, 7};
    ASSERT_EQ(server->SendTo(end, sizeof end, -1, 0, true, true, false), 0);
    ASSERT_TRUE(PumpUntil([&] { return leaver.left; }, {&a}));
    EXPECT_FALSE(a.IsConnected());
    EXPECT_TRUE(PumpUntil([&] { return ServerPlayerCount(*server) == 0; }, {&a}));
}

TEST(NetSession, TransportNamesWhyAHostCouldNotBeCreated) {
    auto running = MakeServer(4);
    struct Case { const char* bind; uint16_t port; plat::NetHostError error; } cases[] = {
        {"127.0.0.1", 0, plat::NetHostError::None},
        {"not an address", 0, plat::NetHostError::Address},
        {"127.0.0.1", running->GetPort(), plat::NetHostError::Socket},
    };
    for (const Case& c : cases) {
        plat::NetHostConfig config;
        config.bindAddress = c.bind;
        config.port = c.port;
        plat::NetHostError error = plat::NetHostError::Library;
        auto host = plat::NetHost::CreateServer(config, nullptr, &error);
        EXPECT_EQ(error, c.error) << c.bind << ":" << c.port;
        EXPECT_EQ(host != nullptr, c.error == plat::NetHostError::None);
    }
}

TEST(NetSession, GuaranteedMessagesFragmentUpToThePacketCap) {
    auto server = MakeServer(4);
    CaptureServerChannel cap(81);
    server->AddChannel(&cap);
    ZKClient a;
    ASSERT_TRUE(Join(a, server->GetPort()));
    // The transport byte goes in front: a frame of cap - 1 bytes is the largest that travels.
    std::vector<uint8_t> frame(plat::NetHost::kMaxPacketSize - 1, 3);
    frame[0] = 81;
    EXPECT_EQ(a.Send(frame.data(), uint32_t(frame.size()), 0, false, true, false), 0);
    frame.push_back(3);
    EXPECT_EQ(a.Send(frame.data(), uint32_t(frame.size()), 0, false, true, false), -1) << "over the cap: refused";
    ASSERT_TRUE(PumpUntil([&] { return cap.Count() == 1; }, {&a}));
    EXPECT_EQ(cap.Got()[0].size(), plat::NetHost::kMaxPacketSize - 2);
    EXPECT_TRUE(a.IsConnected());
}

TEST(NetSession, TableChangeReachesClientsBeforeALaterGuaranteedMessage) {
    // The server holds back a table changed within one frame of the last, but never behind a
    // guaranteed message: a lobby that starts the race right after a player's last change
    // must start it with that change.
    struct NamesAtArrival : ClientChannel {
        NamesAtArrival() : ClientChannel(121) {}
        void Receive(const uint8_t*, int32_t) override {
            for (const ClientPlayerEntry& p : GetClient()->GetPlayers()) names.emplace_back(p.name.View());
            arrived = true;
        }
        std::vector<std::string> names;
        bool arrived = false;
    };
    auto server = MakeServer(4);
    CaptureServerChannel go(120);
    ZKServer* s = server.get();
    go.hook = [s](int32_t, const uint8_t*, int32_t) {
        const uint8_t start[] = {121};
        s->SendTo(start, sizeof start, -1, 0, false, true, false);
    };
    server->AddChannel(&go);
    ZKClient a, b;
    NamesAtArrival seenByB;
    b.AddChannel(&seenByB);
    ASSERT_TRUE(Join(a, server->GetPort()));
    ASSERT_TRUE(Join(b, server->GetPort()));
    SetInfo(a, "first", 0);
    SetInfo(a, "final", 1);
    const uint8_t request[] = {120};
    a.Send(request, sizeof request, 0, false, true, false);
    ASSERT_TRUE(PumpUntil([&] { return seenByB.arrived; }, {&a, &b}));
    EXPECT_EQ(seenByB.names, (std::vector<std::string>{"final", ""}));
}

TEST(NetSession, ClientBetweenUpdatesStillAcknowledgesAndKeepsWhatArrived) {
    // A client takes in its traffic in Update; while the game stops calling it (loading), the
    // network thread must keep acknowledging, or the server's queue would only grow.
    auto server = MakeServer(4);
    ZKClient a;
    CaptureClientChannel cap(44);
    a.AddChannel(&cap);
    ASSERT_TRUE(Join(a, server->GetPort()));
    a.Update(0.0f);  // the last update before the pause
    for (uint8_t i = 0; i < 20; ++i) {
        const uint8_t frame[] = {44, i};
        ASSERT_EQ(server->SendTo(frame, sizeof frame, int32_t(a.GetClientNumber()), 0, false, true, false), 0);
    }
    ZKClient idle;  // pumped instead of a
    EXPECT_TRUE(PumpUntil([&] { return server->GetMaxSendQueueLength() == 0; }, {&idle}));
    EXPECT_EQ(cap.Count(), 0u) << "frames wait for the next update";
    ASSERT_TRUE(PumpUntil([&] { return cap.Count() == 20; }, {&a}));
    for (uint8_t i = 0; i < 20; ++i) EXPECT_EQ(cap.Got()[i], Bytes{i});
}

TEST(NetSession, FramesTakenInByTheNetworkThreadAndByUpdateKeepTheirOrder) {
    // While Update is not called the network thread takes frames in and queues them; the next
    // Update's own turn takes in what is on the socket then. Those come after the queued ones.
    auto server = MakeServer(4);
    ZKClient a;
    CaptureClientChannel cap(45);
    a.AddChannel(&cap);
    ASSERT_TRUE(Join(a, server->GetPort()));
    a.Update(0.0f);
    uint32_t next = 0;
    auto send = [&](int count) {
        for (int i = 0; i < count; ++i, ++next) {
            uint8_t frame[5] = {45};
            std::memcpy(frame + 1, &next, 4);
            ASSERT_EQ(server->SendTo(frame, sizeof frame, int32_t(a.GetClientNumber()), 0, false, true, false), 0);
        }
    };
    for (int pause = 0; pause < 3; ++pause) {
        send(20);
        ZKClient idle;  // pumped instead of a, whose network thread takes over
        ASSERT_TRUE(PumpUntil([&] { return server->GetMaxSendQueueLength() == 0; }, {&idle}));
        send(20);  // on a's socket when its Update comes
        a.Update(0.0f);
    }
    ASSERT_TRUE(PumpUntil([&] { return cap.Count() == next; }, {&a}));
    auto got = cap.Got();
    ASSERT_EQ(got.size(), size_t(next));
    for (uint32_t i = 0; i < next; ++i) {
        uint32_t v;
        ASSERT_EQ(got[i].size(), 4u);
        std::memcpy(&v, got[i].data(), 4);
        ASSERT_EQ(v, i);
    }
}

TEST(NetSession, FramesStillQueuedWhenAClientGoesAreFreedWithIt) {
    // Received frames keep the transport's packets until they are dispatched. A client that goes
    // with frames its network thread took in and no Update since frees them: the sanitizer
    // build's leak check sees any left.
    auto server = MakeServer(4);
    auto a = std::make_unique<ZKClient>();
    CaptureClientChannel cap(46);
    a->AddChannel(&cap);
    ASSERT_TRUE(Join(*a, server->GetPort()));
    a->Update(0.0f);
    for (uint8_t i = 0; i < 20; ++i) {
        const uint8_t frame[] = {46, i};
        ASSERT_EQ(server->SendTo(frame, sizeof frame, int32_t(a->GetClientNumber()), 0, false, true, false), 0);
    }
    ZKClient idle;  // pumped instead of a, whose network thread takes the frames in
    ASSERT_TRUE(PumpUntil([&] { return server->GetMaxSendQueueLength() == 0; }, {&idle}));
    a.reset();
    EXPECT_EQ(cap.Count(), 0u);
}

TEST(NetSession, AReceiverCallingUpdateGetsEveryFrameOnceAndInOrder) {
    // A receiver that updates its client (a game loop run from inside a message) must not
    // disturb the frames being handed out: what its Update takes in follows them. Here the first
    // frame of each batch has the server send the next batch, already on the socket when the
    // receiver's Update runs.
    constexpr uint32_t kBatch = 10, kFrames = 200;
    auto server = MakeServer(4);
    ZKClient a;
    uint32_t sent = 0;
    auto sendBatch = [&] {
        for (uint32_t i = 0; i < kBatch && sent < kFrames; ++i, ++sent) {
            uint8_t frame[5] = {46};
            std::memcpy(frame + 1, &sent, 4);
            ASSERT_EQ(server->SendTo(frame, sizeof frame, int32_t(a.GetClientNumber()), 0, false, true, false), 0);
        }
    };
    struct Reentrant : ClientChannel {
        Reentrant(ZKClient& c, std::function<void()> f) : ClientChannel(46), client(c), next(std::move(f)) {}
        void Receive(const uint8_t* payload, int32_t size) override {
            uint32_t v = UINT32_MAX;
            if (size == 4) std::memcpy(&v, payload, 4);
            got.push_back(v);
            if (v % kBatch == 0) {
                next();
                client.Update(0.0f);
            }
        }
        ZKClient& client;
        std::function<void()> next;
        std::vector<uint32_t> got;
    };
    Reentrant rec(a, sendBatch);
    a.AddChannel(&rec);
    ASSERT_TRUE(Join(a, server->GetPort()));
    sendBatch();
    ASSERT_TRUE(PumpUntil([&] { return rec.got.size() >= kFrames; }, {&a}));
    ASSERT_EQ(rec.got.size(), size_t(kFrames));
    for (uint32_t i = 0; i < kFrames; ++i) ASSERT_EQ(rec.got[i], i);
    a.RemoveChannel(&rec);
}

namespace {

int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Seconds the process's threads other than the calling one have spent ready to run but waiting
// for a processor since the waiter was made, from the kernel's scheduler statistics (0 where they
// are not kept). The server's network thread receives and relays on its own: on a loaded machine
// each state may wait for it twice, a wait the test's own pumping does not see.
class OtherThreadsWait {
public:
    OtherThreadsWait() : own_(std::to_string(syscall(SYS_gettid))) { Sample(first_); }
    double Seconds() const {
        std::map<std::string, double> now;
        Sample(now);
        double total = 0.0;
        for (const auto& [id, seconds] : now) {
            const auto it = first_.find(id);
            total += seconds - (it != first_.end() ? it->second : 0.0);
        }
        return total;
    }

private:
    void Sample(std::map<std::string, double>& out) const {
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
            const std::string id = task.path().filename().string();
            if (id == own_) continue;
            std::ifstream in(task.path() / "schedstat");
            unsigned long long running = 0, waiting = 0;
            if (in >> running >> waiting) out[id] = double(waiting) * 1e-9;
        }
    }
    std::string own_;
    std::map<std::string, double> first_;
};

// Runs frame(dt) at a game's uneven frame times (21, 13, 13 ms, ...) taken from the clock for
// the given time, servicing the clients in between. Returns the longest time the clients went
// unserviced, in seconds (a busy machine stretches it).
double RunFrames(double seconds, const std::function<void(float)>& frame, std::initializer_list<ZKClient*> clients) {
    using Clock = std::chrono::steady_clock;
    int frames = 0;
    Clock::time_point due = Clock::now(), last = due;
    double longestGap = 0.0;
    const Clock::time_point stop = due + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    PumpUntil(
        [&] {
            const Clock::time_point now = Clock::now();
            longestGap = std::max(longestGap, std::chrono::duration<double>(now - last).count());
            last = now;
            if (now >= due) {
                const float dt = frames++ % 3 == 0 ? 0.021f : 0.013f;
                frame(dt);
                due = now + std::chrono::microseconds(int(dt * 1e6f));
            }
            return now > stop;
        },
        clients, seconds + 1.0);
    return longestGap;
}

} // namespace

// A client on a slow link (30,000 bytes a second) with forty cars whose states it sends every
// update, far more than the link carries: each state goes unguaranteed with the object
// channel's timeout of four intervals, so the states that wait longer are dropped, and what
// arrives was sent within its timeout. Once the sending stops the queue empties.
TEST(NetSession, OnASlowLinkStaleObjectStatesAreDroppedNotDeliveredLate) {
    struct Car : NetObject {
        int32_t WriteState(uint8_t* buffer, int32_t capacity) override {
            if (capacity < 296) return 296;
            std::memset(buffer, 0, 296);
            const int64_t now = SteadyNs();
            std::memcpy(buffer, &now, 8);
            return 296;
        }
        void ReadState(const uint8_t*, int32_t) override {}
    };
    auto server = MakeServer(4);
    CaptureServerChannel cap(kObjectChannelId);
    std::atomic<int64_t> latestNs{0};
    cap.hook = [&](int32_t, const uint8_t* payload, int32_t size) {
        if (size < 12) return;
        int64_t sent;
        std::memcpy(&sent, payload + 4, 8);
        const int64_t late = SteadyNs() - sent;
        if (late > latestNs.load()) latestNs.store(late);
    };
    server->AddChannel(&cap);
    NetOptions slow;
    slow.sendRate = 30000;
    ZKClient a(slow);
    ASSERT_TRUE(Join(a, server->GetPort()));
    ObjectChannel chan;
    a.AddChannel(&chan);
    std::vector<Car> cars(40);
    for (Car& c : cars) {
        c.flags = NetObject::kSendEveryUpdate;
        chan.Register(&c);
    }
    int sent = 0;
    float longestTimeout = 0.0f;
    const OtherThreadsWait waited;
    double longestGap = RunFrames(
        0.6,
        [&](float dt) {
            longestTimeout = std::max(longestTimeout, 4.0f * chan.GetSendInterval());
            chan.Update(dt);
            sent += int(cars.size());
        },
        {&a});
    for (Car& c : cars) c.flags = 0;
    // What is on the way arrives; nothing waits past its timeout.
    auto last = std::chrono::steady_clock::now();
    EXPECT_TRUE(PumpUntil(
        [&] {
            const auto now = std::chrono::steady_clock::now();
            longestGap = std::max(longestGap, std::chrono::duration<double>(now - last).count());
            last = now;
            return a.GetSendQueueLength() == 0;
        },
        {&a}, 2.0));
    PumpFor(0.1, {&a});
    const size_t delivered = cap.Count();
    EXPECT_GT(delivered, 20u);
    EXPECT_LT(delivered, size_t(sent) / 2) << "the link carries far less than was sent";
    // Delivery on 127.0.0.1 and the server's turn add a few milliseconds to the wait; a state
    // is judged stale when the client is serviced, so the longest time the client went
    // unserviced (measured, long on a busy machine) may add to it once, and so may the time
    // the server's thread, which receives it, waited for a processor. A queue that kept its
    // stale states would deliver them seconds late, and its queue would not empty in the two
    // seconds given above, however busy the machine.
    const double threadsWaited = waited.Seconds();
    EXPECT_LT(double(latestNs.load()) * 1e-9, double(longestTimeout) + 0.06 + longestGap + threadsWaited)
        << "the clients went unserviced for up to " << longestGap << " s; the other threads waited " << threadsWaited
        << " s for a processor";
}

// On the same slow link a high-priority message overtakes a queue of low-priority ones, which
// then leave in the order they were sent; none of them had a timeout, so all arrive. Guaranteed
// messages are one ordered stream: a high-priority one never overtakes a low one sent before it.
TEST(NetSession, OnASlowLinkHighPriorityOvertakesQueuedLowOnes) {
    auto server = MakeServer(4);
    CaptureServerChannel cap(60);
    server->AddChannel(&cap);
    NetOptions slow;
    slow.sendRate = 30000;
    ZKClient a(slow);
    ASSERT_TRUE(Join(a, server->GetPort()));
    uint8_t frame[302] = {60};
    for (uint8_t i = 0; i < 30; ++i) {
        frame[1] = i;
        ASSERT_EQ(a.Send(frame, sizeof frame, 0.0f, false, false, false), 0);
    }
    frame[1] = 0xF0;
    ASSERT_EQ(a.Send(frame, 3, 0.0f, false, true, false), 0);
    frame[1] = 0xF1;
    ASSERT_EQ(a.Send(frame, 3, 0.0f, false, true, true), 0);
    frame[1] = 0xFF;
    ASSERT_EQ(a.Send(frame, 3, 0.0f, false, false, true), 0);
    ASSERT_TRUE(PumpUntil([&] { return cap.Count() == 33; }, {&a}));
    const std::vector<Bytes> got = cap.Got();
    size_t high = got.size(), guaranteedLow = got.size(), guaranteedHigh = 0;
    std::vector<int> low;
    for (size_t k = 0; k < got.size(); ++k) {
        if (got[k][0] == 0xFF) high = k;
        else if (got[k][0] == 0xF0) guaranteedLow = k;
        else if (got[k][0] == 0xF1) guaranteedHigh = k;
        else low.push_back(got[k][0]);
    }
    EXPECT_LT(high, 10u) << "arrived after " << high << " of the 30 queued before it";
    EXPECT_TRUE(std::is_sorted(low.begin(), low.end()));
    EXPECT_LT(guaranteedLow, guaranteedHigh);
}

// A burst on a slow link: frames of every size around one datagram wait together, some expire
// while others wait or leave, and the storage of the packets that are done is used again for
// later ones. Every frame that arrives carries exactly its own bytes, and every guaranteed one
// arrives, in order.
TEST(NetSession, OnASlowLinkEveryFrameKeepsItsOwnBytes) {
    auto server = MakeServer(4);
    CaptureServerChannel cap(61);
    server->AddChannel(&cap);
    NetOptions slow;
    slow.sendRate = 30000;
    ZKClient a(slow);
    ASSERT_TRUE(Join(a, server->GetPort()));
    // Frame sizes (channel id included) below, at and past one datagram's packet of 1400 bytes.
    const uint32_t sizes[] = {3, 301, 1399, 1400, 2500};
    auto sizeOf = [&](uint8_t seq) { return sizes[seq % 5]; };
    auto byteOf = [](uint8_t seq, size_t k) { return uint8_t(seq * 7 + k); };
    constexpr uint8_t kFrames = 40;
    std::vector<uint8_t> frame(2500);
    for (uint8_t seq = 0; seq < kFrames; ++seq) {
        frame[0] = 61;
        frame[1] = seq;
        for (size_t k = 2; k < sizeOf(seq); ++k) frame[k] = byteOf(seq, k);
        const bool guaranteed = seq % 2 == 1;
        ASSERT_EQ(a.Send(frame.data(), sizeOf(seq), guaranteed ? 0.0f : 0.05f, false, guaranteed, false), 0);
    }
    auto guaranteedIn = [&] {
        size_t n = 0;
        for (const Bytes& got : cap.Got()) n += got.size() >= 1 && got[0] % 2 == 1;
        return n;
    };
    ASSERT_TRUE(PumpUntil([&] { return guaranteedIn() == kFrames / 2; }, {&a}));
    PumpFor(0.1, {&a});
    int lastGuaranteed = -1;
    for (const Bytes& got : cap.Got()) {
        ASSERT_GE(got.size(), 1u);
        const uint8_t seq = got[0];
        ASSERT_LT(seq, kFrames);
        ASSERT_EQ(got.size(), sizeOf(seq) - 1) << "frame " << int(seq);
        for (size_t k = 1; k < got.size(); ++k)
            ASSERT_EQ(got[k], byteOf(seq, k + 1)) << "frame " << int(seq) << ", byte " << k + 1;
        if (seq % 2 == 1) {
            EXPECT_GT(int(seq), lastGuaranteed);
            lastGuaranteed = seq;
        }
    }
}

// The server's relay of object states on a slow link to one client: each relayed state keeps
// the relay's timeout of four intervals, so what waits longer on the server is dropped and
// what reaches the client left the sender within that time. The sender's own link is fast.
TEST(NetSession, OnASlowServerLinkStaleRelayedStatesAreDropped) {
    struct Car : NetObject {
        std::atomic<int64_t>* latest = nullptr;
        std::atomic<int>* received = nullptr;
        int32_t WriteState(uint8_t* buffer, int32_t capacity) override {
            if (capacity < 296) return 296;
            std::memset(buffer, 0, 296);
            const int64_t now = SteadyNs();
            std::memcpy(buffer, &now, 8);
            return 296;
        }
        void ReadState(const uint8_t* state, int32_t size) override {
            if (size < 8) return;
            int64_t sent;
            std::memcpy(&sent, state, 8);
            latest->store(std::max(latest->load(), SteadyNs() - sent));
            received->fetch_add(1);
        }
    };
    NetOptions slow;
    slow.sendRate = 30000;
    ZKServer server(SharedString("Creating..."), SharedString("ABC"), 0, 4, slow);
    ASSERT_TRUE(server.IsRunning());
    ObjectChannel relay;
    server.AddChannel(&relay);
    ZKClient sender, watcher;
    ASSERT_TRUE(Join(sender, server.GetPort()));
    ASSERT_TRUE(Join(watcher, server.GetPort()));
    auto players = [&] {
        server.Lock();
        const size_t n = server.GetPlayers().size();
        server.Unlock();
        return n;
    };
    ASSERT_TRUE(PumpUntil([&] { return players() == 2; }, {&sender, &watcher}));
    ObjectChannel out, in;
    sender.AddChannel(&out);
    watcher.AddChannel(&in);
    std::atomic<int64_t> latestNs{0};
    std::atomic<int> received{0};
    std::vector<Car> cars(40), seen(40);
    for (size_t i = 0; i < cars.size(); ++i) {
        cars[i].flags = NetObject::kSendEveryUpdate;
        out.Register(&cars[i]);
        seen[i].latest = &latestNs;
        seen[i].received = &received;
        in.Register(&seen[i]);
    }
    const float timeout = 4.0f * relay.GetSendInterval();
    int sent = 0;
    const OtherThreadsWait waited;
    double longestGap = RunFrames(
        0.6,
        [&](float dt) {
            out.Update(dt);
            sent += int(cars.size());
        },
        {&sender, &watcher});
    for (Car& c : cars) c.flags = 0;
    auto last = std::chrono::steady_clock::now();
    EXPECT_TRUE(PumpUntil(
        [&] {
            const auto now = std::chrono::steady_clock::now();
            longestGap = std::max(longestGap, std::chrono::duration<double>(now - last).count());
            last = now;
            return server.GetMaxSendQueueLength() == 0;
        },
        {&sender, &watcher}, 2.0));
    PumpFor(0.1, {&sender, &watcher});
    EXPECT_GT(received.load(), 20);
    EXPECT_LT(received.load(), sent / 2) << "the link carries far less than was sent";
    // The server judges a state stale when it sends; the watcher reads what arrived only when it
    // is serviced, so the longest time it went unserviced (long on a busy machine) may add to
    // the lateness once, and so may the time the server's thread, which receives and relays
    // it, waited for a processor. A relay that kept its stale states would deliver them
    // seconds late, and the server's queue would not empty in the two seconds given above,
    // however busy the machine.
    const double threadsWaited = waited.Seconds();
    EXPECT_LT(double(latestNs.load()) * 1e-9, double(timeout) + 0.06 + longestGap + threadsWaited)
        << "the clients went unserviced for up to " << longestGap << " s; the other threads waited " << threadsWaited
        << " s for a processor";
}

// Once-only states (the last of a ride, a fare put out on the way) over a link that loses and
// reorders datagrams, on the sender's way to the host or on the host's way to the receiver: the
// once-only state always arrives, an earlier state held back on the link never comes after it,
// and a later one that comes first is not undone by it. The receiver applies the sender's
// states in the order they were sent, skipping some, and applies the once-only one. A sender
// that goes on after the once-only state sends a fresh state every round, as a game does, until
// the receiver has the newest: a state sent a single time may be judged stale or dropped on a
// busy machine (while the guaranteed one is resent, say), and the session leaves the next state
// to make up for it.
TEST(NetSession, OnceOnlyStatesArriveAndKeepTheirPlaceOverABadLink) {
    struct Obj : NetObject {
        int32_t WriteState(uint8_t* buffer, int32_t capacity) override {
            if (capacity < 16) return 16;
            std::memset(buffer, 0x5A, 16);
            buffer[0] = tag;
            return 16;
        }
        void ReadState(const uint8_t* data, int32_t size) override {
            std::lock_guard<std::mutex> lock(m);
            if (size == 16) tags.push_back(data[0]);
        }
        std::vector<uint8_t> Tags() {
            std::lock_guard<std::mutex> lock(m);
            return tags;
        }
        uint8_t tag = 0;
        std::mutex m;
        std::vector<uint8_t> tags;
    };
    using testing_support::UdpRelay;
    using Fate = UdpRelay::Fate;
    // A state's bytes on the wire: its channel, its object id (0), its tag and its filler.
    auto state = [](uint8_t tag) {
        std::vector<uint8_t> b = {kObjectChannelId, 0, 0, 0, 0, tag};
        b.insert(b.end(), 15, 0x5A);
        return b;
    };
    constexpr uint8_t kOnce = 20;
    const struct {
        const char* what;
        bool senderSide;  // the bad link is the sender's to the host, else the host's to the receiver
        bool loseOnce;    // the once-only state's first datagram is lost
        bool holdEarlier; // the state sent just before it is held back past it
        bool laterStates; // the sender goes on sending fresh states after it
    } cases[] = {
        {"lost on the way to the host", true, true, false, false},
        {"lost on the way to the receiver", false, true, false, false},
        {"an earlier state late on the way to the host", true, false, true, false},
        {"an earlier state late on the way to the receiver", false, false, true, false},
        {"lost, with later states coming first", true, true, false, true},
        {"lost to the receiver, with later states coming first", false, true, false, true},
        {"lost and an earlier state late", true, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto server = MakeServer(4);
        ObjectChannel relay;
        server->AddChannel(&relay);
        UdpRelay toSender(server->GetPort()), toReceiver(server->GetPort());
        ASSERT_NE(toSender.Port(), 0);
        ASSERT_NE(toReceiver.Port(), 0);
        ZKClient a, b;
        ObjectChannel chanA, chanB;
        Obj sent, got;
        chanA.Register(&sent);
        chanB.Register(&got);
        const std::vector<ZKClient*> clients{&a, &b};
        auto pump = [&](const std::function<bool()>& done, double seconds) {
            return testing_support::PumpUntil(done, clients, {seconds, kPace.dt, kPace.pause});
        };
        for (auto [client, link] : {std::pair{&a, &toSender}, std::pair{&b, &toReceiver}}) {
            client->EnumerateHosts(SharedString("127.0.0.1"), link->Port());
            ASSERT_TRUE(pump([&] { return FoundHost(*client); }, 5.0));
            ASSERT_TRUE(client->Connect(0));
            ASSERT_TRUE(pump([&] { return ServerPlayerCount(*server) == (client == &a ? 1u : 2u); }, 5.0));
        }
        a.AddChannel(&chanA);
        b.AddChannel(&chanB);
        UdpRelay& bad = c.senderSide ? toSender : toReceiver;
        std::atomic<bool> onceLost{false};
        bad.SetHoldFor(2);
        const auto rule = bad.ScopedRule([&](bool toHost, const std::vector<uint8_t>& d) {
            if (toHost != c.senderSide) return Fate::Pass;
            if (c.loseOnce && !onceLost && UdpRelay::Carries(d, state(kOnce))) {
                onceLost = true;
                return Fate::Drop;
            }
            if (c.holdEarlier && UdpRelay::Carries(d, state(kOnce - 1))) return Fate::Hold;
            return Fate::Pass;
        });
        // One state a round: each in its own datagram.
        auto send = [&](uint8_t tag, uint8_t flags) {
            sent.tag = tag;
            sent.flags = flags;
            chanA.Update(0.05f);
            pump([] { return false; }, 0.02);
        };
        for (uint8_t tag = 1; tag < kOnce; ++tag) send(tag, NetObject::kSendEveryUpdate);
        send(kOnce, NetObject::kSendEveryUpdate | NetObject::kSendOnce);
        EXPECT_EQ(sent.flags, NetObject::kSendOnce) << "sent once";
        auto newest = [&](uint8_t tag) {
            return [&got, tag] {
                const auto t = got.Tags();
                return !t.empty() && t.back() == tag;
            };
        };
        uint8_t last = kOnce;
        if (c.laterStates) {
            // Five states one after another while the once-only one is still on its way, then one
            // a round until the receiver has the newest sent (bounded: the test fails below if the
            // states after a once-only one never get through).
            constexpr uint8_t kLastTag = 200;
            for (int i = 0; i < 5; ++i) send(++last, NetObject::kSendEveryUpdate);
            while (last < kLastTag && !pump(newest(last), 0.1)) send(++last, NetObject::kSendEveryUpdate);
        }
        // Frames of no channel both ways on both links, so that held datagrams go, late.
        const uint8_t filler[2] = {250, 0};
        for (int i = 0; i < 4; ++i) {
            a.Send(filler, 2, 0.0f, false, true, false);
            server->SendTo(filler, 2, -1, 0.0f, false, true, false);
            pump([] { return false; }, 0.02);
        }
        EXPECT_TRUE(pump(newest(last), 5.0));
        pump([] { return false; }, 0.3);
        const std::vector<uint8_t> tags = got.Tags();
        EXPECT_EQ(c.loseOnce, onceLost.load()) << "the link lost what it was told to";
        EXPECT_TRUE(std::is_sorted(tags.begin(), tags.end()) &&
                    std::adjacent_find(tags.begin(), tags.end()) == tags.end())
            << "applied in the order sent: " << ::testing::PrintToString(tags);
        EXPECT_NE(std::find(tags.begin(), tags.end(), kOnce), tags.end()) << "the once-only state arrived";
        ASSERT_FALSE(tags.empty());
        EXPECT_EQ(tags.back(), last) << "the newest state stays";
        a.Disconnect();
        b.Disconnect();
    }
}
