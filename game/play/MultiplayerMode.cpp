#include "game/play/MultiplayerMode.h"

#include <algorithm>
#include <cmath>

#include "engine/core/Camera.h"
#include "engine/core/Debugger.h"
#include "engine/core/EngineServices.h"
#include "engine/core/InputDevice.h"
#include "engine/net/PayloadReader.h"
#include "engine/net/ZKClient.h"
#include "engine/net/ZKServer.h"
#include "engine/render/Font.h"
#include "engine/render/RenderFacility.h"
#include "engine/render/Sprite.h"
#include "engine/render/SpriteFactory.h"
#include "engine/render/SpriteRenderer.h"
#include "game/play/FormatClock.h"
#include "game/play/Game.h"
#include "game/play/MenuExits.h"
#include "game/vehicles/CarCatalogue.h"
#include "game/vehicles/CarDefinition.h"
#include "game/vehicles/PlayerController.h"
#include "game/vehicles/RespawnPoints.h"
#include "game/vehicles/Vehicle.h"

namespace {

enum : int32_t { kTopLeft = 0x09, kTopRight = 0x21, kCentre = 0x12 };

// The car index of a player's 12-byte lobby block (car, team, ready); 0 without one.
uint32_t BlockWord(const std::vector<uint8_t>& block, size_t at) {
    PayloadReader r(block.data(), block.size());
    if (!r.ExpectExactly(12) || !r.skip(at)) return 0;
    return r.u32();
}

Sprite* LoadSprite(const char* name) {
    SharedString n(name);
    return SpriteFactory::Instance().Get(n, true);
}

} // namespace

void MultiplayerMode::ClientSide::Receive(const uint8_t* payload, int32_t size) {
    modemsg::Message m;
    if (size < 0 || !modemsg::Decode(payload, size_t(size), m)) return;
    mode.OnClientMessage(m);
}

void MultiplayerMode::ServerSide::Receive(int32_t senderIndex, const uint8_t* payload, int32_t size) {
    modemsg::Message m;
    if (size < 0 || !modemsg::Decode(payload, size_t(size), m)) return;
    // Host messages are only client-to-host types; the rest would be a peer's forgery. Money is
    // the host's to pay and to tell: a peer's word on anyone's money is refused.
    switch (m.type) {
    case modemsg::kMoney:
    case modemsg::kScores:
    case modemsg::kEnded:
    case modemsg::kFareSpawn:
    case modemsg::kFareMoved:
        return;
    case modemsg::kReached:
        if (!m.hasPlayer) return;
        break;
    default:
        break;
    }
    // A player speaks for himself only: the id a message names is the sender's (a wrecked car
    // is reported by its own driver). The receivers run under the server's lock.
    ZKServer* server = mode.Server();
    if (!server) return;
    const std::vector<PlayerRecord>& players = server->GetPlayers();
    if (senderIndex < 0 || size_t(senderIndex) >= players.size()) return;
    const int32_t sender = int32_t(players[size_t(senderIndex)].number);
    if ((m.type == modemsg::kKill ? m.victim : m.player) != sender) return;
    std::lock_guard<std::mutex> lock(mode.queueLock_);
    // A flood cannot grow the queue without end: the main thread drains it every frame.
    if (mode.queue_.size() < 256) mode.queue_.push_back({sender, m});
}

MultiplayerMode::MultiplayerMode(Game& owner) : GameMode(owner) {
    showClock = 1;
    secondDisplay = 0;
    dropAllowed = 1;
    resetAllowed = 1;
    respawn = 1;
    queue_.reserve(256);
    draining_.reserve(256);
    tags_.reserve(modemsg::kMaxRecords);
    messages.reserve(kMaxMessages + 1);
    leavers_.reserve(modemsg::kMaxRecords);
    leaverLines_.reserve(modemsg::kMaxRecords);
    wrecks_.reserve(modemsg::kMaxRecords);
    pendingClaims_.reserve(modemsg::kMaxRecords * kMostWaitingClaims);
    deeds_.reserve(kMostSeenDeeds);
    blocked_.reserve(modemsg::kMaxRecords);
    refusalsLogged_.reserve(modemsg::kMaxRecords * 8);
    if (owner.engine.renderer) panel_.reset(LoadSprite("MPScore.ZKT"));
}

MultiplayerMode::~MultiplayerMode() { Disconnect(); }

void MultiplayerMode::Connect(ZKClient* client, ZKServer* server) {
    Disconnect();
    if (client) client->AddChannel(&clientSide_);
    if (server) server->AddChannel(&serverSide_);
}

void MultiplayerMode::Disconnect() {
    if (ZKClient* client = Client()) client->RemoveChannel(&clientSide_);
    if (ZKServer* server = Server()) server->RemoveChannel(&serverSide_);
}

void MultiplayerMode::Init() {
    GameMode::Init();
    CarDefinition::LoadAll();
    CreateRemoteVehicle();
    // The table: one entry per player in the client's order.
    {
        std::lock_guard<std::mutex> lock(tableLock);
        scores.entries.clear();
        teams.clear();
        const std::vector<Vehicle*>& cars = playerCars_;
        if (Client()) {
            Client()->Lock();
            const std::vector<ClientPlayerEntry>& players = Client()->GetPlayers();
            for (size_t i = 0; i < players.size(); ++i) {
                ScoreEntry e;
                e.playerId = int32_t(players[i].number);
                e.vehicle = i < cars.size() ? cars[i] : nullptr;
                // A player without a name goes by the default one on the panel, his tag and the
                // line that tells he left.
                e.name = players[i].name;
                if (e.name.IsEmpty()) e.name = game.engine.Text(kDefaultNameText);
                if (e.name.IsEmpty()) e.name = SharedString("Player");
                scores.entries.push_back(e);
                teams.push_back(int32_t(std::min<uint32_t>(BlockWord(players[i].data, 4), modemsg::kTeamCount - 1)));
                if (e.vehicle) e.vehicle->network.team = teams.back();
            }
            playersSeen_ = players.size();
            localIndex_ = std::max(0, Client()->GetOwnIndex());
            localPlayerId_ = InRange(localIndex_, players) ? int32_t(players[size_t(localIndex_)].number) : -1;
            Client()->Unlock();
        }
    }
    // The local player drives his car at once: there is no car select.
    if (InRange(localIndex_, playerCars_) && playerCars_[size_t(localIndex_)]) {
        Vehicle* car = playerCars_[size_t(localIndex_)];
        auto player = std::make_unique<PlayerController>(game.vehicles, game.engine.input);
        player->camera = &game.camera;
        player->AttachVehicle(car);
        // The chase camera follows the own car from the first frame, as after the car select.
        game.camera.SetTarget(car);
        game.vehicles.watchedPlayerCars.push_back(&player->vehicle);
        game.vehicles.localDriver = player.get();
        game.vehicles.carSelect = 0;
        game.vehicles.pendingController = std::move(player);
    } else {
        Debugger::Instance().Message("Network game: no car for the local player");
    }
    // The loading screen clears the flag after Init; the game sets it again from the request.
    started = 1;
    startedRequest = 1;
    // The session's limits: the lobby's first setting is minutes, the second points.
    uint8_t minutes = 0, points = 0;
    if (Client()) {
        Client()->Lock();
        const std::vector<uint8_t>& session = Client()->GetServerData();
        if (session.size() == 20) {
            minutes = session[16];
            points = session[17];
        }
        Client()->Unlock();
    }
    if (minutes) {
        timeLeft = 60.0f * float(minutes);
    } else {
        timeLeft = kNoTimeLimit;
        showClock = 0;
    }
    scoreLimit = points ? int32_t(points) : kNoScoreLimit;
}

void MultiplayerMode::CreateRemoteVehicle() {
    std::vector<const RespawnPoint*> points;
    GetRespawnPoints(game.world, game.session.zone + 1, -1, points);
    std::vector<uint32_t> carIndices, owners;
    std::vector<bool> local;
    if (Client()) {
        Client()->Lock();
        const std::vector<ClientPlayerEntry>& players = Client()->GetPlayers();
        const int32_t own = Client()->GetOwnIndex();
        for (size_t i = 0; i < players.size(); ++i) {
            carIndices.push_back(BlockWord(players[i].data, 0));
            owners.push_back(players[i].number);
            local.push_back(int32_t(i) == own);
        }
        Client()->Unlock();
    }
    const int32_t count = CarCatalogue::Instance().Count();
    // A player whose car cannot be made here has none on this machine: the game's list holds
    // only cars, and his events find no car and change nothing.
    playerCars_.assign(carIndices.size(), nullptr);
    wrecks_.assign(carIndices.size(), WreckWatch());
    for (size_t i = 0; i < owners.size(); ++i) wrecks_[i].playerId = int32_t(owners[i]);
    pendingClaims_.clear();
    deeds_.clear();
    refusalsLogged_.clear();
    for (size_t i = 0; i < carIndices.size(); ++i) {
        const uint32_t index = count > 0 ? std::min(carIndices[i], uint32_t(count - 1)) : 0;
        CarDefinition* definition = CarCatalogue::Instance().At(int32_t(index));
        std::unique_ptr<Vehicle> car = definition ? CreatePlayerVehicle(definition) : nullptr;
        if (!car) {
            Debugger::Instance().Message("Network game: no car for player %d", int32_t(i));
            continue;
        }
        car->network.flagWord |= VehicleNetwork::PlayerCarFlag | VehicleNetwork::NetworkCarFlag;
        if (local[i]) car->flags |= NetObject::kSendEveryUpdate;
        game.world.physics.AddObject(car.get());
        // Its player's machine alone writes it: the host relays its state only from there, and
        // the player's own machine takes none from elsewhere.
        game.world.objectChannel.Register(car.get(), owners[i]);
        // Each car starts at its own point while they last, then they are used again: the same
        // point on every machine (a pick among the points would differ between machines, and
        // the host would send traffic where it does not know the car stands). Later respawns
        // pick among them all.
        if (!points.empty()) car->respawn.respawnPoint = points[i % points.size()];
        car->respawn.ownRespawnPoints.clear();
        car->Respawn(false);
        car->respawn.ownRespawnPoints = points;
        game.world.Add(car.get());
        playerCars_[i] = car.get();
        game.vehicles.vehicles.push_back(car.get());
        game.vehicles.ownedVehicles.push_back(std::move(car));
    }
}

void MultiplayerMode::Start() {
    GameMode::Start();
    // A car is known on the network by its player's place in the session, on every machine
    // alike, whichever cars this one could make.
    for (size_t i = 0; i < playerCars_.size(); ++i)
        if (playerCars_[i]) playerCars_[i]->network.networkPlayerId = int32_t(i);
}

int32_t MultiplayerMode::PickDropPoint(int64_t number, int32_t old, int32_t count) {
    if (count <= 0) return -1;
    // A negative number from a peer still lands on a point.
    int32_t pick = int32_t(((number % count) + count) % count);
    for (int32_t tries = 0; pick == old && count > 1 && tries < kMaxPickTries; ++tries) pick = (pick + 1) % count;
    return pick;
}

void MultiplayerMode::RespawnAt(const Vector3& position) {
    ownRespawn_.position = position;
    if (Vehicle* car = game.PlayerCar()) car->respawn.respawnPoint = &ownRespawn_;
}

int32_t MultiplayerMode::TickerText(int32_t offset) const {
    return (game.session.episode + 4 * game.session.mission) * 100 + offset;
}

int32_t MultiplayerMode::PlayerIdOf(const Vehicle* car) const {
    if (!car) return -1;
    for (const ScoreEntry& e : scores.entries)
        if (e.vehicle == car) return e.playerId;
    return -1;
}

void MultiplayerMode::SendToHost(const std::vector<uint8_t>& frame) {
    if (Client()) Client()->Send(frame.data(), uint32_t(frame.size()), 0.0f, false, true, true);
}

void MultiplayerMode::SendToAll(const std::vector<uint8_t>& frame) {
    if (Server()) Server()->SendTo(frame.data(), uint32_t(frame.size()), -1, 0.0f, false, true, false);
}

void MultiplayerMode::OnPedestrianHit(Vehicle* hitter, Pedestrian&) {
    if (finishing) return;
    NoteDeed(hitter, modemsg::kPedestrianHit);
    if (!IsPlayerCar(hitter)) return;
    modemsg::WritePlayerEvent(out_, modemsg::kPedestrianHit, localPlayerId_);
    SendToHost(out_);
}

void MultiplayerMode::OnTrafficCarWrecked(Vehicle* instigator) {
    if (finishing) return;
    NoteDeed(instigator, modemsg::kTrafficWrecked);
    if (!IsPlayerCar(instigator)) return;
    modemsg::WritePlayerEvent(out_, modemsg::kTrafficWrecked, localPlayerId_);
    SendToHost(out_);
}

void MultiplayerMode::OnVehicleDestroyed(Vehicle* killer, Vehicle* victim) {
    if (!IsPlayerCar(victim) || finishing) return;
    int32_t killerId;
    {
        std::lock_guard<std::mutex> lock(tableLock);
        killerId = PlayerIdOf(killer);
    }
    modemsg::WriteKill(out_, killerId, localPlayerId_);
    SendToHost(out_);
}

void MultiplayerMode::BroadcastTickerText(int32_t textId) {
    if (!(messageCooldown > kMessageInterval) || messages.size() >= kMaxMessages) return;
    if (textId < modemsg::kFirstQuickText || textId > modemsg::kLastQuickText) return;
    messageCooldown = 0.0f;
    modemsg::WriteQuickMessage(out_, localPlayerId_, textId);
    SendToHost(out_);
}

bool MultiplayerMode::CountsAsKill(const Vehicle*, const Vehicle*) const { return true; }

int32_t MultiplayerMode::TableKind() const { return int32_t(game.session.gameType); }

void MultiplayerMode::GetLeaderNames(SharedString (&out)[4]) const {
    out[0] = game.engine.Text(kLeaderTitle);
    out[1] = scores.entries.empty() ? SharedString() : scores.entries.front().name;
    out[2] = game.engine.Text(kLeaderTitle + 1);
    out[3] = scores.entries.empty() ? SharedString() : scores.entries.back().name;
}

void MultiplayerMode::BroadcastScores(int32_t kind, int32_t killer, int32_t victim) {
    // Called with tableLock held.
    scores.Sort();
    scores.WriteScores(out_, kind, killer, victim);
    SendToAll(out_);
}

void MultiplayerMode::OnServerMessage(int32_t, const modemsg::Message& m) {
    switch (m.type) {
    case modemsg::kKill: {
        std::lock_guard<std::mutex> lock(tableLock);
        ScoreEntry* killer = scores.Find(m.player);
        ScoreEntry* victim = scores.Find(m.victim);
        if (!victim) return;
        const bool counts = killer ? CountsAsKill(killer->vehicle, victim->vehicle) : true;
        scores.ApplyKill(m.player, m.victim, counts);
        BroadcastScores(1, m.player, m.victim);
        break;
    }
    case modemsg::kTrafficWrecked:
    case modemsg::kPedestrianHit: {
        std::lock_guard<std::mutex> lock(tableLock);
        ScoreEntry* e = scores.Find(m.player);
        if (!e) return;
        if (m.type == modemsg::kTrafficWrecked) ++e->trafficWrecked;
        else ++e->pedestrians;
        BroadcastScores(0, 0, 0);
        break;
    }
    case modemsg::kQuickMessage: {
        bool known;
        {
            std::lock_guard<std::mutex> lock(tableLock);
            known = scores.Find(m.player) != nullptr;
        }
        if (!known) return;
        // Relayed to everyone as it came.
        modemsg::WriteQuickMessage(out_, m.player, m.number);
        SendToAll(out_);
        break;
    }
    default:
        break;
    }
}

void MultiplayerMode::OnClientMessage(const modemsg::Message& m) {
    switch (m.type) {
    case modemsg::kScores: {
        SharedString line;
        // The host's clock is every machine's: a machine that started later or runs its frames
        // otherwise shows the host's time and ends with it.
        if (m.kind == modemsg::kScoresClock && !IsHost() && timeLeft < kNoTimeLimit)
            timeLeft = float(std::max(0, m.killer)) * 0.001f;
        {
            std::lock_guard<std::mutex> lock(tableLock);
            if (!scores.ApplyScores(m)) return;
            if (m.kind == 1) {
                const ScoreEntry* killer = scores.Find(m.killer);
                const ScoreEntry* victim = scores.Find(m.scoreVictim);
                const SharedString victimName = victim ? victim->name : SharedString();
                if (m.killer != m.scoreVictim) {
                    line = SharedString::Format("%s %s %s %s %s", game.engine.Text(kKillText).c_str(),
                                                killer ? killer->name.c_str() : "", game.engine.Text(kKillText + 1).c_str(),
                                                victimName.c_str(), game.engine.Text(kKillText + 2).c_str());
                } else {
                    line = SharedString::Format("%s %s %s", game.engine.Text(kSuicideText).c_str(), victimName.c_str(),
                                                game.engine.Text(kSuicideText + 1).c_str());
                }
            }
        }
        if (!line.IsEmpty()) PushTickerText(line);
        break;
    }
    case modemsg::kEnded:
        // The host's end: by the score limit when its table (now this one) reached it.
        if (!finishing) Decide(ScoreLimitReached());
        break;
    case modemsg::kQuickMessage: {
        bool known;
        {
            std::lock_guard<std::mutex> lock(tableLock);
            known = scores.Find(m.player) != nullptr;
        }
        if (known) messages.push_back({kMessageTime, m.player, m.number});
        break;
    }
    default:
        break;
    }
}

void MultiplayerMode::ApplyHostQueue() {
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        draining_.swap(queue_);
    }
    // Once the game is decided the table is final: nothing more scores, and every machine has
    // had all of it before the host's word on the end.
    for (Queued& q : draining_) {
        if (finishing && q.message.type != modemsg::kQuickMessage) continue;
        if (!IsClaim(q.message.type)) {
            OnServerMessage(q.sender, q.message);
            continue;
        }
        // The mode's claims of a player are judged in the order they came: one that comes while
        // an earlier one waits waits behind it. A wreck or a deed is judged at once.
        const bool inOrder = ModeClaim(int32_t(q.message.type));
        size_t waiting = 0;
        bool killWaits = false;
        for (const PendingClaim& p : pendingClaims_) {
            if (p.sender != q.sender) continue;
            waiting += ModeClaim(int32_t(p.message.type)) == inOrder ? 1 : 0;
            killWaits = killWaits || p.message.type == modemsg::kKill;
        }
        const Claim claim = inOrder && waiting > 0 ? Claim::Waits : Judge(q.sender, q.message);
        if (claim == Claim::Counts) {
            OnServerMessage(q.sender, q.message);
        } else if (claim == Claim::Refused) {
            Refuse(q.message);
        } else if (waiting >= kMostWaitingClaims || pendingClaims_.size() >= pendingClaims_.capacity() ||
                   (q.message.type == modemsg::kKill && killWaits)) {
            // One kill claim waits per player (the sender is the victim); a flood of claims
            // waits no longer than the first few.
            Refuse(q.message);
        } else {
            pendingClaims_.push_back({q.sender, q.message, 0.0f});
        }
    }
    draining_.clear();
}

bool MultiplayerMode::IsClaim(int32_t type) const {
    return type == modemsg::kKill || type == modemsg::kTrafficWrecked || type == modemsg::kPedestrianHit ||
           ModeClaim(type);
}

bool MultiplayerMode::ModeClaim(int32_t) const { return false; }

MultiplayerMode::Claim MultiplayerMode::CheckModeClaim(int32_t, modemsg::Message&) { return Claim::Counts; }

const char* MultiplayerMode::ClaimName(int32_t) const { return "claim"; }

void MultiplayerMode::OnClaimRefused(const modemsg::Message&) {}

MultiplayerMode::Claim MultiplayerMode::Judge(int32_t sender, modemsg::Message& claim) {
    switch (claim.type) {
    case modemsg::kKill:
        return CheckClaim(claim);
    case modemsg::kTrafficWrecked:
    case modemsg::kPedestrianHit:
        return TakeDeed(claim.player, claim.type);
    default:
        return CheckModeClaim(sender, claim);
    }
}

const Vehicle* MultiplayerMode::CarOfPlayer(int32_t playerId) const {
    for (size_t i = 0; i < wrecks_.size() && i < playerCars_.size(); ++i)
        if (wrecks_[i].playerId == playerId) return playerCars_[i];
    return nullptr;
}

bool MultiplayerMode::CopyPassed(int32_t playerId, const Vector3& centre, float reach, float maxSpeed) const {
    const Vehicle* car = CarOfPlayer(playerId);
    if (!car) return true;
    return car->network.trail.Passes(car->GetPosition(), car->GetLinearVelocity().Length(), centre, reach, maxSpeed);
}

void MultiplayerMode::NoteDeed(const Vehicle* car, int32_t type) {
    if (!IsHost() || !car) return;
    int32_t playerId = -1;
    for (size_t i = 0; i < wrecks_.size() && i < playerCars_.size(); ++i)
        if (playerCars_[i] == car) playerId = wrecks_[i].playerId;
    if (playerId < 0) return;
    // The oldest open one makes room: a crowd run down at once stays within the list.
    if (deeds_.size() >= kMostSeenDeeds) deeds_.erase(deeds_.begin());
    deeds_.push_back({playerId, type, 0.0f});
}

MultiplayerMode::Claim MultiplayerMode::TakeDeed(int32_t playerId, int32_t type) {
    // Without a copy of the car here there is nothing to check it against.
    if (!CarOfPlayer(playerId)) return Claim::Counts;
    for (size_t i = 0; i < deeds_.size(); ++i) {
        if (deeds_[i].playerId != playerId || deeds_[i].type != type) continue;
        // Counted now: a second claim of it finds it gone.
        deeds_.erase(deeds_.begin() + ptrdiff_t(i));
        return Claim::Counts;
    }
    return Claim::Waits;
}

void MultiplayerMode::WatchWrecks(float dt) {
    for (size_t i = 0; i < wrecks_.size() && i < playerCars_.size(); ++i) {
        WreckWatch& w = wrecks_[i];
        const Vehicle* car = playerCars_[i];
        if (!car) continue;
        const bool wrecked = car->IsWrecked();
        if (wrecked && !w.wrecked) {
            w.open = true;
            w.age = 0.0f;
            std::lock_guard<std::mutex> lock(tableLock);
            w.killer = PlayerIdOf(car->damage.lastAttacker);
        } else if (w.open) {
            w.age += dt;
            // A wreck nobody claimed in time is no longer there to claim.
            if (w.age > kWreckClaimWindow) w.open = false;
        }
        w.wrecked = wrecked;
    }
    for (size_t i = deeds_.size(); i-- > 0;) {
        deeds_[i].age += dt;
        if (deeds_[i].age > kWreckClaimWindow) deeds_.erase(deeds_.begin() + ptrdiff_t(i));
    }
    // The host's own car draws its path here frame by frame; the others' come with their records.
    if (InRange(localIndex_, playerCars_))
        if (Vehicle* own = playerCars_[size_t(localIndex_)])
            own->network.trail.Note(own->GetPosition(), own->GetLinearVelocity().Length());
}

void MultiplayerMode::WatchClaims(float dt) {
    // Claims that came before what they claim showed: counted once it does, refused when it never
    // did. Each player's first waiting claim of the mode is judged; the ones behind it wait their
    // turn.
    blocked_.clear();
    for (size_t i = 0; i < pendingClaims_.size();) {
        PendingClaim& p = pendingClaims_[i];
        p.waited += dt;
        const bool inOrder = ModeClaim(int32_t(p.message.type));
        if (inOrder && std::find(blocked_.begin(), blocked_.end(), p.sender) != blocked_.end()) {
            ++i;
            continue;
        }
        const Claim claim = Judge(p.sender, p.message);
        const bool deed = p.message.type == modemsg::kKill || p.message.type == modemsg::kTrafficWrecked ||
                          p.message.type == modemsg::kPedestrianHit;
        if (claim == Claim::Waits && p.waited <= (deed ? kWreckClaimWindow : kClaimWait)) {
            if (inOrder && blocked_.size() < blocked_.capacity()) blocked_.push_back(p.sender);
            ++i;
            continue;
        }
        const PendingClaim done = p;
        pendingClaims_.erase(pendingClaims_.begin() + ptrdiff_t(i));
        if (claim == Claim::Counts && !finishing) OnServerMessage(done.sender, done.message);
        else if (claim != Claim::Counts) Refuse(done.message);
    }
}

MultiplayerMode::Claim MultiplayerMode::CheckClaim(modemsg::Message& claim) {
    WreckWatch* watch = nullptr;
    for (size_t i = 0; i < wrecks_.size() && i < playerCars_.size(); ++i)
        if (wrecks_[i].playerId == claim.victim && playerCars_[i]) watch = &wrecks_[i];
    // Without a copy of the car here there is nothing to check it against.
    if (!watch) return Claim::Counts;
    if (watch->open) {
        // This wreck is counted now; a second claim of it finds it closed.
        watch->open = false;
        if (watch->killer >= 0) claim.player = watch->killer;
        return Claim::Counts;
    }
    // A player's word against himself (the reset of a whole car) costs only him.
    if (claim.player == claim.victim) return Claim::Counts;
    return Claim::Waits;
}

void MultiplayerMode::Refuse(const modemsg::Message& claim) {
    switch (claim.type) {
    case modemsg::kKill:
        RefuseClaim(claim.victim, claim.type, "claim of a wreck", "the host saw no wreck of his car");
        break;
    case modemsg::kTrafficWrecked:
        RefuseClaim(claim.player, claim.type, "claim of a wrecked traffic car", "the host's copy of his car wrecked none");
        break;
    case modemsg::kPedestrianHit:
        RefuseClaim(claim.player, claim.type, "claim of a pedestrian run down", "the host's copy of his car ran none down");
        break;
    default:
        RefuseClaim(claim.player, claim.type, ClaimName(claim.type), "the host's copy of his car never showed it");
        break;
    }
    OnClaimRefused(claim);
}

void MultiplayerMode::RefuseClaim(int32_t player, int32_t type, const char* what, const char* why) {
    const std::pair<int32_t, int32_t> key{player, type};
    if (std::find(refusalsLogged_.begin(), refusalsLogged_.end(), key) != refusalsLogged_.end()) return;
    if (refusalsLogged_.size() < refusalsLogged_.capacity()) refusalsLogged_.push_back(key);
    Debugger::Instance().Log(1, "Network game: player %d's %s refused: %s", player, what, why);
}

void MultiplayerMode::Decide(bool byScore) {
    finishing = 1;
    endTimer = 0.0f;
    endedByScore = byScore ? 1 : 0;
    // The host ends the game for everyone: its word follows every score message it sent.
    if (IsHost()) {
        modemsg::WriteEnded(out_);
        SendToAll(out_);
    }
}

bool MultiplayerMode::ScoreLimitReached() {
    std::lock_guard<std::mutex> lock(tableLock);
    for (const ScoreEntry& e : scores.entries)
        if (e.score >= scoreLimit) return true;
    return false;
}

void MultiplayerMode::Update(float dt) {
    GameMode::Update(dt);
    if (Server()) {
        WatchWrecks(dt);
        WatchClaims(dt);
        ApplyHostQueue();
    }
    for (size_t i = messages.size(); i-- > 0;) {
        messages[i].timeLeft -= dt;
        if (messages[i].timeLeft < 0.0f) messages.erase(messages.begin() + ptrdiff_t(i));
    }
    messageCooldown += dt;
    timeLeft = std::max(0.0f, timeLeft - game.engine.FrameTime());
    if (IsHost()) SendClock(dt);
    ReportLeavers();
    // A client whose host is gone (quit, or lost without a word) ends the game as on its word.
    if (!finishing && !Server() && Client() && !Client()->IsConnected()) Decide(false);
    // The host decides the end; another machine waits for its word, which brings the host's
    // last scores before it. A host that stays silent long past the time is not waited for.
    if (!finishing) {
        const bool host = IsHost() || !Client();
        if (ScoreLimitReached() && host) Decide(true);
        else if (timeLeft <= 0.0f && (host || (hostSilence_ += dt) > kHostEndGrace)) Decide(false);
    }
    const bool panelHeld = game.engine.input && game.engine.input->Held(kPanelAction);
    panelAlpha = std::clamp(panelAlpha + (panelHeld ? 1.0f : -1.0f) * game.engine.FrameTime(), 0.0f, 1.0f);
    if (finishing) {
        endTimer = std::min(kEndDelay, endTimer + dt);
        if (endTimer >= kEndDelay && !handedOver) HandOverTable();
    }
}

void MultiplayerMode::SendClock(float dt) {
    if (finishing || !(timeLeft < kNoTimeLimit)) return;
    clockTimer_ -= dt;
    if (clockTimer_ > 0.0f) return;
    clockTimer_ = kClockInterval;
    std::lock_guard<std::mutex> lock(tableLock);
    // At most 255 minutes: the milliseconds fit the word.
    scores.WriteScores(out_, modemsg::kScoresClock, int32_t(std::lround(timeLeft * 1000.0f)), 0);
    SendToAll(out_);
}

void MultiplayerMode::ReportLeavers() {
    ZKClient* client = Client();
    if (!client) return;
    client->Lock();
    const std::vector<ClientPlayerEntry>& players = client->GetPlayers();
    const bool fewer = players.size() < playersSeen_;
    playersSeen_ = players.size();
    if (fewer) {
        std::lock_guard<std::mutex> lock(tableLock);
        for (const ScoreEntry& e : scores.entries) {
            bool present = false;
            for (const ClientPlayerEntry& p : players) present = present || int32_t(p.number) == e.playerId;
            if (present || std::find(leavers_.begin(), leavers_.end(), e.playerId) != leavers_.end()) continue;
            leavers_.push_back(e.playerId);
            leaverLines_.push_back(SharedString::Format("%s left the game", e.name.c_str()));
        }
    }
    client->Unlock();
    // Told on the screen to everyone still playing.
    for (const SharedString& line : leaverLines_) {
        PushTickerText(line);
        Debugger::Instance().Log(1, "Network game: %s", line.c_str());
    }
    leaverLines_.clear();
}

void MultiplayerMode::HandOverTable() {
    handedOver = true;
    MultiplayerScoreTable table;
    if (Client()) Client()->Lock();
    {
        std::lock_guard<std::mutex> lock(tableLock);
        table = scores.ToTable(TableKind());
        GetLeaderNames(table.titles);
    }
    if (Client()) Client()->Unlock();
    if (game.exits) game.exits->ShowMultiplayerScore(table);
}

void MultiplayerMode::DrawHud() {
    RenderFacility* renderer = game.engine.renderer;
    SpriteRenderer* sprites = renderer ? renderer->GetSpriteRenderer() : nullptr;
    if (!sprites) return;
    const Sprite* panel = panel_.get();
    const float panelWidth = panel ? float(panel->width) : 150.0f;
    const float panelX = -11.0f - (panelWidth - 11.0f) * panelAlpha;
    if (panel) sprites->DrawSpriteAnchored(panel, nullptr, kTopLeft, Vector2{panelX, 60.0f}, kTopRight, nullptr, 1);
    const bool timed = timeLeft < kNoTimeLimit;
    if (timed) sprites->DrawText(FormatClock(timeLeft), Vector2{-350.0f, 8.0f}, kTopRight, nullptr, game.HudFont(30), false);
    const Font* small = game.HudFont(8);
    {
        std::lock_guard<std::mutex> lock(tableLock);
        float y = 70.0f;
        for (const ScoreEntry& e : scores.entries) {
            sprites->DrawText(e.name, Vector2{panelX + 8.0f, y}, kTopRight, nullptr, small, false);
            if (game.session.gameType == 16) {
                sprites->DrawText(SharedString::Format(": %.0f", double(e.money)), Vector2{panelX + 66.0f, y}, kTopRight,
                                  nullptr, small, false);
                sprites->DrawText(SharedString::Format(": %d", e.score), Vector2{panelX + 116.0f, y}, kTopRight, nullptr,
                                  small, false);
            } else {
                sprites->DrawText(SharedString::Format(": %d", e.score), Vector2{panelX + 66.0f, y}, kTopRight, nullptr,
                                  small, false);
            }
            y += 16.0f;
        }
        // Name tags over the other players' cars in front of the camera.
        if (const Font* tagFont = game.HudFont(20)) {
            CollectNameTags(game.camera, tags_);
            for (const NameTag& tag : tags_) {
                const Color white{uint8_t(255.0f * tag.alpha), 255, 255, 255};
                const Vector2 p = game.camera.Project(tag.at);
                const float w = float(tagFont->GetTextWidth(tag.name));
                sprites->DrawText(tag.name, Vector2{p.x - w * 0.5f, p.y}, kTopLeft, &white, tagFont, false);
            }
        }
    }
    if (showClock && timed) {
        const SharedString clock = FormatClock(timeLeft);
        const Font* font = game.engine.defaultFont;
        const float w = font ? float(font->GetTextWidth(clock)) : 0.0f;
        sprites->DrawText(clock, Vector2{150.0f - w, 8.0f}, kTopLeft, nullptr, nullptr, false);
    }
    if (finishing) {
        const float w = float(sprites->ScreenWidth()), h = float(sprites->ScreenHeight());
        const RectF all{0.0f, 0.0f, w, h};
        sprites->FillRect(&all, Color{uint8_t(std::min(255.0f, 255.0f * 0.2f * endTimer)), 0, 0, 0});
        const SharedString banner = game.engine.Text(endedByScore ? kScoreBanner : kTimeUpBanner);
        const Font* big = game.HudFont(50);
        const float bw = big ? float(big->GetTextWidth(banner)) : 0.0f;
        sprites->DrawText(banner, Vector2{-bw * 0.5f, -64.0f}, kCentre, nullptr, big, false);
    }
    const Font* messageFont = game.HudFont(20);
    for (size_t i = 0; i < messages.size() && i < kMaxMessages; ++i) {
        SharedString name;
        {
            std::lock_guard<std::mutex> lock(tableLock);
            if (const ScoreEntry* e = scores.Find(messages[i].playerId)) name = e->name;
        }
        const SharedString text = SharedString::Format("%s : %s", name.c_str(), game.engine.Text(messages[i].textId).c_str());
        const float w = messageFont ? float(messageFont->GetTextWidth(text)) : 0.0f;
        sprites->DrawText(text, Vector2{messageSlots[i].x - w * 0.5f, messageSlots[i].y - 64.0f}, kCentre, nullptr,
                          messageFont, false);
    }
}

void MultiplayerMode::CollectNameTags(const Camera& camera, std::vector<NameTag>& out) const {
    out.clear();
    const Vector3 forward = CameraForward(camera);
    for (const ScoreEntry& e : scores.entries) {
        if (!e.vehicle || e.playerId == localPlayerId_) continue;
        const Vector3 at = e.vehicle->GetPosition() + Vector3(0.0f, kTagHeight, 0.0f);
        const Vector3 d = at - camera.position;
        const float distance = d.Length();
        if (!(distance < kTagRange) || Vector3::Dot(d, forward) <= 0.0f) continue;
        const float alpha = distance <= kTagFullDistance
                                ? 1.0f
                                : 1.0f - (distance - kTagFullDistance) / (kTagRange - kTagFullDistance);
        out.push_back({e.name, at, alpha});
    }
}

void MultiplayerMode::DrawOverlay(const Vector3& centre, float scale) {
    GameMode::DrawOverlay(centre, scale);
    std::lock_guard<std::mutex> lock(tableLock);
    for (const ScoreEntry& e : scores.entries)
        if (e.vehicle && e.playerId != localPlayerId_) DrawMapIcon(MapIcon::Enemy, e.vehicle->GetPosition(), centre, scale);
}
