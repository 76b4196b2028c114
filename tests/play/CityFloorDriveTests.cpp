// Every demo car driven over the demo city's ground where players drive off the streets, at
// players' uneven frame times: across the paved square round its pool and across the park, on a
// grid of lines, and into the corners of the city's edge wall, from 30 km/h to its top speed. It
// stays on its wheels (its roll under 60 degrees) and on the ground: no wheel sinks into the
// floor under it and no wheel drops into a hole or a slot (the floors under the four wheels lie
// within a kerb and a slope of each other).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/EngineDoubles.h"
#include "tests/support/FrameSchedule.h"
#include "tests/support/VehicleTestSupport.h"
#include "tests/support/WorldLoading.h"
#include "tests/support/DemoTree.h"

using namespace vehicle_test;

namespace {

constexpr float kPi = 3.14159265f, kDegrees = 180.0f / kPi;
constexpr float kKmh = 1.0f / 0.36f; // units a second in a km/h

// The demo city: 4 x 4 blocks of 800 between roads 160 wide, its edge wall's face at +-2000.
// The square with the pool is block (2, 2), the pool 400 wide round the block's middle; the
// park is block (1, 1), its fountain at its middle.
constexpr float kWall = 2000.0f;
const Vector3 kPool(486.0f, 2.0f, 486.0f), kPark(-474.0f, 2.0f, -474.0f);

// A wheel's foot may lie this far under the floor below its centre (a tyre pressed into the
// ground, or onto a kerb's edge before it climbs it).
constexpr float kSink = 2.5f;
// The floors under a car's four wheels lie within this of each other: a kerb (2) and the pool's
// slope over a wheelbase; the old pool's sheer drop of 30 or a hole in the ground is far more.
constexpr float kFloorSpread = 5.0f;
constexpr float kMostRoll = 60.0f;

// One drive: where the car starts, which way it heads, how fast it goes (the throttle holds
// that speed, or is held all the way at top speed) and when the drive ends.
struct Drive {
    std::string name;
    Vector3 start, heading;
    float speed;
    bool fullThrottle;
    float seconds;
    std::function<bool(const Vector3&)> done; // the car's position: past the line's end
};

// What the frames of one drive showed.
struct Watched {
    float roll = 0.0f;   // the most the car leant over, degrees
    float sink = 0.0f;   // the deepest a wheel's foot went under the floor below it
    float spread = 0.0f; // the most the floors under the four wheels differed
    Vector3 rollAt, sinkAt, spreadAt;
};

// The demo tree written and its city loaded once for the tests, with every car of the catalogue.
class DemoCityFloor : public testing::Test {
protected:
    static void SetUpTestSuite() { shared_ = new Shared(); }
    static void TearDownTestSuite() {
        delete shared_;
        shared_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(shared_->loaded) << "the demo city did not load"; }

    struct Shared {
        Shared() {
            loaded = testing_support::CopyDemoTree(METROFARE_DEMO_BINARY, ".") &&
                     testing_support::LoadWholeWorld(city);
            CarDefinition::LoadAll();
        }
        testing_support::TempWorkDir dir;
        EngineThread engine;
        testing_support::LogCapture log{3};
        GameSession session;
        World city{session, testing_support::NoEngine()};
        bool loaded = false;
        std::map<std::string, float> topSpeeds;
    };
    static Shared* shared_;

    static World& City() { return shared_->city; }

    // The car on the ground at (x, z) with its nose along the level `heading`, rolling that way
    // at `speed` with its wheels turning at that speed.
    static void PutRolling(Vehicle& car, const Vector3& at, const Vector3& heading, float speed) {
        car.SetOrientation(Quaternion());
        const Vector3 nose = car.ChassisBody()->GetForward();
        const float turn = std::atan2(nose.z * heading.x - nose.x * heading.z, nose.x * heading.x + nose.z * heading.z);
        car.SetOrientation(Quaternion(Vector3(0, 1, 0), turn));
        if (Vector3::Dot(car.ChassisBody()->GetForward(), heading) < 0.999f) car.SetOrientation(Quaternion(Vector3(0, 1, 0), -turn));
        // Lowered onto the ground under it.
        car.SetPosition({at.x, 30.0f, at.z});
        float drop = std::numeric_limits<float>::max();
        for (int32_t i = 0; i < 4; ++i) {
            const Vector3 wheel = car.WheelBody(i)->GetPosition();
            drop = std::min(drop, wheel.y - car.Definition().WheelRadius(i) - FloorUnder(wheel));
        }
        car.SetPosition({at.x, 30.0f - drop + 0.05f, at.z});
        for (RigidBody* body : {car.ChassisBody(), car.WheelBody(0), car.WheelBody(1), car.WheelBody(2), car.WheelBody(3)}) {
            body->SetLinearVelocity(heading * speed);
            body->SetAngularVelocity({0, 0, 0});
        }
        for (int32_t i = 0; i < 4; ++i)
            car.WheelBody(i)->SetAngularVelocity(Vector3::Cross(Vector3(0, 1, 0), heading) * (speed / car.Definition().WheelRadius(i)));
    }

    // The height of the city's static ground under a point; minus infinity where there is none.
    static float FloorUnder(const Vector3& p) {
        RayHit hit;
        if (!City().physics.CastRay(p + Vector3(0, 40, 0), {0, -1, 0}, 400.0f, 1, nullptr, hit))
            return -std::numeric_limits<float>::infinity();
        return hit.position.y;
    }

    // The fastest a demo car goes: from rest with the throttle held along the street at
    // x = -960, which runs the city's whole length.
    static float TopSpeed(const CarDefinition& definition) {
        const std::string name = definition.name.c_str();
        if (const auto known = shared_->topSpeeds.find(name); known != shared_->topSpeeds.end()) return known->second;
        VehicleContext context(City(), shared_->session);
        testing_support::TestDrivingRules rules;
        context.rules = &rules;
        std::unique_ptr<Vehicle> car = Vehicle::Create(context, &definition);
        if (car == nullptr) return 0.0f;
        City().physics.AddObject(car.get());
        City().Add(car.get());
        context.vehicles.push_back(car.get());
        PutRolling(*car, {-960.0f, 0.0f, -1880.0f}, {0, 0, 1}, 0.0f);
        Camera camera;
        float fastest = 0.0f;
        for (int32_t f = 0; f < 75 * 40 && car->GetPosition().z < 1850.0f; ++f) {
            VehicleControls full;
            full.throttle = 1.0f;
            car->ApplyControls(full);
            camera.position = car->GetPosition() + Vector3(0, 100, 0);
            City().Update(&camera, Step);
            fastest = std::max(fastest, car->GetLinearVelocity().Length());
        }
        context.vehicles.clear();
        return shared_->topSpeeds[name] = fastest;
    }

    // Runs every demo car through its drives at the players' uneven frame times and hands each
    // drive and what it showed to `judge`.
    static void DriveEveryCar(const std::function<std::vector<Drive>(const CarDefinition&)>& drives,
                              const std::function<void(const Drive&, const Watched&)>& judge) {
        const testing_support::FrameSchedule schedule = testing_support::UnevenFrames();
        VehicleContext context(City(), shared_->session);
        testing_support::TestDrivingRules rules;
        context.rules = &rules;
        shared_->session.lightDetail = 0;
        Camera camera;
        ASSERT_GT(CarCatalogue::Instance().Count(), 0);
        for (CarDefinition* definition : CarCatalogue::Instance().Entries()) {
            for (const Drive& drive : drives(*definition)) {
                SCOPED_TRACE(std::string(definition->name.c_str()) + ", " + drive.name);
                std::unique_ptr<Vehicle> car = Vehicle::Create(context, definition);
                ASSERT_NE(car, nullptr);
                City().physics.AddObject(car.get());
                City().Add(car.get());
                context.vehicles.push_back(car.get());
                PutRolling(*car, drive.start, drive.heading, drive.speed);
                Watched seen;
                for (int32_t f = 0; f < schedule.FrameAt(drive.seconds) && !drive.done(car->GetPosition()); ++f) {
                    const bool slow = car->GetLinearVelocity().Length() < drive.speed;
                    VehicleControls controls;
                    controls.throttle = drive.fullThrottle || slow ? 1.0f : 0.0f;
                    car->ApplyControls(controls);
                    camera.position = car->GetPosition() + Vector3(0, 100, 0);
                    City().Update(&camera, schedule(f));
                    const Vector3 side = Vector3::Cross(car->ChassisBody()->GetForward(), car->ChassisBody()->GetUp());
                    const float roll = std::asin(std::min(1.0f, std::fabs(side.y))) * kDegrees;
                    if (roll > seen.roll) seen.roll = roll, seen.rollAt = car->GetPosition();
                    float low = std::numeric_limits<float>::max(), high = -low;
                    for (int32_t i = 0; i < 4; ++i) {
                        const Vector3 wheel = car->WheelBody(i)->GetPosition();
                        const float floor = FloorUnder(wheel);
                        low = std::min(low, floor);
                        high = std::max(high, floor);
                        const float sink = floor - (wheel.y - definition->WheelRadius(i));
                        if (sink > seen.sink) seen.sink = sink, seen.sinkAt = wheel;
                    }
                    if (high - low > seen.spread) seen.spread = high - low, seen.spreadAt = car->GetPosition();
                }
                judge(drive, seen);
                context.vehicles.clear();
                car.reset();
            }
        }
        EXPECT_FALSE(shared_->log.Contains("LCP internal error"));
    }

    // The three speeds of a table: 30 km/h, halfway and the car's top speed.
    static std::vector<std::pair<float, bool>> Speeds(const CarDefinition& car) {
        const float top = TopSpeed(car);
        return {{30.0f * kKmh, false}, {0.5f * (30.0f * kKmh + top), false}, {top, true}};
    }

    static std::string Kmh(float speed) { return std::to_string(int(std::lround(speed * 0.36f))) + " km/h"; }

    static void ExpectOnItsWheelsOnTheGround(const Drive&, const Watched& seen) {
        EXPECT_LT(seen.roll, kMostRoll) << "leant over at " << seen.rollAt.x << ", " << seen.rollAt.y << ", " << seen.rollAt.z;
        EXPECT_LT(seen.sink, kSink) << "a wheel under the floor at " << seen.sinkAt.x << ", " << seen.sinkAt.y << ", " << seen.sinkAt.z;
        EXPECT_LT(seen.spread, kFloorSpread) << "a wheel over a drop of " << seen.spread << " at " << seen.spreadAt.x << ", "
                                             << seen.spreadAt.z;
    }
};

DemoCityFloor::Shared* DemoCityFloor::shared_ = nullptr;

} // namespace

// Across the square from the street on one side to the street on the other, along x and along z,
// on lines through the pool, over its slopes, along its rim and beside it. The lines along z
// come from the north so that they end before the benches along the square's south edge.
TEST_F(DemoCityFloor, EveryCarCrossesTheSquareAndItsPoolOnItsWheels) {
    DriveEveryCar(
        [](const CarDefinition& car) {
            std::vector<Drive> list;
            for (const auto& [speed, full] : Speeds(car))
                for (const float offset : {-200.0f, -120.0f, 0.0f, 120.0f, 200.0f}) {
                    const float seconds = 1.5f + 1000.0f / speed;
                    list.push_back({"along x, " + std::to_string(int(offset)) + " off the pool's middle, " + Kmh(speed),
                                    {0.0f, 0.0f, kPool.z + offset}, {1, 0, 0}, speed, full, seconds,
                                    [](const Vector3& p) { return p.x > 940.0f; }});
                    list.push_back({"along z, " + std::to_string(int(offset)) + " off the pool's middle, " + Kmh(speed),
                                    {kPool.x + offset, 0.0f, 960.0f}, {0, 0, -1}, speed, full, seconds,
                                    [](const Vector3& p) { return p.z < 140.0f; }});
                }
            return list;
        },
        ExpectOnItsWheelsOnTheGround);
}

// Across the park from the streets east and north of it, over its kerb and its lawn, on lines
// that pass between its trees, lamps and fountain, to the far side of the lawn.
TEST_F(DemoCityFloor, EveryCarCrossesTheParkOnItsWheels) {
    DriveEveryCar(
        [](const CarDefinition& car) {
            std::vector<Drive> list;
            for (const auto& [speed, full] : Speeds(car))
                for (const float offset : {-360.0f, -140.0f, 140.0f, 360.0f}) {
                    const float seconds = 1.5f + 900.0f / speed;
                    list.push_back({"along x, " + std::to_string(int(offset)) + " off the fountain, " + Kmh(speed),
                                    {0.0f, 0.0f, kPark.z + offset}, {-1, 0, 0}, speed, full, seconds,
                                    [](const Vector3& p) { return p.x < -850.0f; }});
                    list.push_back({"along z, " + std::to_string(int(offset)) + " off the fountain, " + Kmh(speed),
                                    {kPark.x + offset, 0.0f, 0.0f}, {0, 0, -1}, speed, full, seconds,
                                    [](const Vector3& p) { return p.z < -850.0f; }});
                }
            return list;
        },
        ExpectOnItsWheelsOnTheGround);
}

// Into the city's north-east corner along the street by the east wall, aimed at the corner itself
// or at the north wall beside it, from nearly square to the north wall to more than halfway
// round towards the east one; the car runs up from the street's far side where the slant allows.
// (The corner's two wall slabs each had a face where they met, turned into the other slab: a
// wheel pressed into the corner touched it and was pulled into the wall, and fell inside it.
// And the wall held a car's body only with the small fixed friction of the surfaces: a car
// struck at a slant slid up the face and rolled on its tyres.)
TEST_F(DemoCityFloor, EveryCarDrivenIntoTheWallsCornerStaysOnItsWheels) {
    DriveEveryCar(
        [](const CarDefinition& car) {
            std::vector<Drive> list;
            for (const auto& [speed, full] : Speeds(car))
                for (const float x : {kWall - 25.0f, kWall - 70.0f})
                    for (const float back : {0.0f, 40.0f})
                        for (const float degrees : {5.0f, 25.0f, 45.0f, 55.0f}) {
                            const float a = degrees / kDegrees;
                            const Vector3 heading(std::sin(a), 0.0f, std::cos(a)), aim(x, 0.0f, kWall - 25.0f - back);
                            // About 0.6 s of run-up, from no nearer the block than the street's far side.
                            const float run = std::min(0.6f * speed + 50.0f, (aim.x - 1860.0f) / std::sin(a));
                            list.push_back({Kmh(speed) + " at " + std::to_string(int(degrees)) + " degrees to " +
                                                (x > kWall - 30.0f ? "the corner" : "the north wall") + ", " +
                                                std::to_string(int(back)) + " short",
                                            aim - heading * run, heading, speed, full, 2.5f, [](const Vector3&) { return false; }});
                        }
            return list;
        },
        ExpectOnItsWheelsOnTheGround);
}
