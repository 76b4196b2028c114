#pragma once
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

struct _ENetHost;
struct _ENetPacket;
struct _ENetEvent;

// The game's datagram transport: one UDP port per endpoint carrying reliable-ordered,
// sequenced and unsequenced traffic, connection management with timeouts, raw datagrams on the same port
// (host enumeration) and per-peer send-queue counts. One network thread per host services
// the socket, unless the host's owner services it once a frame itself (Service); any thread
// may send.
namespace plat {

// IPv4 address and port. `host` is in network byte order.
struct NetAddress {
    uint32_t host = 0;
    uint16_t port = 0;
    bool operator==(const NetAddress& o) const { return host == o.host && port == o.port; }
    // Dotted quad, "0.0.0.0" when unknown.
    std::string IpText() const;
};

// Resolves a dotted quad or a host name ("localhost" included). False when it cannot.
bool ResolveNetAddress(const std::string& name, uint16_t port, NetAddress& out);
NetAddress LoopbackAddress(uint16_t port);
NetAddress BroadcastAddress(uint16_t port);

// A received packet a listener keeps past OnPacket (NetHost::KeepPacket), bytes in place; it
// goes back with NetHost::ReleasePacket.
using NetKeptPacket = void*;

// A connection: the peer slot in the low half and, in the high half, the connection's number,
// which the host counts itself and never gives twice, so a handle never reaches a later
// connection that reuses the slot.
using NetPeerHandle = uint64_t;
constexpr NetPeerHandle kNoNetPeer = ~NetPeerHandle(0);

enum class NetDelivery {
    Reliable,     // acknowledged, resent and in order (one ordered stream per peer)
    Unsequenced,  // may be lost or reordered, never duplicated
    // May be lost, never duplicated, and in the reliable stream's order: one that comes after a
    // packet sent later (reliable or not) is dropped, and one that comes before a reliable
    // packet sent earlier waits for it.
    Sequenced,
};

enum class NetSendResult {
    Sent,
    // An unsequenced packet too large for one datagram went as unreliable fragments.
    SentAsUnreliableFragments,
    Failed,
    // The peer's unacknowledged reliable data would pass the host's cap: nothing was queued and
    // the peer is being disconnected (its queue dropped at once).
    QueueFull,
};

// Answer path for a raw datagram handler.
class NetRawReply {
public:
    virtual void Reply(const uint8_t* data, size_t size) = 0;

protected:
    ~NetRawReply() = default;
};

// Receives the host's events. Every call but OnRawDatagram runs on the thread servicing the
// host (the network thread, or the owner's inside Service), one turn at a time, with no
// transport lock held, so it may send and take its own locks.
class NetHostListener {
public:
    virtual ~NetHostListener() = default;
    virtual void OnPeerConnected(NetPeerHandle, uint32_t /*connectData*/) {}
    // Also reported for an outgoing connection that failed or timed out.
    virtual void OnPeerDisconnected(NetPeerHandle) {}
    virtual void OnPacket(NetPeerHandle, const uint8_t* /*data*/, size_t /*size*/) {}
    // At the end of a turn of servicing: at the host's first turn, at the first turn after the
    // listener's NetHost::RequestIdle, and at every turn while it returns less than UINT32_MAX.
    // Returns how many milliseconds may pass before the next call at most (UINT32_MAX: no call
    // until the next request); an idle host is serviced at least every NetHost::kIdleTurnMs.
    virtual uint32_t OnIdle() { return UINT32_MAX; }
    // A raw datagram on the host's port, seen before the protocol parses it. Runs under the
    // transport lock: it must not block, send through the host or take a lock that is held
    // while sending. Returns true to consume the datagram.
    // Asked only while the host looks at raw datagrams (NetHost::SetRawDatagrams, on at first).
    virtual bool OnRawDatagram(const NetAddress&, const uint8_t*, size_t, NetRawReply&) { return false; }
};

struct NetHostConfig {
    std::string bindAddress = "127.0.0.1";  // "0.0.0.0" only when LAN play is switched on
    uint16_t port = 48110;                  // 0 lets the system choose (tests)
    size_t maxClients = 8;                  // one slot more is kept to answer a refusal
    bool allowBroadcast = false;
    // Reliable bytes a peer may have sent to it and not yet acknowledged; 0 means no cap.
    size_t maxQueuedReliableBytes = 0;
};

// Why a host could not be created.
enum class NetHostError {
    None,
    Library,  // the transport library did not start
    Address,  // the bind address is not a dotted quad
    Socket,   // no socket, or the port could not be bound (in use)
};

// Aligned to a cache line: a turn with nothing to do reads little more than this object's
// first line and the transport's.
class alignas(64) NetHost {
public:
    // Limits the game needs: datagram size pinned whatever the library version, and
    // per-peer packet and waiting-data caps far below the library's defaults.
    static constexpr uint32_t kMtu = 1392;
    static constexpr size_t kMaxPacketSize = 16384;
    static constexpr size_t kMaxWaitingData = 262144;
    // Packets up to this size travel as one datagram on any link (the protocol's smallest
    // datagram less its headers and a checksum).
    static constexpr size_t kAlwaysUnfragmented = 576 - 4 - 24 - 4;

    // Null when the host cannot be created or its port bound (callers log).
    static std::unique_ptr<NetHost> CreateServer(const NetHostConfig& config, NetHostListener* listener,
                                                 NetHostError* error = nullptr);
    static std::unique_ptr<NetHost> CreateClient(NetHostListener* listener, bool allowBroadcast = false,
                                                 NetHostError* error = nullptr);
    // A host kept inside its owner's object: made closed, then opened. The owner's loop then
    // finds the host at a fixed offset from itself, so the host's first line is fetched along
    // with the owner's instead of after a pointer read from it.
    NetHost();
    // What Create* would have reported; on failure the host stays closed. A host that ran
    // (Start) and was closed is not opened again.
    NetHostError OpenServer(const NetHostConfig& config, NetHostListener* listener);
    NetHostError OpenClient(NetHostListener* listener, bool allowBroadcast = false);
    bool IsOpen() const { return enet_ != nullptr; }
    // Stops the network thread and closes the socket. Idempotent.
    void Close();
    ~NetHost();
    NetHost(const NetHost&) = delete;
    NetHost& operator=(const NetHost&) = delete;

    // Starts the network thread; the listener hears nothing before this.
    void Start();
    // Services the host on the calling thread: takes in what arrived, hands it to the listener
    // and sends what is pending. An owner that needs arrivals only once a frame calls this every
    // frame; the network thread then leaves the socket alone (no wake-up per datagram) and takes
    // over when the calls stop for a while, or when a call here has to wait for the peer.
    void Service();
    uint16_t Port() const { return port_; }
    size_t SlotCount() const;

    // Starts a connection; the outcome arrives as OnPeerConnected or OnPeerDisconnected.
    NetPeerHandle Connect(const NetAddress& address, uint32_t connectData);
    // Sends head followed by body as one packet. A send is on the socket before the call
    // returns, except one made from inside a listener call without flush: that one waits for
    // the end of the turn, so the replies to a batch of events leave together.
    //
    // While the link to the peer is paced (SetSendRate) packets wait in the peer's queue for
    // their turn: high-priority ones leave before every low-priority one waiting, each priority
    // in the order sent, except that reliable packets keep their order among themselves (a
    // sequenced packet is ordered as it is handed over). An unsequenced or sequenced packet
    // still waiting timeoutMs after the call is dropped unsent (0: it waits as long as it
    // takes). Reliable packets never expire.
    NetSendResult Send(NetPeerHandle peer, std::span<const uint8_t> head, std::span<const uint8_t> body,
                       NetDelivery delivery, bool flush, bool highPriority = true, uint32_t timeoutMs = 0);
    // Send to each of the peers in turn, with one hold of the transport: results[i] is what
    // Send would have returned for peers[i]. Returns whether every result is Sent.
    bool SendToEach(std::span<const NetPeerHandle> peers, std::span<const uint8_t> head,
                    std::span<const uint8_t> body, NetDelivery delivery, bool flush, bool highPriority,
                    uint32_t timeoutMs, NetSendResult* results);
    bool SendRaw(const NetAddress& to, const uint8_t* data, size_t size);
    // Whether the listener's OnRawDatagram sees every datagram before the protocol (on when the
    // host is made). Off, a datagram that is not the protocol's is dropped unseen, and the
    // protocol's own cost no call each.
    void SetRawDatagrams(bool on);
    // Inside OnPacket, on the thread of the turn: the packet being handed over is not freed when
    // the call returns, and its bytes stay valid until ReleasePacket, so a listener that hands
    // them on later needs no copy.
    NetKeptPacket KeepPacket() {
        _ENetPacket* packet = delivering_;
        delivering_ = nullptr;
        return packet;
    }
    // Inside OnPacket: whether the packet came reliably (NetDelivery::Reliable).
    bool DeliveringReliable() const { return deliveringReliable_; }
    // Inside a listener call: whether the turn is the owner's, run by Service on its thread.
    bool InOwnersTurn() const { return ownersTurn_; }
    // Frees a kept packet, on any thread, whether or not its host still exists.
    static void ReleasePacket(NetKeptPacket packet);
    // Paces what the host hands each peer to this many bytes a second (with a burst of one
    // datagram or 20 ms, whichever is more); 0, the default, hands everything over at once.
    void SetSendRate(uint32_t bytesPerSecond);
    // The listener has work for OnIdle (any thread): the next turn's end calls it. The work's
    // state is written before the request.
    void RequestIdle() { idleWanted_.store(true, std::memory_order_release); }
    // Eight bits of the listener's own, on the line every call of Service reads, for what its
    // owner's next call has to do beyond Service: an owner's call with nothing to do then reads
    // no other line of the listener. Any thread may set and clear bits (each bit's writers take
    // turns under a lock of the listener's); a set is seen with what was written before it.
    void SetOwnerWork(uint8_t bits) { ownerWork_.fetch_or(bits, std::memory_order_release); }
    void ClearOwnerWork(uint8_t bits) { ownerWork_.fetch_and(uint8_t(~bits), std::memory_order_relaxed); }
    uint8_t OwnerWork() const { return ownerWork_.load(std::memory_order_acquire); }
    // Disconnects once queued packets are out.
    void DisconnectLater(NetPeerHandle peer);
    // Graceful disconnect, waiting at most timeoutMs for the other end; then the slot is reset.
    void Disconnect(NetPeerHandle peer, uint32_t timeoutMs);
    void DisconnectAll(uint32_t timeoutMs);
    // Drops a connection at once, telling nobody.
    void Reset(NetPeerHandle peer);

    bool IsConnected(NetPeerHandle peer) const;
    // Packets waiting in the peer's queue, or handed over and not yet acknowledged (reliable)
    // or sent (unsequenced).
    int32_t SendQueueLength(NetPeerHandle peer) const;
    int32_t MaxSendQueueLength() const;
    // Largest packet that still travels as one datagram to this peer (0: no such peer).
    size_t UnfragmentedLimit(NetPeerHandle peer) const;
    uint32_t RoundTripTime(NetPeerHandle peer) const;
    // Packets this host has made to send since it opened: one a send, and one for all the
    // receivers of a SendToEach that share it. What sending costs, as tests and benchmarks count it.
    uint64_t PacketsMade() const;

    // Stops and joins the network thread; no listener call happens afterwards. Idempotent.
    void Stop();

    // The ENet lock. Taking and giving it back uncontended is one atomic instruction each,
    // inline: the owner's loop takes it for every host it services, where the C library's mutex
    // costs a call and its type and owner bookkeeping each way. 0 free, 1 held, 2 held while a
    // thread may be waiting.
    class TransportLock {
    public:
        void lock() {
            uint32_t expected = 0;
            if (!state_.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
                LockContended(expected);
        }
        void unlock() {
            if (state_.exchange(0, std::memory_order_release) == 2) state_.notify_one();
        }

    private:
        void LockContended(uint32_t seen) {
            // Once a thread has waited the lock stays marked 2 while held, so its holder wakes
            // the next one.
            if (seen != 2) seen = state_.exchange(2, std::memory_order_acquire);
            while (seen != 0) {
                state_.wait(2, std::memory_order_relaxed);
                seen = state_.exchange(2, std::memory_order_acquire);
            }
        }
        std::atomic<uint32_t> state_{0};
    };

private:
    struct Impl;
    NetHostError Init(const NetHostConfig* server, bool allowBroadcast, NetHostListener* listener);
    // Turns of a host that waits for acknowledgements, resends or a handshake come at least
    // every kBusyTurnMs; an idle host (only its pings to time) waits up to kIdleTurnMs.
    static constexpr uint32_t kBusyTurnMs = 5;
    static constexpr uint32_t kIdleTurnMs = 20;
    // Servicing without the owner's calls resumes once no call has come for a whole look of the
    // process's standby watch, which looks this often (so between one and two of these after
    // the last call). One watch serves every host, so hosts whose owners call them wake no
    // thread of their own.
    static constexpr int64_t kOwnerStandbyNs = 250'000'000;
    static constexpr size_t kEventsPerTurn = 256;
    static int64_t NowNs();
    // The standby watch: a host whose thread stands by is looked at every kOwnerStandbyNs.
    void WatchStandby();
    void UnwatchStandby();
    static void StandbyWatchLoop();

    void Run();
    // The library's look at every datagram before it parses it: the listener's OnRawDatagram.
    static int OnIntercept(_ENetHost* host, _ENetEvent* event);
    // One turn: drain the events, hand them to the listener, OnIdle, flush. Returns how long
    // the thread may wait for the socket before the next turn (0 when the turn stopped at its
    // event cap). Both begin holding the turn and the ENet lock (TryTakeTurnLocking).
    uint32_t ServiceTurn();                     // gives the turn back
    uint32_t ServiceTurnLocked(bool forOwner);
    // One event taken in from the library (an ENetEvent), with the slot's bookkeeping done.
    struct Event {
        int type;
        NetPeerHandle peer;
        uint32_t data;
        _ENetPacket* packet;
    };
    Event TakeEventLocked(void* enetEvent);
    // A connect or disconnect: the slot's noted connection id is set or read and cleared.
    [[gnu::noinline, gnu::cold]] Event TakeConnectionEventLocked(void* enetEvent, size_t slot);
    // Hands the turn's events to the listener, from the first one taken in on, each without
    // the ENet lock, and returns the turn's wait.
    uint32_t DeliverEvents(Event first, bool forOwner, bool stillWaiting);
    // One thread services at a time; taking the turn never waits for another turn. On success
    // the caller holds the turn and the ENet lock.
    bool TryTakeTurnLocking();
    void EndTurn();
    // The network thread services again from now on (a caller is about to wait for the peer).
    void TakeOver();
    bool HostIsBusyLocked() const;
    void Wake();
    void DrainWake();
    void FlushLocked(bool now);
    // Send's work under the ENet lock; flushNow as Send works it out.
    NetSendResult SendLocked(NetPeerHandle peer, std::span<const uint8_t> head, std::span<const uint8_t> body,
                             NetDelivery delivery, bool flushNow, bool highPriority, uint32_t timeoutMs);
    // A packet of head and body counted in the slot's queue (an ENetPacket), or null.
    _ENetPacket* MakePacketLocked(size_t slot, std::span<const uint8_t> head, std::span<const uint8_t> body,
                                  uint32_t flags);
    // Hands the waiting packets of every paced peer over as far as its budget allows, dropping
    // unreliable ones past their time. True while any still wait.
    bool PumpLocked(int64_t nowNs);
    // Forgets what waits for a slot (its packets freed unsent), or hands it all over now.
    void DropWaitingLocked(size_t slot);
    void ReleaseWaitingLocked(size_t slot);
    void* FindPeerLocked(NetPeerHandle handle) const;  // ENetPeer*
    // The slot carries no connection any more.
    void ForgetSlotLocked(size_t slot);
    size_t UnfragmentedLimitLocked(const void* peer) const;

    // The first cache line holds all that a turn of the owner's loop reads and writes when
    // nothing has arrived, so that such a turn touches one line of the host besides the library's.
    mutable TransportLock lock_;  // every call into the library takes it
    // One turn of servicing at a time, on the network thread or the owner's: taken under the
    // ENet lock by the thread whose turn it is, given back when the turn ends (release, without
    // the lock). Nobody waits for it: the owner skips a turn the network thread is running, and
    // the network thread looks again a millisecond later.
    std::atomic<bool> turnTaken_{false};
    // The turn's own: sends made inside a turn wait for one flush at its end.
    bool flushAtEndOfTurn_ = false;
    // The turn's own: the turn runs inside Service.
    bool ownersTurn_ = false;
    // The listener's OnIdle is due (RequestIdle, or its last call asked for another).
    std::atomic<bool> idleWanted_{true};
    uint32_t slotsWaiting_ = 0;  // under the ENet lock: slots whose queues are not empty
    // The owner's calls of Service, counted: the network thread looks at the count when it
    // wakes, so a call costs the owner one store and no clock read.
    std::atomic<uint32_t> ownerCalls_{0};
    _ENetHost* enet_ = nullptr;
    NetHostListener* listener_ = nullptr;
    // The turn's own: the packet being handed to OnPacket, null once the listener has kept it.
    _ENetPacket* delivering_ = nullptr;
    bool deliveringReliable_ = false;
    std::atomic<uint8_t> ownerWork_{0};  // SetOwnerWork: in the padding before sendRate_
    // A send reads and writes these two, so a send touches the same line of the host as a turn.
    uint32_t sendRate_ = 0;  // under the ENet lock
    std::unique_ptr<Impl> impl_;
    uint64_t packetsMade_ = 0;  // under the ENet lock

    uint16_t port_ = 0;
    int wakeFd_ = -1;
    size_t maxQueuedReliableBytes_ = 0;
    std::atomic<bool> stop_{false};
    // Set by TakeOver: the network thread services from its next wake-up on.
    std::atomic<bool> takeOver_{false};
    // The network thread stands by (the owner services); the watch, seeing the owner's count
    // still a look later, sets ownerStopped_ and wakes it. The watch's own record of the count.
    std::atomic<bool> standingBy_{false};
    std::atomic<bool> ownerStopped_{false};
    uint32_t watchSeenCalls_ = 0;
    std::thread thread_;
};

} // namespace plat
