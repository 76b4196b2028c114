#include "tests/support/FareRun.h"

#include <gtest/gtest.h>

#include "game/play/FareMissionMode.h"
#include "game/play/Game.h"
#include "game/traffic/CurrencyPedestrian.h"
#include "game/world/LevelData.h"

namespace testing_support {

bool FareRun::OnTheRoad(GameHarness& h, int32_t frame) {
    switch (step_) {
    case Menus:
        if (menus_.Walk(h, frame)) step_ = Loading;
        break;
    case Loading:
        if (h.CurrentName() == "Game") {
            h.Tap(frame + 2, kKeyReturn);  // the car select's offered car
            step_ = CarSelect;
        }
        break;
    case CarSelect:
        if (h.HasPlayerCar() && h.Mode() && h.Mode()->started) {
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
    if (const DropPoint* to = fare.Destination()) h.PlaceCar(to->position + Vector3(0.0f, 15.0f, 0.0f));
    else ADD_FAILURE() << "the fare aboard has no destination";
    h.Hold(frame + 1, kKeyDown, Frames(1.0f));
}

void FareRun::Aboard(int32_t frame, CurrencyPedestrianBase& fare) {
    fare_ = &fare;
    boarded_ = frame;
    price = fare.price;
}

bool FareRun::Delivered(GameHarness& h, int32_t frame) {
    if (!fare_) return true;
    if (!fare_->cab) {
        auto* mode = dynamic_cast<FareMissionMode*>(h.Mode());
        money = mode ? mode->money : -1.0f;
        deliverSeconds = Seconds(frame - boarded_);
        return true;
    }
    if (frame > boarded_ + Frames(deliverLimit)) {
        ADD_FAILURE() << "the fare was never delivered";
        return true;
    }
    return false;
}

bool FareRun::Finish(GameHarness& h) {
    h.GameState().Reset(true);
    return false;
}

} // namespace testing_support
