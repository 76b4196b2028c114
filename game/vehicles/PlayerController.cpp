/*
 * Turns one input device's driving actions into a car's control record each frame, and tracks
 * water around that car and its chase camera. AttachVehicle makes this the car's controller.
 * Update then applies controls, triggers the first special and the weapon, and handles headlights,
 * passenger drop, respawn, and the camera, ticker and overlay keys. PostWorldUpdate, after the
 * world step, tests the car and camera against the world's water volumes and drives the splash and
 * underwater sounds. DrawHud lets specials and the weapon draw their overlays and records whether
 * any of them refused the HUD.
 */
#include "game/vehicles/PlayerController.h"

#include "engine/audio/AudioDevice.h"
#include "engine/core/EngineServices.h"
#include "engine/core/Geometry.h"
#include "engine/core/InputDevice.h"
#include "game/vehicles/CarItem.h"
#include "game/vehicles/ChaseCamera.h"
#include "game/vehicles/DrivingActions.h"
#include "game/vehicles/DrivingRules.h"
#include "game/vehicles/Vehicle.h"
#include "game/vehicles/VehicleContext.h"
#include "game/world/World.h"

namespace {

// Returns null without a sound device. The voice goes under effectsVolume when one exists.
AudioVoice* MakeVoice(VehicleContext& context, const char* name) {
    AudioDevice* sound = context.engine.sound;
    if (!sound) return nullptr;
    AudioVoice* voice = sound->CreateSound(SharedString(name));
    if (voice && context.effectsVolume) context.effectsVolume->AttachChild(voice);
    return voice;
}

} // namespace

PlayerController::PlayerController(VehicleContext& context, InputDevice* input) : context_(context), input_(input) {
    rideWaterVoice = MakeVoice(context, "Ride_Water.wav");
    hitWaterVoice = MakeVoice(context, "Hit_Water.wav");
}

PlayerController::~PlayerController() {
    // The car is touched only if it still names this controller, and its controls are zeroed so it
    // does not keep the last input.
    if (vehicle && vehicle->controller == this) {
        vehicle->controller = nullptr;
        vehicle->ApplyControls(VehicleControls{});
    }
    if (context_.localDriver == this) context_.localDriver = nullptr;
    // Removes the entry that holds the address of this controller's vehicle field.
    std::erase(context_.watchedPlayerCars, &vehicle);
    ReleaseVoice(context_.engine.sound, rideWaterVoice);
    ReleaseVoice(context_.engine.sound, hitWaterVoice);
}

InputDevice* PlayerController::Input() const {
    // Uses the device given at construction, else the engine's.
    return input_ ? input_ : context_.engine.input;
}

void PlayerController::AttachVehicle(Vehicle* car) {
    // The car let go keeps no input of this driver's.
    if (vehicle && vehicle->controller == this) {
        vehicle->controller = nullptr;
        // Re-attaching the same car keeps its current controls.
        if (vehicle != car) vehicle->ApplyControls(VehicleControls{});
    }
    vehicle = car;
    if (car) car->controller = this;
}

void PlayerController::Update() {
    DrivingRules* rules = context_.rules;
    if (!vehicle) return;
    InputDevice* input = Input();
    Vehicle& car = *vehicle;
    if (!rules || !rules->loaded || rules->inputLocked) {
        // Frozen input: the car coasts, look back stays as last asked.
        VehicleControls still;
        still.lookBack = car.controls.lookBack;
        car.ApplyControls(still);
        return;
    }

    // The car's own velocity: forward is local -z, so driving forwards gives a negative z.
    const Vector3 v = car.GetLinearVelocity();
    const Matrix4 turn = car.GetOrientation().ToMatrix();
    // This is the velocity's component along the car's local z axis (the third row of the
    // rotation). Driving forward at 30 gives vz = -30.
    const float vz = v.x * turn.m[2][0] + v.y * turn.m[2][1] + v.z * turn.m[2][2];

    // The frame's record, composed as the car takes single inputs: a later value replaces an
    // earlier one unless it is exactly 0.
    VehicleControls wanted;
    const auto want = [](float& field, float value) {
        if (value != 0.0f) field = value;
    };
    if (IsDrivingActionHeld(input, ActionAccelerate)) {
        const float value = DrivingActionValue(input, ActionAccelerate);
        // Accelerate while reversing faster than 20 (vz ≥ 20) brakes. Otherwise it shifts into
        // forward and throttles, so reversing at vz 35 brakes.
        if (vz >= 20.0f) {
            want(wanted.brake, value);
        } else {
            car.ShiftForward();
            want(wanted.throttle, value);
        }
    }
    if (IsDrivingActionHeld(input, ActionBrake)) {
        const float value = DrivingActionValue(input, ActionBrake);
        // Brake while going forward faster than 20 (vz < -20) brakes. Otherwise it shifts into
        // reverse and throttles, so holding brake at a stop starts reversing.
        if (vz < -20.0f) {
            want(wanted.brake, value);
        } else {
            car.ShiftBackward();
            want(wanted.throttle, value);
        }
    }
    if (IsDrivingActionHeld(input, ActionSteerLeft)) want(wanted.steerInput, DrivingActionValue(input, ActionSteerLeft));
    // Right is negative. When both steer actions are held, right wins unless its value is exactly
    // 0.
    if (IsDrivingActionHeld(input, ActionSteerRight)) want(wanted.steerInput, -DrivingActionValue(input, ActionSteerRight));
    if (IsDrivingActionHeld(input, ActionHandbrake)) want(wanted.handbrake, DrivingActionValue(input, ActionHandbrake));
    wanted.lookBack = IsDrivingActionHeld(input, ActionLookBack);
    // Fire is sent both as the press edge and as the held level, because weapons such as the
    // grenade thrower start on the press and act on the release.
    wanted.fire = WasDrivingActionPressed(input, ActionFireWeapon);
    wanted.fireHeld = IsDrivingActionHeld(input, ActionFireWeapon);
    wanted.special = WasDrivingActionPressed(input, ActionUseSpecial);
    wanted.specialHeld = IsDrivingActionHeld(input, ActionUseSpecial);
    wanted.confirm = WasDrivingActionPressed(input, ActionConfirm);
    car.ApplyControls(wanted);

    // Only the first special is triggered.
    if (!car.items.specials.empty()) car.items.specials.front()->Trigger();
    // The weapon is triggered only while health is non-zero.
    if (car.items.weapon && car.damage.health != 0.0f) car.items.weapon->Trigger();

    if (WasDrivingActionPressed(input, ActionToggleSwitch)) car.ToggleHeadlights();
    if (rules->dropAllowed && WasDrivingActionPressed(input, ActionDropPassenger)) car.DropPassenger();
    if (rules->resetAllowed && WasDrivingActionPressed(input, ActionRespawn)) {
        // A reset while alive goes through the rules as the car destroying itself before it
        // respawns.
        if (car.damage.health != 0.0f) rules->OnVehicleDestroyed(&car, &car);
        car.Respawn(false);
    }
    if (!input) return;
    if (camera) {
        // Twelve consecutive keys from FirstViewKey pick camera indices 0–11.
        for (uint32_t k = 0; k < 12; ++k) {
            if (input->Pressed(FirstViewKey + k)) camera->SetCameraIndex(k);
        }
    }
    if (context_.client) {
        // In a client game, nine consecutive keys from FirstDigitKey broadcast ticker texts
        // FirstTickerText+0 to +8.
        for (uint32_t k = 0; k < 9; ++k) {
            if (input->Pressed(FirstDigitKey + k)) rules->BroadcastTickerText(FirstTickerText + int32_t(k));
        }
    }
    if (input->Pressed(OverlayKey)) overlaysVisible = overlaysVisible ? 0 : 1;
}

void PlayerController::PostWorldUpdate(World* world, ChaseCamera* chase, float) {
    if (!vehicle || !world) return;
    Vehicle& car = *vehicle;

    OrientedBox carBox;
    carBox.transform = car.GetOrientation().ToMatrix();
    const Vector3 centre = car.GetPosition();
    carBox.transform.m[3][0] = centre.x;
    carBox.transform.m[3][1] = centre.y;
    carBox.transform.m[3][2] = centre.z;
    carBox.halfExtents = car.ChassisGeom() ? car.ChassisGeom()->GetHalfExtents() : Vector3();
    // The radius is the box's half-diagonal, so the sphere encloses the box. Half extents of (1,
    // 0.5, 2) give about 2.29.
    const Sphere carSphere{centre, carBox.halfExtents.Length()};
    OrientedBox cameraBox;
    if (chase) {
        cameraBox.transform.m[3][0] = chase->position.x;
        cameraBox.transform.m[3][1] = chase->position.y;
        cameraBox.transform.m[3][2] = chase->position.z;
    }
    // The camera is tested as a box with half extent 1 at the chase position.
    cameraBox.halfExtents = Vector3(1.0f, 1.0f, 1.0f);

    // The previous volume is kept so the splash plays only on entering water.
    const WaterVolume* before = car.effects.waterVolume;
    car.effects.waterVolume = nullptr;
    if (chase) chase->underwater = false;
    for (const WaterVolume& water : world->waterVolumes) {
        // The cheap sphere test gates both checks, so a volume the car's sphere misses is skipped
        // for the camera as well.
        if (!water.sphere.Intersects(carSphere)) continue;
        if (water.box.Intersects(carBox)) {
            // The last volume that intersects the car wins, and bubbles burst for each one.
            car.effects.waterVolume = &water;
            car.BurstBubbles(water);
        }
        if (chase && water.box.Intersects(cameraBox)) {
            chase->underwater = true;
            // The loop is started once and left playing while the camera stays underwater.
            if (rideWaterVoice && !rideWaterVoice->IsPlaying()) rideWaterVoice->Play(true);
        }
    }
    // The splash plays only on going from no volume to one.
    if (!before && car.effects.waterVolume && hitWaterVoice) hitWaterVoice->Play(false);
    if ((!chase || !chase->underwater) && rideWaterVoice) rideWaterVoice->Stop();
}

void PlayerController::DrawHud() {
    // Reset on every call. Any overlay that returns false clears it, and every overlay is still
    // drawn after that.
    hudAllowed_ = true;
    if (!vehicle) return;
    for (CarItem* item : vehicle->items.specials) {
        if (!item->DrawOverlay()) hudAllowed_ = false;
    }
    // The weapon's aiming aid goes over the picture.
    if (vehicle->items.weapon && !vehicle->items.weapon->DrawOverlay()) hudAllowed_ = false;
}
