#pragma once
// What the files of the physics world share: PhysicsWorld.cpp (library start-up, space edits,
// the world and its space, clients, ray queries and stepping), PhysicsContacts.cpp (the near
// callback, the collision dispatch and its one contact loop, surfaces, friction-row sharing and
// the contact joints), PhysicsWalls.cpp (swept spheres and how a contact meets a wall),
// PhysicsHistory.cpp (the bodies' state history, screening and repair) and PhysicsForces.cpp
// (the joint force hook and the impacts between two cars). Included by those files only.
#include <cstdint>
#include <cstring>

#include "game/world/OdeBridge.h"
#include "game/world/PhysicsWorld.h"

namespace physics_detail {

// How deeply collision calls are nested right now. While it is above 0 the space edits wait,
// and they are applied, in order, when the outermost call returns (FlushSpaceEdits).
extern int32_t collideDepth;
void FlushSpaceEdits();

// Held by every call that collides a space.
struct CollideScope {
    CollideScope() { ++collideDepth; }
    ~CollideScope() {
        if (--collideDepth == 0) FlushSpaceEdits();
    }
    CollideScope(const CollideScope&) = delete;
    CollideScope& operator=(const CollideScope&) = delete;
};

// Asks for the cache line at p ahead of its use; nothing else (p may be any address, null too).
// GCC drops __builtin_prefetch from some loops it finds free of effects (the pass after each step
// lost all of its own that way), so on x86 the instruction is written out.
inline void FetchAhead(const void* p) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    asm volatile("prefetcht0 (%0)" : : "r"(p));
#else
    __builtin_prefetch(p);
#endif
}

// Two values tested at once, for the passes that test many values of each body or contact and
// find nearly all of them good: a pair's mask holds all bits set where a value lies within
// -limit..limit (NaN does not), as fabs(value) <= limit tells.
using ValuePair = double __attribute__((vector_size(16)));
using PairMask = decltype(ValuePair{} <= ValuePair{});
inline ValuePair LoadPair(const double* values) {
    ValuePair pair;
    std::memcpy(&pair, values, sizeof pair);
    return pair;
}
inline PairMask PairWithin(ValuePair pair, double limit) {
    const ValuePair hi = {limit, limit}, lo = {-limit, -limit};
    return (pair <= hi) & (pair >= lo);
}
// Whether both lanes of a mask of PairWithin say within.
inline bool BothWithin(PairMask mask) { return (mask[0] & mask[1]) != 0; }

// PhysicsWorld::GripAtTread once the contact's sphere is known: the sphere is the contact's first
// geom when sphereFirst, else its second; `centre` and `radius` are the sphere's, as the library
// gives them (asked once for a pair), or asked here of the sphere's geom.
inline void GripSphereAtTread(dContact& c, const dReal* centre, dReal radius, bool sphereFirst) {
    // The normal points into the first geom: from the tread to the centre when the wheel is first.
    const dReal r = radius * (sphereFirst ? 1 : -1);
    for (int k = 0; k < 3; ++k) c.geom.pos[k] = centre[k] - c.geom.normal[k] * r;
}
inline void GripSphereAtTread(dContact& c, dGeomID sphere, bool sphereFirst) {
    GripSphereAtTread(c, dGeomGetPosition(sphere), dGeomSphereGetRadius(sphere), sphereFirst);
}

} // namespace physics_detail
