#pragma once
// The hits the physics step's force hooks deal. A hook may not change what it hurts (its
// health, a wreck, the hooks a hit runs): it notes the hit here. The world takes every noted hit,
// in the order noted, once the step's force hooks are over and before its clients' work after
// the step (PhysicsClient::UpdateBounds), so what a hit leaves pending is acted on in the same
// step. The storage is kept from step to step.
#include <cstdint>
#include <vector>

#include "engine/core/Math.h"

class DamageReceiver;
class PhysicsGeom;

class ImpactQueue {
public:
    // A hit on `victim` by the geom `by` (null: none), taken as DamageReceiver::TakeDamageFrom
    // takes it; `source` is passed on as given and must outlive the step.
    void Add(DamageReceiver* victim, PhysicsGeom* by, float amount, int32_t kind, const void* source);
    // As Add, with a direction the queue keeps and passes on as the source (a blast's push).
    void AddWithDirection(DamageReceiver* victim, PhysicsGeom* by, float amount, int32_t kind,
                          const Vector3& direction);
    // Takes every noted hit in order and forgets them; a hit noted meanwhile is taken too.
    void Apply();
    size_t Size() const { return hits_.size(); }

private:
    struct Hit {
        DamageReceiver* victim;
        PhysicsGeom* by;
        float amount;
        int32_t kind;
        const void* source;
        Vector3 direction;
        bool ownDirection;
    };
    std::vector<Hit> hits_;
};
