/*
 * Runs a networked race between a level's drop points in which every machine derives its
 * checkpoints from one seeded generator, so only numbers travel. Init reads the variant and seed
 * from the server's session data, activates the first checkpoint and gives the host one Chase per
 * scored player. Update detects a local reach and sends its number to the host, moving on at once
 * in a player's own chain. The host checks the claim against that player's Chase, then scores it
 * in OnServerMessage; in the shared variant it sends the number to all, and OnClientMessage moves
 * each machine's checkpoint.
 */
#include "game/play/CheckpointMode.h"

#include <cmath>
#include <cstdlib>
#include <mutex>

#include "engine/core/Camera.h"
#include "engine/core/EngineServices.h"
#include "engine/net/ZKClient.h"
#include "engine/render/RenderFacility.h"
#include "engine/render/SpriteRenderer.h"
#include "game/play/Game.h"
#include "game/vehicles/Vehicle.h"

namespace {
enum : int32_t { kTopLeft = 0x09 };
} // namespace

CheckpointMode::CheckpointMode(Game& owner) : MultiplayerMode(owner) {
    showClock = 0;
    secondDisplay = 0;
    respawn = 0;
}

CheckpointMode::~CheckpointMode() = default;

int32_t CheckpointMode::PickCheckpoint(int64_t number, int32_t old, int32_t count) {
    return PickDropPoint(number, old, count);
}

DropPoint* CheckpointMode::Checkpoint() {
    std::vector<DropPoint>& points = game.world.dropPoints;
    return InRange(checkpoint, points) ? &points[size_t(checkpoint)] : nullptr;
}

// Without a client, or with session data of any size other than 20 bytes, the seed stays 0 and
// ownChain keeps its value.
void CheckpointMode::Init() {
    MultiplayerMode::Init();
    uint32_t seed = 0;
    if (Client()) {
        Client()->Lock();
        const std::vector<uint8_t>& session = Client()->GetServerData();
        if (session.size() == 20) {
            PayloadReader r(session.data(), session.size());
            // The first four bytes are not read; the next u32 picks the variant and the one after
            // it is the seed.
            r.skip(4);
            ownChain = r.u32() == uint32_t(kSharedVariant) ? 0 : 1;
            seed = r.u32();
        }
        Client()->Unlock();
    }
    checkpoint = PickCheckpoint(int64_t(seed), -1, int32_t(game.world.dropPoints.size()));
    if (DropPoint* p = Checkpoint()) p->Activate();
    // Every player starts at the same checkpoint with his generator at 0.
    sharedCheckpoint_ = checkpoint;
    chases_.clear();
    {
        std::lock_guard<std::mutex> lock(tableLock);
        // Chases come only from the score entries present now; a claim from a player without one
        // is refused in CheckModeClaim.
        for (const ScoreEntry& e : scores.entries) chases_.push_back({e.playerId, checkpoint, 0});
    }
    marker = std::make_unique<DestinationMarker>(game.engine.renderer);
    PushTickerLanguageText(TickerText(10080));
}

void CheckpointMode::MoveCheckpoint(int64_t number) {
    if (DropPoint* old = Checkpoint()) {
        old->Deactivate();
        RespawnAt(old->position);
    }
    checkpoint = PickCheckpoint(number, checkpoint, int32_t(game.world.dropPoints.size()));
    if (DropPoint* p = Checkpoint()) p->Activate();
}

void CheckpointMode::Update(float dt) {
    MultiplayerMode::Update(dt);
    DropPoint* point = Checkpoint();
    if (!point) return;
    if (marker) {
        marker->SetPosition(point->position);
        marker->Update(dt);
    }
    const Vehicle* car = game.PlayerCar();
    // A reach deactivates the point below, so this test stops one reach being sent on every frame
    // the car stays inside.
    if (!car || finishing || !point->IsActive() || !point->Contains(car->GetPosition())) return;
    // Only the shared variant asks for a car slower than kSharedReachSpeed; in a player's own
    // chain any speed counts.
    if (!ownChain && !(car->GetLinearVelocity().Length() < kSharedReachSpeed)) return;
    
    point->Deactivate();
    if (ticker.empty()) PushTickerLanguageText(TickerText(10082));
    // The number comes from the state before it advances, the order the host follows: it compares
    // with NextNumber of its copy, then MoveChase advances that copy.
    const int32_t number = NextNumber(randomState);
    randomState = NextRandom(randomState);
    modemsg::WriteReached(out_, localPlayerId_, number);
    SendToHost(out_);
    // In the shared variant the point stays deactivated until the host's word moves it through
    // OnClientMessage.
    if (ownChain) MoveCheckpoint(number);
}

int32_t CheckpointMode::NextNumber(int32_t state) {
    // Worked: from state 0, NextRandom gives 1013904223, already positive, so that is the number;
    // a result of INT32_MIN becomes 2147483648, which the mask turns into 0.
    return int32_t(std::llabs(int64_t(NextRandom(state))) & 0x7FFFFFFF);
}

CheckpointMode::Chase* CheckpointMode::ChaseOf(int32_t playerId) {
    for (Chase& c : chases_)
        if (c.playerId == playerId) return &c;
    return nullptr;
}

void CheckpointMode::MoveChase(Chase& chase, int32_t number) {
    chase.randomState = NextRandom(chase.randomState);
    // In the shared variant only the generator state advances; the shared checkpoint is moved in
    // CheckModeClaim.
    if (ownChain) chase.checkpoint = PickCheckpoint(number, chase.checkpoint, int32_t(game.world.dropPoints.size()));
}

bool CheckpointMode::ModeClaim(int32_t type) const { return type == int32_t(modemsg::kReached); }

const char* CheckpointMode::ClaimName(int32_t) const { return "checkpoint"; }

MultiplayerMode::Claim CheckpointMode::CheckModeClaim(int32_t, modemsg::Message& m) {
    if (m.type != modemsg::kReached) return Claim::Counts;
    Chase* chase = ChaseOf(m.player);
    if (!chase) return Claim::Refused;
    // A mismatch means the claim is not the next of this player's sequence, such as a repeat of
    // one already counted.
    if (m.number != NextNumber(chase->randomState)) {
        RefuseClaim(m.player, int32_t(m.type), "checkpoint", "not the next one of his race");
        return Claim::Refused;
    }
    const int32_t target = ownChain ? chase->checkpoint : sharedCheckpoint_;
    const std::vector<DropPoint>& points = game.world.dropPoints;
    if (!InRange(target, points)) return Claim::Refused;
    // While the host's copy of the car has not passed within the arrival radius, the claim neither
    // counts nor is refused.
    if (!CopyPassed(m.player, points[size_t(target)].position, std::sqrt(DropPoint::ArrivalRadiusSquared)))
        return Claim::Waits;
    MoveChase(*chase, m.number);
    // The shared checkpoint moves on for everyone with the first claim of it; a later one of the
    // same checkpoint finds the next.
    if (!ownChain) sharedCheckpoint_ = PickCheckpoint(m.number, sharedCheckpoint_, int32_t(points.size()));
    return Claim::Counts;
}

void CheckpointMode::OnClaimRefused(const modemsg::Message& m) {
    // His machine moved on all the same: the host's record of his chase follows it.
    if (m.type != modemsg::kReached) return;
    Chase* chase = ChaseOf(m.player);
    if (chase && m.number == NextNumber(chase->randomState)) MoveChase(*chase, m.number);
}

void CheckpointMode::OnServerMessage(int32_t senderIndex, const modemsg::Message& m) {
    // A kill with player equal to victim costs that player a point; this runs before the type
    // test, so the base handler still gets the message.
    if (m.type == modemsg::kKill && m.player == m.victim) {
        std::lock_guard<std::mutex> lock(tableLock);
        if (ScoreEntry* e = scores.Find(m.player)) --e->score;
    }
    if (m.type != modemsg::kReached) {
        MultiplayerMode::OnServerMessage(senderIndex, m);
        return;
    }
    if (!m.hasPlayer) return;
    {
        std::lock_guard<std::mutex> lock(tableLock);
        ScoreEntry* e = scores.Find(m.player);
        if (!e) return;
        ++e->score;
        BroadcastScores(0, 0, 0);
    }
    if (!ownChain) {
        modemsg::WriteNextCheckpoint(out_, m.number);
        SendToAll(out_);
    }
}

void CheckpointMode::OnClientMessage(const modemsg::Message& m) {
    if (m.type != modemsg::kReached) {
        MultiplayerMode::OnClientMessage(m);
        return;
    }
    // One without a player is the host's move of the shared checkpoint and moves the local one by
    // its number.
    if (m.hasPlayer) return;
    MoveCheckpoint(m.number);
    if (ticker.empty()) PushTickerLanguageText(TickerText(10081));
}

void CheckpointMode::Draw3D(const Camera& camera) {
    DropPoint* point = Checkpoint();
    if (!point || !point->IsActive()) return;
    if (marker) marker->Draw(camera);
    DrawGuideArrow(camera, point->position - camera.position);
}

void CheckpointMode::DrawHud() {
    GameMode::DrawHud();
    RenderFacility* renderer = game.engine.renderer;
    SpriteRenderer* sprites = renderer ? renderer->GetSpriteRenderer() : nullptr;
    if (sprites) {
        if (DropPoint* point = Checkpoint())
            sprites->DrawText(SharedString::Format("%s", point->name.c_str()), Vector2{30.0f, 32.0f}, kTopLeft, nullptr,
                              nullptr, false);
    }
    MultiplayerMode::DrawHud();
}

void CheckpointMode::DrawOverlay(const Vector3& centre, float scale) {
    MultiplayerMode::DrawOverlay(centre, scale);
    if (DropPoint* point = Checkpoint()) DrawMapCross(point->position, centre, scale);
}
