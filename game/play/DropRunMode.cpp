/*
 * Runs a single-player timed delivery run between drop points. PickTarget activates a randomly
 * chosen point; the leg clock is set from the straight-line distance once a passenger is aboard,
 * and again after each drop. A drop counts when the car is inside the active point slower than
 * kDropSpeed, or at any speed when anySpeed is set. Reaching dropsRequired succeeds and running
 * out of time fails unless enough drops are done; once won or lost, Update waits kHandOverDelay
 * and hands over once.
 */
#include "game/play/DropRunMode.h"

#include <algorithm>
#include <cmath>

#include "engine/core/Camera.h"
#include "engine/core/Debugger.h"
#include "engine/core/EngineServices.h"
#include "engine/render/Font.h"
#include "engine/render/RenderFacility.h"
#include "engine/render/Sprite.h"
#include "engine/render/SpriteFactory.h"
#include "engine/render/SpriteRenderer.h"
#include "game/play/FormatClock.h"
#include "game/play/Game.h"
#include "game/vehicles/Vehicle.h"
#include "game/world/LevelData.h"
#include "platform/sys/Random.h"

namespace {

enum : int32_t { kTopLeft = 0x09, kBottomCentre = 0x14 };
constexpr int32_t kTargetLineHeight = 32;
constexpr int32_t kTargetLineHalfWidth = 250;

Sprite* LoadSprite(const char* name) {
    SharedString n(name);
    return SpriteFactory::Instance().Get(n, true);
}

}  // namespace

DropRunMode::DropRunMode(Game& owner) : GameMode(owner) {}

DropRunMode::~DropRunMode() = default;

// The time grows with the square root of the distance: 15000 units give 70 seconds and 3750 units
// give 35.
float DropRunMode::LegTime(float distance) { return 70.0f * std::sqrt(distance * 0.000066666667f); }

DropPoint* DropRunMode::Target() const {
    std::vector<DropPoint>& points = game.world.dropPoints;
    return dropIndex >= 0 && size_t(dropIndex) < points.size() ? &points[size_t(dropIndex)] : nullptr;
}

void DropRunMode::PickTarget() {
    const size_t count = game.world.dropPoints.size();
    // With no drop points dropIndex becomes 0, which Target still rejects because the vector is
    // empty; Start then fails the mission.
    dropIndex = count ? int32_t(size_t(plat::EngineRand()) % count) : 0;
    if (DropPoint* target = Target()) target->Activate();
}

void DropRunMode::Init() {
    GameMode::Init();
    CreateGame();
    if (game.engine.renderer) {
        clockIcon_.reset(LoadSprite("Icon_Clock.ZKT"));
        moneyIcon_.reset(LoadSprite("Icon_Dollar.ZKT"));
    }
    showClock = 1;
    secondDisplay = 1;
    anySpeed = 0;
    dropsDone = 0;
    endTimer = 0.0f;
    handedOver = false;
    waitingForPassenger = 1;
    PickTarget();
}

void DropRunMode::Start() {
    GameMode::Start();
    // Decided once the game is on: the start clears an earlier verdict.
    if (!game.world.dropPoints.empty()) return;
    Debugger::Instance().Message("Drop run: the level has no drop points to run to; the mission fails");
    Fail();
}

void DropRunMode::Succeed() {
    if (won || lost) return;
    finishing = 1;
    // The score is the seconds left, truncated, and never below zero.
    score = int32_t(std::max(timeLeft, 0.0f));
    GameMode::Succeed();
}

void DropRunMode::Fail() {
    if (won || lost) return;
    finishing = 1;
    score = 0;
    GameMode::Fail();
}

void DropRunMode::Update(float dt) {
    GameMode::Update(dt);
    if (won || lost) {
        endTimer += dt;
        // This branch runs on every frame after the end; handedOver keeps the hand-over to one
        // call.
        if (endTimer > kHandOverDelay && !handedOver) {
            handedOver = true;
            HandOver(won != 0, score);
        }
        return;
    }
    DropPoint* target = Target();
    if (!target) return;
    Vehicle* car = game.PlayerCar();
    // The first leg is timed from where the car is when the passenger gets in, not from where the
    // run began.
    if (waitingForPassenger && car && car->cab.passenger) {
        waitingForPassenger = 0;
        timeLeft = LegTime((target->position - car->GetPosition()).Length());
    }
    timeLeft -= dt;
    target->Update(dt);
    if (car && target->IsActive() && target->Contains(car->GetPosition()) &&
        (anySpeed || car->GetLinearVelocity().Length() < kDropSpeed)) {
        target->Deactivate();
        PickTarget();
        target = Target();
        // A point was just reached, so the vector is not empty and PickTarget leaves a valid
        // target; the new leg is timed from the car's current position.
        timeLeft = LegTime((target->position - car->GetPosition()).Length());
        ++dropsDone;
    }
    if (dropsDone >= dropsRequired) Succeed();
    if (timeLeft < 0.0f) {
        if (dropsDone < dropsRequired) Fail();
        else Succeed();
    }
}

void DropRunMode::Draw3D(const Camera& camera) {
    const DropPoint* target = Target();
    if (!target || !target->IsActive()) return;
    Vector3 to = target->position - camera.position;
    // A zero vector is left as it is, so a camera sitting on the target does not normalise a zero
    // length.
    if (to.LengthSquared() > 0.0f) to.Normalize();
    DrawGuideArrow(camera, to);
}

void DropRunMode::DrawHud() {
    GameMode::DrawHud();
    RenderFacility* renderer = game.engine.renderer;
    SpriteRenderer* sprites = renderer ? renderer->GetSpriteRenderer() : nullptr;
    if (!sprites) return;
    const DropPoint* target = Target();
    const Span free = FreeBottomSpan();
    if (ticker.empty() && target && free.right > free.left) {
        // The line's band is 32 pixels high and rests on the screen's bottom edge, 500 wide and
        // centred, within what the dials and the map leave free: on a narrow screen the band's
        // ends would run under them.
        const Vector2 origin = sprites->AnchorOffset(kBottomCentre);
        // Worked: with the anchor at x 640 and a free span of 100 to 1100 the band runs from 390
        // to 890; with a span of 500 to 1100 its left end is clipped to 500.
        Rect line{std::max(int32_t(origin.x) - kTargetLineHalfWidth, free.left), int32_t(origin.y) - kTargetLineHeight,
                  std::min(int32_t(origin.x) + kTargetLineHalfWidth, free.right), int32_t(origin.y)};
        renderer->SetViewport(&line);
        const SharedString text =
            SharedString::Format("%s: %s", game.engine.Text(kTargetCaption).c_str(), target->name.c_str());
        sprites->DrawText(text, Vector2{0.0f, 4.0f}, kTopLeft, nullptr, nullptr, false);
        // The viewport is reset so that later drawing is not clipped to the band.
        renderer->SetViewport(nullptr);
    }
    const SharedString clock = FormatClock(timeLeft);
    const Font* font = game.engine.defaultFont;
    const float width = font ? float(font->GetTextWidth(clock)) : 0.0f;
    // The clock text ends at x 150: a text 60 pixels wide starts at 90.
    sprites->DrawText(clock, Vector2{150.0f - width, 8.0f}, kTopLeft, nullptr, nullptr, false);
}

void DropRunMode::DrawOverlay(const Vector3& centre, float scale) {
    GameMode::DrawOverlay(centre, scale);
    if (const DropPoint* target = Target()) DrawMapCross(target->position, centre, scale);
}
