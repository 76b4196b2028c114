#pragma once
// The network fare race: one fare at a time stands on the pavement somewhere away from every
// player; whoever picks it up and brings it to the destination the host announces earns its
// money, and a player's score is his car's money. The host places and moves the fare, keeps the
// money and pays it: a machine takes the fare aboard its own player's car and claims it, the
// host grants the first claim and tells everyone (a machine that lost the race for it puts it
// back), and a delivery is paid by the host at its own price to the player it let board. The
// fare's state travels on the object channel from the machine whose car carries it.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/net/ObjectChannel.h"
#include "game/play/MultiplayerMode.h"
#include "game/traffic/HailingPedestrian.h"
#include "game/traffic/PedestrianRecord.h"

class Sprite;

// The race's fare: a hailing pedestrian that never looks for a cab itself (the mode boards it
// into the local car) and whose state is a 40-byte record.
class RaceFare final : public HailingPedestrian, public NetObject {
public:
    static constexpr int32_t kStateSize = PedestrianRecord::kSize;
    static constexpr int32_t kHighestState = 11;

    RaceFare(PedestrianType& type, PedestrianSite& site);

    // State, position, orientation, speed and health; a short buffer gets nothing and the size.
    int32_t WriteState(uint8_t* buffer, int32_t capacity) override;
    // A record of 40 bytes with a known state and finite numbers; anything else changes nothing.
    void ReadState(const uint8_t* data, int32_t size) override;
};

class FareMode : public MultiplayerMode {
public:
    // The ring round each player's car the fare is placed in (kept squared).
    static constexpr float kRingInnerSquared = 2250000.0f;
    static constexpr float kRingOuterSquared = 6250000.0f;
    static constexpr float kMoneyInterval = 0.2f;
    static constexpr float kRunOverPenalty = 2000.0f;
    // A delivery: the car in the destination no faster than this (km/h).
    static constexpr float kDeliverySpeed = 20.0f;
    // The session's score limit counts thousands of money.
    static constexpr int32_t kScoreUnit = 1000;
    // The state a placed fare starts in and the one a moved fare stands in.
    static constexpr int32_t kPlacedState = 11;
    static constexpr int32_t kMovedState = 6;

    explicit FareMode(Game& game);
    ~FareMode() override;

    void Init() override;
    void Update(float dt) override;
    void Draw3D(const Camera& camera) override;
    void DrawHud() override;
    void DrawOverlay(const Vector3& centre, float scale) override;
    void OnPedestrianHit(Vehicle* hitter, Pedestrian& pedestrian) override;
    void OnFareBoarded(Vehicle* cab, Fare& fare) override;
    void OnFareGotOut(Vehicle* cab, Fare& fare) override;
    void OnFareDelivered(Vehicle* cab, Fare& fare) override;

    // What a ride from the boarding point to a destination that far pays: the network currency
    // fare's price for that distance and tariff.
    static int32_t RidePrice(float distance, float tariff);
    // Whether the car takes the fare aboard now: it has room, stands within the fare's run
    // distance and is slow enough to be walked to, and the fare is free and alive.
    static bool MayBoard(const Vehicle& car, const Fare& fare);
    // Whether the car carrying a fare delivers it at the drop point now.
    static bool Delivers(const Vehicle& car, const DropPoint& destination);

    // The drop point the fare goes to, or null.
    DropPoint* Destination();

    std::unique_ptr<RaceFare> fare;
    // Whether a granted boarding moves the destination for everyone. Never cleared: the session
    // byte that would clear it holds the game type, which is the fare race's own in every fare
    // race, and a race whose boardings name no destination could never be delivered or won.
    uint8_t announceDestinations = 1;
    uint8_t spawnPending = 1;
    float sendTimer = 0.0f;
    int32_t destination = -1;
    // The generator of the numbers a boarding sends.
    int32_t randomState = 0;
    // Host: the player whose car carries the fare (-1: it stands). A carrier who leaves the
    // session takes no fare with him: the host puts it back on the pavement for the others.
    int32_t carrier = -1;

    // How much faster than a fare walks to a car the host's copy of a boarding car may have
    // been recorded (the record nearest the boarding is up to a record interval away from it).
    static constexpr float kBoardingSpeedAllowance = 15.0f;

protected:
    void OnClientMessage(const modemsg::Message& message) override;
    void OnServerMessage(int32_t sender, const modemsg::Message& message) override;
    // Host: a boarding counts when its copy of the car came within the fare's run distance,
    // slow, and a delivery when it came into the destination's radius.
    bool ModeClaim(int32_t type) const override;
    Claim CheckModeClaim(int32_t sender, modemsg::Message& claim) override;
    const char* ClaimName(int32_t type) const override;

private:
    // Host: a node of the pedestrian graph in a ring round some player's car (any node when no
    // ring holds one); false without nodes.
    bool PickNode(int32_t& node);
    // Host: the fare placed (0x37) or moved (0x58) to a new node.
    void PlaceFare(bool move);
    // Host: whether the carrier is still in the session.
    bool CarrierPresent();
    void CreateFare(const modemsg::Message& message);
    void MoveFare(const modemsg::Message& message);
    // Out of any car and back into the world at the position, standing.
    void PutFare(const Vector3& position, const Quaternion& rotation, int32_t node);
    void MoveDestination(int64_t number);
    // Host, under tableLock: every score from its car's money, both kept in the score's range.
    void TakeScoresFromMoney();
    // Host, under tableLock: the entry's money changed by `amount` (within the score's range),
    // then told to everyone with the sorted table.
    void ChangeMoney(ScoreEntry& entry, float amount);
    // The fare out of the local car and standing where it was placed (another car has it).
    void GiveUpFare();
    // The local car's boarding and delivery.
    void DriveFare();
    RoadGraph* Graph() const;

    // Host: where it placed the fare (a ride's price counts from there). Every machine: where
    // the fare was put to stand.
    Vector3 placedAt_;
    Vector3 standAt_;
    // Another car won the fare where it stands: this machine does not take it again.
    bool lostFare_ = false;
    PedestrianSite site_;
    std::vector<int32_t> nodes_;
    std::vector<SpawnCircle> circles_;
    std::unique_ptr<Sprite> clockIcon_, moneyIcon_;
};
