// The player's controller on scripted input, the default bindings, and the car select.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <set>
#include <vector>

#include "engine/audio/AudioDevice.h"
#include "engine/core/InputActions.h"
#include "game/vehicles/CarSelectController.h"
#include "game/vehicles/DrivingActions.h"
#include "game/vehicles/PlayerController.h"
#include "game/vehicles/VehicleDriver.h"
#include "tests/support/FakeAudioDevice.h"
#include "tests/support/FakeInputDevice.h"
#include "tests/support/VehicleTestSupport.h"

using namespace vehicle_test;
using testing_support::FakeAudioDevice;
using testing_support::FakeInputDevice;

namespace {

// Each test gets a taxi on the flat world, driven by a PlayerController that reads the fake input
// device through the default driving bindings and plays sounds on the fake audio device.
class ControllerTest : public VehicleTest {
protected:
    // The sound service and the bindings are in place before the car is added and handed to the
    // controller, so the first Update already sees both.
    void SetUp() override {
        VehicleTest::SetUp();
        flat.engine.services.sound = &audio;
        SetDefaultDrivingBindings(&input);
        car = flat.AddCar(taxi);
        player = flat.Drive(car, &input);
    }
    // The controller goes first, while the vehicles it drives still exist; the sound pointer is
    // cleared because audio is a member of this fixture and dies with it.
    void TearDown() override {
        player.reset();
        flat.context.ownedVehicles.clear();
        flat.engine.services.sound = nullptr;
    }
    // One frame of input: what is held and what went down.
    void Press(std::initializer_list<uint32_t> keys) {
        // Clearing first keeps pressed to this frame's keys only, so Press({}) gives a frame where
        // nothing went down while held may still hold keys.
        input.pressed.clear();
        for (uint32_t k : keys) input.pressed.insert(k);
    }

    FakeAudioDevice audio;
    FakeInputDevice input;
    Vehicle* car = nullptr;
    std::unique_ptr<PlayerController> player;
};

} // namespace

// In reverse with Up held, a car rolling backwards at 25 or 20 gets the full brake and stays in
// gear -1; at 15 the controller shifts to gear 1 with full throttle, so the change lies between 15
// and 20. Velocity along +z counts as backwards here.
TEST_F(ControllerTest, AccelerateBrakesWhileRollingBackFastAndShiftsUpWhenSlow) {
    input.held = {kKeyUp};
    struct Case {
        float backwards;
        bool brakes;
    } cases[] = {{25.0f, true}, {20.0f, true}, {15.0f, false}};
    for (const Case& c : cases) {
        car->drive.gear = -1;
        car->controls.throttle = car->controls.brake = 0.0f;
        car->ChassisBody()->SetLinearVelocity(Vector3(0, 0, c.backwards));
        player->Update();
        if (c.brakes) {
            EXPECT_EQ(car->controls.brake, 1.0f) << c.backwards;
            EXPECT_EQ(car->drive.gear, -1);
        } else {
            EXPECT_EQ(car->drive.gear, 1) << c.backwards;
            EXPECT_EQ(car->controls.throttle, 1.0f);
        }
    }
    // Reverse the other way round: braking while going forwards fast, else into reverse.
    input.held = {kKeyDown};
    car->drive.gear = 2;
    car->ChassisBody()->SetLinearVelocity(Vector3(0, 0, -25.0f));
    car->controls.brake = 0.0f;
    player->Update();
    EXPECT_EQ(car->controls.brake, 1.0f);
    car->ChassisBody()->SetLinearVelocity(Vector3());
    player->Update();
    EXPECT_EQ(car->drive.gear, -1);
}

// With only Left held steerInput reads +1, so when both are held the -1 left over is Right's,
// written after Left's within the same Update.
TEST_F(ControllerTest, BothSteersInOneFrameAreSentLeftThenRight) {
    input.held = {kKeyLeft, kKeyRight};
    player->Update();
    EXPECT_EQ(car->controls.steerInput, -1.0f);
    input.held = {kKeyLeft};
    player->Update();
    EXPECT_EQ(car->controls.steerInput, 1.0f);
}

// View, look-back, light and overlay keys, then the reset key, then a locked mode; pressed keeps
// its keys between Updates until Press changes it.
TEST_F(ControllerTest, KeysDriveViewsLightsLookBackOverlaysAndResets) {
    Press({36 + 4});
    player->Update();
    EXPECT_EQ(flat.camera.CameraIndex(), 4u);
    input.held = {1}; // B
    Press({11});      // L
    player->Update();
    EXPECT_TRUE(car->controls.lookBack);
    EXPECT_EQ(car->effects.headlightsOn, 1);
    input.held.clear();
    // The first press turns the overlays off, so they start shown; a frame with nothing newly
    // pressed leaves them as they are, and only a fresh press turns them back on.
    Press({PlayerController::OverlayKey});
    player->Update();
    EXPECT_FALSE(player->ShowsModeOverlays());
    Press({});
    player->Update();
    EXPECT_FALSE(player->ShowsModeOverlays()) << "held down, pressed only once";
    Press({PlayerController::OverlayKey});
    player->Update();
    EXPECT_TRUE(player->ShowsModeOverlays());

    // Reset: only where the mode allows it; a live car is reported as its own kill first.
    Press({17});
    // Before resetAllowed is set the key is ignored; key 17 stays in pressed, so the next Update
    // sees it again once resets are allowed.
    player->Update();
    EXPECT_TRUE(flat.rules.destroyed.empty());
    flat.rules.resetAllowed = 1;
    car->SetPosition(Vector3(500, 40, 500));
    player->Update();
    ASSERT_EQ(flat.rules.destroyed.size(), 1u);
    EXPECT_EQ(flat.rules.destroyed[0].victim, car);
    EXPECT_EQ(flat.rules.destroyed[0].killer, car);
    EXPECT_LT((car->GetPosition() - Vector3(0, 5, 0)).Length(), 1e-3f);
    // While the mode locks input nothing happens.
    flat.rules.inputLocked = 1;
    input.held = {kKeyUp};
    car->controls.throttle = 0.0f;
    player->Update();
    EXPECT_EQ(car->controls.throttle, 0.0f);
}

namespace {

// A driver that is not the player: it writes the record it is given, as an AI driver or a
// remote player's car does.
struct ScriptedDriver : VehicleDriver {
    // Passes the record straight to the vehicle in its vehicle field, with no keys, bindings or
    // gear logic in between.
    void Drive(const VehicleControls& record) { vehicle->ApplyControls(record); }
};

// The chassis and wheel bodies' state, compared bit for bit.
std::vector<float> BodyState(Vehicle& car) {
    // Thirteen floats per body in a fixed order (position, linear and angular velocity, then the
    // orientation quaternion), chassis first and then wheels 0 to 3, 65 floats in all; the fixed
    // order lets two runs be compared with memcmp.
    std::vector<float> out;
    const auto add = [&out](RigidBody& b) {
        Quaternion q;
        b.GetOrientation(q);
        for (const Vector3& v : {b.GetPosition(), b.GetLinearVelocity(), b.GetAngularVelocity()})
            out.insert(out.end(), {v.x, v.y, v.z});
        out.insert(out.end(), {q.x, q.y, q.z, q.w});
    };
    add(*car.ChassisBody());
    for (int32_t i = 0; i < 4; ++i) add(*car.WheelBody(i));
    return out;
}

} // namespace

// The player's run is recorded frame by frame; a fresh world then replays the same records with
// the same frame times through a ScriptedDriver, and every frame must match bit for bit, so the
// keys add nothing to the physics beyond the record they stand for.
TEST_F(ControllerTest, AScriptedDriverWritingThePlayersRecordsDrivesTheSamePathToTheBit) {
    // Keys held and the record they stand for, over stretches of frames.
    struct Stretch {
        int frames;
        std::set<uint32_t> keys;
        VehicleControls record;
    } script[] = {
        {60, {kKeyUp}, {1, 0, 0, 0, false}},
        {10, {kKeyDown}, {0, 1, 0, 0, false}}, // fast forwards: the brake, not reverse
        {40, {kKeyUp, kKeyLeft}, {1, 0, 1, 0, false}},
        {20, {kKeyUp, kKeyRight, 1}, {1, 0, -1, 0, true}},
        {20, {kKeyUp, kKeyLeft, kKeyRight}, {1, 0, -1, 0, false}},
        {6, {kKeyUp, kKeySpace}, {1, 0, 0, 1, false}},
        {20, {}, {}},
        {20, {kKeyUp}, {1, 0, 0, 0, false}},
    };
    // Real, uneven frame times with a stall.
    const float times[] = {1 / 90.0f, 1 / 45.0f, 1 / 20.0f, 1 / 75.0f, 1 / 60.0f, 1 / 30.0f, 0.2f};

    std::vector<std::vector<float>> played;
    int frame = 0;
    for (const Stretch& s : script) {
        for (int f = 0; f < s.frames; ++f, ++frame) {
            input.held = s.keys;
            player->Update();
            // The script holds only while the keys give its record (no reverse, no braking
            // for a car rolling backwards); a handbrake not held decays from earlier frames.
            const VehicleControls& wrote = car->controls;
            ASSERT_EQ(car->drive.gear == -1, false) << "frame " << frame;
            ASSERT_EQ(wrote.throttle, s.record.throttle) << "frame " << frame;
            ASSERT_EQ(wrote.brake, s.record.brake) << "frame " << frame;
            ASSERT_EQ(wrote.steerInput, s.record.steerInput) << "frame " << frame;
            if (s.record.handbrake != 0.0f) {
                ASSERT_EQ(wrote.handbrake, s.record.handbrake) << "frame " << frame;
            }
            ASSERT_EQ(wrote.lookBack, s.record.lookBack) << "frame " << frame;
            // Cycling the seven times by the overall frame index gives the replay below the very
            // same sequence of steps.
            flat.world.Update(&flat.camera, times[frame % std::size(times)]);
            played.push_back(BodyState(*car));
        }
    }
    const Vector3 start(0, WheelRadius - 1.4f, 0);
    ASSERT_GT((car->GetPosition() - start).Length(), 300.0f) << "the script drives somewhere";

    ScriptedDriver driver;
    // A separate world, so nothing of the first run's state reaches the twin; only the records and
    // the frame times are shared.
    FlatWorld other;
    Vehicle* twin = other.AddCar(taxi);
    driver.vehicle = twin;
    twin->controller = &driver;
    frame = 0;
    for (const Stretch& s : script) {
        for (int f = 0; f < s.frames; ++f, ++frame) {
            driver.Drive(s.record);
            other.world.Update(&other.camera, times[frame % std::size(times)]);
            // memcmp compares bits, so values equal as floats but with different bits, such as -0
            // and +0, fail too.
            ASSERT_EQ(std::memcmp(BodyState(*twin).data(), played[size_t(frame)].data(),
                                  played[size_t(frame)].size() * sizeof(float)),
                      0)
                << "frame " << frame;
        }
    }
    // Cleared before the scope ends, so the twin keeps no pointer to the local driver.
    twin->controller = nullptr;
}

// Starting outside the pool there is no splash; moved into its box, five updates play one splash,
// not five, and set the car's waterVolume; the fog follows the camera's position, not the car's.
TEST_F(ControllerTest, EnteringWaterSplashesOnceAndTheCameraUnderWaterFogs) {
    WaterVolume pool;
    // The box spans x from -100 to 100, y from -20 to 20 and z from -400 to -200, so (0, 5, -300)
    // and the camera at (0, 0, -290) are inside and the origin is not.
    pool.sphere = Sphere{Vector3(0, 0, -300), 200.0f};
    pool.box.transform = Matrix4::Translation(0, 0, -300);
    pool.box.halfExtents = Vector3(100, 20, 100);
    flat.world.waterVolumes.push_back(pool);
    flat.camera.position = Vector3(0, 500, 0);
    const int before = audio.plays;
    player->PostWorldUpdate(&flat.world, &flat.camera, Step);
    EXPECT_EQ(audio.plays, before);
    car->SetPosition(Vector3(0, 5, -300));
    for (int f = 0; f < 5; ++f) player->PostWorldUpdate(&flat.world, &flat.camera, Step);
    EXPECT_EQ(audio.plays, before + 1) << "one splash";
    EXPECT_EQ(car->effects.waterVolume, &flat.world.waterVolumes[0]);
    EXPECT_FALSE(flat.camera.underwater);
    flat.camera.position = Vector3(0, 0, -290);
    player->PostWorldUpdate(&flat.world, &flat.camera, Step);
    EXPECT_TRUE(flat.camera.underwater);
    EXPECT_EQ(audio.loopedPlays > 0, true);
}

// The bindings are read back through functions that take no device, so they are shared state: the
// last call restores the keyboard scheme for later tests.
TEST(DrivingBindings, DefaultsFollowTheTableAndAJoystickPicksItsScheme) {
    FakeInputDevice input;
    SetDefaultDrivingBindings(&input);
    EXPECT_EQ(ActiveBinding(ActionHandbrake)->primary.code, 63);
    EXPECT_EQ(ActiveBinding(ActionHandbrake)->secondary.code, 59);
    EXPECT_EQ(ActiveBinding(ActionAccelerate)->primary.code, 70);
    EXPECT_EQ(ActiveBinding(ActionRespawn)->primary.code, 17);
    EXPECT_EQ(ActiveBinding(ActionToggleSwitch)->primary.code, 11);
    EXPECT_EQ(ActionBindingSet(ActionSteerLeft)[1].primary.code, 0x108);
    EXPECT_EQ(ActionBindingSet(ActionUseSpecial)[1].primary.code, 7);
    // With one joystick connected the same call picks the joystick scheme, and axis 0 pushed to
    // -0.8 reads as more than half a left steer.
    input.joysticks.resize(1);
    SetDefaultDrivingBindings(&input);
    EXPECT_EQ(ActiveBinding(ActionAccelerate)->primary.code, 0x402);
    input.joysticks[0].axes[0] = -0.8f;
    EXPECT_GT(DrivingActionValue(&input, ActionSteerLeft), 0.5f);
    input.joysticks.clear();
    SetDefaultDrivingBindings(&input);
}

TEST_F(VehicleTest, TheCarSelectTurnsThroughItsCarsAndHandsTheChosenOneOver) {
    FakeInputDevice input;
    EXPECT_EQ(CarSelectController::Create(flat.context, {}, &input), nullptr);
    EXPECT_TRUE(log.Contains("No playercars available"));

    std::vector<std::unique_ptr<Vehicle>> cars;
    for (int i = 0; i < 3; ++i) {
        cars.push_back(Vehicle::Create(flat.context, taxi));
        flat.world.physics.AddObject(cars.back().get());
        cars.back()->SetPosition(Vector3(float(i) * 100.0f, 5, 0));
        flat.world.Add(cars.back().get());
    }
    Vehicle* second = cars[1].get();
    std::unique_ptr<CarSelectController> select = CarSelectController::Create(flat.context, std::move(cars), &input);
    ASSERT_NE(select, nullptr);
    select->Begin();
    EXPECT_EQ(flat.camera.Target(), select->Current());
    // From the first car Left wraps round to index 2; RightKey, left in pressed across two
    // Updates, then steps 2 to 0 to 1.
    input.pressed = {CarSelectController::LeftKey};
    select->Update();
    EXPECT_EQ(select->index, 2);
    input.pressed = {CarSelectController::RightKey};
    select->Update();
    select->Update();
    EXPECT_EQ(select->index, 1);
    input.pressed.clear();
    select->Update();
    EXPECT_EQ(flat.camera.Target(), second);
    // The game's sounds stay silent until the car is handed over, also while the host is awaited.
    VolumeGroup groups[3];
    // The null entry is a group the game does not have; the levels are what each present group is
    // restored to on hand-over.
    VolumeGroup* const groupList[3] = {&groups[0], nullptr, &groups[2]};
    const float levels[3] = {0.5f, 0.25f, 0.75f};
    for (VolumeGroup& g : groups) g.SetVolume(0.0f);
    flat.context.soundGroups = groupList;
    flat.context.soundLevels = levels;
    // With both flags set Return confirms, and the first PostWorldUpdate clears cubePending and
    // sets finishPending, but hands nothing over and keeps the groups silent while the host is
    // awaited.
    select->cubePending = 1;
    select->waitForHost = 1;
    input.pressed = {kKeyReturn};
    select->Update();
    EXPECT_EQ(select->confirmed, 1);
    select->PostWorldUpdate(&flat.world, &flat.camera, Step);
    EXPECT_EQ(select->cubePending, 0);
    EXPECT_EQ(select->finishPending, 1);
    EXPECT_EQ(flat.context.pendingController, nullptr);
    EXPECT_EQ(groups[0].Value(), 0.0f);
    select->waitForHost = 0;
    // Once the host is no longer awaited, the next PostWorldUpdate restores each non-null group to
    // its level and hands the second car over.
    select->PostWorldUpdate(&flat.world, &flat.camera, Step);
    EXPECT_EQ(groups[0].Value(), 0.5f);
    EXPECT_EQ(groups[1].Value(), 0.0f) << "a group the game does not have is left alone";
    EXPECT_EQ(groups[2].Value(), 0.75f);
    flat.context.soundGroups = nullptr;
    flat.context.soundLevels = nullptr;
    ASSERT_NE(flat.context.pendingController, nullptr);
    EXPECT_EQ(flat.context.localDriver->vehicle, second);
    EXPECT_TRUE(second->IsLocalPlayerCar());
    EXPECT_EQ(flat.context.vehicles.back(), second);
    EXPECT_EQ(flat.rules.startedRequest, 1);
    EXPECT_EQ(flat.rules.carsSelected, 1);
    EXPECT_EQ(flat.world.physics.ClientCount(), 1) << "the other candidates are gone";
    // Releasing the select and then the pending controller leaves the chosen car with no
    // controller pointer.
    select.reset();
    flat.context.pendingController.reset();
    EXPECT_EQ(second->controller, nullptr);
}
