// The opponent's driver: home, siren and giving up.
#include "game/traffic/OpponentDriver.h"

#include "game/vehicles/CarDefinition.h"
#include "game/vehicles/CarItem.h"
#include "game/vehicles/Vehicle.h"
#include "game/world/RigidBody.h"
#include "game/world/World.h"

OpponentDriver::OpponentDriver(VehicleContext& context_) : AIDriver(context_) {}

OpponentDriver::~OpponentDriver() {
    // Stopped when the driver goes, so a running siren does not outlast it.
    if (CarSpecial* special = FirstSpecial()) special->Stop();
}

void OpponentDriver::PlaceAt(const Vector3& position, const Matrix4& matrix, bool routeFlag_) {
    AIDriver::PlaceAt(position, matrix, routeFlag_);
    TakeHandlingMass();
    // Home is where the car is placed; only the route flag arms the give-up rule, and without it
    // the car roams and is marked chasing.
    home_ = position;
    homing_ = routeFlag_;
    roaming_ = !routeFlag_;
    MarkChasing(!routeFlag_);
    halted_ = false;
    placedCounter_ = 0;
    guard_ = 0;
    if (CarSpecial* special = FirstSpecial()) special->Start();
}

void OpponentDriver::TakeHandlingMass() {
    if (!vehicle) return;
    RigidBody* chassis = vehicle->ChassisBody();
    // A mass value of 4000 gives the chassis box 1000; a null chassis or a product of zero or less
    // leaves the body as it was.
    const float mass = vehicle->Definition().handling.massValue * kChassisMassShare;
    if (chassis && mass > 0.0f) chassis->SetBoxMass(mass, vehicle->body.localBounds.halfExtents);
}

void OpponentDriver::StopChase() {
    homing_ = false;
    if (CarSpecial* special = FirstSpecial()) special->Stop();
}

VehicleControls OpponentDriver::HeldOnBrake() const {
    VehicleControls held;
    held.brake = kHaltBrake;
    held.lookBack = vehicle->controls.lookBack;
    return held;
}

void OpponentDriver::Update(float dt) {
    if (!vehicle) return;
    if (guard_ == 0 && homing_) {
        const Vector3 d = vehicle->GetPosition() - home_;
        const bool near = d.LengthSquared() < kHomeRadius * kHomeRadius;
        // Once halted it stays halted: pushed out of the radius it keeps braking and is not
        // re-routed.
        if (!near && halted_) {
            Drive(HeldOnBrake());
            return;
        }
        if (near || Reached()) {
            // The graph change and re-route happen only on the frame it halts.
            if (!halted_) {
                UseGraph(world.graphs.shared.get());
                ReRoute();
            }
            halted_ = true;
            Drive(HeldOnBrake());
            return;
        }
    }
    // A wreck stops the special, yet the AI update still runs.
    if (vehicle->IsWrecked())
        if (CarSpecial* special = FirstSpecial()) special->Stop();
    AIDriver::Update(dt);
}
