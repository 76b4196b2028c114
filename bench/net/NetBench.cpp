// Eight clients on 127.0.0.1 exchange 301-byte car snapshots (1 channel id + 4 object id +
// 296 state) at 75 Hz through one server, as in an eight-player game, once through the session
// (ZKServer, ZKClient, object channels) and once through raw ENet calls making the same sends:
// the same packets on the same channels with the same delivery (unreliable, in the order of
// channel 0, which the session's object states keep), the server relaying each snapshot to the
// seven other clients. Both run the same game loop (every millisecond: take in what arrived, the server's
// host included, as a hosting game services its server every frame; every 1/75 s: send), one
// after the other in rounds, in alternating order; cpu_x_raw and rtt_x_raw are the
// medians over the rounds of the session's figure divided by the raw loop's in the same round.
//
// CPU: process CPU time over wall time while one of the two runs. Most of it is the shared
// loop's own (its clock reads and millisecond sleeps, alike on both sides), so the figures are
// also given without it: own_cpu_share is the CPU of the loop's calls into the side under test
// (its take-in and send, on the loop's thread) and of every other thread of the process (the
// session's network threads), own_cpu_x_raw the ratio of those. Round trip without extra
// traffic: each client pairs with a partner and echoes, inside its own next snapshot, the
// partner's latest sequence, send time and how long it held it; the partner takes now - send
// time - hold time when the echo comes back.
#include <benchmark/benchmark.h>
#include <enet/enet.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/resource.h>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/net/ObjectChannel.h"
#include "engine/net/ZKClient.h"
#include "engine/net/ZKServer.h"

namespace {

constexpr int kClients = 8;
constexpr int kStateBytes = 296;
constexpr double kTickSeconds = 1.0 / 75.0;
constexpr double kRoundSeconds = 1.0;
constexpr int kRounds = 15;

using Clock = std::chrono::steady_clock;

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

double CpuSeconds(clockid_t clock = CLOCK_PROCESS_CPUTIME_ID) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// The process's user and system CPU seconds.
void UserSystemSeconds(double& user, double& system) {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    user = double(u.ru_utime.tv_sec) + double(u.ru_utime.tv_usec) * 1e-6;
    system = double(u.ru_stime.tv_sec) + double(u.ru_stime.tv_usec) * 1e-6;
}

double ContextSwitches() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_nvcsw + u.ru_nivcsw);
}

double Median(std::vector<double> v) {
    if (v.empty()) return -1.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Wire {
    uint32_t seq;
    int64_t sendNs;
    uint32_t echoSeq;  // 0: nothing to echo yet
    int64_t echoSendNs;
    int64_t echoHoldNs;
};

// One client's side of the round-trip measurement, whatever carries the snapshots.
struct Endpoint {
    int index = 0;
    int partner = 0;
    uint32_t seq = 0;
    uint32_t partnerSeq = 0;
    int64_t partnerSendNs = 0, partnerRecvNs = 0;
    uint64_t received = 0;
    std::vector<double>* rtts = nullptr;

    void Write(uint8_t* state) {
        Wire w{++seq, NowNs(), partnerSeq, partnerSendNs, 0};
        if (w.echoSeq) w.echoHoldNs = w.sendNs - partnerRecvNs;
        std::memset(state, 0, kStateBytes);
        std::memcpy(state, &w, sizeof w);
    }
    void Read(int car, const uint8_t* state, size_t size) {
        if (size < sizeof(Wire)) return;
        Wire w;
        std::memcpy(&w, state, sizeof w);
        ++received;
        if (car != partner) return;
        partnerSeq = w.seq;
        partnerSendNs = w.sendNs;
        partnerRecvNs = NowNs();
        if (w.echoSeq && rtts) rtts->push_back(double(NowNs() - w.echoSendNs - w.echoHoldNs) * 1e-6);
    }
};

struct Figures {
    double cpuShare = 0;
    double switchesPerSecond = 0;  // the process's context switches, all threads
    double loopShare = 0;          // the loop's own thread: what the other threads leave out
    double userShare = 0, systemShare = 0;  // the process's CPU split (the kernel's share: sockets, sleeps)
    double rttMedianMs = -1;
    double delivered = 0;
    double passesPerSecond = 0;  // loop passes (each takes in what arrived, then sleeps)
    double ownShare = 0;         // the CPU share less the loop's own (see the top)
    double callsShare = 0;       // of which the loop thread's, in the side's calls
};

// For counting instructions (callgrind): NET_BENCH_STEPS=N runs each loop for N passes without
// waiting, a tick every 13th pass (1000 passes a second at 75 Hz), so both sides do the same
// work whatever the tool's slowdown. The figures it prints are then not times.
int FixedSteps() {
    const char* steps = std::getenv("NET_BENCH_STEPS");
    return steps ? std::max(0, std::atoi(steps)) : 0;
}

// For sampling the loops alone (perf record -D -1 --control fifo:CTL,ACK): NET_BENCH_PERF_CTL=CTL
// and NET_BENCH_PERF_ACK=ACK name perf's control and answer pipes; the loop switches sampling on
// as it starts and off as it ends, so connecting and closing are left out.
void PerfControl(const char* command) {
    static FILE* ctl = nullptr;
    static FILE* ack = nullptr;
    const char* ctlPath = std::getenv("NET_BENCH_PERF_CTL");
    const char* ackPath = std::getenv("NET_BENCH_PERF_ACK");
    if (!ctlPath || !ackPath) return;
    if (!ctl) ctl = std::fopen(ctlPath, "w");
    if (!ack) ack = std::fopen(ackPath, "r");
    if (!ctl || !ack) return;
    std::fputs(command, ctl);
    std::fflush(ctl);
    char answer[16];
    std::fgets(answer, sizeof answer, ack);  // "ack": sampling has switched
}

// Called before each pass of a fixed-step run: its address marks where one pass ends and the next
// begins in a memory trace (valgrind --tool=lackey --trace-mem=yes), so that the lines and pages
// each side touches a pass can be counted.
[[gnu::noinline]] void PassMark() { asm volatile(""); }

// The shared game loop: every millisecond take in what arrived, every tick send.
template <class Pump, class Tick>
[[gnu::noinline]] Figures RunLoop(Pump pump, Tick tick, std::vector<Endpoint>& endpoints, std::vector<double>& rtts) {
    rtts.clear();
    for (Endpoint& e : endpoints) e.received = 0;
    uint64_t ticks = 0;
    if (const int steps = FixedSteps()) {
        // The library's clock moves a millisecond a pass, as in the timed loop, so its timers
        // (pings, the bandwidth throttle, resends) fall on the same passes on both sides however
        // much a tool slows either down.
        const enet_uint32 time0 = enet_time_get();
        for (int i = 0; i < steps; ++i) {
            enet_time_set(time0 + enet_uint32(i));
            PassMark();
            pump();
            if (i % 13 == 0) {
                tick();
                ++ticks;
            }
        }
        uint64_t received = 0;
        for (Endpoint& e : endpoints) received += e.received;
        Figures f{1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
        f.delivered = double(received) / double(ticks * kClients * (kClients - 1));
        return f;
    }
    PerfControl("enable\n");
    const double cpu0 = CpuSeconds();
    const double switches0 = ContextSwitches();
    const double loop0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    double user0, system0;
    UserSystemSeconds(user0, system0);
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kRoundSeconds));
    auto nextTick = start;
    uint64_t passes = 0;
    double inside = 0.0;  // the loop thread's CPU in the side's calls
    while (Clock::now() < end) {
        ++passes;
        const double in0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        pump();
        inside += CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - in0;
        if (Clock::now() >= nextTick) {
            const double tick0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
            tick();
            inside += CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - tick0;
            ++ticks;
            nextTick += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kTickSeconds));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    PerfControl("disable\n");
    Figures f;
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    f.cpuShare = (CpuSeconds() - cpu0) / wall;
    f.switchesPerSecond = (ContextSwitches() - switches0) / wall;
    const double loopCpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - loop0;
    f.loopShare = loopCpu / wall;
    f.ownShare = (f.cpuShare * wall - (loopCpu - inside)) / wall;
    f.callsShare = inside / wall;
    double user1, system1;
    UserSystemSeconds(user1, system1);
    f.userShare = (user1 - user0) / wall;
    f.systemShare = (system1 - system0) / wall;
    f.rttMedianMs = Median(rtts);
    f.passesPerSecond = double(passes) / wall;
    uint64_t received = 0;
    for (Endpoint& e : endpoints) received += e.received;
    f.delivered = ticks ? double(received) / double(ticks * kClients * (kClients - 1)) : 0.0;
    return f;
}

// ---- The session ----

struct SessionPeer;

// Car `index` as seen on one client: the client's own car writes, the others read.
struct Car : NetObject {
    Endpoint* endpoint = nullptr;
    int index = 0;
    int32_t WriteState(uint8_t* buffer, int32_t capacity) override {
        if (capacity < kStateBytes) return kStateBytes;
        endpoint->Write(buffer);
        return kStateBytes;
    }
    void ReadState(const uint8_t* data, int32_t size) override { endpoint->Read(index, data, size_t(size)); }
};

struct SessionPeer {
    std::unique_ptr<ZKClient> client;
    ObjectChannel channel;
    Car cars[kClients];
};

bool RunSession(std::vector<Endpoint>& endpoints, std::vector<double>& rtts, Figures& out) {
    ZKServer server(SharedString("Creating..."), SharedString("BEN"), 0, kClients);
    ObjectChannel relay;
    server.AddChannel(&relay);
    std::vector<std::unique_ptr<SessionPeer>> peers;
    for (int i = 0; i < kClients; ++i) {
        auto p = std::make_unique<SessionPeer>();
        p->client = std::make_unique<ZKClient>();
        for (int c = 0; c < kClients; ++c) {
            p->cars[c].endpoint = &endpoints[size_t(i)];
            p->cars[c].index = c;
            p->channel.Register(&p->cars[c]);
        }
        p->cars[i].flags = NetObject::kSendEveryUpdate;
        p->client->EnumerateHosts(SharedString("localhost"), server.GetPort());
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        bool joined = false;
        while (!joined && Clock::now() < deadline) {
            p->client->Update(0.0f);
            p->client->Lock();
            bool found = !p->client->GetHosts().empty();
            p->client->Unlock();
            if (found) joined = p->client->Connect(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!joined) return false;
        p->client->AddChannel(&p->channel);
        peers.push_back(std::move(p));
    }
    // The server is serviced in the loop, as a hosting game does every frame and as the raw loop
    // services its server host. The loop reaches the clients and channels through flat arrays,
    // as the raw loop reaches its hosts.
    ZKClient* clients[kClients];
    ObjectChannel* channels[kClients];
    for (int i = 0; i < kClients; ++i) {
        clients[i] = peers[size_t(i)]->client.get();
        channels[i] = &peers[size_t(i)]->channel;
    }
    out = RunLoop(
        [&] {
            server.Service();
            for (ZKClient* c : clients) c->Update(0.001f);
        },
        [&] {
            for (ObjectChannel* c : channels) c->Update(float(kTickSeconds));
        },
        endpoints, rtts);
    for (auto& p : peers) p->client->RemoveChannel(&p->channel);
    return true;
}

// ---- Raw ENet ----

struct RawSession {
    ENetHost* server = nullptr;
    ENetHost* clients[kClients] = {};
    ENetPeer* toServer[kClients] = {};

    ~RawSession() {
        for (ENetHost* c : clients)
            if (c) enet_host_destroy(c);
        if (server) enet_host_destroy(server);
    }
};

bool RunRaw(std::vector<Endpoint>& endpoints, std::vector<double>& rtts, Figures& out) {
    RawSession s;
    ENetAddress bind{};
    enet_address_set_host_ip(&bind, "127.0.0.1");
    bind.port = 0;
    s.server = enet_host_create(&bind, kClients + 1, 2, 0, 0);
    if (!s.server) return false;
    ENetAddress bound{};
    enet_socket_get_address(s.server->socket, &bound);
    ENetAddress to{};
    enet_address_set_host_ip(&to, "127.0.0.1");
    to.port = bound.port;
    for (int i = 0; i < kClients; ++i) {
        s.clients[i] = enet_host_create(nullptr, 1, 2, 0, 0);
        if (!s.clients[i]) return false;
        s.toServer[i] = enet_host_connect(s.clients[i], &to, 2, 1);
    }
    ENetEvent ev;
    int connected = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (connected < 2 * kClients && Clock::now() < deadline) {
        while (enet_host_service(s.server, &ev, 0) > 0) connected += ev.type == ENET_EVENT_TYPE_CONNECT;
        for (ENetHost* c : s.clients)
            while (enet_host_service(c, &ev, 0) > 0) connected += ev.type == ENET_EVENT_TYPE_CONNECT;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (connected < 2 * kClients) return false;

    // Transport byte, channel id, object id, state: the packet the session sends, sent as the
    // session sends object states (sequenced: unreliable packets in the reliable channel's order).
    constexpr size_t kPacket = 2 + 4 + kStateBytes;
    constexpr enet_uint8 kChannel = 0;
    constexpr enet_uint32 kFlags = 0;
    auto pump = [&] {
        while (enet_host_service(s.server, &ev, 0) > 0) {
            if (ev.type != ENET_EVENT_TYPE_RECEIVE) continue;
            for (size_t p = 0; p < s.server->peerCount; ++p) {
                ENetPeer* peer = &s.server->peers[p];
                if (peer == ev.peer || peer->state != ENET_PEER_STATE_CONNECTED) continue;
                enet_peer_send(peer, kChannel, enet_packet_create(ev.packet->data, ev.packet->dataLength, kFlags));
            }
            enet_packet_destroy(ev.packet);
        }
        for (int i = 0; i < kClients; ++i) {
            while (enet_host_service(s.clients[i], &ev, 0) > 0) {
                if (ev.type != ENET_EVENT_TYPE_RECEIVE) continue;
                if (ev.packet->dataLength == kPacket) {
                    uint32_t car;
                    std::memcpy(&car, ev.packet->data + 2, 4);
                    endpoints[size_t(i)].Read(int(car), ev.packet->data + 6, kStateBytes);
                }
                enet_packet_destroy(ev.packet);
            }
        }
    };
    auto tick = [&] {
        for (int i = 0; i < kClients; ++i) {
            ENetPacket* packet = enet_packet_create(nullptr, kPacket, kFlags);
            packet->data[0] = 0;
            packet->data[1] = kObjectChannelId;
            const uint32_t car = uint32_t(i);
            std::memcpy(packet->data + 2, &car, 4);
            endpoints[size_t(i)].Write(packet->data + 6);
            enet_peer_send(s.toServer[i], kChannel, packet);
            enet_host_flush(s.clients[i]);
        }
    };
    out = RunLoop(pump, tick, endpoints, rtts);
    return true;
}

void BM_EightClientsSnapshotsAt75Hz(benchmark::State& state) {
    if (enet_initialize() != 0) {
        state.SkipWithError("ENet did not start");
        return;
    }
    std::vector<double> rtts;
    rtts.reserve(1 << 16);
    std::vector<Endpoint> endpoints(kClients);
    for (int i = 0; i < kClients; ++i) {
        endpoints[size_t(i)].index = i;
        endpoints[size_t(i)].partner = i ^ 1;
        endpoints[size_t(i)].rtts = &rtts;
    }
    std::vector<double> cpuRatio, rttRatio, sessionCpu, rawCpu, sessionRtt, rawRtt, sessionDelivered, sessionSwitches,
        rawSwitches, sessionLoop, userRatio, systemRatio, sessionPasses, rawPasses, ownRatio, sessionOwn, rawOwn, callsRatio, sessionOthers, rawOthers;
    auto reset = [&] {
        for (Endpoint& e : endpoints) e = Endpoint{e.index, e.partner, 0, 0, 0, 0, 0, &rtts};
    };
    const char* only = std::getenv("NET_BENCH_ONLY");
    // A side run alone (or first) for profiling still runs in a process that has had threads, as
    // in the later rounds: the C library takes slower paths from the first thread on.
    if (only || FixedSteps()) std::thread([] {}).join();
    // NET_BENCH_PARKED=1: both sides run beside one more thread, parked for the whole run, as a
    // game's loop runs beside its sound and loading threads. The kernel then looks up every
    // socket of either side as it does in a process with threads (taking a reference to the
    // file per call), where without it only the session's side, whose network threads stand
    // by, pays for that.
    std::mutex parkLock;
    std::condition_variable parkWake;
    bool parkOver = false;
    std::thread parked;
    if (const char* park = std::getenv("NET_BENCH_PARKED"); park && std::strcmp(park, "0") != 0)
        parked = std::thread([&] {
            std::unique_lock<std::mutex> lock(parkLock);
            parkWake.wait(lock, [&] { return parkOver; });
        });
    const int rounds = FixedSteps() ? 1 : kRounds;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            // Alternate which goes first, so a drift in the machine's load favours neither.
            Figures raw, session;
            bool ok = true;
            for (int part = 0; part < 2 && ok; ++part) {
                reset();
                const bool rawPart = (part == 0) == (round % 2 == 0);
                // For profiling one side alone (strace, perf): NET_BENCH_ONLY=raw or session.
                if (only && std::strcmp(only, rawPart ? "raw" : "session") != 0) {
                    (rawPart ? raw : session) = Figures{1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
                    continue;
                }
                if (rawPart)
                    ok = RunRaw(endpoints, rtts, raw);
                else
                    ok = RunSession(endpoints, rtts, session);
            }
            if (!ok) {
                state.SkipWithError("the clients could not connect");
                break;
            }
            cpuRatio.push_back(session.cpuShare / raw.cpuShare);
            rttRatio.push_back(session.rttMedianMs / raw.rttMedianMs);
            sessionCpu.push_back(session.cpuShare);
            rawCpu.push_back(raw.cpuShare);
            sessionRtt.push_back(session.rttMedianMs);
            rawRtt.push_back(raw.rttMedianMs);
            sessionDelivered.push_back(session.delivered);
            sessionSwitches.push_back(session.switchesPerSecond);
            rawSwitches.push_back(raw.switchesPerSecond);
            sessionLoop.push_back(session.loopShare / raw.loopShare);
            userRatio.push_back(session.userShare / raw.userShare);
            systemRatio.push_back(session.systemShare / raw.systemShare);
            sessionPasses.push_back(session.passesPerSecond);
            rawPasses.push_back(raw.passesPerSecond);
            ownRatio.push_back(session.ownShare / raw.ownShare);
            sessionOwn.push_back(session.ownShare);
            rawOwn.push_back(raw.ownShare);
            callsRatio.push_back(session.callsShare / raw.callsShare);
            sessionOthers.push_back(session.ownShare - session.callsShare);
            rawOthers.push_back(raw.ownShare - raw.callsShare);
        }
    }
    if (parked.joinable()) {
        {
            std::lock_guard<std::mutex> lock(parkLock);
            parkOver = true;
        }
        parkWake.notify_one();
        parked.join();
    }
    enet_deinitialize();
    state.counters["cpu_x_raw"] = Median(cpuRatio);
    state.counters["rtt_x_raw"] = Median(rttRatio);
    state.counters["cpu_share"] = Median(sessionCpu);
    state.counters["cpu_share_raw"] = Median(rawCpu);
    state.counters["rtt_ms"] = Median(sessionRtt);
    state.counters["rtt_ms_raw"] = Median(rawRtt);
    state.counters["delivered"] = Median(sessionDelivered);
    state.counters["switches_per_s"] = Median(sessionSwitches);
    state.counters["switches_per_s_raw"] = Median(rawSwitches);
    // The loop's thread alone: the session's network threads left out.
    state.counters["loop_cpu_x_raw"] = Median(sessionLoop);
    // User and system time apart (the kernel's clock ticks: coarse over one round, steadier as a median).
    state.counters["user_x_raw"] = Median(userRatio);
    state.counters["system_x_raw"] = Median(systemRatio);
    // Loop passes a second: each pass sleeps a millisecond, so a pass that takes longer makes fewer.
    state.counters["passes_per_s"] = Median(sessionPasses);
    state.counters["passes_per_s_raw"] = Median(rawPasses);
    // Without the shared loop's own CPU: what the session and the raw calls cost themselves.
    state.counters["own_cpu_share"] = Median(sessionOwn);
    state.counters["own_cpu_share_raw"] = Median(rawOwn);
    state.counters["own_cpu_x_raw"] = Median(ownRatio);
    // The own CPU split: the loop thread's calls into the side, and every other thread of the
    // process (the session's network threads and standby watch; none on the raw side).
    state.counters["calls_cpu_x_raw"] = Median(callsRatio);
    state.counters["other_threads_share"] = Median(sessionOthers);
    state.counters["other_threads_share_raw"] = Median(rawOthers);
}

} // namespace

BENCHMARK(BM_EightClientsSnapshotsAt75Hz)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
