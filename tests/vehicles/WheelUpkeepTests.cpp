// What a car does to its wheels after each physics step, seen from the bodies through the world's
// own update at players' frame times, for each demo car on a long street of the demo's city
// generator: through a drive, a hard turn, the street's kerbs and a crash into the city's edge
// wall, every wheel's axle stays square to the chassis (a front wheel turns only about the
// chassis's vertical, as it steers); steering at speed moves weight onto one side's wheels, and
// with the wheel straight again every wheel goes back to the car's mass value. After every frame
// each car sits in the block of the world's object tree that its bounds call for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "game/vehicles/DriveModel.h"
#include "game/vehicles/RespawnPoints.h"
#include "tests/support/FrameSchedule.h"
#include "tests/support/WorldLoading.h"
#include "tests/vehicles/DemoCarFiles.h"
#include "tests/support/VehicleTestSupport.h"
#include "tools/demo/DemoTree.h"
#include "tools/writers/WorldWriter.h"

namespace {

using testing_support::FrameSchedule;

using vehicle_test::LongStreets;

float HalfCity() {
    const tools::CityOptions o = LongStreets();
    return (float(o.blocks) * o.blockSize + float(o.blocks + 1) * o.roadWidth) * 0.5f;
}

Vector3 Row(const Matrix4& m, int r) { return {m.m[r][0], m.m[r][1], m.m[r][2]}; }

// One car's run: the worst axle tilts seen, and the wheel masses where they were measured.
struct WheelLog {
    // Sines of the angles: any wheel's axle out of the chassis's horizontal plane (camber), a
    // back wheel's axle turned about the vertical (toe), and the two front wheels' turns apart.
    float worstCamber = 0.0f;
    float worstBackToe = 0.0f;
    float worstFrontSplit = 0.0f;
    // In the last half second of the turn: the least share, of what the drive model's weight
    // shift aims at just then, by which one side's wheels outweighed the other's, and the four
    // masses' sum off four mass values (as a share of that).
    float leastShift = 1e9f;
    float worstSumOff = 0.0f;
    // Half a second before the crash, two seconds after the wheel was let go: each wheel's
    // mass off the mass value, as a share of it.
    float settledOff = 0.0f;
    float massValue = 0.0f;
    // Sent at the wall: where it ended and its speed then.
    bool crashed = false;
    float endX = 0.0f;
    float speedAfterCrash = 0.0f;
};

class WheelUpkeepTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(vehicle_test::LoadDemoCarsOnLongStreets(city));
        CarDefinition::LoadAll();
        context.rules = &rules;
        session.lightDetail = 0;
        session.shadowDetail = 0;
    }
    void TearDown() override {
        context.vehicles.clear();
        context.ownedVehicles.clear();
    }

    static void Measure(const Vehicle& car, WheelLog& log) {
        const Matrix4 chassis = car.GetOrientation().ToMatrix();
        const Vector3 up = Row(chassis, 1), along = Row(chassis, 2);
        Vector3 axles[4];
        for (int32_t i = 0; i < 4; ++i) {
            Quaternion q;
            car.WheelBody(i)->GetOrientation(q);
            axles[i] = Row(q.ToMatrix(), 0);
            log.worstCamber = std::max(log.worstCamber, std::fabs(Vector3::Dot(axles[i], up)));
            if (i >= 2) log.worstBackToe = std::max(log.worstBackToe, std::fabs(Vector3::Dot(axles[i], along)));
        }
        // Both front wheels steer alike (a wheel turned round keeps its axle's line).
        const float split = 1.0f - std::fabs(Vector3::Dot(axles[0], axles[1]));
        log.worstFrontSplit = std::max(log.worstFrontSplit, split);
    }

    // The car dropped on lane `lane` 2400 short of the east edge wall, facing it: one second
    // left alone, four at full throttle, a second and a half of full lock to the left, three
    // straight at full throttle (wherever the turn took it: the kerb, the pavement, a facade),
    // then put back on its lane 300 short of the wall, rolling at it at 200 a second with the
    // throttle held for two seconds.
    WheelLog Run(const CarDefinition* definition, const FrameSchedule& schedule, int lane) {
        const tools::CityOptions o = LongStreets();
        const float half = HalfCity();
        const float laneZ = -half + o.roadWidth * 0.5f + float(lane) * (o.blockSize + o.roadWidth) + o.roadWidth * 0.25f;
        std::unique_ptr<Vehicle> owned = Vehicle::Create(context, definition);
        Vehicle* car = owned.get();
        city.physics.AddObject(car);
        city.Add(car);
        context.vehicles.push_back(car);
        context.ownedVehicles.push_back(std::move(owned));
        RespawnPoint start;
        start.position = Vector3(half - 2400.0f, 5.0f, laneZ);
        start.orientation = Quaternion(Vector3(0, 1, 0), -HalfPi); // forward (-z) turned to +x
        car->respawn.respawnPoint = &start;
        car->Respawn(false);

        WheelLog log;
        log.massValue = definition->handling.massValue;
        const float k = log.massValue;
        Camera camera;
        float t = 0.0f;
        for (int32_t frame = 0; t < 11.5f; ++frame) {
            const float dt = schedule(frame);
            if (t >= 9.5f && !log.crashed) {
                log.crashed = true;
                car->SetOrientation(start.orientation);
                car->SetPosition(Vector3(half - 300.0f, 10.0f, laneZ));
                car->ChassisBody()->SetLinearVelocity({200.0f, 0.0f, 0.0f});
                for (int32_t i = 0; i < 4; ++i) car->WheelBody(i)->SetLinearVelocity({200.0f, 0.0f, 0.0f});
            }
            const bool turning = t >= 5.0f && t < 6.5f;
            car->ApplyControls({.throttle = t >= 1.0f ? 1.0f : 0.0f, .steerInput = turning ? 1.0f : 0.0f});
            camera.position = car->GetPosition() + Vector3(0, 100, 0);
            city.Update(&camera, dt);
            t += dt;
            Measure(*car, log);
            float m[4];
            for (int32_t i = 0; i < 4; ++i) m[i] = car->WheelBody(i)->GetMass();
            if (turning && t >= 6.0f) {
                const float speed = car->GetLinearVelocity().Length();
                float aim[4];
                for (int32_t i = 0; i < 4; ++i)
                    aim[i] = vehicles_detail::WeightShiftAim(car->Handling(), i, car->drive.steerAngle, speed);
                const float split = (m[0] + m[2]) - (m[1] + m[3]), aimed = (aim[0] + aim[2]) - (aim[1] + aim[3]);
                log.leastShift = std::min(log.leastShift, aimed != 0.0f ? split / aimed : 0.0f);
                log.worstSumOff = std::max(log.worstSumOff, std::fabs(m[0] + m[1] + m[2] + m[3] - 4.0f * k) / (4.0f * k));
            }
            if (t >= 9.0f && !log.crashed)
                for (float mass : m) log.settledOff = std::max(log.settledOff, std::fabs(mass - k) / k);
        }
        log.endX = car->GetPosition().x;
        log.speedAfterCrash = car->GetLinearVelocity().Length();
        city.Remove(car);
        city.physics.RemoveObject(car);
        context.vehicles.clear();
        context.ownedVehicles.clear();
        return log;
    }

    testing_support::TempWorkDir dir;
    vehicle_test::EngineThread engine;
    testing_support::LogCapture logCapture{3};
    GameSession session;
    World city{session, testing_support::NoEngine()};
    VehicleContext context{city, session};
    testing_support::TestDrivingRules rules;
};

TEST_F(WheelUpkeepTest, WheelsStaySquareToTheChassisAndSteeringShiftsWeightAtEveryFrameTime) {
    for (const FrameSchedule& schedule : testing_support::PlayerFrameSchedules(5.5f)) {
        SCOPED_TRACE(schedule.name);
        for (int lane = 0; lane < 4; ++lane) {
            const char* name = vehicle_test::DemoCarNames[lane];
            SCOPED_TRACE(name);
            const CarDefinition* definition = CarCatalogue::Instance().FindByName(SharedString(name));
            ASSERT_NE(definition, nullptr);
            const WheelLog log = Run(definition, schedule, lane);
            // A hundredth is over half a degree: a wheel off its axle by that much shows.
            EXPECT_LT(log.worstCamber, 0.01f) << "a wheel tilted off the chassis";
            EXPECT_LT(log.worstBackToe, 0.01f) << "a back wheel turned off its axle";
            EXPECT_LT(log.worstFrontSplit, 0.01f) << "the front wheels steered apart";
            // The smoothing lags the aim a little, and the bodies' masses lag the smoothing by a
            // small step at most.
            EXPECT_GT(log.leastShift, 0.75f) << "steering at speed shifts weight as the drive model aims";
            EXPECT_LT(log.leastShift, 1.2f);
            EXPECT_LT(log.worstSumOff, 0.01f) << "what one side gains the other loses";
            EXPECT_LT(log.settledOff, 0.002f) << "straight again, every wheel takes back the mass value";
            EXPECT_LT(log.endX, HalfCity()) << "through the wall";
            EXPECT_LT(log.speedAfterCrash, 100.0f) << "the wall stopped it";
        }
    }
}

// The block of the world's tree that holds a box, found from the root: the one every placement
// of an item with that box must end in.
const QuadTreeBlock* BlockFor(const World& world, const BoundingBox& b) {
    const float minX = b.centre.x - b.halfExtents.x, maxX = b.centre.x + b.halfExtents.x;
    const float minZ = b.centre.z - b.halfExtents.z, maxZ = b.centre.z + b.halfExtents.z;
    const QuadTreeBlock* at = &world.Block(0);
    for (bool deeper = true; deeper && at->children;) {
        deeper = false;
        for (int i = 0; i < 4 && !deeper; ++i)
            if (at->children[i].Holds(minX, maxX, minZ, maxZ)) {
                at = &at->children[i];
                deeper = true;
            }
    }
    return at;
}

// Four cars on their lanes at once: away at full throttle, turning, one of them put down across
// the city and another left parked; after every frame of the world's update each is in the tree's
// block for its bounds, so culling finds it. The cars go through many blocks, up and down the tree.
TEST_F(WheelUpkeepTest, EachCarIsInTheTreeBlockItsBoundsCallForAfterEveryFrame) {
    const tools::CityOptions o = LongStreets();
    const float half = HalfCity();
    for (const FrameSchedule& schedule : testing_support::PlayerFrameSchedules(2.5f)) {
        SCOPED_TRACE(schedule.name);
        std::vector<Vehicle*> cars;
        for (int lane = 0; lane < 4; ++lane) {
            const CarDefinition* definition =
                CarCatalogue::Instance().FindByName(SharedString(vehicle_test::DemoCarNames[lane]));
            ASSERT_NE(definition, nullptr);
            std::unique_ptr<Vehicle> owned = Vehicle::Create(context, definition);
            Vehicle* car = owned.get();
            city.physics.AddObject(car);
            car->SetOrientation(Quaternion(Vector3(0, 1, 0), -HalfPi)); // facing +x
            const float z = -half + o.roadWidth * 0.5f + float(lane) * (o.blockSize + o.roadWidth);
            car->SetPosition(Vector3(-half + 1500.0f + 700.0f * float(lane), 5.0f, z));
            city.Add(car);
            context.vehicles.push_back(car);
            context.ownedVehicles.push_back(std::move(owned));
            cars.push_back(car);
        }
        Camera camera;
        std::vector<const QuadTreeBlock*> seen(cars.size());
        int32_t changes = 0, wrong = 0, frames = 0;
        bool teleported = false;
        for (float t = 0.0f; t < 6.0f; ++frames) {
            const float dt = schedule(frames);
            if (t >= 3.0f && !teleported) {
                teleported = true;
                cars[1]->SetPosition(Vector3(half - 900.0f, 10.0f, half - o.roadWidth * 0.5f));
            }
            for (size_t i = 0; i + 1 < cars.size(); ++i) {
                const float steer = t >= 2.0f && t < 2.6f ? (i % 2 ? 1.0f : -1.0f) : 0.0f;
                cars[i]->ApplyControls({.throttle = 1.0f, .steerInput = steer});
            }
            camera.position = cars[0]->GetPosition() + Vector3(0, 100, 0);
            city.Update(&camera, dt);
            t += dt;
            for (size_t i = 0; i < cars.size(); ++i) {
                BoundingBox b;
                cars[i]->GetBounds(b);
                const QuadTreeBlock* want = BlockFor(city, b);
                if (cars[i]->block != want && wrong++ < 3)
                    ADD_FAILURE() << "car " << i << " at " << t << " s in block " << city.BlockIndex(cars[i]->block)
                                  << ", its bounds call for " << city.BlockIndex(want);
                if (frames > 0 && cars[i]->block != seen[i]) ++changes;
                seen[i] = cars[i]->block;
            }
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_GT(changes, 8) << "the cars crossed blocks";
        for (Vehicle* car : cars) {
            city.Remove(car);
            city.physics.RemoveObject(car);
        }
        context.vehicles.clear();
        context.ownedVehicles.clear();
    }
}

} // namespace
