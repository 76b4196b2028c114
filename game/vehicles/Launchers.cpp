/*
 * Implements the grenade thrower, the homing-missile launcher with its lock-on ray, and the rocket
 * launcher. Each shot is built as an event from the car's pose, encoded into a frame and passed to
 * Send. When Send returns false the shot is launched here at once; otherwise Receive, Launch or
 * LaunchSalvo runs it from the relayed event. Each frame Trigger reads the car's controls, Update
 * advances charge, lock and reload timers, and Draw shows loaded ammunition on its mounts. The
 * missile launcher's Draw stores a sight that DrawOverlay then draws once, and AimForDriver lets a
 * computer driver request a shot.
 */
#include "game/vehicles/Launchers.h"

#include <algorithm>

#include "engine/audio/AudioDevice.h"
#include "engine/core/Camera.h"
#include "engine/render/Mesh.h"
#include "engine/render/MatrixStack.h"
#include "engine/render/MeshFactory.h"
#include "engine/render/RenderFacility.h"
#include "engine/render/Sprite.h"
#include "engine/render/SpriteRenderer.h"
#include "engine/render/TextureFactory.h"
#include "game/vehicles/CarDefinition.h"
#include "game/vehicles/ChaseCamera.h"
#include "game/vehicles/ProjectileLaunchers.h"
#include "game/vehicles/Projectiles.h"
#include "game/vehicles/Vehicle.h"
#include "game/vehicles/VehicleContext.h"
#include "game/world/World.h"

namespace {

Matrix4 TurnOf(const Quaternion& q) { return q.ToMatrix(); }

// A null voice means silence. Rewinding first makes a voice still sounding from an earlier shot
// restart at the new point instead of carrying on.
void PlayAt(AudioVoice* voice, const Vector3& at) {
    if (!voice) return;
    voice->StopAndRewind();
    voice->SetPosition(at);
    voice->Play(false);
}

// A mount's frame in the car: at its point, turned to its direction.
Matrix4 Mount(const Vector3& at, const Vector3& direction) {
    Matrix4 local;
    RotationFromDirection(direction.Normalized(), local.m);
    // The fourth row holds the translation, so the mount point is placed there after the rotation
    // fills the upper rows.
    local.m[3][0] = at.x;
    local.m[3][1] = at.y;
    local.m[3][2] = at.z;
    return local;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Lock-on ray

LockOnRay::LockOnRay() : RayGeom(Length), CollisionListener(AskIgnorePair | AskForceReceiver) {
    flags |= OneSided | AlwaysCollide;
    SetParams(true, false);
    SetCategoryBits(0x08);
    SetCollideBits(7);
    // The ray listens to its own contacts, so the IgnorePair and GetForceReceiver callbacks below
    // are how it learns what it touched.
    listeners.push_back(this);
}

// The ray starts inside its own car's chassis, so the owner geom and the car's space are skipped,
// and the launcher never locks onto its own car.
bool LockOnRay::IgnorePair(PhysicsGeom*, PhysicsGeom* other) { return other == owner || other == ownerSpace; }

// The ray is only used to observe. A contact with a car-category geom is remembered and restarts
// the memory clock, and no force receiver is ever returned.
JointForceReceiver* LockOnRay::GetForceReceiver(PhysicsGeom*, PhysicsGeom* other) {
    if (other->GetCategoryBits() & CarBit) {
        remembered = other;
        sinceContact = 0.0f;
    }
    return nullptr;
}

// With Memory 0.25, a car met at time 0 survives ages that sum to 0.25 and is dropped once the
// total goes past it, after about 16 steps of 1/60 s.
void LockOnRay::Age(float dt) {
    sinceContact += dt;
    if (sinceContact > Memory) remembered = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Grenade thrower

GrenadeWeapon::GrenadeWeapon(VehicleContext& context_)
    : GameWeapon(context_, WeaponGrenade, "Grenade_Active.WAV", "Hud_Grenade.ZKT") {
    fireVoice = Voice("GrenadeFire.WAV");
    // The grenades' mesh and sounds now, not at the first throw (which may come in the middle
    // of a network update or a physics step).
    GrenadeProjectile::Preload(context);
    // Registering here lets the static Receive borrow a thrower's fireVoice, and the destructor
    // takes it out again.
    SharedGunEffects(context).throwers.push_back(this);
}

GrenadeWeapon::~GrenadeWeapon() {
    // Unregisters this thrower, so Receive never plays a relayed throw through this thrower's
    // voice once it is gone.
    if (context.guns) std::erase(context.guns->throwers, this);
}

void GrenadeWeapon::Attach(Vehicle* newCar) {
    GameWeapon::Attach(newCar);
    // Detaching (null) leaves ammo and charge as they were. Only a new car refills them.
    if (!newCar) return;
    ammo = FullAmmo;
    charging = 0;
    charge = 0.0f;
    driverFuse = 0.0f;
}

void GrenadeWeapon::Trigger() {
    if (ammo <= 0.0f) return;
    // A press starts a charge from zero, and the release that follows while charging throws.
    if (FirePressed()) {
        charging = 1;
        charge = 0.0f;
    }
    if (charging && !FireHeld()) {
        // A fuse set by AimForDriver replaces the charge time for this throw.
        if (driverFuse > 0.0f) {
            Throw(driverFuse);
        } else {
            // The charge is raised to at least 1 s, then jittered by ±0.25 and raised to 1 again.
            // A charge of 0.4 gives 1.0, which becomes 0.75–1.25 and then 1.0–1.25. A charge of
            // 2.0 gives 1.75–2.25.
            const float t = std::max(charge, 1.0f) + RandomFloat(-0.25f, 0.25f);
            Throw(std::max(t, 1.0f));
        }
        driverFuse = 0.0f;
    }
}

void GrenadeWeapon::Update(float dt) {
    if (charging) {
        charge += dt;
        // Holding past LongestCharge throws with a 5 s fuse without waiting for the release. Throw
        // clears charging after it throws.
        if (charge > LongestCharge) Throw(LongestCharge);
    }
    ShowAmmo();
}

void GrenadeWeapon::Throw(float strength) {
    if (!car || ammo <= 0.0f) return;
    const Matrix4 turn = TurnOf(car->GetOrientation());
    GrenadeEvent event;
    event.playerId = car->network.networkPlayerId;
    event.point = car->GetPosition() + turn.TransformNormal(car->Definition().grenadePoint);
    const Vector3 carried = car->GetLinearVelocity();
    for (GrenadeEvent::Grenade& g : event.grenades) {
        // The throw is along local +z, which is behind the car because forward is local -z. An x
        // of -3..3 against a z of 1 spreads it up to about 72° either side of straight back,
        // always at horizontal speed 150. For example, x = 3 gives about (142, 0, 47).
        Vector3 d = Vector3(RandomFloat(-3.0f, 3.0f), 0.0f, 1.0f).Normalized() * 150.0f;
        // The vertical speed is replaced after normalising, so the lift is always between 26 and
        // 50 whatever the spread.
        d.y = 25.0f + RandomFloat(1.0f, 25.0f);
        // Adding the car's velocity makes the grenades leave moving with the car.
        g.velocity = turn.TransformNormal(d) + carried;
        g.fuse = strength;
    }
    uint8_t frame[GrenadeEvent::FrameSize];
    EncodeGrenadeEvent(event, frame);
    // When Send does not take the frame, the sound and grenades are made here, owned by this car.
    if (!Send(frame, GrenadeEvent::FrameSize)) {
        PlayAt(fireVoice, event.point);
        if (ProjectileLaunchers* launchers = context.launchers)
            for (const GrenadeEvent::Grenade& g : event.grenades) launchers->LaunchGrenade(CollisionOwner(), event.point, g.velocity, g.fuse);
    }
    // Ammo is used whether the throw was sent or launched here.
    UseAmmo(1.0f);
    charging = 0;
}

void GrenadeWeapon::Receive(VehicleContext& context, const GrenadeEvent& event) {
    // The sound needs only a registered thrower, so it plays even when no car has the event's id.
    if (context.guns && !context.guns->throwers.empty()) PlayAt(context.guns->throwers.front()->fireVoice, event.point);
    Vehicle* shooter = Vehicle::FindByNetworkPlayerId(context, event.playerId);
    // The grenades need the shooter's chassis as their collision owner, so without the shooter the
    // event makes sound only.
    if (!shooter || !context.launchers) return;
    for (const GrenadeEvent::Grenade& g : event.grenades)
        context.launchers->LaunchGrenade(shooter->ChassisGeom(), event.point, g.velocity, g.fuse);
}

// ---------------------------------------------------------------------------------------------
// Missile launcher

MissileWeapon::MissileWeapon(VehicleContext& context_)
    : GameWeapon(context_, WeaponMissile, "Rocket_Active.WAV", "Hud_Missile.ZKT") {
    startVoice = Voice("Missile_Start.WAV");
    // Without a renderer the mesh and sprites are never loaded, and DrawOverlay then finds a null
    // sprite and draws nothing.
    if (context.engine.renderer) {
        mesh = MeshFactory::Instance().GetByName(SharedString("Models\\HMissile.ZKM"), true);
        // The order must match AimMark::Kind, because Crosshair through OffLock (0–3) index
        // aimSprites directly.
        static const char* const kAimNames[4] = {"Crosshair.ZKT", "CrossLock.ZKT", "Lock.ZKT", "OffLock.ZKT"};
        for (int32_t i = 0; i < 4; ++i)
            aimSprites[i].reset(SpriteOverTexture(TextureFactory::Instance().GetByName(SharedString(kAimNames[i]), true)));
    }
    HomingMissile::Preload(context);
    SharedGunEffects(context).missiles.push_back(this);
}

MissileWeapon::~MissileWeapon() {
    // The ray is in the physics world only while inSpace_ is set, so only then is it removed.
    if (inSpace_) ray.RemoveFromWorld(context.world.physics);
    if (context.guns) std::erase(context.guns->missiles, this);
    delete mesh;
}

void MissileWeapon::Attach(Vehicle* newCar) {
    // Detaching takes the ray out of physics so it stops reporting contacts. The inSpace_ flag
    // keeps each add and remove to a single call.
    if (!newCar && inSpace_) {
        ray.RemoveFromWorld(context.world.physics);
        inSpace_ = false;
    }
    GameWeapon::Attach(newCar);
    // The target and the ray's memory are cleared on every attach, and the ray's ignored pair
    // follows the new car.
    target = nullptr;
    ray.remembered = nullptr;
    ray.owner = CollisionOwner();
    ray.ownerSpace = newCar ? newCar->Space() : nullptr;
    if (!newCar) return;
    if (!inSpace_) {
        ray.AddToWorld(context.world.physics);
        inSpace_ = true;
    }
    // An ammo value of -1 marks a loaded missile. Draw shows the mesh only at -1, and Fire sets 0
    // after a limited shot.
    ammo = -1.0f;
    lockTimer = 0.0f;
}

// All four references are cleared so none points at the geom once it is destroyed.
void MissileWeapon::ForgetGeom(const PhysicsGeom* geom) {
    if (target == geom) target = nullptr;
    if (ray.remembered == geom) ray.remembered = nullptr;
    if (ray.owner == geom) ray.owner = nullptr;
    if (ray.ownerSpace == geom) ray.ownerSpace = nullptr;
}

void MissileWeapon::Trigger() {
    // Confirm locks onto the car the ray remembers and restarts the lock timer. With nothing under
    // the ray, confirm only drops a lock that has been out of sight for more than 1 s.
    if (car && car->controls.confirm) {
        if (ray.remembered) {
            target = ray.remembered;
            lockTimer = 0.0f;
        } else if (lockTimer > 1.0f) {
            target = nullptr;
        }
    }
    if (FirePressed()) Fire();
}

void MissileWeapon::Update(float dt) {
    if (!car) return;
    // The memory is aged before the ray is re-aimed, so a contact from the coming collision pass
    // starts fresh.
    ray.Age(dt);
    // Along the nose from the middle of the chassis box: the car's reference point lies near
    // the ground, below every other car's box.
    const PhysicsGeom* chassis = car->ChassisGeom();
    // The direction is local -z (the car's nose) in world space.
    ray.Set(chassis ? chassis->GetPosition() : car->GetPosition(), TurnOf(car->GetOrientation()).TransformNormal(Vector3(0.0f, 0.0f, -1.0f)));
    // While the ray keeps seeing the target, the timer drains to 0. Each unseen second adds 1, and
    // more than 10 s unseen drops the lock. A target lost for 4 s and then seen again counts back
    // down at the same rate.
    if (target) {
        if (ray.remembered == target) {
            lockTimer = std::max(lockTimer - dt, 0.0f);
        } else {
            lockTimer += dt;
            if (lockTimer > 10.0f) target = nullptr;
        }
    }
    hudText.FormatInPlace("1");
}

void MissileWeapon::Fire() {
    // An ammo value of 0 means spent. A loaded missile (-1) or any positive count may fire.
    if (!car || ammo == 0.0f) return;
    const Matrix4 turn = TurnOf(car->GetOrientation());
    const CarDefinition& d = car->Definition();
    MissileEvent event;
    event.playerId = car->network.networkPlayerId;
    event.point = car->GetPosition() + turn.TransformNormal(d.missilePoint);
    event.direction = turn.TransformNormal(d.missileDirection);
    // The aim is the nose tilted down by about 5.7° (atan 0.1).
    event.aim = turn.TransformNormal(Vector3(0.0f, -0.1f, -1.0f)).Normalized();
    event.speed = car->GetLinearVelocity().Length();
    // A targetId of -1 stands for no target. It is filled only when the target geom belongs to a
    // Vehicle.
    event.targetId = -1;
    if (target && (target->GetCategoryBits() & 0x80))
        if (auto* targetCar = dynamic_cast<Vehicle*>(target->GetOwner())) event.targetId = targetCar->network.networkPlayerId;
    uint8_t frame[MissileEvent::FrameSize];
    EncodeMissileEvent(event, frame);
    if (!Send(frame, MissileEvent::FrameSize)) Launch(event);
    // With unlimited ammo the launcher stays loaded at -1.
    if (!AmmoUnlimited()) ammo = 0.0f;
}

void MissileWeapon::Launch(const MissileEvent& event) {
    PlayAt(startVoice, event.point);
    PhysicsGeom* aimAt = nullptr;
    Vehicle* shooter = nullptr;
    if (!context.client) {
        // Offline the shot is this launcher's own.
        aimAt = target;
        shooter = car;
    } else {
        if (event.targetId != -1)
            if (Vehicle* t = Vehicle::FindByNetworkPlayerId(context, event.targetId)) aimAt = t->ChassisGeom();
        shooter = Vehicle::FindByNetworkPlayerId(context, event.playerId);
    }
    // Without a shooter the event makes sound only.
    if (!shooter) return;
    // The launcher running the event may not be the shooter's, so the shooter's own launcher is
    // emptied here too.
    if (auto* launcher = WeaponOf<MissileWeapon>(shooter); launcher && !launcher->AmmoUnlimited()) launcher->ammo = 0.0f;
    if (context.launchers)
        context.launchers->LaunchMissile(shooter->ChassisGeom(), event.point, event.direction, event.aim, event.speed, aimAt);
}

void MissileWeapon::Draw(const Camera& camera) {
    if (!car) return;
    if (ammo == -1.0f) {
        const CarDefinition& d = car->Definition();
        DrawOnCar(mesh, Mount(d.missilePoint, d.missileDirection));
    }
    // The sight is worked out for the game's view (not a reflection's) and drawn with the HUD,
    // over the finished picture.
    if (&camera == static_cast<const Camera*>(context.chaseCamera)) sight_ = Aim(camera);
}

bool MissileWeapon::DrawOverlay() {
    const AimMark mark = sight_;
    // The sight is consumed, so a frame whose Draw worked out nothing draws nothing.
    sight_ = AimMark{};
    // DrawOverlay returns true on every path, so this weapon never clears hudAllowed_ in
    // PlayerController::DrawHud.
    if (mark.kind == AimMark::None) return true;
    RenderFacility* renderer = context.engine.renderer;
    SpriteRenderer* sprites = renderer ? renderer->GetSpriteRenderer() : nullptr;
    const Sprite* sprite = aimSprites[mark.kind].get();
    if (!sprites || !sprite) return true;
    const float half = AimSize * 0.5f;
    // This is a square of side AimSize centred on the mark. A centre of (100, 50) gives (91,
    // 41)–(109, 59).
    const RectF square{mark.centre.x - half, mark.centre.y - half, mark.centre.x + half, mark.centre.y + half};
    sprites->DrawSpriteRect(sprite, &square, nullptr, nullptr, kSpriteAlpha);
    return true;
}

AimMark MissileWeapon::Aim(const Camera& camera) const {
    AimMark mark;
    if (!car || !car->IsLocalPlayerCar()) return mark;
    if (!target) {
        const Vector3 ahead = car->GetPosition() + TurnOf(car->GetOrientation()).TransformNormal(Vector3(0.0f, 0.0f, -AimAhead));
        mark.kind = ray.remembered ? AimMark::CrossLock : AimMark::Crosshair;
        mark.centre = camera.Project(ahead);
        return mark;
    }
    // The camera looks along the negative third axis of its orientation.
    const Matrix4 axes = camera.orientation.ToMatrix();
    // These are the third column of the rotation, negated.
    const Vector3 view(-axes.m[0][2], -axes.m[1][2], -axes.m[2][2]);
    const Vector3 at = target->GetPosition();
    // A target level with or behind the camera plane gets no mark.
    if (Vector3::Dot(at - camera.position, view) <= 0.0f) return mark;
    const Vector2 p = camera.Project(at);
    const float width = float(camera.viewport.right - camera.viewport.left);
    const float height = float(camera.viewport.bottom - camera.viewport.top);
    // The projection is clamped to the viewport's size. With a width of 640, p.x = 700 is pinned
    // to 640, and any clamped axis turns the mark into OffLock.
    mark.centre = Vector2{std::clamp(p.x, 0.0f, width), std::clamp(p.y, 0.0f, height)};
    const bool held = mark.centre.x != p.x || mark.centre.y != p.y;
    mark.kind = held ? AimMark::OffLock : AimMark::Lock;
    return mark;
}

// ---------------------------------------------------------------------------------------------
// Rocket launcher

RocketWeapon::RocketWeapon(VehicleContext& context_)
    : GameWeapon(context_, WeaponRocket, "Rocket_Active.WAV", "Hud_Rocket.ZKT") {
    startVoice = Voice("Rocket_Start.WAV");
    if (context.engine.renderer) mesh = MeshFactory::Instance().GetByName(SharedString("Models\\Rocket.ZKM"), true);
    RocketProjectile::Preload(context);
}

RocketWeapon::~RocketWeapon() { delete mesh; }

void RocketWeapon::Attach(Vehicle* newCar) {
    GameWeapon::Attach(newCar);
    if (!newCar) return;
    ammo = FullAmmo;
    reloadTimer = 0.0f;
}

void RocketWeapon::Trigger() {
    // Fires only with ammo left and once reloadTimer has run down to 0 or below.
    if (ammo > 0.0f && reloadTimer <= 0.0f && FirePressed()) Fire();
}

void RocketWeapon::Update(float dt) {
    // The timer keeps falling below zero. Fire and LaunchSalvo set it back to Reload.
    reloadTimer -= dt;
    ShowAmmo();
}

void RocketWeapon::Fire() {
    if (!car) return;
    RocketEvent event;
    event.playerId = car->network.networkPlayerId;
    event.position = car->GetPosition();
    event.orientation = car->GetOrientation();
    event.speed = car->GetLinearVelocity().Length();
    // One random phase per rocket travels in the event, so every machine launching the salvo uses
    // the same values.
    for (float& phase : event.phases) phase = RandomFloat(0.0f, 100.0f);
    uint8_t frame[RocketEvent::FrameSize];
    EncodeRocketEvent(event, frame);
    if (!Send(frame, RocketEvent::FrameSize)) LaunchSalvo(event);
    reloadTimer = Reload;
}

void RocketWeapon::LaunchSalvo(const RocketEvent& event) {
    if (!car) return;
    Quaternion q = event.orientation;
    q.Normalize();
    // A zero orientation would normalise to nothing usable, so the default Quaternion is used
    // instead.
    if (q.Dot(q) == 0.0f) q = Quaternion();
    const Matrix4 turn = TurnOf(q);
    const Vector3 aim = turn.TransformNormal(Vector3(0.0f, 0.0f, -1.0f));
    const CarDefinition& d = car->Definition();
    // Each rocket starts at its mount point, rotated and offset by the event's pose, and flies out
    // along its mount's direction. All of them share the forward aim.
    for (int32_t i = 0; i < Salvo; ++i) {
        const Vector3 point = event.position + turn.TransformNormal(d.rocketMounts[i].point);
        PlayAt(startVoice, point);
        if (context.launchers)
            context.launchers->LaunchRocket(CollisionOwner(), point, turn.TransformNormal(d.rocketMounts[i].direction), aim,
                                            event.speed, event.phases[i]);
    }
    reloadTimer = Reload;
    // A salvo uses Salvo (8) ammo, so FullAmmo 16 gives two salvos.
    UseAmmo(float(Salvo));
}

void RocketWeapon::Draw(const Camera&) {
    // Rockets show on their mounts only while a salvo is ready: ammo is left and the reload is
    // over.
    if (!car || ammo == 0.0f || reloadTimer > 0.0f) return;
    const CarDefinition& d = car->Definition();
    for (int32_t i = 0; i < Salvo; ++i) DrawOnCar(mesh, Mount(d.rocketMounts[i].point, d.rocketMounts[i].direction));
}

// ---------------------------------------------------------------------------------------------
// Used by a computer driver: a grenade dropped behind for a chaser some way back, missiles and
// rockets at a target ahead, each at most every few seconds.

bool GrenadeWeapon::AimForDriver(const DriverShot& shot, VehicleControls& wanted) {
    // Fires only when every condition holds: armed, aim below -0.8, speed above 500, distance
    // above 150 and more than 10 s since the last shot.
    if (!shot.armed || shot.aim >= -0.8f || shot.speed <= 500.0f || shot.distance <= 150.0f || shot.sinceShot <= 10.0f)
        return false;
    // Pressed and let go in one record: thrown at once, with the fuse the driver chose.
    driverFuse = std::clamp(shot.distance / shot.speed, 1.0f, 10.0f);
    wanted.fire = true;
    return true;
}

bool MissileWeapon::AimForDriver(const DriverShot& shot, VehicleControls& wanted) {
    // Needs aim above 0.9 and more than 3 s since the last shot.
    if (!shot.armed || shot.aim <= 0.9f || shot.sinceShot <= 3.0f) return false;
    // The lock is set directly, without the ray or confirm.
    SetTarget(shot.target);
    wanted.fire = true;
    return true;
}

bool RocketWeapon::AimForDriver(const DriverShot& shot, VehicleControls& wanted) {
    if (!shot.armed || shot.aim <= 0.9f || shot.sinceShot <= 3.0f) return false;
    wanted.fire = true;
    return true;
}
