/*
 * Plays a cab mission from a harness watcher, one call per frame. FareRun steps through the menus,
 * loading and the car select until the mission starts, then watches a boarded fare until it leaves
 * the cab. FareBeside sets the cab down next to the first active fare and waits for it to board.
 * FareShift works a whole shift, either seeking the nearest waiting fare or driving an aboard fare
 * to its destination, and records each ride. All three read the shared PedestrianController's
 * active list and the FareMissionMode's money.
 */
#include "tests/support/FareRun.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/core/Engine.h"
#include "game/play/FareMissionMode.h"
#include "game/play/Game.h"
#include "game/traffic/CurrencyPedestrian.h"
#include "game/traffic/PedestrianController.h"
#include "game/world/LevelData.h"
#include "tests/support/FrameShot.h"

namespace testing_support {

bool FareRun::OnTheRoad(GameHarness& h, int32_t frame) {
    // Each step only moves forward, and Driving never changes again, so after the mission starts
    // every call returns true.
    switch (step_) {
    case Menus:
        if (menus_.Walk(h, frame)) step_ = Loading;
        break;
    case Loading:
        if (h.CurrentName() == "Game") {
            // The tap is scheduled two frames after the frame the "Game" page is first seen.
            h.Tap(frame + 2, kKeyReturn);  // the car select's offered car
            step_ = CarSelect;
        }
        break;
    case CarSelect:
        if (h.MissionStarted()) {
            started = frame;
            step_ = Driving;
        }
        break;
    case Driving:
        break;
    }
    return step_ == Driving;
}

void FareRun::TakeToDestination(GameHarness& h, int32_t frame, CurrencyPedestrianBase& fare) {
    fare_ = &fare;
    boarded_ = frame;
    price = fare.price;
    if (const DropPoint* to = fare.Destination()) StopAbove(h, to->position);
    else ADD_FAILURE() << "the fare aboard has no destination";
    // The brake starts on the next frame; at 30 fps Frames(1.0f) holds it for 30 frames.
    h.Hold(frame + 1, kKeyDown, Frames(1.0f));
}

void FareRun::Aboard(int32_t frame, CurrencyPedestrianBase& fare) {
    fare_ = &fare;
    boarded_ = frame;
    price = fare.price;
}

bool FareRun::Delivered(GameHarness& h, int32_t frame) {
    // When no fare was noted, the run counts as delivered at once.
    if (!fare_) return true;
    if (!fare_->cab) {
        money = MissionMoney(h);
        deliverSeconds = Seconds(frame - boarded_);
        return true;
    }
    // The limit is converted from seconds to frames; at 30 fps with the default 10 s, the failure
    // comes on frame boarded_+301.
    if (frame > boarded_ + Frames(deliverLimit)) {
        ADD_FAILURE() << "the fare was never delivered";
        return true;
    }
    return false;
}

bool FareRun::Finish(GameHarness& h) {
    h.GameState().Reset(true);
    // Returning false is the watcher's value that ends the run.
    return false;
}

namespace {

PedestrianController* Controller(GameHarness& h) {
    return dynamic_cast<PedestrianController*>(h.GameState().pedestrians.get());
}

// The waiting fare (with a destination, no cab) nearest the point; null when none.
CurrencyPedestrianBase* NearestFare(GameHarness& h, const Vector3& at) {
    PedestrianController* c = Controller(h);
    CurrencyPedestrianBase* best = nullptr;
    if (!c) return nullptr;
    // Squared lengths are enough for the comparison; on a tie the fare earlier in the active list
    // is kept.
    for (CurrencyPedestrianBase* p : c->active)
        if (!p->cab && p->Destination() &&
            (!best || (p->GetPosition() - at).LengthSquared() < (best->GetPosition() - at).LengthSquared()))
            best = p;
    return best;
}

// Whether the fare is still out on the pavement, wanting a cab.
bool StillWaiting(GameHarness& h, CurrencyPedestrianBase* fare) {
    PedestrianController* c = Controller(h);
    return c && !fare->cab && fare->Destination() &&
           std::find(c->active.begin(), c->active.end(), fare) != c->active.end();
}

// The mode's money, 0 outside a cab mission.
float Money(GameHarness& h) {
    auto* mode = dynamic_cast<FareMissionMode*>(h.Mode());
    // Returning 0 rather than -1 keeps the paid difference in Drive meaningful outside a cab
    // mission.
    return mode ? mode->money : 0.0f;
}

} // namespace

float MissionMoney(GameHarness& h) {
    auto* mode = dynamic_cast<FareMissionMode*>(h.Mode());
    return mode ? mode->money : -1.0f;
}

bool FareBeside::Place(GameHarness& h, int32_t frame, float distance) {
    PedestrianController* c = Controller(h);
    if (!c || c->active.empty()) return false;
    fare = c->active.front();
    // The cab is placed `distance` along +x and 8 units up from the fare.
    h.PlaceCar(fare->GetPosition() + Vector3(distance, 8.0f, 0.0f));
    placed = frame;
    return true;
}

bool FareBeside::Boarded(int32_t frame, int32_t limit) {
    // Place must have set `fare` first. The failure is added only once, because `failed` guards
    // it, but false keeps being returned.
    if (fare->GetState() == Fare::InCab) return true;
    if (frame > placed + limit && !failed) {
        ADD_FAILURE() << "the fare never boarded; its state is " << fare->GetState();
        failed = true;
    }
    return false;
}

void StopAbove(GameHarness& h, const Vector3& point) { h.PlaceCar(point + Vector3(0.0f, 15.0f, 0.0f)); }

StreetDriver FareShift::NewDriver() const { return tuning; }

int32_t FareShift::Paid() const {
    return int32_t(std::count_if(rides.begin(), rides.end(), [](const Ride& r) { return r.paid > 0.0f; }));
}

void FareShift::Shot(GameHarness& h, const char* what) {
    TakeShot(h, shots_ + std::to_string(rides.size()) + "-" + what);
}

void FareShift::Drive(GameHarness& h, int32_t frame) {
    // The clock runs on the engine's frame time, not on frame counts, so a pending shot is taken
    // on the first frame the clock reaches shotAt_.
    clock += h.Engine().frameTime;
    if (shotName_ && clock >= shotAt_) {
        Shot(h, shotName_);
        shotName_ = nullptr;
    }
    const Vector3 at = h.PlayerCarPosition();
    if (aboard_) {
        Ride& ride = rides.back();
        if (!fare_->cab) {
            // Out of the cab: paid, or put out when its time and price had run out.
            ride.left = clock;
            // money_ is the mode's money captured at boarding, so paid is only what this ride
            // earned.
            ride.paid = Money(h) - money_;
            aboard_ = false;
            fare_ = nullptr;
            shotName_ = "paid";
            shotAt_ = clock + 1.0f;
            driver_ = NewDriver();
            return;
        }
        if (const DropPoint* to = fare_->Destination()) driver_.Drive(h, frame, to->position);
        return;
    }
    // The coin nearest the cab, chosen anew when the last one went (taken by nobody else, it
    // only goes when it walks out of the player's reach).
    if (!fare_ || (!fare_->cab && !StillWaiting(h, fare_))) {
        fare_ = NearestFare(h, at);
        driver_ = NewDriver();
        if (!fare_) return;
    }
    // This is updated only while no fare is aboard, because the aboard branch above always returns
    // first.
    closest = std::min(closest, (fare_->GetPosition() - at).Length());
    const int32_t state = fare_->GetState();
    // hailed is set once per ride; it resets only when seeking is replaced at boarding.
    if (seeking.hailed < 0.0f && (state == Fare::WalkingToCab || state == Pedestrian::Waiting)) {
        seeking.hailed = clock;
        TakeShot(h, shots_ + std::to_string(rides.size() + 1) + "-hailing");
    }
    if (fare_->cab) {
        seeking.aboard = clock;
        seeking.price = fare_->price;
        // The distance is taken from the fare's position at boarding, so it is measured in a
        // straight line from there.
        if (const DropPoint* to = fare_->Destination()) seeking.distance = (to->position - fare_->GetPosition()).Length();
        rides.push_back(seeking);
        seeking = Ride{};
        money_ = Money(h);
        aboard_ = true;
        shotName_ = "aboard";
        shotAt_ = clock + 1.5f;
        driver_ = NewDriver();
        return;
    }
    // The fare walking over: the cab waits for it.
    if (state != Fare::WalkingToCab) driver_.Drive(h, frame, fare_->GetPosition());
}

} // namespace testing_support
