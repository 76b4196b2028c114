#include "game/play/FareMode.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/core/Camera.h"
#include "engine/core/Debugger.h"
#include "engine/core/EngineServices.h"
#include "engine/net/PayloadReader.h"
#include "engine/net/ZKServer.h"
#include "engine/render/RenderFacility.h"
#include "engine/render/Sprite.h"
#include "engine/render/SpriteFactory.h"
#include "engine/render/SpriteRenderer.h"
#include "game/play/CheckpointMode.h"
#include "game/play/Game.h"
#include "game/traffic/CurrencyPedestrian.h"
#include "game/traffic/PedestrianManager.h"
#include "game/traffic/PedestrianRecord.h"
#include "game/vehicles/Vehicle.h"
#include "platform/sys/Random.h"

namespace {

enum : int32_t { kTopLeft = 0x09 };


Sprite* LoadIcon(const char* name) {
    SharedString n(name);
    return SpriteFactory::Instance().Get(n, true);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The race's fare

RaceFare::RaceFare(PedestrianType& kind, PedestrianSite& where) : HailingPedestrian(kind, where) {
    looksForCabs = false;
    largestState = kStateSize;
}

int32_t RaceFare::WriteState(uint8_t* buffer, int32_t capacity) {
    if (!buffer || capacity < kStateSize) return kStateSize;
    WritePedestrianRecord(buffer, Record());
    return kStateSize;
}

void RaceFare::ReadState(const uint8_t* data, int32_t size) {
    PedestrianRecord r;
    if (ReadPedestrianRecord(data, size, uint32_t(kHighestState), r)) TakeRecord(r);
}

// ---------------------------------------------------------------------------------------------
// The mode

FareMode::FareMode(Game& owner) : MultiplayerMode(owner) {
    showClock = 0;
    secondDisplay = 0;
    respawn = 0;
    site_.world = &game.world;
    site_.vehicles = &game.vehicles;
    site_.events = this;
    nodes_.reserve(64);
    circles_.reserve(modemsg::kMaxRecords);
}

FareMode::~FareMode() {
    if (!fare) return;
    fare->LeaveCabQuietly();
    game.world.Remove(fare.get());
    game.world.physics.RemoveObject(fare.get());
    game.world.objectChannel.Forget(fare.get());
}

int32_t FareMode::RidePrice(float distance, float tariff) {
    const float x = std::max(0.0f, distance) / CurrencyPedestrianBase::kFarDistance;
    return int32_t(std::pow(x, 0.875f) * tariff * 300.0f);
}

bool FareMode::MayBoard(const Vehicle& car, const Fare& fare) {
    if (fare.cab || fare.Riding() || !fare.mayBoard) return false;
    if (fare.GetState() == Pedestrian::Knocked || fare.GetState() == Pedestrian::Dead) return false;
    if (car.IsWrecked()) return false;
    const bool room = car.cab.singlePassenger == 1 ? car.cab.passenger == nullptr
                                                   : int32_t(car.cab.passengers.size()) < car.cab.singlePassenger;
    if (!room) return false;
    if (!((car.GetPosition() - fare.GetPosition()).LengthSquared() < Fare::kRunSquared)) return false;
    return car.GetLinearVelocity().LengthSquared() < Fare::kWalkableCabSpeedSquared;
}

bool FareMode::Delivers(const Vehicle& car, const DropPoint& to) {
    return to.IsActive() && to.Contains(car.GetPosition()) &&
           car.GetLinearVelocity().Length() * 0.36f <= kDeliverySpeed;
}

DropPoint* FareMode::Destination() {
    std::vector<DropPoint>& points = game.world.dropPoints;
    return InRange(destination, points) ? &points[size_t(destination)] : nullptr;
}

RoadGraph* FareMode::Graph() const { return game.world.graphs.pedestrian.get(); }

void FareMode::Init() {
    MultiplayerMode::Init();
    showClock = 1;
    secondDisplay = 1;
    if (scoreLimit != kNoScoreLimit) scoreLimit *= kScoreUnit;
    if (game.engine.renderer) {
        clockIcon_.reset(LoadIcon("Icon_Clock.ZKT"));
        moneyIcon_.reset(LoadIcon("Icon_Dollar.ZKT"));
    }
    PushTickerLanguageText(TickerText(10080));
}

void FareMode::Update(float dt) {
    MultiplayerMode::Update(dt);
    if (IsHost() && spawnPending && game.PlayerCar()) {
        spawnPending = 0;
        PlaceFare(false);
    }
    DriveFare();
    if (!IsHost()) return;
    if (carrier >= 0 && !finishing && !CarrierPresent()) {
        Debugger::Instance().Log(1, "Fare race: player %d left with the fare; it is put back", carrier);
        PlaceFare(true);
    }
    std::lock_guard<std::mutex> lock(tableLock);
    TakeScoresFromMoney();
    sendTimer -= dt;
    if (sendTimer < 0.0f) {
        sendTimer = kMoneyInterval;
        for (const ScoreEntry& e : scores.entries) {
            if (!e.vehicle) continue;
            modemsg::WriteMoney(out_, e.playerId, e.vehicle->cab.money);
            SendToAll(out_);
        }
    }
}

void FareMode::DriveFare() {
    Vehicle* car = game.PlayerCar();
    if (!car || !fare || finishing) return;
    if (fare->cab == car) {
        DropPoint* to = Destination();
        if (to && Delivers(*car, *to)) car->DeliverPassenger(false);
        return;
    }
    // Once another car won it, this one waits for the fare's next place.
    if (!lostFare_ && MayBoard(*car, *fare)) fare->Enter(*car);
}

void FareMode::OnFareBoarded(Vehicle* cab, Fare& boarded) {
    if (!IsPlayerCar(cab) || &boarded != fare.get()) return;
    // Its state goes out from this machine once the host grants the ride (it then relays it from
    // here alone), until the ride ends.
    randomState = CheckpointMode::NextRandom(randomState);
    modemsg::WriteReached(out_, localPlayerId_, int32_t(std::llabs(int64_t(randomState)) & 0x7FFFFFFF));
    SendToHost(out_);
}

void FareMode::OnFareDelivered(Vehicle* cab, Fare& delivered) {
    if (!IsPlayerCar(cab) || &delivered != fare.get()) return;
    // No last state of the ride: the host pays, moves the fare for everyone and sends the money,
    // and a record still on its way after that would put it back here.
    fare->flags = 0;
    // Put out beside the car at its destination, it is not taken aboard again (lighting that
    // destination once more, and a claim the host would grant) before the host has moved it.
    lostFare_ = true;
    modemsg::WritePlayerEvent(out_, modemsg::kFareDelivered, localPlayerId_);
    SendToHost(out_);
}

void FareMode::OnFareGotOut(Vehicle* cab, Fare& left) {
    // Put out on the way: where it stands now goes out once.
    if (IsPlayerCar(cab) && &left == fare.get()) fare->flags = NetObject::kSendEveryUpdate | NetObject::kSendOnce;
}

void FareMode::OnPedestrianHit(Vehicle* hitter, Pedestrian& pedestrian) {
    if (&pedestrian != static_cast<Pedestrian*>(fare.get())) {
        MultiplayerMode::OnPedestrianHit(hitter, pedestrian);
        return;
    }
    if (!IsPlayerCar(hitter) || finishing) return;
    modemsg::WritePlayerEvent(out_, modemsg::kRanOverFare, localPlayerId_);
    SendToHost(out_);
}

bool FareMode::PickNode(int32_t& node) {
    RoadGraph* graph = Graph();
    if (!graph || graph->Count() == 0) return false;
    circles_.clear();
    {
        std::lock_guard<std::mutex> lock(tableLock);
        for (const ScoreEntry& e : scores.entries)
            if (e.vehicle) circles_.push_back({e.vehicle->GetPosition(), kRingOuterSquared, kRingInnerSquared});
    }
    graph->FindSpawnNodes(circles_, nodes_);
    if (nodes_.empty()) {
        Debugger::Instance().Log(1, "ERROR IN GETTIN NODES..!!");
        node = RandomBelow(size_t(graph->Count()));
    } else {
        node = nodes_[size_t(RandomBelow(nodes_.size()))];
    }
    return true;
}

bool FareMode::CarrierPresent() {
    ZKServer* server = Server();
    if (!server) return true;
    bool present = false;
    server->Lock();
    for (const PlayerRecord& p : server->GetPlayers()) present = present || int32_t(p.number) == carrier;
    server->Unlock();
    return present;
}

void FareMode::PlaceFare(bool move) {
    if (move) {
        carrier = -1;
        // Standing, it is nobody's again: the host places it.
        if (fare) game.world.objectChannel.SetOwner(fare.get(), NetObject::kShared);
    }
    int32_t node = 0;
    if (!PickNode(node)) {
        Debugger::Instance().Message("Fare race: the level has no pavement nodes to place the fare on");
        return;
    }
    const Vector3 at = Graph()->nodes[size_t(node)].position;
    placedAt_ = at;
    const float position[3] = {at.x, at.y, at.z};
    const float rotation[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    if (move) {
        modemsg::WriteFareMoved(out_, node, position, rotation);
    } else {
        const size_t kinds = game.pedestrianCrowd.types.size();
        if (kinds == 0) {
            Debugger::Instance().Message("Fare race: no pedestrian kinds for the fare");
            return;
        }
        modemsg::WriteFareSpawn(out_, RandomBelow(kinds), node, position, rotation);
    }
    SendToAll(out_);
}

void FareMode::PutFare(const Vector3& position, const Quaternion& rotation, int32_t node) {
    RoadNode& n = Graph()->nodes[size_t(node)];
    fare->PutOnRoute(&n, n.links.empty() ? nullptr : n.links[0], RandomFloat(5.0f, 20.0f));
    game.world.physics.AddObject(fare.get());
    game.world.Add(fare.get());
    fare->SetOrientation(rotation);
    fare->SetPosition(position);
}

void FareMode::CreateFare(const modemsg::Message& m) {
    if (fare) return;
    const auto& kinds = game.pedestrianCrowd.types;
    RoadGraph* graph = Graph();
    if (!InRange(m.number, kinds) || !kinds[size_t(m.number)] || !graph || m.victim < 0 || m.victim >= graph->Count())
        return;
    fare = std::make_unique<RaceFare>(*kinds[size_t(m.number)], site_);
    fare->Face(Vector3(1.0f, 0.0f, 0.0f));
    fare->Hold(kPlacedState);
    standAt_ = Vector3(m.position[0], m.position[1], m.position[2]);
    lostFare_ = false;
    PutFare(Vector3(m.position[0], m.position[1], m.position[2]),
            Quaternion(m.rotation[0], m.rotation[1], m.rotation[2], m.rotation[3]), m.victim);
    // Every machine makes it at the same point of the game: it gets the same object id.
    game.world.objectChannel.Register(fare.get());
    fare->Wave(fare->GetFacing());
}

void FareMode::MoveFare(const modemsg::Message& m) {
    RoadGraph* graph = Graph();
    if (!fare || !graph || m.victim < 0 || m.victim >= graph->Count()) return;
    Vehicle* carrier = fare->cab;
    fare->LeaveCabQuietly();
    if (carrier) carrier->OpenDoor();
    fare->flags = 0;
    game.world.Remove(fare.get());
    game.world.physics.RemoveObject(fare.get());
    fare->Hold(kMovedState);
    fare->health = fare->maxHealth;
    fare->destinations.clear();
    standAt_ = Vector3(m.position[0], m.position[1], m.position[2]);
    lostFare_ = false;
    PutFare(Vector3(m.position[0], m.position[1], m.position[2]),
            Quaternion(m.rotation[0], m.rotation[1], m.rotation[2], m.rotation[3]), m.victim);
}

void FareMode::MoveDestination(int64_t number) {
    if (DropPoint* old = Destination()) {
        old->Deactivate();
        RespawnAt(old->position);
    }
    destination = PickDropPoint(number, destination, int32_t(game.world.dropPoints.size()));
    if (DropPoint* to = Destination()) to->Activate();
    if (fare) fare->SetDestination(destination);
}

void FareMode::OnServerMessage(int32_t sender, const modemsg::Message& m) {
    switch (m.type) {
    case modemsg::kRanOverFare: {
        {
            std::lock_guard<std::mutex> lock(tableLock);
            ScoreEntry* e = scores.Find(m.player);
            if (!e) return;
            // The score is the money: the penalty comes off the car's.
            if (!e->vehicle) return;
            ChangeMoney(*e, -kRunOverPenalty);
        }
        PlaceFare(true);
        break;
    }
    case modemsg::kReached:
        // The first claim of a standing fare boards it; a later one (another car that reached it
        // in the same moment) is refused, and the word to everyone puts it back on that
        // player's machine.
        if (!fare || carrier >= 0) {
            RefuseClaim(m.player, int32_t(m.type), "boarding", "the fare is taken");
            return;
        }
        carrier = m.player;
        // His machine alone writes it while it rides with him.
        game.world.objectChannel.SetOwner(fare.get(), uint32_t(m.player));
        // The boarding player's number leads everyone to the same destination.
        modemsg::WriteReached(out_, m.player, m.number);
        SendToAll(out_);
        break;
    case modemsg::kFareDelivered: {
        // Paid once, by the host, from the fare it placed, at its own price: only the player
        // it let board, while the ride lasts, and only to a destination it announced.
        const DropPoint* to = Destination();
        if (!fare || m.player != carrier || !to) {
            RefuseClaim(m.player, int32_t(m.type), "delivery", "he carries no fare");
            return;
        }
        const float price = float(RidePrice((to->position - placedAt_).Length(), fare->tariff));
        {
            std::lock_guard<std::mutex> lock(tableLock);
            ScoreEntry* e = scores.Find(m.player);
            if (!e || !e->vehicle) return;
            ChangeMoney(*e, price);
        }
        PlaceFare(true);
        break;
    }
    default:
        MultiplayerMode::OnServerMessage(sender, m);
        break;
    }
}

bool FareMode::ModeClaim(int32_t type) const {
    return type == int32_t(modemsg::kReached) || type == int32_t(modemsg::kFareDelivered) ||
           type == int32_t(modemsg::kRanOverFare);
}

const char* FareMode::ClaimName(int32_t type) const {
    if (type == int32_t(modemsg::kRanOverFare)) return "run-over of the fare";
    return type == int32_t(modemsg::kReached) ? "boarding" : "delivery";
}

MultiplayerMode::Claim FareMode::CheckModeClaim(int32_t, modemsg::Message& m) {
    if (m.type == modemsg::kReached) {
        if (!fare || carrier >= 0) {
            RefuseClaim(m.player, int32_t(m.type), "boarding", "the fare is taken");
            return Claim::Refused;
        }
        // The rule the claimant's machine boarded by (MayBoard), on the path of its car here.
        const float slow = std::sqrt(Fare::kWalkableCabSpeedSquared) + kBoardingSpeedAllowance;
        return CopyPassed(m.player, fare->GetPosition(), std::sqrt(Fare::kRunSquared), slow) ? Claim::Counts
                                                                                            : Claim::Waits;
    }
    if (m.type == modemsg::kFareDelivered) {
        const DropPoint* to = Destination();
        if (!fare || m.player != carrier || !to) {
            RefuseClaim(m.player, int32_t(m.type), "delivery", "he carries no fare");
            return Claim::Refused;
        }
        return CopyPassed(m.player, to->position, std::sqrt(DropPoint::ArrivalRadiusSquared)) ? Claim::Counts
                                                                                              : Claim::Waits;
    }
    if (m.type == modemsg::kRanOverFare) {
        // Only a standing fare is in a car's way, and only where the host's copy of that car went:
        // each one granted moves the fare away from everyone.
        if (!fare || carrier >= 0) {
            RefuseClaim(m.player, int32_t(m.type), ClaimName(int32_t(m.type)), "the fare rides in a car");
            return Claim::Refused;
        }
        return CopyPassed(m.player, fare->GetPosition(), kRunOverReach) ? Claim::Counts : Claim::Waits;
    }
    return Claim::Counts;
}

void FareMode::OnClientMessage(const modemsg::Message& m) {
    switch (m.type) {
    case modemsg::kFareSpawn:
        CreateFare(m);
        break;
    case modemsg::kFareMoved:
        MoveFare(m);
        break;
    case modemsg::kMoney: {
        std::lock_guard<std::mutex> lock(tableLock);
        ScoreEntry* e = scores.Find(m.player);
        if (!e) return;
        const float money = modemsg::ClampMoney(m.money);
        if (e->vehicle) e->vehicle->cab.money = money;
        e->money = money;
        e->score = modemsg::ScoreOfMoney(money);
        break;
    }
    case modemsg::kReached:
        // The host's word on a boarding: the fare rides with that player's car. A machine whose
        // own car took it too lost the race for it and puts it back where it stood.
        if (!m.hasPlayer) return;
        if (m.player != localPlayerId_) GiveUpFare();
        // Granted: while it rides here its state goes out from this machine.
        else if (Vehicle* car = game.PlayerCar(); fare && car && fare->cab == car) fare->flags = NetObject::kSendEveryUpdate;
        if (announceDestinations) MoveDestination(m.number);
        if (ticker.empty()) PushTickerLanguageText(TickerText(10081));
        break;
    default:
        MultiplayerMode::OnClientMessage(m);
        break;
    }
}

void FareMode::Draw3D(const Camera& camera) {
    const Vehicle* car = game.PlayerCar();
    if (!fare || !car || car->cab.passenger) return;
    DrawGuideArrow(camera, fare->GetPosition() - camera.position);
}

void FareMode::DrawHud() {
    GameMode::DrawHud();
    RenderFacility* renderer = game.engine.renderer;
    SpriteRenderer* sprites = renderer ? renderer->GetSpriteRenderer() : nullptr;
    const Vehicle* car = game.PlayerCar();
    if (!sprites || !car || !game.vehicles.localDriver) return;
    sprites->DrawText(SharedString::Format("Road Behind : %.2f", double(car->cab.money)), Vector2{20.0f, 20.0f}, kTopLeft,
                      nullptr, nullptr, false);
}

void FareMode::DrawOverlay(const Vector3& centre, float scale) {
    MultiplayerMode::DrawOverlay(centre, scale);
    if (fare) DrawMapCross(fare->GetPosition(), centre, scale);
}

void FareMode::TakeScoresFromMoney() {
    // Called with tableLock held. The score is the money.
    for (ScoreEntry& e : scores.entries)
        if (e.vehicle) {
            e.vehicle->cab.money = modemsg::ClampMoney(e.vehicle->cab.money);
            e.money = e.vehicle->cab.money;
            e.score = modemsg::ScoreOfMoney(e.money);
        }
}

void FareMode::ChangeMoney(ScoreEntry& entry, float amount) {
    // Called with tableLock held, by the host: the player's money, then the sorted table, to all.
    entry.vehicle->cab.money = modemsg::ClampMoney(entry.vehicle->cab.money + amount);
    modemsg::WriteMoney(out_, entry.playerId, entry.vehicle->cab.money);
    SendToAll(out_);
    TakeScoresFromMoney();
    BroadcastScores(0, 0, 0);
}

void FareMode::GiveUpFare() {
    Vehicle* car = game.PlayerCar();
    if (!fare || !car || fare->cab != car) return;
    Debugger::Instance().Log(1, "Fare race: another player boarded the fare first; it is put back");
    fare->LeaveCabQuietly();
    car->OpenDoor();
    lostFare_ = true;
    // This machine no longer speaks for it: the winner's records place it from now on.
    fare->flags = 0;
    game.world.Remove(fare.get());
    game.world.physics.RemoveObject(fare.get());
    fare->Hold(kMovedState);
    fare->destinations.clear();
    game.world.physics.AddObject(fare.get());
    game.world.Add(fare.get());
    fare->SetPosition(standAt_);
}
