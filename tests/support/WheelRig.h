#pragma once
// A car-like rig on the real physics layer: a chassis box and four sphere wheels on hinge-2
// joints, in a space of the car's own, standing at a point.
#include <memory>

#include "game/world/PhysicsWorld.h"

namespace testing_support {

struct WheelRig {
    static constexpr float WheelRadius = 4.0f;

    WheelRig(PhysicsWorld& world, const Vector3& at) : chassis(world) {
        car.SetCategoryBits(0x84);
        car.SetCollideBits(7);
        car.AddToWorld(world);
        chassisGeom.SetCategoryBits(0x84);
        chassisGeom.SetCollideBits(7);
        chassis.SetMass(1000.0f);
        chassis.SetBoxInertia(Vector3(8, 3, 18));
        chassis.SetGeom(&chassisGeom);
        chassis.SetPosition(at + Vector3(0, 12, 0));
        chassis.flags |= RigidBody::KeepHistory;
        car.Add(&chassisGeom);
        const Vector3 corners[4] = {{-9, 7, -12}, {9, 7, -12}, {-9, 7, 12}, {9, 7, 12}};
        for (int i = 0; i < 4; ++i) {
            wheelGeoms[i] = std::make_unique<SphereGeom>(WheelRadius);
            wheelGeoms[i]->SetCategoryBits(0);
            wheelGeoms[i]->SetCollideBits(1);
            wheels[i] = std::make_unique<RigidBody>(world);
            wheels[i]->SetMass(20.0f);
            wheels[i]->SetSphereInertia(WheelRadius);
            wheels[i]->SetGeom(wheelGeoms[i].get());
            wheels[i]->SetPosition(at + corners[i]);
            wheels[i]->flags |= RigidBody::KeepHistory;
            car.Add(wheelGeoms[i].get());
            joints[i] = std::make_unique<Hinge2Joint>(world);
            joints[i]->SetBodies(&chassis, wheels[i].get());
            joints[i]->Attach();
            joints[i]->SetAnchor(at + corners[i]);
            // Steering axis first: with the library's default wheel axis this would be
            // parallel if the axes were set one at a time the other way round.
            joints[i]->SetSteeringAxis(Vector3(0, 1, 0));
            joints[i]->SetWheelAxis(Vector3(1, 0, 0));
            joints[i]->LockSteering();
            wheels[i]->Enable();
        }
        chassis.Enable();
    }
    ~WheelRig() {
        for (auto& j : joints) j.reset();
        for (auto& w : wheels) w->SetGeom(nullptr);
        chassis.SetGeom(nullptr);
    }
    WheelRig(const WheelRig&) = delete;
    WheelRig& operator=(const WheelRig&) = delete;

    // Every wheel's motor at this speed.
    void Drive(float speed) {
        for (auto& j : joints) j->SetWheelMotor(speed, 20000.0f);
    }

    PhysicsSpace car;
    BoxGeom chassisGeom{Vector3(8, 3, 18)};
    RigidBody chassis;
    std::unique_ptr<SphereGeom> wheelGeoms[4];
    std::unique_ptr<RigidBody> wheels[4];
    std::unique_ptr<Hinge2Joint> joints[4];
};

} // namespace testing_support
