// The twelve views of F1 to F12 in the quick-start free drive, rendered at uneven frame times:
// every view that shows the car has it in the picture without filling two thirds of it (the
// frame drawn with the car against the next drawn without it), and the views mounted on the car
// (the bonnet and the roof) show the road ahead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <string>

#include "engine/core/InputDevice.h"
#include "game/play/Game.h"
#include "game/vehicles/CarCamera.h"
#include "game/vehicles/ChaseCamera.h"
#include "game/vehicles/PlayerController.h"
#include "game/vehicles/Vehicle.h"
#include "tests/support/FrameShot.h"
#include "tests/support/GameHarness.h"

using testing_support::FramePixels;
using testing_support::GameHarness;

namespace {

int Channel(uint32_t argb, int shift) { return int((argb >> shift) & 0xFF); }

// The share of the picture whose pixels differ between two frames.
float DifferingShare(const FramePixels& a, const FramePixels& b) {
    if (a.width != b.width || a.height != b.height || a.argb.empty()) return 0.0f;
    int64_t differ = 0;
    for (size_t i = 0; i < a.argb.size(); ++i) {
        int d = 0;
        for (int shift : {0, 8, 16}) d = std::max(d, std::abs(Channel(a.argb[i], shift) - Channel(b.argb[i], shift)));
        differ += d > 24;
    }
    return float(differ) / float(a.argb.size());
}

// The share of a rectangle's pixels that are the road's grey.
float GreyShare(const FramePixels& frame, int x0, int y0, int x1, int y1) {
    int64_t grey = 0, all = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x, ++all) {
            const uint32_t p = frame.At(x, y);
            const int r = Channel(p, 16), g = Channel(p, 8), b = Channel(p, 0);
            grey += std::max({r, g, b}) - std::min({r, g, b}) < 24 && r > 30 && r < 180;
        }
    return all ? float(grey) / float(all) : 0.0f;
}

} // namespace

TEST(CameraViewRun, EachFunctionKeyViewShowsTheCarOrTheRoadAhead) {
    GameHarness harness(METROFARE_DEMO_BINARY);
    ASSERT_TRUE(harness.TreeWritten());
    const testing_support::FrameSchedule schedule = testing_support::UnevenFrames();
    harness.SetFrameTimes(schedule);
    harness.QuickStart();

    // Per view: a second and a half in it, then the frame with the car and the next without.
    constexpr int32_t kSettle = 150, kInView = 90;
    int32_t carFrame = -1;
    uint32_t checked = 0;
    FramePixels withCar;
    harness.Run(
        [&](GameHarness& h, int32_t frame) {
            const int32_t g = h.TakeOfferedCar(frame);
            Vehicle* car = g >= 0 ? h.GameState().PlayerCar() : nullptr;
            if (!car) return true;
            if (carFrame < 0) carFrame = frame;
            const int32_t f = frame - carFrame - kSettle;
            if (f < 0) return true;
            const uint32_t view = uint32_t(f / kInView), step = uint32_t(f % kInView);
            if (view >= 12) return false;
            ChaseCamera& camera = h.GameState().camera;
            const std::string name = "F" + std::to_string(view + 1);
            if (step == 0) h.Tap(frame + 1, PlayerController::FirstViewKey + view);
            if (step == kInView - 3) {
                EXPECT_EQ(camera.CameraIndex(), view) << name;
                const bool read = testing_support::ReadPresentedFrame(h, withCar);
                EXPECT_TRUE(read) << name;
                if (!read) return false;
                testing_support::TakeShot(h, "view-" + name);
                // The views mounted on the car (attached, no distance: bonnet, roof) look ahead.
                const bool mounted = view < 9 && car->CameraRecord(view).attached && car->CameraRecord(view).distance == 0.0f;
                if (camera.viewCar && !mounted) {
                    camera.viewCar = false;
                } else {
                    // The road ahead below the middle of the picture.
                    const int w = withCar.width, ht = withCar.height;
                    EXPECT_GT(GreyShare(withCar, w * 3 / 8, ht * 6 / 10, w * 5 / 8, ht * 3 / 4), 0.6f)
                        << name << " does not show the road ahead";
                }
            }
            if (step == kInView - 2) {
                if (camera.viewCar) {
                    ++checked;
                    return true;
                }
                FramePixels without;
                const bool read = testing_support::ReadPresentedFrame(h, without);
                EXPECT_TRUE(read) << name;
                if (!read) return false;
                camera.SetCameraIndex(view);
                if (camera.viewCar) {
                    const float share = DifferingShare(withCar, without);
                    EXPECT_GT(share, 0.005f) << name << " does not show the car";
                    EXPECT_LT(share, 0.67f) << name << ": the car fills the picture";
                }
                ++checked;
            }
            return true;
        },
        6000);
    EXPECT_EQ(checked, 12u) << "every view was looked at";
}

TEST(CameraViewRun, Probe) {
    GameHarness harness(METROFARE_DEMO_BINARY);
    ASSERT_TRUE(harness.TreeWritten());
    const float step = std::getenv("STEP") ? float(std::atof(std::getenv("STEP"))) : 0.0f;
    harness.SetFrameTimes(step > 0 ? testing_support::SteadyFrames("s", step) : testing_support::UnevenFrames());
    harness.QuickStart();
    int32_t carFrame = -1;
    const int32_t left = std::getenv("LEFT") ? std::atoi(std::getenv("LEFT")) : 0;
    const int32_t hold = std::getenv("HOLD") ? std::atoi(std::getenv("HOLD")) : 20;
    const uint32_t view = std::getenv("VIEW") ? uint32_t(std::atoi(std::getenv("VIEW"))) : 2;
    harness.Run(
        [&](GameHarness& h, int32_t frame) {
            const int32_t g = h.TakeOfferedCar(frame);
            Vehicle* car = g >= 0 ? h.GameState().PlayerCar() : nullptr;
            if (!car) return true;
            if (carFrame < 0) carFrame = frame;
            const int32_t f = frame - carFrame;
            ChaseCamera& camera = h.GameState().camera;
            if (f == 100) h.Tap(frame + 1, PlayerController::FirstViewKey + view);
            if (f == 150) h.Hold(frame + 1, kKeyUp, hold);
            if (f == 150 && left) h.Hold(frame + 1, kKeyLeft, left);
            if (f >= 100 && (f % 10 == 0 || std::getenv("ALLF"))) {
                const Vector3 p = car->GetPosition(), c = camera.position;
                std::printf("f %d car %.1f %.1f %.1f cam %.1f %.1f %.1f\n", f, p.x, p.y, p.z, c.x, c.y, c.z);
                if (f % 10 == 0) testing_support::TakeShot(h, "probe-" + std::to_string(f));
            }
            return f < (std::getenv("END") ? std::atoi(std::getenv("END")) : 400);
        },
        6000);
}
