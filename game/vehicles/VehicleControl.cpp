// A car's control operations: the driver's inputs, gears, lights and door, teleports, respawns,
// putting it back on its wheels, and the work it does after every physics step.
#include <algorithm>
#include <cmath>
#include <optional>

#include "engine/audio/AudioDevice.h"
#include "engine/core/EngineServices.h"
#include "engine/core/Geometry.h"
#include "game/vehicles/CarDefinition.h"
#include "game/vehicles/CarItem.h"
#include "game/vehicles/DrivingRules.h"
#include "game/vehicles/Passenger.h"
#include "game/vehicles/RespawnPoints.h"
#include "game/vehicles/Vehicle.h"
#include "game/vehicles/VehicleContext.h"
#include "game/vehicles/VehicleDriver.h"
#include "game/vehicles/VehicleResources.h"
#include "game/world/GameSession.h"
#include "game/world/World.h"
#include "game/world/WorldPopulation.h"
#include "platform/sys/Random.h"

namespace {

// A wheel whose axle is off the chassis's (and a front wheel off its steered turn) by an angle
// whose sine is at most this (about 0.06 degrees) is left alone: the joint holds it there, and
// setting its orientation again each step would cost more than a turn too small to see.
constexpr float AxleTolerance = 1e-3f;

Quaternion Yaw(float angle) { return Quaternion(Vector3(0.0f, 1.0f, 0.0f), angle); }

} // namespace

// ---------------------------------------------------------------------------------------------
// The driver's controls

void Vehicle::ResetControls() {
    drive.gear = 1;
    drive.revs = 0.0f;
    cab.doorAngle = 0.0f;
    cab.doorOpening = 0;
    if (body.chassisBody) {
        body.chassisBody->SetLinearVelocity(Vector3());
        body.chassisBody->SetAngularVelocity(Vector3());
        for (auto& w : body.wheelBodies) {
            w->SetLinearVelocity(Vector3());
            w->SetAngularVelocity(Vector3());
        }
        AlignWheels();
    }
    respawn.chassisBoxTimer = 0.0f;
    respawn.blinkTimer = 0.0f;
}

void Vehicle::ApplyControls(const VehicleControls& wanted) {
    if (damage.health == 0.0f) {
        VehicleControls none;
        none.lookBack = wanted.lookBack;
        controls = none;
        return;
    }
    controls = wanted;
    if (wanted.handbrake != 0.0f) drive.handbrakeKick = 5.0f * wanted.handbrake;
}

void Vehicle::ShiftForward() {
    if (damage.health == 0.0f || drive.gear != -1) return;
    drive.gear = 1;
    if (sounds.gearVoice) sounds.gearVoice->Play(false);
}

void Vehicle::ShiftBackward() {
    if (damage.health == 0.0f || drive.gear < 1) return;
    drive.gear = -1;
    if (sounds.gearVoice) sounds.gearVoice->Play(false);
}

bool Vehicle::ToggleHeadlights() {
    effects.headlightsOn = effects.headlightsOn ? 0 : 1;
    return effects.headlightsOn != 0;
}

void Vehicle::OpenDoor() {
    cab.doorOpening = 1;
    if (sounds.doorVoice) sounds.doorVoice->Play(false);
}

void Vehicle::AddPassenger(Passenger& rider) {
    if (cab.singlePassenger == 1) {
        cab.passenger = &rider;
        OpenDoor();
    } else {
        if (!cab.passenger) {
            cab.passenger = &rider;
            OpenDoor();
        }
        rider.seat = int32_t(cab.passengers.size());
        cab.passengers.push_back(&rider);
    }
    if (rider.Board(*this)) {
        rider.cab = this;
        return;
    }
    // Not aboard after all: the car keeps no rider that does not know it.
    std::erase(cab.passengers, &rider);
    if (cab.passenger == &rider) cab.passenger = nullptr;
    rider.cab = nullptr;
}

void Vehicle::DeliverPassenger(bool force) {
    Passenger* rider = cab.passenger;
    if (!rider) return;
    if (!force && GetLinearVelocity().Length() * 0.36f > 20.0f) return;
    const bool networked = context.client || context.server;
    if (!networked && (context.session.zone == 1 || context.session.zone == 2) && context.engine.sound)
        context.engine.sound->PlaySound(SharedString("Cash.WAV"), context.GroupVolume(VehicleContext::AmbientSounds), nullptr);
    rider->Arrive(true);
    std::erase(cab.passengers, rider);
    rider->cab = nullptr;
    if (cab.passenger == rider) cab.passenger = nullptr;
    OpenDoor();
}

void Vehicle::DropPassenger() {
    if (!cab.passenger) return;
    OpenDoor();
    Passenger* rider = cab.passenger;
    rider->GetOut();
    std::erase(cab.passengers, rider);
    rider->cab = nullptr;
    cab.passenger = nullptr;
    OpenDoor();
}

// ---------------------------------------------------------------------------------------------
// Placing the car

void Vehicle::SetPosition(const Vector3& position) {
    if (!body.chassisBody) return;
    body.chassisBody->SetPosition(position);
    body.chassisBody->SetLinearVelocity(Vector3());
    body.chassisBody->SetAngularVelocity(Vector3());
    const Matrix4 turn = GetOrientation().ToMatrix();
    for (int32_t i = 0; i < 4; ++i) {
        const Vector3 point =
            position + turn.TransformNormal(definition->wheelPoints[i] - Vector3(0.0f, drive.tuning.wheelDrop, 0.0f));
        RigidBody& w = *body.wheelBodies[size_t(i)];
        w.SetPosition(point);
        w.SetLinearVelocity(Vector3());
        w.SetAngularVelocity(Vector3());
        if (body.wheelJoints[size_t(i)]->IsAttached()) body.wheelJoints[size_t(i)]->SetAnchor(point);
    }
}

void Vehicle::SetOrientation(const Quaternion& orientation) {
    if (!body.chassisBody) return;
    body.chassisBody->SetOrientation(orientation);
    body.chassisBody->SetAngularVelocity(Vector3());
    for (auto& w : body.wheelBodies) {
        w->SetOrientation(orientation);
        w->SetAngularVelocity(Vector3());
    }
}

Vector3 Vehicle::GetPosition() const { return body.chassisBody ? body.chassisBody->GetPosition() : Vector3(); }

Quaternion Vehicle::GetOrientation() const {
    Quaternion q;
    if (body.chassisBody) body.chassisBody->GetOrientation(q);
    return q;
}

Vector3 Vehicle::GetLinearVelocity() const { return body.chassisBody ? body.chassisBody->GetLinearVelocity() : Vector3(); }

void Vehicle::SetCollisionFlag(bool on) {
    const bool value = on || definition->HasFlag(kCarProtected);
    const auto apply = [value](PhysicsGeom* g) {
        if (!g) return;
        const uint32_t bits = g->GetCategoryBits();
        g->SetCategoryBits(value ? bits | VehicleBody::DrivenCarBit : bits & ~VehicleBody::DrivenCarBit);
    };
    apply(body.space.get());
    apply(body.chassisBox.get());
    for (auto& g : body.wheelGeoms) apply(g.get());
    const auto respond = [value](RigidBody* b) {
        if (!b) return;
        if (value) {
            b->SetNoResponse();
        } else {
            b->ClearNoResponse();
        }
    };
    respond(body.chassisBody.get());
    for (auto& b : body.wheelBodies) respond(b.get());
    network.flagWord = value ? network.flagWord | VehicleNetwork::CollisionFlagBit : network.flagWord & ~VehicleNetwork::CollisionFlagBit;
}

Vector3 Vehicle::GetDoorPoint(int32_t index) const {
    Vector3 p = index == 0 ? definition->doorPoint1 : index == 1 ? definition->doorPoint2 : definition->doorPoint3;
    p.x += p.x >= 0.0f ? 3.0f : -3.0f;
    return GetPosition() + GetOrientation().ToMatrix().TransformNormal(p);
}

void Vehicle::PlaceAt(const RespawnPoint& point) {
    respawn.flashing = 1;
    respawn.chassisBoxTimer = 0.0f;
    respawn.blinkTimer = 0.0f;
    SetPosition(point.position + Vector3(0.0f, 10.0f, 0.0f));
    PutBackOnWheels();
    Quaternion facing;
    if (!point.directionPoints.empty() && FacingRotation(point.directionPoints.front() - point.position, facing)) {
        SetOrientation(facing);
    }
}

void Vehicle::PutBackOnWheels() {
    const Vector3 here = GetPosition();
    SetOrientation(Yaw(RandomFloat(0.0f, TwoPi)));
    SetPosition(here + Vector3(0.0f, 10.0f, 0.0f));
    drive.upsideDownTime = 0.0f;
    ResetControls();
}

void Vehicle::PickRandomRespawn() {
    RoadGraph& roads = context.world.roads;
    if (roads.nodes.empty()) return;
    Vehicle* anchor = nullptr;
    if (!context.vehicles.empty()) {
        anchor = context.vehicles[size_t(plat::EngineRand()) % context.vehicles.size()];
    }
    const RoadNode* node = nullptr;
    for (int32_t attempt = 0; attempt < 1000; ++attempt) {
        node = &roads.nodes[size_t(plat::EngineRand()) % roads.nodes.size()];
        bool crowded = false;
        for (Vehicle* v : context.vehicles) {
            if ((v->GetPosition() - node->position).LengthSquared() < 100.0f * 100.0f) {
                crowded = true;
                break;
            }
        }
        if (crowded) continue;
        if (anchor && (anchor->GetPosition() - node->position).LengthSquared() > 2500.0f * 2500.0f) continue;
        break;
    }
    RespawnPoint& shared = SharedVehicleResources(context).randomRespawn;
    shared.position = node->position;
    shared.orientation = Yaw(RandomFloat(0.0f, TwoPi));
    shared.directionPoints.clear();
    respawn.respawnPoint = &shared;
}

bool Vehicle::CarNear(const Vector3& point) const {
    const auto near = [&](const Vector3& at) {
        const float dx = at.x - point.x, dz = at.z - point.z;
        return dx * dx + dz * dz < RespawnReach * RespawnReach;
    };
    for (const Vehicle* other : context.vehicles)
        if (other && other != this && near(other->GetPosition())) return true;
    return context.world.traffic && context.world.traffic->CarWithin(point, RespawnReach);
}

const RespawnPoint* Vehicle::FallbackRespawnPoint() {
    return DefaultRespawnPoint(context.world, context.session.episode, context.session.zone);
}

void Vehicle::Respawn(bool keepItems) {
    DrivingRules* rules = context.rules;
    if (rules && rules->randomRespawns) PickRandomRespawn();
    if (!keepItems) {
        if (IsLocalPlayerCar() && rules && rules->started && !rules->resetAllowed) {
            rules->Fail();
            return;
        }
        damage.health = damage.maxHealth;
    }
    drive.handbrakeKick = 0.0f;
    if (!keepItems) ClearItems(true);
    if (!respawn.ownRespawnPoints.empty()) {
        // The draw picks where to look first; a point another car stands on is passed over for
        // the next free one (in list order, the same on every machine), so the car never lands
        // on another. With none free the drawn point serves.
        const size_t count = respawn.ownRespawnPoints.size();
        const size_t drawn = size_t(plat::EngineRand()) % count;
        respawn.respawnPoint = respawn.ownRespawnPoints[drawn];
        for (size_t k = 0; k < count; ++k) {
            const RespawnPoint* candidate = respawn.ownRespawnPoints[(drawn + k) % count];
            if (candidate && !CarNear(candidate->position)) {
                respawn.respawnPoint = candidate;
                break;
            }
        }
    }
    const RespawnPoint* point = respawn.respawnPoint ? respawn.respawnPoint : FallbackRespawnPoint();
    if (point && body.chassisBody) {
        SetOrientation(point->orientation);
        SetPosition(point->position + Vector3(0.0f, 5.0f, 0.0f));
        DetachJoints();
        AttachJoints();
    }
    ResetControls();
    drive.upsideDownTime = 0.0f;
    if (!keepItems) DropPassenger();
}

// ---------------------------------------------------------------------------------------------
// Keeping the wheels square to the chassis

void Vehicle::AlignWheels() {
    if (damage.health == 0.0f || !body.chassisBody) return;
    const Quaternion chassis = GetOrientation();
    // The chassis's inverse turn, worked out at the first wheel that is not plainly square.
    std::optional<Quaternion> inverse;
    const float healthShare = damage.maxHealth > 0.0f ? damage.health / damage.maxHealth : 1.0f;
    // Only a car nearly wrecked lets its back wheels wobble: (1 - share)^4 passes 0.5 below a
    // share of 0.159 (or above 1.84), so the power is worked out only there.
    const bool wobbling = !(healthShare >= 0.16f && healthShare <= 1.84f);
    const float wobble = wobbling ? std::max(0.0f, float(std::pow(1.0f - healthShare, 4.0f)) - 0.5f) : 0.0f;
    // The front wheels' steering turn, the same for both.
    const float sign = drive.steerAngle > 0.0f ? 1.0f : (drive.steerAngle < 0.0f ? -1.0f : 0.0f);
    const float lock = 0.75f * HalfPi;
    const float turn = Clamp(sign * drive.steerAngle * drive.steerAngle, -lock, lock);
    // The steering's turn, needed only while the wheels steer or when a front wheel is squared
    // (made then: nearly every step of a car going straight needs none).
    std::optional<Matrix4> steer;
    const auto steering = [&]() -> const Matrix4& {
        if (!steer) steer = Matrix4::RotationY(-(1.0f - 0.5f * drive.tuning.wheelTurn) * turn);
        return *steer;
    };
    // Undoes the steering of a front wheel's turn against the chassis, leaving its spin; made at
    // the first front wheel that needs it.
    std::optional<Quaternion> unsteer;
    // The chassis's axes, and a front wheel's: the chassis's turned by the steering about its
    // vertical (rows of the steering's matrix times the chassis's), for the plain test below.
    const Vector3 cx = vehicles_detail::RotationRowX(chassis), cy = vehicles_detail::RotationRowY(chassis),
                  cz = vehicles_detail::RotationRowZ(chassis);
    Vector3 fx = cx, fz = cz;
    if (turn != 0.0f) vehicles_detail::SteeredAxes(cx, cz, steering(), fx, fz);
    // The front wheels' roll locks lie across the steered axle (the locks turn with the chassis
    // by themselves, so only a change of steering lays them again).
    if (!(body.rollLockTurn == turn)) {
        body.rollLockTurn = turn;
        for (int32_t i = 0; i < 2; ++i) body.wheelJoints[size_t(i)]->SetRollAxis(fz);
    }
    for (int32_t i = 0; i < 4; ++i) {
        RigidBody& wheel = *body.wheelBodies[size_t(i)];
        Quaternion q;
        wheel.GetOrientation(q);
        // Nearly every wheel is plainly square: its axle alone tells, without its whole turn.
        const Vector3 axle = vehicles_detail::RotationRowX(q);
        if (i < 2 ? vehicles_detail::AxlePlainlySquare(axle, fx, cy, fz, AxleTolerance)
                  : vehicles_detail::AxlePlainlySquare(axle, cx, cy, cz, std::max(wobble, AxleTolerance)))
            continue;
        // The wheel's turn against the chassis; of its matrix (as Quaternion::ToMatrix makes it)
        // only the entries below are used.
        if (!inverse) {
            inverse = chassis;
            inverse->Invert();
        }
        const Quaternion t = q * *inverse;
        const float xx = t.x * t.x, yy = t.y * t.y, zz = t.z * t.z;
        const float xy = t.x * t.y, xz = t.x * t.z, yz = t.y * t.z;
        const float wx = t.w * t.x, wy = t.w * t.y, wz = t.w * t.z;
        const float r00 = 1.0f - 2.0f * (yy + zz), r01 = 2.0f * (xy + wz), r02 = 2.0f * (xz - wy);
        const float r11 = 1.0f - 2.0f * (xx + zz), r12 = 2.0f * (yz + wx);
        const float r21 = 2.0f * (yz - wx), r22 = 1.0f - 2.0f * (xx + yy);
        const bool flipped = r00 < 0.0f;
        if (i < 2) {
            // A front wheel only spins and steers: what is left of its turn once the steering is
            // undone is a spin about its axle, unless it has drifted.
            float s00 = r00, s01 = r01, s02 = r02;
            if (turn != 0.0f) {
                if (!unsteer) {
                    unsteer = Quaternion(steering());
                    unsteer->Invert();
                }
                const Quaternion u = t * *unsteer;
                s00 = 1.0f - 2.0f * (u.y * u.y + u.z * u.z);
                s01 = 2.0f * (u.x * u.y + u.w * u.z);
                s02 = 2.0f * (u.x * u.z - u.w * u.y);
            }
            if (!(std::fabs(s02) > AxleTolerance || std::fabs(s01) > AxleTolerance || s00 < 0.0f)) continue;
        } else {
            const float allowance = std::max(wobble, AxleTolerance);
            if (!(std::fabs(r02) > allowance || std::fabs(r01) > allowance || flipped)) continue;
        }

        Vector3 c1(0.0f, r11, r21);
        Vector3 c2(0.0f, r12, r22);
        Matrix4 square;
        Quaternion aligned;
        if (c1.LengthSquared() > 1e-12f && c2.LengthSquared() > 1e-12f) {
            c1.Normalize();
            c2.Normalize();
            const Vector3 c0 = Vector3::Cross(c1, c2);
            for (int32_t row = 0; row < 3; ++row) {
                square.m[row][0] = c0[row];
                square.m[row][1] = c1[row];
                square.m[row][2] = c2[row];
            }
            if (flipped) square = square * Matrix4::RotationY(Pi);
            aligned = Quaternion(square);
            body.lastWheelTurn[size_t(i)] = aligned;
        } else {
            // A collapsed column has no spin to keep: the last good turn stands.
            square = body.lastWheelTurn[size_t(i)].ToMatrix();
            aligned = Quaternion(square);
        }
        if (i < 2) aligned = Quaternion(square * steering());
        aligned.Normalize();
        wheel.SetOrientation(aligned * chassis);
    }
}

// ---------------------------------------------------------------------------------------------
// After every physics step

void Vehicle::UpdateBounds(PhysicsWorld& world, float dt) {
    if (!body.chassisBody) return;
    // The wheels' turns, which AlignWheels reads below, lie in four bodies of the library apart
    // from the car: asked for together now, they arrive while the car's own work runs.
    for (const auto& wheel : body.wheelBodies) wheel->FetchOrientationAhead();
    if (IsLocalPlayerCar()) {
        const DrivingRules* rules = context.rules;
        if (rules && rules->collisionFlag) SetCollisionFlag(true);
    }

    respawn.chassisBoxTimer += dt;
    if (respawn.chassisBoxTimer <= 2.5f) {
        if (respawn.chassisBoxOff) body.chassisBox->Enable();
        respawn.chassisBoxOff = 0;
    } else {
        respawn.flashing = 0;
        respawn.chassisBoxTimer = 0.0f;
        body.chassisBox->Disable();
        respawn.chassisBoxOff = 1;
    }

    const float speed = GetLinearVelocity().Length();
    if ((speed > 150.0f) != body.fastWheels) {
        body.fastWheels = speed > 150.0f;
        for (auto& g : body.wheelGeoms) {
            if (body.fastWheels) {
                g->flags |= VehicleBody::FastWheelFlag;
            } else {
                g->flags &= ~VehicleBody::FastWheelFlag;
            }
        }
    }

    if (respawn.flashing) {
        respawn.blinkTimer += dt;
        if (respawn.blinkTimer >= 0.2f) {
            respawn.blinkTimer -= 0.2f;
            respawn.blink = respawn.blink ? 0 : 1;
        }
    }

    // A special that ends leaves the list during its update; the next one is not skipped.
    for (size_t i = 0; i < items.specials.size();) {
        CarItem* special = items.specials[i];
        special->Update(dt);
        if (i < items.specials.size() && items.specials[i] == special) ++i;
    }
    if (items.weapon) {
        items.weapon->Update(dt);
        if (auto* w = dynamic_cast<Weapon*>(items.weapon); w && w->ammo == 0.0f) SetWeapon(nullptr);
    }
    if (controller) controller->DriveStep(world, dt);

    AlignWheels();

    const float mass = definition->handling.massValue;
    const float grounded = 0.1f - std::min(drive.airTime, 0.1f);
    const float down = (grounded * mass * 5000.0f * std::sqrt(std::max(0.0f, drive.handbrakeKick)) +
                        drive.tuning.loadB * mass * speed * 0.25f) * dt * 100.0f;
    for (auto& w : body.wheelBodies) w->AddForce(Vector3(0.0f, -down, 0.0f));
    drive.airTime += dt;

    if (damage.health == 0.0f) {
        DetachJoints();
    } else {
        AttachJoints();
    }

    if (damage.lastAttacker) {
        damage.lastAttackerTimer -= dt;
        if (damage.lastAttackerTimer <= 0.0f) damage.lastAttacker = nullptr;
    }
    CrashSoundStep(dt);
    damage.AfterStep(dt);
}

void Vehicle::CrashSoundStep(float dt) {
    damage.crashTimer -= dt;
    if (damage.crashTimer >= 0.0f || damage.crashDamage == 0.0f) return;
    const float d = damage.crashDamage;
    damage.crashDamage = 0.0f;
    if (d <= 0.001f * damage.maxHealth || !IsLocalPlayerCar()) return;
    const int32_t bank = d > 250.0f ? 5 : d > 100.0f ? 4 : d > 60.0f ? 3 : d > 25.0f ? 2 : d > 10.0f ? 1 : 0;
    SharedVehicleResources(context).PlayCrash(bank);
}

// ---------------------------------------------------------------------------------------------
// Bubbles

void Vehicle::BurstBubbles(const WaterVolume& volume) {
    if (plat::EngineRand() % 5 == 0) return;
    const Vector3 spot = GetPosition() + Vector3(RandomFloat(-250.0f, 250.0f), 0.0f, RandomFloat(-250.0f, 250.0f));
    for (int32_t n = 0; n < plat::EngineRand() % 5; ++n) {
        VehicleEffects::Bubble& b = effects.bubbles[effects.bubbleWrite];
        if (b.volume) continue;
        b.position = spot + Vector3(RandomFloat(-5.0f, 5.0f), RandomFloat(0.0f, 20.0f), RandomFloat(-5.0f, 5.0f));
        b.volume = &volume;
        effects.bubblesRising = true;
        effects.bubbleWrite = uint8_t((effects.bubbleWrite + 1) % effects.bubbleCount) & 0x7F;
    }
}
