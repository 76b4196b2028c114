// The four demo cars at the frame times players' machines give (steady 1/90, 1/45 and 1/20 s,
// uneven, and one stall of a quarter second), each on its own long street of a city the demo's
// generator lays out, through the world's own update and a chase camera updated after it as the
// game does: dropped onto the street from a respawn record's height, left alone they settle within 3 s
// and then stay put; held straight along the street they keep their lane, never roll and reach
// the same speed at every schedule; turned hard at full speed they stay nearly level; the
// camera's heading never jumps while the car hardly turns; the road alone costs no health and
// no damage smoke rises.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "game/vehicles/CarCamera.h"
#include "game/world/LevelData.h"
#include "game/world/ParticleSystem.h"
#include "tests/support/FrameSchedule.h"
#include "tests/support/RecordingFacility.h"
#include "tests/support/WorldLoading.h"
#include "tests/support/VehicleTestSupport.h"
#include "tests/vehicles/DemoCarFiles.h"
#include "tools/demo/DemoTree.h"
#include "tools/writers/WorldWriter.h"

namespace {

using testing_support::FrameSchedule;
using vehicle_test::EngineThread;

const auto& CarNames = vehicle_test::DemoCarNames;

using vehicle_test::LongStreets;

float Degrees(float radians) { return radians * 180.0f / Pi; }

// Heading about the vertical, in degrees, of a direction: 0 along -z, 90 along +x.
float HeadingOf(const Vector3& d) { return Degrees(std::atan2(d.x, -d.z)); }

float TurnBetween(float a, float b) {
    float d = std::fmod(b - a, 360.0f);
    if (d > 180.0f) d -= 360.0f;
    if (d < -180.0f) d += 360.0f;
    return std::fabs(d);
}

float CameraHeading(const ChaseCamera& camera) {
    const Matrix4 m = camera.WorldOrientation().ToMatrix();
    return HeadingOf(Vector3(-m.m[2][0], -m.m[2][1], -m.m[2][2]));
}

// Damage smoke leaves the engine opaque and rising at 20 a second and more; tyre smoke does not
// rise and the debris of a new damage stage is half transparent.
int DamageSmoke(const World& world) {
    int n = 0;
    if (const SmokeParticleSystem* smoke = world.particles.smoke.get())
        for (const ParticleGroup* g : smoke->ActiveGroups())
            n += g->velocity.y >= 20.0f && g->colour[3] == 1.0f;
    return n;
}

// What one car did in one run.
struct CarLog {
    std::string name;
    float laneZ = 0.0f;
    float laneHalfWidth = 0.0f;
    // Left alone: when it was last moving (speed above 1 unit a second or turning), and how far
    // it went and turned between 3 s and the end of the rest.
    float lastMoving = 0.0f;
    float restMoved = 0.0f, restTurned = 0.0f;
    // Driving: the furthest from the lane's middle, the least upright, the speed at the end.
    float worstLane = 0.0f;
    float leastUp = 1.0f;
    float finalSpeed = 0.0f;
    // Turning: the largest lean from the vertical in degrees and how far the heading swung
    // from the street's.
    float worstLean = 0.0f;
    float turned = 0.0f;
    // Throughout: the largest camera step in a frame where the car turned less than 3 degrees
    // (after the camera's first swing round behind the car), the lowest health and the damage
    // smoke seen at full health.
    float worstCameraStep = 0.0f;
    float lowestHealth = 1e9f;
    int smokeAtFullHealth = 0;
};

class FrameTimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(vehicle_test::LoadDemoCarsOnLongStreets(city));
        CarDefinition::LoadAll();
        for (const char* name : CarNames) {
            cars.push_back(CarCatalogue::Instance().FindByName(SharedString(name)));
            ASSERT_NE(cars.back(), nullptr) << name;
        }
        context.rules = &rules;
        // Every effect on, smoke among them.
        session.lightDetail = 3;
        session.shadowDetail = 0;
        city.particles.Create(facility.facility.get(), Vector3(0.0f, World::Gravity, 0.0f), city.decals.get());
    }
    void TearDown() override {
        city.particles.Destroy();
        context.vehicles.clear();
        context.ownedVehicles.clear();
    }

    // The middle of the eastbound lane of road line `line` (its road graph's nodes run there).
    float LaneZ(int line) {
        const tools::CityOptions o = LongStreets();
        const float half = (float(o.blocks) * o.blockSize + float(o.blocks + 1) * o.roadWidth) * 0.5f;
        return -half + o.roadWidth * 0.5f + float(line) * (o.blockSize + o.roadWidth) + o.roadWidth * 0.25f;
    }

    // The four cars, each dropped at the start of its own street facing +x; `restSeconds` left
    // alone, then `driveSeconds` with the accelerator held, then `turnSeconds` more with the
    // wheel turned hard to the left as well.
    std::vector<CarLog> Run(const FrameSchedule& schedule, float restSeconds, float driveSeconds, float turnSeconds = 0.0f) {
        const tools::CityOptions o = LongStreets();
        const float half = (float(o.blocks) * o.blockSize + float(o.blocks + 1) * o.roadWidth) * 0.5f;
        std::vector<CarLog> logs(4);
        std::vector<Vehicle*> run;
        std::vector<std::unique_ptr<ChaseCamera>> cameras;
        std::vector<RespawnPoint> points(4);
        for (int i = 0; i < 4; ++i) {
            std::unique_ptr<Vehicle> owned = Vehicle::Create(context, cars[size_t(i)]);
            Vehicle* car = owned.get();
            city.physics.AddObject(car);
            city.Add(car);
            context.vehicles.push_back(car);
            context.ownedVehicles.push_back(std::move(owned));
            // Eastbound (the car's forward, -z, turned to +x), 5 above the road as the city's
            // respawn records stand: the respawn drops the car from 10.
            points[size_t(i)].position = Vector3(-half + 400.0f, 5.0f, LaneZ(i));
            points[size_t(i)].orientation = Quaternion(Vector3(0, 1, 0), -HalfPi);
            car->respawn.respawnPoint = &points[size_t(i)];
            car->Respawn(false);
            auto camera = std::make_unique<ChaseCamera>(city.engine, &city.physics);
            camera->SetTarget(car);
            run.push_back(car);
            cameras.push_back(std::move(camera));
            logs[size_t(i)].name = CarNames[i];
            logs[size_t(i)].laneZ = LaneZ(i);
            logs[size_t(i)].laneHalfWidth = o.roadWidth * 0.25f;
        }

        std::vector<Vector3> restFrom(4);
        std::vector<float> restHeading(4), lastHeading(4), lastCamera(4);
        bool restMarked = false;
        float t = 0.0f;
        for (int32_t frame = 0; t < restSeconds + driveSeconds + turnSeconds; ++frame) {
            const float dt = schedule(frame);
            const bool driving = t >= restSeconds && t < restSeconds + driveSeconds;
            const bool turning = t >= restSeconds + driveSeconds;
            for (Vehicle* car : run) {
                car->ApplyControls({.throttle = driving || turning ? 1.0f : 0.0f, .steerInput = turning ? 1.0f : 0.0f});
            }
            city.Update(cameras[0].get(), dt);
            for (auto& camera : cameras) camera->Update(dt);
            t += dt;
            for (size_t i = 0; i < 4; ++i) {
                Vehicle& car = *run[i];
                CarLog& log = logs[i];
                const Vector3 p = car.GetPosition();
                const float heading = HeadingOf(car.ChassisBody()->GetForward());
                const float cameraHeading = CameraHeading(*cameras[i]);
                if (frame > 0) {
                    const float turned = TurnBetween(lastHeading[i], heading);
                    // From where the camera stood when it was made it swings round behind the
                    // car in its first second; from then on it follows.
                    if (turned < 3.0f && t > 2.0f)
                        log.worstCameraStep = std::max(log.worstCameraStep, TurnBetween(lastCamera[i], cameraHeading));
                    if (!driving && (car.GetLinearVelocity().Length() > 1.0f || turned / dt > 0.1f)) log.lastMoving = t;
                }
                lastHeading[i] = heading;
                lastCamera[i] = cameraHeading;
                log.lowestHealth = std::min(log.lowestHealth, car.damage.health);
                if (car.damage.health == car.damage.maxHealth) log.smokeAtFullHealth += DamageSmoke(city);
                if (!driving && t >= 3.0f) {
                    if (!restMarked) {
                        restFrom[i] = p;
                        restHeading[i] = heading;
                    } else {
                        log.restMoved = std::max(log.restMoved, (p - restFrom[i]).Length());
                        log.restTurned = std::max(log.restTurned, TurnBetween(restHeading[i], heading));
                    }
                }
                if (driving) {
                    log.worstLane = std::max(log.worstLane, std::fabs(p.z - log.laneZ));
                    log.leastUp = std::min(log.leastUp, car.ChassisBody()->GetUp().y);
                    log.finalSpeed = car.GetLinearVelocity().Length();
                }
                if (turning) {
                    const float up = std::clamp(car.ChassisBody()->GetUp().y, -1.0f, 1.0f);
                    log.worstLean = std::max(log.worstLean, Degrees(std::acos(up)));
                    log.turned = std::max(log.turned, TurnBetween(90.0f, heading));
                }
            }
            if (!driving && t >= 3.0f) restMarked = true;
        }
        for (Vehicle* car : run) {
            city.Remove(car);
            city.physics.RemoveObject(car);
        }
        context.vehicles.clear();
        context.ownedVehicles.clear();
        return logs;
    }

    testing_support::TempWorkDir dir;
    // Draws nothing; the particles need one. It outlives the catalogue's meshes made on it.
    testing_support::RecordingFacility facility;
    EngineThread engine;
    testing_support::LogCapture log{3};
    GameSession session;
    testing_support::EngineDoubles doubles;
    World city{session, doubles.services};
    VehicleContext context{city, session};
    testing_support::TestDrivingRules rules;
    std::vector<const CarDefinition*> cars;
};

void ExpectUnhurt(const CarLog& log) {
    EXPECT_EQ(log.lowestHealth, VehicleDamage::MaxHealth) << "the road alone costs no health";
    EXPECT_EQ(log.smokeAtFullHealth, 0) << "no damage smoke at full health";
}

TEST_F(FrameTimeTest, LeftAloneEachCarSettlesWithinThreeSecondsAndStaysPut) {
    // The stall comes while the cars stand.
    for (const FrameSchedule& schedule : testing_support::PlayerFrameSchedules(6.0f)) {
        SCOPED_TRACE(schedule.name);
        for (const CarLog& log : Run(schedule, 13.0f, 0.0f)) {
            SCOPED_TRACE(log.name);
            EXPECT_LT(log.lastMoving, 3.0f);
            EXPECT_LT(log.restMoved, 0.05f);
            EXPECT_LT(log.restTurned, 0.5f);
            EXPECT_LT(log.worstCameraStep, 3.0f);
            ExpectUnhurt(log);
        }
    }
}

TEST_F(FrameTimeTest, HeldStraightEachCarKeepsItsLaneAndReachesOneSpeedAtEveryFrameTime) {
    std::vector<std::vector<CarLog>> runs;
    // The stall comes at full speed.
    for (const FrameSchedule& schedule : testing_support::PlayerFrameSchedules(9.0f)) {
        SCOPED_TRACE(schedule.name);
        runs.push_back(Run(schedule, 3.0f, 10.0f));
        for (const CarLog& log : runs.back()) {
            SCOPED_TRACE(log.name);
            EXPECT_LT(log.worstLane, log.laneHalfWidth) << "within its lane";
            EXPECT_GT(log.leastUp, 0.95f) << "upright: it never rolls";
            EXPECT_GT(log.finalSpeed, 100.0f);
            EXPECT_LT(log.worstCameraStep, 3.0f);
            ExpectUnhurt(log);
        }
    }
    // The same speed after ten seconds whatever the frame times.
    for (size_t car = 0; car < 4; ++car) {
        float low = 1e9f, high = 0.0f;
        for (const auto& logs : runs) {
            low = std::min(low, logs[car].finalSpeed);
            high = std::max(high, logs[car].finalSpeed);
        }
        EXPECT_LT(high, low * 1.05f) << CarNames[car];
    }
}

// Two seconds of full lock from full speed: a real turn, with the car nearly level (a lock
// that does not fade with the speed threw the cars across the street onto the kerb and far
// onto their side).
TEST_F(FrameTimeTest, TurnedHardAtFullSpeedEachCarStaysNearlyLevel) {
    for (const FrameSchedule& schedule : testing_support::PlayerFrameSchedules(9.0f)) {
        SCOPED_TRACE(schedule.name);
        for (const CarLog& log : Run(schedule, 2.0f, 6.0f, 2.0f)) {
            SCOPED_TRACE(log.name);
            EXPECT_GT(log.turned, 8.0f);
            EXPECT_LT(log.worstLean, 5.0f) << "leans over in a fast turn";
            ExpectUnhurt(log);
        }
    }
}

} // namespace
