/*
 * Collision listener for the static city's mesh and for the kill plane below it, registered on
 * both geoms. Triangles of other mission variants are skipped. Contacts with damageable owners are
 * subscribed: OnJointForce sums each geom's impulses per step into contacts, and
 * ApplyContactDamage turns those sums into impact damage and empties the list.
 */
#include "game/world/BoundaryPlane.h"

#include <algorithm>

#include "game/world/DamageReceiver.h"
#include "game/world/GameSession.h"
#include "game/world/KillPlaneHandler.h"
#include "game/world/PhysicsJoint.h"
#include "game/world/PhysicsWorld.h"
#include "game/world/RigidBody.h"

BoundaryPlane::BoundaryPlane(const GameSession& session)
    : CollisionListener(AskIgnoreTriangle | AskForceReceiver), session_(session),
      killPlane_(0.0f, 1.0f, 0.0f, KillPlaneHeight) {
    listeners.push_back(this);
    killPlane_.SetCategoryBits(8);
    killPlane_.SetCollideBits(0x80);
    killPlane_.listeners.push_back(this);
}

BoundaryPlane::~BoundaryPlane() = default;

// Example: {0, 0, 0} clears the flag, and {0, 2, 0} sets it.
void BoundaryPlane::TriangleVariantsChanged() {
    const bool anyVariant =
        std::any_of(triangleVariants.begin(), triangleVariants.end(), [](int32_t v) { return v != 0; });
    if (anyVariant) {
        listenerFlags |= AskIgnoreTriangle;
    } else {
        listenerFlags &= ~uint32_t(AskIgnoreTriangle);
    }
}

// Example: with missionVariant 1, triangles marked 0 or 2 collide and those marked 1 or 3 are
// skipped. With -1, every non-zero triangle is skipped. An index outside the table is kept.
bool BoundaryPlane::IgnoreTriangle(PhysicsGeom*, PhysicsGeom*, int32_t triangle) {
    if (triangle < 0 || size_t(triangle) >= triangleVariants.size()) return false;
    const int32_t v = triangleVariants[size_t(triangle)];
    return v != 0 && v != session_.missionVariant + 1;
}

// The kill-plane handler runs on each such query, whether or not a receiver is returned.
[[gnu::hot]] JointForceReceiver* BoundaryPlane::GetForceReceiver(PhysicsGeom* own, PhysicsGeom* other) {
    GeomOwner* owner = other ? other->GetOwner() : nullptr;
    if (own == &killPlane_ && owner && killPlaneHandler) killPlaneHandler->OnKillPlane(*owner);
    return owner && owner->GetDamageReceiver() ? this : nullptr;
}

bool BoundaryPlane::OnJointForce(PhysicsJoint* joint, float dt, Vector4& f1, Vector4&, Vector4&, Vector4&) {
    RigidBody* body = joint ? joint->GetBody1() : nullptr;
    PhysicsGeom* geom = body ? body->GetGeom() : nullptr;
    if (!geom) return true;
    ContactRecord* record = nullptr;
    for (ContactRecord& r : contacts)
        if (r.geom == geom) {
            record = &r;
            break;
        }
    const uint32_t step = GetWorld() ? GetWorld()->StepsTaken() : 0;
    if (!record) {
        contacts.push_back({geom, Vector3(), 0.0f, step});
        record = &contacts.back();
    } else if (record->step != step) {
        record->damage += record->impulse.LengthSquared();
        record->impulse = Vector3();
        record->step = step;
    }
    const float s = dt * ImpulseScale;
    record->impulse += Vector3(f1.x * s, f1.y * s, f1.z * s);
    return true;
}

void BoundaryPlane::ApplyContactDamage() {
    for (const ContactRecord& r : contacts) {
        if (r.geom->GetCategoryBits() & NoWallDamage) continue;
        GeomOwner* owner = r.geom->GetOwner();
        DamageReceiver* receiver = owner ? owner->GetDamageReceiver() : nullptr;
        // With a null hitter there is no instigator. Kind 3 is DamageImpact, and the receiver's
        // threshold still drops small sums.
        if (receiver) receiver->TakeDamageFrom(nullptr, r.damage + r.impulse.LengthSquared(), 3, nullptr);
    }
    contacts.clear();
}
