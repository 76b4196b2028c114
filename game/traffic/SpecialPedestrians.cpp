/*
 * Gives the three special kinds their behaviour on top of Pedestrian's own update. The gunman and
 * the rocket thrower wake from Standing on about one update in ten. Each picks the nearest
 * suitable car within reach, checks a sight ray from head height against the static city, and
 * turns to face the car. The gunman keeps a Rifle firing along his aim while he sees his target.
 * The thrower starts a throw whose rocket leaves halfway through the animation, in UpdateBounds.
 * The show pedestrian only picks one of its two show animations; all of them take their cars,
 * world and events from the PedestrianSite.
 */
#include "game/traffic/SpecialPedestrians.h"

#include <cmath>

#include "engine/render/BoneAnimation.h"
#include "engine/render/Mesh.h"
#include "game/traffic/PedestrianType.h"
#include "game/traffic/StreetEvents.h"
#include "game/vehicles/Projectiles.h"
#include "game/vehicles/Rifle.h"
#include "game/vehicles/Vehicle.h"
#include "game/vehicles/VehicleContext.h"
#include "game/world/BoundaryPlane.h"
#include "game/world/PhysicsGeom.h"
#include "game/world/World.h"
#include "platform/sys/Random.h"

namespace {

// Where a sight line or a shot aims at a car: its chassis box.
Vector3 AimPoint(const Vehicle& car) { return car.ChassisGeom() ? car.ChassisGeom()->GetPosition() : car.GetPosition(); }

// A car counts as human by the player flag in its network word; the rocket thrower aims only at
// such cars.
bool IsHuman(const Vehicle& car) { return (car.network.flagWord & VehicleNetwork::PlayerCarFlag) != 0; }

// Whether the sight ray from `from` reaches the car before any wall of the static city.
bool InSight(PedestrianSite& site, const Vector3& from, const Vector3& direction, Vehicle& car) {
    // One ray from the vehicle context serves every test, so its target is cleared after each use
    // and no car stays attached to it.
    SightRay& ray = SharedSightRay(*site.vehicles);
    ray.Set(from, direction);
    ray.target = car.ChassisGeom();
    const bool seen = ray.HitsTarget(site.world->physics, site.world->boundary.get());
    ray.target = nullptr;
    return seen;
}

// The turn that points the unturned forward (0, 0, -1) along the direction (unit length).
Quaternion AimAlong(const Vector3& d) {
    // Turns about the cross product by the angle whose cosine is the dot product; the clamp
    // matters because rounding can push the dot of two unit vectors just past ±1, where acos gives
    // NaN.
    const Vector3 forward(0.0f, 0.0f, -1.0f);
    const Vector3 axis = Vector3::Cross(forward, d);
    const float cosine = Clamp(Vector3::Dot(forward, d), -1.0f, 1.0f);
    // Parallel directions give no usable axis: straight ahead is no turn, and straight back is
    // half a turn about y.
    if (axis.LengthSquared() < 1e-12f) return cosine > 0.0f ? Quaternion() : Quaternion(Vector3(0.0f, 1.0f, 0.0f), 3.14159265f);
    return Quaternion(axis.Normalized(), std::acos(cosine));
}

} // namespace

// Eight tenths of the kind's height above the feet: with a size.y of 20 the line starts 16 up.
Vector3 SightStart(const Pedestrian& p) { return p.GetPosition() + Vector3(0.0f, p.Type().size.y * 0.8f, 0.0f); }

// ---------------------------------------------------------------------------------------------
// Gunman

Gunman::Gunman(PedestrianType& type, PedestrianSite& site) : Pedestrian(type, site) {
    Bind({type.fire.get(), type.grab.get()});
    if (site.vehicles) rifle = std::make_unique<Rifle>(*site.vehicles);
    // One shot per length of the fire animation: a 0.5 s animation gives a fireRate of 2, and a
    // missing one gives 1 through SpeedLength's fallback.
    fireRate = 1.0f / type.SpeedLength(type.fire.get());
    if (rifle) {
        // The rifle gets the same rate, and this pedestrian's geom as its shooter.
        rifle->rate = fireRate;
        rifle->shooter = Geom();
    }
    state = Standing;
    ThrowOnDamage();
}

Gunman::~Gunman() = default;

void Gunman::OnAdded(ObjectQuadTree& tree) {
    Pedestrian::OnAdded(tree);
    // Each time he is put into the world he starts still, idle and not firing, whatever state he
    // was in before.
    speed = 0.0f;
    StandIdle();
}

void Gunman::StandIdle() {
    state = Standing;
    Play(type.idle.get());
    HoldFire();
}

void Gunman::HoldFire() {
    firing = false;
    if (rifle) rifle->firing = 0;
}

Vehicle* Gunman::FindTarget(Vector3& direction) {
    if (!site.vehicles || !site.world) return nullptr;
    const Vector3 me = GetPosition();
    Vehicle* best = nullptr;
    // Starting the best distance at the reach keeps cars 500 or more away out; the nearest car
    // inside wins, and a tie keeps the earlier car.
    float bestSquared = kTargetRadiusSquared;
    // His targets are the cars this machine's players drive: in a network game every machine's
    // gunman shoots at its own player, so the others' cars do not draw his aim away from it.
    for (Vehicle** watched : site.vehicles->watchedPlayerCars) {
        Vehicle* car = watched ? *watched : nullptr;
        if (!car || car->IsWrecked()) continue;
        const float d = (car->GetPosition() - me).LengthSquared();
        if (d < bestSquared) {
            bestSquared = d;
            best = car;
        }
    }
    // Only the nearest car is tested for sight, so when it is hidden no farther car is tried.
    if (!best) return nullptr;
    const Vector3 from = SightStart(*this);
    Vector3 to = AimPoint(*best) - from;
    // A car at the very sight start gives no direction; the negated test also rejects NaN.
    if (!(to.LengthSquared() > 0.0f)) return nullptr;
    direction = to.Normalized();
    return InSight(site, from, direction, *best) ? best : nullptr;
}

void Gunman::Update(ObjectQuadTree& tree, const Camera* camera, float dt) {
    Pedestrian::Update(tree, camera, dt);
    // Knocked or dead he drops his aim: a hit that leaves him health knocks him down without
    // destroying him, and the knock ends in death without it either.
    if (state == Knocked || state == Dead) HoldFire();
    // The rifle is stepped after HoldFire, so on the update he goes down it already sees firing at
    // 0.
    if (rifle) rifle->Fire(dt);
    if (state == Knocked || state == Dead) return;
    // Once the session is decided he drops any aim and stays idle.
    if (site.events && site.events->SessionDecided()) {
        if (state != Standing || firing) StandIdle();
        return;
    }
    // A standing gunman looks for a target on about one update in ten, while one already aiming
    // checks every update, so he stops as soon as his target leaves reach or sight.
    if (!((state == Standing && plat::EngineRand() % 10 == 0) || state == Aiming)) return;
    Vector3 direction;
    if (!FindTarget(direction)) {
        if (state != Standing || firing) StandIdle();
        return;
    }
    // He faces along the flat part of the aim; an aim straight up or down leaves his facing as it
    // was.
    Vector3 flat(direction.x, 0.0f, direction.z);
    if (flat.LengthSquared() > 0.0f) facing = flat.Normalized();
    const Vector3 from = SightStart(*this);
    // The muzzle sits 5 units along the aim from head height, and the rifle receives it and the
    // turn below.
    muzzle = from + direction * 5.0f;
    aim = AimAlong(direction);
    speed = 0.0f;
    // Only the change into Aiming restarts the clock and the fire animation; while he keeps aiming
    // the clock runs on.
    if (state != Aiming) {
        aimClock = 0.0f;
        state = Aiming;
        Play(type.fire.get());
    }
    aimClock += dt;
    firing = true;
    if (rifle) {
        rifle->muzzle = muzzle;
        rifle->orientation = aim;
        rifle->firing = 1;
    }
}

void Gunman::OnDestroyed(int32_t kind) {
    Pedestrian::OnDestroyed(kind);
    HoldFire();
}

// ---------------------------------------------------------------------------------------------
// Rocket thrower

RocketThrower::RocketThrower(PedestrianType& type, PedestrianSite& site) : Pedestrian(type, site) {
    Bind({type.throwing.get()});
    state = Waiting;
    ThrowOnDamage();
}

void RocketThrower::OnAdded(ObjectQuadTree& tree) {
    Pedestrian::OnAdded(tree);
    speed = 0.0f;
    target = nullptr;
}

void RocketThrower::Update(ObjectQuadTree& tree, const Camera* camera, float dt) {
    Pedestrian::Update(tree, camera, dt);
    if (state == Knocked || state == Dead) return;
    // Throwing is not among the accepted states, so during a throw Update stops here and
    // UpdateBounds finishes the throw.
    if (!((state == Standing && plat::EngineRand() % 10 == 0) || state == Aiming)) return;
    if (!site.vehicles || !site.world) return;
    const Vector3 me = GetPosition();
    Vehicle* best = nullptr;
    float bestSquared = kTargetRadiusSquared;
    // Unlike the gunman, he considers every car in the context that carries the player flag, not
    // only this machine's players.
    for (Vehicle* car : site.vehicles->vehicles) {
        if (!car || !IsHuman(*car)) continue;
        const float d = (car->GetPosition() - me).LengthSquared();
        if (d < bestSquared) {
            bestSquared = d;
            best = car;
        }
    }
    // His facing uses the car's position, while the sight test uses its chassis aim point.
    Vector3 flat;
    if (best) {
        const Vector3 to = best->GetPosition() - me;
        flat = Vector3(to.x, 0.0f, to.z);
        if (flat.LengthSquared() > 0.0f) flat.Normalize();
        const Vector3 from = SightStart(*this);
        const Vector3 look = AimPoint(*best) - from;
        // A hidden nearest car, or one at the sight start itself, counts as none, and he goes back
        // to Standing with the idle animation.
        if (!(look.LengthSquared() > 0.0f) || !InSight(site, from, look.Normalized(), *best)) best = nullptr;
    }
    if (!best) {
        state = Standing;
        Play(type.idle.get());
        return;
    }
    if (flat.LengthSquared() > 0.0f) facing = flat;
    if (state != Throwing) {
        speed = 0.0f;
        throwClock = 0.0f;
        thrown = false;
        target = best;
        state = Throwing;
        // The throw animation is played on the pose directly, when there is both a pose and a
        // throw animation.
        if (Pose() && type.throwing) Pose()->PlayAnimation(type.throwing.get(), 1u, false);
    }
}

void RocketThrower::UpdateBounds(PhysicsWorld& world, float dt) {
    Pedestrian::UpdateBounds(world, dt);
    if (state != Throwing) return;
    throwClock += dt;
    const float length = type.SpeedLength(type.throwing.get());
    // The rocket leaves once the clock passes half the throw's length (for a 2 s throw, just after
    // 1 s); thrown stops a second launch in the same throw.
    if (!thrown && throwClock > length * 0.5f) {
        thrown = true;
        // A target gone from the game since the throw began is not thrown at.
        bool present = false;
        if (site.vehicles)
            for (Vehicle* car : site.vehicles->vehicles) present = present || car == target;
        if (present && site.vehicles) {
            const Vector3 from = SightStart(*this);
            // The same random error shifts both the launch direction and the aim point handed to
            // the launch: up to 20 across and 10 up or down.
            const Vector3 error(RandomFloat(-20.0f, 20.0f), RandomFloat(-10.0f, 10.0f), RandomFloat(-20.0f, 20.0f));
            Vector3 to = AimPoint(*target) + error - from;
            if (to.LengthSquared() > 0.0f) {
                to.Normalize();
                // The rocket starts 5 units along its path at speed 200, with a random angle of up
                // to a full turn.
                RocketProjectile::Launch(*site.vehicles, Geom(), from + to * 5.0f, to, AimPoint(*target) + error,
                                         200.0f, RandomFloat(0.0f, 6.2831853f));
            }
        }
    }
    // At the end of the throw he drops the target and stands idle, ready for Update to wake him
    // again.
    if (throwClock >= length) {
        target = nullptr;
        state = Standing;
        Play(type.idle.get());
    }
}

// ---------------------------------------------------------------------------------------------
// Show pedestrian

ShowPedestrian::ShowPedestrian(PedestrianType& type, PedestrianSite& site) : HailingPedestrian(type, site) {
    Bind({type.show1.get(), type.show2.get()});
    // Show people neither board nor look for cabs; they only perform.
    mayBoard = false;
    looksForCabs = false;
    ThrowOnDamage();
}

void ShowPedestrian::OnAdded(ObjectQuadTree& tree) {
    HailingPedestrian::OnAdded(tree);
    state = Waiting;
    // Each time he is placed he picks one of the two show animations, with even odds.
    Play(plat::EngineRand() % 2 == 0 ? type.show2.get() : type.show1.get());
}
