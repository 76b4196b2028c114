// The demo taxi on the demo city as metrofare-demo writes it: full throttle climbs the gears on
// the road and the brake stops it, upright throughout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <string>

#include "game/vehicles/RespawnPoints.h"
#include "tests/support/EngineDoubles.h"
#include "tests/support/FrameSchedule.h"
#include "tests/support/WorldLoading.h"
#include "tests/vehicles/VehicleTestSupport.h"

using namespace vehicle_test;

namespace {

// The demo tree written and its city loaded with every car of the catalogue.
class DemoCity : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(std::system((std::string(METROFARE_DEMO_BINARY) + " . > demo.log").c_str()), 0);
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
        car.SetPosition({x, 10.0f, z});
        const Quaternion facing = car.GetOrientation();
        car.SetOrientation(Quaternion(Vector3(0, 1, 0), yaw) * facing);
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
                    if (crash.throttle) car->SetThrottle(1.0f);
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
        car->SetThrottle(1.0f);
        frame();
        fastest = std::max(fastest, car->GetLinearVelocity().Length() * 0.36f);
        ASSERT_GT(car->ChassisBody()->GetUp().y, 0.5f) << "frame " << f;
    }
    EXPECT_GE(car->drive.gear, 3);
    EXPECT_GT(fastest, 60.0f);
    for (int f = 0; f < 750 && car->GetLinearVelocity().Length() * 0.36f >= 5.0f; ++f) {
        car->SetBrake(1.0f);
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
                car->SetThrottle(1.0f);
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
                car->SetThrottle(1.0f);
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
