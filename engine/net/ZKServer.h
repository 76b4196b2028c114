#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/SharedString.h"
#include "engine/core/Thread.h"
#include "engine/net/Channel.h"
#include "engine/net/NetOptions.h"
#include "engine/net/NetProtocol.h"
#include "platform/net/NetHost.h"

// One connected client in the server's table. A player's index is its position in the table;
// it changes when an earlier player leaves.
struct PlayerRecord {
    uint32_t reserved = 0;
    uint32_t number = 0;  // assigned by the server in connection order, never reused
    SharedString name;
    plat::NetPeerHandle peer = plat::kNoNetPeer;
    std::vector<uint8_t> data;  // the player's data block, without the client number
};

// The host's end of a session: listens on one port, answers host searches, numbers the
// clients, publishes the player table to every client and dispatches received frames at once,
// under the server mutex: on the thread that calls Service while its owner calls it every
// frame, else on its network thread.
//
// The table goes out when it has changed, at most once per server frame: a client that
// rewrites its information faster than that makes no more traffic than one that does it once a
// frame. A pending table always leaves before the next guaranteed message and with new server
// information, so clients see changes in the order the server made them.
class ZKServer : private plat::NetHostListener {
public:
    // One game step.
    static constexpr std::chrono::microseconds kServerFrame{13333};
    // Guaranteed data a client may leave unacknowledged; a client past it is disconnected.
    static constexpr size_t kMaxQueuedBytesPerClient = 1u << 20;
    // Hosts at once. Port 0 lets the system choose (see GetPort); playerCount is the number of
    // clients the session admits.
    ZKServer(SharedString serverName, SharedString sessionName, uint32_t port, int playerCount,
             const NetOptions& options = {});
    ~ZKServer() override;
    ZKServer(const ZKServer&) = delete;
    ZKServer& operator=(const ZKServer&) = delete;

    bool IsRunning() const { return host_.IsOpen(); }
    // The game has started: from now on a connecting peer is refused, and told why.
    void CloseToNewPlayers();
    uint16_t GetPort() const;

    // Returns 0, or -1 when the server is not running.
    int32_t SetSessionDesc(SharedString sessionName, int playerCount);
    // Stores the server's name and data (at most 1024 bytes) and publishes them.
    void SetServerInfo(SharedString name, const uint8_t* data, uint32_t size);
    // Sends a frame to the client with that number, or to every client with -1 (the host's
    // own client included; never back to the server). Returns 0, or -1 when nothing was sent.
    int32_t SendTo(const uint8_t* data, uint32_t size, int32_t clientNumber, float timeout, bool synchronous,
                   bool guaranteed, bool highPriority);
    // Sends one frame (channel id, payload) to every player but the one at senderIndex in the
    // table, in table order, at low priority, guaranteed or not and in the order of the
    // guaranteed frames (ZKClient::SendInOrder): a receiver passing on what a player sent, as it
    // came (IncomingGuaranteed). Takes the server lock, which receivers already hold.
    void RelayInOrder(int32_t senderIndex, uint8_t channelId, const uint8_t* payload, uint32_t size, float timeout,
                      bool guaranteed);
    // Inside a server channel's Receive: whether the frame came guaranteed.
    bool IncomingGuaranteed() const { return host_.DeliveringReliable(); }
    uint32_t GetMaxSendQueueLength() const;

    // Takes in what arrived and sends what is pending on the calling thread, for an owner with a
    // loop of its own (the network benchmark's); while the calls go on, arrivals do not wake the
    // network thread, which takes over when they stop for a while. The game does not call it: its
    // server runs on the network thread. Call it without holding the server lock.
    void Service() {
        if (host_.IsOpen()) host_.Service();
    }

    // False, with a message, when another channel has its id (the channel stays where it was).
    bool AddChannel(ServerChannel* channel);
    void RemoveChannel(ServerChannel* channel);
    // Hands one received frame to its channel (the network thread does this for every frame).
    void DispatchFrame(int32_t senderIndex, const uint8_t* frame, size_t size);

    // What a player did against the session's rules, noted per player so that a player who
    // keeps at it is logged once, not once per message.
    enum class Offence : uint8_t {
        Flood,           // more frames than the channel takes from one player
        ForeignObject,   // a state for an object another player owns
        HostsObject,     // a state for an object nobody owns, which only the host writes
        UnknownObject,   // a state for an object the game does not have
        OversizeState,   // a state longer than its object's
        Count,
    };
    // Inside a receiver (server lock held): true the first time the player at senderIndex
    // commits the offence on the channel, false after that and for a sender without a record.
    bool FirstOffence(int32_t senderIndex, Offence offence, uint8_t channelId);

    void Lock() { mutex_.Lock(); }
    void Unlock() { mutex_.Unlock(); }
    // Readers of the player table; hold the server lock (receivers already do).
    const std::vector<PlayerRecord>& GetPlayers() const { return players_; }
    const SharedString& GetServerName() const { return serverName_; }

private:
    struct EnumInfo {
        std::vector<uint8_t> answer;  // complete answer with zero ticks
    };

    void OnPeerConnected(plat::NetPeerHandle peer, uint32_t connectData) override;
    void OnPeerDisconnected(plat::NetPeerHandle peer) override;
    void OnPacket(plat::NetPeerHandle peer, const uint8_t* data, size_t size) override;
    uint32_t OnIdle() override;
    bool OnRawDatagram(const plat::NetAddress& from, const uint8_t* data, size_t size,
                       plat::NetRawReply& reply) override;
    // Sends the table to every player now if it has changed since it last went out.
    void Publish();
    void RefreshEnumInfo();
    int32_t IndexOfPeer(plat::NetPeerHandle peer) const;
    // After every change to who is in the table.
    void PlayersChanged();
    void DispatchFrameLocked(int32_t senderIndex, const uint8_t* frame, size_t size);  // holding the mutex
    // Whether the channel takes one more frame from the player at senderIndex now (holding the
    // mutex); a frame past the channel's limit is dropped.
    bool TakeFrame(int32_t senderIndex, const ServerChannel& channel);
    void RemovePlayerAt(size_t index);
    struct SendOptions {
        bool synchronous, guaranteed, highPriority;
        uint32_t timeoutMs;
    };
    bool SendFrame(plat::NetPeerHandle peer, const uint8_t* data, uint32_t size, const SendOptions& how);
    // Notes under the mutex that the table is to go out again.
    void MarkTableChanged();
    // Notes a client whose queue passed the cap (the transport is disconnecting it).
    void NoteOverflow(plat::NetPeerHandle peer, plat::NetSendResult result);
    // Takes the clients whose queues overflowed out of the table.
    void RemoveOverflowed();

    NetOptions options_;
    // In the server itself: Service reaches the host without first reading a pointer to it.
    plat::NetHost host_;
    // Whether the end of a turn has work: tableChanged_ or overflowed_ not empty. Written under
    // the mutex, read without it, so most turns do not take the mutex. Next to host_, which the
    // same turn reads.
    std::atomic<bool> idleWork_{false};

    RecursiveLock mutex_;  // channel list, player table, server information; held during dispatch
    std::vector<ServerChannel*> channels_;
    // The players' peers in table order, kept beside the table: a received frame finds its
    // sender and a relay its receivers in one short array instead of walking the records.
    std::vector<plat::NetPeerHandle> playerPeers_;
    std::vector<PlayerRecord> players_;
    // The most players a session takes: a full table (capped names and data) stays well inside
    // the transport's packet cap.
    static constexpr size_t kMaxSessionClients = 32;
    // How many frames a channel with a limit still takes from each player: a row per such
    // channel, a bucket per table position, so that one channel's frames from every player read
    // one short block (not a block per player, each on a page of its own). A row is made when
    // its channel is added, never per message.
    struct Bucket {
        float frames = 0.0f;
        int64_t filledAtNs = -1;  // -1: not used yet, a full burst
    };
    using BucketRow = std::array<Bucket, kMaxSessionClients>;
    static constexpr uint16_t kNoBucketRow = 0xFFFF;
    std::vector<BucketRow> buckets_;
    std::array<uint16_t, 256> bucketRows_;  // by channel id: its row in buckets_, or kNoBucketRow
    // The row of the channel's buckets, made if the channel has none yet.
    BucketRow& BucketsOf(uint8_t channelId);
    // Beside each player in table order: what it has already been logged for, a bit per Offence
    // per channel. Made when the player connects.
    std::vector<std::array<uint8_t, 256>> offences_;
    bool closedToNewPlayers_ = false;
    SharedString serverName_;
    SharedString sessionName_;
    std::vector<uint8_t> serverData_;
    int playerCount_ = 0;
    uint32_t nextClientNumber_ = 0;
    std::vector<uint8_t> controlBuffer_;
    // The table as it last went out, and whether it may have changed since.
    std::vector<uint8_t> publishedTable_;
    bool tableChanged_ = false;
    std::chrono::steady_clock::time_point publishedAt_{};
    netproto::ServerInfo tableInfo_;  // reused to build the table
    // Removed from the table at the end of the turn, never while a receiver walks it.
    std::vector<plat::NetPeerHandle> overflowed_;
    // What the enumeration answer is built from, swapped whole so the transport's callback
    // never needs the server mutex.
    std::atomic<std::shared_ptr<const EnumInfo>> enumInfo_;
    netdetail::OncePerChannel oversizeLogged_;
    std::atomic<bool> shortQueryLogged_{false};
};
