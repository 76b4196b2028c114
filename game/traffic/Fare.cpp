/*
 * Runs a fare pedestrian from hailing a car to getting out. Each Update finds the nearest car with
 * room and, by its distance and that car's speed, waves at it, walks to its door, or gets in
 * through Enter. Enter asks the car to AddPassenger and checks that boarding set cab to that car.
 * While InCab, UpdateBounds pins the body to the seat and collisions are ignored. Arrive or GetOut
 * puts it out at the first door, and Judge rates the ride before the street events hear of it.
 */
#include "game/traffic/Fare.h"

#include <algorithm>
#include <cmath>

#include "engine/audio/AudioDevice.h"
#include "engine/core/Debugger.h"
#include "engine/core/EngineServices.h"
#include "engine/core/FileStream.h"
#include "engine/render/BoneAnimation.h"
#include "engine/render/Mesh.h"
#include "game/traffic/PedestrianType.h"
#include "game/traffic/StreetEvents.h"
#include "game/vehicles/Vehicle.h"
#include "game/vehicles/VehicleContext.h"
#include "game/world/PhysicsGeom.h"
#include "game/world/World.h"
#include "platform/sys/Random.h"

namespace {

// The category bit IgnorePair tests on the other geometry to tell a car.
constexpr uint32_t kVehicleBit = 0x80;
// Near and far distances for the fare's 3-D sounds.
constexpr float kSoundNear = 25.0f, kSoundFar = 100.0f;

}  // namespace

const Vector3 Fare::kSeatOffset{-6.0f, 5.0f, 0.0f};

// Seconds until the next wave call: 5 to 11 for a non-negative draw.
int32_t Fare::NextWaveCall() { return plat::EngineRand() % 7 + 5; }

Fare::Fare(PedestrianType& type_, PedestrianSite& site_) : Pedestrian(type_, site_) {
    // The waves and the get-in and get-out moves are added to the pose up front, so later Play and
    // PlayAnimation calls can use them. Without a pose none are added.
    if (Pose()) {
        for (const auto& wave : type.waves)
            if (wave) Pose()->AddAnimation(wave.get());
        for (BoneAnimation* a : {type.getIn.get(), type.getOut.get()})
            if (a) Pose()->AddAnimation(a);
    }
    waveSoundTimer = float(NextWaveCall());
}

Fare::~Fare() { LeaveCabQuietly(); }

void Fare::LeaveCabQuietly() {
    // cab is cleared before the car is touched. Both the single-passenger slot and the passenger
    // list are cleaned, with no event and no sound.
    Vehicle* car = cab;
    cab = nullptr;
    if (!car) return;
    if (car->cab.passenger == this) car->cab.passenger = nullptr;
    std::erase(car->cab.passengers, static_cast<Passenger*>(this));
}

StreetEvents* Fare::Events() const { return site.events; }

void Fare::PlayRandomSound(const char* pattern) {
    const std::vector<SharedString> files =
        ListFiles(SharedString::Format("Pedestrians\\%s\\%s", type.name.c_str(), pattern), false);
    if (files.empty()) return;
    const SharedString& file = files[size_t(plat::EngineRand()) % files.size()];
    AudioDevice* sound = site.world ? site.world->engine.sound : nullptr;
    if (sound)
        sound->PlaySound3D(SharedString::Format("Pedestrians\\%s\\%s", type.name.c_str(), file.c_str()), GetPosition(),
                           kSoundNear, kSoundFar, GroupVolume(VehicleContext::AmbientSounds), nullptr);
}

void Fare::Wave(const Vector3& direction) {
    // Facing and the stop apply on every call, so a waving fare keeps turning toward the car. Only
    // the first call changes state, restarts the call timer and starts a wave.
    facing = Vector3(direction.x, 0.0f, direction.z);
    speed = 0.0f;
    if (state == Waiting) return;
    state = Waiting;
    waveSoundTimer = float(NextWaveCall());
    PlayRandomSound("Wave*.wav");
    // Without wave moves it logs this and stays Waiting with its current animation.
    if (type.waves.empty()) {
        Debugger::Instance().Log(0, "Missing Ped Wave file!!");
        return;
    }
    Play(type.waves[size_t(plat::EngineRand()) % type.waves.size()].get());
}

Vehicle* Fare::FindCab(Vector3& point, float& distanceSquared) const {
    if (!site.vehicles) return nullptr;
    const Vector3 me = GetPosition();
    Vehicle* best = nullptr;
    for (Vehicle* car : site.vehicles->vehicles) {
        if (!car) continue;
        // A capacity of 1 uses the single-passenger slot; any other capacity counts the passenger
        // list. A car with capacity 3 and two aboard still has room.
        const int32_t capacity = car->cab.singlePassenger;
        const int32_t aboard = int32_t(car->cab.passengers.size());
        const bool room = capacity == 1 ? car->cab.passenger == nullptr : aboard < capacity;
        if (!room) continue;
        // While walking to a car, the distance is to the door of the seat it would take (door
        // index = passengers aboard, below 3); otherwise it is to the car's centre.
        const Vector3 at = state == WalkingToCab && aboard < 3 ? car->GetDoorPoint(aboard) : car->GetPosition();
        const float d = (at - me).LengthSquared();
        // Written this way a NaN distance is skipped too; the limit is 150 units.
        if (!(d < kNoticeSquared)) continue;
        // distanceSquared is only compared once best is set, so its incoming value does not
        // matter. Both outputs stay untouched when no car is found, and ties keep the earlier car.
        if (!best || d < distanceSquared) {
            best = car;
            point = at;
            distanceSquared = d;
        }
    }
    return best;
}

void Fare::Update(ObjectQuadTree& tree, const Camera* camera, float dt) {
    Pedestrian::Update(tree, camera, dt);
    // The leave timer stops at 0; ride time counts only in state InCab.
    leaveTimer = std::max(0.0f, leaveTimer - dt);
    if (state == InCab) rideTime += dt;
    if (state == Knocked || state == Dead) return;
    if (state == Waiting) {
        waveSoundTimer -= dt;
        if (waveSoundTimer < 0.0f) {
            PlayRandomSound("Wave*.wav");
            waveSoundTimer = float(NextWaveCall());
        }
    }
    if (Riding() || !WantsCab()) return;
    Vector3 point;
    float d = 0.0f;
    Vehicle* car = FindCab(point, d);
    if (!car) {
        // A fare that has lost every car goes back to its route, if it has one.
        if ((state == Waiting || state == WalkingToCab) && TargetNode()) ResumeWalking();
        return;
    }
    Vector3 u = point - GetPosition();
    if (u.LengthSquared() > 0.0f) u.Normalize();
    // Within 5 units it gets in. Within 100 it walks to the car if boarding is allowed and the
    // car's squared speed is under 250. Otherwise it waves, if allowed.
    if (d < kReachSquared) {
        Enter(*car);
        return;
    }
    if (d < kRunSquared && mayBoard && car->GetLinearVelocity().LengthSquared() < kWalkableCabSpeedSquared) {
        const float f = std::max(0.0f, dt * 2.5f);
        // Facing turns part of the way toward the car each frame: at dt 0.02, 5 percent of the
        // gap.
        facing = facing + (u - facing) * f;
        if (facing.LengthSquared() > 0.0f) facing.Normalize();
        speed = kWalkToCabSpeed;
        // The walk animation starts only on entering the state, not every frame.
        if (state != WalkingToCab) {
            state = WalkingToCab;
            Play(type.walk.get());
        }
        return;
    }
    if (mayWave) Wave(u);
}

void Fare::UpdateBounds(PhysicsWorld& world, float dt) {
    Pedestrian::UpdateBounds(world, dt);
    // After the physics step a riding fare is pinned to its seat: kSeatOffset turned by the cab's
    // orientation, facing a quarter turn about the vertical from the cab. An unturned cab at the
    // origin puts it at (-6, 5, 0).
    if (state != InCab || !cab) return;
    Quaternion q = cab->GetOrientation();
    const Vector3 at = cab->GetPosition() + q.ToMatrix().TransformNormal(kSeatOffset);
    q.PreRotateY(3.14159265f / 2.0f);
    SetOrientation(q);
    SetPosition(at);
}

bool Fare::IgnorePair(PhysicsGeom* own, PhysicsGeom* other) {
    // Inside the car, and for kLeaveTime after getting out, every contact is ignored. Walking to
    // the car, or in state InCabToo, only car contacts are ignored, so it can reach the door.
    if (state == InCab) return true;
    if (leaveTimer > 0.0f) return true;
    if ((state == WalkingToCab || state == InCabToo) && other && (other->GetCategoryBits() & kVehicleBit)) return true;
    return Pedestrian::IgnorePair(own, other);
}

void Fare::StartRide(Vehicle& car) {
    rideTime = 0.0f;
    rideDamage = 0.0f;
    cab = &car;
    boardPosition = GetPosition();
    // arrivalPosition starts at the board position, so a ride judged before moving covers distance
    // 0.
    arrivalPosition = boardPosition;
}

bool Fare::Board(Vehicle& car) {
    if (!mayBoard) return false;
    StartRide(car);
    if (StreetEvents* events = Events()) events->OnFareBoarded(&car, *this);
    return true;
}

void Fare::Judge(bool success, bool logVerdict) {
    arrivalPosition = GetPosition();
    // The straight line from boarding to arrival, not the path driven.
    const float distance = (arrivalPosition - boardPosition).Length();
    // Damage above 20 percent of maximum health makes a bad ride; a bad time or bad damage brings
    // the negative sound.
    const bool badDamage = kGoodDamageShare * VehicleDamage::MaxHealth < rideDamage;
    // A ride of no time has no average speed to hold against it.
    const bool badTime = rideTime > 0.0f && distance / rideTime * 0.1f * 3.6f < kGoodAverageSpeed;
    if (logVerdict) {
        Debugger::Instance().Log(3, "Negative  Time  %d: ", badTime ? 1 : 0);
        Debugger::Instance().Log(3, "Negative  HP  %d: ", badDamage ? 1 : 0);
    }
    PlayRandomSound(badTime || badDamage ? "Nega*.wav" : "Posi*.wav");
    if (StreetEvents* events = Events()) {
        // A delivery is reported with the cab, which may be null; a failure names no car.
        if (success) events->OnFareDelivered(cab, *this);
        else events->OnFareFailed();
    }
}

void Fare::Arrive(bool success) {
    if (!mayBoard) return;
    Judge(success, true);
    // The leave timer starts before getting out, so car contacts are ignored at once.
    leaveTimer = kLeaveTime;
    if (cab) Leave(*cab);
}

void Fare::GetOut() {
    if (!mayBoard) return;
    leaveTimer = kLeaveTime;
    // The event fires while cab still names the car, so the handler sees which car was left.
    if (StreetEvents* events = Events()) events->OnFareGotOut(cab, *this);
    Vehicle* car = cab;
    cab = nullptr;
    if (car) Leave(*car);
}

// Forwarded with no source.
void Fare::TakeHit(float amount, int32_t kind) { TakeDamage(amount, kind, nullptr); }

void Fare::Leave(Vehicle& car) {
    // Put at the car's first door, whatever seat it used.
    SetPosition(car.GetDoorPoint(0));
    StepOut();
}

void Fare::StepOut() {
    BoneAnimation* after = nullptr;
    if (TargetNode()) {
        state = Walking;
        speed = kLeaveSpeed;
        after = type.walk.get();
    } else {
        state = Standing;
        speed = 0.0f;
        after = type.idle.get();
    }
    PlayGetOut(after);
}

void Fare::PlayGetOut(BoneAnimation* after) {
    // The get-out move plays once. `after` is then started, with the last argument true only when
    // a get-out move was started.
    if (!Pose()) return;
    if (type.getOut) Pose()->PlayAnimation(type.getOut.get(), 1, false);
    if (after) Pose()->PlayAnimation(after, 0xFFFFFFFFu, type.getOut != nullptr);
}

void Fare::TakeRecord(const PedestrianRecord& record) {
    const bool wasRiding = Riding();
    ApplyRecord(record);
    // In this machine's own car the ride moves it.
    if (cab || wasRiding == Riding() || !Pose()) return;
    if (Riding()) {
        if (type.getIn) Pose()->PlayAnimation(type.getIn.get(), 1, false);
        return;
    }
    // Out of the car: the get-out move, then walking or idle as the new state says.
    PlayGetOut(state == Walking ? type.walk.get() : type.idle.get());
}

void Fare::Enter(Vehicle& car) {
    // Whether the car took it shows in cab, which boarding sets to this car.
    car.AddPassenger(*this);
    // A car that would not take it: it stays where it is.
    if (cab != &car) return;
    // Only seats 0 to 2 move it to a door; any other seat value keeps its position.
    if (seat >= 0 && seat <= 2) SetPosition(car.GetDoorPoint(seat));
    speed = 0.0f;
    state = InCab;
    BoneAnimation* getIn = nullptr;
    // A single-passenger car uses the plain get-in move. In a shared car, the place in the
    // passenger list picks the second or third get-in move, falling back to the plain one; a fare
    // missing from the list plays none.
    if (car.cab.singlePassenger == 1) {
        getIn = type.getIn.get();
    } else {
        const auto& list = car.cab.passengers;
        const auto it = std::find(list.begin(), list.end(), static_cast<Passenger*>(this));
        if (it != list.end()) {
            const size_t place = size_t(it - list.begin());
            getIn = type.getIn.get();
            if (place == 1 && type.getIn2) getIn = type.getIn2.get();
            if (place == 2 && type.getIn3) getIn = type.getIn3.get();
        }
    }
    if (Pose() && getIn) Pose()->PlayAnimation(getIn, 1, false);
}
