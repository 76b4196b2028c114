// Mission 0's cab driven headless by the arrow keys along its first street: at a steady town
// speed one short tap of Left, as a player corrects a line, and then the wheel left alone. Once
// the steering has centred the car must stop turning: a car that goes on turning after every
// correction cannot be held on a street by a person watching the screen. The yaw rate is read
// off the chassis through the real world step, at steady and at uneven frame times; the run
// prints what it saw.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/core/InputDevice.h"
#include "game/play/Game.h"
#include "game/vehicles/DriveModel.h"
#include "game/vehicles/Vehicle.h"
#include "tests/support/FareRun.h"
#include "tests/support/FrameSchedule.h"
#include "tests/support/GameHarness.h"

using testing_support::FareRun;
using testing_support::FrameSchedule;
using testing_support::GameHarness;

namespace {

constexpr float kDegrees = 57.29578f;
// 25 km/h on the speedometer, in world units a second.
constexpr float kTownSpeed = 25.0f / 0.36f;

float Heading(const Vector3& forward) { return std::atan2(forward.x, forward.z); }

float Wrapped(float a) {
    while (a > 3.14159265f) a -= 6.2831853f;
    while (a < -3.14159265f) a += 6.2831853f;
    return a;
}

struct TapCase {
    const char* name;
    FrameSchedule frames;
    float tapSeconds;
};

struct Seen {
    bool tapped = false;
    float tapEnd = -1.0f;       // run seconds when the key came up
    float headingAtTap = 0.0f;  // heading when the key went down
    float headingAtEnd = 0.0f;  // heading when the key came up
    float yawRateAfter[3] = {1e9f, 1e9f, 1e9f};  // deg/s 0.5, 1.0 and 1.5 s after the key came up
    float headingAt[3] = {0.0f, 0.0f, 0.0f};     // degrees turned since the tap, at the same times
    float speedAtTap = 0.0f;
};

Seen DriveAndTap(const TapCase& c) {
    Seen seen;
    GameHarness harness(METROFARE_DEMO_BINARY);
    EXPECT_TRUE(harness.TreeWritten());
    if (!harness.TreeWritten()) return seen;
    harness.smallFrames = true;
    harness.SetFrameTimes(c.frames);
    FareRun run(60.0f);
    float clock = 0.0f, tapAt = -1.0f;
    int32_t lastFrame = -1;
    const int32_t frames = harness.Run(
        [&](GameHarness& h, int32_t frame) {
            if (!run.OnTheRoad(h, frame)) return true;
            Vehicle* car = h.GameState().PlayerCar();
            if (!car) return true;
            // Seconds of the run since the car took the road.
            if (lastFrame >= 0) clock += c.frames(lastFrame);
            lastFrame = frame;
            const Vector3 v = car->GetLinearVelocity();
            const float speed = std::sqrt(v.x * v.x + v.z * v.z);
            const float heading = Heading(vehicles_detail::RotationRowZ(car->GetOrientation()));
            const float yawRate = car->body.chassisBody->GetAngularVelocity().y * kDegrees;
            // Held near town speed all along, the throttle as a player feathers it.
            if (speed < kTownSpeed - 3.0f) h.Hold(frame + 1, kKeyUp, 1);
            if (!seen.tapped) {
                // The tap once the car has held town speed a second, so that it runs straight.
                if (clock > 4.0f && speed > kTownSpeed - 5.0f) {
                    seen.tapped = true;
                    seen.speedAtTap = speed;
                    seen.headingAtTap = heading;
                    tapAt = clock;
                    h.Hold(frame + 1, kKeyLeft, std::max(1, int32_t(std::lround(c.tapSeconds / c.frames(frame)))));
                }
                return clock < 20.0f;
            }
            if (seen.tapEnd < 0.0f && clock >= tapAt + c.tapSeconds) {
                seen.tapEnd = clock;
                seen.headingAtEnd = heading;
            }
            if (seen.tapEnd >= 0.0f) {
                for (int i = 0; i < 3; ++i)
                    if (seen.yawRateAfter[i] > 1e8f && clock >= seen.tapEnd + 0.5f * float(i + 1)) {
                        seen.yawRateAfter[i] = yawRate;
                        seen.headingAt[i] = Wrapped(heading - seen.headingAtTap) * kDegrees;
                    }
                if (seen.yawRateAfter[2] < 1e8f) return false;
            }
            return true;
        },
        6000);
    if (!seen.tapped) ADD_FAILURE() << frames << " frames, on the page " << harness.CurrentName() << ", car "
                                    << (harness.HasPlayerCar() ? "on the road" : "none") << ", clock " << clock;
    return seen;
}

TEST(SteeringRun, CarStopsTurningOnceTheSteeringCentres) {
    const TapCase cases[] = {
        {"0.25 s tap at 60 fps", testing_support::SteadyFrames("1/60", 1.0f / 60.0f), 0.25f},
        {"0.25 s tap at uneven frame times", testing_support::UnevenFrames(), 0.25f},
        {"0.5 s tap at 30 fps", testing_support::SteadyFrames("1/30", 1.0f / 30.0f), 0.5f},
    };
    for (const TapCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Seen s = DriveAndTap(c);
        ASSERT_TRUE(s.tapped) << "the cab never reached town speed";
        ASSERT_GT(s.tapEnd, 0.0f);
        std::printf("%-34s speed %.0f km/h; turned %.1f deg by the key's release; yaw rate %.1f, %.1f, %.1f deg/s "
                    "and turned %.1f, %.1f, %.1f deg at 0.5, 1 and 1.5 s after\n",
                    c.name, s.speedAtTap * 0.36f, Wrapped(s.headingAtEnd - s.headingAtTap) * kDegrees, s.yawRateAfter[0],
                    s.yawRateAfter[1], s.yawRateAfter[2], s.headingAt[0], s.headingAt[1], s.headingAt[2]);
        // The tap turned the car (it steers at all) ...
        EXPECT_GT(std::fabs(s.headingAt[0]), 1.0f);
        // ... and a second after the wheel centred the car runs straight on its new line.
        EXPECT_LT(std::fabs(s.yawRateAfter[1]), 1.5f);
        EXPECT_LT(std::fabs(s.yawRateAfter[2]), 1.5f);
        EXPECT_LT(std::fabs(s.headingAt[2] - s.headingAt[0]), 2.0f);
    }
}

} // namespace
