/*
 * Drives loopback client sessions from the test's own thread. PumpUntil steps each client with a
 * fixed update time and reads a condition after every round, stopping at a wall-clock deadline.
 * PumpFor and the pace-based Join are both built on PumpUntil. Join starts a host search, pumps
 * until FoundHost sees an answer, then connects. The player queries hold the client's or server's
 * lock only while they read its list, and return a copy or a count.
 */
#include "tests/support/Loopback.h"

#include <thread>

#include "engine/net/ZKClient.h"
#include "engine/net/ZKServer.h"

namespace testing_support {

bool PumpUntil(const std::function<bool()>& done, const std::vector<ZKClient*>& clients, const PumpPace& pace,
               const std::function<void()>& eachRound) {
    // The deadline is wall time, not the sum of `dt`: with 10 s and dt 0.001 the clients get
    // however many updates fit, not 10000.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(pace.seconds);
    for (;;) {
        for (ZKClient* c : clients)
            if (c) c->Update(pace.dt);
        if (eachRound) eachRound();
        // The condition is read only after the updates and `eachRound`, so one that already holds
        // still costs a round. The deadline is checked after it, so the last round always gets its
        // condition read.
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (pace.pause.count() > 0)
            std::this_thread::sleep_for(pace.pause);
        else
            std::this_thread::yield();
    }
}

void PumpFor(double seconds, const std::vector<ZKClient*>& clients, const PumpPace& pace) {
    PumpPace forTime = pace;
    forTime.seconds = seconds;
    // The condition never holds, so this runs until the deadline and the false result is dropped.
    PumpUntil([] { return false; }, clients, forTime);
}

bool FoundHost(ZKClient& client) {
    client.Lock();
    const bool found = !client.GetHosts().empty();
    client.Unlock();
    return found;
}

bool Join(ZKClient& client, uint16_t port, const Pump& pump, const char* address) {
    client.EnumerateHosts(SharedString(address), port);
    if (!pump([&] { return FoundHost(client); })) return false;
    // Index 0 is the first host the search listed.
    return client.Connect(0);
}

bool Join(ZKClient& client, uint16_t port, const PumpPace& pace, const char* address) {
    // The pump captures `client` and `pace` by reference; it is used only inside this call.
    return Join(
        client, port, [&](const std::function<bool()>& done) { return PumpUntil(done, {&client}, pace); }, address);
}

size_t PlayerCount(ZKClient& client) {
    client.Lock();
    const size_t n = client.GetPlayers().size();
    client.Unlock();
    return n;
}

std::vector<std::string> PlayerNames(ZKClient& client) {
    std::vector<std::string> names;
    client.Lock();
    for (const ClientPlayerEntry& p : client.GetPlayers()) names.emplace_back(p.name.View());
    client.Unlock();
    return names;
}

size_t ServerPlayerCount(ZKServer& server) {
    server.Lock();
    const size_t n = server.GetPlayers().size();
    server.Unlock();
    return n;
}

} // namespace testing_support
