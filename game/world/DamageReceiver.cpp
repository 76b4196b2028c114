/*
 * Impact and weapon damage for things that can be wrecked. A receiver subscribes to contact joints
 * whose other side is damageable. Its force hook turns that side's force into an amount and notes
 * it in the world's ImpactQueue, whose Apply later hands each hit to TakeDamageFrom. Every path
 * ends in Apply, which scales by the global table, drops small hits, clamps to health and runs the
 * hooks.
 */
#include "game/world/DamageReceiver.h"

#include "game/world/ImpactQueue.h"
#include "game/world/PhysicsGeom.h"
#include "game/world/PhysicsJoint.h"
#include "game/world/PhysicsWorld.h"
#include "game/world/RigidBody.h"

DamageTable& DamageTable::Global() {
    static DamageTable table;
    return table;
}

void DamageTable::Reset() {
    for (float& e : entries_) e = 1.0f;
}

float DamageTable::Get(int32_t type, int32_t kind) const {
    if (type < 0 || type >= Types || kind < 0 || kind >= Kinds) return 1.0f;
    // Row-major: type 2, kind 3 reads entry 2 * 4 + 3 = 11.
    return entries_[type * Kinds + kind];
}

void DamageTable::Set(int32_t type, int32_t kind, float scale) {
    if (type < 0 || type >= Types || kind < 0 || kind >= Kinds) return;
    entries_[type * Kinds + kind] = scale;
}

DamageReceiver::DamageReceiver(float maxHealth_, int32_t type_, float threshold_)
    : CollisionListener(AskForceReceiver), maxHealth(maxHealth_), health(maxHealth_), type(type_),
      threshold(threshold_) {}

void DamageReceiver::OnDamaged(float, int32_t, const void*) {}
void DamageReceiver::OnDestroyed(int32_t) {}

void DamageReceiver::Apply(float amount, int32_t kind, const void* source) {
    // A wrecked receiver (health 0, or NaN) takes no more hits, so OnDestroyed does not fire again
    // unless health is raised.
    if (!(health > 0.0f)) return;
    float scaled = amount * DamageTable::Global().Get(type, kind);
    if (!(scaled > threshold)) return; // also drops NaN
    // The clamp makes the hook see what was really lost: health 30 and a scaled 50 report 30,
    // leave 0 and run OnDestroyed. OnDamaged runs before the subtraction, so it still sees the old
    // health.
    if (scaled > health) scaled = health;
    OnDamaged(scaled, kind, source);
    health -= scaled;
    if (health <= 0.0f) {
        health = 0.0f;
        OnDestroyed(kind);
    }
}

void DamageReceiver::TakeDamage(float amount, int32_t kind, const void* source) { Apply(amount, kind, source); }

void DamageReceiver::TakeDamageFrom(PhysicsGeom* by, float amount, int32_t kind, const void* source) {
    // A hit may land while another is being taken (a hook that hurts something that hurts
    // back): the outer hit's names come back afterwards.
    GeomOwner* const outerInstigator = instigator;
    PhysicsGeom* const outerHitter = hitter;
    // The instigator is null unless the hitting geom carries bit 0x80 and its owner has a
    // receiver. A null hitter clears both fields for this hit.
    instigator = InstigatorOf(by);
    hitter = by;
    Apply(amount, kind, source);
    instigator = outerInstigator;
    hitter = outerHitter;
}

DamageReceiver* DamageReceiver::ReceiverOf(PhysicsGeom* geom) {
    GeomOwner* owner = geom ? geom->GetOwner() : nullptr;
    return owner ? owner->GetDamageReceiver() : nullptr;
}

GeomOwner* DamageReceiver::InstigatorOf(PhysicsGeom* geom) {
    if (!geom || !(geom->GetCategoryBits() & 0x80u)) return nullptr;
    return ReceiverOf(geom) ? geom->GetOwner() : nullptr;
}

ImpactQueue* DamageReceiver::ImpactsOf(const PhysicsJoint* joint) {
    RigidBody* body = joint ? joint->GetBody1() : nullptr;
    if (!body && joint) body = joint->GetBody2();
    return body ? &body->GetWorld().Impacts() : nullptr;
}

[[gnu::hot]] JointForceReceiver* DamageReceiver::GetForceReceiver(PhysicsGeom*, PhysicsGeom* other) {
    // Only the contact forces of joints whose other geom has a damageable owner reach
    // OnJointForce.
    return ReceiverOf(other) ? static_cast<JointForceReceiver*>(this) : nullptr;
}

bool DamageReceiver::OnJointForce(PhysicsJoint* joint, float dt, Vector4& f1, Vector4&, Vector4& f2, Vector4&) {
    RigidBody* body1 = joint ? joint->GetBody1() : nullptr;
    RigidBody* body2 = joint ? joint->GetBody2() : nullptr;
    PhysicsGeom* geom1 = body1 ? body1->GetGeom() : nullptr;
    PhysicsGeom* geom2 = body2 ? body2->GetGeom() : nullptr;
    DamageReceiver* receiver1 = ReceiverOf(geom1);
    DamageReceiver* receiver2 = ReceiverOf(geom2);

    DamageReceiver* victim;
    const Vector4* force;
    PhysicsGeom* by;
    const RigidBody* source;
    // The victim is the side that is not this receiver: it is hurt by the force on its own body
    // and hit by this side's geom. When neither side is this receiver, body1's receiver is the
    // victim.
    if (receiver1 == this) {
        victim = receiver2;
        force = &f2;
        by = geom1;
        source = body1;
    } else {
        victim = receiver1;
        force = &f1;
        by = geom2;
        source = body2;
    }
    ImpactQueue* impacts = ImpactsOf(joint);
    if (!victim || !impacts) return true;
    // Without a body geom on the hitting side, this receiver's own geom names the hitter.
    if (!by) by = ownGeom;
    // Example: a force of length 1e5 over a step of 1/75 gives 1e10 * (1/75) * 2e-10, about 0.027.
    const float amount = (force->x * force->x + force->y * force->y + force->z * force->z) * dt * 2e-10f;
    impacts->Add(victim, by, amount, DamageImpact, source);
    return true;
}

void ImpactQueue::Add(DamageReceiver* victim, PhysicsGeom* by, float amount, int32_t kind, const void* source) {
    // A null victim is dropped here, so Apply never meets one.
    if (victim) hits_.push_back({victim, by, amount, kind, source, Vector3(), false});
}

void ImpactQueue::AddWithDirection(DamageReceiver* victim, PhysicsGeom* by, float amount, int32_t kind,
                                   const Vector3& direction) {
    if (victim) hits_.push_back({victim, by, amount, kind, nullptr, direction, true});
}

void ImpactQueue::Apply() {
    // A hit's hooks may note another: it is read by index and copied, and taken in this pass.
    for (size_t i = 0; i < hits_.size(); ++i) {
        const Hit hit = hits_[i];
        // The direction's address points into the local copy and stays valid only for this call.
        hit.victim->TakeDamageFrom(hit.by, hit.amount, hit.kind, hit.ownDirection ? &hit.direction : hit.source);
    }
    hits_.clear();
}
