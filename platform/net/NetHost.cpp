#include "platform/net/NetHost.h"

#include <enet/enet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <new>

namespace plat {
namespace {

// enet_initialize once while any host lives.
std::mutex g_initLock;
int g_initCount = 0;

bool AcquireLibrary() {
    std::lock_guard<std::mutex> lock(g_initLock);
    if (g_initCount == 0 && enet_initialize() != 0) return false;
    ++g_initCount;
    return true;
}

void ReleaseLibrary() {
    std::lock_guard<std::mutex> lock(g_initLock);
    if (g_initCount > 0 && --g_initCount == 0) enet_deinitialize();
}

ENetAddress ToEnet(const NetAddress& a) {
    ENetAddress e;
    e.host = a.host;
    e.port = a.port;
    return e;
}

NetPeerHandle MakeHandle(size_t slot, uint32_t connection) {
    return (NetPeerHandle(connection) << 32) | NetPeerHandle(uint32_t(slot));
}

size_t SlotOf(NetPeerHandle h) { return size_t(uint32_t(h)); }
uint32_t ConnectionOf(NetPeerHandle h) { return uint32_t(h >> 32); }

using EnetGuard = std::lock_guard<NetHost::TransportLock>;

// Storage for the bytes of the packets hosts send, reused: a packet up to one datagram takes a
// block from here rather than from the heap, and gives it back when the library is done with
// it. Each thread keeps its own list, so it needs no lock, and the block a thread takes is the
// one it gave back last: a packet sent and freed within a turn leaves its block in the cache
// for the next send of any host the thread serves (a client's state one after another's).
class PacketBlocks {
public:
    static constexpr size_t kBlockSize = 1400;  // one datagram's payload at most

    static uint8_t* Take() {
        PacketBlocks* own = Own();
        if (!own || own->count_ == 0) return new uint8_t[kBlockSize];
        return own->free_[--own->count_];
    }
    static void Give(uint8_t* b) {
        // Beyond a burst's worth the heap takes them back, as it does once the thread's list
        // is gone (a host destroyed by a thread's last destructors).
        PacketBlocks* own = Own();
        if (!own || own->count_ >= kKeep) {
            delete[] b;
            return;
        }
        own->free_[own->count_++] = b;
    }

private:
    PacketBlocks() = default;
    PacketBlocks(const PacketBlocks&) = delete;
    PacketBlocks& operator=(const PacketBlocks&) = delete;
    ~PacketBlocks() {
        gone_ = true;
        for (size_t i = 0; i < count_; ++i) delete[] free_[i];
    }
    static PacketBlocks* Own() {
        if (gone_) return nullptr;
        thread_local PacketBlocks blocks;
        return &blocks;
    }

    static constexpr size_t kKeep = 1024;
    static thread_local bool gone_;  // the thread's list has been destroyed
    size_t count_ = 0;
    // A fixed list: giving a block back never grows storage (the library's free callback stays
    // a few instructions).
    uint8_t* free_[kKeep];
};

thread_local bool PacketBlocks::gone_ = false;

// What one peer slot has queued: packets not yet sent (unsequenced) or acknowledged
// (reliable), and the reliable packets' bytes. Written only under the ENet lock (a send, and
// the free callback, which the library calls from inside its own calls), so a write is a plain
// load and store; the counts are atomic for the readers that take no lock (SendQueueLength).
struct SlotQueue {
    std::atomic<int32_t> packets{0};
    std::atomic<size_t> reliableBytes{0};

    // Under the ENet lock.
    template <class T>
    static void Add(std::atomic<T>& counter, T delta) {
        counter.store(counter.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
    }
};

// The functions an owner's loop runs every frame (its service turn, sends, the hand-over of what
// arrived, the packets' free callbacks) are marked hot: the compiler puts them, and the other
// layers' hot functions, side by side, so that a frame runs its code from a few pages and not from
// pages spread over the whole program.

// Packet free callback: the queue of the packet's peer slot. Runs under the ENet lock.
[[gnu::hot]] void OnPacketFree(ENetPacket* packet) {
    auto* queue = static_cast<SlotQueue*>(packet->userData);
    if (!queue) return;
    SlotQueue::Add(queue->packets, -1);
    if (packet->flags & ENET_PACKET_FLAG_RELIABLE) SlotQueue::Add(queue->reliableBytes, -packet->dataLength);
    // The library frees the bytes of a packet it allocated itself, never these.
    if (packet->flags & ENET_PACKET_FLAG_NO_ALLOCATE) PacketBlocks::Give(packet->data);
}

// A packet of head followed by body. One of a datagram or less keeps its bytes in a block
// (its free callback is to give it back); a larger one in the library's own storage.
[[gnu::hot]] ENetPacket* NewPacket(std::span<const uint8_t> head, std::span<const uint8_t> body, uint32_t flags) {
    const size_t size = head.size() + body.size();
    uint8_t* block = size <= PacketBlocks::kBlockSize ? PacketBlocks::Take() : nullptr;
    ENetPacket* packet = enet_packet_create(block, size, block ? flags | ENET_PACKET_FLAG_NO_ALLOCATE : flags);
    if (!packet) {
        if (block) PacketBlocks::Give(block);
        return nullptr;
    }
    // The session's heads are a byte or two: no call for them.
    if (head.size() <= 2) {
        if (head.size() > 0) packet->data[0] = head[0];
        if (head.size() > 1) packet->data[1] = head[1];
    } else {
        std::memcpy(packet->data, head.data(), head.size());
    }
    if (!body.empty()) std::memcpy(packet->data + head.size(), body.data(), body.size());
    return packet;
}

// A packet several peers are sent at once: one packet, held by the library until its last copy
// has gone out (or been dropped), counted in each receiver's queue until then. The record lies
// in the packet's block, after its bytes.
struct SharedCopies {
    static constexpr size_t kMaxSlots = 64;
    SlotQueue* queues;  // the host's, by slot
    uint64_t slots = 0;  // the slots counted
    uint32_t copies[kMaxSlots] = {};  // how many copies each counted slot was sent

    // Where the record goes in a block holding `size` bytes of packet.
    static constexpr size_t Offset(size_t size) { return (size + alignof(SharedCopies) - 1) & ~(alignof(SharedCopies) - 1); }
};
static_assert(SharedCopies::Offset(NetHost::kAlwaysUnfragmented) + sizeof(SharedCopies) <= PacketBlocks::kBlockSize);

// Free callback of a shared packet, under the ENet lock.
[[gnu::hot]] void OnSharedPacketFree(ENetPacket* packet) {
    auto* shared = static_cast<SharedCopies*>(packet->userData);
    for (uint64_t rest = shared->slots; rest; rest &= rest - 1) {
        const int slot = std::countr_zero(rest);
        SlotQueue::Add(shared->queues[slot].packets, -int32_t(shared->copies[slot]));
    }
    PacketBlocks::Give(packet->data);
}

// A packet waiting for its turn on a paced link.
struct WaitingPacket {
    ENetPacket* packet;
    int64_t deadlineNs;  // unreliable packets only; 0 none
    uint8_t channel;
};

// Packets of one priority in the order sent. The storage is kept between bursts, so a paced
// link allocates nothing once its queue has reached its usual length.
class WaitingLane {
public:
    bool Empty() const { return head_ == items_.size(); }
    void Push(const WaitingPacket& p) { items_.push_back(p); }
    WaitingPacket Pop() {
        const WaitingPacket p = items_[head_++];
        if (Empty()) Clear();
        return p;
    }
    // Removes the packets for which drop(p) is true (drop frees them), keeping the others' order.
    template <class Drop>
    void RemoveIf(Drop drop) {
        items_.erase(std::remove_if(items_.begin() + std::ptrdiff_t(head_), items_.end(), drop), items_.end());
        if (Empty()) Clear();
    }
    // Hands every packet to f, then forgets them.
    template <class F>
    void TakeAll(F f) {
        for (size_t i = head_; i < items_.size(); ++i) f(items_[i]);
        Clear();
    }

private:
    void Clear() {
        items_.clear();
        head_ = 0;
    }
    std::vector<WaitingPacket> items_;
    size_t head_ = 0;
};

// One peer slot's waiting packets by priority, and its send budget in bytes.
struct SlotWaiting {
    WaitingLane high, low;
    // Reliable packets in the low lane: a reliable packet never overtakes another, whatever
    // their priorities, as the peer reads them as one ordered stream.
    size_t lowReliable = 0;
    double budget = 0.0;
    int64_t budgetAt = 0;
    bool Empty() const { return high.Empty() && low.Empty(); }
};

class InterceptReply final : public NetRawReply {
public:
    explicit InterceptReply(ENetHost* host) : host_(host) {}
    void Reply(const uint8_t* data, size_t size) override {
        ENetBuffer buffer;
        buffer.data = const_cast<uint8_t*>(data);
        buffer.dataLength = size;
        enet_socket_send(host_->socket, &host_->receivedAddress, &buffer, 1);
    }

private:
    ENetHost* host_;
};

// The host this thread is servicing (inside a turn): the intercept callback has no other way to
// find the listener, and a send needs to know whether it runs in a turn.
thread_local const NetHost* t_host = nullptr;

} // namespace

[[gnu::hot]] int NetHost::OnIntercept(_ENetHost* host, _ENetEvent* /*event*/) {
    NetHostListener* listener = t_host ? t_host->listener_ : nullptr;
    if (!listener || !host->receivedData) return 0;
    InterceptReply reply(host);
    NetAddress from{host->receivedAddress.host, host->receivedAddress.port};
    return listener->OnRawDatagram(from, host->receivedData, host->receivedDataLength, reply) ? 1 : 0;
}

std::string NetAddress::IpText() const {
    char text[64] = "0.0.0.0";
    ENetAddress e = ToEnet(*this);
    if (host == 0 || enet_address_get_host_ip(&e, text, sizeof text) != 0) return "0.0.0.0";
    return text;
}

bool ResolveNetAddress(const std::string& name, uint16_t port, NetAddress& out) {
    ENetAddress e{};
    if (name.empty() || enet_address_set_host(&e, name.c_str()) != 0) return false;
    out = NetAddress{e.host, port};
    return true;
}

NetAddress LoopbackAddress(uint16_t port) {
    ENetAddress e{};
    enet_address_set_host_ip(&e, "127.0.0.1");
    return NetAddress{e.host, port};
}

NetAddress BroadcastAddress(uint16_t port) { return NetAddress{ENET_HOST_BROADCAST, port}; }


// The first cache line holds what every turn reads, so a turn with nothing to do reads one line.
struct NetHost::Impl {
    bool libraryHeld = false;
    // Per slot, under the ENet lock: the number of the connection it carries (0: none), and its
    // send queue. The numbers are the host's own, counted from 1 and never given twice: the
    // library's own connection id comes from the address and the time in whole seconds, so two
    // connections from one address within a second may share it.
    std::vector<uint32_t> slotConnection;
    // Per slot: a connection this host started and whose answer has not come yet (its number
    // was given at Connect).
    std::vector<uint8_t> slotOutgoing;
    uint32_t lastConnection = 0;
    uint32_t NextConnection() {
        if (++lastConnection == 0) ++lastConnection;
        return lastConnection;
    }
    std::unique_ptr<SlotQueue[]> queued;
    // Per slot, under the ENet lock: packets waiting for a paced link.
    std::vector<SlotWaiting> waiting;
};

NetHost::NetHost() : impl_(std::make_unique<Impl>()) {}

inline bool NetHost::TryTakeTurnLocking() {
    // The flag is set only under the ENet lock, which the turn needs first anyway: taking both is
    // the lock's one atomic instruction. The load takes the turn's state from the thread that
    // ended the last one (EndTurn releases it without the lock).
    lock_.lock();
    if (turnTaken_.load(std::memory_order_acquire)) {
        lock_.unlock();
        return false;
    }
    turnTaken_.store(true, std::memory_order_relaxed);
    return true;
}

inline void NetHost::EndTurn() { turnTaken_.store(false, std::memory_order_release); }

static_assert(NetHost::kAlwaysUnfragmented == ENET_PROTOCOL_MINIMUM_MTU - sizeof(ENetProtocolHeader) -
                                                  sizeof(ENetProtocolSendFragment) - sizeof(enet_uint32),
              "the smallest link's unfragmented limit");

std::unique_ptr<NetHost> NetHost::CreateServer(const NetHostConfig& config, NetHostListener* listener,
                                               NetHostError* error) {
    auto host = std::make_unique<NetHost>();
    const NetHostError e = host->OpenServer(config, listener);
    if (error) *error = e;
    if (e != NetHostError::None) return nullptr;
    return host;
}

std::unique_ptr<NetHost> NetHost::CreateClient(NetHostListener* listener, bool allowBroadcast, NetHostError* error) {
    auto host = std::make_unique<NetHost>();
    const NetHostError e = host->OpenClient(listener, allowBroadcast);
    if (error) *error = e;
    if (e != NetHostError::None) return nullptr;
    return host;
}

NetHostError NetHost::OpenServer(const NetHostConfig& config, NetHostListener* listener) {
    if (IsOpen() || stop_.load()) return NetHostError::Socket;  // open, or closed for good
    const NetHostError e = Init(&config, config.allowBroadcast, listener);
    if (e != NetHostError::None) Close();
    return e;
}

NetHostError NetHost::OpenClient(NetHostListener* listener, bool allowBroadcast) {
    if (IsOpen() || stop_.load()) return NetHostError::Socket;  // open, or closed for good
    const NetHostError e = Init(nullptr, allowBroadcast, listener);
    if (e != NetHostError::None) Close();
    return e;
}

NetHostError NetHost::Init(const NetHostConfig* server, bool allowBroadcast, NetHostListener* listener) {
    listener_ = listener;
    if (!AcquireLibrary()) return NetHostError::Library;
    impl_->libraryHeld = true;

    size_t peerCount = 1;
    if (server) {
        ENetAddress bind{};
        if (enet_address_set_host_ip(&bind, server->bindAddress.c_str()) != 0) return NetHostError::Address;
        bind.port = server->port;
        peerCount = std::max<size_t>(server->maxClients, 1) + 1;
        maxQueuedReliableBytes_ = server->maxQueuedReliableBytes;
        enet_ = enet_host_create(&bind, peerCount, 2, 0, 0);
    } else {
        enet_ = enet_host_create(nullptr, peerCount, 2, 0, 0);
    }
    ENetHost* h = enet_;
    if (!h) return NetHostError::Socket;

    h->mtu = kMtu;
    for (size_t i = 0; i < h->peerCount; ++i) enet_peer_reset(&h->peers[i]);
    h->maximumPacketSize = kMaxPacketSize;
    h->maximumWaitingData = kMaxWaitingData;
    h->duplicatePeers = peerCount;
    h->intercept = &NetHost::OnIntercept;
    if (allowBroadcast) enet_socket_set_option(h->socket, ENET_SOCKOPT_BROADCAST, 1);

    ENetAddress bound{};
    if (enet_socket_get_address(h->socket, &bound) == 0) port_ = bound.port;

    impl_->slotConnection.assign(h->peerCount, 0);
    impl_->slotOutgoing.assign(h->peerCount, 0);
    impl_->queued = std::make_unique<SlotQueue[]>(h->peerCount);
    impl_->waiting.resize(h->peerCount);

    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return wakeFd_ >= 0 ? NetHostError::None : NetHostError::Socket;
}

void NetHost::Start() {
    if (thread_.joinable() || stop_.load()) return;
    thread_ = std::thread([this] { Run(); });
    WatchStandby();
}

NetHost::~NetHost() { Close(); }

void NetHost::Close() {
    Stop();
    {
        EnetGuard lock(lock_);
        // Destroying the host frees queued packets; their callbacks still find the counters.
        for (size_t slot = 0; slot < impl_->waiting.size(); ++slot) DropWaitingLocked(slot);
        if (enet_) enet_host_destroy(enet_);
        enet_ = nullptr;
    }
    if (wakeFd_ >= 0) close(wakeFd_);
    wakeFd_ = -1;
    port_ = 0;
    if (impl_->libraryHeld) ReleaseLibrary();
    impl_->libraryHeld = false;
}

size_t NetHost::SlotCount() const { return enet_ ? enet_->peerCount : 0; }

void NetHost::Stop() {
    if (!thread_.joinable()) return;
    UnwatchStandby();
    stop_.store(true);
    Wake();
    thread_.join();
}

void NetHost::Wake() {
    if (wakeFd_ < 0) return;
    uint64_t one = 1;
    ssize_t ignored = write(wakeFd_, &one, sizeof one);
    (void)ignored;
}

[[gnu::hot]] void NetHost::FlushLocked(bool now) {
    if (now)
        enet_host_flush(enet_);
    else
        flushAtEndOfTurn_ = true;
}

int64_t NetHost::NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void NetHost::TakeOver() {
    takeOver_.store(true, std::memory_order_relaxed);
    if (t_host != this) Wake();
}

inline NetHost::Event NetHost::TakeEventLocked(void* enetEvent) {
    const ENetEvent& ev = *static_cast<const ENetEvent*>(enetEvent);
    const size_t slot = size_t(ev.peer - enet_->peers);
    // A packet comes from a connection whose connect event came first, or from the one this host
    // started: the slot carries its number.
    if (ev.type == ENET_EVENT_TYPE_RECEIVE) [[likely]]
        return Event{ev.type, MakeHandle(slot, impl_->slotConnection[slot]), ev.data, ev.packet};
    return TakeConnectionEventLocked(enetEvent, slot);
}

NetHost::Event NetHost::TakeConnectionEventLocked(void* enetEvent, size_t slot) {
    const ENetEvent& ev = *static_cast<const ENetEvent*>(enetEvent);
    // A connection another host started gets its number here; one this host started has had
    // it since Connect.
    auto& connections = impl_->slotConnection;
    if (ev.type == ENET_EVENT_TYPE_CONNECT && !impl_->slotOutgoing[slot]) connections[slot] = impl_->NextConnection();
    impl_->slotOutgoing[slot] = 0;
    const Event e{ev.type, MakeHandle(slot, connections[slot]), ev.data, ev.packet};
    if (ev.type == ENET_EVENT_TYPE_DISCONNECT) {
        connections[slot] = 0;
        DropWaitingLocked(slot);
    }
    return e;
}

// Inlined into both callers, each with its own constant: the owner's call is the common one.
[[gnu::always_inline]] inline uint32_t NetHost::ServiceTurnLocked(bool forOwner) {
    // The owner's thread may service several hosts, and a listener may service another host.
    const NetHost* outerHost = t_host;
    t_host = this;
    ownersTurn_ = forOwner;
    // The work on events is out of line, so the usual turn of the owner's loop (nothing arrived,
    // nothing to pace) is short. Only the network thread waits on the result; the owner comes
    // back next frame anyway.
    uint32_t wait;
    const bool stillWaiting = slotsWaiting_ && PumpLocked(NowNs());
    ENetEvent ev;
    if (enet_host_service(enet_, &ev, 0) > 0) {
        const Event first = TakeEventLocked(&ev);
        lock_.unlock();
        wait = DeliverEvents(first, forOwner, stillWaiting);
    } else {
        wait = (!forOwner && (stillWaiting || HostIsBusyLocked())) ? kBusyTurnMs : kIdleTurnMs;
        lock_.unlock();
    }
    // The exchange takes the request with the state written before it; a request made after
    // it stays for the next turn.
    if (listener_ && idleWanted_.load(std::memory_order_relaxed) &&
        idleWanted_.exchange(false, std::memory_order_acquire)) {
        const uint32_t idleWait = listener_->OnIdle();
        if (idleWait != UINT32_MAX) idleWanted_.store(true, std::memory_order_relaxed);
        wait = std::min(wait, idleWait);
    }
    if (flushAtEndOfTurn_) {
        EnetGuard lock(lock_);
        enet_host_flush(enet_);
        flushAtEndOfTurn_ = false;
    }
    ownersTurn_ = false;
    t_host = outerHost;
    return wait;
}

// In the section of the owners' per-frame calls (ZKClient::Update): see there.
[[gnu::hot, gnu::section(".text.sorted.net_owner_turn")]] void NetHost::Service() {
    // Owners calling at once may lose a count between them; the count still moves, which is
    // all the network thread looks for.
    ownerCalls_.store(ownerCalls_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    // A turn already running on the network thread takes in the same arrivals; the owner does
    // not wait for that turn, only (for the lock) for the library call it may be in.
    if (!TryTakeTurnLocking()) return;
    ServiceTurnLocked(true);
    EndTurn();
}

uint32_t NetHost::ServiceTurn() {
    const uint32_t wait = ServiceTurnLocked(false);
    EndTurn();
    return wait;
}

[[gnu::hot]] uint32_t NetHost::DeliverEvents(Event e, bool forOwner, bool stillWaiting) {
    // Each event goes to the listener without the ENet lock, before the next is taken in, as
    // many as kEventsPerTurn: one flood cannot starve the loop of its other duties.
    for (size_t taken = 1;; ++taken) {
        switch (e.type) {
        case ENET_EVENT_TYPE_CONNECT:
            if (listener_) listener_->OnPeerConnected(e.peer, e.data);
            break;
        case ENET_EVENT_TYPE_DISCONNECT:
            if (listener_) listener_->OnPeerDisconnected(e.peer);
            break;
        case ENET_EVENT_TYPE_RECEIVE:
            delivering_ = e.packet;
            deliveringReliable_ = (e.packet->flags & ENET_PACKET_FLAG_RELIABLE) != 0;
            if (listener_) listener_->OnPacket(e.peer, e.packet->data, e.packet->dataLength);
            if (delivering_) enet_packet_destroy(delivering_);
            delivering_ = nullptr;
            break;
        default:
            break;
        }
        EnetGuard lock(lock_);
        if (taken >= kEventsPerTurn) return 0;
        ENetEvent ev;
        if (enet_host_service(enet_, &ev, 0) > 0) {
            e = TakeEventLocked(&ev);
            continue;
        }
        return (!forOwner && (stillWaiting || HostIsBusyLocked())) ? kBusyTurnMs : kIdleTurnMs;
    }
}

bool NetHost::HostIsBusyLocked() const {
    const ENetHost* h = enet_;
    for (size_t i = 0; i < h->peerCount; ++i) {
        const ENetPeer& p = h->peers[i];
        if (p.state == ENET_PEER_STATE_DISCONNECTED) continue;
        // Handshakes, disconnects, unacknowledged or unsent data all run on timers.
        if (p.state != ENET_PEER_STATE_CONNECTED || !enet_list_empty(&p.sentReliableCommands) ||
            !enet_list_empty(&p.outgoingCommands) || !enet_list_empty(&p.acknowledgements))
            return true;
    }
    return false;
}

void NetHost::Run() {
    // The owner's count as this thread last saw it, and whether the owner services the socket.
    uint32_t seenCalls = ownerCalls_.load(std::memory_order_relaxed);
    bool ownerServices = false;
    while (!stop_.load()) {
        pollfd fds[2];
        fds[0] = pollfd{wakeFd_, POLLIN, 0};
        fds[1] = pollfd{enet_->socket, POLLIN, 0};
        const uint32_t calls = ownerCalls_.load(std::memory_order_relaxed);
        if (takeOver_.exchange(false, std::memory_order_relaxed)) {
            seenCalls = calls;
            ownerServices = false;
        } else if (calls != seenCalls) {
            seenCalls = calls;
            ownerServices = true;
            ownerStopped_.store(false, std::memory_order_relaxed);
        } else if (ownerStopped_.exchange(false, std::memory_order_relaxed)) {
            ownerServices = false;
        }
        if (ownerServices) {
            // The owner services the socket: stay off it until the standby watch finds that the
            // calls may have stopped (or a takeover, a stop or a paced send wakes this thread).
            standingBy_.store(true, std::memory_order_relaxed);
            if (poll(fds, 1, -1) > 0) DrainWake();
            standingBy_.store(false, std::memory_order_relaxed);
            continue;
        }
        if (!TryTakeTurnLocking()) {
            // The owner's turn is running and takes in what arrived: look again shortly rather
            // than wake for a socket it is emptying.
            if (poll(fds, 1, 1) > 0) DrainWake();
            continue;
        }
        uint32_t wait = ServiceTurn();
        if (wait == 0) continue;
        if (poll(fds, 2, int(wait)) > 0 && (fds[0].revents & POLLIN)) DrainWake();
    }
}

void NetHost::DrainWake() {
    uint64_t count;
    ssize_t ignored = read(wakeFd_, &count, sizeof count);
    (void)ignored;
}

void NetHost::ForgetSlotLocked(size_t slot) {
    // The library let go of the connection without an event (one that had not connected yet).
    impl_->slotConnection[slot] = 0;
    impl_->slotOutgoing[slot] = 0;
}

inline void* NetHost::FindPeerLocked(NetPeerHandle handle) const {
    if (!enet_ || handle == kNoNetPeer) return nullptr;
    size_t slot = SlotOf(handle);
    if (slot >= enet_->peerCount) return nullptr;
    ENetPeer* peer = &enet_->peers[slot];
    const uint32_t connection = impl_->slotConnection[slot];
    if (connection == 0 || connection != ConnectionOf(handle) || peer->state == ENET_PEER_STATE_DISCONNECTED)
        return nullptr;
    return peer;
}

NetPeerHandle NetHost::Connect(const NetAddress& address, uint32_t connectData) {
    // The caller is about to wait for the answer.
    TakeOver();
    EnetGuard lock(lock_);
    if (!enet_) return kNoNetPeer;
    ENetAddress a = ToEnet(address);
    ENetPeer* peer = enet_host_connect(enet_, &a, 2, connectData);
    if (!peer) return kNoNetPeer;
    size_t slot = size_t(peer - enet_->peers);
    const uint32_t connection = impl_->NextConnection();
    impl_->slotConnection[slot] = connection;
    impl_->slotOutgoing[slot] = 1;
    enet_host_flush(enet_);
    return MakeHandle(slot, connection);
}

[[gnu::hot]]
NetSendResult NetHost::Send(NetPeerHandle handle, std::span<const uint8_t> head, std::span<const uint8_t> body,
                            NetDelivery delivery, bool flush, bool highPriority, uint32_t timeoutMs) {
    // Outside a turn nothing would flush soon, and waking the network thread for it costs more
    // than the flush itself.
    const bool flushNow = flush || t_host != this;
    EnetGuard lock(lock_);
    return SendLocked(handle, head, body, delivery, flushNow, highPriority, timeoutMs);
}

[[gnu::hot]]
bool NetHost::SendToEach(std::span<const NetPeerHandle> peers, std::span<const uint8_t> head,
                         std::span<const uint8_t> body, NetDelivery delivery, bool flush, bool highPriority,
                         uint32_t timeoutMs, NetSendResult* results) {
    const bool flushNow = flush || t_host != this;
    EnetGuard lock(lock_);
    const size_t size = head.size() + body.size();
    // Reliable packets (each counted in its receiver's reliable bytes, against the cap), paced
    // or lately paced links, packets that may need fragments, and hosts with more slots than a
    // shared packet's record counts take the full way.
    if (delivery == NetDelivery::Reliable || sendRate_ != 0 || slotsWaiting_ != 0 || size == 0 ||
        size > kAlwaysUnfragmented || enet_->peerCount > SharedCopies::kMaxSlots) {
        bool allSent = true;
        for (size_t i = 0; i < peers.size(); ++i) {
            results[i] = SendLocked(peers[i], head, body, delivery, flushNow, highPriority, timeoutMs);
            allSent &= results[i] == NetSendResult::Sent;
        }
        return allSent;
    }
    // An unreliable packet of one datagram on any link, handed over at once: the receivers
    // share one packet, as the library's own broadcast does, queued without the checks that
    // hold for all of them alike. A sequenced one still takes its place in each receiver's own
    // order: the library numbers each receiver's copy as it is queued.
    std::fill_n(results, peers.size(), NetSendResult::Failed);
    const bool unsequenced = delivery == NetDelivery::Unsequenced;
    const enet_uint8 channel = unsequenced ? 1 : 0;
    // Of one datagram at most, so its bytes are in a block, with room after them for the record.
    ENetPacket* packet = NewPacket(head, body, unsequenced ? ENET_PACKET_FLAG_UNSEQUENCED : 0);
    if (!packet) return false;
    ++packetsMade_;
    auto* shared = new (packet->data + SharedCopies::Offset(size)) SharedCopies{impl_->queued.get()};
    packet->userData = shared;
    packet->freeCallback = &OnSharedPacketFree;
    size_t sent = 0;
    for (size_t i = 0; i < peers.size(); ++i) {
        auto* peer = static_cast<ENetPeer*>(FindPeerLocked(peers[i]));
        if (!peer || peer->state != ENET_PEER_STATE_CONNECTED) continue;
        const size_t slot = size_t(peer - enet_->peers);
        if (enet_peer_send(peer, channel, packet) < 0) continue;
        SlotQueue::Add(impl_->queued[slot].packets, 1);
        shared->slots |= uint64_t(1) << slot;
        ++shared->copies[slot];
        results[i] = NetSendResult::Sent;
        ++sent;
    }
    // Nobody took it: the callback gives the block back.
    if (packet->referenceCount == 0) enet_packet_destroy(packet);
    if (sent) FlushLocked(flushNow);
    return sent == peers.size();
}

inline _ENetPacket* NetHost::MakePacketLocked(size_t slot, std::span<const uint8_t> head, std::span<const uint8_t> body,
                                       uint32_t flags) {
    const size_t size = head.size() + body.size();
    ENetPacket* packet = NewPacket(head, body, flags);
    if (!packet) return nullptr;
    ++packetsMade_;
    SlotQueue& queue = impl_->queued[slot];
    SlotQueue::Add(queue.packets, 1);
    if (flags & ENET_PACKET_FLAG_RELIABLE) SlotQueue::Add(queue.reliableBytes, size);
    packet->userData = &queue;
    packet->freeCallback = &OnPacketFree;
    return packet;
}

[[gnu::hot]]
NetSendResult NetHost::SendLocked(NetPeerHandle handle, std::span<const uint8_t> head, std::span<const uint8_t> body,
                                  NetDelivery delivery, bool flushNow, bool highPriority, uint32_t timeoutMs) {
    NetSendResult result = NetSendResult::Sent;
    auto* peer = static_cast<ENetPeer*>(FindPeerLocked(handle));
    if (!peer || peer->state != ENET_PEER_STATE_CONNECTED) return NetSendResult::Failed;
    size_t size = head.size() + body.size();
    if (size == 0 || size > kMaxPacketSize) return NetSendResult::Failed;
    const size_t slot = size_t(peer - enet_->peers);
    SlotQueue& queue = impl_->queued[slot];
    enet_uint32 flags = ENET_PACKET_FLAG_RELIABLE;
    enet_uint8 channel = 0;
    if (delivery == NetDelivery::Reliable && maxQueuedReliableBytes_ &&
        queue.reliableBytes.load(std::memory_order_relaxed) + size > maxQueuedReliableBytes_) {
        // A peer that does not take its data would hold it here without end; dropping the
        // connection also frees everything queued for it.
        DropWaitingLocked(slot);
        enet_peer_disconnect(peer, 0);
        FlushLocked(flushNow);
        return NetSendResult::QueueFull;
    }
    if (delivery != NetDelivery::Reliable) {
        // Sequenced packets go unreliably in the reliable ones' channel, which orders them all.
        flags = delivery == NetDelivery::Unsequenced ? ENET_PACKET_FLAG_UNSEQUENCED : 0;
        channel = delivery == NetDelivery::Unsequenced ? 1 : 0;
        // Without this flag the library sends fragments of an unsequenced packet reliably. No
        // link's datagram is below the protocol's minimum, so most packets need no look at the
        // peer's own.
        if (size > kAlwaysUnfragmented && size > UnfragmentedLimitLocked(peer)) {
            flags |= ENET_PACKET_FLAG_UNRELIABLE_FRAGMENT;
            result = NetSendResult::SentAsUnreliableFragments;
        }
    }
    ENetPacket* packet = MakePacketLocked(slot, head, body, flags);
    if (!packet) return NetSendResult::Failed;
    // Nothing waits on any link unless the host is paced or was until lately.
    if (sendRate_ == 0 && slotsWaiting_ == 0) {
        if (enet_peer_send(peer, channel, packet) < 0) {
            enet_packet_destroy(packet);
            return NetSendResult::Failed;
        }
    } else {
        SlotWaiting& waiting = impl_->waiting[slot];
        const int64_t now = NowNs();
        const int64_t deadline =
            (delivery != NetDelivery::Reliable && timeoutMs) ? now + int64_t(timeoutMs) * 1000000 : 0;
        if (waiting.Empty()) ++slotsWaiting_;
        const bool reliable = delivery == NetDelivery::Reliable;
        if (highPriority && !(reliable && waiting.lowReliable)) {
            waiting.high.Push(WaitingPacket{packet, deadline, channel});
        } else {
            waiting.low.Push(WaitingPacket{packet, deadline, channel});
            waiting.lowReliable += reliable ? 1 : 0;
        }
        PumpLocked(now);
        // The network thread keeps the queue moving between the owner's calls.
        if (slotsWaiting_ && t_host != this) Wake();
    }
    FlushLocked(flushNow);
    return result;
}

void NetHost::SetRawDatagrams(bool on) {
    EnetGuard lock(lock_);
    if (enet_) enet_->intercept = on ? &NetHost::OnIntercept : nullptr;
}

void NetHost::SetSendRate(uint32_t bytesPerSecond) {
    EnetGuard lock(lock_);
    sendRate_ = bytesPerSecond;
}

bool NetHost::PumpLocked(int64_t nowNs) {
    Impl& d = *impl_;
    const double rate = double(sendRate_);
    const double burst = std::max(double(kMtu), rate / 50.0);
    for (size_t slot = 0; slot < d.waiting.size() && slotsWaiting_; ++slot) {
        SlotWaiting& w = d.waiting[slot];
        if (w.Empty()) continue;
        ENetPeer* peer = &enet_->peers[slot];
        if (peer->state != ENET_PEER_STATE_CONNECTED) {
            DropWaitingLocked(slot);
            continue;
        }
        // Stale states go before anything is sent, so none leaves late and the queue's length
        // counts only what may still go.
        auto stale = [&](const WaitingPacket& p) {
            if (!p.deadlineNs || nowNs < p.deadlineNs) return false;
            enet_packet_destroy(p.packet);
            return true;
        };
        w.high.RemoveIf(stale);
        w.low.RemoveIf(stale);
        if (rate > 0.0) {
            w.budget = std::min(burst, w.budget + rate * double(nowNs - w.budgetAt) * 1e-9);
            w.budgetAt = nowNs;
        }
        while (!w.Empty() && (rate == 0.0 || w.budget > 0.0)) {
            const bool fromHigh = !w.high.Empty();
            const WaitingPacket p = fromHigh ? w.high.Pop() : w.low.Pop();
            if (!fromHigh && (p.packet->flags & ENET_PACKET_FLAG_RELIABLE)) --w.lowReliable;
            if (rate > 0.0) w.budget -= double(p.packet->dataLength);
            if (enet_peer_send(peer, p.channel, p.packet) < 0) enet_packet_destroy(p.packet);
        }
        if (w.Empty()) --slotsWaiting_;
    }
    return slotsWaiting_ != 0;
}

void NetHost::DropWaitingLocked(size_t slot) {
    SlotWaiting& w = impl_->waiting[slot];
    if (w.Empty()) return;
    for (WaitingLane* lane : {&w.high, &w.low}) lane->TakeAll([](const WaitingPacket& p) { enet_packet_destroy(p.packet); });
    w.lowReliable = 0;
    --slotsWaiting_;
}

void NetHost::ReleaseWaitingLocked(size_t slot) {
    SlotWaiting& w = impl_->waiting[slot];
    if (w.Empty()) return;
    ENetPeer* peer = &enet_->peers[slot];
    for (WaitingLane* lane : {&w.high, &w.low})
        lane->TakeAll([&](const WaitingPacket& p) {
            if (enet_peer_send(peer, p.channel, p.packet) < 0) enet_packet_destroy(p.packet);
        });
    w.lowReliable = 0;
    --slotsWaiting_;
}

[[gnu::hot]] void NetHost::ReleasePacket(NetKeptPacket packet) {
    // A received packet belongs to no host once handed out: freeing it touches only the heap.
    if (packet) enet_packet_destroy(static_cast<ENetPacket*>(packet));
}

bool NetHost::SendRaw(const NetAddress& to, const uint8_t* data, size_t size) {
    EnetGuard lock(lock_);
    if (!enet_) return false;
    ENetAddress a = ToEnet(to);
    ENetBuffer buffer;
    buffer.data = const_cast<uint8_t*>(data);
    buffer.dataLength = size;
    return enet_socket_send(enet_->socket, &a, &buffer, 1) == int(size);
}

void NetHost::DisconnectLater(NetPeerHandle handle) {
    {
        EnetGuard lock(lock_);
        if (auto* peer = static_cast<ENetPeer*>(FindPeerLocked(handle))) {
            ReleaseWaitingLocked(SlotOf(handle));
            enet_peer_disconnect_later(peer, 0);
            if (peer->state == ENET_PEER_STATE_DISCONNECTED) ForgetSlotLocked(SlotOf(handle));
        }
    }
    if (t_host != this) Wake();
}

void NetHost::Reset(NetPeerHandle handle) {
    EnetGuard lock(lock_);
    if (auto* peer = static_cast<ENetPeer*>(FindPeerLocked(handle))) {
        DropWaitingLocked(SlotOf(handle));
        enet_peer_reset(peer);
        ForgetSlotLocked(SlotOf(handle));
    }
}

void NetHost::Disconnect(NetPeerHandle handle, uint32_t timeoutMs) {
    TakeOver();
    {
        EnetGuard lock(lock_);
        auto* peer = static_cast<ENetPeer*>(FindPeerLocked(handle));
        if (!peer) return;
        DropWaitingLocked(SlotOf(handle));
        enet_peer_disconnect(peer, 0);
        if (peer->state == ENET_PEER_STATE_DISCONNECTED) ForgetSlotLocked(SlotOf(handle));
        enet_host_flush(enet_);
    }
    // The network thread services the exchange; wait until the slot is free or give up.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline && thread_.joinable()) {
        {
            EnetGuard lock(lock_);
            if (!FindPeerLocked(handle)) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Reset(handle);
}

void NetHost::DisconnectAll(uint32_t timeoutMs) {
    TakeOver();
    std::vector<NetPeerHandle> open;
    {
        EnetGuard lock(lock_);
        if (!enet_) return;
        for (size_t i = 0; i < enet_->peerCount; ++i) {
            ENetPeer* peer = &enet_->peers[i];
            if (peer->state == ENET_PEER_STATE_DISCONNECTED) continue;
            open.push_back(MakeHandle(i, impl_->slotConnection[i]));
            DropWaitingLocked(i);
            enet_peer_disconnect(peer, 0);
            if (peer->state == ENET_PEER_STATE_DISCONNECTED) ForgetSlotLocked(i);
        }
        enet_host_flush(enet_);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!open.empty() && std::chrono::steady_clock::now() < deadline && thread_.joinable()) {
        {
            EnetGuard lock(lock_);
            std::erase_if(open, [this](NetPeerHandle h) { return FindPeerLocked(h) == nullptr; });
        }
        if (!open.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (NetPeerHandle h : open) Reset(h);
}

bool NetHost::IsConnected(NetPeerHandle handle) const {
    EnetGuard lock(lock_);
    auto* peer = static_cast<ENetPeer*>(FindPeerLocked(handle));
    return peer && peer->state == ENET_PEER_STATE_CONNECTED;
}

[[gnu::hot]] int32_t NetHost::SendQueueLength(NetPeerHandle handle) const {
    if (handle == kNoNetPeer || SlotOf(handle) >= SlotCount()) return 0;
    return impl_->queued[SlotOf(handle)].packets.load(std::memory_order_relaxed);
}

[[gnu::hot]] int32_t NetHost::MaxSendQueueLength() const {
    int32_t most = 0;
    for (size_t i = 0; i < SlotCount(); ++i)
        most = std::max(most, impl_->queued[i].packets.load(std::memory_order_relaxed));
    return most;
}

size_t NetHost::UnfragmentedLimit(NetPeerHandle handle) const {
    EnetGuard lock(lock_);
    auto* peer = static_cast<ENetPeer*>(FindPeerLocked(handle));
    return peer ? UnfragmentedLimitLocked(peer) : 0;
}

size_t NetHost::UnfragmentedLimitLocked(const void* enetPeer) const {
    const auto* peer = static_cast<const ENetPeer*>(enetPeer);
    return peer->mtu - sizeof(ENetProtocolHeader) - sizeof(ENetProtocolSendFragment) -
           (enet_->checksum ? sizeof(enet_uint32) : 0);
}

uint32_t NetHost::RoundTripTime(NetPeerHandle handle) const {
    EnetGuard lock(lock_);
    auto* peer = static_cast<ENetPeer*>(FindPeerLocked(handle));
    return peer ? peer->roundTripTime : 0;
}

uint64_t NetHost::PacketsMade() const {
    EnetGuard lock(lock_);
    return packetsMade_;
}

} // namespace plat
