#pragma once
// Sessions on the loopback network: clients updated until a condition holds, a client joined to
// a host on this machine, and the players a client or a host knows.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class ZKClient;
class ZKServer;

namespace testing_support {

// How a pump runs: the longest it goes on (wall time), the time each client update is given,
// and the pause between rounds (none: the processor is only yielded).
struct PumpPace {
    double seconds = 10.0;
    float dt = 0.001f;
    std::chrono::milliseconds pause{0};
};

// Updates the clients (null ones passed over) and then runs `eachRound`, round after round,
// until the condition holds after a round or the time is up; false when the time ran out.
bool PumpUntil(const std::function<bool()>& done, const std::vector<ZKClient*>& clients, const PumpPace& pace = {},
               const std::function<void()>& eachRound = {});
// Updates the clients for the whole time.
void PumpFor(double seconds, const std::vector<ZKClient*>& clients, const PumpPace& pace = {});

// A test's own pump: runs its clients until the condition holds; false when it never did.
using Pump = std::function<bool(const std::function<bool()>& done)>;

// True once a host search of the client has had an answer.
bool FoundHost(ZKClient& client);
// Searches `address` at the port for a host while `pump` runs, and connects to the first answer.
bool Join(ZKClient& client, uint16_t port, const Pump& pump, const char* address = "127.0.0.1");
// The same with the client alone pumped at the pace.
bool Join(ZKClient& client, uint16_t port, const PumpPace& pace = {}, const char* address = "127.0.0.1");

// The players the client knows: how many, their names in its order.
size_t PlayerCount(ZKClient& client);
std::vector<std::string> PlayerNames(ZKClient& client);
// The players the host has.
size_t ServerPlayerCount(ZKServer& server);

} // namespace testing_support
