/*
 * Fires and flies the vehicles' grenades, homing missiles and rockets. ProjectileKinds is created
 * once per context and holds the sounds, meshes, sphere radii and the three pools the projectiles
 * are taken from and released to. Each Launch checks its inputs, takes a projectile from its pool,
 * resets it and enters it into the world. Each physics step the projectile moves itself in
 * UpdateBounds. Missiles and rockets only note a contact in FilterContact and resolve it on the
 * next step through ResolveHit. A projectile that explodes releases itself to its pool, and
 * ForgetGeom clears any pointer to a geom that is going away.
 */
#include "game/vehicles/Projectiles.h"

#include <algorithm>
#include <cmath>

#include "engine/audio/AudioDevice.h"
#include "engine/core/FileStream.h"
#include "engine/core/Geometry.h"
#include "engine/render/Mesh.h"
#include "engine/render/MatrixStack.h"
#include "engine/render/MeshFactory.h"
#include "engine/render/RenderFacility.h"
#include "game/vehicles/Explosion.h"
#include "game/vehicles/VehicleContext.h"
#include "game/world/BoundaryPlane.h"
#include "game/world/DamageReceiver.h"
#include "game/world/ParticleSystem.h"
#include "game/world/World.h"
#include "platform/sys/Random.h"

namespace {

// Sphere radii when there is no mesh to measure (a headless game): those of the demo models.
constexpr float MissileRadiusWithoutMesh = 1.5f;
// The rocket's fallback is larger than the missile's, matching the larger share of the mesh radius
// the rocket keeps.
constexpr float RocketRadiusWithoutMesh = 2.0f;
// Near and far distances given to every looping or hit voice made by MakeVoice.
constexpr float LoopNear = 100.0f, LoopFar = 250.0f;
// Passed to Explosion::Spawn as its start value by all three kinds of projectile.
constexpr float BlastStart = 5.0f;

// Without a renderer no mesh is loaded, and the radius code and DrawMesh then fall back.
D3D8Mesh* LoadMesh(VehicleContext& context, const char* name) {
    return context.engine.renderer ? MeshFactory::Instance().GetByName(SharedString(name), true) : nullptr;
}

// A kept positional voice in the effects group; null without a sound device.
AudioVoice* MakeVoice(VehicleContext& context, const SharedString& name) {
    AudioDevice* sound = context.engine.sound;
    AudioVoice* voice = sound ? sound->CreateSound(name, true, false, true) : nullptr;
    // A failed or absent device yields no voice, and every later use checks for null.
    if (!voice) return nullptr;
    voice->SetDistances(LoopNear, LoopFar);
    // Attaching the voice here is what DropVoice undoes through Parent() before releasing it.
    if (context.effectsVolume) context.effectsVolume->AttachChild(voice);
    return voice;
}

// The voice is detached from its group before release, then released through the device or deleted
// when there is none. The reference is nulled so a second call returns at once.
void DropVoice(VehicleContext& context, AudioVoice*& voice) {
    if (!voice) return;
    if (voice->Parent()) voice->Parent()->RemoveChild(voice);
    if (context.engine.sound) context.engine.sound->ReleaseVoice(voice);
    else delete voice;
    voice = nullptr;
}

// Does nothing in a headless game or without a mesh. Push and Pop keep the stack as other draws
// left it.
void DrawMesh(World& world, D3D8Mesh* mesh, const PhysicsGeom& geom) {
    RenderFacility* renderer = world.engine.renderer;
    MatrixStack* stack = renderer ? renderer->GetMatrixStack() : nullptr;
    if (!stack || !mesh) return;
    Matrix4 m;
    geom.GetTransform(m);
    stack->Push();
    stack->Load(m);
    mesh->Render();
    stack->Pop();
}

// Falls back on a zero, infinite or NaN length, so callers never divide by zero. For example, (3,
// 0, 4) has length 5 and gives (0.6, 0, 0.8).
Vector3 Normalised(const Vector3& v, const Vector3& otherwise) {
    const float length = v.Length();
    return length > 0.0f && std::isfinite(length) ? v * (1.0f / length) : otherwise;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// What the kinds share

ProjectileKinds::ProjectileKinds(VehicleContext& context_) : context(context_), grenadeSurface(0.0f) {
    grenadeSurface.bounce = GrenadeProjectile::Bounce;
    grenadeHits = ListFiles(SharedString("Audio\\GrenadeHit*.WAV"), true);
    grenadeBlasts = ListFiles(SharedString("Audio\\Grenade_Explosion*.WAV"), true);
    missileBlasts = ListFiles(SharedString("Audio\\Missile_Explosion*.WAV"), true);
    rocketBlasts = ListFiles(SharedString("Audio\\Rocket_Explosion*.WAV"), true);
    grenadeMesh.reset(LoadMesh(context, "Models\\Grenade.ZKM"));
    missileMesh.reset(LoadMesh(context, "Models\\HMissile.ZKM"));
    rocketMesh.reset(LoadMesh(context, "Models\\Rocket.ZKM"));
    missileRadius = missileMesh && missileMesh->Radius() > 0.0f ? missileMesh->Radius() * 0.25f : MissileRadiusWithoutMesh;
    rocketRadius = rocketMesh && rocketMesh->Radius() > 0.0f ? rocketMesh->Radius() * 0.5f : RocketRadiusWithoutMesh;
}

ProjectileKinds::~ProjectileKinds() = default;

// Creates the kinds on first use and keeps them in the context, so every later call returns the
// same object.
ProjectileKinds& ProjectileKinds::Of(VehicleContext& context) {
    if (!context.projectiles) context.projectiles = std::make_unique<ProjectileKinds>(context);
    return *context.projectiles;
}

// Returns every live projectile to its pool but keeps the kinds, so sounds and meshes stay loaded.
// Before the first Of it does nothing.
void ProjectileKinds::ReleaseAll(VehicleContext& context) {
    if (!context.projectiles) return;
    context.projectiles->grenades.ReleaseAll();
    context.projectiles->missiles.ReleaseAll();
    context.projectiles->rockets.ReleaseAll();
}

// Each live projectile drops its pointers to the geom. A missile that loses its target steers
// towards its aim instead.
void ProjectileKinds::ForgetGeom(const PhysicsGeom* geom) {
    if (!geom) return;
    for (GrenadeProjectile* g : grenades.Live())
        if (g->owner == geom) g->owner = nullptr;
    for (HomingMissile* m : missiles.Live()) {
        if (m->owner == geom) m->owner = nullptr;
        if (m->target == geom) m->target = nullptr;
        if (m->hitGeom == geom) m->hitGeom = nullptr;
    }
    for (RocketProjectile* r : rockets.Live()) {
        if (r->owner == geom) r->owner = nullptr;
        if (r->hitGeom == geom) r->hitGeom = nullptr;
    }
}

// Picks one of the matched files at random. When the pattern matched nothing, it uses the fallback
// name.
SharedString ProjectileKinds::PickSound(const std::vector<SharedString>& list, const char* fallback) {
    if (list.empty()) return SharedString(fallback);
    return list[size_t(plat::EngineRand()) % list.size()];
}

// Grants a turn only while the cooldown is below zero, then sets it to 0.25, so the next turn
// waits until the cooldown falls below zero again. A NaN cooldown never grants a turn.
bool ProjectileKinds::TakeSoundTurn(float& cooldown) {
    if (!(cooldown < 0.0f)) return false;
    cooldown = 0.25f;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Grenade

GrenadeProjectile::GrenadeProjectile(ProjectileKinds& kinds)
    : Projectile(kinds.context.world, true), CollisionListener(AskFilterContact), sphere(Radius), kinds_(kinds) {
    // The listener entry is what routes the sphere's contacts to FilterContact. The hit sound is
    // chosen once per pooled grenade, so a reused grenade keeps its sound.
    sphere.SetSurface(&kinds.grenadeSurface);
    sphere.listeners.push_back(this);
    hitVoice = MakeVoice(kinds.context, ProjectileKinds::PickSound(kinds.grenadeHits, "GrenadeHit.WAV"));
}

GrenadeProjectile::~GrenadeProjectile() {
    // The grenade leaves the world before its voice goes.
    Leave();
    DropVoice(kinds_.context, hitVoice);
}

// Creating the kinds ahead of the first launch makes the file and mesh loading happen here.
void GrenadeProjectile::Preload(VehicleContext& context) { ProjectileKinds::Of(context); }

void GrenadeProjectile::Launch(VehicleContext& context, PhysicsGeom* owner, const Vector3& position,
                               const Vector3& velocity, float fuse) {
    // A launch with a non-finite value is dropped without a grenade.
    if (!IsFinite(position) || !IsFinite(velocity) || !std::isfinite(fuse)) return;
    ProjectileKinds& kinds = ProjectileKinds::Of(context);
    GrenadeProjectile* g = kinds.grenades.Take([&kinds] { return std::make_unique<GrenadeProjectile>(kinds); });
    g->owner = owner;
    g->fuse = fuse;
    // The body is created in OnAdded, so the position and velocity can only be set once the
    // grenade has entered the world.
    g->Enter();
    g->body->SetPosition(position);
    g->body->SetLinearVelocity(velocity);
    kinds.grenades.Launched(g);
}

void GrenadeProjectile::OnAdded(PhysicsWorld& world) {
    // A new body is made for every flight and is destroyed again in OnRemoved.
    body = std::make_unique<RigidBody>(world);
    body->Enable();
    body->SetGeom(&sphere);
    body->SetMass(Mass);
    body->SetSphereInertia(Radius);
    // Restarts the gap between hit sounds for each flight.
    hitSoundTimer = 1.0f;
}

void GrenadeProjectile::OnRemoved(PhysicsWorld&) {
    if (!body) return;
    // The geom is detached before its body is destroyed.
    body->SetGeom(nullptr);
    body.reset();
}

void GrenadeProjectile::UpdateBounds(PhysicsWorld& world, float dt) {
    if (!body) return;
    hitSoundTimer += dt;
    // The static city is the only thing a grenade meets.
    if (world_.boundary) world.TestPair(&sphere, world_.boundary.get());
    const Vector3 v = body->GetLinearVelocity();
    // Removes the fraction dt of the velocity each step: with dt 0.02, 98 % is kept. A negative dt
    // leaves the velocity unchanged.
    body->SetLinearVelocity(v - v * std::max(0.0f, dt));
    fuse -= dt;
    // The grenade flies on while the fuse is zero or above.
    if (!(fuse < 0.0f)) return;
    VehicleContext& context = kinds_.context;
    const SharedString sound = ProjectileKinds::PickSound(kinds_.grenadeBlasts, "Grenade_Explosion.WAV");
    // The cooldown is shared by all grenades in the context, so a cluster that explodes together
    // plays at most one sound every 0.25.
    const bool play = ProjectileKinds::TakeSoundTurn(context.grenadeSoundCooldown);
    Explosion::Spawn(context, owner, body->GetPosition(), BlastStart, Explosion::WreckMaximum, Explosion::WreckGrowth, play,
                     sound);
    // The release comes last, because nothing may touch the grenade after it returns to the pool.
    kinds_.grenades.Release(this);
}

bool GrenadeProjectile::FilterContact(PhysicsGeom*, PhysicsGeom*, Vector3* position, Vector3*, float*) {
    // A sound plays only when more than HitSoundGap has passed since the last contact. The timer
    // restarts on every contact, so a grenade rolling in constant contact stays silent after its
    // first hit.
    if (hitSoundTimer > HitSoundGap && hitVoice) {
        if (position) hitVoice->SetPosition(*position);
        hitVoice->Play(false);
    }
    hitSoundTimer = 0.0f;
    // The contact is kept, so the sphere bounces with the surface's bounce.
    return true;
}

void GrenadeProjectile::Draw(const Camera&) { DrawMesh(world_, kinds_.grenadeMesh.get(), sphere); }

// ---------------------------------------------------------------------------------------------
// Missile and rocket

PropelledProjectile::PropelledProjectile(ProjectileKinds& kinds, const char* loopSound, float radius, D3D8Mesh* mesh)
    : Projectile(kinds.context.world, true), CollisionListener(AskIgnorePair | AskFilterContact), sphere(radius),
      kinds_(kinds), mesh_(mesh) {
    // Category and collide bits pick what the sphere can meet, and the listener entry routes its
    // pairs and contacts to IgnorePair and FilterContact.
    sphere.flags = PhysicsGeom::OneSided | PhysicsGeom::AlwaysCollide;
    sphere.SetCategoryBits(Category);
    sphere.SetCollideBits(CollideBits);
    sphere.listeners.push_back(this);
    loopVoice = MakeVoice(kinds.context, SharedString(loopSound));
}

PropelledProjectile::~PropelledProjectile() {
    Leave();
    DropVoice(kinds_.context, loopVoice);
}

// Every per-flight field is reset here, because projectiles are reused from the pool. A zero
// direction becomes -Z, and a zero aim becomes the direction.
void PropelledProjectile::Begin(PhysicsGeom* owner_, const Vector3& position, const Vector3& direction_,
                                const Vector3& aim_, float speed_) {
    owner = owner_;
    direction = Normalised(direction_, Vector3(0, 0, -1));
    aim = Normalised(aim_, direction);
    speed = speed_;
    exploded = 0;
    smoke = 0.0f;
    hit = false;
    // Placing the sphere before Enter puts it at the muzzle, not at the last flight's end, when it
    // joins the world.
    Place(position, direction);
    if (loopVoice) {
        loopVoice->SetPosition(position);
        loopVoice->SetVelocity(direction * speed);
        loopVoice->Play(true);
    }
    Enter();
}

void PropelledProjectile::Place(const Vector3& position, const Vector3& facing) {
    sphere.SetPosition(position);
    Matrix4 m;
    RotationFromNormal(facing, m.m);
    sphere.SetOrientation(Quaternion(m));
}

void PropelledProjectile::Smoke(const Vector3& from, float gap) {
    SmokeParticleSystem* system = world_.particles.smoke.get();
    // Emits one puff for each gap of time that Fly has added to the counter. A fresh flight starts
    // at 0, so one puff comes at once and the counter ends at -gap. SmokeGap has to be positive
    // for this loop to end. Without a system the counter is still drained.
    while (smoke >= 0.0f) {
        smoke -= gap;
        if (!system) continue;
        ParticleGroup* g = system->Emit(ParticleSystem::kGrow);
        if (!g) continue;
        g->position = from + direction * RandomFloat(0.0f, 0.1f);
        g->velocity = Vector3(RandomFloat(-0.5f, 0.5f) * 25.0f, RandomFloat(0.0f, 1.0f) * 25.0f, RandomFloat(-0.5f, 0.5f) * 25.0f);
        g->colour[3] = 1.0f;
        g->layer = 0;
    }
}

void PropelledProjectile::OnLeave() {
    // Stops the loop sound so a pooled projectile is silent between flights.
    if (loopVoice) loopVoice->StopAndRewind();
}

void PropelledProjectile::OnAdded(PhysicsWorld& world) { sphere.AddToWorld(world); }

void PropelledProjectile::OnRemoved(PhysicsWorld& world) { sphere.RemoveFromWorld(world); }

// A projectile never meets the geom that fired it.
bool PropelledProjectile::IgnorePair(PhysicsGeom*, PhysicsGeom* other) { return owner && other == owner; }

bool PropelledProjectile::FilterContact(PhysicsGeom*, PhysicsGeom* other, Vector3* position, Vector3*, float*) {
    // Only noted here: the damage and the explosion follow after the step, once per flight.
    if (exploded || hit) return false;
    hit = true;
    hitGeom = other;
    hitPoint = position ? *position : sphere.GetPosition();
    return false;
}

// Runs at the start of the next step. It returns true when the projectile exploded, so Fly skips
// its motion. Damage is dealt only on a client, and only to a receiver whose geom lacks the
// protected bit. The projectile explodes at the recorded point either way.
bool PropelledProjectile::ResolveHit() {
    if (!hit || exploded) return false;
    hit = false;
    DamageReceiver* receiver = DamageReceiver::ReceiverOf(hitGeom);
    if (kinds_.context.client && receiver && !(hitGeom->GetCategoryBits() & ProtectedBit))
        receiver->TakeDamageFrom(owner, HitDamage(), DamageImpact, nullptr);
    hitGeom = nullptr;
    Explode(hitPoint);
    return true;
}

// Keeps the loop sound on the sphere, with a velocity for the device's Doppler effect.
void PropelledProjectile::Voice() {
    if (!loopVoice) return;
    loopVoice->SetPosition(sphere.GetPosition());
    loopVoice->SetVelocity(direction * speed);
}

void PropelledProjectile::Draw(const Camera&) { DrawMesh(world_, mesh_, sphere); }

HomingMissile::HomingMissile(ProjectileKinds& kinds)
    : PropelledProjectile(kinds, "Missile_Loop.WAV", kinds.missileRadius, kinds.missileMesh.get()) {}

void HomingMissile::Preload(VehicleContext& context) { ProjectileKinds::Of(context); }

void HomingMissile::Launch(VehicleContext& context, PhysicsGeom* owner, const Vector3& position, const Vector3& direction,
                           const Vector3& aim, float speed, PhysicsGeom* target) {
    if (!IsFinite(position) || !IsFinite(direction) || !IsFinite(aim) || !std::isfinite(speed)) return;
    ProjectileKinds& kinds = ProjectileKinds::Of(context);
    HomingMissile* m = kinds.missiles.Take([&kinds] { return std::make_unique<HomingMissile>(kinds); });
    m->target = target;
    // The missile's flight time, counted down in Fly.
    m->lifetime = Fuel;
    m->Begin(owner, position, direction, aim, speed);
    kinds.missiles.Launched(m);
}

void HomingMissile::UpdateBounds(PhysicsWorld&, float dt) { Fly(dt); }

// Steers towards the target harder the closer it is: k is max(1, (1000 - d) × 0.004). At d = 250,
// k is 3, and with speed 200 and dt 0.02 the direction moves 0.048 of the way to the target. From
// 750 onwards, k stays 1. Without a target, it turns towards the aim at 2 per second.
void HomingMissile::Fly(float dt) {
    if (!ResolveHit()) {
        const Vector3 p = sphere.GetPosition();
        if (target) {
            const Vector3 v = target->GetPosition() - p;
            const float d = v.Length();
            // At the target itself there is nothing to turn towards: the direction stays.
            if (d > 0.0f && std::isfinite(d)) {
                const float k = std::max(1.0f, (1000.0f - d) * 0.004f);
                const float t = std::max(0.0f, k * speed * 0.004f * dt);
                direction = direction + (v * (1.0f / d) - direction) * t;
            }
        } else {
            direction = direction + (aim - direction) * std::max(0.0f, 2.0f * dt);
        }
        direction = Normalised(direction, aim);
        // Speed approaches TopSpeed by 20 % of the gap per second.
        speed += (TopSpeed - speed) * std::max(0.0f, 0.2f * dt);
        Place(p + direction * speed * dt, direction);
        // Smoke comes from the position before this step's move.
        Smoke(p, SmokeGap);
        lifetime -= dt;
        smoke += dt;
        Voice();
        if (lifetime < 0.0f) Explode(sphere.GetPosition());
    }
    // Explosion comes either from a hit or from running out of fuel, and both return the missile
    // to its pool here.
    if (exploded) kinds_.missiles.Release(this);
}

void HomingMissile::Explode(const Vector3& point) {
    const SharedString sound = ProjectileKinds::PickSound(kinds_.missileBlasts, "Missile_Explosion.WAV");
    // Unlike the rocket and the grenade, a missile always plays its blast sound, with no shared
    // cooldown.
    Explosion::Spawn(kinds_.context, owner, point, BlastStart, 300.0f, 75000.0f, true, sound);
    exploded = 1;
}

RocketProjectile::RocketProjectile(ProjectileKinds& kinds)
    : PropelledProjectile(kinds, "Rocket_Loop.WAV", kinds.rocketRadius, kinds.rocketMesh.get()) {}

void RocketProjectile::Preload(VehicleContext& context) { ProjectileKinds::Of(context); }

void RocketProjectile::Launch(VehicleContext& context, PhysicsGeom* owner, const Vector3& position, const Vector3& direction,
                              const Vector3& aim, float speed, float phase) {
    if (!IsFinite(position) || !IsFinite(direction) || !IsFinite(aim) || !std::isfinite(speed) || !std::isfinite(phase)) return;
    ProjectileKinds& kinds = ProjectileKinds::Of(context);
    RocketProjectile* r = kinds.rockets.Take([&kinds] { return std::make_unique<RocketProjectile>(kinds); });
    // Lifetimes spread between 4.5 and 5.5 so rockets of one salvo do not all explode together.
    r->lifetime = 5.0f + RandomFloat(-0.5f, 0.5f);
    // Each rocket's own phase makes its wobble differ from the others in a salvo.
    r->phase = phase;
    r->Begin(owner, position, direction, aim, speed);
    kinds.rockets.Launched(r);
}

void RocketProjectile::UpdateBounds(PhysicsWorld&, float dt) { Fly(dt); }

bool RocketProjectile::IgnorePair(PhysicsGeom* own, PhysicsGeom* other) {
    // Rockets also pass through pedestrians.
    return PropelledProjectile::IgnorePair(own, other) || (other && (other->GetCategoryBits() & PedestrianBit));
}

void RocketProjectile::Fly(float dt) {
    if (!ResolveHit()) {
        const Vector3 p = sphere.GetPosition();
        speed += (TopSpeed - speed) * std::max(0.0f, 0.2f * dt);
        // The rocket shows the direction it had before this step's steering.
        const Vector3 facing = direction;
        direction = direction + (aim - direction) * std::max(0.0f, 4.0f * dt);
        phase += 10.0f * dt;
        const float f = phase;
        // Wobble amplitude grows with speed up to 2: at speed 250, a is 1.0.
        const float a = std::min(2.0f, speed * 0.004f);
        direction.x += a * dt * std::cos(4.8f * f) * std::sin(0.9f * f) * std::sin(f);
        // The vertical wobble starts only once the lifetime is down to 4, that is after the first
        // 0.5 to 1.5 seconds.
        if (lifetime <= 4.0f) direction.y -= a * dt * std::cos(1.8f * f) * std::sin(1.9f * f) * std::sin(1.1f * f);
        direction.z += a * dt * std::cos(0.8f * f) * std::sin(2.9f * f) * std::sin(3.2f * f);
        direction = Normalised(direction, aim);
        Place(p + facing * speed * dt, facing);
        Smoke(p, SmokeGap);
        smoke += dt;
        lifetime -= dt;
        Voice();
        if (lifetime < 0.0f) Explode(sphere.GetPosition());
    }
    if (exploded) kinds_.rockets.Release(this);
}

void RocketProjectile::Explode(const Vector3& point) {
    const SharedString sound = ProjectileKinds::PickSound(kinds_.rocketBlasts, "Rocket_Explosion.WAV");
    // Rocket blast sounds share one cooldown in the context, so a salvo plays at most one every
    // 0.25.
    const bool play = ProjectileKinds::TakeSoundTurn(kinds_.context.rocketSoundCooldown);
    Explosion::Spawn(kinds_.context, owner, point, BlastStart, Explosion::WreckMaximum, Explosion::WreckGrowth, play, sound);
    exploded = 1;
}

// ---------------------------------------------------------------------------------------------
// The launchers' adapter

void ContextProjectileLaunchers::LaunchGrenade(PhysicsGeom* owner, const Vector3& position, const Vector3& velocity,
                                               float fuse) {
    // Forwards to the static launch with the adapter's context.
    GrenadeProjectile::Launch(context_, owner, position, velocity, fuse);
}

void ContextProjectileLaunchers::LaunchMissile(PhysicsGeom* owner, const Vector3& position, const Vector3& direction,
                                               const Vector3& aim, float speed, PhysicsGeom* target) {
    HomingMissile::Launch(context_, owner, position, direction, aim, speed, target);
}

void ContextProjectileLaunchers::LaunchRocket(PhysicsGeom* owner, const Vector3& position, const Vector3& direction,
                                              const Vector3& aim, float speed, float phase) {
    RocketProjectile::Launch(context_, owner, position, direction, aim, speed, phase);
}
