/*
 * Runs the host end of a session on a plat::NetHost: the constructor opens the port and starts the
 * host, which then calls the private listener methods for connects, disconnects, packets, idle
 * turns and raw host-search datagrams. Accepted peers become PlayerRecords in players_, and
 * playerPeers_, offences_ and each channel's rate buckets are kept in the same table order, all
 * under mutex_. Received game frames pass through DispatchFrameLocked to the registered
 * ServerChannels, with TakeFrame limiting each player's rate on channels that set one. Table
 * changes are marked, then sent by Publish before a guaranteed send, on new server information, or
 * from OnIdle at most once per kServerFrame. Overflowing clients are only noted while sending and
 * are taken out of the table in OnIdle; the host-search answer is rebuilt whole and swapped
 * atomically so raw datagrams are answered without the mutex.
 */
#include "engine/net/ZKServer.h"

#include <algorithm>
#include <cstring>

#include "engine/core/Debugger.h"
#include "engine/net/NetProtocol.h"

namespace {
// The server whose receivers this thread is running, with the server mutex held.
thread_local const ZKServer* t_dispatching = nullptr;

// Points t_dispatching at a server for the scope's lifetime and puts the previous value back on
// exit, so a dispatch nested inside another on the same thread unwinds to the right server;
// copying is deleted because two copies would restore twice.
class DispatchScope {
public:
    explicit DispatchScope(const ZKServer* server) : outer_(t_dispatching) { t_dispatching = server; }
    ~DispatchScope() { t_dispatching = outer_; }
    DispatchScope(const DispatchScope&) = delete;
    DispatchScope& operator=(const DispatchScope&) = delete;

private:
    const ZKServer* outer_;
};

// Passed to DisconnectAll in the destructor.
constexpr uint32_t kCloseWaitMs = 1000;
// How soon a turn that could not take the server mutex is tried again.
constexpr uint32_t kRetryMs = 5;
}

// What a frame runs (see platform/net/NetHost.cpp) is marked hot, to lie with the rest of it.

ServerChannel::~ServerChannel() {
    // server_ is null once the channel was removed or its server destroyed, so a channel may
    // outlive its server.
    if (server_) server_->RemoveChannel(this);
}

ZKServer::ZKServer(SharedString serverName, SharedString sessionName, uint32_t port, int playerCount,
                   const NetOptions& options)
    : options_(options), serverName_(serverName), sessionName_(sessionName) {
    // No channel has a bucket row until AddChannel or its first limited frame makes one.
    bucketRows_.fill(kNoBucketRow);
    Debugger& log = Debugger::Instance();
    // More clients than this would make the published player table larger than one message.
    size_t slots = std::min(std::max(options_.maxClients, size_t(std::max(playerCount, 1))), kMaxSessionClients);
    if (playerCount > int(slots))
        log.Log(2, "ZKNET: Session of %d players limited to %d", playerCount, int(slots));
    playerCount_ = std::clamp(playerCount, 0, int(slots));
    // Runs before the port checks, so a search answer exists even when the server fails to open.
    RefreshEnumInfo();
    // A port that does not fit in 16 bits leaves the host closed: IsRunning is false and the
    // sending methods return at once.
    if (port > 0xFFFF) {
        log.Log(1, "ZKNET: Server port init failed");
        return;
    }
    plat::NetHostConfig config;
    config.bindAddress = options_.BindAddress();
    config.port = uint16_t(port);
    config.maxClients = slots;
    config.allowBroadcast = false;
    config.maxQueuedReliableBytes = kMaxQueuedBytesPerClient;
    // The server registers itself as the listener; from here on the host's callbacks can run on
    // its network thread.
    const plat::NetHostError error = host_.OpenServer(config, this);
    if (error != plat::NetHostError::None) {
        log.Log(1, error == plat::NetHostError::Library   ? "ZKNET: Server init failed"
                   : error == plat::NetHostError::Address ? "ZKNET: Server protocol init failed"
                                                          : "ZKNET: Server connect failed");
        return;
    }
    host_.SetSendRate(options_.sendRate);
    host_.Start();
    log.Log(1, "ZKNET: Server running");
}

ZKServer::~ZKServer() {
    {
        std::lock_guard<RecursiveLock> lock(mutex_);
        // Channels are detached first, so a channel destroyed later does not call RemoveChannel on
        // a server that is gone.
        for (ServerChannel* c : channels_) c->server_ = nullptr;
        channels_.clear();
    }
    if (host_.IsOpen()) {
        // Every client hears that the session ended before the port closes.
        host_.DisconnectAll(kCloseWaitMs);
        host_.Close();  // no callback runs past this point
    }
}

uint16_t ZKServer::GetPort() const { return host_.IsOpen() ? host_.Port() : 0; }

int32_t ZKServer::SetSessionDesc(SharedString sessionName, int playerCount) {
    if (!host_.IsOpen()) return -1;
    std::lock_guard<RecursiveLock> lock(mutex_);
    // The limit here comes from the host's slot count minus one, not from the constructor's
    // computation.
    int slots = int(host_.SlotCount()) - 1;
    if (playerCount > slots)
        Debugger::Instance().Log(2, "ZKNET: Session of %d players limited to %d", playerCount, slots);
    sessionName_ = sessionName;
    playerCount_ = std::clamp(playerCount, 0, slots);
    RefreshEnumInfo();
    return 0;
}

void ZKServer::SetServerInfo(SharedString name, const uint8_t* data, uint32_t size) {
    // Oversized data, or a non-zero size with a null pointer, changes nothing: name and data stay
    // as they were.
    if (size > netproto::kMaxServerData || (size && !data)) {
        Debugger::Instance().Log(1, "ZKNET: Server data of %u bytes not published", size);
        return;
    }
    std::lock_guard<RecursiveLock> lock(mutex_);
    serverName_ = name;
    serverData_.assign(data, data + size);
    MarkTableChanged();
    // Sent at once rather than waiting for the idle turn, so the new information reaches clients
    // ahead of anything sent after this call.
    Publish();
    RefreshEnumInfo();
}

bool ZKServer::SendFrame(plat::NetPeerHandle peer, const uint8_t* data, uint32_t size, const SendOptions& how) {
    static const uint8_t kHead[1] = {netproto::kGameFrame};
    // The one-byte kGameFrame head goes in front of the caller's bytes; guaranteed frames go
    // reliable, the rest unsequenced.
    plat::NetSendResult r = host_.Send(peer, kHead, {data, size},
                                        how.guaranteed ? plat::NetDelivery::Reliable : plat::NetDelivery::Unsequenced,
                                        how.synchronous, how.highPriority, how.timeoutMs);
    // data[0] is used as the channel id, so the oversize warning is logged once per channel.
    if (r == plat::NetSendResult::SentAsUnreliableFragments && oversizeLogged_.First(data[0]))
        Debugger::Instance().Log(2, "ZKNET: Unguaranteed message of %u bytes on channel %u is larger than one datagram",
                                 size, unsigned(data[0]));
    NoteOverflow(peer, r);
    // Only a send that went out, whole or in unreliable fragments, counts as success; a full queue
    // or any other result is false.
    return r == plat::NetSendResult::Sent || r == plat::NetSendResult::SentAsUnreliableFragments;
}

void ZKServer::NoteOverflow(plat::NetPeerHandle peer, plat::NetSendResult result) {
    if (result != plat::NetSendResult::QueueFull) return;
    // A peer already noted is not logged or queued again, however many sends overflow before the
    // idle turn removes it.
    if (std::find(overflowed_.begin(), overflowed_.end(), peer) != overflowed_.end()) return;
    int32_t index = IndexOfPeer(peer);
    if (index < 0) return;
    Debugger::Instance().Log(1, "ZKNET: Client %u is not taking its messages (over %zu bytes waiting), disconnected",
                             players_[size_t(index)].number, kMaxQueuedBytesPerClient);
    overflowed_.push_back(peer);
    // The removal itself waits for OnIdle; this only makes sure an idle turn comes.
    idleWork_.store(true, std::memory_order_release);
    host_.RequestIdle();
}

void ZKServer::MarkTableChanged() {
    tableChanged_ = true;
    idleWork_.store(true, std::memory_order_release);
    // When the host is closed the flag is still set, but no idle turn is asked for.
    if (host_.IsOpen()) host_.RequestIdle();
}

void ZKServer::RemoveOverflowed() {
    // Most calls find nothing to remove and return before rebuilding the peer list or the search
    // answer.
    if (overflowed_.empty()) return;
    for (plat::NetPeerHandle peer : overflowed_) {
        int32_t index = IndexOfPeer(peer);
        if (index < 0) continue;
        RemovePlayerAt(size_t(index));
        // Set directly instead of through MarkTableChanged: the caller is OnIdle, which checks
        // tableChanged_ right after this.
        tableChanged_ = true;
    }
    overflowed_.clear();
    PlayersChanged();
    RefreshEnumInfo();
}

int32_t ZKServer::SendTo(const uint8_t* data, uint32_t size, int32_t clientNumber, float timeout, bool synchronous,
                         bool guaranteed, bool highPriority) {
    if (!host_.IsOpen() || !data || size == 0) return -1;
    const SendOptions how{synchronous, guaranteed, highPriority, netproto::TimeoutMs(timeout)};
    std::lock_guard<RecursiveLock> lock(mutex_);
    // A table change made before this message reaches the clients before it.
    if (guaranteed) Publish();
    if (clientNumber == -1) {
        bool any = false;
        // Every player is tried even after one fails; the result is 0 if at least one send
        // succeeded.
        for (const PlayerRecord& p : players_) any |= SendFrame(p.peer, data, size, how);
        return any ? 0 : -1;
    }
    for (const PlayerRecord& p : players_) {
        // Compared as 64-bit so a negative number never matches: -2 as uint32 would equal client
        // 4294967294, but as int64 it equals no assigned number.
        if (int64_t(p.number) == int64_t(clientNumber)) return SendFrame(p.peer, data, size, how) ? 0 : -1;
    }
    // An unknown client number sends nothing.
    return -1;
}

[[gnu::hot]]
void ZKServer::RelayInOrder(int32_t senderIndex, uint8_t channelId, const uint8_t* payload, uint32_t size,
                            float timeout, bool guaranteed) {
    if (!host_.IsOpen() || (size && !payload)) return;
    const uint8_t head[2] = {netproto::kGameFrame, channelId};
    // A receiver relaying what it was given already holds the mutex: it is not taken again.
    std::unique_lock<RecursiveLock> lock(mutex_, std::defer_lock);
    if (t_dispatching != this) lock.lock();
    // The table never holds more than the session's cap, so the list fits on the stack.
    std::array<plat::NetPeerHandle, kMaxSessionClients> peers;
    std::array<plat::NetSendResult, kMaxSessionClients> results;
    size_t count = 0;
    // The sender's slot is skipped; a senderIndex outside the table (e.g. -1) skips nobody, so
    // every player receives the frame.
    for (size_t i = 0; i < playerPeers_.size() && count < peers.size(); ++i)
        if (int32_t(i) != senderIndex) peers[count++] = playerPeers_[i];
    // The usual relay reaches everyone whole and leaves nothing to note.
    const plat::NetDelivery delivery = guaranteed ? plat::NetDelivery::Reliable : plat::NetDelivery::Sequenced;
    if (host_.SendToEach({peers.data(), count}, head, {payload, size}, delivery, false, false,
                          netproto::TimeoutMs(timeout), results.data()))
        return;
    for (size_t i = 0; i < count; ++i) {
        if (results[i] == plat::NetSendResult::SentAsUnreliableFragments && oversizeLogged_.First(channelId))
            Debugger::Instance().Log(2,
                                     "ZKNET: Unguaranteed message of %u bytes on channel %u is larger than one datagram",
                                     size + 1, unsigned(channelId));
        NoteOverflow(peers[i], results[i]);
    }
}

[[gnu::hot]] uint32_t ZKServer::GetMaxSendQueueLength() const {
    // A negative length from the host is reported as 0.
    return host_.IsOpen() ? uint32_t(std::max(0, host_.MaxSendQueueLength())) : 0;
}

bool ZKServer::AddChannel(ServerChannel* channel) {
    if (!channel) return false;
    std::lock_guard<RecursiveLock> lock(mutex_);
    // Adding a channel twice is accepted and changes nothing.
    if (std::find(channels_.begin(), channels_.end(), channel) != channels_.end()) return true;
    if (netdetail::IdTaken(channels_, channel->GetServerChannelId(), [](ServerChannel* c) { return c->GetServerChannelId(); })) {
        Debugger::Instance().Message("ZKNET: Channel %u is taken, a second channel with that id was not added",
                                     unsigned(channel->GetServerChannelId()));
        return false;
    }
    // A channel belongs to one server at a time: it is taken off the other server before joining
    // this one.
    if (channel->server_ && channel->server_ != this) channel->server_->RemoveChannel(channel);
    channels_.push_back(channel);
    channel->server_ = this;
    // A channel with a frame limit gets its bucket row now, so its first frames need not grow
    // buckets_.
    if (channel->framesPerSecond_ != 0) BucketsOf(channel->GetServerChannelId());
    return true;
}

ZKServer::BucketRow& ZKServer::BucketsOf(uint8_t channelId) {
    // The row is a reference into bucketRows_, so the new index is written straight into the
    // table.
    uint16_t& row = bucketRows_[channelId];
    if (row == kNoBucketRow) {
        row = uint16_t(buckets_.size());
        // Rows are only ever appended, and one stays in place after its channel is removed; a
        // reference into buckets_ stays good only until the next row is made.
        buckets_.emplace_back();
    }
    return buckets_[row];
}

void ZKServer::RemoveChannel(ServerChannel* channel) {
    if (!channel) return;
    std::lock_guard<RecursiveLock> lock(mutex_);
    auto it = std::find(channels_.begin(), channels_.end(), channel);
    if (it != channels_.end()) channels_.erase(it);
    // The pointer is cleared only if it points here, so a channel already moved to another server
    // keeps that link.
    if (channel->server_ == this) channel->server_ = nullptr;
}

void ZKServer::DispatchFrame(int32_t senderIndex, const uint8_t* frame, size_t size) {
    std::lock_guard<RecursiveLock> lock(mutex_);
    // The locked variant also serves OnPacket, which already holds the mutex while it looks up the
    // sender.
    DispatchFrameLocked(senderIndex, frame, size);
}

[[gnu::hot]] void ZKServer::DispatchFrameLocked(int32_t senderIndex, const uint8_t* frame, size_t size) {
    // While receivers run, RelayInOrder on this thread sees this server in t_dispatching and does
    // not lock again.
    DispatchScope scope(this);
    bool taken = netdetail::DispatchFrame(
        channels_, frame, size, [](ServerChannel* c) { return c->GetServerChannelId(); },
        [this, senderIndex](ServerChannel* c, const uint8_t* payload, int32_t n) {
            // Channels without a limit skip the bucket check; a limited channel's frame reaches
            // Receive only if TakeFrame lets it.
            if (c->framesPerSecond_ == 0 || TakeFrame(senderIndex, *c)) c->Receive(senderIndex, payload, n);
        });
    if (!taken && frame && size > 0)
        Debugger::Instance().Log(3, "ZKNET: Message for channel %u dropped", unsigned(frame[0]));
}

[[gnu::hot]] bool ZKServer::TakeFrame(int32_t senderIndex, const ServerChannel& channel) {
    // Not a peer's (a frame handed in by the host), or past a row (never: the table is capped).
    if (!InRange(senderIndex, players_) || size_t(senderIndex) >= kMaxSessionClients) return true;
    const uint8_t id = channel.GetServerChannelId();
    // A channel limited after it was added gets its row at its first frame.
    const uint16_t row = bucketRows_[id];
    // A token bucket per player and channel: e.g. 60 frames a second, burst 10: the first frame
    // fills the bucket to 10 and leaves 9; 20 ms later with 2.5 left, 0.02 * 60 = 1.2 is added to
    // give 3.7, and taking one leaves 2.7.
    Bucket& b = (row != kNoBucketRow ? buckets_[row] : BucketsOf(id))[size_t(senderIndex)];
    // A burst of 0 is treated as 1, so a limited channel always takes at least one frame at a
    // time.
    const float burst = float(std::max(channel.frameBurst_, 1u));
    const int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    if (b.filledAtNs < 0) {
        b.frames = burst;
    } else {
        const double refill = double(now - b.filledAtNs) * 1e-9 * double(channel.framesPerSecond_);
        b.frames = float(std::min(double(burst), double(b.frames) + refill));
    }
    // The refill time is stamped on refused frames too, and the refill up to now has already been
    // added, so no time is counted twice.
    b.filledAtNs = now;
    if (b.frames >= 1.0f) {
        b.frames -= 1.0f;
        return true;
    }
    // Only the player's first flood on this channel is logged; later drops are silent.
    if (FirstOffence(senderIndex, Offence::Flood, id))
        Debugger::Instance().Log(1, "ZKNET: Client %u sends more than %u messages a second on channel %u, the rest dropped",
                                 players_[size_t(senderIndex)].number, channel.framesPerSecond_, unsigned(id));
    return false;
}

bool ZKServer::FirstOffence(int32_t senderIndex, Offence offence, uint8_t channelId) {
    if (!InRange(senderIndex, offences_)) return false;
    uint8_t& seen = offences_[size_t(senderIndex)][channelId];
    // One bit per Offence in a byte per channel: Flood gives bit 1, OversizeState bit 16, and the
    // five offences fit in eight bits.
    const uint8_t bit = uint8_t(1u << unsigned(offence));
    if (seen & bit) return false;
    seen |= bit;
    return true;
}

void ZKServer::RemovePlayerAt(size_t index) {
    Debugger::Instance().Log(2, "ZKNET: Client %u left the session", players_[index].number);
    // The later players move up a place, their buckets with them.
    for (BucketRow& row : buckets_) {
        std::move(row.begin() + std::ptrdiff_t(index) + 1, row.begin() + std::ptrdiff_t(players_.size()),
                  row.begin() + std::ptrdiff_t(index));
        // A reset bucket has filledAtNs -1, so the next player in that place starts with a full
        // burst.
        row[players_.size() - 1] = Bucket{};
    }
    players_.erase(players_.begin() + std::ptrdiff_t(index));
    // playerPeers_ is not touched here; the caller rebuilds it with PlayersChanged.
    offences_.erase(offences_.begin() + std::ptrdiff_t(index));
}

void ZKServer::CloseToNewPlayers() {
    std::lock_guard<RecursiveLock> lock(mutex_);
    // Only new connections are affected; players already in the table stay.
    closedToNewPlayers_ = true;
}

int32_t ZKServer::IndexOfPeer(plat::NetPeerHandle peer) const {
    // Searches playerPeers_, so the result follows the table as of the last PlayersChanged.
    for (size_t i = 0; i < playerPeers_.size(); ++i)
        if (playerPeers_[i] == peer) return int32_t(i);
    return -1;
}

void ZKServer::PlayersChanged() {
    playerPeers_.resize(players_.size());
    for (size_t i = 0; i < players_.size(); ++i) playerPeers_[i] = players_[i].peer;
}

void ZKServer::OnPeerConnected(plat::NetPeerHandle peer, uint32_t connectData) {
    Debugger& log = Debugger::Instance();
    std::lock_guard<RecursiveLock> lock(mutex_);
    uint32_t reason = 0;
    // Checked in order: a wrong transport version is reported before a closed game, and a closed
    // game before a full one; e.g. with playerCount_ 4 and four players, a fifth peer of the right
    // version is told the session is full.
    if (connectData != netproto::kTransportVersion)
        reason = netproto::kRejectVersionMismatch;
    else if (closedToNewPlayers_)
        reason = netproto::kRejectGameStarted;
    else if (players_.size() >= size_t(playerCount_))
        reason = netproto::kRejectSessionFull;
    if (reason) {
        log.Log(2, reason == netproto::kRejectSessionFull   ? "ZKNET: Session full, client refused"
                   : reason == netproto::kRejectGameStarted ? "ZKNET: Game in progress, client refused"
                                                            : "ZKNET: Client of another transport version refused");
        netproto::BuildReject(controlBuffer_, reason);
        // The refusal is sent reliable and synchronous before the disconnect is requested, so the
        // peer can learn why; the peer never enters the table.
        host_.Send(peer, {}, controlBuffer_, plat::NetDelivery::Reliable, true);
        host_.DisconnectLater(peer);
        return;
    }
    PlayerRecord record;
    // Numbers count up from 0 and are never reused within this server.
    record.number = nextClientNumber_++;
    record.peer = peer;
    netproto::BuildAssign(controlBuffer_, record.number);
    // The assignment is sent before the record joins the table.
    host_.Send(peer, {}, controlBuffer_, plat::NetDelivery::Reliable, true);
    players_.push_back(std::move(record));
    offences_.emplace_back();  // value-initialised: nothing logged yet
    // The place's buckets were left full when it was last given up (or never used).
    PlayersChanged();
    RefreshEnumInfo();
}

void ZKServer::OnPeerDisconnected(plat::NetPeerHandle peer) {
    std::lock_guard<RecursiveLock> lock(mutex_);
    int32_t index = IndexOfPeer(peer);
    // A peer never admitted (a refused one) has no record, and its disconnect changes nothing.
    if (index < 0) return;
    RemovePlayerAt(size_t(index));
    PlayersChanged();
    MarkTableChanged();
    RefreshEnumInfo();
}

[[gnu::hot]] void ZKServer::OnPacket(plat::NetPeerHandle peer, const uint8_t* data, size_t size) {
    PayloadReader r(data, size);
    uint8_t kind = r.u8();
    // An empty packet has no kind and is dropped without a log.
    if (!r.ok()) return;
    const uint8_t* body = r.cursor();
    size_t bodySize = r.remaining();
    // A game frame needs at least its channel id byte; an empty body falls through to the
    // malformed log.
    if (kind == netproto::kGameFrame && bodySize >= 1) {
        std::lock_guard<RecursiveLock> lock(mutex_);
        int32_t sender = IndexOfPeer(peer);
        // A refused connection lingers until its disconnect completes; it gets no say.
        if (sender < 0) return;
        DispatchFrameLocked(sender, body, bodySize);
        return;
    }
    if (kind == netproto::kClientInfo) {
        netproto::ClientInfo info;
        // A packet from a peer not in the table is parsed but otherwise ignored, without a log.
        if (netproto::ParseClientInfo(body, bodySize, info)) {
            std::lock_guard<RecursiveLock> lock(mutex_);
            int32_t index = IndexOfPeer(peer);
            if (index >= 0) {
                // The number stays the one assigned: the client's own claim is not trusted.
                PlayerRecord& p = players_[size_t(index)];
                p.name = SharedString(info.name);
                // The first four bytes of the received block are left out of the stored data.
                p.data.assign(info.data.begin() + 4, info.data.end());
                MarkTableChanged();
            }
            return;
        }
    }
    // Reached by an unknown kind, a short game frame or a client info that does not parse.
    Debugger::Instance().Log(3, "ZKNET: Malformed message (kind %u, %zu bytes) dropped", unsigned(kind), size);
}

uint32_t ZKServer::OnIdle() {
    // The end of a turn of the network thread. Most turns find the table as it went out and
    // nobody to remove, and leave the server alone.
    if (!idleWork_.load(std::memory_order_acquire)) return UINT32_MAX;
    // While another thread holds the server (the game walking the table) the table waits a turn
    // rather than the network thread.
    if (!mutex_.TryLock()) return kRetryMs;
    // adopt_lock takes over the lock TryLock already took, so it is released on every return path.
    std::lock_guard<RecursiveLock> lock(mutex_, std::adopt_lock);
    uint32_t wait = UINT32_MAX;
    RemoveOverflowed();
    if (tableChanged_) {
        // Tables go out at most once per kServerFrame; e.g. published 5 ms ago, due is 8.333 ms
        // and the turn returns a 9 ms wait.
        auto due = publishedAt_ + kServerFrame - std::chrono::steady_clock::now();
        if (due <= due.zero())
            Publish();
        else
            wait = uint32_t(std::chrono::ceil<std::chrono::milliseconds>(due).count());
    }
    // What is still to do (a table not yet due, a client that overflowed while it went out)
    // keeps the next turns coming here.
    idleWork_.store(tableChanged_ || !overflowed_.empty(), std::memory_order_relaxed);
    // UINT32_MAX means no timed wake-up is needed.
    return wait;
}

void ZKServer::Publish() {
    if (!host_.IsOpen() || !tableChanged_) return;
    // Cleared before the comparison, so a rebuilt table identical to the last one also ends the
    // pending state.
    tableChanged_ = false;
    netproto::ServerInfo& info = tableInfo_;
    info.name.assign(serverName_.View());
    info.serverData.assign(serverData_.begin(), serverData_.end());
    info.players.resize(players_.size());
    for (size_t i = 0; i < players_.size(); ++i) {
        info.players[i].reserved = players_[i].reserved;
        info.players[i].number = players_[i].number;
        info.players[i].name.assign(players_[i].name.View());
        info.players[i].data.assign(players_[i].data.begin(), players_[i].data.end());
    }
    // controlBuffer_ is also used by OnPeerConnected; both run under the mutex.
    netproto::BuildServerInfo(controlBuffer_, info);
    // Nobody joins with a number seen before, so an unchanged table reached every player.
    if (controlBuffer_ == publishedTable_) return;
    // A swap, not a copy: the old table's buffer is reused as the next build buffer.
    std::swap(controlBuffer_, publishedTable_);
    // Stamped only when a different table goes out, which is what OnIdle paces against.
    publishedAt_ = std::chrono::steady_clock::now();
    for (const PlayerRecord& p : players_)
        NoteOverflow(p.peer, host_.Send(p.peer, {}, publishedTable_, plat::NetDelivery::Reliable, false));
}

void ZKServer::RefreshEnumInfo() {
    netproto::EnumAnswer a;
    // Both counts in the answer are one more than the table and the admitted count.
    a.currentPlayers = uint32_t(players_.size() + 1);
    a.maxPlayers = uint32_t(playerCount_ + 1);
    a.sessionName = std::string(sessionName_.View());
    a.responseData = serverData_;
    auto info = std::make_shared<EnumInfo>();
    netproto::BuildEnumAnswer(info->answer, a);
    // Stored atomically, so OnRawDatagram on the host's thread reads a whole answer, old or new,
    // without the mutex.
    enumInfo_.store(std::move(info));
}

[[gnu::hot]]
bool ZKServer::OnRawDatagram(const plat::NetAddress&, const uint8_t* data, size_t size, plat::NetRawReply& reply) {
    uint32_t ticks;
    // false leaves the datagram to the host; any enumeration query returns true, answered or not.
    if (!netproto::ParseEnumQuery(data, size, ticks)) return false;
    std::shared_ptr<const EnumInfo> info = enumInfo_.load();
    uint8_t answer[netproto::kMaxEnumAnswerSize];
    // An answer larger than the stack buffer, or none at all, means the query goes unanswered.
    if (!info || info->answer.size() > sizeof answer) return true;
    // A query shorter than the answer gets no reply.
    if (size < info->answer.size()) {
        // Anyone can send these with any source address: say so once, not once per datagram.
        if (!shortQueryLogged_.exchange(true))
            Debugger::Instance().Log(2, "ZKNET: Host search of %zu bytes is smaller than its answer, ignored", size);
        return true;
    }
    std::memcpy(answer, info->answer.data(), info->answer.size());
    // The query's ticks go into the copied answer least significant byte first: ticks 0x01020304
    // become bytes 04 03 02 01.
    for (int i = 0; i < 4; ++i) answer[netproto::kEnumAnswerTicksOffset + i] = uint8_t(ticks >> (8 * i));
    Debugger::Instance().Log(1, "ZKNET: Querying host");
    // Only the answer's own length is sent, not the whole buffer.
    reply.Reply(answer, info->answer.size());
    return true;
}
