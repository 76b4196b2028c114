#pragma once
// A cab mission's fare ride played from a harness watcher at a steady frame rate: from the main
// page by keys to the player's car on the road (the career's mission, the car select's offered
// car), and, once a fare is aboard, the cab put down at its destination and held there by the
// brake until the fare has paid. The part between (finding and boarding a fare) is the test's.
#include <cstdint>

#include "tests/support/GameHarness.h"

class CurrencyPedestrianBase;

namespace testing_support {

class FareRun {
public:
    explicit FareRun(float fps) : fps_(fps) {}

    int32_t Frames(float seconds) const { return int32_t(seconds * fps_); }
    float Seconds(int32_t frames) const { return float(frames) / fps_; }

    // Each frame until the mission has started with the player's car: true from then on, with
    // `started` the frame it was first seen.
    bool OnTheRoad(GameHarness& h, int32_t frame);
    // The fare has boarded: its price noted, the cab put down at its destination, the brake
    // held a second.
    void TakeToDestination(GameHarness& h, int32_t frame, CurrencyPedestrianBase& fare);
    // The fare has boarded and the test drives it: its price noted.
    void Aboard(int32_t frame, CurrencyPedestrianBase& fare);
    // Each frame after either: true once the fare has left the cab (`money` then is the mode's)
    // or `deliverLimit` seconds have gone by without (a failure is added).
    bool Delivered(GameHarness& h, int32_t frame);
    // The game put back and the run ended (the watcher's return value).
    static bool Finish(GameHarness& h);

    int32_t started = -1;
    int32_t price = -1;
    float money = -1.0f;
    // Seconds from the fare's boarding to its leaving the cab.
    float deliverSeconds = -1.0f;
    float deliverLimit = 10.0f;

private:
    enum Step { Menus, Loading, CarSelect, Driving };
    float fps_;
    Step step_ = Menus;
    MenuWalk menus_ = WalkToCareerMission();
    CurrencyPedestrianBase* fare_ = nullptr;
    int32_t boarded_ = -1;
};

} // namespace testing_support
