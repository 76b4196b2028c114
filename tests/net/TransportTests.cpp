// The transport under the session: one packet sent to several peers, and raw datagrams
// switched off and on. The host under test is serviced on the test's own thread (Service), so
// what its listener sees inside a turn can be checked without locks.
#include <enet/enet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "tests/net/NetTestSupport.h"

using namespace nettest;

namespace {

// Services `host` on this thread until done() holds; false after five seconds.
template <class Done>
bool ServiceUntil(plat::NetHost& host, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        host.Service();
        std::this_thread::yield();
    }
    return true;
}

// A server that, inside the turn that hands it a packet, sends it on to its targets in one
// call, and notes what each target's queue holds before the turn's end.
class RelayHost : public plat::NetHostListener {
public:
    RelayHost() {
        plat::NetHostConfig config;
        config.port = 0;
        host = plat::NetHost::CreateServer(config, this);
    }
    void OnPeerConnected(plat::NetPeerHandle p, uint32_t) override { peers.push_back(p); }
    void OnPacket(plat::NetPeerHandle, const uint8_t* data, size_t size) override { Relay({data, size}); }
    void Relay(std::span<const uint8_t> body) {
        static const uint8_t kHead[1] = {9};
        allSent = host->SendToEach(targets, kHead, body, delivery, false, false, 0, results);
        for (size_t i = 0; i < targets.size(); ++i) queued[i] = host->SendQueueLength(targets[i]);
        if (resetAfterRelay != plat::kNoNetPeer) host->Reset(resetAfterRelay);
        ++relays;
    }

    std::unique_ptr<plat::NetHost> host;
    std::vector<plat::NetPeerHandle> peers;
    std::vector<plat::NetPeerHandle> targets;
    plat::NetDelivery delivery = plat::NetDelivery::Unsequenced;
    // Dropped at once after each relay, before the turn's flush (kNoNetPeer: none).
    plat::NetPeerHandle resetAfterRelay = plat::kNoNetPeer;
    plat::NetSendResult results[3] = {};
    int32_t queued[3] = {};
    bool allSent = true;
    int relays = 0;
};

} // namespace

// Each receiver's copy is counted in its own queue while it waits for the turn's flush, and
// leaves it when sent; a target that is no connection fails alone and is counted nowhere.
TEST(NetTransport, OneSendToSeveralPeersCountsEachCopyInItsReceiversQueue) {
    RelayHost server;
    ASSERT_TRUE(server.host);
    RawPeer a, b;
    for (RawPeer* p : {&a, &b}) p->host->Connect(plat::LoopbackAddress(server.host->Port()), 0);
    ASSERT_TRUE(ServiceUntil(*server.host, [&] { return server.peers.size() == 2 && a.connected && b.connected; }));
    const plat::NetPeerHandle peerA = server.peers[0], peerB = server.peers[1];
    // The first peer's slot under another connection's id.
    server.targets = {peerA, peerA ^ (plat::NetPeerHandle(1) << 40), peerB};

    struct Case {
        const char* name;
        bool insideTurn;     // relayed by the listener, flushed at the turn's end
        int32_t queuedEach;  // each receiver's queue right after the call
    } cases[] = {
        {"inside a turn", true, 1},
        {"outside a turn", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int relays = server.relays;
        const size_t gotA = a.PacketCount(), gotB = b.PacketCount();
        const Bytes body{1, 2, 3};
        if (c.insideTurn)
            a.Send(body);
        else
            server.Relay(body);
        ASSERT_TRUE(ServiceUntil(*server.host, [&] { return server.relays == relays + 1; }));
        EXPECT_FALSE(server.allSent);
        EXPECT_EQ(server.results[0], plat::NetSendResult::Sent);
        EXPECT_EQ(server.results[1], plat::NetSendResult::Failed);
        EXPECT_EQ(server.results[2], plat::NetSendResult::Sent);
        EXPECT_EQ(server.queued[0], c.queuedEach);
        EXPECT_EQ(server.queued[2], c.queuedEach);
        ASSERT_TRUE(ServiceUntil(*server.host, [&] {
            return a.PacketCount() == gotA + 1 && b.PacketCount() == gotB + 1 &&
                   server.host->MaxSendQueueLength() == 0;
        }));
        EXPECT_EQ(server.host->SendQueueLength(peerA), 0);
        EXPECT_EQ(server.host->SendQueueLength(peerB), 0);
        for (RawPeer* p : {&a, &b}) {
            std::lock_guard<std::mutex> lock(p->m);
            EXPECT_EQ(p->packets.back(), (Bytes{9, 1, 2, 3}));
        }
    }
}

// The receivers of one send share its bytes until the last copy has gone: a receiver named
// twice gets two copies and counts both until the turn's flush, a receiver dropped before the
// flush takes nothing of the others', and a send nobody takes keeps nothing queued.
TEST(NetTransport, CopiesOfOneSendLeaveWholeWhateverBecomesOfTheirReceivers) {
    RelayHost server;
    ASSERT_TRUE(server.host);
    RawPeer a, b;
    // One after the other, so that the server's first peer is a's.
    a.host->Connect(plat::LoopbackAddress(server.host->Port()), 0);
    ASSERT_TRUE(ServiceUntil(*server.host, [&] { return server.peers.size() == 1 && a.connected; }));
    b.host->Connect(plat::LoopbackAddress(server.host->Port()), 0);
    ASSERT_TRUE(ServiceUntil(*server.host, [&] { return server.peers.size() == 2 && b.connected; }));
    const plat::NetPeerHandle peerA = server.peers[0], peerB = server.peers[1];
    const plat::NetPeerHandle staleA = peerA ^ (plat::NetPeerHandle(1) << 40);
    const plat::NetPeerHandle staleB = peerB ^ (plat::NetPeerHandle(1) << 40);
    using R = plat::NetSendResult;

    struct Case {
        const char* name;
        std::vector<plat::NetPeerHandle> targets;
        bool resetA;                  // the server drops the first peer right after the relay
        std::vector<R> results;       // per target
        std::vector<int32_t> queued;  // per target, right after the call, before the flush
        size_t copiesToA, copiesToB;
    } cases[] = {
        {"a receiver named twice", {peerA, peerB, peerA}, false, {R::Sent, R::Sent, R::Sent}, {2, 1, 2}, 2, 1},
        {"nobody takes it", {staleA, staleB}, false, {R::Failed, R::Failed}, {0, 0}, 0, 0},
        // Last: the first peer is gone afterwards.
        {"a receiver dropped before the flush", {peerA, peerB}, true, {R::Sent, R::Sent}, {1, 1}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.targets = c.targets;
        server.resetAfterRelay = c.resetA ? peerA : plat::kNoNetPeer;
        const int relays = server.relays;
        const size_t gotA = a.PacketCount(), gotB = b.PacketCount();
        b.Send(Bytes{4, 5, 6, 7});  // relayed inside the server's turn, flushed at its end
        ASSERT_TRUE(ServiceUntil(*server.host, [&] { return server.relays == relays + 1; }));
        for (size_t i = 0; i < c.targets.size(); ++i) {
            EXPECT_EQ(server.results[i], c.results[i]) << i;
            EXPECT_EQ(server.queued[i], c.queued[i]) << i;
        }
        // Everything sent to a live receiver arrives, intact, and the queues are empty again.
        ASSERT_TRUE(ServiceUntil(*server.host, [&] {
            return a.PacketCount() >= gotA + c.copiesToA && b.PacketCount() >= gotB + c.copiesToB &&
                   server.host->MaxSendQueueLength() == 0;
        }));
        EXPECT_EQ(a.PacketCount(), gotA + c.copiesToA);
        EXPECT_EQ(b.PacketCount(), gotB + c.copiesToB);
        for (RawPeer* p : {&a, &b}) {
            std::lock_guard<std::mutex> lock(p->m);
            if (p->packets.size() > (p == &a ? gotA : gotB)) {
                EXPECT_EQ(p->packets.back(), (Bytes{9, 4, 5, 6, 7}));
            }
        }
        EXPECT_EQ(server.host->SendQueueLength(peerB), 0);
    }
}

// A relayed state goes to three receivers as one packet whether it travels unsequenced or
// sequenced (each receiver's copy still takes its own place in that receiver's order); a
// reliable one is made once per receiver, each counted in its own receiver's reliable stream.
// Each receiver gets the bytes once, whole.
TEST(NetTransport, ReceiversOfOneUnreliableSendShareOnePacket) {
    RelayHost server;
    ASSERT_TRUE(server.host);
    RawPeer sender, a, b, c;
    RawPeer* receivers[] = {&a, &b, &c};
    // One after the other, so that the server's peers come in a known order.
    for (RawPeer* p : {&sender, &a, &b, &c}) {
        const size_t before = server.peers.size();
        p->host->Connect(plat::LoopbackAddress(server.host->Port()), 0);
        ASSERT_TRUE(ServiceUntil(*server.host, [&] { return server.peers.size() == before + 1 && p->connected; }));
    }
    server.targets = {server.peers[1], server.peers[2], server.peers[3]};

    struct Case {
        const char* name;
        plat::NetDelivery delivery;
        uint64_t packetsMade;  // by the server, for one relay to the three
    } cases[] = {
        {"unsequenced", plat::NetDelivery::Unsequenced, 1},
        {"sequenced", plat::NetDelivery::Sequenced, 1},
        {"reliable", plat::NetDelivery::Reliable, 3},
    };
    uint8_t tag = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.delivery = c.delivery;
        const int relays = server.relays;
        size_t got[3];
        for (size_t i = 0; i < 3; ++i) got[i] = receivers[i]->PacketCount();
        const uint64_t made = server.host->PacketsMade();
        const Bytes body{++tag, 2, 3};
        sender.Send(body);  // relayed inside the server's turn
        ASSERT_TRUE(ServiceUntil(*server.host, [&] { return server.relays == relays + 1; }));
        EXPECT_TRUE(server.allSent);
        EXPECT_EQ(server.host->PacketsMade() - made, c.packetsMade);
        ASSERT_TRUE(ServiceUntil(*server.host, [&] {
            for (size_t i = 0; i < 3; ++i)
                if (receivers[i]->PacketCount() < got[i] + 1) return false;
            return server.host->MaxSendQueueLength() == 0;
        }));
        for (size_t i = 0; i < 3; ++i) {
            std::lock_guard<std::mutex> lock(receivers[i]->m);
            ASSERT_EQ(receivers[i]->packets.size(), got[i] + 1) << i;
            EXPECT_EQ(receivers[i]->packets.back(), (Bytes{9, tag, 2, 3})) << i;
        }
    }
}

// A host kept inside its owner: a failed open leaves it closed and free to open elsewhere, it
// carries traffic once open, and once it has run and been closed it stays closed.
TEST(NetTransport, AHostKeptInPlaceOpensClosesAndStaysClosed) {
    plat::NetHostConfig config;
    config.port = 0;
    plat::NetHost first;
    EXPECT_FALSE(first.IsOpen());
    ASSERT_EQ(first.OpenServer(config, nullptr), plat::NetHostError::None);
    EXPECT_TRUE(first.IsOpen());
    EXPECT_EQ(first.OpenServer(config, nullptr), plat::NetHostError::Socket);  // already open

    RawPeer peer;
    plat::NetHost second;
    plat::NetHostConfig taken = config;
    taken.port = first.Port();
    EXPECT_EQ(second.OpenServer(taken, &peer), plat::NetHostError::Socket);
    EXPECT_FALSE(second.IsOpen());
    EXPECT_EQ(second.Port(), 0);
    ASSERT_EQ(second.OpenServer(config, &peer), plat::NetHostError::None);
    second.Start();

    // The in-place host answers a connection.
    RawPeer client;
    client.host->Connect(plat::LoopbackAddress(second.Port()), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!(client.connected && peer.connected) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_TRUE(client.connected);
    EXPECT_TRUE(peer.connected);

    second.Close();
    EXPECT_FALSE(second.IsOpen());
    second.Close();
    EXPECT_EQ(second.OpenServer(config, &peer), plat::NetHostError::Socket);
    EXPECT_FALSE(second.IsOpen());
}

// A host that does not look at raw datagrams drops them unseen, and sees them again once
// switched back on.
TEST(NetTransport, RawDatagramsReachTheListenerOnlyWhileSwitchedOn) {
    struct Listener : plat::NetHostListener {
        bool OnRawDatagram(const plat::NetAddress&, const uint8_t* data, size_t size, plat::NetRawReply&) override {
            seen.emplace_back(data, data + size);
            return true;
        }
        std::vector<Bytes> seen;
    } listener;
    plat::NetHostConfig config;
    config.port = 0;  // a bound port to send to
    auto host = plat::NetHost::CreateServer(config, &listener);
    auto sender = plat::NetHost::CreateClient(nullptr);
    ASSERT_TRUE(host && sender);
    const plat::NetAddress to = plat::LoopbackAddress(host->Port());
    const uint8_t off[] = {'o', 'f', 'f'}, on[] = {'o', 'n'};

    host->SetRawDatagrams(false);
    ASSERT_TRUE(sender->SendRaw(to, off, sizeof off));
    host->Service();  // a datagram to this machine is in the socket once sent
    host->SetRawDatagrams(true);
    ASSERT_TRUE(sender->SendRaw(to, on, sizeof on));
    ASSERT_TRUE(ServiceUntil(*host, [&] { return !listener.seen.empty(); }));
    EXPECT_EQ(listener.seen, (std::vector<Bytes>{Bytes(on, on + sizeof on)}));
}

// A client stops looking at raw datagrams once connected; a search after leaving the session
// must look again.
TEST(NetTransport, AClientThatLeftASessionFindsHostsAgain) {
    auto server = std::make_unique<ZKServer>(SharedString("Host"), SharedString("S"), 0, 4);
    ASSERT_TRUE(server->IsRunning());
    ZKClient client;
    ASSERT_TRUE(Join(client, server->GetPort()));
    client.Disconnect();
    client.EnumerateHosts(SharedString("localhost"), server->GetPort());
    EXPECT_TRUE(PumpUntil([&] { return FoundHost(client); }, {&client}));
}

// Hosts whose owner services them: each one's own thread stands by while its calls go on, and
// takes over alone once they stop. A host still called keeps its arrivals on the owner's thread.
TEST(NetTransport, EachHostsThreadTakesOverOnlyOnceItsOwnCallsStop) {
    struct Listener : plat::NetHostListener {
        void OnPacket(plat::NetPeerHandle, const uint8_t*, size_t) override {
            std::lock_guard<std::mutex> lock(m);
            on.push_back(std::this_thread::get_id());
        }
        std::vector<std::thread::id> Threads() {
            std::lock_guard<std::mutex> lock(m);
            return on;
        }
        std::mutex m;
        std::vector<std::thread::id> on;
    } called, dropped;
    plat::NetHostConfig config;
    config.port = 0;
    auto calledHost = plat::NetHost::CreateServer(config, &called);
    auto droppedHost = plat::NetHost::CreateServer(config, &dropped);
    ASSERT_TRUE(calledHost && droppedHost);
    calledHost->Start();
    droppedHost->Start();
    RawPeer toCalled, toDropped;
    toCalled.host->Connect(plat::LoopbackAddress(calledHost->Port()), 0);
    toDropped.host->Connect(plat::LoopbackAddress(droppedHost->Port()), 0);
    // The owner's loop: every millisecond, each host it still calls.
    auto serviceUntil = [&](bool both, auto done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            calledHost->Service();
            if (both) droppedHost->Service();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    };
    ASSERT_TRUE(serviceUntil(true, [&] { return toCalled.connected && toDropped.connected; }));
    // The owner's calls first take both sockets over from the hosts' threads (a turn of a
    // thread may still be running when the first calls come).
    serviceUntil(true, [start = std::chrono::steady_clock::now()] {
        return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(30);
    });
    const Bytes frame{1, 2, 3};
    toCalled.Send(frame);
    toDropped.Send(frame);
    ASSERT_TRUE(serviceUntil(true, [&] { return called.Threads().size() == 1 && dropped.Threads().size() == 1; }));
    EXPECT_EQ(called.Threads()[0], std::this_thread::get_id());
    EXPECT_EQ(dropped.Threads()[0], std::this_thread::get_id());

    // One host is no longer called: its thread serves its next arrival, the other's still waits.
    toDropped.Send(frame);
    ASSERT_TRUE(serviceUntil(false, [&] { return dropped.Threads().size() == 2; }));
    EXPECT_NE(dropped.Threads()[1], std::this_thread::get_id());
    toCalled.Send(frame);
    ASSERT_TRUE(serviceUntil(false, [&] { return called.Threads().size() == 2; }));
    EXPECT_EQ(called.Threads()[1], std::this_thread::get_id());
}

// A packet is handed over under the handle its connection's connect event gave, also when a
// later connection takes the same peer slot.
TEST(NetTransport, PacketsComeUnderTheHandleTheirConnectionWasGiven) {
    struct Listener : plat::NetHostListener {
        void OnPeerConnected(plat::NetPeerHandle p, uint32_t) override { connected.push_back(p); }
        void OnPeerDisconnected(plat::NetPeerHandle p) override { disconnected.push_back(p); }
        void OnPacket(plat::NetPeerHandle p, const uint8_t*, size_t) override { packetsFrom.push_back(p); }
        std::vector<plat::NetPeerHandle> connected, disconnected, packetsFrom;
    } listener;
    plat::NetHostConfig config;
    config.port = 0;
    config.maxClients = 1;  // one slot for players: the second connection reuses the first's
    auto server = plat::NetHost::CreateServer(config, &listener);
    ASSERT_TRUE(server);
    for (size_t round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        RawPeer client;
        client.host->Connect(plat::LoopbackAddress(server->Port()), 0);
        ASSERT_TRUE(ServiceUntil(*server, [&] { return listener.connected.size() == round + 1 && client.connected; }));
        client.Send(Bytes{1});
        ASSERT_TRUE(ServiceUntil(*server, [&] { return listener.packetsFrom.size() == round + 1; }));
        EXPECT_EQ(listener.packetsFrom[round], listener.connected[round]);
        client.host->DisconnectAll(0);  // the disconnect leaves at once; the server is serviced here
        ASSERT_TRUE(ServiceUntil(*server, [&] { return listener.disconnected.size() == round + 1; }));
        EXPECT_EQ(listener.disconnected[round], listener.connected[round]);
    }
    EXPECT_EQ(uint32_t(listener.connected[0]), uint32_t(listener.connected[1]));  // the same slot
    EXPECT_NE(listener.connected[0], listener.connected[1]);
}

// Connections from one address, each into the slot the one before left. The library numbers a
// client's connections from a seed made of the address and the time in whole seconds, so
// clients started on one machine within a second may bring the same number; here every client
// brings the same one. Each connection is still known under a handle of its own, and an earlier
// connection's handle reaches nothing once its slot is taken again.
TEST(NetTransport, ConnectionsBringingTheSameNumberEachGetTheirOwnHandle) {
    struct Listener : plat::NetHostListener {
        void OnPeerConnected(plat::NetPeerHandle p, uint32_t) override { connected.push_back(p); }
        void OnPeerDisconnected(plat::NetPeerHandle p) override { disconnected.push_back(p); }
        void OnPacket(plat::NetPeerHandle p, const uint8_t*, size_t) override { packetsFrom.push_back(p); }
        std::vector<plat::NetPeerHandle> connected, disconnected, packetsFrom;
    } listener;
    plat::NetHostConfig config;
    config.port = 0;
    config.maxClients = 1;
    auto server = plat::NetHost::CreateServer(config, &listener);
    ASSERT_TRUE(server);
    constexpr size_t kConnections = 100;
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < kConnections; ++i) {
        SCOPED_TRACE(i);
        ENetHost* client = enet_host_create(nullptr, 1, 2, 0, 0);
        ASSERT_NE(client, nullptr);
        client->randomSeed = 0x5EED;  // as two programs started in one second on one address
        ENetAddress address{};
        enet_address_set_host_ip(&address, "127.0.0.1");
        address.port = server->Port();
        ENetPeer* peer = enet_host_connect(client, &address, 2, 0);
        ASSERT_NE(peer, nullptr);
        bool up = false;
        auto serviceBoth = [&] {
            ENetEvent ev;
            while (enet_host_service(client, &ev, 0) > 0) {
                if (ev.type == ENET_EVENT_TYPE_CONNECT) up = true;
                if (ev.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(ev.packet);
            }
        };
        ASSERT_TRUE(ServiceUntil(*server, [&] {
            serviceBoth();
            return up && listener.connected.size() == i + 1;
        }));
        if (i > 0) {
            EXPECT_FALSE(server->IsConnected(listener.connected[i - 1]));
        }
        ENetPacket* packet = enet_packet_create("x", 1, ENET_PACKET_FLAG_RELIABLE);
        enet_peer_send(peer, 0, packet);
        enet_host_flush(client);
        ASSERT_TRUE(ServiceUntil(*server, [&] {
            serviceBoth();
            return listener.packetsFrom.size() == i + 1;
        }));
        EXPECT_EQ(listener.packetsFrom[i], listener.connected[i]);
        enet_peer_disconnect_now(peer, 0);
        enet_host_destroy(client);
        ASSERT_TRUE(ServiceUntil(*server, [&] { return listener.disconnected.size() == i + 1; }));
        EXPECT_EQ(listener.disconnected[i], listener.connected[i]);
    }
    std::set<plat::NetPeerHandle> distinct(listener.connected.begin(), listener.connected.end());
    EXPECT_EQ(distinct.size(), kConnections);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    // A client's own handles for its connections differ as well.
    RawPeer client;
    std::set<plat::NetPeerHandle> own;
    for (int i = 0; i < 3; ++i) {
        const plat::NetPeerHandle h = client.host->Connect(plat::LoopbackAddress(server->Port()), 0);
        own.insert(h);
        client.host->Reset(h);
    }
    EXPECT_EQ(own.size(), 3u);
}

// The bytes of sent packets are kept for reuse by the thread whose call lets go of them. A
// thread's own list goes with the thread; a host destroyed among that thread's last
// destructors, after its list, still frees the bytes of the packets it held, and the bytes the
// host's network thread took back go with that thread. (The sanitizer build reports a leak, a
// second free or a use after free.)
TEST(NetTransport, SentBytesAreFreedWhicheverThreadLetsGoOfThem) {
    auto server = std::make_unique<RawPeer>(true);
    const uint16_t port = server->host->Port();
    std::atomic<bool> serverGone{false}, sent{false};
    std::thread sender([&] {
        struct Holder {
            std::unique_ptr<RawPeer> peer;
        };
        // Made before this thread's first send makes its list, so destroyed after the list.
        thread_local Holder holder;
        holder.peer = std::make_unique<RawPeer>();
        RawPeer& client = *holder.peer;
        client.host->Connect(plat::LoopbackAddress(port), 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!client.connected && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        if (!client.connected) return;
        // Acknowledged by the server: freed on the client's network thread, which takes the
        // bytes back into its own list.
        for (uint8_t i = 0; i < 4; ++i) client.Send(Bytes{i, 1, 2, 3});
        // Never acknowledged: still held by the host when the thread ends.
        while (!serverGone && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        for (uint8_t i = 0; i < 4; ++i) client.Send(Bytes{i, 4, 5, 6});
        sent = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (server->PacketCount() < 4 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_EQ(server->PacketCount(), 4u);
    EXPECT_EQ(server->packets.front(), (Bytes{0, 1, 2, 3}));
    server.reset();
    serverGone = true;
    sender.join();
    EXPECT_TRUE(sent);
}
