#pragma once
// The network deathmatch rules and the team fare game built on them. In the plain rules a kill
// of another player scores a point and wrecking one's own car costs one. In the team game the
// players carry the currency pedestrians' fares in teams: each machine boards and delivers for
// its own car, every delivery's earnings are announced to all, and a player's score is his
// money; kills count for the kill column only, and a kill within a team counts against.
#include <cstdint>
#include <memory>
#include <vector>

#include "game/play/MultiplayerMode.h"

class CurrencyPedestrian;
class Sprite;

class BasicMultiplayerMode : public MultiplayerMode {
public:
    explicit BasicMultiplayerMode(Game& game);

    void Init() override;
    void Draw3D(const Camera& camera) override;
    void DrawHud() override;

    // The other player's car nearest the point (the guide arrow's target), or null.
    const Vehicle* NearestOtherCar(const Vector3& from) const;

protected:
    void OnServerMessage(int32_t sender, const modemsg::Message& message) override;
};

class TeamMode : public BasicMultiplayerMode {
public:
    // The name shown for a delivery by a player the table does not know.
    static constexpr const char* kUnknownName = "John Dough";
    // A delivery: the car in the destination no faster than this (km/h).
    static constexpr float kDeliverySpeed = 20.0f;
    // The session's score limit counts thousands of money.
    static constexpr int32_t kScoreUnit = 1000;

    explicit TeamMode(Game& game);
    ~TeamMode() override;

    void Init() override;
    void Update(float dt) override;
    void Draw3D(const Camera& camera) override;
    void DrawHud() override;
    void DrawOverlay(const Vector3& centre, float scale) override;
    void OnFareBoarded(Vehicle* cab, Fare& fare) override;
    void OnFareGotOut(Vehicle* cab, Fare& fare) override;
    void OnFareDelivered(Vehicle* cab, Fare& fare) override;
    void OnFareFailed() override;
    // Kills count between different lobby teams only.
    bool CountsAsKill(const Vehicle* killer, const Vehicle* victim) const override;
    // The team game's table (the game itself runs as game type 14).
    static constexpr int32_t kTableKind = 17;
    int32_t TableKind() const override { return kTableKind; }
    // The score screen keeps its own titles.
    void GetLeaderNames(SharedString (&)[4]) const override {}

    // What a delivery earns: the fare's time plus its bonus, in full within half the allowed
    // time, else scaled by the square of (half the allowed time / the time taken).
    static float Earnings(float allowed, float elapsed, float bonus);

    // The currency pedestrians the crowd has placed (the local car boards from these); null:
    // none.
    void SetCurrencyFares(const std::vector<CurrencyPedestrian*>* fares) { currencyFares_ = fares; }

    float fareElapsed = 0.0f;
    float fareBonus = 0.0f;
    float fareAllowed = 0.0f;
    float totalEarned = 0.0f;
    int32_t fareState = 0;
    std::vector<int32_t> teamTotals = std::vector<int32_t>(modemsg::kTeamCount, 0);
    // The teams' totals the HUD shows, from the host's table (every machine alike).
    void ComputeTeamTotals();

protected:
    void OnClientMessage(const modemsg::Message& message) override;
    void OnServerMessage(int32_t sender, const modemsg::Message& message) override;

private:
    // The currency pedestrian the local car carries, or null.
    CurrencyPedestrian* LocalFare() const;
    // The local car's boarding and delivery.
    void DriveFares();
    // The currency pedestrian of that object id among the crowd's, or null.
    CurrencyPedestrian* FareById(int32_t objectId) const;
    // The host's word went to another player: the local car's fare is put back where it stood.
    void GiveUpFare(int32_t objectId);
    // The local ride ended (delivered, put out or run out): the host frees the pedestrian.
    void EndRide();
    std::unique_ptr<Sprite> teamPanel_, clockIcon_, moneyIcon_;
    const std::vector<CurrencyPedestrian*>* currencyFares_ = nullptr;
    // Who rides with whom: the host's grants (every machine keeps the host's word), one per
    // player at most; a pedestrian granted to another player is not boarded here.
    struct Ride {
        int32_t objectId;
        int32_t player;
    };
    std::vector<Ride> rides_;
    int32_t RiderOf(int32_t objectId) const;
    void SetRide(int32_t objectId, int32_t player);
    void ClearRide(int32_t objectId, int32_t player);
    // Host: the rides of players no longer in the session end, and everyone is told: a rider
    // does not leave with his carrier.
    void EndLeaversRides();
    // Another player's ride ended: this machine's copy of the pedestrian, still riding by his
    // records, stands where it is, free to board.
    void FreeRider(int32_t objectId);
    std::vector<Ride> leaversRides_;
    // The local car's ride: the pedestrian's object id (-1: none) and where it stood.
    int32_t ownRide_ = -1;
    Vector3 ownRideStoodAt_;
};
