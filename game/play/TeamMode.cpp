#include "game/play/TeamMode.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>

#include "engine/core/Camera.h"
#include "engine/core/Debugger.h"
#include "engine/core/EngineServices.h"
#include "engine/net/ZKServer.h"
#include "engine/render/RenderFacility.h"
#include "engine/render/Sprite.h"
#include "engine/render/SpriteFactory.h"
#include "engine/render/SpriteRenderer.h"
#include "game/play/FareMode.h"
#include "game/play/FormatClock.h"
#include "game/play/Game.h"
#include "game/traffic/CurrencyPedestrian.h"
#include "game/vehicles/CarDefinition.h"
#include "game/vehicles/StateTrail.h"
#include "game/vehicles/Vehicle.h"

namespace {

enum : int32_t { kTopLeft = 0x09, kTopRight = 0x21 };

Sprite* LoadSprite(const char* name) {
    SharedString n(name);
    return SpriteFactory::Instance().Get(n, true);
}

const DropPoint* FirstDestination(const Fare& fare) {
    return fare.destinations.empty() ? nullptr : fare.destinations.front();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The plain rules

BasicMultiplayerMode::BasicMultiplayerMode(Game& owner) : MultiplayerMode(owner) {}

void BasicMultiplayerMode::Init() {
    MultiplayerMode::Init();
    PushTickerLanguageText(TickerText(10080));
}

const Vehicle* BasicMultiplayerMode::NearestOtherCar(const Vector3& from) const {
    const Vehicle* own = game.PlayerCar();
    const Vehicle* nearest = nullptr;
    float best = 9999999827968.0f;
    for (const Vehicle* car : game.vehicles.vehicles) {
        if (!car || car == own) continue;
        const float d = (car->GetPosition() - from).LengthSquared();
        if (d < best) {
            best = d;
            nearest = car;
        }
    }
    return nearest;
}

void BasicMultiplayerMode::Draw3D(const Camera& camera) {
    // Toward the nearest other car.
    if (const Vehicle* nearest = NearestOtherCar(camera.position))
        DrawGuideArrow(camera, nearest->GetPosition() - camera.position);
}

void BasicMultiplayerMode::DrawHud() {
    GameMode::DrawHud();
    MultiplayerMode::DrawHud();
}

void BasicMultiplayerMode::OnServerMessage(int32_t sender, const modemsg::Message& m) {
    if (m.type == modemsg::kKill) {
        std::lock_guard<std::mutex> lock(tableLock);
        // A car wrecked without a killer changes no score.
        if (m.player == m.victim) {
            if (ScoreEntry* e = scores.Find(m.victim)) --e->score;
        } else if (ScoreEntry* e = scores.Find(m.player); e && scores.Find(m.victim)) {
            ++e->score;
        }
    }
    MultiplayerMode::OnServerMessage(sender, m);
}

// ---------------------------------------------------------------------------------------------
// The team fare game

TeamMode::TeamMode(Game& owner) : BasicMultiplayerMode(owner) {
    showClock = 1;
    secondDisplay = 1;
    respawn = 0;
    if (owner.engine.renderer) {
        teamPanel_.reset(LoadSprite("MPTeamScore.ZKT"));
        clockIcon_.reset(LoadSprite("Icon_Clock.ZKT"));
        moneyIcon_.reset(LoadSprite("Icon_Dollar.ZKT"));
    }
}

TeamMode::~TeamMode() = default;

float TeamMode::Earnings(float allowed, float elapsed, float bonus) {
    const float half = 0.5f * allowed;
    const float full = bonus + elapsed;
    if (half < elapsed) {
        const float share = half / elapsed;
        return share * share * full;
    }
    return full;
}

void TeamMode::Init() {
    BasicMultiplayerMode::Init();
    fareState = 0;
    rides_.clear();
    rides_.reserve(modemsg::kMaxRecords);
    leaversRides_.reserve(modemsg::kMaxRecords);
    ownRide_ = -1;
    if (scoreLimit != kNoScoreLimit) scoreLimit *= kScoreUnit;
    // Each player's lobby team, also for a player whose car this machine could not make.
    std::lock_guard<std::mutex> lock(tableLock);
    for (size_t i = 0; i < scores.entries.size() && i < teams.size(); ++i) scores.entries[i].rankKey = teams[i];
    // The table ranks by team first: grouped from the start, as the score screen heads each
    // team once, also in a game in which nobody scores (the first change sorts it again).
    scores.Sort();
}

void TeamMode::ComputeTeamTotals() {
    std::fill(teamTotals.begin(), teamTotals.end(), 0);
    std::lock_guard<std::mutex> lock(tableLock);
    // The host's table: each entry's announced total under its team, whatever cars are here.
    for (const ScoreEntry& e : scores.entries)
        if (e.rankKey >= 0 && e.rankKey < modemsg::kTeamCount)
            teamTotals[size_t(e.rankKey)] = int32_t(std::clamp<int64_t>(
                int64_t(teamTotals[size_t(e.rankKey)]) + modemsg::ScoreOfMoney(e.money), INT32_MIN, INT32_MAX));
}

bool TeamMode::CountsAsKill(const Vehicle* killer, const Vehicle* victim) const {
    return killer && victim && killer->network.team != victim->network.team;
}

CurrencyPedestrian* TeamMode::LocalFare() const {
    const Vehicle* car = game.PlayerCar();
    return car ? dynamic_cast<CurrencyPedestrian*>(car->cab.passenger) : nullptr;
}

void TeamMode::Update(float dt) {
    MultiplayerMode::Update(dt);
    if (IsHost()) EndLeaversRides();
    if (!finishing && fareState == 1) {
        fareElapsed += dt;
        if (const Vehicle* car = game.PlayerCar())
            fareBonus += std::pow(car->GetLinearVelocity().Length(), 1.25f) * dt * 0.001f;
        if (fareElapsed > fareAllowed)
            if (Vehicle* car = game.PlayerCar()) car->DropPassenger();
    }
    DriveFares();
}

void TeamMode::DriveFares() {
    Vehicle* car = game.PlayerCar();
    if (currencyFares_) {
        // A currency pedestrian's state goes out from the machine whose car carries it by the
        // host's word, and from no other: each machine's own copy of one standing in the street
        // is its own.
        for (CurrencyPedestrian* p : *currencyFares_) {
            if (!p) continue;
            if (car && p->cab == car && RiderOf(int32_t(p->objectId)) == localPlayerId_) p->flags = NetObject::kSendEveryUpdate;
            // A last record still waiting to go (the ride just ended) is kept.
            else if (p->flags != (NetObject::kSendEveryUpdate | NetObject::kSendOnce)) p->flags = 0;
        }
    }
    if (!car || finishing) return;
    if (CurrencyPedestrian* riding = LocalFare()) {
        DropPoint* to = riding->Destination();
        if (to && FareMode::Delivers(*car, *to)) car->DeliverPassenger(false);
        return;
    }
    if (!currencyFares_) return;
    for (CurrencyPedestrian* p : *currencyFares_) {
        // One standing at its destination (just delivered there) has no ride to take.
        const DropPoint* to = p ? FirstDestination(*p) : nullptr;
        if (!to || to->Contains(p->GetPosition()) || !FareMode::MayBoard(*car, *p)) continue;
        // Another player's, by the host's word: it waits for the end of his ride.
        if (const int32_t rider = RiderOf(int32_t(p->objectId)); rider >= 0 && rider != localPlayerId_) continue;
        p->Enter(*car);
        break;
    }
}

void TeamMode::OnFareBoarded(Vehicle* cab, Fare& fare) {
    if (!IsPlayerCar(cab)) return;
    fareElapsed = 0.0f;
    fareBonus = 0.0f;
    fareState = 1;
    const DropPoint* to = FirstDestination(fare);
    fareAllowed = to ? 0.01f * (to->position - fare.GetPosition()).Length() : 0.0f;
    // Its state goes out from this machine once the host grants the ride; the host decides
    // whose ride it is when two cars took it at once.
    if (auto* networked = dynamic_cast<CurrencyPedestrian*>(&fare)) {
        ownRide_ = int32_t(networked->objectId);
        ownRideStoodAt_ = fare.GetPosition();
        modemsg::WriteReached(out_, localPlayerId_, ownRide_);
        SendToHost(out_);
    }
}

void TeamMode::OnFareGotOut(Vehicle* cab, Fare& fare) {
    if (!IsPlayerCar(cab)) return;
    fareState = 0;
    if (auto* networked = dynamic_cast<CurrencyPedestrian*>(&fare))
        networked->flags = NetObject::kSendEveryUpdate | NetObject::kSendOnce;
    EndRide();
}

void TeamMode::OnFareFailed() {
    fareState = 0;
    EndRide();
}

void TeamMode::EndRide() {
    if (ownRide_ < 0) return;
    modemsg::WriteFareLeft(out_, localPlayerId_, ownRide_);
    SendToHost(out_);
    ownRide_ = -1;
}

CurrencyPedestrian* TeamMode::FareById(int32_t objectId) const {
    if (!currencyFares_ || objectId < 0) return nullptr;
    for (CurrencyPedestrian* p : *currencyFares_)
        if (p && int32_t(p->objectId) == objectId) return p;
    return nullptr;
}

int32_t TeamMode::RiderOf(int32_t objectId) const {
    for (const Ride& r : rides_)
        if (r.objectId == objectId) return r.player;
    return -1;
}

TeamMode::Ride* TeamMode::RideOf(int32_t player) {
    for (Ride& r : rides_)
        if (r.player == player) return &r;
    return nullptr;
}

void TeamMode::SetRide(int32_t objectId, int32_t player, const DropPoint* to, float mostEarned) {
    // A car carries one at a time: the player's earlier ride is over.
    for (size_t i = rides_.size(); i-- > 0;)
        if (rides_[i].player == player || rides_[i].objectId == objectId) rides_.erase(rides_.begin() + ptrdiff_t(i));
    if (rides_.size() < rides_.capacity()) rides_.push_back({objectId, player, to, mostEarned});
}

void TeamMode::ClearRide(int32_t objectId, int32_t player) {
    for (size_t i = rides_.size(); i-- > 0;)
        if (rides_[i].objectId == objectId && rides_[i].player == player) rides_.erase(rides_.begin() + ptrdiff_t(i));
}

void TeamMode::EndLeaversRides() {
    ZKServer* server = Server();
    if (!server || rides_.empty()) return;
    server->Lock();
    const std::vector<PlayerRecord>& players = server->GetPlayers();
    for (const Ride& r : rides_) {
        bool present = false;
        for (const PlayerRecord& p : players) present = present || int32_t(p.number) == r.player;
        if (!present) leaversRides_.push_back(r);
    }
    server->Unlock();
    for (const Ride& r : leaversRides_) {
        Debugger::Instance().Log(1, "Team game: player %d left with a fare aboard; it is freed", r.player);
        ClearRide(r.objectId, r.player);
        if (CurrencyPedestrian* p = FareById(r.objectId)) game.world.objectChannel.SetOwner(p, NetObject::kShared);
        modemsg::WriteFareLeft(out_, r.player, r.objectId);
        SendToAll(out_);
    }
    leaversRides_.clear();
}

void TeamMode::FreeRider(int32_t objectId) {
    CurrencyPedestrian* p = FareById(objectId);
    if (!p || !p->Riding()) return;
    // The local car's own rider gets out by this machine's own doing.
    if (const Vehicle* car = game.PlayerCar(); car && p->cab == car) return;
    p->LeaveCabQuietly();
    p->Hold(Pedestrian::Standing);
}

void TeamMode::GiveUpFare(int32_t objectId) {
    Vehicle* car = game.PlayerCar();
    CurrencyPedestrian* p = FareById(objectId);
    if (!car || !p || p->cab != car) return;
    Debugger::Instance().Log(1, "Team game: another player boarded the fare first; it is put back");
    p->LeaveCabQuietly();
    car->OpenDoor();
    // The winner's records place it from now on; this machine no longer speaks for it.
    p->flags = 0;
    fareState = 0;
    ownRide_ = -1;
    game.world.Remove(p);
    game.world.physics.RemoveObject(p);
    game.world.physics.AddObject(p);
    game.world.Add(p);
    p->SetPosition(ownRideStoodAt_);
}

void TeamMode::OnFareDelivered(Vehicle* cab, Fare& fare) {
    if (!IsPlayerCar(cab)) return;
    const float earned = Earnings(fareAllowed, fareElapsed, fareBonus);
    totalEarned += earned;
    cab->cab.money += float(fare.Price());
    if (auto* networked = dynamic_cast<CurrencyPedestrian*>(&fare))
        networked->flags = NetObject::kSendEveryUpdate | NetObject::kSendOnce;
    modemsg::WriteTeamDelivery(out_, localPlayerId_, cab->network.team, earned, totalEarned);
    SendToHost(out_);
    fareState = 0;
    EndRide();
}

void TeamMode::OnServerMessage(int32_t sender, const modemsg::Message& m) {
    if (m.type == modemsg::kReached) {
        // The first claim of a pedestrian boards it; a later one (another car that took it in
        // the same moment) is refused, and the word to everyone puts it back on that machine.
        const int32_t rider = RiderOf(m.number);
        if (rider >= 0 && rider != m.player) {
            Debugger::Instance().Log(1, "Team game: player %d's boarding refused: the fare is taken", m.player);
            return;
        }
        // The ride's destination and its most earnings as the host's copy of the pedestrian has
        // them now: the boarding machine's allowed time is a hundredth of a second a unit of
        // the straight line (the copy may stand up to the path's tolerance off), and a ride
        // pays most when it takes half that time, at the bonus of the fastest car.
        CurrencyPedestrian* p = FareById(m.number);
        const DropPoint* to = p ? FirstDestination(*p) : nullptr;
        float mostEarned = 0.0f;
        if (to) {
            const float allowed = 0.01f * ((to->position - p->GetPosition()).Length() + StateTrail::kTolerance);
            mostEarned = 0.5f * allowed * (1.0f + std::pow(kFastestCar, 1.25f) * 0.001f);
        }
        SetRide(m.number, m.player, to, mostEarned);
        // His machine alone writes it from now on (also its last record once the ride ends).
        if (p) game.world.objectChannel.SetOwner(p, uint32_t(m.player));
        modemsg::WriteReached(out_, m.player, m.number);
        SendToAll(out_);
        return;
    }
    if (m.type == modemsg::kFareLeft) {
        if (RiderOf(m.number) != m.player) return;
        ClearRide(m.number, m.player);
        modemsg::WriteFareLeft(out_, m.player, m.number);
        SendToAll(out_);
        return;
    }
    if (m.type != modemsg::kTeamDelivery) {
        // Kills change kills and deaths here, never the score.
        MultiplayerMode::OnServerMessage(sender, m);
        return;
    }
    // Judged by CheckModeClaim: the ride is the player's, his car came to its destination.
    Ride* ride = RideOf(m.player);
    if (!ride) return;
    const float earned = std::clamp(m.money, 0.0f, ride->mostEarned);
    float total = 0.0f;
    {
        std::lock_guard<std::mutex> lock(tableLock);
        ScoreEntry* e = scores.Find(m.player);
        // A delivery speaks for the sender's own lobby team.
        if (!e || e->rankKey != m.team) return;
        // The host keeps each player's total: every table takes the new score in the host's
        // order, then hears of the delivery.
        e->money = modemsg::ClampMoney(e->money + earned);
        e->score = modemsg::ScoreOfMoney(e->money);
        total = e->money;
        BroadcastScores(0, 0, 0);
    }
    // One delivery a ride: a second claim finds no destination (the ride itself ends with the
    // player's word that it did, relayed to all).
    ride->to = nullptr;
    modemsg::WriteTeamDelivery(out_, m.player, m.team, earned, total);
    SendToAll(out_);
}

bool TeamMode::ModeClaim(int32_t type) const {
    return type == int32_t(modemsg::kTeamDelivery) || type == int32_t(modemsg::kReached) ||
           type == int32_t(modemsg::kFareLeft);
}

const char* TeamMode::ClaimName(int32_t type) const {
    return type == int32_t(modemsg::kTeamDelivery) ? "delivery" : "claim";
}

MultiplayerMode::Claim TeamMode::CheckModeClaim(int32_t, modemsg::Message& m) {
    // A boarding and a ride's end are the player's own word; they wait only behind his delivery.
    if (m.type != modemsg::kTeamDelivery) return Claim::Counts;
    const Ride* ride = RideOf(m.player);
    if (!ride || !ride->to) {
        RefuseClaim(m.player, int32_t(m.type), "delivery", "he carries no fare");
        return Claim::Refused;
    }
    return CopyPassed(m.player, ride->to->position, std::sqrt(DropPoint::ArrivalRadiusSquared)) ? Claim::Counts
                                                                                                : Claim::Waits;
}

void TeamMode::OnClientMessage(const modemsg::Message& m) {
    if (m.type == modemsg::kReached) {
        // The host's word on a boarding: the pedestrian rides with that player's car. A machine
        // whose own car took it too lost it and puts it back where it stood.
        if (!m.hasPlayer) return;
        // The host's own table of rides holds what it granted.
        if (!IsHost()) SetRide(m.number, m.player);
        if (m.player != localPlayerId_) GiveUpFare(m.number);
        return;
    }
    if (m.type == modemsg::kFareLeft) {
        ClearRide(m.number, m.player);
        // His machine's last record places it where it got out; a rider whose carrier left the
        // session gets none, and stands where this machine last saw it.
        if (m.player != localPlayerId_) FreeRider(m.number);
        return;
    }
    if (m.type != modemsg::kTeamDelivery) {
        MultiplayerMode::OnClientMessage(m);
        return;
    }
    SharedString name(kUnknownName);
    {
        std::lock_guard<std::mutex> lock(tableLock);
        if (ScoreEntry* e = scores.Find(m.player)) {
            name = e->name;
            e->money = modemsg::ClampMoney(m.total);
            e->rankKey = m.team;
            // The score is the money.
            e->score = modemsg::ScoreOfMoney(e->money);
        }
    }
    PushTickerText(SharedString::Format("%s earned : %.0f,  and has now a total of :%.0f", name.c_str(),
                                        double(m.money), double(m.total)));
}

void TeamMode::Draw3D(const Camera& camera) {
    const CurrencyPedestrian* riding = LocalFare();
    const DropPoint* to = riding ? FirstDestination(*riding) : nullptr;
    if (to) DrawGuideArrow(camera, to->position - camera.position);
}

void TeamMode::DrawHud() {
    GameMode::DrawHud();
    RenderFacility* renderer = game.engine.renderer;
    SpriteRenderer* sprites = renderer ? renderer->GetSpriteRenderer() : nullptr;
    if (sprites && teamPanel_)
        sprites->DrawSpriteAnchored(teamPanel_.get(), nullptr, kTopLeft, Vector2{20.0f, 24.0f}, kTopLeft, nullptr, 1);
    MultiplayerMode::DrawHud();
    ComputeTeamTotals();
    if (!sprites) return;
    float y = 30.0f;
    for (int32_t t = 0; t < modemsg::kTeamCount; ++t) {
        if (teamTotals[size_t(t)] == 0) continue;
        sprites->DrawText(SharedString::Format("Team %d : %d", t + 1, teamTotals[size_t(t)]), Vector2{20.0f, y}, kTopLeft,
                          nullptr, nullptr, false);
        y += 16.0f;
    }
    sprites->DrawText(SharedString::Format("%d", int32_t(totalEarned)), Vector2{20.0f, y}, kTopLeft, nullptr, nullptr, false);
    y += 16.0f;
    sprites->DrawText(SharedString::Format("%d", int32_t(fareBonus + fareElapsed)), Vector2{20.0f, y}, kTopLeft, nullptr,
                      nullptr, false);
    y += 16.0f;
    if (fareState == 1)
        sprites->DrawText(FormatClock(std::max(0.0f, fareAllowed - fareElapsed)), Vector2{20.0f, y}, kTopLeft, nullptr,
                          nullptr, false);
}

void TeamMode::DrawOverlay(const Vector3& centre, float scale) {
    GameMode::DrawOverlay(centre, scale);
    // Every other player's car: a police car by its flashing badge, any other by the car icon.
    {
        std::lock_guard<std::mutex> lock(tableLock);
        for (const ScoreEntry& e : scores.entries) {
            if (!e.vehicle || e.playerId == LocalPlayerId()) continue;
            if (!e.vehicle->Definition().HasFlag(kCarPolice)) DrawMapIcon(MapIcon::Mob, e.vehicle->GetPosition(), centre, scale);
            else DrawMapIcon(MapIcon::Cop, e.vehicle->GetPosition(), centre, scale);
        }
    }
    const CurrencyPedestrian* riding = LocalFare();
    if (const DropPoint* to = riding ? FirstDestination(*riding) : nullptr) DrawMapCross(to->position, centre, scale);
}
