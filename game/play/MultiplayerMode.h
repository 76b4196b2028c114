#pragma once
// The base of every network game: every player's car, the score table kept by the host and
// broadcast on the game-mode channel, the scoreboard panel, name tags, the clock, the players'
// quick messages, and the end on the time or score limit (banner, fade, the final table to the
// menus). The host's receiver runs on the network thread and only queues what it decoded; the
// main thread applies it in Update.
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/core/Math.h"
#include "engine/net/Channel.h"
#include "game/play/GameMode.h"
#include "game/play/Scoreboard.h"
#include "game/world/LevelData.h"

class Sprite;
class ZKClient;
class ZKServer;

class MultiplayerMode : public GameMode {
public:
    static constexpr float kNoTimeLimit = 3.4028235e38f;
    static constexpr int32_t kNoScoreLimit = 100000000;
    static constexpr float kEndDelay = 5.0f;
    static constexpr float kMessageTime = 2.0f;
    static constexpr size_t kMaxMessages = 5;
    static constexpr float kMessageInterval = 1.0f;
    // How long past its own clock's end a machine waits for the host's word on the end.
    static constexpr float kHostEndGrace = 10.0f;
    // How often the host sends its table with its clock; every other machine sets its clock to
    // the host's on each.
    static constexpr float kClockInterval = 1.0f;
    static constexpr uint32_t kPanelAction = 0x36;
    // Ticker texts of a kill and a suicide, the leaders' titles and the end banners.
    static constexpr int32_t kKillText = 55446600;
    static constexpr int32_t kSuicideText = 55446603;
    static constexpr int32_t kLeaderTitle = 66889900;
    static constexpr int32_t kTimeUpBanner = 66889950;
    static constexpr int32_t kScoreBanner = 66889951;
    // The language text of the default player name, which stands for a player without a name.
    static constexpr int32_t kDefaultNameText = 908076;

    struct QuickMessage {
        float timeLeft = kMessageTime;
        int32_t playerId = 0;
        int32_t textId = 0;
    };

    explicit MultiplayerMode(Game& game);
    ~MultiplayerMode() override;

    // Registers the channels with the game's client and server (the set-up calls it).
    void Connect(ZKClient* client, ZKServer* server);
    void Disconnect();

    void Init() override;
    // The cars' network ids are their players' places in the session.
    void Start() override;
    void Update(float dt) override;
    void DrawHud() override;
    void DrawOverlay(const Vector3& centre, float scale) override;
    void Succeed() override {}
    void Fail() override {}
    void OnPedestrianHit(Vehicle* hitter, Pedestrian& pedestrian) override;
    void OnTrafficCarWrecked(Vehicle* instigator) override;
    void OnVehicleDestroyed(Vehicle* killer, Vehicle* victim) override;
    // A quick message of the local player (keys 1 to 9): at most one a second, five shown.
    void BroadcastTickerText(int32_t textId) override;

    // Every player's car, each at its own respawn point (reused when there are fewer).
    virtual void CreateRemoteVehicle();
    // Host: sorts the table and sends it to everyone.
    virtual void BroadcastScores(int32_t kind, int32_t killer, int32_t victim);
    virtual bool CountsAsKill(const Vehicle* killer, const Vehicle* victim) const;
    virtual void GetLeaderNames(SharedString (&out)[4]) const;
    // The kind of game the score screen lays its table out for.
    virtual int32_t TableKind() const;

    // The drop point a number leads to from the old one among `count`: number mod count, moved
    // on while it equals the old one (a bounded number of tries); -1 without drop points.
    static constexpr int32_t kMaxPickTries = 1000;
    static int32_t PickDropPoint(int64_t number, int32_t old, int32_t count);

    // A name tag over another player's car in front of the camera and nearer than the range:
    // where it stands (above the car) and how opaque it is (whole up to the full distance, then
    // fading out to the range).
    struct NameTag {
        SharedString name;
        Vector3 at;
        float alpha = 1.0f;
    };
    static constexpr float kTagHeight = 20.0f;
    static constexpr float kTagFullDistance = 1000.0f;
    static constexpr float kTagRange = 2000.0f;
    // The tags this camera shows, into a reused list; call under tableLock.
    void CollectNameTags(const Camera& camera, std::vector<NameTag>& out) const;

    // The local player's id (its client number) and the id of a car's player (-1: none).
    int32_t LocalPlayerId() const { return localPlayerId_; }
    int32_t PlayerIdOf(const Vehicle* car) const;
    // Each player's car in the session's order; null for one this machine could not make.
    const std::vector<Vehicle*>& PlayerCars() const { return playerCars_; }
    bool IsHost() const { return Server() != nullptr; }
    // Seconds the host waits for its copy of a car to show a wreck its driver claimed, and keeps
    // a wreck it saw open for the claim; the same for a traffic car wrecked or a pedestrian run
    // down by the copy.
    static constexpr float kWreckClaimWindow = 3.0f;
    // Seconds any other claim (a boarding, a delivery, a checkpoint) waits for the host's copy
    // of the claimant's car to show it (the copy's records come 20 a second; a busy host reads
    // them late), and the most claims of one player that wait at once.
    static constexpr float kClaimWait = 3.0f;
    static constexpr size_t kMostWaitingClaims = 8;
    // Whether a claim counts now, is refused, or waits for the host's copy to show it.
    enum class Claim { Counts, Refused, Waits };
    // The host's queued messages, applied now (Update does it every frame).
    void ApplyHostQueue();

    float timeLeft = kNoTimeLimit;
    int32_t scoreLimit = kNoScoreLimit;
    std::mutex tableLock;
    Scoreboard scores;
    int32_t endedByScore = 0;
    Vector2 messageSlots[kMaxMessages] = {{100, 50}, {100, -150}, {-100, 50}, {-100, -100}, {100, 120}};
    float messageCooldown = 10.0f;
    std::vector<QuickMessage> messages;
    float endTimer = 0.0f;
    float panelAlpha = 0.0f;
    // The final table went to the menus.
    bool handedOver = false;
    // Each player's lobby team (the team game compares them).
    std::vector<int32_t> teams;

protected:
    // Main thread; the concrete modes add their own types and call these for the rest. The host
    // gets only messages that speak for their sender (`sender` is his player id).
    virtual void OnClientMessage(const modemsg::Message& message);
    virtual void OnServerMessage(int32_t sender, const modemsg::Message& message);
    // Host, main thread: a claim of the mode's own kinds (ModeClaim) judged by the host's copy
    // of the claimant's car before OnServerMessage takes it; the base counts every one. A
    // player's claims are judged one after another in the order they came, and one that still
    // waits after kClaimWait is refused.
    virtual bool ModeClaim(int32_t type) const;
    virtual Claim CheckModeClaim(int32_t sender, modemsg::Message& claim);
    // What a refused claim of the mode's own is called in the log, and what the mode does when
    // one is refused (a claim it checked, or one that waited in vain).
    virtual const char* ClaimName(int32_t type) const;
    virtual void OnClaimRefused(const modemsg::Message& claim);
    // A refused claim, logged once per player and kind of claim: "Network game: player N's
    // <what> refused: <why>".
    void RefuseClaim(int32_t player, int32_t type, const char* what, const char* why);
    // Host: whether the path of the player's car, as the records drew it on this machine, came
    // within `reach` of the point lately (at most `maxSpeed` fast there). True when this
    // machine has no car of that player: there is nothing to check it against.
    bool CopyPassed(int32_t playerId, const Vector3& centre, float reach, float maxSpeed = 3.0e38f) const;
    // Frames to the host and from it to everyone.
    void SendToHost(const std::vector<uint8_t>& frame);
    void SendToAll(const std::vector<uint8_t>& frame);
    // The game decided here; the host tells everyone.
    void Decide(bool byScore);
    bool ScoreLimitReached();
    // The local car respawns at the position from now on (a drop point it moved on from).
    void RespawnAt(const Vector3& position);
    // The level's language text (episode + 4 x mission) x 100 + offset.
    int32_t TickerText(int32_t offset) const;
    // The reused buffer of outgoing frames (main thread).
    std::vector<uint8_t> out_;
    // The endpoints the channels are registered with; null once they are closed.
    ZKClient* Client() const { return clientSide_.GetClient(); }
    ZKServer* Server() const { return serverSide_.GetServer(); }
    int32_t localPlayerId_ = -1;
    int32_t localIndex_ = 0;
    // Respawn points the mode gives the local car as it moves on (a drop point's position).
    RespawnPoint ownRespawn_;

private:
    struct ClientSide final : ClientChannel {
        explicit ClientSide(MultiplayerMode& m) : ClientChannel(modemsg::kChannel), mode(m) {}
        void Receive(const uint8_t* payload, int32_t size) override;
        MultiplayerMode& mode;
    };
    // Messages the host takes from one player in a second, and at once: play makes a few a
    // second, a crowd run down some dozens at once; the rest of a flood is dropped.
    static constexpr uint32_t kMessagesPerSecond = 50;
    static constexpr uint32_t kMessageBurst = 100;
    struct ServerSide final : ServerChannel {
        explicit ServerSide(MultiplayerMode& m) : ServerChannel(modemsg::kChannel), mode(m) {
            LimitFrames(kMessagesPerSecond, kMessageBurst);
        }
        void Receive(int32_t senderIndex, const uint8_t* payload, int32_t size) override;
        MultiplayerMode& mode;
    };
    struct Queued {
        int32_t sender;
        modemsg::Message message;
    };
    void HandOverTable();
    // The host's own record of the players' wrecks, by its copies of their cars: a claim of a
    // wreck counts only for one its copy showed, once, and names the killer the copy knew.
    struct WreckWatch {
        int32_t playerId = -1;
        bool wrecked = false;
        // A wreck seen and not yet claimed, for how long, and the player who last hurt the
        // car (-1: none known here).
        bool open = false;
        float age = 0.0f;
        int32_t killer = -1;
    };
    // A claim that came before the copy showed what it claims: it waits its window out.
    struct PendingClaim {
        int32_t sender;
        modemsg::Message message;
        float waited;
    };
    // A traffic car wrecked or a pedestrian run down by the host's copy of a player's car, not
    // yet claimed, and for how long (a claim takes one; none stays open past the window).
    struct SeenDeed {
        int32_t playerId;
        int32_t type;
        float age;
    };
    static constexpr size_t kMostSeenDeeds = 256;
    // Host, every frame: the wrecks its copies show, the deeds' ages, and its own player's car
    // on that car's trail.
    void WatchWrecks(float dt);
    // The claims that wait, judged again in the order they came.
    void WatchClaims(float dt);
    bool IsClaim(int32_t type) const;
    // Whether a claim counts now, is refused or waits; a kill claim that counts then names the
    // killer the host's copy knew.
    Claim Judge(int32_t sender, modemsg::Message& claim);
    Claim CheckClaim(modemsg::Message& claim);
    // The host saw one of the player's deeds (a traffic car wrecked, a pedestrian run down).
    void NoteDeed(const Vehicle* car, int32_t type);
    Claim TakeDeed(int32_t playerId, int32_t type);
    void Refuse(const modemsg::Message& claim);
    // The player's car on this machine, or null.
    const Vehicle* CarOfPlayer(int32_t playerId) const;
    std::vector<WreckWatch> wrecks_;
    std::vector<PendingClaim> pendingClaims_;
    std::vector<SeenDeed> deeds_;
    // Senders whose first waiting claim of the mode still waits (WatchClaims' pass).
    std::vector<int32_t> blocked_;
    // Each (player, kind of claim) whose refusal was logged.
    std::vector<std::pair<int32_t, int32_t>> refusalsLogged_;
    // A player who left the session or was dropped is named on the ticker, once.
    void ReportLeavers();
    size_t playersSeen_ = 0;
    std::vector<int32_t> leavers_;
    std::vector<SharedString> leaverLines_;
    std::vector<Vehicle*> playerCars_;
    // Seconds this machine's clock has been out without the host's word on the end.
    float hostSilence_ = 0.0f;
    // Host: seconds until its clock goes out again.
    float clockTimer_ = 0.0f;
    void SendClock(float dt);
    std::unique_ptr<Sprite> panel_;
    std::vector<NameTag> tags_;
    ClientSide clientSide_{*this};
    ServerSide serverSide_{*this};
    // Filled on the network thread, drained on the main thread; both vectors keep their room.
    std::mutex queueLock_;
    std::vector<Queued> queue_, draining_;
};
