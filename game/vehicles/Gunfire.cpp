/*
 * The shared gunfire of every car: bullet tracers, cannon shells, ejected shell cases with their
 * casings, and muzzle flashes. GunEffects is created once per vehicle context by SharedGunEffects.
 * It owns every pooled object, voice and mesh, and is registered both as a physics object and as a
 * drawable. The Fire, Create and Eject functions move items from the front of free lists onto live
 * lists. PreStep collides each pending ray with the world, where the rays' listeners keep the
 * deepest contact, and PostStep turns that contact into smoke, a bullet hole, a ricochet, damage
 * or a cannon blast. UpdateBounds ages tracers and moves casings and cases, and Draw records the
 * listener point the ricochet test uses, then draws tracers and cases.
 */
#include "game/vehicles/Gunfire.h"

#include <algorithm>
#include <cmath>

#include "engine/audio/AudioDevice.h"
#include "engine/core/Camera.h"
#include "engine/core/FileStream.h"
#include "engine/render/Mesh.h"
#include "engine/render/MatrixStack.h"
#include "engine/render/MeshFactory.h"
#include "engine/render/RenderFacility.h"
#include "engine/render/TextureFactory.h"
#include "game/vehicles/Explosion.h"
#include "game/vehicles/FlamerEffect.h"
#include "game/vehicles/Launchers.h"
#include "game/vehicles/Rifle.h"
#include "game/vehicles/VehicleContext.h"
#include "game/world/DamageReceiver.h"
#include "game/world/World.h"

namespace {

// The collide mask that bullet rays and cannon shells both use.
constexpr uint32_t RayCollide = 7;

// The rotation rows fill the top-left 3×3 and the position fills row 3; the other entries keep
// Matrix4's default.
Matrix4 Placed(const float (*rows)[4], const Vector3& at) {
    Matrix4 m;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m.m[r][c] = rows[r][c];
    m.m[3][0] = at.x;
    m.m[3][1] = at.y;
    m.m[3][2] = at.z;
    return m;
}

// Does nothing without a facility, a mesh or a stack; the push and pop around Load leave the stack
// as it was.
void DrawMesh(RenderFacility* facility, D3D8Mesh* mesh, const Matrix4& world) {
    if (!facility || !mesh) return;
    MatrixStack* stack = facility->GetMatrixStack();
    if (!stack) return;
    stack->Push();
    stack->Load(world);
    mesh->Render();
    stack->Pop();
}

// Takes the first entry of a free list, keeping the order of the rest.
template <class T>
T* TakeFirst(std::vector<T*>& list) {
    // Free lists are filled at the back, so the item freed longest ago is reused first; erasing
    // the front shifts the rest down.
    if (list.empty()) return nullptr;
    T* item = list.front();
    list.erase(list.begin());
    return item;
}

template <class T>
void RemoveFirst(std::vector<T>& list, const T& item) {
    // Removes only the first match; an item that is not in the list is ignored.
    const auto it = std::find(list.begin(), list.end(), item);
    if (it != list.end()) list.erase(it);
}

// The voices of every file matching the pattern, in listing order.
std::vector<SharedString> Matching(const char* pattern) {
    // Paths: each listed name with the Audio folder put before it.
    std::vector<SharedString> paths;
    for (const SharedString& file : ListFiles(SharedString(pattern), true))
        paths.push_back(SharedString::Format("Audio\\%s", file.c_str()));
    return paths;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The nearest hit of a ray

void NearestHit::Offer(PhysicsGeom* other, const Vector3& at, const Vector3& n, float d, const Vector3& rayDirection) {
    // Keeps the deepest contact offered; an equal or NaN depth leaves the earlier contact in
    // place.
    if (!(d > depth)) return;
    geom = other;
    depth = d;
    position = at;
    // The kept normal always faces back against the ray, so an offset or a reflection along it
    // leads out of the surface, back toward where the ray came from.
    normal = Vector3::Dot(n, rayDirection) > 0.0f ? -n : n;
}

// ---------------------------------------------------------------------------------------------
// Bullets

void BulletTrail::Fire(VehicleContext& context, PhysicsGeom* shooter, const Vector3& start, const Vector3& direction) {
    GunEffects& guns = SharedGunEffects(context);
    // The bullet-hole decals, ricochet voices and tracer mesh load on the first shot.
    if (!guns.impactLoaded) LoadImpactResources(context);
    BulletTrail* tracer = TakeFirst(guns.freeTracers);
    if (!tracer) {
        guns.tracerStore.push_back(std::make_unique<BulletTrail>());
        tracer = guns.tracerStore.back().get();
    }
    RayGeom* ray = TakeFirst(guns.freeRays);
    // A new ray gets its flags, closest-hit mode, category and collide mask once; a reused ray
    // keeps them.
    if (!ray) {
        guns.rayStore.push_back(std::make_unique<RayGeom>(RayLength));
        ray = guns.rayStore.back().get();
        ray->flags |= PhysicsGeom::OneSided | PhysicsGeom::AlwaysCollide;
        ray->SetParams(true, true);
        ray->SetClosestHit(true);
        ray->SetCategoryBits(RayCategory);
        ray->SetCollideBits(RayCollide);
    }
    // A reused ray may still list its last tracer; clearing the list leaves only this tracer to
    // collect hits.
    ray->listeners.clear();
    ray->listeners.push_back(tracer);
    ray->Set(start, direction);
    tracer->ray = ray;
    tracer->shooter = shooter;
    tracer->start = start;
    tracer->direction = direction;
    // Age 0 and a cleared hit. Draw shows the tracer only once PostStep has resolved its ray; from
    // then on it moves at BulletTrail::Speed until it is older than Life.
    tracer->age = 0.0f;
    tracer->hit.Clear();
    guns.liveTracers.push_back(tracer);
}

bool BulletTrail::IgnorePair(PhysicsGeom*, PhysicsGeom* other) {
    // The shooter's own geom and protected geoms never stop its bullet.
    return other == shooter || (other->GetCategoryBits() & ProtectedBit) != 0;
}

bool BulletTrail::FilterContact(PhysicsGeom*, PhysicsGeom* other, Vector3* position, Vector3* normal, float* depth) {
    // Each contact only updates the nearest hit, which PostStep resolves after the step.
    hit.Offer(other, *position, *normal, *depth, direction);
    return false;
}

void BulletTrail::LoadImpactResources(VehicleContext& context) {
    GunEffects& guns = SharedGunEffects(context);
    if (guns.impactLoaded) return;
    // The flag is set before loading, so a second call returns at once even when some resource
    // failed to load.
    guns.impactLoaded = true;
    RenderFacility* facility = context.engine.renderer;
    if (facility) {
        guns.bulletHoles = std::make_unique<DecalOwner>(facility, SharedString("BulletHole.ZKT"),
                                                        TextureLayer{SharedString("Modulate"), 1, 6, 7});
        if (context.world.decals) context.world.decals->Register(guns.bulletHoles.get());
    } else {
        // Without a renderer, bulletHoles still exists, so ResolveTracer still takes decal records
        // for it.
        guns.bulletHoles = std::make_unique<DecalOwner>();
    }
    if (AudioDevice* sound = context.engine.sound) {
        for (const SharedString& path : Matching("Audio\\BulletHit_Reflected*.WAV")) {
            // These voices are not kept in ownedVoices_; the destructor releases them separately.
            // A file that gives no voice is skipped.
            AudioVoice* v = sound->CreateSound(path, false);
            if (!v) continue;
            if (context.effectsVolume) context.effectsVolume->AttachChild(v);
            guns.ricochetVoices.push_back(v);
        }
    }
    if (facility && !guns.tracerMesh) guns.tracerMesh = MeshFactory::Instance().GetByName(SharedString("Models\\Bullet_Trail.ZKM"), true);
}

// ---------------------------------------------------------------------------------------------
// Cannon shells

CannonShell::CannonShell() : RayGeom(RayLength), CollisionListener(AskIgnorePair | AskFilterContact) {
    // The shell is its own ray and its own listener, with the same ray setup as a bullet.
    flags |= OneSided | AlwaysCollide;
    SetParams(true, true);
    SetClosestHit(true);
    SetCategoryBits(Category);
    SetCollideBits(RayCollide);
    listeners.push_back(this);
}

void CannonShell::Fire(VehicleContext& context, PhysicsGeom* owner, const Vector3& start, const Vector3& direction) {
    GunEffects& guns = SharedGunEffects(context);
    CannonShell* shell = TakeFirst(guns.freeCannon);
    if (!shell) {
        guns.cannonStore.push_back(std::make_unique<CannonShell>());
        shell = guns.cannonStore.back().get();
    }
    shell->hit.Clear();
    shell->owner = owner;
    shell->direction = direction;
    shell->Set(start, direction);
    // One voice, made on the first shot, serves every shell: each shot moves it to the muzzle and
    // plays it again.
    if (!guns.cannonVoice) guns.cannonVoice = guns.MakeVoice(SharedString("Audio\\Cannon.WAV"), 100.0f, 250.0f);
    if (guns.cannonVoice) {
        guns.cannonVoice->SetPosition(start);
        guns.cannonVoice->Play(false);
    }
    // A shell lives for one physics step: PostStep resolves it and returns it to the free list.
    guns.liveCannon.push_back(shell);
}

// Only the firing geom is skipped; unlike bullets, protected geoms do stop a shell.
bool CannonShell::IgnorePair(PhysicsGeom*, PhysicsGeom* other) { return other == owner; }

bool CannonShell::FilterContact(PhysicsGeom*, PhysicsGeom* other, Vector3* position, Vector3* normal, float* depth) {
    hit.Offer(other, *position, *normal, *depth, direction);
    return false;
}

// ---------------------------------------------------------------------------------------------
// Casings and cases

ShellCasing::ShellCasing() : SphereGeom(10.0f), CollisionListener(AskFilterContact) { listeners.push_back(this); }

ShellCasing* ShellCasing::Create(VehicleContext& context, const Vector3& position, const Vector3& velocity) {
    GunEffects& guns = SharedGunEffects(context);
    ShellCasing* casing = TakeFirst(guns.freeCasings);
    if (!casing) {
        guns.casingStore.push_back(std::make_unique<ShellCasing>());
        casing = guns.casingStore.back().get();
        // The owner is set once, when the casing is built; a reused casing keeps it.
        casing->owner = &guns;
    }
    casing->SetPosition(position);
    casing->velocity = velocity;
    // The first use belongs to the caller; each case ejected with this casing adds one more.
    casing->uses = 1;
    casing->planes.clear();
    guns.liveCasings.push_back(casing);
    return casing;
}

void ShellCasing::Release() {
    // A casing already released, or set to 0 by ReleaseAll, is left alone.
    if (uses == 0) return;
    // Only the last release moves the casing from the live list to the free list.
    if (--uses > 0) return;
    RemoveFirst(owner->liveCasings, this);
    owner->freeCasings.push_back(this);
}

bool ShellCasing::FilterContact(PhysicsGeom*, PhysicsGeom*, Vector3* position, Vector3* normal, float*) {
    // The plane faces the casing's side of the surface.
    const Vector3 n = Vector3::Dot(*normal, GetPosition() - *position) < 0.0f ? -*normal : *normal;
    // A plane through the contact point, raised 0.5 along the normal. Cases that share this casing
    // bounce off the same planes.
    planes.emplace_back(*position + n * 0.5f, n);
    return false;
}

void ShellCasing::Update(PhysicsWorld& physics, PhysicsGeom* world, float dt) {
    // The planes are rebuilt on every update; without a world geom none are found and the casing
    // falls freely.
    planes.clear();
    if (world) physics.TestPair(this, world);
    velocity += physics.GetGravity() * dt;
    Vector3 next = GetPosition() + velocity * dt;
    for (const Plane& p : planes) {
        // A positive s means the next position lies past the plane.
        const float s = p.d - Vector3::Dot(p.n, next);
        if (s <= 0.0f) continue;
        // Bounce: the velocity is mirrored in the plane and halved, then the position is pushed
        // out by 1.1·s so it ends just in front of the plane.
        velocity = (velocity - p.n * (2.0f * Vector3::Dot(velocity, p.n))) * 0.5f;
        next += p.n * (s * 1.1f);
    }
    SetPosition(next);
}

void ShellEjector::Load(VehicleContext& context) {
    GunEffects& guns = SharedGunEffects(context);
    // Runs once per context; Eject calls it if nothing has yet.
    if (guns.shellsLoaded) return;
    guns.shellsLoaded = true;
    guns.freeShells.reserve(ShellCount);
    guns.liveShells.reserve(ShellCount);
    // Every slot index starts free, in order.
    for (int32_t i = 0; i < ShellCount; ++i) guns.freeShells.push_back(i);
    if (context.engine.renderer) guns.shellMesh = MeshFactory::Instance().GetByName(SharedString("Models\\Shell.ZKM"), true);
    if (context.engine.sound) {
        std::vector<SharedString> files = Matching("Audio\\Shell*.WAV");
        // If no files match, every voice falls back to the single name.
        if (files.empty()) files.push_back(SharedString("Audio\\Shell.WAV"));
        // VoiceCount voices take the files in turn: with 2 files and 4 voices, the voices get
        // files 0, 1, 0, 1.
        for (int32_t i = 0; i < VoiceCount; ++i) guns.shellVoices[size_t(i)] = guns.MakeVoice(files[size_t(i) % files.size()], 25.0f, 250.0f);
    }
}

void ShellEjector::Eject(VehicleContext& context, const Vector3& position, const Quaternion& orientation,
                         const Vector3& velocity, const Vector3& angularVelocity, ShellCasing* casing) {
    GunEffects& guns = SharedGunEffects(context);
    if (!guns.shellsLoaded) Load(context);
    int32_t index;
    if (!guns.freeShells.empty()) {
        // The slot that was freed longest ago.
        index = guns.freeShells.front();
        guns.freeShells.erase(guns.freeShells.begin());
    } else {
        // Every case lies in the world: the oldest goes again.
        index = guns.liveShells.front();
        // The old case's casing use is released before its slot is reused; the slot then goes to
        // the back of the live list.
        guns.liveShells.erase(guns.liveShells.begin());
        EjectedShell& old = guns.shells[size_t(index)];
        if (old.casing) old.casing->Release();
        old.casing = nullptr;
    }
    guns.liveShells.push_back(index);
    EjectedShell& shell = guns.shells[size_t(index)];
    shell.live = true;
    shell.position = position;
    shell.orientation = orientation;
    shell.velocity = velocity;
    shell.angularVelocity = angularVelocity;
    shell.casing = casing;
    // Each case holds one use of its casing, released when the case comes to rest or is recycled.
    if (casing) casing->AddRef();
    // The pending sound plays at the case's first bounce.
    shell.flags = EjectedShell::SoundPending | EjectedShell::Moving;
}

// ---------------------------------------------------------------------------------------------
// Muzzle flash

MuzzleFlash::MuzzleFlash(VehicleContext& context) : context_(context) {
    GunEffects& guns = SharedGunEffects(context);
    if (!guns.flashBatch) {
        RenderFacility* facility = context.engine.renderer;
        // One batch is shared by every flash and built with the first; the facility may be null at
        // this point.
        guns.flashBatch = std::make_unique<ParticleBatch>(facility, 1000, false);
        guns.flashBatch->SetMaterial({TextureLayer{SharedString("Add"), 1, 6, 1}});
        if (facility) guns.flashTexture = TextureFactory::Instance().GetByName(SharedString("GunFire.ZKT"), true);
    }
    group.Reset();
    group.texture = guns.flashTexture;
    // One 5×5 quad centred on the position.
    group.quads.assign(1, ParticleQuad{0.0f, 0.0f, 1.0f, 1.0f, -2.5f, -2.5f, 5.0f, 5.0f});
    group.UpdateRadius();
    // Invisible until the first Update.
    group.colour[3] = 0.0f;
    groups_.push_back(&group);
}

void MuzzleFlash::SetPosition(const Vector3& point, float newScale) {
    scale = newScale;
    group.position = point;
}

void MuzzleFlash::Update(float dt) {
    phase += 32.0f * dt;
    group.angle = RandomFloat(0.0f, 2.0f * Pi);
    // Flicker: the alpha swings between half and all of scale², so a scale of 0.5 gives 0.125 to
    // 0.25.
    group.colour[3] = (std::fabs(std::sin(4.0f * phase)) * std::fabs(std::sin(phase)) * 0.5f + 0.5f) * scale * scale;
    group.flags |= ParticleGroup::kVisible;
}

void MuzzleFlash::Draw(const Camera& camera) {
    // A scale of 0 draws nothing.
    if (scale == 0.0f) return;
    GunEffects& guns = SharedGunEffects(context_);
    guns.flashBatch->AddSystem(camera, groups_);
    // Flushed at once, so each flash draws in its own batch.
    guns.flashBatch->Flush();
}

// ---------------------------------------------------------------------------------------------
// The game's gunfire

GunEffects::GunEffects(VehicleContext& context_) : context(context_) {
    // Registered for physics callbacks and for drawing; the destructor undoes both.
    context.world.physics.AddObject(this);
    context.world.drawables.push_back(this);
    registered_ = true;
}

GunEffects::~GunEffects() {
    // Everything live goes back to its pools first.
    ReleaseAll();
    if (registered_) {
        context.world.physics.RemoveObject(this);
        RemoveFirst(context.world.drawables, static_cast<Drawable*>(this));
    }
    if (bulletHoles && context.world.decals) context.world.decals->Unregister(bulletHoles.get());
    AudioDevice* sound = context.engine.sound;
    // Without a sound device, the voices are not released.
    for (AudioVoice* v : ownedVoices_) if (sound) sound->ReleaseVoice(v);
    for (AudioVoice* v : ricochetVoices) if (sound) sound->ReleaseVoice(v);
    delete tracerMesh;
    delete shellMesh;
    delete flashTexture;
    delete flameTexture;
}

AudioVoice* GunEffects::MakeVoice(const SharedString& file, float minimum, float maximum) {
    AudioDevice* sound = context.engine.sound;
    if (!sound) return nullptr;
    // Voices made here are attached to the effects volume and kept in ownedVoices_ for the
    // destructor to release.
    AudioVoice* v = sound->CreateSound(file, true);
    if (!v) return nullptr;
    v->SetDistances(minimum, maximum);
    if (context.effectsVolume) context.effectsVolume->AttachChild(v);
    ownedVoices_.push_back(v);
    return v;
}

// The world's boundary geom, which casings test against.
PhysicsGeom* GunEffects::StaticWorld() const { return context.world.boundary.get(); }

void GunEffects::ReleaseAll() {
    for (BulletTrail* t : liveTracers) {
        // A live tracer's ray, if it still holds one, goes back to the free rays.
        if (t->ray) freeRays.push_back(t->ray);
        t->ray = nullptr;
        t->shooter = nullptr;
        freeTracers.push_back(t);
    }
    liveTracers.clear();
    for (CannonShell* s : liveCannon) {
        s->owner = nullptr;
        freeCannon.push_back(s);
    }
    liveCannon.clear();
    for (FlamerEffect* f : flamers) f->ReleaseBlobs();
    for (int32_t index : liveShells) {
        EjectedShell& shell = shells[size_t(index)];
        if (shell.casing) shell.casing->Release();
        shell.casing = nullptr;
        // Cases stay on the live list and are still drawn where they are, but they stop moving.
        shell.flags &= ~EjectedShell::Moving;
    }
    for (ShellCasing* c : liveCasings) {
        // Set to 0 whatever uses remain, so later Release calls do nothing.
        c->uses = 0;
        freeCasings.push_back(c);
    }
    liveCasings.clear();
}

void GunEffects::ForgetGeom(const PhysicsGeom* geom) {
    if (!geom) return;
    // A departing geom is cleared from every live tracer, shell, flamer and missile, so none of
    // them names it afterwards.
    for (BulletTrail* t : liveTracers)
        if (t->shooter == geom) t->shooter = nullptr;
    for (CannonShell* s : liveCannon)
        if (s->owner == geom) s->owner = nullptr;
    for (FlamerEffect* f : flamers) f->ForgetGeom(geom);
    for (MissileWeapon* m : missiles) m->ForgetGeom(geom);
}

void GunEffects::PreStep(PhysicsWorld& physics) {
    for (BulletTrail* t : liveTracers) {
        if (!t->ray) continue;
        // Collides the ray now; its FilterContact fills the tracer's hit before PostStep runs.
        physics.CollideGeom(t->ray);
        // Tested on every PreStep while the ray is pending, along the ray's full length from the
        // muzzle.
        PlayRicochetNear(t->start, t->direction * BulletTrail::RayLength);
    }
    for (CannonShell* s : liveCannon) physics.CollideGeom(s);
}

void GunEffects::PostStep(PhysicsWorld&) {
    for (BulletTrail* t : liveTracers)
        if (t->ray) ResolveTracer(*t);
    for (CannonShell* s : liveCannon) ResolveCannon(*s);
    // Every shell, hit or miss, returns to the free list after its single step.
    for (CannonShell* s : liveCannon) freeCannon.push_back(s);
    liveCannon.clear();
}

void GunEffects::ResolveTracer(BulletTrail& t) {
    const NearestHit& hit = t.hit;
    if (hit.geom && (hit.geom->GetCategoryBits() & BulletTrail::StaticBit)) {
        // The effects stand off the surface by the hit normal.
        const Vector3 point = hit.position + hit.normal;
        if (SmokeParticleSystem* smoke = context.world.particles.smoke.get()) {
            for (int32_t i = 0; i < 4; ++i) {
                ParticleGroup* g = smoke->Emit(ParticleSystem::kGrow);
                // Stops when the smoke system has no group left to emit.
                if (!g) break;
                g->layer = 0;
                // Four smoke puffs within 1 of the point on each axis, rising at up to 25 and
                // spreading up to 12.5 sideways.
                g->position = point + Vector3(RandomFloat(-1.0f, 1.0f), RandomFloat(-1.0f, 1.0f), RandomFloat(-1.0f, 1.0f));
                g->velocity = Vector3(RandomFloat(-0.5f, 0.5f) * 25.0f, RandomFloat(0.0f, 1.0f) * 25.0f,
                                      RandomFloat(-0.5f, 0.5f) * 25.0f);
                g->colour[3] = 0.5f;
            }
        }
        if (bulletHoles) {
            // The ring's counter is read before Next takes a record, and that number is added to
            // the boundary's static decals.
            const int32_t number = context.world.decalRing.Counter();
            if (DecalRecord* record = context.world.decalRing.Next(bulletHoles.get())) {
                if (BoundaryPlane* boundary = context.world.boundary.get()) boundary->staticDecals.push_back(number);
                // The hole lies in the surface: its vertical axis is the hit normal.
                Vector3 p, q;
                OrthonormalBasis(hit.normal, p, q);
                static const float corners[4][2] = {{-2, -2}, {-2, 2}, {2, -2}, {2, 2}};
                static const Vector2 uv[4] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
                for (int32_t i = 0; i < 4; ++i) {
                    // Corners at ±2 along p and q: a 4×4 hole.
                    record->quad.corners[i] = point + p * corners[i][0] + q * corners[i][1];
                    record->quad.texCoords[i] = uv[i];
                    for (float& c : record->quad.colour) c = 1.0f;
                }
            }
        }
        const Vector3& d = t.direction;
        // The bullet's direction mirrored in the surface; the ricochet sound is tested along 100
        // units of it.
        const Vector3 r = d - hit.normal * (2.0f * Vector3::Dot(d, hit.normal));
        PlayRicochetNear(point, r * 100.0f);
    } else if (hit.geom) {
        // Any other geom takes bullet damage only if it has a receiver, and the shooter is
        // credited with it.
        if (DamageReceiver* receiver = DamageReceiver::ReceiverOf(hit.geom))
            receiver->TakeDamageFrom(t.shooter, BulletTrail::Damage, DamageBullet, &t.direction);
    }
    // Hit or miss, the ray returns to the free list; the tracer itself lives on so it can be
    // drawn.
    freeRays.push_back(t.ray);
    t.ray = nullptr;
}

void GunEffects::ResolveCannon(CannonShell& shell) {
    // Where the shell struck, a wreck-sized blast with the cannon's own bang.
    if (shell.hit.geom)
        Explosion::Spawn(context, shell.owner, shell.hit.position, Explosion::WreckStart, Explosion::WreckMaximum,
                         Explosion::WreckGrowth, true, SharedString(CannonShell::BlastSound));
    // Cleared so that a freed shell never names a geom.
    shell.owner = nullptr;
}

void GunEffects::UpdateBounds(PhysicsWorld& physics, float dt) {
    for (size_t i = 0; i < liveTracers.size();) {
        BulletTrail* t = liveTracers[i];
        t->age += dt;
        // A tracer ends only once it is older than Life and its ray has been resolved. EndTracer
        // removes entry i, so i does not advance.
        if (t->age > BulletTrail::Life && !t->ray) {
            EndTracer(i);
            continue;
        }
        ++i;
    }
    PhysicsGeom* world = StaticWorld();
    // Casings move before cases, so each case bounces off the planes its casing found in this
    // update.
    for (size_t i = 0; i < liveCasings.size(); ++i) liveCasings[i]->Update(physics, world, dt);
    for (int32_t index : liveShells) {
        EjectedShell& shell = shells[size_t(index)];
        if (shell.flags & EjectedShell::Moving) UpdateShell(shell, dt);
    }
}

void GunEffects::EndTracer(size_t index) {
    // The rest keep their order; ResolveTracer has already returned the ray.
    BulletTrail* t = liveTracers[index];
    liveTracers.erase(liveTracers.begin() + ptrdiff_t(index));
    t->shooter = nullptr;
    freeTracers.push_back(t);
}

void GunEffects::UpdateShell(EjectedShell& shell, float dt) {
    shell.velocity += context.world.physics.GetGravity() * dt;
    // Explicit Euler: the velocity is updated first, then the position.
    shell.position += shell.velocity * dt;
    const Vector3& w = shell.angularVelocity;
    Quaternion& q = shell.orientation;
    // dq = 0.5 w q
    const Quaternion wq = Quaternion(w.x, w.y, w.z, 0.0f) * q;
    q.x += 0.5f * wq.x * dt;
    q.y += 0.5f * wq.y * dt;
    q.z += 0.5f * wq.z * dt;
    q.w += 0.5f * wq.w * dt;
    // Renormalised on every step so that the small additive update keeps it a unit rotation.
    q.Normalize();
    // A case with no casing has no planes and never bounces.
    if (!shell.casing) return;
    for (const Plane& p : shell.casing->planes) {
        const float s = p.d - Vector3::Dot(p.n, shell.position);
        if (s <= 0.0f) continue;
        // The first bounce plays the next shell voice in turn, at the case's position.
        if (shell.flags & EjectedShell::SoundPending) {
            if (AudioVoice* v = shellVoices[size_t(shellVoiceIndex)]) {
                v->StopAndRewind();
                v->SetPosition(shell.position);
                v->Play(false);
            }
            shell.flags &= ~EjectedShell::SoundPending;
            shellVoiceIndex = (shellVoiceIndex + 1) % ShellEjector::VoiceCount;
        }
        shell.velocity = (shell.velocity - p.n * (2.0f * Vector3::Dot(shell.velocity, p.n))) * 0.5f;
        shell.position += p.n * (s * 1.1f);
        // Below a speed of about 0.71 (0.5 squared), the case comes to rest: its casing use is
        // released and it stops moving, though it is still drawn.
        if (shell.velocity.LengthSquared() < 0.5f) {
            shell.casing->Release();
            shell.casing = nullptr;
            shell.flags &= ~EjectedShell::Moving;
            return;
        }
    }
}

void GunEffects::PlayRicochetNear(const Vector3& p, const Vector3& v) {
    if (ricochetVoices.empty()) return;
    // Finds the point on the segment from p to p+v closest to the listener. With t ≤ 0 the
    // listener is behind p and nothing plays; with t ≥ v·v the end of the segment counts.
    const Vector3 l = listenerPoint - p;
    const float t = Vector3::Dot(l, v);
    if (t <= 0.0f) return;
    const float vv = Vector3::Dot(v, v);
    const Vector3 closest = t >= vv ? p + v : p + v * (t / vv);
    // Plays only within √1000 ≈ 31.6 units. Example: p at the origin, v (100,0,0) and the listener
    // at (50,20,0) give a closest point of (50,0,0) and a squared distance of 400, so the sound
    // plays.
    if ((listenerPoint - closest).LengthSquared() >= 1000.0f) return;
    // The voices are used in turn; none is moved to the point.
    ricochetVoices[size_t(ricochetIndex)]->Play(false);
    ricochetIndex = (ricochetIndex + 1) % int32_t(ricochetVoices.size());
}

void GunEffects::Draw(const Camera& camera) {
    // The ricochet tests use the camera position from the last draw as the listener point.
    listenerPoint = camera.position;
    RenderFacility* facility = context.engine.renderer;
    if (!facility) return;
    for (BulletTrail* t : liveTracers) {
        // A tracer is drawn only after its ray has been resolved.
        if (t->ray || !tracerMesh) continue;
        float rows[3][4];
        RotationFromNormal(t->direction, rows);
        // Turned along its direction and advanced age·Speed from the muzzle.
        DrawMesh(facility, tracerMesh, Placed(rows, t->start + t->direction * (t->age * BulletTrail::Speed)));
    }
    if (!shellMesh) return;
    for (int32_t index : liveShells) {
        const EjectedShell& shell = shells[size_t(index)];
        bool outside = false;
        // A case on or behind any frustum plane or clip plane is skipped; null clip planes are
        // ignored.
        for (const Plane& p : camera.planes) outside = outside || p.Distance(shell.position) <= 0.0f;
        for (const Plane* p : camera.clipPlanes) outside = outside || (p && p->Distance(shell.position) <= 0.0f);
        if (outside) continue;
        Matrix4 m = shell.orientation.ToMatrix();
        m.m[3][0] = shell.position.x;
        m.m[3][1] = shell.position.y;
        m.m[3][2] = shell.position.z;
        DrawMesh(facility, shellMesh, m);
    }
}

GunEffects& SharedGunEffects(VehicleContext& context) {
    // Created on first use; its constructor registers it with the physics and the drawables.
    if (!context.guns) context.guns = std::make_unique<GunEffects>(context);
    return *context.guns;
}
