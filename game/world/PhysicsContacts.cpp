// The collision dispatch: the near callback, the one loop every contact of a pair of shapes goes
// through, the pair's surface, friction rows shared along one line and the contact joints.
#include "engine/core/Debugger.h"
#include "game/world/PhysicsWorldParts.h"

using namespace physics_detail;

namespace {

// The wrappers kept as the library objects' user data (what PhysicsGeom::FromOde and
// RigidBody::FromOde return, without the call), for the paths run for every pair and body.
PhysicsGeom* GeomWrapper(dGeomID g) { return static_cast<PhysicsGeom*>(dGeomGetData(g)); }
RigidBody* BodyWrapper(dBodyID b) { return static_cast<RigidBody*>(dBodyGetData(b)); }

} // namespace

[[gnu::hot]] void PhysicsWorld::NearCallback(void* data, dxGeom* o1, dxGeom* o2) {
    PhysicsWorld* world = static_cast<PhysicsWorld*>(data);
    ++world->stats_.nearCalls;
    PhysicsGeom* a = o1 ? GeomWrapper(o1) : nullptr;
    PhysicsGeom* b = o2 ? GeomWrapper(o2) : nullptr;
    if (!a || !b) return;
    const uint32_t fa = a->flags, fb = b->flags;
    if (!(fa & PhysicsGeom::IsSpace) && !(fb & PhysicsGeom::IsSpace)) {
        const bool a1 = fa & PhysicsGeom::OneSided, b1 = fb & PhysicsGeom::OneSided;
        const bool a16 = fa & PhysicsGeom::AlwaysCollide, b16 = fb & PhysicsGeom::AlwaysCollide;
        const bool skipBodyTest = (a16 && (b16 || !b1)) || (b16 && !a1);
        if (!skipBodyTest) {
            if (a1 && b1 && !a16 && !b16) return;
            // Active: a body that is enabled and not frozen. Planes and spaces have no body.
            auto active = [](dGeomID g) {
                dBodyID body = dGeomGetBody(g);
                if (!body || !dBodyIsEnabled(body)) return false;
                const RigidBody* r = BodyWrapper(body);
                return r && !r->IsFrozen();
            };
            if (!active(a->GetOuterGeom()) && !active(b->GetOuterGeom())) return;
        }
    }
    for (size_t i = 0; i < a->listeners.size(); ++i) {
        CollisionListener* l = a->listeners[i];
        if ((l->listenerFlags & CollisionListener::AskIgnorePair) && l->IgnorePair(a, b)) return;
    }
    for (size_t i = 0; i < b->listeners.size(); ++i) {
        CollisionListener* l = b->listeners[i];
        if ((l->listenerFlags & CollisionListener::AskIgnorePair) && l->IgnorePair(b, a)) return;
    }
    world->CollideGeoms(a, b);
}

namespace {

// MixSurfaces of two materials (neither null), inline for the pair's surface.
inline MixedSurface MixMaterials(const SurfaceMaterial* ma, const SurfaceMaterial* mb) {
    MixedSurface s;
    s.mu = ma->friction * mb->friction;
    if (std::isnan(s.mu) || s.mu < 0.0f) s.mu = 0.0f; // infinite x zero friction means none
    const float bounce = ma->bounce + mb->bounce;
    if (bounce > 0.0f) {
        s.mode |= dContactBounce;
        s.bounce = bounce;
        s.bounceVelocity = ma->bounceVelocity * mb->bounceVelocity;
    }
    const float erp = ma->softErp + mb->softErp;
    if (erp > 0.0f) {
        s.mode |= dContactSoftERP;
        s.softErp = erp;
    }
    const float cfm = ma->softCfm + mb->softCfm;
    if (cfm > 0.0f) {
        s.mode |= dContactSoftCFM;
        s.softCfm = cfm;
    }
    const float slip = ma->slip * mb->slip * 10.0f;
    if (slip > 0.0f) {
        s.mode |= dContactSlip1 | dContactSlip2;
        s.slip = slip;
    }
    return s;
}

} // namespace

MixedSurface MixSurfaces(const SurfaceMaterial* ma, const SurfaceMaterial* mb) {
    if (!ma || !mb) {
        MixedSurface s;
        s.mu = HUGE_VALF;
        return s;
    }
    return MixMaterials(ma, mb);
}

ContactModeBits ContactModeBits::Get() {
    return {uint32_t(dContactBounce), uint32_t(dContactSoftERP), uint32_t(dContactSoftCFM),
            uint32_t(dContactSlip1),  uint32_t(dContactSlip2),   uint32_t(dContactMotionN)};
}

[[gnu::hot]] void PhysicsWorld::MakeContactSurface(dContact& contact, const PhysicsGeom* a, const PhysicsGeom* b) {
    const SurfaceMaterial* ma = a ? a->GetSurface() : nullptr;
    const SurfaceMaterial* mb = b ? b->GetSurface() : nullptr;
    dSurfaceParameters& s = contact.surface;
    // Every field is written, the unused ones zero: a whole clear first is a string store whose
    // start-up costs more than the fields, for every pair with contacts.
    static_assert(sizeof(dSurfaceParameters) == 8 + 14 * sizeof(dReal), "every field is written below");
    MixedSurface m;
    if (!ma || !mb) {
        m.mu = HUGE_VALF; // MixSurfaces' surface of a pair missing a material
    } else {
        m = MixMaterials(ma, mb);
    }
    s.mode = int(m.mode);
    s.mu = std::isinf(m.mu) ? dInfinity : dReal(m.mu);
    s.mu2 = 0;
    s.rho = 0;
    s.rho2 = 0;
    s.rhoN = 0;
    s.bounce = m.bounce;
    s.bounce_vel = m.bounceVelocity;
    s.soft_erp = m.softErp;
    s.soft_cfm = m.softCfm;
    s.motion1 = 0;
    s.motion2 = 0;
    s.motionN = 0;
    s.slip1 = m.slip;
    s.slip2 = m.slip;
}

// -------------------------------------------------------------------------------------------------
// The collision dispatch
//
// A pair with a space on either side is collided member by member through the near callback. A
// pair of shapes gets its contacts from the library, and every contact takes the same steps in
// one loop (TakeContact): the pair's surface, the ray depth, the listeners' filters, then a joint
// binding the bodies the pair pushes. Which bodies those are is what tells the kinds of pair
// apart, so that step is one routine per kind, chosen from a table by the pair's one-sided geoms.
// A plain pair (IsPlainPair, NamesOnlyPair) is begun once before the loop instead of being looked
// for at every contact; its contacts take the same steps.

// What is decided once per pair of geoms: its listeners, surface, ray length and the bodies its
// joints bind. The contacts of one call normally share one pair; a contact naming other geoms
// starts another.
struct PhysicsWorld::ContactPair {
    // Only these two are read before a pair is begun (the loop's test for a new pair, and
    // FinishPair); BeginPair writes every field, so a pair is not cleared first (a clear of the
    // whole record is a string store whose start-up costs more than the fields).
    bool started = false;
    // The pair's joints wait until its contacts are all known (see MakePairJoints); its
    // waiting contacts start at pairContacts_[firstPending].
    bool share = false;
    PhysicsGeom* A;
    PhysicsGeom* B;
    bool oneSidedA, oneSidedB;
    bool filterA, filterB;
    bool ray;
    // A probing ray's pair (see ProbingRay): its contacts get no surface, bodies or joints.
    bool probe;
    size_t firstPending;
    float rayLength;
    int surfaceSource; // the contact whose surface the pair's later contacts copy
    // Decided at the pair's first surviving contact.
    bool bodiesDecided, noJoint;
    dBodyID bA, bB;
    RigidBody* rA;
    RigidBody* rB;
    // Which of a contact's two geoms is a sphere, when the pair knows: 1 the first, 2 the
    // second, 0 neither; -1 when its contacts may name other geoms (asked of the library).
    int8_t sphereSide;
    // The sphere's centre and radius when the pair knows its sphere (sphereSide 1 or 2).
    const dReal* sphereCentre;
    dReal sphereRadius;
    // The bodies of the pair's two geoms, when the pair knows them (a plain pair).
    bool geomBodiesKnown;
    dBodyID geomBodyA, geomBodyB;
};

// The two geoms of one collision call and the classes of their shapes (the one inside a
// transform). Every contact of the call names these two.
struct PhysicsWorld::PairShapes {
    PhysicsGeom* a;
    PhysicsGeom* b;
    int classA, classB;
    bool IsRay(const PhysicsGeom* g) const {
        if (g == a) return classA == dRayClass;
        if (g == b) return classB == dRayClass;
        return g->IsRay();
    }
};

namespace {

using ContactPair = PhysicsWorld::ContactPair;

// Every question any of the geom's listeners asks.
uint32_t Questions(const PhysicsGeom* g) {
    uint32_t asks = 0;
    for (const CollisionListener* l : g->listeners) asks |= l->listenerFlags;
    return asks;
}

// The class of the shape itself: the one inside a transform, else the geom's own.
int ShapeClass(const PhysicsGeom* g, int outerClass) {
    if (outerClass != dGeomTransformClass || !(g->flags & PhysicsGeom::Transformed)) return outerClass;
    dGeomID inner = g->GetOdeGeom();
    return inner ? dGeomGetClass(inner) : outerClass;
}

bool Vetoes(PhysicsGeom* own, PhysicsGeom* other) {
    for (size_t k = 0; k < own->listeners.size(); ++k) {
        CollisionListener* l = own->listeners[k];
        if ((l->listenerFlags & CollisionListener::AskVetoContacts) && l->VetoContacts(own, other)) return true;
    }
    return false;
}

[[gnu::always_inline]] inline void CollectReceivers(PhysicsGeom* own, PhysicsGeom* other,
                                                     std::vector<JointForceReceiver*>& out) {
    for (size_t k = 0; k < own->listeners.size(); ++k) {
        CollisionListener* l = own->listeners[k];
        if (!(l->listenerFlags & CollisionListener::AskForceReceiver)) continue;
        if (JointForceReceiver* r = l->GetForceReceiver(own, other)) out.push_back(r);
    }
}

[[gnu::hot]]
bool PassesFilters(PhysicsGeom* own, PhysicsGeom* other, Vector3& position, Vector3& normal, float& depth) {
    for (size_t k = 0; k < own->listeners.size(); ++k) {
        CollisionListener* l = own->listeners[k];
        if ((l->listenerFlags & CollisionListener::AskFilterContact) &&
            !l->FilterContact(own, other, &position, &normal, &depth))
            return false;
    }
    return true;
}

// Finite as f32 (a double beyond the f32 range is not), every value of the contact.
bool ContactInRange(const dContactGeom& g) {
    // All seven in one test, two at a time, with no branch per value: nearly every contact passes.
    constexpr double Limit = double(FLT_MAX);
    const ValuePair rest = {g.pos[2], g.normal[2]}, depth = {g.depth, 0.0};
    return BothWithin(PairWithin(LoadPair(g.pos), Limit) & PairWithin(LoadPair(g.normal), Limit) &
                      PairWithin(rest, Limit) & PairWithin(depth, Limit));
}

// The body's wrapper when a contact may push it (it has one and is not frozen).
RigidBody* Pushable(dBodyID body) {
    RigidBody* r = body ? BodyWrapper(body) : nullptr;
    return r && !r->IsFrozen() ? r : nullptr;
}

// Two ordinary geoms push each other's bodies, except that a no-response body hitting a body
// that responds is not pushed itself: the other meets it as a static obstacle, and wakes.
// bodyA and bodyB: the bodies of the contact's two geoms.
void BindSolidBodies(ContactPair& p, dBodyID bodyA, dBodyID bodyB) {
    p.bA = bodyA;
    p.bB = bodyB;
    p.rA = Pushable(p.bA);
    p.rB = Pushable(p.bB);
    if (p.rA && p.rB) {
        if (p.rA->HasNoResponse() && !p.rB->HasNoResponse()) {
            p.rA = nullptr;
            p.bA = nullptr;
            p.rB->Enable();
        } else if (p.rB->HasNoResponse() && !p.rA->HasNoResponse()) {
            p.rB = nullptr;
            p.bB = nullptr;
            p.rA->Enable();
        }
    } else if (p.rA) {
        p.bB = nullptr;
    } else if (p.rB) {
        p.bA = nullptr;
    } else {
        p.noJoint = true;
    }
    if (p.bA == p.bB) p.noJoint = true;
}

void BindSolidPair(ContactPair& p, const dContactGeom& g) { BindSolidBodies(p, dGeomGetBody(g.g1), dGeomGetBody(g.g2)); }

// A one-sided geom is pushed by what it meets and pushes nothing back: the joint binds its own
// body alone, woken.
void BindOneSidedPair(ContactPair& p, const dContactGeom& g) {
    const bool sideA = p.oneSidedA;
    dBodyID own = dGeomGetBody(sideA ? g.g1 : g.g2);
    if (own) dBodyEnable(own);
    RigidBody* r = Pushable(own);
    p.noJoint = !r;
    p.bA = sideA ? own : nullptr;
    p.bB = sideA ? nullptr : own;
    p.rA = sideA ? r : nullptr;
    p.rB = sideA ? nullptr : r;
}

// Two one-sided geoms (met only through AlwaysCollide or a direct test) push nothing; the first
// one's body is woken.
void BindOneSidedPairOfTwo(ContactPair& p, const dContactGeom& g) {
    if (dBodyID own = dGeomGetBody(g.g1)) dBodyEnable(own);
    p.noJoint = true;
}

using BindBodies = void (*)(ContactPair&, const dContactGeom&);
// Indexed by (A one-sided) + 2 x (B one-sided).
constexpr BindBodies kBindBodies[4] = {&BindSolidPair, &BindOneSidedPair, &BindOneSidedPair, &BindOneSidedPairOfTwo};

// A sphere touches a flat face at one point, but a mesh reports that point once for every
// triangle the sphere reaches (both triangles at an edge, all of them at a corner), and each
// report would bear the sphere's weight on its own: a wheel rolling over the edges of a flat road
// would rise and drop as if the road had bumps. Reports whose normals agree are one contact, and
// the deepest stands for them; reports of different faces (a floor and a wall) all stay.
[[gnu::hot]] int MergeSphereContacts(dContact* contacts, int n) {
    constexpr dReal SameFace = 0.9995; // normals within about 1.8 degrees
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        const dContactGeom& c = contacts[i].geom;
        int same = -1;
        for (int k = 0; k < kept && same < 0; ++k) {
            const dReal* m = contacts[k].geom.normal;
            if (c.normal[0] * m[0] + c.normal[1] * m[1] + c.normal[2] * m[2] > SameFace) same = k;
        }
        if (same < 0) {
            if (kept != i) contacts[kept].geom = c;
            ++kept;
        } else if (c.depth > contacts[same].geom.depth) {
            contacts[same].geom = c;
        }
    }
    return kept;
}

// A bodiless one-sided ray meeting a geom that is not one-sided: whatever it hits, the joint
// would bind its own body alone, and it has none.
bool ProbingRay(const PhysicsGeom* ray, int outerClass, const PhysicsGeom* other) {
    return outerClass == dRayClass && (ray->flags & PhysicsGeom::OneSided) && !(other->flags & PhysicsGeom::OneSided) &&
           !dGeomGetBody(ray->GetOuterGeom());
}

// A pair with no one-sided geom and no ray: both bodies are pushed, no depth is turned round and
// one decision serves every contact (the fast path of CollideGeoms).
bool IsPlainPair(const PhysicsGeom* a, const PhysicsGeom* b, int shapeClassA, int shapeClassB) {
    return !((a->flags | b->flags) & PhysicsGeom::OneSided) && shapeClassA != dRayClass && shapeClassB != dRayClass;
}

// Whether a contact's surface gives it friction rows bounded by a force limit, in the library's
// own directions: rows ShareFrictionRows may share with another contact's.
bool MayShareFriction(const dSurfaceParameters& s) {
    constexpr int OwnDirections = dContactAxisDep | dContactFDir1 | dContactMotion1 | dContactMotion2 |
                                  dContactRolling | dContactApprox1;
    return s.mu > 0 && s.mu < dInfinity && !(s.mode & OwnDirections);
}

// Whether every contact names the two geoms the library was given (when a transform or a space
// member is reported in their place, the loop names each contact's pair).
bool NamesOnlyPair(const dContact* contacts, dGeomID ga, dGeomID gb, int n) {
    for (int i = 0; i < n; ++i) {
        if (contacts[i].geom.g1 != ga || contacts[i].geom.g2 != gb) return false;
    }
    return true;
}

// The classes tell spaces apart too (what dGeomIsSpace looks at), in one call a geom.
bool IsSpaceClass(int c) { return c >= dFirstSpaceClass && c <= dLastSpaceClass; }

// A pair with a space on either side, collided member by member through the near callback (kept
// out of the pair's own path: one call a car, against four or five for its members). The members'
// wrappers, bodies and listeners are not fetched ahead of their turn: walking the space for them
// waits on each in turn, and cost more than their turns then waited (timed at 16 to 128 cars).
[[gnu::noinline]] void CollideMembers(PhysicsWorld* world, dGeomID ga, dGeomID gb) {
    CollideScope scope;
    dSpaceCollide2(ga, gb, world, &PhysicsWorld::NearCallback);
}

} // namespace

[[gnu::hot]] void PhysicsWorld::SoftenSurface(dSurfaceParameters& s) const {
    if (!(s.mode & (dContactSoftERP | dContactSoftCFM)) || softStep_ == tunedStep_) return;
    // A surface that sets only one of the pair has the world's other one.
    float erp = 0.0f, cfm = 0.0f;
    SoftnessForStep((s.mode & dContactSoftERP) ? float(s.soft_erp) : WorldErp,
                    (s.mode & dContactSoftCFM) ? float(s.soft_cfm) : WorldCfm, tunedStep_, softStep_, erp, cfm);
    if (s.mode & dContactSoftERP) s.soft_erp = erp;
    if (s.mode & dContactSoftCFM) s.soft_cfm = cfm;
}

[[gnu::hot]] int32_t PhysicsWorld::CollideGeoms(PhysicsGeom* a, PhysicsGeom* b) {
    ++stats_.collideCalls;
    if (!a || !b) return 0;
    dGeomID ga = a->GetOuterGeom();
    dGeomID gb = b->GetOuterGeom();
    if (!ga || !gb || ga == gb) return 0;
    const int classA = a->GetOuterClass(), classB = b->GetOuterClass();
    if (IsSpaceClass(classA) || IsSpaceClass(classB)) {
        CollideMembers(this, ga, gb);
        return 0;
    }
    const PairShapes shapes{a, b, ShapeClass(a, classA), ShapeClass(b, classB)};
    // What each side's listeners ask, found once for the pair: a mesh whose callbacks are
    // already those the two ask for has nothing to prepare (PrepareCallbacks' own test, here
    // without the call), and a plain pair's listeners are asked by these.
    const uint32_t asksA = Questions(a), asksB = Questions(b);
    if (shapes.classA == dTriMeshClass && a->triMeshCallbacks != TriMeshGeom::CallbacksWanted(asksA, asksB))
        [[unlikely]] TriMeshGeom::PrepareCallbacks(*a, *b);
    if (shapes.classB == dTriMeshClass && b->triMeshCallbacks != TriMeshGeom::CallbacksWanted(asksB, asksA))
        [[unlikely]] TriMeshGeom::PrepareCallbacks(*b, *a);
    int flags = MaxContacts;
    if ((a->flags | b->flags) & PhysicsGeom::AnyContacts) flags |= int(CONTACTS_UNIMPORTANT);
    int n = dCollide(ga, gb, flags, &contacts_[0].geom, int(sizeof(dContact)));
    if (n < 0) return n;
    if (classA == dSphereClass || classB == dSphereClass) n = MergeSphereContacts(contacts_.get(), n);
    const bool sphereOnMesh = classA == dSphereClass && classB == dTriMeshClass;
    const bool meshUnderSphere = classA == dTriMeshClass && classB == dSphereClass;
    stepEdges_ = 0;
    if (n <= 0 && !sphereOnMesh && !meshUnderSphere) return n;
    // The pair's sphere (the first geom when both are), its centre and radius asked once for
    // the step-edge and sweep tests and the grip at its tread.
    const int8_t sphereSide = int8_t(classA == dSphereClass ? 1 : (classB == dSphereClass ? 2 : 0));
    const dReal* sphereCentre = nullptr;
    dReal sphereRadius = 0;
    if (sphereSide != 0) {
        dGeomID sphere = sphereSide == 1 ? ga : gb;
        sphereCentre = dGeomGetPosition(sphere);
        sphereRadius = dGeomSphereGetRadius(sphere);
    }
    if (n > 0 && sphereOnMesh) n = MeetStepEdgesAsWheel(a, b, true, n, sphereCentre, sphereRadius);
    else if (n > 0 && meshUnderSphere) n = MeetStepEdgesAsWheel(b, a, false, n, sphereCentre, sphereRadius);
    const int found = n;
    const dBodyID bodyA = dGeomGetBody(ga), bodyB = dGeomGetBody(gb);
    if (sphereOnMesh) n += SweptSphereContact(a, bodyA, b, bodyB, true, n, sphereCentre, sphereRadius);
    else if (meshUnderSphere) n += SweptSphereContact(b, bodyB, a, bodyA, false, n, sphereCentre, sphereRadius);
    if (n <= 0) return n;
    ++stats_.pairsWithContacts;
    // The fast path. Most pairs (a wheel on the road, a pedestrian on the pavement) have no
    // one-sided geom and no ray, and every contact names the two geoms: such a pair is begun
    // once, here, and its contacts are not named one by one. They take the loop's steps.
    const bool plain = IsPlainPair(a, b, shapes.classA, shapes.classB) && NamesOnlyPair(contacts_.get(), ga, gb, n);
    if (!plain) [[unlikely]]
        return TakeNamedContacts(shapes, n, found);
    ContactPair pair;
    if (!BeginPair(pair, shapes, a, b, 0, n, false, asksA, asksB)) {
        ++stats_.contacts; // as the loop counts the contact the veto came at
        return 0;
    }
    // Every contact of a plain pair names the two geoms given, whose classes and bodies are known.
    pair.sphereSide = sphereSide;
    pair.sphereCentre = sphereCentre;
    pair.sphereRadius = sphereRadius;
    pair.geomBodiesKnown = true;
    pair.geomBodyA = bodyA;
    pair.geomBodyB = bodyB;
    for (int i = 0; i < n; ++i) {
        ++stats_.contacts;
        TakeContact(pair, i, found);
    }
    FinishPair(pair);
    return n;
}

// The loop's steps for the n contacts of a pair that is not plain: each contact names its own
// pair of geoms, and a new pair is begun wherever the names change.
int32_t PhysicsWorld::TakeNamedContacts(const PairShapes& shapes, int n, int found) {
    PhysicsGeom* a = shapes.a;
    PhysicsGeom* b = shapes.b;
    dGeomID ga = a->GetOuterGeom(), gb = b->GetOuterGeom();
    // A probing ray binds no joint, so its hits need no surface and no bodies: the listeners
    // alone see them.
    const bool probe = ProbingRay(a, dGeomGetClass(ga), b) || ProbingRay(b, dGeomGetClass(gb), a);
    ContactPair pair;
    for (int i = 0; i < n; ++i) {
        ++stats_.contacts;
        const dContactGeom& g = contacts_[size_t(i)].geom;
        // The library names the two geoms it was given on nearly every contact.
        PhysicsGeom* A = g.g1 == ga ? a : PhysicsGeom::FromOde(g.g1);
        PhysicsGeom* B = g.g2 == gb ? b : PhysicsGeom::FromOde(g.g2);
        if (!A || !B) continue;
        if (!pair.started || A != pair.A || B != pair.B) {
            FinishPair(pair);
            if (!BeginPair(pair, shapes, A, B, i, n, probe, Questions(A), Questions(B))) return 0;
        }
        TakeContact(pair, i, found);
    }
    FinishPair(pair);
    return n;
}

// A new pair at contact index of the call's n: its listeners may veto every contact of the call
// (false; joints already made stay), and name the receivers of its joints' forces. A one-sided
// geom's partner is not asked.
[[gnu::always_inline]]
inline bool PhysicsWorld::BeginPair(ContactPair& pair, const PairShapes& shapes, PhysicsGeom* A, PhysicsGeom* B,
                                    int index, int n, bool probe, uint32_t asksA, uint32_t asksB) {
    pair.started = true;
    pair.A = A;
    pair.B = B;
    pair.probe = probe;
    pair.share = false;
    pair.bodiesDecided = false;
    pair.noJoint = false;
    pair.bA = pair.bB = nullptr;
    pair.rA = pair.rB = nullptr;
    pair.sphereSide = -1;
    pair.sphereCentre = nullptr;
    pair.sphereRadius = 0;
    pair.geomBodiesKnown = false;
    pair.geomBodyA = pair.geomBodyB = nullptr;
    pair.oneSidedA = A->flags & PhysicsGeom::OneSided;
    pair.oneSidedB = B->flags & PhysicsGeom::OneSided;
    // Each side's listeners are walked for a question only when one of them asks it (asksA and
    // asksB: every question A's and B's listeners ask).
    if (!scratchReceivers_.empty()) scratchReceivers_.clear();
    if ((!pair.oneSidedB && (asksA & CollisionListener::AskVetoContacts) && Vetoes(A, B)) ||
        (!pair.oneSidedA && (asksB & CollisionListener::AskVetoContacts) && Vetoes(B, A)))
        return false;
    if (!pair.oneSidedB && (asksA & CollisionListener::AskForceReceiver)) CollectReceivers(A, B, scratchReceivers_);
    if (!pair.oneSidedA && (asksB & CollisionListener::AskForceReceiver)) CollectReceivers(B, A, scratchReceivers_);
    dContact& c = contacts_[size_t(index)];
    if (!probe) {
        MakeContactSurface(c, A, B);
        SoftenSurface(c.surface);
    }
    pair.surfaceSource = index;
    pair.share = !probe && n - index > 1 && MayShareFriction(c.surface);
    pair.firstPending = pairContacts_.size();
    const bool rayA = shapes.IsRay(A), rayB = shapes.IsRay(B);
    pair.ray = rayA || rayB;
    pair.rayLength = rayA ? static_cast<RayGeom*>(A)->GetLength() : (rayB ? static_cast<RayGeom*>(B)->GetLength() : 0.0f);
    const bool alwaysA = A->flags & PhysicsGeom::AlwaysCollide, alwaysB = B->flags & PhysicsGeom::AlwaysCollide;
    pair.filterA = (!pair.oneSidedB || alwaysA) && (asksA & CollisionListener::AskFilterContact);
    pair.filterB = (!pair.oneSidedA || alwaysB) && (asksB & CollisionListener::AskFilterContact);
    return true;
}

// The steps of one contact of the pair: the pair's surface, the face ahead's limit, the range
// and the listeners' filters, the bodies the pair pushes (decided at its first contact that
// gets this far), a wall's grip and the joint, made now or once the pair's contacts are all
// known.
[[gnu::always_inline]] inline void PhysicsWorld::TakeContact(ContactPair& pair, int index, int found) {
    dContact& c = contacts_[size_t(index)];
    if (!pair.probe && index != pair.surfaceSource) c.surface = contacts_[size_t(pair.surfaceSource)].surface;
    if (index >= found) [[unlikely]] {
        // The face ahead only limits the approach (hard, see SweptSphereContact): no push out,
        // bounce or friction.
        c.surface.mode = dContactMotionN | dContactSoftCFM;
        c.surface.soft_cfm = 0;
        c.surface.mu = 0;
        c.surface.motionN = -sweptApproach_;
    }
    if (!ContactInRange(c.geom)) [[unlikely]] return;
    if ((pair.ray || pair.filterA || pair.filterB) && !PrepareContact(pair, c.geom)) return;
    if (pair.probe) [[unlikely]] return;
    if (!pair.bodiesDecided) {
        pair.bodiesDecided = true;
        pair.noJoint = false;
        // A plain pair's two bodies are known (as BindSolidPair would ask for them); the
        // other pairs are bound by the table.
        if (pair.geomBodiesKnown) [[likely]] {
            BindSolidBodies(pair, pair.geomBodyA, pair.geomBodyB);
        } else {
            kBindBodies[(pair.oneSidedA ? 1 : 0) + (pair.oneSidedB ? 2 : 0)](pair, c.geom);
        }
    }
    if (pair.noJoint) return;
    if (pair.share) [[unlikely]] {
        pairContacts_.push_back({index, 1, 1});
        return;
    }
    // The pair's later contacts copy this one's surface as the pair made it.
    const dReal mu = c.surface.mu;
    // A wheel's endless grip and a floor's contact are never gripped as a wall (GripWall's own
    // tests, here before the approach is worked out for them).
    if (!pair.bA != !pair.bB && c.surface.mu > 0 && !std::isinf(c.surface.mu) &&
        std::fabs(c.geom.normal[1]) < WallNormalUp) [[unlikely]] {
        dxBody* body = pair.bA ? pair.bA : pair.bB;
        GripWall(c, body, WallApproach(body, c));
    }
    AddContactJoint(pair, c);
    c.surface.mu = mu;
}

// The joints of a pair whose contacts waited (nothing for any other pair).
void PhysicsWorld::FinishPair(const ContactPair& pair) {
    if (pair.share) MakePairJoints(pair, pair.firstPending);
}

// The contact as the listeners see it: a ray's depth is its length less the hit's distance, so
// the nearest hit is the deepest. Each side's filters may drop it or change it; the second side
// sees the normal turned towards itself. False drops the contact. Only contacts within the f32
// range come here (ContactInRange), so the plain conversions give what ToF32 would.
[[gnu::always_inline]] inline bool PhysicsWorld::PrepareContact(const ContactPair& pair, dContactGeom& g) {
    if (pair.ray) g.depth = pair.rayLength - float(g.depth);
    if (!pair.filterA && !pair.filterB) return true;
    Vector3 position(float(g.pos[0]), float(g.pos[1]), float(g.pos[2]));
    Vector3 normal(float(g.normal[0]), float(g.normal[1]), float(g.normal[2]));
    float depth = float(g.depth);
    if (pair.filterA && !PassesFilters(pair.A, pair.B, position, normal, depth)) return false;
    if (pair.filterB) {
        normal.Negate();
        if (!PassesFilters(pair.B, pair.A, position, normal, depth)) return false;
        normal.Negate();
    }
    if (!IsFinite(position) || !IsFinite(normal) || !std::isfinite(depth)) return false;
    g.pos[0] = position.x; g.pos[1] = position.y; g.pos[2] = position.z;
    g.normal[0] = normal.x; g.normal[1] = normal.y; g.normal[2] = normal.z;
    g.depth = depth;
    return true;
}

// A contact's friction rows push along the two directions the library derives from its normal.
// Two contacts of one pair with the same normal whose offset runs along one of those directions
// push along the same line that way: their rows in that direction are one row twice. A box
// pressed flat to a floor or a wall brings such twins in both directions (its four corners sit
// on two lines each way when its edges run along them). The library's exact solver cannot tell
// twins apart: bounded by the surface's force limit, they reach it in the same pivot, and the one
// left behind then allows no step at all ("LCP internal error, s <= 0"); the solver gives up and
// drops the forces of every row it had not reached, the island's other contacts and joints
// included. So each line is carried by the first contact on it: its force limit becomes the sum
// of those of the contacts on the line and its compliance their parallel sum (k equal rows of
// compliance c yield to one push as a single row of c / k), which bounds and solves the pair's
// friction exactly as the twins did; the later contacts drop their rows on that line. Their
// normal rows stay, so the contacts bear the load where they did. cfm: the world's, which rows of
// a surface without slip have.
void PhysicsWorld::ShareFrictionRows(dContact* contacts, PendingContact* pending, size_t count, double cfm) {
    // Well below what a contact's position means (a hundredth of a millimetre), well above the
    // rounding of single-precision positions near the city's edges.
    constexpr double SameLine = 1e-3;
    constexpr double SameNormal = 1.0 - 1e-6;
    bool shared = false;
    for (size_t j = 1; j < count; ++j) {
        const dContact& cj = contacts[pending[j].index];
        if (!MayShareFriction(cj.surface)) continue;
        for (size_t i = 0; i < j && (pending[j].rows1 > 0 || pending[j].rows2 > 0); ++i) {
            PendingContact& owner = pending[i];
            if (owner.rows1 == 0 && owner.rows2 == 0) continue;
            const dContact& ci = contacts[owner.index];
            const dSurfaceParameters &si = ci.surface, &sj = cj.surface;
            if (!MayShareFriction(si) || si.mu != sj.mu || si.mode != sj.mode || si.slip1 != sj.slip1 || si.slip2 != sj.slip2)
                continue;
            const dReal* n = ci.geom.normal;
            const dReal* m = cj.geom.normal;
            if (n[0] * m[0] + n[1] * m[1] + n[2] * m[2] < SameNormal) continue;
            const double d[3] = {cj.geom.pos[0] - ci.geom.pos[0], cj.geom.pos[1] - ci.geom.pos[1],
                                 cj.geom.pos[2] - ci.geom.pos[2]};
            if (std::fabs(d[0] * n[0] + d[1] * n[1] + d[2] * n[2]) > SameLine) continue;
            dVector3 t1, t2;
            dPlaneSpace(n, t1, t2);
            // Along the first direction when the offset has nothing across it, and so on.
            if (pending[j].rows1 > 0 && owner.rows1 > 0 && std::fabs(d[0] * t2[0] + d[1] * t2[1] + d[2] * t2[2]) <= SameLine) {
                owner.rows1 += pending[j].rows1;
                pending[j].rows1 = 0;
                shared = true;
            }
            if (pending[j].rows2 > 0 && owner.rows2 > 0 && std::fabs(d[0] * t1[0] + d[1] * t1[1] + d[2] * t1[2]) <= SameLine) {
                owner.rows2 += pending[j].rows2;
                pending[j].rows2 = 0;
                shared = true;
            }
        }
    }
    if (!shared) return;
    for (size_t k = 0; k < count; ++k) {
        const PendingContact& p = pending[k];
        if (p.rows1 == 1 && p.rows2 == 1) continue;
        dSurfaceParameters& s = contacts[p.index].surface;
        const dReal mu = s.mu;
        // Each direction bounded on its own (mu, mu2); a direction of bound 0 has no friction.
        s.mode |= dContactAxisDep;
        s.mu = mu * dReal(p.rows1);
        s.mu2 = mu * dReal(p.rows2);
        if (p.rows1 > 1) {
            s.slip1 = ((s.mode & dContactSlip1) ? s.slip1 : cfm) / dReal(p.rows1);
            s.mode |= dContactSlip1;
        }
        if (p.rows2 > 1) {
            s.slip2 = ((s.mode & dContactSlip2) ? s.slip2 : cfm) / dReal(p.rows2);
            s.mode |= dContactSlip2;
        }
    }
}

void PhysicsWorld::MakePairJoints(const ContactPair& pair, size_t first) {
    const size_t count = pairContacts_.size() - first;
    // A body against the static world grips its walls as it comes at the fastest of them.
    if (!pair.bA != !pair.bB) {
        dxBody* body = pair.bA ? pair.bA : pair.bB;
        double approach = 0.0;
        for (size_t k = first; k < pairContacts_.size(); ++k) {
            const dContact& c = contacts_[size_t(pairContacts_[k].index)];
            if (std::fabs(c.geom.normal[1]) < WallNormalUp) approach = std::max(approach, WallApproach(body, c));
        }
        for (size_t k = first; k < pairContacts_.size(); ++k) GripWall(contacts_[size_t(pairContacts_[k].index)], body, approach);
    }
    if (count > 1) ShareFrictionRows(contacts_.get(), &pairContacts_[first], count, dWorldGetCFM(world_));
    for (size_t k = first; k < pairContacts_.size(); ++k) AddContactJoint(pair, contacts_[size_t(pairContacts_[k].index)]);
    pairContacts_.resize(first);
}

// The contact's joint from the pool, binding the bodies the pair pushes. Only a joint somebody
// listens to has its forces measured and passed through the hook.
[[gnu::always_inline]] inline void PhysicsWorld::AddContactJoint(const ContactPair& pair, dContact& c) {
    if (poolInUse_ >= ContactPoolSize) [[unlikely]] {
        DropContactJoint();
        return;
    }
    ++stats_.joints;
    const int32_t index = poolInUse_++;
    ContactJoint& wrapper = pool_[size_t(index)];
    // The wrappers a step hands out lie in order: the one a few joints on is fetched now, so
    // no joint waits for its wrapper.
    static_assert(alignof(ContactJoint) == 64, "a step writes one line of each wrapper");
    constexpr int32_t Ahead = 4;
    if (index + Ahead < ContactPoolSize) __builtin_prefetch(&pool_[size_t(index + Ahead)], 1);
    const ptrdiff_t at = &c - contacts_.get();
    const bool stepEdge = at >= 0 && at < 64 && ((stepEdges_ >> at) & 1u);
    const bool againstStatic = !pair.bA || !pair.bB;
    dJointID joint;
    if (stepEdge || (againstStatic && std::fabs(c.geom.normal[1]) < WallNormalUp)) [[unlikely]] {
        joint = CreateChangedContactJoint(c, stepEdge);
    } else {
        if (againstStatic && std::isinf(c.surface.mu)) {
            if (pair.sphereSide < 0) GripAtTread(c);
            else if (pair.sphereSide > 0)
                GripSphereAtTread(c, pair.sphereCentre, pair.sphereRadius, pair.sphereSide == 1);
        }
        joint = dJointCreateContact(world_, contactGroup_, &c);
    }
    wrapper.Reset(joint);
    dJointAttach(joint, pair.bA, pair.bB);
    wrapper.body1_ = pair.rA ? pair.rA : pair.rB;
    wrapper.body2_ = pair.rA ? pair.rB : nullptr;
    wrapper.attached_ = true;
    if (!scratchReceivers_.empty()) [[unlikely]]
        HookContactJoint(wrapper, joint, index);
}

// A wall's or a step's contact is changed for its own joint only: the pair's later contacts take
// their surface from its first one as the pair made it.
dJointID PhysicsWorld::CreateChangedContactJoint(const dContact& c, bool stepEdge) {
    dContact changed = c;
    if (stepEdge) {
        MeetStepAsWheel(changed);
    } else {
        MeetWall(changed);
    }
    return dJointCreateContact(world_, contactGroup_, &changed);
}

// The contact joint's forces go through the hook to the pair's receivers.
void PhysicsWorld::HookContactJoint(ContactJoint& wrapper, dxJoint* joint, int32_t index) {
    wrapper.receivers.assign(scratchReceivers_.begin(), scratchReceivers_.end());
    dJointSetData(joint, &wrapper);
    wrapper.InstallFeedback();
    hookedContacts_.push_back(index);
}

void PhysicsWorld::DropContactJoint() {
    ++stats_.droppedJoints;
    if (!poolFullLogged_) {
        poolFullLogged_ = true;
        Debugger::Instance().Log(2, "PHYSICS: Contact joint pool full (%d joints); further contacts dropped",
                                 ContactPoolSize);
    }
}
