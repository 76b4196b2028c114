#pragma once
// A bad link on the loopback network: a UDP relay between one client and a host on 127.0.0.1.
// What the client sends to the relay's port goes on to the host's port and the host's answers
// come back, each datagram through the test's rule, which passes it, drops it, or holds it back
// until a number of later datagrams in its direction have passed (it then goes, late). Its own
// thread waits on the two sockets (a client's connect blocks the test's thread) until the
// relay goes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace testing_support {

class UdpRelay {
public:
    enum class Fate { Pass, Drop, Hold };
    // Asked for every datagram: its direction (true: from the client to the host) and bytes.
    using Rule = std::function<Fate(bool toHost, const std::vector<uint8_t>& datagram)>;

    explicit UdpRelay(uint16_t hostPort) {
        front_ = Open(0);
        back_ = Open(0);
        host_ = Address(hostPort);
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        if (front_ >= 0 && getsockname(front_, reinterpret_cast<sockaddr*>(&bound), &length) == 0) port_ = ntohs(bound.sin_port);
        if (front_ >= 0 && back_ >= 0) thread_ = std::thread([this] { Run(); });
    }
    ~UdpRelay() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (front_ >= 0) close(front_);
        if (back_ >= 0) close(back_);
    }
    UdpRelay(const UdpRelay&) = delete;
    UdpRelay& operator=(const UdpRelay&) = delete;

    // The port the client joins at; 0 when the relay could not open its sockets.
    uint16_t Port() const { return port_; }
    // The rule holds while the returned scope lives, and no call of it runs once the scope is
    // gone. The relay's thread asks it for every datagram until the relay itself goes, so a
    // rule that reads or counts in the caller's locals must end before they do: declared after
    // them, the scope ends first. (A rule left running wrote its counts into the stack of the
    // frames that came after the test's, there a pointer the network library had saved.)
    class RuleScope {
    public:
        explicit RuleScope(UdpRelay& relay) : relay_(&relay) {}
        RuleScope(const RuleScope&) = delete;
        RuleScope& operator=(const RuleScope&) = delete;
        ~RuleScope() { relay_->SetRule(nullptr); }

    private:
        UdpRelay* relay_;
    };
    [[nodiscard]] RuleScope ScopedRule(Rule rule) {
        SetRule(std::move(rule));
        return RuleScope(*this);
    }
    // Later datagrams a held one waits for.
    void SetHoldFor(size_t count) {
        std::lock_guard<std::mutex> lock(mutex_);
        holdFor_ = count;
    }
    size_t Dropped() {
        std::lock_guard<std::mutex> lock(mutex_);
        return dropped_;
    }
    size_t Held() {
        std::lock_guard<std::mutex> lock(mutex_);
        return held_;
    }

private:
    void SetRule(Rule rule) {
        std::lock_guard<std::mutex> lock(mutex_);
        rule_ = std::move(rule);
    }
    void Run() {
        pollfd fds[2] = {{front_, POLLIN, 0}, {back_, POLLIN, 0}};
        while (!stop_) {
            if (poll(fds, 2, 5) > 0) Pump();
        }
    }
    // Moves every datagram waiting on either side.
    void Pump() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<uint8_t> buffer(65536);
        for (int side = 0; side < 2; ++side) {
            const bool toHost = side == 0;
            for (;;) {
                sockaddr_in from{};
                socklen_t length = sizeof from;
                const ssize_t n = recvfrom(toHost ? front_ : back_, buffer.data(), buffer.size(), 0,
                                           reinterpret_cast<sockaddr*>(&from), &length);
                if (n < 0) break;
                if (toHost) {
                    client_ = from;
                    hasClient_ = true;
                }
                Take(toHost, std::vector<uint8_t>(buffer.begin(), buffer.begin() + n));
            }
        }
    }


public:
    // Whether the datagram holds these bytes somewhere (a record's own marker).
    static bool Carries(const std::vector<uint8_t>& datagram, const std::vector<uint8_t>& bytes) {
        return !bytes.empty() && std::search(datagram.begin(), datagram.end(), bytes.begin(), bytes.end()) != datagram.end();
    }

private:
    struct Late {
        bool toHost;
        std::vector<uint8_t> bytes;
        size_t waits;
    };
    static int Open(uint16_t port) {
        const int s = socket(AF_INET, SOCK_DGRAM, 0);
        if (s < 0) return -1;
        sockaddr_in at = Address(port);
        if (bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || fcntl(s, F_SETFL, O_NONBLOCK) != 0) {
            close(s);
            return -1;
        }
        return s;
    }
    static sockaddr_in Address(uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }
    void Take(bool toHost, std::vector<uint8_t> bytes) {
        const Fate fate = rule_ ? rule_(toHost, bytes) : Fate::Pass;
        if (fate == Fate::Drop) {
            ++dropped_;
            return;
        }
        if (fate == Fate::Hold) {
            ++held_;
            late_.push_back({toHost, std::move(bytes), holdFor_});
            return;
        }
        Send(toHost, bytes);
        // The held ones of this direction go once enough later ones have passed.
        for (size_t i = 0; i < late_.size();) {
            if (late_[i].toHost == toHost && --late_[i].waits == 0) {
                const Late l = std::move(late_[i]);
                late_.erase(late_.begin() + ptrdiff_t(i));
                Send(l.toHost, l.bytes);
                continue;
            }
            ++i;
        }
    }
    void Send(bool toHost, const std::vector<uint8_t>& bytes) {
        if (!toHost && !hasClient_) return;
        const sockaddr_in& to = toHost ? host_ : client_;
        sendto(toHost ? back_ : front_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

    int front_ = -1;
    int back_ = -1;
    uint16_t port_ = 0;
    sockaddr_in host_{};
    sockaddr_in client_{};
    bool hasClient_ = false;
    Rule rule_;
    size_t holdFor_ = 3;
    std::vector<Late> late_;
    size_t dropped_ = 0;
    size_t held_ = 0;
    std::mutex mutex_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace testing_support
