/*
 * Runs the single-player cab mission, its level time and money target read from the engine's texts
 * for the mission and its progress driven by the fare events from the street. NoFare and
 * FareAboard are the running states, in which the level clock counts down and a fare kept past its
 * allowance is put out. Succeeded and Failed are final, and the handlers test state > FareAboard
 * to ignore events after the end. When the clock runs out the money decides the outcome, and after
 * kHandOverDelay the money is handed over as the score once.
 */
#include "game/play/FareMissionMode.h"

#include <algorithm>

#include "engine/core/Camera.h"
#include "engine/core/EngineServices.h"
#include "engine/render/Font.h"
#include "engine/render/RenderFacility.h"
#include "engine/render/Sprite.h"
#include "engine/render/SpriteFactory.h"
#include "engine/render/SpriteRenderer.h"
#include "game/play/FormatClock.h"
#include "game/play/Game.h"
#include "game/traffic/CurrencyPedestrian.h"
#include "game/traffic/Fare.h"
#include "game/vehicles/CarItem.h"
#include "game/vehicles/Vehicle.h"
#include "game/world/LevelData.h"

namespace {

enum : int32_t { kTopLeft = 0x09, kTopRight = 0x21 };

Sprite* LoadSprite(const char* name) {
    SharedString n(name);
    return SpriteFactory::Instance().Get(n, true);
}

const DropPoint* FirstDestination(const Fare* fare) {
    return fare && !fare->destinations.empty() ? fare->destinations.front() : nullptr;
}

}  // namespace

// Icons load only when there is a renderer; without one they stay null.
FareMissionMode::FareMissionMode(Game& owner) : GameMode(owner) {
    if (owner.engine.renderer) {
        clockIcon_.reset(LoadSprite("Icon_Clock.ZKT"));
        moneyIcon_.reset(LoadSprite("Icon_Dollar.ZKT"));
    }
    showClock = 1;
    secondDisplay = 1;
    dropAllowed = 1;
    resetAllowed = 1;
}

FareMissionMode::~FareMissionMode() = default;

void FareMissionMode::Init() {
    GameMode::Init();
    CreateGame();
    endTimer = 0.0f;
    const int32_t mission = game.session.mission;
    // Each mission's texts lie kMissionStride apart: mission 3 reads texts 9990306 and 9990307.
    timeLeft = float(game.engine.Text(mission * kMissionStride + kTimeText).ToFloat());
    money = 0.0f;
    moneyTarget = float(game.engine.Text(mission * kMissionStride + kTargetText).ToFloat());
    state = NoFare;
    handedOver = false;
    // The marker is made here, and Update and Draw3D use it without a null test, so Init must run
    // before them.
    marker = std::make_unique<DestinationMarker>(game.engine.renderer);
}

Fare* FareMissionMode::PlayerFare() const {
    const Vehicle* car = game.PlayerCar();
    return car ? dynamic_cast<Fare*>(car->cab.passenger) : nullptr;
}

void FareMissionMode::OnFareBoarded(Vehicle* cab, Fare& fare) {
    // Only the player's car counts, and only while the mission runs; each boarding restarts the
    // fare's elapsed time.
    if (!IsPlayerCar(cab) || state > FareAboard) return;
    fareElapsed = 0.0f;
    state = FareAboard;
    const DropPoint* to = FirstDestination(&fare);
    // The allowance is a hundredth of a second per unit of straight distance: a destination 2000
    // units away allows 20 seconds, and a fare without destinations gets 0 here.
    fareAllowed = to ? 0.01f * (to->position - fare.GetPosition()).Length() : 0.0f;
    // A hundredth of a second a unit of the straight line is less than a ride along the streets
    // takes at town speed (they make it half as long again, and more for a short one). The HUD
    // shows the fare's own clock and, once that is out, its price draining away: the car is not
    // made to put the fare out before both have run out.
    if (const auto* priced = dynamic_cast<const CurrencyPedestrianBase*>(&fare))
        fareAllowed = std::max(fareAllowed, priced->SecondsBeforeRideFails());
}

void FareMissionMode::OnFareGotOut(Vehicle* cab, Fare&) {
    // Only a fare leaving the player's car during a ride frees the mission for the next fare; a
    // final state is kept.
    if (IsPlayerCar(cab) && state == FareAboard) state = NoFare;
}

void FareMissionMode::OnFareFailed() {
    // The failing fare is not checked against the player's car: any failure while a fare is aboard
    // clears the state.
    if (state == FareAboard) state = NoFare;
}

void FareMissionMode::OnFareDelivered(Vehicle* cab, Fare& fare) {
    if (!IsPlayerCar(cab) || state > FareAboard) return;
    const int32_t price = fare.Price();
    money += float(price);
    // Worked: a price of 40 on top of 50 toward a target of 150 leaves money at 90 and shows 60 to
    // go.
    if (money < moneyTarget)
        PushTickerText(SharedString::Format("You made %d! Only %d to go", price, int32_t(moneyTarget - money)));
    else
        PushTickerText(SharedString("You made it!"));
    state = NoFare;
}

void FareMissionMode::Update(float dt) {
    GameMode::Update(dt);
    if (state == FareAboard) {
        if (const DropPoint* to = FirstDestination(PlayerFare())) marker->SetPosition(to->position);
        marker->Update(dt);
    }
    if (state == NoFare || state == FareAboard) {
        // The level clock keeps running between fares and stops only once the mission has ended.
        timeLeft -= dt;
        if (state == FareAboard) {
            fareElapsed += dt;
            // Kept past its allowance: the car puts it out, each frame until a hook answers.
            if (fareElapsed > fareAllowed)
                if (Vehicle* car = game.PlayerCar()) car->DropPassenger();
        }
        if (timeLeft < 0.0f) {
            if (money >= moneyTarget) Succeed();
            else Fail();
        }
        return;
    }
    endTimer += dt;
    // After the end endTimer grows each frame; the same value drives the fade to black in DrawHud.
    if (endTimer > kHandOverDelay && !handedOver) {
        handedOver = true;
        HandOver(state == Succeeded, int32_t(money));
    }
}

// Each decides once: a mission lost and then "won" by the console stays lost.
void FareMissionMode::Succeed() {
    if (state > FareAboard) return;
    state = Succeeded;
    finishing = 1;
    GameMode::Succeed();
}

// As with Succeed, only the first verdict sticks, and finishing is set before the base call.
void FareMissionMode::Fail() {
    if (state > FareAboard) return;
    state = Failed;
    finishing = 1;
    GameMode::Fail();
}

void FareMissionMode::Draw3D(const Camera& camera) {
    if (state != FareAboard) return;
    marker->Draw(camera);
    if (const DropPoint* to = FirstDestination(PlayerFare())) DrawGuideArrow(camera, to->position - camera.position);
}

void FareMissionMode::DrawHud() {
    GameMode::DrawHud();
    RenderFacility* renderer = game.engine.renderer;
    SpriteRenderer* sprites = renderer ? renderer->GetSpriteRenderer() : nullptr;
    const float dt = game.engine.FrameTime();
    const Vehicle* car = game.PlayerCar();
    const CarItem* special = nullptr;
    if (car)
        for (const CarItem* item : car->items.specials)
            if (item && item->permanent) special = item;
    const bool specialOn = special && special->active;
    // The alpha moves by the frame time, so a full fade in or out takes one second; it is updated
    // even on frames with no sprite renderer.
    specialIconAlpha = std::clamp(specialIconAlpha + (specialOn ? dt : -dt), 0.0f, 1.0f);
    if (!sprites) return;
    // The car's own special fades in while it works and out after.
    if (const Sprite* icon = specialIconAlpha > 0.0f ? SpecialIcon(special) : nullptr) {
        Color fade;
        fade.Set(255, 255, 255, uint8_t(specialIconAlpha * 255.0f));
        sprites->DrawSpriteAnchored(icon, nullptr, kTopRight, Vector2{-201.0f, 60.0f}, kTopRight, &fade, kSpriteAlpha);
    }
    const Font* clockFont = game.HudFont(30);
    const Font* moneyFont = game.HudFont(15);
    sprites->DrawText(FormatClock(timeLeft), Vector2{-350.0f, 8.0f}, kTopRight, nullptr, clockFont, false);
    sprites->DrawText(SharedString::Format("\x80 %.0f", double(money)), Vector2{-88.0f, 5.0f}, kTopRight, nullptr, moneyFont,
                      false);
    if (car) sprites->DrawText(car->network.playerName, Vector2{30.0f, 5.0f}, kTopLeft, nullptr, nullptr, false);
    if (state == FareAboard) {
        const Fare* fare = PlayerFare();
        const auto* priced = dynamic_cast<const CurrencyPedestrianBase*>(fare);
        if (fare) {
            sprites->DrawText(SharedString::Format("\x80 %d", fare->Price()), Vector2{-88.0f, 32.0f}, kTopRight, nullptr,
                              moneyFont, false);
            if (const DropPoint* to = FirstDestination(fare))
                sprites->DrawText(SharedString::Format("%s", to->name.c_str()), Vector2{30.0f, 32.0f}, kTopLeft, nullptr,
                                  nullptr, false);
        }
        if (priced)
            sprites->DrawText(FormatClock(priced->timeAllowance), Vector2{-200.0f, 5.0f}, kTopRight, nullptr, clockFont,
                              false);
    }
    if (endTimer > 0.0f) {
        Color black;
        // The screen darkens linearly to full black as endTimer reaches kHandOverDelay: halfway
        // through, alpha is about 127.
        black.Set(0, 0, 0, uint8_t(std::min(endTimer / kHandOverDelay, 1.0f) * 255.0f));
        sprites->FillRect(nullptr, black);
    }
}

const Sprite* FareMissionMode::SpecialIcon(const CarItem* special) {
    TextureHandle* handle = special ? special->hudIcon : nullptr;
    if (!handle || handle->IsEmpty()) return nullptr;
    // The sprite holds the texture it shows, so a texture at the same place is the same one.
    if (!specialIcon_ || specialIcon_->frames.empty() || specialIcon_->frames[0].texture->Get() != handle->Get())
        specialIcon_.reset(SpriteOverTexture(handle->Share()));
    return specialIcon_.get();
}

void FareMissionMode::DrawOverlay(const Vector3& centre, float scale) {
    GameMode::DrawOverlay(centre, scale);
    if (state != FareAboard) return;
    if (const DropPoint* to = FirstDestination(PlayerFare())) DrawMapCross(to->position, centre, scale);
}
