#pragma once
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/core/SharedString.h"
#include "engine/core/Thread.h"
#include "engine/net/Channel.h"
#include "engine/net/NetOptions.h"
#include "engine/net/NetProtocol.h"
#include "platform/net/NetHost.h"

// One session found by the host search.
struct HostRecord {
    plat::NetAddress address;  // the answer's sender: one record per address
    SharedString sessionName;
    std::vector<uint8_t> responseData;  // the server's data, empty when it has none
    int32_t currentPlayers = 0;         // the session's count less the server itself
    int32_t maxPlayers = 0;
    uint32_t latency = 0;  // ms, from the echoed query time
    float age = 0.0f;      // seconds since the last answer
    SharedString addressText;
};

// Hears of the players who leave the session (or are dropped by the server), on the main
// thread inside ZKClient::Update: the player's number and the name it had in the table.
class SessionListener {
public:
    virtual ~SessionListener() = default;
    virtual void OnPlayerLeft(uint32_t clientNumber, SharedString name) = 0;
};

// Why the last Connect did not join.
enum class JoinRefusal {
    None,
    SessionFull,
    OtherVersion,  // the host runs another version of the session
    GameStarted,   // the game is under way: nobody joins it
    NoAnswer,      // no host answered in time, or the connection failed
};

struct ClientPlayerEntry {
    uint32_t reserved = 0;
    uint32_t number = 0;
    SharedString name;
    std::vector<uint8_t> data;  // the player's data block, without the client number
};

// The player's end of a session: finds hosts, connects, publishes the player's name and data,
// sends channel frames to the server and dispatches received frames on the main thread in
// Update. Update also takes in what arrived since the last frame; the network thread does that
// only while Update is not being called (connecting, loading). Host list, player list and
// server information are written under the client mutex: readers take Lock/Unlock.
class alignas(64) ZKClient : private plat::NetHostListener {
public:
    explicit ZKClient(const NetOptions& options = {});
    ~ZKClient() override;
    ZKClient(const ZKClient&) = delete;
    ZKClient& operator=(const ZKClient&) = delete;

    // Starts (or restarts) the host search at an address: a name or dotted quad; "LOCALHOST"
    // and the empty name mean this machine (the empty name searches the LAN only with LAN
    // play). The search repeats every second until Connect.
    void EnumerateHosts(SharedString hostName, uint32_t port);
    // The lobby's form, which also names its session; the search is by address only.
    void EnumerateHosts(SharedString sessionName, SharedString hostName, uint32_t port);
    // Connects to a found host and waits (at most about 5 s, or waitMs when shorter) for the
    // client number.
    bool Connect(int hostIndex, uint32_t waitMs = kConnectWaitMs);
    // Why the last Connect returned false (None after one that joined).
    JoinRefusal GetJoinRefusal() const { return joinRefusal_.load(); }
    // Connects to the first found host with no players yet.
    bool ConnectToEmptyHost(uint32_t waitMs = kConnectWaitMs);
    static constexpr uint32_t kConnectWaitMs = 5000;
    void Disconnect();
    // Publishes the player's name (cut to 64 bytes) and data (at most 252 bytes).
    void SetPlayerInfo(SharedString name, const uint8_t* data, uint32_t size);
    // Sends one frame (channel id, payload) to the server. Returns 0 on success, -1 when
    // nothing was sent. Priority and timeout do not change the order of sends.
    int32_t Send(const uint8_t* data, uint32_t size, float timeout, bool synchronous, bool guaranteed,
                 bool highPriority);
    // Sends one frame at low priority in the order of the guaranteed frames: an unguaranteed
    // one may be lost, but never arrives after a frame sent later, nor before a guaranteed one
    // sent earlier (it waits for it); the relay keeps that order on to the other players.
    int32_t SendInOrder(const uint8_t* data, uint32_t size, float timeout, bool guaranteed);
    uint32_t GetSendQueueLength() const;
    // Main thread, once per frame: takes in what arrived, ages found hosts and dispatches
    // received frames.
    void Update(float dt);

    void Lock() { mutex_.Lock(); }
    void Unlock() { mutex_.Unlock(); }

    // False, with a message, when another channel has its id (the channel stays where it was).
    bool AddChannel(ClientChannel* channel);
    // Listeners for players leaving; a listener leaves before it goes.
    void AddSessionListener(SessionListener* listener);
    void RemoveSessionListener(SessionListener* listener);
    void RemoveChannel(ClientChannel* channel);
    // Hands one received frame to its channel (Update does this for every queued frame).
    void DispatchFrame(const uint8_t* frame, size_t size);

    // Readers; hold the client lock around them.
    const std::vector<HostRecord>& GetHosts() const { return hosts_; }
    const std::vector<ClientPlayerEntry>& GetPlayers() const { return players_; }
    const SharedString& GetServerName() const { return serverName_; }
    const std::vector<uint8_t>& GetServerData() const { return serverData_; }
    bool HasServerInfo() const { return hasServerInfo_; }
    int32_t GetOwnIndex() const { return ownIndex_; }
    uint32_t GetClientNumber() const { return clientNumber_; }
    bool IsConnected() const { return connected_.load(); }
    // Largest unguaranteed frame (channel id + payload) that still travels as one datagram.
    size_t GetUnguaranteedFrameLimit() const;

private:
    enum class ConnectState { Idle, Waiting, Assigned, Failed };
    struct PendingAnswer {
        plat::NetAddress from;
        uint32_t receivedAt;
        uint16_t size;
        uint8_t bytes[netproto::kMaxEnumAnswerSize];
    };

    void OnPeerConnected(plat::NetPeerHandle, uint32_t) override {}
    void OnPeerDisconnected(plat::NetPeerHandle peer) override;
    void OnPacket(plat::NetPeerHandle peer, const uint8_t* data, size_t size) override;
    // A frame taken in by the network thread's turn, for Update to take.
    [[gnu::noinline]] void QueueFrame(const uint8_t* body, size_t size);
    // Every packet but a game frame.
    [[gnu::noinline]] void OnControlPacket(plat::NetPeerHandle peer, const uint8_t* data, size_t size);
    uint32_t OnIdle() override;
    bool OnRawDatagram(const plat::NetAddress& from, const uint8_t* data, size_t size,
                       plat::NetRawReply& reply) override;
    void ApplyAnswer(const PendingAnswer& answer);
    void ApplyServerInfo(const uint8_t* body, size_t size);
    void FinishConnect(ConnectState state);
    void StopEnumeration();
    // Frees the room for host answers (holding the mutex): no search runs.
    void ReleaseAnswerRoomLocked();
    void DispatchFrameLocked(const uint8_t* frame, size_t size);  // holding the mutex
    // Update's work under the mutex: ages host records and dispatches the listed frames.
    void UpdateLocked(float dt);

    NetOptions options_;
    // In the client itself: Update reaches the host without first reading a pointer to it.
    plat::NetHost host_;
    // What a frame's Update looks at after the host's turn lies in the host's own line (its
    // owner-work bits), so that a call with nothing to do reads no line of the client:
    enum OwnerWork : uint8_t {
        // queue_ has frames: set under queueLock_ when the network thread queues a frame,
        // cleared under it when the queue is taken;
        kFramesWaiting = 1,
        // hosts_ may have entries: cleared only while it is empty (under the mutex);
        kHostsListed = 2,
        // departed_ has entries (set and cleared under the mutex);
        kDeparturesWaiting = 4,
        // dispatch_ has entries (main thread only).
        kFramesListed = 8,
    };
    // What a turn's end looks at: enumerating_, written under the mutex;
    std::atomic<bool> searching_{false};
    // answers_ has entries (set under answerLock_).
    std::atomic<bool> answersWaiting_{false};
    // What a frame's sends read (the channels' Update), on one line.
    std::atomic<bool> connected_{false};
    uint32_t clientNumber_ = 0;
    std::atomic<plat::NetPeerHandle> server_{plat::kNoNetPeer};

    RecursiveLock mutex_;  // channel list, host list, player list, server information
    std::vector<ClientChannel*> channels_;
    // A received frame: its bytes stay in the transport's packet, kept until the frame has been
    // dispatched (or the client goes).
    struct Frame {
        plat::NetKeptPacket packet;
        const uint8_t* body;
        uint32_t size;
    };
    struct FrameList {
        std::vector<Frame> frames;
        size_t bytes = 0;
    };
    // Received frames in arrival order. Those the network thread takes in wait in the queue,
    // under queueLock_ (a leaf lock, so the network thread never waits for a dispatch in
    // progress). The main thread's own turn, inside Update, adds its frames straight to the
    // dispatch list, which only the main thread touches, after moving the queue's frames there
    // first: a turn excludes every other, so the queue holds only earlier frames then.
    std::mutex queueLock_;
    FrameList queue_;
    FrameList dispatch_, work_;  // main thread only
    bool dispatching_ = false;   // main thread only: a receiver calling Update leaves the list alone
    // Written by the thread holding the turn: under queueLock_ on the network thread, without it
    // on the main thread, whose turn the network thread's follows only through the turn flag.
    bool queueOverflowLogged_ = false;
    void TakeQueuedFrames();  // main thread: the queue's frames to the end of the dispatch list
    // Keeps the packet being handed over and appends its frame to a list; false (logged once)
    // past the cap, when the packet is left to the transport.
    bool AppendFrame(FrameList& list, const uint8_t* body, size_t size);
    static void ReleaseFrames(FrameList& list);

    std::vector<HostRecord> hosts_;
    SharedString serverName_;
    std::vector<uint8_t> serverData_;
    bool hasServerInfo_ = false;
    bool sessionTableSeen_ = false;  // a table has come since the client number
    std::vector<ClientPlayerEntry> players_;
    // Players gone from the table since the listeners last heard (under the mutex), and the
    // listeners (main thread).
    std::vector<std::pair<uint32_t, SharedString>> departed_, departedInWork_;
    std::vector<SessionListener*> sessionListeners_;
    void ReportDepartures();  // main thread
    std::atomic<JoinRefusal> joinRefusal_{JoinRefusal::None};
    int32_t ownIndex_ = -1;
    std::vector<uint8_t> controlBuffer_;  // outgoing control messages (under the mutex)

    // Host search: target and timing under the mutex; answers copied out of the transport's
    // callback under answerLock_ (a leaf lock) and applied on the network thread.
    bool enumerating_ = false;
    plat::NetAddress enumTarget_;
    uint32_t lastQueryMs_ = 0;
    bool querySent_ = false;
    std::mutex answerLock_;
    std::vector<PendingAnswer> answers_, answersInWork_;

    std::mutex connectLock_;
    std::condition_variable connectCv_;
    ConnectState connectState_ = ConnectState::Idle;

    netdetail::OncePerChannel oversizeLogged_;
};
