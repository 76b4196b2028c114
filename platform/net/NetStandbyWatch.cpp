// The standby watch of the hosts with a network thread: one detached thread looks at every
// such host once a standby period and, when its owner made no call in a whole period while the
// host stood by, tells the host its owner has stopped, so the host's own thread takes over the
// servicing.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/net/NetHost.h"

namespace plat {

namespace {
// The hosts with a network thread, for the standby watch. Never destroyed: the watch's thread is
// detached and may still look at it while the process ends.
struct StandbyWatch {
    std::mutex lock;
    std::condition_variable wake;
    std::vector<NetHost*> hosts;
    bool running = false;  // a watch thread runs; it ends once no host is left
};
StandbyWatch& TheStandbyWatch() {
    static StandbyWatch* watch = new StandbyWatch;
    return *watch;
}
} // namespace

void NetHost::WatchStandby() {
    StandbyWatch& w = TheStandbyWatch();
    std::lock_guard<std::mutex> lock(w.lock);
    watchSeenCalls_ = ownerCalls_.load(std::memory_order_relaxed);
    w.hosts.push_back(this);
    if (!w.running) {
        w.running = true;
        std::thread(&NetHost::StandbyWatchLoop).detach();
    }
}

void NetHost::UnwatchStandby() {
    StandbyWatch& w = TheStandbyWatch();
    std::lock_guard<std::mutex> lock(w.lock);
    std::erase(w.hosts, this);
    if (w.hosts.empty()) w.wake.notify_all();
}

void NetHost::StandbyWatchLoop() {
    StandbyWatch& w = TheStandbyWatch();
    std::unique_lock<std::mutex> lock(w.lock);
    while (!w.hosts.empty()) {
        w.wake.wait_for(lock, std::chrono::nanoseconds(kOwnerStandbyNs));
        // A host stays listed until its Stop has taken it out, so it is alive here.
        for (NetHost* host : w.hosts) {
            const uint32_t calls = host->ownerCalls_.load(std::memory_order_relaxed);
            // No call for a whole look: the owner may have stopped, and its thread takes over.
            if (calls == host->watchSeenCalls_ && host->standingBy_.load(std::memory_order_relaxed)) {
                host->ownerStopped_.store(true, std::memory_order_relaxed);
                host->Wake();
            }
            host->watchSeenCalls_ = calls;
        }
    }
    w.running = false;
}

} // namespace plat
