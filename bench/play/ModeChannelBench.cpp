// The network game's messages and the host's score work. Reported in one run: decoding each
// message type of the game-mode channel (117) and of the team game's crowd channel (102), in
// nanoseconds beside copying its bytes ("x_copy"); and the host's frame work for eight players
// as a share of the 13.33 ms step: each player's message decoded and queued on the network
// thread's side, the queue drained on the main thread with a kill applied, the table sorted and
// written as the scores frame after each, every car's money frame written, and every client's
// table rebuilt from the scores frame. The lobby's readers are lobby_bench's. Times are the
// calling thread's processor time, so other programs on a loaded machine do not count.
#include <benchmark/benchmark.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "game/play/Scoreboard.h"
#include "game/traffic/NetPedestrianController.h"

namespace {

using benchsupport::ThreadSeconds;

constexpr double kStepSeconds = 1.0 / 75.0;
constexpr int kRounds = 50000;
constexpr int32_t kPlayers = 8;

Scoreboard EightPlayers() {
    Scoreboard board;
    board.entries.resize(kPlayers);
    for (int32_t i = 0; i < kPlayers; ++i) {
        ScoreEntry& e = board.entries[size_t(i)];
        e.playerId = 100 + i;
        e.score = (i * 7) % 5;
        e.kills = i % 3;
        e.deaths = (i * 5) % 4;
    }
    return board;
}

// One frame of each type, channel byte first, as the writers make them.
struct Kind {
    const char* name;
    uint8_t channel;
    std::vector<uint8_t> frame;
};

std::vector<Kind> Kinds() {
    std::vector<Kind> kinds;
    std::vector<uint8_t> f;
    const float at[3] = {120.0f, 2.0f, -340.0f}, turn[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    auto add = [&](const char* name) { kinds.push_back({name, modemsg::kChannel, f}); };
    modemsg::WriteKill(f, 101, 102);
    add("117 kill");
    modemsg::WritePlayerEvent(f, modemsg::kTrafficWrecked, 103);
    add("117 traffic wrecked");
    modemsg::WritePlayerEvent(f, modemsg::kPedestrianHit, 104);
    add("117 pedestrian hit");
    modemsg::WritePlayerEvent(f, modemsg::kRanOverFare, 105);
    add("117 ran over fare");
    modemsg::WriteQuickMessage(f, 104, 222004);
    add("117 quick message");
    modemsg::WriteReached(f, 105, 1013904223);
    add("117 reached");
    modemsg::WriteNextCheckpoint(f, 1013904223);
    add("117 next checkpoint");
    modemsg::WriteMoney(f, 106, 1250.0f);
    add("117 money");
    modemsg::WriteFareSpawn(f, 2, 17, at, turn);
    add("117 fare spawn");
    modemsg::WriteFareMoved(f, 9, at, turn);
    add("117 fare moved");
    modemsg::WriteTeamDelivery(f, 107, 3, 35.5f, 120.0f);
    add("117 team delivery");
    modemsg::WriteEnded(f);
    add("117 ended");
    EightPlayers().WriteScores(f, 1, 101, 102);
    add("117 scores");
    uint8_t bytes[NetPedestrianController::kSpawnSize];
    NetPedestrianController::Message m;
    m.code = NetPedestrianController::Message::Spawn;
    m.node = 412;
    m.freeIndex = 3;
    m.dropPoint = 5;
    m.sideOffset = 12.5f;
    m.objectId = NetPedestrianController::kFirstObjectId + 40;
    kinds.push_back({"102 spawn", NetPedestrianController::kChannel,
                     std::vector<uint8_t>(bytes, bytes + NetPedestrianController::Encode(m, bytes))});
    m.code = NetPedestrianController::Message::Remove;
    kinds.push_back({"102 remove", NetPedestrianController::kChannel,
                     std::vector<uint8_t>(bytes, bytes + NetPedestrianController::Encode(m, bytes))});
    return kinds;
}

bool DecodeOne(const Kind& kind, const uint8_t* payload, size_t size) {
    if (kind.channel == modemsg::kChannel) {
        modemsg::Message m;
        return modemsg::Decode(payload, size, m);
    }
    NetPedestrianController::Message m;
    return NetPedestrianController::Decode(payload, int32_t(size), m);
}

void BM_DecodeBesideCopy(benchmark::State& state) {
    static const std::vector<Kind> kinds = Kinds();
    const Kind& kind = kinds[size_t(state.range(0))];
    state.SetLabel(kind.name);
    // The payload as a channel receives it: the frame less its channel byte.
    const uint8_t* payload = kind.frame.data() + 1;
    const size_t size = kind.frame.size() - 1;
    std::vector<uint8_t> copy(size);
    double decodeSeconds = 0.0, copySeconds = 0.0;
    bool all = true;
    for (auto _ : state) {
        double t0 = ThreadSeconds();
        for (int i = 0; i < kRounds; ++i) {
            const bool ok = DecodeOne(kind, payload, size);
            all = all && ok;
            benchmark::DoNotOptimize(ok);
            benchmark::ClobberMemory();
        }
        decodeSeconds += ThreadSeconds() - t0;
        t0 = ThreadSeconds();
        for (int i = 0; i < kRounds; ++i) {
            std::memcpy(copy.data(), payload, size);
            benchmark::DoNotOptimize(copy.data());
            benchmark::ClobberMemory();
        }
        copySeconds += ThreadSeconds() - t0;
    }
    if (!all) state.SkipWithError("a written frame did not decode");
    const double n = double(state.iterations()) * kRounds;
    state.counters["bytes"] = double(kind.frame.size());
    state.counters["decode_ns"] = decodeSeconds / n * 1e9;
    state.counters["copy_ns"] = copySeconds / n * 1e9;
    state.counters["x_copy"] = copySeconds > 0.0 ? decodeSeconds / copySeconds : 0.0;
}
BENCHMARK(BM_DecodeBesideCopy)->DenseRange(0, 14)->Iterations(5);

// The host's busiest frame: every player's message arrives at once.
void BM_HostFrameEightPlayers(benchmark::State& state) {
    struct Queued {
        int32_t sender;
        modemsg::Message message;
    };
    Scoreboard host = EightPlayers();
    std::vector<Scoreboard> clients(kPlayers, EightPlayers());
    std::vector<std::vector<uint8_t>> incoming(kPlayers);
    for (int32_t p = 0; p < kPlayers; ++p) modemsg::WriteKill(incoming[size_t(p)], 100 + (p + 3) % kPlayers, 100 + p);
    std::mutex queueLock;
    std::vector<Queued> queue, draining;
    queue.reserve(256);
    draining.reserve(256);
    std::vector<uint8_t> scores, money, sent;
    scores.reserve(modemsg::kScoresSize);
    money.reserve(16);
    sent.reserve(4096);
    constexpr int kFrames = 2000;
    double seconds = 0.0;
    int64_t frames = 0;
    for (auto _ : state) {
        const double t0 = ThreadSeconds();
        for (int frame = 0; frame < kFrames; ++frame) {
            sent.clear();
            // The network thread's side: decode, then queue under the lock.
            for (int32_t p = 0; p < kPlayers; ++p) {
                const std::vector<uint8_t>& f = incoming[size_t(p)];
                modemsg::Message m;
                if (!modemsg::Decode(f.data() + 1, f.size() - 1, m)) continue;
                std::lock_guard<std::mutex> lock(queueLock);
                queue.push_back({100 + p, m});
            }
            // The main thread's: drain, apply each, sort and write the table after each.
            {
                std::lock_guard<std::mutex> lock(queueLock);
                draining.swap(queue);
            }
            for (const Queued& q : draining) {
                host.ApplyKill(q.message.player, q.message.victim, true);
                host.Sort();
                host.WriteScores(scores, 1, q.message.player, q.message.victim);
                sent.insert(sent.end(), scores.begin(), scores.end());
            }
            draining.clear();
            // Every car's money.
            for (const ScoreEntry& e : host.entries) {
                modemsg::WriteMoney(money, e.playerId, float(e.score));
                sent.insert(sent.end(), money.begin(), money.end());
            }
            // Every client takes the last table in.
            modemsg::Message m;
            if (modemsg::Decode(scores.data() + 1, scores.size() - 1, m))
                for (Scoreboard& c : clients) c.ApplyScores(m);
            benchmark::DoNotOptimize(sent.data());
            benchmark::ClobberMemory();
        }
        seconds += ThreadSeconds() - t0;
        frames += kFrames;
    }
    state.counters["frame_us"] = seconds / double(frames) * 1e6;
    state.counters["share_of_step_pct"] = seconds / double(frames) / kStepSeconds * 100.0;
}
BENCHMARK(BM_HostFrameEightPlayers)->Iterations(10);

} // namespace
