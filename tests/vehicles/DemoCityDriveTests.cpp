// The demo taxi on the demo city as metrofare-demo writes it: full throttle climbs the gears on
// the road and the brake stops it, upright throughout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "game/vehicles/ChaseCamera.h"
#include "game/vehicles/RespawnPoints.h"
#include "tests/support/EngineDoubles.h"
#include "tests/support/FrameSchedule.h"
#include "tests/support/WorldLoading.h"
#include "tests/support/VehicleTestSupport.h"
#include "tests/support/DemoTree.h"

using namespace vehicle_test;

namespace {

// The demo city's middle streets run along x = 0 and z = 0; their kerbs' faces lie half a road
// off the middle, the house fronts along them 40 beyond; the park's block is the second from
// the west (x from -925 to -50).
constexpr float kKerb = 50.0f, kFront = kKerb + 40.0f, kParkMiddle = -487.5f;

// The demo tree written and its city loaded with every car of the catalogue.
class DemoCity : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testing_support::CopyDemoTree(METROFARE_DEMO_BINARY, "."));
        ASSERT_TRUE(testing_support::LoadWholeWorld(city));
        CarDefinition::LoadAll();
    }

    // The car at (x, 10, 0) turned to face +x (the edge wall), whichever way its model points,
    // rolling at `speed` along x.
    static void FaceTheWall(Vehicle& car, float x, float speed) {
        car.SetPosition({x, 10.0f, 0.0f});
        float best = -2.0f;
        Quaternion facing;
        for (int k = 0; k < 4; ++k) {
            const Quaternion q(Vector3(0, 1, 0), float(k) * 1.5707963f);
            car.SetOrientation(q);
            if (car.ChassisBody()->GetForward().x > best) best = car.ChassisBody()->GetForward().x, facing = q;
        }
        car.SetOrientation(facing);
        // Placed again once turned: the wheels go where the turned chassis holds them (turning
        // the car leaves them where they were, and the joints would fling them in).
        car.SetPosition({x, 10.0f, 0.0f});
        car.ChassisBody()->SetLinearVelocity({speed, 0, 0});
        car.ChassisBody()->SetAngularVelocity({0, 0, 0});
        for (int32_t i = 0; i < 4; ++i) {
            car.WheelBody(i)->SetLinearVelocity({speed, 0, 0});
            car.WheelBody(i)->SetAngularVelocity({0, 0, 0});
        }
    }

    // The car as FaceTheWall puts it, then turned `yaw` radians about the vertical and rolling
    // at `speed` the way its nose points.
    static void AimAtTheWall(Vehicle& car, float x, float z, float yaw, float speed) {
        FaceTheWall(car, x, speed);
        const Quaternion facing = car.GetOrientation();
        car.SetOrientation(Quaternion(Vector3(0, 1, 0), yaw) * facing);
        car.SetPosition({x, 10.0f, z});
        Vector3 ahead = car.ChassisBody()->GetForward();
        ahead.y = 0.0f;
        ahead.Normalize();
        car.ChassisBody()->SetLinearVelocity(ahead * speed);
        for (int32_t i = 0; i < 4; ++i) car.WheelBody(i)->SetLinearVelocity(ahead * speed);
    }


    // Crashes of the taxi into the edge wall, head on or at a slant.
    struct WallCrash {
        const char* name;
        float kmh, yawDegrees;
        bool throttle;
    };

    // What a crash showed, frame by frame: the lowest the chassis's up came, the highest any
    // wheel's centre rose, and the furthest towards the wall the chassis's and the wheels'
    // centres went.
    struct CrashLog {
        float lowestUp = 1.0f;
        float highestWheel = -1e9f;
        float furthest = -1e9f;
    };

    // Runs each crash at each of the players' frame schedules: the taxi starts half a second from
    // the wall in the middle street, and `judge` sees it after 2.5 s with what the frames showed.
    void CrashTheTaxi(std::initializer_list<WallCrash> crashes, const std::function<void(Vehicle&, const CrashLog&)>& judge) {
        const CarDefinition* taxi = CarCatalogue::Instance().FindByName(SharedString("CabMetro"));
        ASSERT_NE(taxi, nullptr);
        VehicleContext context(city, session);
        testing_support::TestDrivingRules rules;
        context.rules = &rules;
        session.lightDetail = 0;
        Camera camera;
        for (const testing_support::FrameSchedule& schedule : testing_support::PlayerFrameSchedules(0.6f)) {
            for (const WallCrash& crash : crashes) {
                SCOPED_TRACE(std::string(schedule.name) + ", " + crash.name);
                std::unique_ptr<Vehicle> car = Vehicle::Create(context, taxi);
                ASSERT_NE(car, nullptr);
                city.physics.AddObject(car.get());
                city.Add(car.get());
                context.vehicles.push_back(car.get());
                const float speed = crash.kmh / 0.36f, yaw = crash.yawDegrees * 3.14159265f / 180.0f;
                AimAtTheWall(*car, 2000.0f - 20.0f - 0.5f * speed * std::cos(yaw), 0.0f, yaw, speed);
                CrashLog seen;
                for (int32_t f = 0; f < schedule.FrameAt(2.5f); ++f) {
                    car->ApplyControls({.throttle = crash.throttle ? 1.0f : 0.0f});
                    camera.position = car->GetPosition() + Vector3(0, 100, 0);
                    city.Update(&camera, schedule(f));
                    seen.lowestUp = std::min(seen.lowestUp, car->ChassisBody()->GetUp().y);
                    seen.furthest = std::max(seen.furthest, car->GetPosition().x);
                    for (int32_t i = 0; i < 4; ++i) {
                        const Vector3 wheel = car->WheelBody(i)->GetPosition();
                        seen.highestWheel = std::max(seen.highestWheel, wheel.y);
                        seen.furthest = std::max(seen.furthest, wheel.x);
                    }
                }
                judge(*car, seen);
                context.vehicles.clear();
                car.reset();
            }
        }
    }

    // The car on the ground at (x, 10, z), its nose along the level direction `heading`, rolling
    // that way at `speed`.
    static void Launch(Vehicle& car, float x, float z, const Vector3& heading, float speed) {
        FaceTheWall(car, x, speed);
        const Quaternion facing = car.GetOrientation();
        const float yaw = std::atan2(-heading.z, heading.x);
        float best = -2.0f;
        Quaternion turned;
        for (const float sign : {1.0f, -1.0f}) {
            const Quaternion q = Quaternion(Vector3(0, 1, 0), sign * yaw) * facing;
            car.SetOrientation(q);
            const float along = Vector3::Dot(car.ChassisBody()->GetForward(), heading);
            if (along > best) best = along, turned = q;
        }
        car.SetOrientation(turned);
        car.SetPosition({x, 10.0f, z});
        for (RigidBody* body : {car.ChassisBody(), car.WheelBody(0), car.WheelBody(1), car.WheelBody(2), car.WheelBody(3)}) {
            body->SetLinearVelocity(heading * speed);
            body->SetAngularVelocity({0, 0, 0});
        }
    }

    // The fastest a demo car goes in the city, in units a second: from rest with the throttle
    // held along the longest straight (the street at x = -975, which runs the city's whole
    // length). Its top gear's target speed is not this: the cab reaches twice that.
    float TopSpeed(const CarDefinition& definition) {
        const std::string name = definition.name.c_str();
        if (const auto known = topSpeeds_.find(name); known != topSpeeds_.end()) return known->second;
        VehicleContext context(city, session);
        testing_support::TestDrivingRules rules;
        context.rules = &rules;
        std::unique_ptr<Vehicle> car = Vehicle::Create(context, &definition);
        EXPECT_NE(car, nullptr) << name;
        if (car == nullptr) return 0.0f;
        city.physics.AddObject(car.get());
        city.Add(car.get());
        context.vehicles.push_back(car.get());
        Launch(*car, -975.0f, -1880.0f, Vector3(0, 0, 1), 0.0f);
        Camera camera;
        float fastest = 0.0f;
        for (int32_t f = 0; f < 75 * 40 && car->GetPosition().z < 1850.0f; ++f) {
            car->ApplyControls({.throttle = 1.0f});
            camera.position = car->GetPosition() + Vector3(0, 100, 0);
            city.Update(&camera, Step);
            fastest = std::max(fastest, car->GetLinearVelocity().Length());
        }
        context.vehicles.clear();
        car.reset();
        return topSpeeds_[name] = fastest;
    }
    std::map<std::string, float> topSpeeds_;

    // One approach of a car to a kerb or a wall: where it starts, which way and how fast it
    // rolls, whether the throttle is held, and for how long it is watched.
    struct Approach {
        std::string name;
        float x, z;
        Vector3 heading;
        float speed;
        bool throttle;
        float seconds;
    };

    // What the frames of one approach showed: the largest turn of the heading from the start
    // (either way, in degrees), the steepest the nose or tail stood (degrees from level), whether
    // the chase camera stood inside the car's body or behind the city's geometry as seen from
    // the car, and the car's up at the end.
    struct Watched {
        float turned = 0.0f;
        float steepest = 0.0f;
        int32_t cameraInBody = 0, cameraInWall = 0;
        Vector3 firstCameraFault;
        float finalUp = 1.0f;
    };

    // Neither on its nose, tail or roof, and the chase camera never inside the car or a wall.
    static void ExpectOnItsWheelsWithTheCameraClear(const Watched& seen) {
        EXPECT_LT(seen.steepest, 60.0f) << "stood on its nose or tail";
        EXPECT_GT(seen.finalUp, -0.25f) << "on its roof";
        EXPECT_EQ(seen.cameraInBody, 0) << "the camera in the car's body, first at " << seen.firstCameraFault.x << ", "
                                        << seen.firstCameraFault.y << ", " << seen.firstCameraFault.z;
        EXPECT_EQ(seen.cameraInWall, 0) << "the camera in the wall, first at " << seen.firstCameraFault.x << ", "
                                        << seen.firstCameraFault.y << ", " << seen.firstCameraFault.z;
    }

    // Whether a world point lies inside the car's body (the box round its model) grown by
    // `margin` all round.
    static bool InsideBody(Vehicle& car, const Vector3& point, float margin) {
        const BoundingBox& box = car.Definition().chassisBox;
        const Matrix4 turn = car.GetOrientation().ToMatrix();
        const Vector3 d = point - car.GetPosition();
        for (int axis = 0; axis < 3; ++axis) {
            const float along = d.x * turn.m[axis][0] + d.y * turn.m[axis][1] + d.z * turn.m[axis][2];
            if (std::fabs(along - box.centre[axis]) > box.halfExtents[axis] + margin) return false;
        }
        return true;
    }

    // Runs every demo car through every approach at each schedule, the chase camera following
    // it in its first view; `judge` sees each run.
    void Approaches(const std::vector<testing_support::FrameSchedule>& schedules,
                    const std::function<std::vector<Approach>(const CarDefinition&)>& approaches,
                    const std::function<void(const Approach&, const Watched&)>& judge) {
        VehicleContext context(city, session);
        testing_support::TestDrivingRules rules;
        context.rules = &rules;
        session.lightDetail = 0;
        ChaseCamera camera(testing_support::NoEngine(), &city.physics);
        for (const testing_support::FrameSchedule& schedule : schedules) {
            for (const char* name : {"AmbulanceVan", "CabMetro", "PoliceCruiser", "RacerZZ"}) {
                const CarDefinition* definition = CarCatalogue::Instance().FindByName(SharedString(name));
                ASSERT_NE(definition, nullptr) << name;
                for (const Approach& a : approaches(*definition)) {
                    SCOPED_TRACE(std::string(schedule.name) + ", " + name + ", " + a.name);
                    std::unique_ptr<Vehicle> car = Vehicle::Create(context, definition);
                    ASSERT_NE(car, nullptr);
                    city.physics.AddObject(car.get());
                    city.Add(car.get());
                    context.vehicles.push_back(car.get());
                    Launch(*car, a.x, a.z, a.heading, a.speed);
                    camera.Reset();
                    camera.SetTarget(car.get());
                    const auto heading = [&] {
                        const Vector3 f = car->ChassisBody()->GetForward();
                        return std::atan2(f.z, f.x);
                    };
                    const float start = heading();
                    float last = start, turned = 0.0f;
                    Watched seen;
                    for (int32_t f = 0; f < schedule.FrameAt(a.seconds); ++f) {
                        car->ApplyControls({.throttle = a.throttle ? 1.0f : 0.0f});
                        city.Update(&camera, schedule(f));
                        camera.Update(schedule(f));
                        // The heading's turn, followed through the half turn.
                        const float now = heading();
                        float step = now - last;
                        while (step > 3.14159265f) step -= 6.2831853f;
                        while (step < -3.14159265f) step += 6.2831853f;
                        turned += step;
                        last = now;
                        seen.turned = std::max(seen.turned, std::fabs(turned) * 57.29578f);
                        const Vector3 forward = car->ChassisBody()->GetForward();
                        seen.steepest = std::max(seen.steepest, std::asin(std::min(1.0f, std::fabs(forward.y))) * 57.29578f);
                        // The camera settles behind the car within its first frames.
                        if (f < 4) continue;
                        const Vector3 from = car->GetPosition(), to = camera.position;
                        const float length = (to - from).Length();
                        RayHit hit;
                        const bool walled = length > 0.0f &&
                                            city.physics.CastRay(from, to - from, length, ChaseCamera::SightRayBits, car->Space(), hit);
                        const bool inBody = InsideBody(*car, to, 0.5f);
                        if ((walled || inBody) && seen.cameraInBody + seen.cameraInWall == 0) seen.firstCameraFault = to - from;
                        seen.cameraInWall += walled ? 1 : 0;
                        seen.cameraInBody += inBody ? 1 : 0;
                    }
                    seen.finalUp = car->ChassisBody()->GetUp().y;
                    judge(a, seen);
                    camera.SetTarget(nullptr);
                    context.vehicles.clear();
                    car.reset();
                }
            }
        }
    }

    testing_support::TempWorkDir dir;
    EngineThread engine;
    testing_support::LogCapture log{3};
    GameSession session;
    World city{session, testing_support::NoEngine()};
};

}  // namespace

TEST_F(DemoCity, TheTaxiClimbsTheGearsAlongARoadAndBrakesToAStop) {
    const CarDefinition* taxi = CarCatalogue::Instance().FindByName(SharedString("CabMetro"));
    ASSERT_NE(taxi, nullptr);

    VehicleContext context(city, session);
    testing_support::TestDrivingRules rules;
    context.rules = &rules;
    session.lightDetail = 0;
    std::vector<const RespawnPoint*> points;
    GetRespawnPoints(city, 1, 1, points);
    ASSERT_FALSE(points.empty());
    std::unique_ptr<Vehicle> car = Vehicle::Create(context, taxi);
    ASSERT_NE(car, nullptr);
    city.physics.AddObject(car.get());
    car->respawn.respawnPoint = points.front();
    car->Respawn(false);
    city.Add(car.get());
    context.vehicles.push_back(car.get());

    Camera camera;
    auto frame = [&] {
        camera.position = car->GetPosition() + Vector3(0, 100, 0);
        city.Update(&camera, Step);
    };
    for (int f = 0; f < 75; ++f) frame();
    float fastest = 0.0f;
    // Eight seconds: the street ahead holds the run and the stop.
    for (int f = 0; f < 600; ++f) {
        car->ApplyControls({.throttle = 1.0f});
        frame();
        fastest = std::max(fastest, car->GetLinearVelocity().Length() * 0.36f);
        ASSERT_GT(car->ChassisBody()->GetUp().y, 0.5f) << "frame " << f;
    }
    EXPECT_GE(car->drive.gear, 3);
    EXPECT_GT(fastest, 60.0f);
    for (int f = 0; f < 750 && car->GetLinearVelocity().Length() * 0.36f >= 5.0f; ++f) {
        car->ApplyControls({.brake = 1.0f});
        frame();
    }
    EXPECT_LT(car->GetLinearVelocity().Length() * 0.36f, 5.0f);
    EXPECT_GT(car->ChassisBody()->GetUp().y, 0.9f);
    EXPECT_FALSE(log.Contains("Fixing body"));
    // Rolling on the road is no impact: the car keeps its health.
    EXPECT_GT(car->damage.health, 0.99f * car->damage.maxHealth);
    context.vehicles.clear();
    car.reset();
}

// The city's edge wall holds every demo car that meets it head on at full speed, whatever the
// frame times: none ends on the grass beyond it or below the ground.
TEST_F(DemoCity, EveryCarHitsTheEdgeWallAtFullSpeedAndStaysInside) {
    ASSERT_GT(CarCatalogue::Instance().Count(), 0);
    // The demo city: four blocks of 800 a side with roads of 160 between and round them, so its
    // wall stands at x = 2000 and the middle street (z = 0) runs straight into it.
    const float wallX = 2000.0f;
    const float fullSpeed = 300.0f / 0.36f; // 300 km/h, above every demo car's top speed

    VehicleContext context(city, session);
    testing_support::TestDrivingRules rules;
    context.rules = &rules;
    session.lightDetail = 0;
    Camera camera;
    for (const testing_support::FrameSchedule& schedule :
         {testing_support::UnevenFrames(), testing_support::SteadyFrames("1/20", 1.0f / 20.0f)}) {
        for (CarDefinition* definition : CarCatalogue::Instance().Entries()) {
            SCOPED_TRACE(std::string(schedule.name) + " " + definition->name.c_str());
            std::unique_ptr<Vehicle> car = Vehicle::Create(context, definition);
            ASSERT_NE(car, nullptr);
            city.physics.AddObject(car.get());
            city.Add(car.get());
            context.vehicles.push_back(car.get());
            FaceTheWall(*car, wallX - 600.0f, fullSpeed);
            float lowest = 1e9f;
            for (int32_t f = 0; f < schedule.FrameAt(2.5f); ++f) {
                car->ApplyControls({.throttle = 1.0f});
                camera.position = car->GetPosition() + Vector3(0, 100, 0);
                city.Update(&camera, schedule(f));
                lowest = std::min(lowest, car->GetPosition().y);
            }
            // A hard hit may press the nose into the wall for a step; the car ends on the city's side.
            EXPECT_LT(car->GetPosition().x, wallX) << "through the wall";
            EXPECT_GT(lowest, -50.0f) << "below the ground";
            context.vehicles.clear();
            car.reset();
        }
    }
}

// Driving into the edge wall at town speed: what the wall takes off the taxi's health hardly
// depends on how many frames the crash came in. (A frame's impacts are squared step by step, not
// summed across the physics sub-steps first: at 10 frames a second that made the same crash cost
// four times what it costs at 75.)
TEST_F(DemoCity, WhatTheEdgeWallTakesOffTheTaxiHardlyDependsOnTheFrameRate) {
    const CarDefinition* taxi = CarCatalogue::Instance().FindByName(SharedString("CabMetro"));
    ASSERT_NE(taxi, nullptr);
    const float wallX = 2000.0f;

    VehicleContext context(city, session);
    testing_support::TestDrivingRules rules;
    context.rules = &rules;
    session.lightDetail = 0;
    Camera camera;
    struct Loss {
        const char* name;
        float crash, max;
    };
    std::vector<Loss> losses;
    for (const testing_support::FrameSchedule& schedule :
         {testing_support::SteadyFrames("1/75", Step), testing_support::SteadyFrames("1/30", 1.0f / 30.0f),
          testing_support::SteadyFrames("1/10", 1.0f / 10.0f), testing_support::UnevenFrames()}) {
        SCOPED_TRACE(schedule.name);
        std::unique_ptr<Vehicle> car = Vehicle::Create(context, taxi);
        ASSERT_NE(car, nullptr);
        city.physics.AddObject(car.get());
        city.Add(car.get());
        context.vehicles.push_back(car.get());
        auto run = [&](float seconds) {
            for (int32_t f = 0; f < schedule.FrameAt(seconds); ++f) {
                car->ApplyControls({.throttle = 1.0f});
                camera.position = car->GetPosition() + Vector3(0, 100, 0);
                city.Update(&camera, schedule(f));
            }
        };
        FaceTheWall(*car, wallX - 120.0f, 60.0f / 0.36f);
        run(1.5f);
        const float crash = car->damage.maxHealth - car->damage.health;
        losses.push_back({schedule.name, crash, car->damage.maxHealth});
        context.vehicles.clear();
        car.reset();
    }
    const Loss& reference = losses.front();
    for (const Loss& l : losses) {
        SCOPED_TRACE(l.name);
        EXPECT_GT(l.crash, 0.0f) << "a crash at 60 km/h costs something";
        EXPECT_LT(l.crash, 2.0f * reference.crash + 0.01f * reference.max);
    }
}

// A crash at town speed does not stand the taxi on its nose or its tail: neither the wall's push
// on the chassis (struck above its centre of mass) nor its driven front wheels against the wall
// (they climbed it) tip it past 45 degrees.
TEST_F(DemoCity, ATownSpeedCrashIntoAWallLeavesTheTaxiOnItsWheels) {
    CrashTheTaxi({{"50 km/h square", 50.0f, 0.0f, false},
                  {"50 km/h square, throttle on", 50.0f, 0.0f, true},
                  {"50 km/h at 30 degrees, throttle on", 50.0f, 30.0f, true}},
                 [](Vehicle& car, const CrashLog& seen) {
                     EXPECT_GT(seen.lowestUp, 0.7071f) << "tipped more than 45 degrees";
                     EXPECT_LT(car.GetPosition().x, 2000.0f) << "through the wall";
                 });
}

// Crashes into a wall, square or scraping, at the players' frame times: the chassis box pressed
// flat to the wall or the road (four corner contacts, each with two friction rows bounded at the
// surfaces' force limit) leaves the library's exact solver a system it solves, so it never reports
// "LCP internal error" and drops no forces.
TEST_F(DemoCity, CrashesIntoAWallLeaveTheSolverSound) {
    CrashTheTaxi({{"50 km/h square", 50.0f, 0.0f, false},
                  {"100 km/h square", 100.0f, 0.0f, true},
                  {"100 km/h at 30 degrees", 100.0f, 30.0f, true},
                  {"150 km/h scraping at 12 degrees", 150.0f, 12.0f, true},
                  {"200 km/h scraping at 6 degrees", 200.0f, 6.0f, true}},
                 [this](Vehicle&, const CrashLog&) {
                     EXPECT_FALSE(log.Contains("LCP internal error"));
                     log.Clear();
                 });
}

// A fast crash into the edge wall with the throttle held, head on or scraping, at the players'
// frame times: neither the chassis nor a wheel gets into the wall in any frame, no wheel climbs
// the face, the taxi never stands up past about 53 degrees and it ends on its wheels. (Head on,
// the chassis's nose meets the wall first and pitches the car up; the front wheels passed
// through the face into the wall, or slid up it and stood the car on its tail or its roof.)
TEST_F(DemoCity, AFastCrashWithTheThrottleHeldLeavesTheTaxiOutOfTheWallAndOnItsWheels) {
    CrashTheTaxi({{"200 a second square", 200.0f * 0.36f, 0.0f, true},
                  {"300 a second square", 300.0f * 0.36f, 0.0f, true},
                  {"200 a second scraping at 12 degrees", 200.0f * 0.36f, 12.0f, true}},
                 [](Vehicle& car, const CrashLog& seen) {
                     EXPECT_LT(seen.furthest, 2000.0f) << "into the wall";
                     EXPECT_LT(seen.highestWheel, 30.0f) << "a wheel climbed the wall";
                     EXPECT_GT(seen.lowestUp, 0.6f) << "stood up against the wall";
                     EXPECT_GT(car.ChassisBody()->GetUp().y, 0.9f) << "not back on its wheels";
                 });
}

namespace {

// The players' frame rates the kerb and wall runs take: 30 and 60 frames a second and uneven.
std::vector<testing_support::FrameSchedule> KerbAndWallSchedules() {
    return {testing_support::SteadyFrames("1/30", 1.0f / 30.0f), testing_support::SteadyFrames("1/60", 1.0f / 60.0f),
            testing_support::UnevenFrames()};
}

}  // namespace

// Every demo car driven at town speed at the park's kerb (2 high, along the middle street's
// south side) from a glance to head on, rolling or with the throttle held: the kerb jolts the
// car, it does not spin it round (no turn of its heading beyond 90 degrees) nor stand it up, and
// the chase camera stays out of the car's body and on the car's side of the city's geometry.
TEST_F(DemoCity, AKerbAtTownSpeedJoltsEveryCarButDoesNotSpinIt) {
    const auto kerbs = [](const CarDefinition& car) {
        const Vector3 half = car.chassisBox.halfExtents;
        std::vector<Approach> list;
        for (const float kmh : {30.0f, 50.0f})
            for (const float degrees : {10.0f, 30.0f, 60.0f, 90.0f})
                for (const bool throttle : {false, true}) {
                    const float a = degrees * 3.14159265f / 180.0f, speed = kmh / 0.36f;
                    const Vector3 heading(std::cos(a), 0.0f, -std::sin(a));
                    // The front corner meets the kerb (its face at z = -kKerb) about a third of a
                    // second in.
                    const float reach = half.x * std::cos(a) + half.z * std::sin(a);
                    const float z = -kKerb + reach + 0.35f * speed * std::sin(a);
                    list.push_back({SharedString::Format("%.0f km/h at %.0f degrees%s", double(kmh), double(degrees),
                                                         throttle ? ", throttle on" : "")
                                        .c_str(),
                                    -380.0f, z, heading, speed, throttle, 1.5f});
                }
        return list;
    };
    Approaches(KerbAndWallSchedules(), kerbs, [](const Approach&, const Watched& seen) {
        EXPECT_LT(seen.turned, 90.0f) << "spun round";
        EXPECT_LT(seen.steepest, 45.0f) << "stood up";
        EXPECT_GT(seen.finalUp, 0.7f) << "not on its wheels";
        EXPECT_EQ(seen.cameraInBody, 0) << "the camera in the car's body, first at " << seen.firstCameraFault.x << ", "
                                        << seen.firstCameraFault.y << ", " << seen.firstCameraFault.z;
        EXPECT_EQ(seen.cameraInWall, 0) << "the camera behind the city's geometry, first at " << seen.firstCameraFault.x
                                        << ", " << seen.firstCameraFault.y << ", " << seen.firstCameraFault.z;
    });
}

// Every demo car driven with the throttle held into the city's edge wall (square, at a slant and
// glancing) and, over the kerb and the pavement, into a house's front (square and at a slant),
// at town speed, fast and at its top speed: it stays on its wheels or ends on its side, never
// standing on its nose or tail past 60 degrees nor lying on its roof, and the chase camera stays
// out of the car's body and out of the walls.
TEST_F(DemoCity, AWallHitAtAnySpeedLeavesEveryCarOffItsTailAndRoof) {
    // A house's front along the middle street's north side: the first point of the block east of
    // the pool whose ray from the street meets a face 40 beyond the kerb (z = kFront), half a house
    // from its corner.
    float frontX = 0.0f;
    for (float x = 1080.0f; x < 1840.0f && frontX == 0.0f; x += 40.0f) {
        RayHit hit;
        if (city.physics.CastRay({x, 30.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, 200.0f, ChaseCamera::SightRayBits, nullptr, hit) &&
            std::fabs(hit.position.z - kFront) < 1.0f)
            frontX = x + 160.0f;
    }
    ASSERT_NE(frontX, 0.0f) << "no house front on the street";
    const auto walls = [this, frontX](const CarDefinition& car) {
        std::vector<Approach> list;
        const float top = TopSpeed(car);
        for (const float speed : {50.0f / 0.36f, 0.5f * (50.0f / 0.36f + top), top}) {
            const std::string kmh = SharedString::Format("%.0f km/h", double(speed * 0.36f)).c_str();
            for (const float degrees : {0.0f, 30.0f, 60.0f}) {
                const float a = degrees * 3.14159265f / 180.0f;
                list.push_back({"the edge wall at " + kmh + SharedString::Format(" at %.0f degrees", double(degrees)).c_str(),
                                2000.0f - 30.0f - 0.5f * speed * std::cos(a), -0.25f * speed * std::sin(a),
                                Vector3(std::cos(a), 0.0f, std::sin(a)), speed, true, 2.5f});
            }
            // From the street a third of a second away, the kerb and the pavement on the way.
            for (const float degrees : {0.0f, 30.0f}) {
                const float a = degrees * 3.14159265f / 180.0f;
                const Vector3 heading(std::sin(a), 0.0f, std::cos(a));
                const float back = 0.3f * speed + car.chassisBox.halfExtents.z;
                list.push_back({"a house at " + kmh + SharedString::Format(" at %.0f degrees", double(degrees)).c_str(),
                                frontX - heading.x * back, kFront - heading.z * back, heading, speed, true, 2.5f});
            }
        }
        return list;
    };
    Approaches(KerbAndWallSchedules(), walls, [](const Approach&, const Watched& seen) { ExpectOnItsWheelsWithTheCameraClear(seen); });
}

// Every demo car at its top speed with the throttle held, from the park's lawn off its kerb down
// onto the middle street, across it and up the far kerb into a house's front (square and at a
// slant): each kerb jolts the car, neither throws it onto its nose or its tail (past 60 degrees)
// on the way or against the house, and it does not end on its roof; the chase camera stays out
// of the car's body and out of the walls. (The kerb's edge threw a car's heavy wheels up and back
// and the racer landed on its nose against the house.)
TEST_F(DemoCity, OffAKerbAndUpTheNextAtTopSpeedEveryCarMeetsAHouseOffItsNose) {
    // The middle of the first house front facing the street north of the park (a face 40 beyond
    // the kerb, z = kFront), found along the street.
    float first = 0.0f, last = 0.0f;
    for (float x = -860.0f; x < -100.0f; x += 10.0f) {
        RayHit hit;
        const bool front = city.physics.CastRay({x, 30.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, 200.0f, ChaseCamera::SightRayBits,
                                                nullptr, hit) &&
                           std::fabs(hit.position.z - kFront) < 1.0f;
        if (front && first == 0.0f) first = x;
        if (front) last = x;
        if (!front && first != 0.0f) break;
    }
    ASSERT_NE(first, 0.0f) << "no house front north of the park";
    const float frontX = 0.5f * (first + last), parkMiddle = kParkMiddle;
    const auto runs = [this, frontX, parkMiddle](const CarDefinition& car) {
        std::vector<Approach> list;
        const float speed = TopSpeed(car);
        for (const float degrees : {0.0f, 30.0f}) {
            const float a = degrees * 3.14159265f / 180.0f;
            // Slanted towards the house from the park's middle side.
            const float side = frontX < parkMiddle ? -1.0f : 1.0f;
            const Vector3 heading(side * std::sin(a), 0.0f, std::cos(a));
            // A quarter of a second from the park's kerb (its face at z = -kKerb), on the lawn.
            const float z = -kKerb - 0.25f * speed * heading.z - car.chassisBox.halfExtents.z;
            const float x = frontX - heading.x * (kFront - z) / heading.z;
            list.push_back({SharedString::Format("%.0f km/h at %.0f degrees", double(speed * 0.36f), double(degrees)).c_str(), x,
                            z, heading, speed, true, 2.5f});
        }
        return list;
    };
    Approaches(KerbAndWallSchedules(), runs, [](const Approach&, const Watched& seen) { ExpectOnItsWheelsWithTheCameraClear(seen); });
}
