// The twelve views of F1 to F12 in the quick-start free drive, rendered at uneven frame times:
// every view that shows the car has it in the picture without filling two thirds of it (the
// frame drawn with the car against the next drawn without it), and the views mounted on the car
// (the bonnet and the roof) show the road ahead. Then the world view of F12 with a traffic car
// between it and the player's car still shows the player's car, and the bonnet view of F3, the
// car creeping up to a house's front after one press of the throttle, never has its near plane
// through the front.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "engine/core/InputDevice.h"
#include "game/play/Game.h"
#include "game/vehicles/CarCamera.h"
#include "game/vehicles/CarDefinition.h"
#include "game/vehicles/ChaseCamera.h"
#include "game/vehicles/PlayerController.h"
#include "game/traffic/TrafficCar.h"
#include "game/vehicles/Vehicle.h"
#include "game/world/PhysicsWorld.h"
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

// Whether a corner of the camera's near plane lies beyond the city's geometry as seen from the
// camera: there the picture shows the inside of a wall.
bool NearPlaneCutsTheCity(PhysicsWorld& physics, const Camera& camera, const PhysicsGeom* skip) {
    const float aspect = float(camera.viewport.right - camera.viewport.left) / float(camera.viewport.bottom - camera.viewport.top);
    const float halfHeight = camera.nearPlane * std::tan(camera.fov * 0.5f), halfWidth = halfHeight * aspect;
    const Quaternion facing(-camera.orientation.x, -camera.orientation.y, -camera.orientation.z, camera.orientation.w);
    const Matrix4 look = facing.ToMatrix();
    for (int c = 0; c < 4; ++c) {
        const Vector3 corner =
            look.TransformNormal(Vector3((c & 1) ? halfWidth : -halfWidth, (c & 2) ? halfHeight : -halfHeight, -camera.nearPlane));
        RayHit hit;
        if (physics.CastRay(camera.position, corner, corner.Length(), ChaseCamera::SightRayBits, skip, hit)) return true;
    }
    return false;
}


} // namespace

TEST(CameraViewRun, EachFunctionKeyViewShowsWhatItIsFor) {
    GameHarness harness(METROFARE_DEMO_BINARY);
    ASSERT_TRUE(harness.TreeWritten());
    const testing_support::FrameSchedule schedule = testing_support::UnevenFrames();
    harness.SetFrameTimes(schedule);
    harness.QuickStart();

    // Per view: most of a second in it, then the frame with the car and the next without.
    constexpr int32_t kSettle = 60, kInView = 50;
    // After the twelve views: F12 with a traffic car put between, then F3 creeping to a front.
    constexpr int32_t kTraffic = 12 * kInView, kCreep = kTraffic + 60, kEnd = kCreep + 240;
    int32_t carFrame = -1;
    uint32_t checked = 0;
    int32_t cutFrames = 0, creepFrames = 0;
    bool trafficChecked = false, pendingWithout = false;
    FramePixels withCar;
    const auto withAndWithout = [&](GameHarness& h, const std::string& name, uint32_t view, int32_t step, bool& done) {
        ChaseCamera& camera = h.GameState().camera;
        if (step == 0) {
            const bool read = testing_support::ReadPresentedFrame(h, withCar);
            EXPECT_TRUE(read) << name;
            testing_support::TakeShot(h, name);
            camera.viewCar = false;
            return read;
        }
        FramePixels without;
        const bool read = testing_support::ReadPresentedFrame(h, without);
        EXPECT_TRUE(read) << name;
        camera.SetCameraIndex(view);
        const float share = DifferingShare(withCar, without);
        EXPECT_GT(share, 0.005f) << name << " does not show the car";
        EXPECT_LT(share, 0.67f) << name << ": the car fills the picture";
        done = true;
        return read;
    };
    harness.Run(
        [&](GameHarness& h, int32_t frame) {
            const int32_t g = h.TakeOfferedCar(frame);
            Vehicle* car = g >= 0 ? h.GameState().PlayerCar() : nullptr;
            if (!car) return true;
            if (carFrame < 0) carFrame = frame;
            const int32_t f = frame - carFrame - kSettle;
            if (f < 0) return true;
            ChaseCamera& camera = h.GameState().camera;
            if (f < kTraffic) {
                const uint32_t view = uint32_t(f / kInView), step = uint32_t(f % kInView);
                const std::string name = "F" + std::to_string(view + 1);
                if (step == 0) h.Tap(frame + 1, PlayerController::FirstViewKey + view);
                if (step == kInView - 3) {
                    EXPECT_EQ(camera.CameraIndex(), view) << name;
                    const bool mounted = view < 9 && car->CameraRecord(view).attached && car->CameraRecord(view).distance == 0.0f;
                    if (camera.viewCar && !mounted) {
                        bool done = false;
                        pendingWithout = true;
                        return withAndWithout(h, "view-" + name, view, 0, done);
                    }
                    const bool read = testing_support::ReadPresentedFrame(h, withCar);
                    EXPECT_TRUE(read) << name;
                    if (!read) return false;
                    testing_support::TakeShot(h, "view-" + name);
                    // The road ahead below the middle of the picture.
                    const int w = withCar.width, ht = withCar.height;
                    EXPECT_GT(GreyShare(withCar, w * 3 / 8, ht * 6 / 10, w * 5 / 8, ht * 3 / 4), 0.6f) << name << " does not show the road ahead";
                    ++checked;
                }
                if (step == kInView - 2 && pendingWithout) {
                    pendingWithout = false;
                    bool done = false;
                    if (!withAndWithout(h, "view-" + name, view, 1, done)) return false;
                    checked += done;
                }
                return true;
            }
            if (f < kCreep) {
                // F12 looks from 100 along the world's +z: the player's car put 60 short of a
                // traffic car along -z, so the traffic car stands between.
                const int32_t s = f - kTraffic;
                if (s == 0) h.Tap(frame + 1, PlayerController::FirstViewKey + 11);
                if (s == 40) {
                    const TrafficCar* between = nullptr;
                    for (const TrafficCar* t : h.GameState().trafficFleet.active)
                        if (t->GetState() != TrafficCar::Wrecked) between = t;
                    EXPECT_NE(between, nullptr) << "no traffic car on the streets";
                    if (!between) return false;
                    const Vector3 t = between->GetPosition();
                    testing_support::PoseAtRest(*car, Vector3(t.x, car->GetPosition().y + 2.0f, t.z - 60.0f), car->ChassisBody()->GetForward());
                }
                if (s == 43 || s == 44) {
                    bool done = false;
                    if (!withAndWithout(h, "view-F12-past-traffic", 11, s - 43, done)) return false;
                    trafficChecked = trafficChecked || done;
                }
                return true;
            }
            // F3, the car put on the pavement six short of the front of the house north of the
            // start, at rest; one press of the throttle, and it creeps up to the front.
            const int32_t s = f - kCreep;
            PhysicsWorld& physics = car->context.world.physics;
            if (s == 0) {
                RayHit front;
                const Vector3 heading(0, 0, -1);
                EXPECT_TRUE(physics.CastRay(Vector3(-1440, 10, 40), heading, 1500.0f, ChaseCamera::SightRayBits, nullptr, front));
                const BoundingBox& box = car->Definition().chassisBox;
                const Vector3 at = front.position - heading * (6.0f + box.halfExtents.z - box.centre.z);
                testing_support::PoseAtRest(*car, Vector3(at.x, 6.0f, at.z), heading);
                h.Tap(frame + 1, PlayerController::FirstViewKey + 2);
                h.Hold(frame + 20, kKeyUp, 40);
            }
            if (s >= 20) {
                ++creepFrames;
                if (NearPlaneCutsTheCity(physics, camera, car->Space())) {
                    if (cutFrames++ == 0) testing_support::TakeShot(h, "view-F3-into-the-front");
                }
            }
            return f < kEnd;
        },
        3000);
    EXPECT_EQ(checked, 12u) << "every view was looked at";
    EXPECT_TRUE(trafficChecked) << "F12 past a traffic car was looked at";
    EXPECT_GT(creepFrames, 200) << "the creep to the front was watched";
    EXPECT_EQ(cutFrames, 0) << "frames of F3 whose near plane is through the house's front";
}
