#pragma once
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/net/ChatChannel.h"
#include "engine/net/NetProtocol.h"
#include "engine/net/ObjectChannel.h"
#include "engine/net/ZKClient.h"
#include "engine/net/ZKServer.h"
#include "tests/support/Loopback.h"

namespace nettest {

using Bytes = std::vector<uint8_t>;

// The shared loopback pumps at this folder's pace: 5 s at the most, a millisecond's pause
// between rounds.
constexpr testing_support::PumpPace kPace{5.0, 0.001f, std::chrono::milliseconds(1)};

inline bool PumpUntil(const std::function<bool()>& done, const std::vector<ZKClient*>& clients,
                      double seconds = kPace.seconds, float dt = kPace.dt) {
    return testing_support::PumpUntil(done, clients, {seconds, dt, kPace.pause});
}

inline void PumpFor(double seconds, const std::vector<ZKClient*>& clients) {
    testing_support::PumpFor(seconds, clients, kPace);
}

// Searches localhost at the port and connects to the first answer.
inline bool Join(ZKClient& client, uint16_t port) { return testing_support::Join(client, port, kPace, "localhost"); }

using testing_support::FoundHost;
using testing_support::PlayerCount;
using testing_support::PlayerNames;
using testing_support::ServerPlayerCount;

// The payloads a capturing channel has received, read under its mutex.
struct PayloadLog {
    size_t Count() {
        std::lock_guard<std::mutex> lock(m);
        return got.size();
    }
    std::vector<Bytes> Got() {
        std::lock_guard<std::mutex> lock(m);
        return got;
    }
    std::mutex m;
    std::vector<Bytes> got;
};

// Client channel that keeps every payload it gets.
class CaptureClientChannel : public ClientChannel, public PayloadLog {
public:
    explicit CaptureClientChannel(uint8_t id) : ClientChannel(id) {}
    void Receive(const uint8_t* payload, int32_t size) override {
        std::lock_guard<std::mutex> lock(m);
        got.emplace_back(payload, payload + size);
    }
};

// Server channel that keeps every payload and its sender index; an optional hook runs inside
// the receive (under the server mutex).
class CaptureServerChannel : public ServerChannel, public PayloadLog {
public:
    explicit CaptureServerChannel(uint8_t id) : ServerChannel(id) {}
    void Receive(int32_t sender, const uint8_t* payload, int32_t size) override {
        {
            std::lock_guard<std::mutex> lock(m);
            got.emplace_back(payload, payload + size);
            senders.push_back(sender);
        }
        if (hook) hook(sender, payload, size);
    }
    std::vector<int32_t> Senders() {
        std::lock_guard<std::mutex> lock(m);
        return senders;
    }
    std::function<void(int32_t, const uint8_t*, int32_t)> hook;
    std::vector<int32_t> senders;
};

class LineCollector : public ChatListener {
public:
    void OnChatLine(SharedString line) override { lines.emplace_back(line.View()); }
    std::vector<std::string> lines;
};

// A bare transport endpoint that speaks whatever bytes a test gives it.
class RawPeer : public plat::NetHostListener {
public:
    explicit RawPeer(bool server = false) {
        if (server) {
            plat::NetHostConfig config;
            config.port = 0;
            host = plat::NetHost::CreateServer(config, this);
        } else {
            host = plat::NetHost::CreateClient(this);
        }
        host->Start();
    }
    ~RawPeer() override { host.reset(); }

    void OnPeerConnected(plat::NetPeerHandle p, uint32_t) override {
        std::lock_guard<std::mutex> lock(m);
        peer = p;
        connected = true;
    }
    void OnPeerDisconnected(plat::NetPeerHandle) override { disconnected = true; }
    void OnPacket(plat::NetPeerHandle, const uint8_t* data, size_t size) override {
        std::lock_guard<std::mutex> lock(m);
        packets.emplace_back(data, data + size);
    }
    bool OnRawDatagram(const plat::NetAddress&, const uint8_t* data, size_t size, plat::NetRawReply& reply) override {
        uint32_t ticks;
        if (netproto::ParseEnumQuery(data, size, ticks) && !enumAnswer.empty()) {
            reply.Reply(enumAnswer.data(), enumAnswer.size());
            return true;
        }
        netproto::EnumAnswer answer;
        if (!netproto::ParseEnumAnswer(data, size, answer)) return false;
        std::lock_guard<std::mutex> lock(m);
        answers.push_back(HostAnswer{size, answer.echoedTicks});
        return true;
    }
    void Send(const Bytes& bytes) {
        plat::NetPeerHandle p;
        {
            std::lock_guard<std::mutex> lock(m);
            p = peer;
        }
        host->Send(p, {}, bytes, plat::NetDelivery::Reliable, true);
    }
    size_t PacketCount() {
        std::lock_guard<std::mutex> lock(m);
        return packets.size();
    }
    // Lets go of what has arrived, as a peer that never reads would: what it heard stays out of
    // the process's heap.
    void DropPackets() {
        std::lock_guard<std::mutex> lock(m);
        packets.clear();
    }
    // Host-search answers this peer has had: their size and the query time they echo.
    struct HostAnswer {
        size_t size;
        uint32_t ticks;
    };
    std::vector<HostAnswer> Answers() {
        std::lock_guard<std::mutex> lock(m);
        return answers;
    }

    std::unique_ptr<plat::NetHost> host;
    std::mutex m;
    plat::NetPeerHandle peer = plat::kNoNetPeer;
    std::atomic<bool> connected{false}, disconnected{false};
    std::vector<Bytes> packets;
    std::vector<HostAnswer> answers;
    Bytes enumAnswer;  // set before any query arrives
};

} // namespace nettest
