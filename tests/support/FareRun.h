#pragma once
// A cab mission's fare ride played from a harness watcher at a steady frame rate: from the main
// page by keys to the player's car on the road (the career's mission, the car select's offered
// car), and, once a fare is aboard, the cab put down at its destination and held there by the
// brake until the fare has paid. The part between (finding and boarding a fare) is the test's.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/GameHarness.h"
#include "tests/support/StreetDriver.h"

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

// The mode's money in a cab mission; -1 in any other mode.
float MissionMoney(GameHarness& h);

// A fare met by placing the cab: put down beside the first fare on the streets, then, each frame,
// whether that fare has got in.
class FareBeside {
public:
    // Each frame until it is true: the cab put `distance` east of the first fare, once there is
    // one (`placed` the frame).
    bool Place(GameHarness& h, int32_t frame, float distance);
    // Each frame after: true once the fare is in the cab; after `limit` frames without, a failure
    // is added with the fare's state and `failed` set.
    bool Boarded(int32_t frame, int32_t limit);

    CurrencyPedestrianBase* fare = nullptr;
    int32_t placed = -1;
    bool failed = false;
};

// Stopped a little above the point.
void StopAbove(GameHarness& h, const Vector3& point);

// A cab driver's shift on the streets, as a player works it, by the arrow keys only: along the
// streets toward the coin nearest the cab, stopped beside its fare until it has walked over and
// got in; then along the streets to its destination, stopped there until it has paid; then the
// next. One call a frame once the car is on the road. With METROFARE_SHOTS set, the moments a
// player looks at are written as pictures named `shots` and the ride's number: the hail, the
// fare aboard (its destination on the HUD and the map, the arrow) and the payment.
class FareShift {
public:
    struct Ride {
        // Seconds of the shift at the fare's first wave or walk toward the cab, its boarding
        // and its leaving the cab.
        float hailed = -1.0f, aboard = -1.0f, left = -1.0f;
        int32_t price = -1;
        // What the mode's money grew by when the fare left.
        float paid = 0.0f;
        // The distance of its destination in a straight line from where it boarded.
        float distance = 0.0f;
    };

    explicit FareShift(std::string shots) : shots_(std::move(shots)) {}

    void Drive(GameHarness& h, int32_t frame);

    // Seconds since the first call.
    float clock = 0.0f;
    // The rides begun, the last one possibly not yet over.
    std::vector<Ride> rides;
    // Since the last ride began: the first hail seen (`hailed`).
    Ride seeking;
    // The nearest any fare came to the cab while no fare was aboard.
    float closest = 1e9f;
    // The driver's knobs for this shift: each ride's driver starts as a copy of this one.
    StreetDriver tuning;

    // The rides that ended in a payment.
    int32_t Paid() const;

private:
    void Shot(GameHarness& h, const char* what);
    StreetDriver NewDriver() const;

    std::string shots_;
    CurrencyPedestrianBase* fare_ = nullptr;
    bool aboard_ = false;
    float money_ = 0.0f, shotAt_ = -1.0f;
    const char* shotName_ = nullptr;
    StreetDriver driver_;
};

} // namespace testing_support
