/*
 * Growing blast spheres that hurt what they touch. ExplosionPool is made once per vehicle context,
 * on first use, and holds what every blast shares: the contact surface, the listed explosion
 * sounds, the mesh and its fader. Spawn takes a pooled Explosion, places its sphere, plays a sound
 * and enters it in the world. Each physics update then grows the sphere until it passes its
 * maximum and goes back to the pool. Contacts with damage receivers route joint forces to
 * OnJointForce, which queues blast damage, and Draw paints nine nested copies of the mesh that
 * fade as the sphere grows.
 */
#include "game/vehicles/Explosion.h"

#include <cmath>

#include "engine/audio/AudioDevice.h"
#include "engine/core/FileStream.h"
#include "engine/render/Mesh.h"
#include "engine/render/MatrixStack.h"
#include "engine/render/MeshFactory.h"
#include "engine/render/RenderFacility.h"
#include "engine/render/ShaderTypes.h"
#include "game/vehicles/ExplosionObserver.h"
#include "game/vehicles/Vehicle.h"
#include "game/vehicles/VehicleContext.h"
#include "game/world/DamageReceiver.h"
#include "game/world/ImpactQueue.h"
#include "game/world/PhysicsJoint.h"
#include "game/world/RigidBody.h"
#include "game/world/World.h"
#include "platform/sys/Random.h"

ExplosionPool::ExplosionPool(VehicleContext& context_) : context(context_), surface(0.0f) {
    // The blasts' contact surface, soft ERP 0.1 and CFM 0.01, is shared by every sphere through
    // SetSurface.
    surface.softErp = 0.1f;
    surface.softCfm = 0.01f;
    sounds = ListFiles(SharedString("Audio\\Explosion*.WAV"), true);
    // Without a renderer no mesh is loaded, and Draw then returns early.
    if (context.engine.renderer) {
        mesh.reset(MeshFactory::Instance().GetByName(SharedString(Explosion::Model), true));
        if (mesh) fader = mesh->GetShaderVars(SharedString("Fader"));
    }
}

ExplosionPool::~ExplosionPool() = default;

ExplosionPool& ExplosionPool::Of(VehicleContext& context) {
    // Created on the first call and kept in the context; later calls return the same pool.
    if (!context.explosions) context.explosions = std::make_unique<ExplosionPool>(context);
    return *context.explosions;
}

// Live blasts that name this geom as owner lose it, so any impacts they queue afterwards carry no
// owner.
void ExplosionPool::ForgetOwner(const PhysicsGeom* geom) {
    if (!geom) return;
    for (Explosion* e : pool.Live())
        if (e->owner == geom) e->owner = nullptr;
}

// The sphere always collides, carries the blast category and the shared surface, and reports to
// this explosion for pair ignoring and force receivers.
Explosion::Explosion(ExplosionPool& shared) : Projectile(shared.context.world, true), CollisionListener(AskIgnorePair | AskForceReceiver), sphere(1.0f), shared_(shared) {
    sphere.flags = PhysicsGeom::AlwaysCollide;
    sphere.SetCategoryBits(Category);
    sphere.SetCollideBits(CollideBits);
    sphere.SetSurface(&shared.surface);
    sphere.listeners.push_back(this);
}

Explosion::~Explosion() { Leave(); }

void Explosion::Spawn(VehicleContext& context, PhysicsGeom* owner, const Vector3& position, float startRadius,
                      float maxRadius, float growth, bool play, const SharedString& sound) {
    // A position with a NaN or an infinity spawns nothing and plays no sound.
    if (!std::isfinite(position.x) || !std::isfinite(position.y) || !std::isfinite(position.z)) return;
    ExplosionPool& shared = ExplosionPool::Of(context);
    // Reuses a released explosion when the pool has one; otherwise the factory builds a new one on
    // this pool.
    Explosion* e = shared.pool.Take([&shared] { return std::make_unique<Explosion>(shared); });
    e->owner = owner;
    e->sphere.SetPosition(position);
    e->sphere.SetRadius(startRadius);
    e->startRadius = startRadius;
    e->maxRadius = maxRadius;
    e->growth = growth;
    // A random turn of 0..5 rad about y, which Draw applies to every layer.
    e->angle = RandomFloat(0.0f, 1.0f) * 5.0f;

    if (play && context.engine.sound) {
        SharedString name = sound;
        // With no sound named, a random listed file plays, or FallbackSound when no file matched.
        if (name.IsEmpty())
            name = shared.sounds.empty() ? SharedString(FallbackSound)
                                         : shared.sounds[size_t(plat::EngineRand()) % shared.sounds.size()];
        const float volume = context.effectsVolume ? context.effectsVolume->GetEffectiveVolume() : 1.0f;
        context.engine.sound->PlaySound3D(name, position, SoundMinimum, SoundMaximum, volume);
    }

    // The observer is told only after the blast enters the world, and only when the owner is a
    // driven car's geom whose owner is a Vehicle.
    e->Enter();
    if (owner && (owner->GetCategoryBits() & DrivenCarBit) && context.explosionObserver)
        if (Vehicle* car = dynamic_cast<Vehicle*>(owner->GetOwner())) context.explosionObserver->OnExplosionHit(position, *car);
    shared.pool.Launched(e);
}

void Explosion::ReleaseAll(VehicleContext& context) {
    if (context.explosions) context.explosions->pool.ReleaseAll();
}

void Explosion::OnAdded(PhysicsWorld& world) { sphere.AddToWorld(world); }

void Explosion::OnRemoved(PhysicsWorld& world) { sphere.RemoveFromWorld(world); }

void Explosion::UpdateBounds(PhysicsWorld&, float dt) { Grow(dt); }

void Explosion::Grow(float dt) {
    const float r = sphere.GetRadius();
    // The square of the radius grows at growth per second, so the radius itself grows more slowly
    // as it gets larger: r 2, growth 10 and dt 0.1 give √5 ≈ 2.24.
    const float q = r * r + dt * growth;
    if (q <= maxRadius * maxRadius) {
        sphere.SetRadius(std::sqrt(q));
        return;
    }
    // Past the maximum the blast goes back to the pool and rests at exactly maxRadius, where
    // Draw's fade is 0.
    shared_.pool.Release(this);
    sphere.SetRadius(maxRadius);
}

// Protected geoms never meet a blast.
bool Explosion::IgnorePair(PhysicsGeom*, PhysicsGeom* other) { return other && (other->GetCategoryBits() & ProtectedBit); }

JointForceReceiver* Explosion::GetForceReceiver(PhysicsGeom*, PhysicsGeom* other) {
    // Only geoms with a damage receiver send their contact forces here.
    return DamageReceiver::ReceiverOf(other) ? static_cast<JointForceReceiver*>(this) : nullptr;
}

bool Explosion::OnJointForce(PhysicsJoint* joint, float dt, Vector4& f1, Vector4&, Vector4& f2, Vector4&) {
    if (!joint) return true;
    // The sphere has no body: the struck body is whichever the joint has.
    RigidBody* body = joint->GetBody1();
    const Vector4* force = &f1;
    // Body 1 and its force come first; when the joint has no body 1, body 2 and its force are
    // used.
    if (!body) {
        body = joint->GetBody2();
        force = &f2;
    }
    PhysicsGeom* struck = body ? body->GetGeom() : nullptr;
    DamageReceiver* receiver = DamageReceiver::ReceiverOf(struck);
    if (!receiver) return true;
    Vector3 direction = struck->GetPosition() - sphere.GetPosition();
    const float length = direction.Length();
    // A struck geom at the blast's very centre is pushed straight up.
    direction = length > 0.0f ? direction * (1.0f / length) : Vector3(0, 1, 0);
    // Damage grows with the square of the force: twice the push does four times the harm.
    const float amount = (force->x * force->x + force->y * force->y + force->z * force->z) * dt * DamageFactor;
    if (ImpactQueue* impacts = DamageReceiver::ImpactsOf(joint))
        impacts->AddWithDirection(receiver, owner, amount, DamageBlast, direction);
    return true;
}

void Explosion::Draw(const Camera&) {
    RenderFacility* renderer = world_.engine.renderer;
    MatrixStack* stack = renderer ? renderer->GetMatrixStack() : nullptr;
    D3D8Mesh* mesh = shared_.mesh.get();
    if (!stack || !mesh || !(maxRadius > 0.0f)) return;
    const float r = sphere.GetRadius();
    // The fade a runs from 1 at radius 0 to 0 at the maximum; a radius of three quarters of the
    // maximum gives 0.5.
    const float a = std::sqrt(std::max(0.0f, 1.0f - r / maxRadius));
    const Vector3 centre = sphere.GetPosition();
    const Matrix4 turn = Matrix4::RotationY(angle);
    for (int i = 1; i <= 9; ++i) {
        // Layer i scales by r·√(2/i): layer 1 by about 1.41r, layer 9 by about 0.47r.
        const float s = std::sqrt(2.0f * r * r / float(i));
        Matrix4 m = turn;
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col) m.m[row][col] *= s;
        m.Translate(centre.x, centre.y, centre.z);
        // The alpha byte is i·a·25.5, so the smaller inner layers are more opaque: at a = 1, layer
        // 9 gets 229 and layer 1 gets 25. The colour stays white.
        if (shared_.fader) shared_.fader->textureFactor = uint32_t(float(i) * a * 25.5f) << 24 | 0x00FFFFFFu;
        stack->Push();
        stack->Load(m);
        mesh->Render();
        stack->Pop();
    }
}
