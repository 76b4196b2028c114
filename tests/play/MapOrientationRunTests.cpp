// The HUD's map on rendered frames of the quick-start free drive. The map is drawn north up
// round the player's car: +z up and +x right, the city as seen from above in the world's
// left-handed axes. The car's icon stands still under the HUD's arrow and the map's picture
// moves under it, so a car going north shows as the picture moving down. The car taken due north
// and then due east: the picture moves down, then left, by the distance over the map's scale;
// the picture round the car shows the city round it (its roofs where rays from above meet the
// buildings), far better than its mirror images do; the icon points up while the car faces north
// and right while it faces east, and where the car faces at every sixteenth of a turn; beyond the
// city the window shows its frame's plain ground, not the scene behind the HUD; and the guide
// arrow's model points where the car faces for a target ahead and to the car's right for a
// target on its right.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "game/play/Game.h"
#include "game/play/GameMode.h"
#include "game/vehicles/Vehicle.h"
#include "game/world/PhysicsWorld.h"
#include "tests/support/FrameSchedule.h"
#include "tests/support/FrameShot.h"
#include "tests/support/GameHarness.h"

using testing_support::FramePixels;
using testing_support::GameHarness;

namespace {

int Channel(uint32_t argb, int shift) { return int((argb >> shift) & 0xFF); }

// The map's window: 122 pixels square, its car point 61 pixels in from the frame's corner.
struct MapWindow {
    int x0, y0, x1, y1;
    float carX, carY;
};
MapWindow WindowOf(const FramePixels& f) {
    return {f.width - 125, f.height - 125, f.width - 3, f.height - 3, float(f.width - 61), float(f.height - 61)};
}

// How far the map's picture moved from frame a to frame b, in pixels (x right, y down): the
// shift that matches the two windows best, leaving out the car's icon.
struct Shift {
    int dx = 0, dy = 0;
};
Shift PictureShift(const FramePixels& a, const FramePixels& b, int range) {
    const MapWindow w = WindowOf(a);
    Shift best;
    double bestCost = 1e30;
    for (int dy = -range; dy <= range; ++dy)
        for (int dx = -range; dx <= range; ++dx) {
            double cost = 0.0;
            int64_t n = 0;
            for (int y = w.y0; y < w.y1; ++y)
                for (int x = w.x0; x < w.x1; ++x) {
                    const int bx = x + dx, by = y + dy;
                    if (bx < w.x0 || bx >= w.x1 || by < w.y0 || by >= w.y1) continue;
                    if (std::fabs(float(x) - w.carX) < 13.0f && std::fabs(float(y) - w.carY) < 13.0f) continue;
                    if (std::fabs(float(bx) - w.carX) < 13.0f && std::fabs(float(by) - w.carY) < 13.0f) continue;
                    const uint32_t p = a.At(x, y), q = b.At(bx, by);
                    for (int s : {0, 8, 16}) cost += std::abs(Channel(p, s) - Channel(q, s));
                    ++n;
                }
            if (n < 2000) continue;
            cost /= double(n);
            if (cost < bestCost) bestCost = cost, best = {dx, dy};
        }
    return best;
}

// Where the car's icon points on the screen (x right, y down; unit length, or zero without the
// icon), read as a person reads it: its tip is the point of the mark (yellow fill or black rim)
// farthest from the icon's centre. `clarity` is how far the farthest point off to the side (more
// than 60 degrees from the tip) lies, as a share of the tip's distance: a mark whose other
// corners stand out nearly as far as its tip (a triangle of about equal sides) is read the wrong
// way round at a glance.
struct IconReading {
    Vector2 pointing{0.0f, 0.0f};
    float clarity = 1.0f;
};
IconReading ReadIcon(const FramePixels& f) {
    const MapWindow w = WindowOf(f);
    struct Spot {
        float x, y;
    };
    // The mark is the pixels joined to the icon's centre: dark specks of the map's picture nearby
    // are not part of it.
    constexpr int kReach = 14, kSide = 2 * kReach + 1;
    const int cx = int(w.carX), cy = int(w.carY);
    auto inMark = [&](int x, int y) {
        const uint32_t p = f.At(x, y);
        const int r = Channel(p, 16), g = Channel(p, 8), b = Channel(p, 0);
        return (r > 200 && g > 170 && b < 120) || std::max({r, g, b}) < 35;
    };
    std::vector<uint8_t> seen(size_t(kSide * kSide), 0);
    std::vector<std::pair<int, int>> open;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (inMark(cx + dx, cy + dy)) open.push_back({dx, dy}), seen[size_t((dy + kReach) * kSide + dx + kReach)] = 1;
    std::vector<Spot> mark;
    while (!open.empty()) {
        const auto [dx, dy] = open.back();
        open.pop_back();
        mark.push_back({float(cx + dx) + 0.5f - w.carX, float(cy + dy) + 0.5f - w.carY});
        for (int ny = dy - 1; ny <= dy + 1; ++ny)
            for (int nx = dx - 1; nx <= dx + 1; ++nx) {
                if (std::abs(nx) > kReach || std::abs(ny) > kReach) continue;
                uint8_t& s = seen[size_t((ny + kReach) * kSide + nx + kReach)];
                if (s || !inMark(cx + nx, cy + ny)) continue;
                s = 1;
                open.push_back({nx, ny});
            }
    }
    IconReading reading;
    if (mark.size() < 10) return reading;
    const Spot tip = *std::max_element(mark.begin(), mark.end(), [](const Spot& a, const Spot& b) {
        return a.x * a.x + a.y * a.y < b.x * b.x + b.y * b.y;
    });
    const float reach = std::hypot(tip.x, tip.y);
    if (!(reach > 0.0f)) return reading;
    reading.pointing = Vector2{tip.x / reach, tip.y / reach};
    float aside = 0.0f;
    for (const Spot& s : mark) {
        const float d = std::hypot(s.x, s.y);
        if (d > 0.0f && (s.x * tip.x + s.y * tip.y) / (d * reach) < 0.5f) aside = std::max(aside, d);
    }
    reading.clarity = aside / reach;
    return reading;
}

// The share of points round the car where the map's picture and the city agree: a roof's colour
// on the picture where a ray from above meets the city well over the street, and no roof where
// it meets the street. `flipZ` and `flipX` read the picture mirrored, for comparison.
float PictureAgreement(const FramePixels& f, PhysicsWorld& physics, const Vector3& car, float groundY, float scale,
                       bool flipX, bool flipZ) {
    const MapWindow w = WindowOf(f);
    int agree = 0, all = 0;
    for (int y = w.y0 + 4; y < w.y1 - 4; y += 5)
        for (int x = w.x0 + 4; x < w.x1 - 4; x += 5) {
            const float px = float(x) + 0.5f - w.carX, py = float(y) + 0.5f - w.carY;
            if (std::fabs(px) < 13.0f && std::fabs(py) < 13.0f) continue;
            const Vector3 at(car.x + (flipX ? -px : px) * scale, 3000.0f, car.z + (flipZ ? py : -py) * scale);
            RayHit hit;
            if (!physics.CastRay(at, Vector3(0, -1, 0), 6000.0f, 1u, nullptr, hit)) continue;
            const bool raised = hit.position.y > groundY + 15.0f;
            const bool roof = Channel(f.At(x, y), 16) > 190;
            agree += raised == roof;
            ++all;
        }
    return all ? float(agree) / float(all) : 0.0f;
}


// The level direction the guide arrow's model points along (its -z end) for a target seen in
// `direction`.
Vector3 GuidePointing(const Camera& camera, const Vector3& direction) {
    const Matrix4 m = GameMode::GuideArrowMatrix(camera, direction);
    return Vector3(-m.m[2][0], 0.0f, -m.m[2][2]).Normalized();
}

} // namespace

TEST(MapOrientationRun, TheMapIsNorthUpAndTheIconAndGuideArrowTurnWithTheCar) {
    GameHarness harness(METROFARE_DEMO_BINARY);
    ASSERT_TRUE(harness.TreeWritten());
    harness.SetFrameTimes(testing_support::SteadyFrames("1/30", 1.0f / 30.0f));
    harness.QuickStart();

    // Per leg: posed, held still, read; moved along over kMove frames; held still, read.
    constexpr int32_t kSettle = 150, kHold = 6, kMove = 24, kLeg = 2 * kHold + kMove;
    constexpr float kPixels = 16.0f; // how far each leg moves the picture
    const struct Leg {
        const char* name;
        Vector3 heading;
        float expectDx, expectDy; // the picture's move per pixel of travel
        Vector2 icon;             // where the icon points
    } legs[] = {
        {"due north", Vector3(0, 0, 1), 0.0f, 1.0f, Vector2{0.0f, -1.0f}},
        {"due east", Vector3(1, 0, 0), -1.0f, 0.0f, Vector2{1.0f, 0.0f}},
    };
    int32_t carFrame = -1;
    Vector3 start;
    float groundY = 0.0f;
    float scale = 0.0f;
    FramePixels before, after;
    int legsChecked = 0, turnsChecked = 0;
    constexpr int32_t kTurns = 16;
    harness.Run(
        [&](GameHarness& h, int32_t frame) {
            const int32_t g = h.TakeOfferedCar(frame);
            Vehicle* car = g >= 0 ? h.GameState().PlayerCar() : nullptr;
            if (!car) return true;
            if (carFrame < 0) carFrame = frame;
            const int32_t f = frame - carFrame - kSettle;
            if (f < 0) return true;
            if (f == 0) {
                // Above the roofs, so that nothing stands in the way; the map does not show height.
                groundY = car->GetPosition().y;
                start = car->GetPosition() + Vector3(0.0f, 300.0f, 0.0f);
                const BoundingBox& box = h.GameState().world.worldBox;
                scale = 2.0f * std::max(box.halfExtents.x, box.halfExtents.z) / 256.0f;
            }
            const int32_t legIndex = f / kLeg, step = f % kLeg;
            if (legIndex >= int32_t(std::size(legs))) {
                // Then turned on the spot, a sixteenth of a turn at a time: at every heading the
                // icon's tip points where the car faces, with no other corner as far out.
                const int32_t g = f - int32_t(std::size(legs)) * kLeg, turn = g / kHold;
                if (turn == kTurns) {
                    // Last, far beyond the city's east wall: the map window shows none of the
                    // plan, and its ground is the frame's own plain colour, not the scene behind.
                    const BoundingBox& box = h.GameState().world.worldBox;
                    const Vector3 beyond(box.centre.x + box.halfExtents.x + 200.0f * scale, start.y, start.z);
                    testing_support::PoseAtRest(*car, beyond, Vector3(0, 0, 1));
                    if (g % kHold == kHold - 1) {
                        FramePixels frame;
                        EXPECT_TRUE(testing_support::ReadPresentedFrame(h, frame));
                        const MapWindow w = WindowOf(frame);
                        int plain = 0, all = 0;
                        for (int y = w.y0 + 3; y < w.y1 - 3; ++y)
                            for (int x = w.x0 + 3; x < w.x1 - 3; ++x) {
                                if (std::fabs(float(x) - w.carX) < 15.0f && std::fabs(float(y) - w.carY) < 15.0f) continue;
                                const uint32_t p = frame.At(x, y);
                                plain += std::abs(Channel(p, 16) - 0x20) <= 3 && std::abs(Channel(p, 8) - 0x30) <= 3 &&
                                         std::abs(Channel(p, 0) - 0x40) <= 3;
                                ++all;
                            }
                        EXPECT_EQ(plain, all) << "map window pixels of the frame's own colour beyond the city";
                        ++turnsChecked;
                    }
                    return true;
                }
                if (turn > kTurns) return false;
                const float angle = float(turn) * 6.2831853f / float(kTurns);
                const Vector3 facing(std::sin(angle), 0.0f, std::cos(angle));
                testing_support::PoseAtRest(*car, start, facing);
                if (g % kHold == kHold - 1) {
                    FramePixels frame;
                    EXPECT_TRUE(testing_support::ReadPresentedFrame(h, frame));
                    const IconReading icon = ReadIcon(frame);
                    // On the screen north is up: x right, y down.
                    EXPECT_GT(icon.pointing.x * facing.x - icon.pointing.y * facing.z, 0.95f)
                        << "facing " << turn * 360 / kTurns << " degrees east of north, the icon points ("
                        << icon.pointing.x << ", " << icon.pointing.y << ")";
                    EXPECT_LT(icon.clarity, 0.85f) << "facing " << turn * 360 / kTurns << " degrees east of north";
                    ++turnsChecked;
                }
                return true;
            }
            const Leg& leg = legs[legIndex];
            SCOPED_TRACE(leg.name);
            const float distance = kPixels * scale;
            const Vector3 from = start + legs[0].heading * (legIndex > 0 ? distance : 0.0f);
            const float t = float(std::clamp(step - kHold, 0, kMove)) / float(kMove);
            testing_support::PoseAtRest(*car, from + leg.heading * (distance * t), leg.heading);
            if (step == kHold - 1) {
                EXPECT_TRUE(testing_support::ReadPresentedFrame(h, before));
                testing_support::TakeShot(h, std::string("map-") + std::to_string(legIndex) + "-before");
                const IconReading icon = ReadIcon(before);
                EXPECT_GT(icon.pointing.x * leg.icon.x + icon.pointing.y * leg.icon.y, 0.9f)
                    << "the icon points (" << icon.pointing.x << ", " << icon.pointing.y << ")";
                EXPECT_LT(icon.clarity, 0.85f) << "the icon's other corners stand out as far as its tip";
                // The guide arrow: forward for a target ahead, to the car's right for one on its
                // right (in left-handed axes the right of a car facing f is up x f).
                const Vector3 forward = car->ChassisBody()->GetForward();
                const Vector3 level = Vector3(forward.x, 0.0f, forward.z).Normalized();
                const Vector3 right = Vector3::Cross(Vector3(0, 1, 0), level);
                const Camera& camera = h.GameState().camera;
                EXPECT_GT(Vector3::Dot(GuidePointing(camera, level * 500.0f), level), 0.99f);
                EXPECT_GT(Vector3::Dot(GuidePointing(camera, right * 500.0f), right), 0.99f);
            }
            if (step == kLeg - 1) {
                EXPECT_TRUE(testing_support::ReadPresentedFrame(h, after));
                testing_support::TakeShot(h, std::string("map-") + std::to_string(legIndex) + "-after");
                const Shift s = PictureShift(before, after, 30);
                // The picture under the car is the city under it, not its mirror image.
                PhysicsWorld& physics = h.GameState().world.physics;
                const Vector3 at = car->GetPosition();
                const float right = PictureAgreement(after, physics, at, groundY, scale, false, false);
                const float northSouth = PictureAgreement(after, physics, at, groundY, scale, false, true);
                const float eastWest = PictureAgreement(after, physics, at, groundY, scale, true, false);
                std::printf("[ map      ] %s: the picture agrees with the city at %.2f of the points (%.2f mirrored "
                            "north-south, %.2f east-west)\n",
                            leg.name, right, northSouth, eastWest);
                EXPECT_GT(right, 0.85f);
                EXPECT_GT(right, northSouth + 0.1f);
                EXPECT_GT(right, eastWest + 0.1f);
                EXPECT_NEAR(float(s.dx), leg.expectDx * kPixels, 2.0f) << "dy " << s.dy;
                EXPECT_NEAR(float(s.dy), leg.expectDy * kPixels, 2.0f) << "dx " << s.dx;
                ++legsChecked;
            }
            return true;
        },
        4000);
    EXPECT_EQ(legsChecked, int(std::size(legs)));
    EXPECT_EQ(turnsChecked, kTurns + 1);
}
