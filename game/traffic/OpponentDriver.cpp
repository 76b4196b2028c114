// The opponent's driver: home, siren and giving up.
#include "game/traffic/OpponentDriver.h"

#include "game/vehicles/CarDefinition.h"
#include "game/vehicles/CarItem.h"
#include "game/vehicles/Vehicle.h"
#include "game/world/RigidBody.h"
#include "game/world/World.h"

OpponentDriver::OpponentDriver(VehicleContext& context_) : AIDriver(context_) {}

OpponentDriver::~OpponentDriver() {
    if (CarSpecial* special = FirstSpecial()) special->Stop();
}

void OpponentDriver::PlaceAt(const Vector3& position, const Matrix4& matrix, bool routeFlag_) {
    AIDriver::PlaceAt(position, matrix, routeFlag_);
    TakeHandlingMass();
    home = position;
    homing = routeFlag_;
    roaming = !routeFlag_;
    chasing = !routeFlag_;
    halted = false;
    placedCounter = 0;
    guard = 0;
    if (CarSpecial* special = FirstSpecial()) special->Start();
}

void OpponentDriver::TakeHandlingMass() {
    if (!vehicle) return;
    RigidBody* chassis = vehicle->ChassisBody();
    const float mass = vehicle->Definition().handling.massValue * kChassisMassShare;
    if (chassis && mass > 0.0f) chassis->SetBoxMass(mass, vehicle->body.localBounds.halfExtents);
}

void OpponentDriver::StopChase() {
    homing = false;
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
    if (guard == 0 && homing) {
        const Vector3 d = vehicle->GetPosition() - home;
        const bool near = d.LengthSquared() < kHomeRadius * kHomeRadius;
        if (!near && halted) {
            Drive(HeldOnBrake());
            return;
        }
        if (near || reached) {
            if (!halted) {
                graph = world.graphs.shared.get();
                ReRoute();
            }
            halted = true;
            Drive(HeldOnBrake());
            return;
        }
    }
    if (vehicle->IsWrecked())
        if (CarSpecial* special = FirstSpecial()) special->Stop();
    AIDriver::Update(dt);
}
