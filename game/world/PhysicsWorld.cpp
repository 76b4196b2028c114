#include "game/world/PhysicsWorld.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <type_traits>

#include "engine/core/Debugger.h"
#include "game/world/OdeBridge.h"

using namespace physics_detail;

namespace {

// ---------------------------------------------------------------------------------------------
// Library start-up. The library's error and debug handlers abort the process after they
// return; ours make sure the reason reaches the log first.

// The library aborts right after: the line goes to stderr as well as to the log (whose file
// is flushed line by line), whatever the warning level.
void FormatOdeLine(const char* kind, int errnum, const char* msg, va_list ap) {
    char text[768];
    std::vsnprintf(text, sizeof(text), msg ? msg : "", ap);
    std::fprintf(stderr, "ODE: %s %d: %s\n", kind, errnum, text);
    std::fflush(stderr);
    Debugger::Instance().Message("ODE: %s %d: %s", kind, errnum, text);
}

void OdeErrorHandler(int errnum, const char* msg, va_list ap) { FormatOdeLine("Error", errnum, msg, ap); }
void OdeDebugHandler(int errnum, const char* msg, va_list ap) { FormatOdeLine("Internal error", errnum, msg, ap); }
void OdeMessageHandler(int errnum, const char* msg, va_list ap) {
    char text[768];
    std::vsnprintf(text, sizeof(text), msg ? msg : "", ap);
    Debugger::Instance().Log(2, "ODE: Message %d: %s", errnum, text);
}

void InitOde() {
    static std::once_flag once;
    std::call_once(once, [] {
        dSetErrorHandler(OdeErrorHandler);
        dSetDebugHandler(OdeDebugHandler);
        dSetMessageHandler(OdeMessageHandler);
        dInitODE2(0);
    });
}

// ---------------------------------------------------------------------------------------------
// Space edits while a space is being collided abort the library; they wait here instead.

struct SpaceEdit {
    enum Kind { Add, Remove, Destroy, DestroyData, SetBody, DestroyBody } kind;
    dSpaceID space;
    dGeomID geom;
    dTriMeshDataID data;
    dBodyID body;
    Vector3 offset;
};

int32_t g_collideDepth = 0;
std::vector<SpaceEdit> g_pendingEdits;

void ApplyAdd(dSpaceID space, dGeomID geom) {
    dSpaceID current = dGeomGetSpace(geom);
    if (current == space) return;
    if (current) dSpaceRemove(current, geom);
    dSpaceAdd(space, geom);
}

void ApplyRemove(dSpaceID space, dGeomID geom) {
    if (dGeomGetSpace(geom) == space) dSpaceRemove(space, geom);
}

void ApplySetBody(dGeomID geom, dBodyID body, const Vector3& offset) {
    if (dGeomGetBody(geom) != body) dGeomSetBody(geom, body);
    // The library drops a geom's offset whenever its body changes.
    if (body && (offset.x != 0.0f || offset.y != 0.0f || offset.z != 0.0f)) {
        dGeomSetOffsetPosition(geom, offset.x, offset.y, offset.z);
    } else if (body) {
        dGeomClearOffset(geom);
    }
}

void FlushEdits() {
    // Applying an edit never collides, so the list cannot grow while it is walked.
    for (const SpaceEdit& e : g_pendingEdits) {
        switch (e.kind) {
        case SpaceEdit::Add: ApplyAdd(e.space, e.geom); break;
        case SpaceEdit::Remove: ApplyRemove(e.space, e.geom); break;
        case SpaceEdit::Destroy: dGeomDestroy(e.geom); break;
        case SpaceEdit::DestroyData: dGeomTriMeshDataDestroy(e.data); break;
        case SpaceEdit::SetBody: ApplySetBody(e.geom, e.body, e.offset); break;
        case SpaceEdit::DestroyBody: dBodyDestroy(e.body); break;
        }
    }
    g_pendingEdits.clear();
}

struct CollideScope {
    CollideScope() { ++g_collideDepth; }
    ~CollideScope() {
        if (--g_collideDepth == 0 && !g_pendingEdits.empty()) FlushEdits();
    }
};

// A state value is bad when it is invalid as f32 or beyond +-1e6.
bool BadValue(double v) {
    if (std::fabs(v) <= 1000000.0) return false; // the common case; NaN falls through
    const float f = ToF32(v);
    return IsInvalidFloat(f) || f > 1000000.0f || f < -1000000.0f;
}

bool BadVector(const dReal* v, int n) {
    for (int i = 0; i < n; ++i) {
        if (BadValue(v[i])) return true;
    }
    return false;
}

// The pass after each step asks this first: true when every value of a body's state lies within
// +-1e6, so none is bad (NaN is not within). One test for all thirteen, with no branch per value.
bool PlainlyGood(const dReal* p, const dReal* q, const dReal* v, const dReal* w) {
    constexpr double Limit = 1000000.0;
    bool good = true;
    for (int i = 0; i < 3; ++i) good &= std::fabs(p[i]) <= Limit;
    for (int i = 0; i < 4; ++i) good &= std::fabs(q[i]) <= Limit;
    for (int i = 0; i < 3; ++i) good &= (std::fabs(v[i]) <= Limit) & (std::fabs(w[i]) <= Limit);
    return good;
}

bool BadState(dBodyID b) {
    return BadVector(dBodyGetPosition(b), 3) || BadVector(dBodyGetQuaternion(b), 4) ||
           BadVector(dBodyGetLinearVel(b), 3) || BadVector(dBodyGetAngularVel(b), 3);
}

// Force and torque accumulators may be large (a heavy car's downforce passes 1e6); only values
// that are invalid as f32 are bad.
bool BadAccumulator(const dReal* v) {
    for (int i = 0; i < 3; ++i) {
        if (IsInvalidFloat(ToF32(v[i]))) return true;
    }
    return false;
}

// The wrappers kept as the library objects' user data (what PhysicsGeom::FromOde and
// RigidBody::FromOde return, without the call), for the paths run for every pair and body.
PhysicsGeom* GeomWrapper(dGeomID g) { return static_cast<PhysicsGeom*>(dGeomGetData(g)); }
RigidBody* BodyWrapper(dBodyID b) { return static_cast<RigidBody*>(dBodyGetData(b)); }

dJointFeedback* Feedback(void* storage) { return std::launder(static_cast<dJointFeedback*>(storage)); }

bool Differs(const Vector4& a, const Vector4& b) { return a.x != b.x || a.y != b.y || a.z != b.z; }

// Velocity change of a body as if its joint force had been df and its torque dt higher in a
// step of h; the position follows the changed velocity.
void CorrectBody(dBodyID b, const double df[3], const double dt[3], double h) {
    if (!dBodyIsEnabled(b)) return;
    dMass mass;
    dBodyGetMass(b, &mass);
    if (!(mass.mass > 0.0)) return;
    const dReal* v = dBodyGetLinearVel(b);
    const double k = h / mass.mass;
    dBodySetLinearVel(b, v[0] + df[0] * k, v[1] + df[1] * k, v[2] + df[2] * k);
    const dReal* p = dBodyGetPosition(b);
    dBodySetPosition(b, p[0] + df[0] * k * h, p[1] + df[1] * k * h, p[2] + df[2] * k * h);

    // Inverse of the body-frame inertia (3x3, row-major with stride 4).
    const dReal* I = mass.I;
    const double a = I[0], bb = I[1], c = I[2], d = I[4], e = I[5], f = I[6], g = I[8], hh = I[9], i = I[10];
    const double c00 = e * i - f * hh, c01 = -(d * i - f * g), c02 = d * hh - e * g;
    const double det = a * c00 + bb * c01 + c * c02;
    if (!(std::fabs(det) > 1e-30)) return;
    const double inv[3][3] = {
        {c00 / det, -(bb * i - c * hh) / det, (bb * f - c * e) / det},
        {c01 / det, (a * i - c * g) / det, -(a * f - c * d) / det},
        {c02 / det, -(a * hh - bb * g) / det, (a * e - bb * d) / det},
    };
    // World frame: R inv R^T applied to the torque change.
    const dReal* R = dBodyGetRotation(b);
    double local[3], scaled[3], world[3];
    for (int r = 0; r < 3; ++r) local[r] = R[0 * 4 + r] * dt[0] + R[1 * 4 + r] * dt[1] + R[2 * 4 + r] * dt[2];
    for (int r = 0; r < 3; ++r) scaled[r] = inv[r][0] * local[0] + inv[r][1] * local[1] + inv[r][2] * local[2];
    for (int r = 0; r < 3; ++r) world[r] = R[r * 4 + 0] * scaled[0] + R[r * 4 + 1] * scaled[1] + R[r * 4 + 2] * scaled[2];
    const dReal* w = dBodyGetAngularVel(b);
    dBodySetAngularVel(b, w[0] + world[0] * h, w[1] + world[1] * h, w[2] + world[2] * h);
}

} // namespace

// -------------------------------------------------------------------------------------------------
// Shared helpers

bool IsInvalidFloat(float x) {
    if (x > -10000.0f && x < 10000.0f) return false;
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof(bits));
    return ((bits >> 23) & 0xFFu) > 224u;
}

FrameSplit SplitFrame(float dt, float rate, float timeScale) {
    FrameSplit split;
    if (!(rate > 0.0f) || !std::isfinite(rate)) return split;
    if (!(dt > 0.0f) || !std::isfinite(dt)) dt = 0.0f;
    if (!std::isfinite(timeScale)) timeScale = 0.0f;
    const float step = 1.0f / rate;
    const float threshold = 1.0f / (rate * 0.8333333f);
    split.valid = true;
    float remainder = dt;
    if (dt > threshold) {
        // Bounded: a rate so high that the steps vanish against the frame time cannot spin.
        constexpr int32_t MaxSteps = 1000;
        while (remainder > threshold && split.fullSteps < MaxSteps) {
            remainder -= step;
            ++split.fullSteps;
        }
        if (remainder > threshold) remainder = step;
    }
    split.stepSize = step * timeScale;
    split.lastStep = remainder * timeScale;
    return split;
}

void SoftnessForStep(float erp, float cfm, float tuned, float step, float& erpOut, float& cfmOut) {
    erpOut = erp;
    cfmOut = cfm;
    if (!(erp > 0.0f) || !(cfm > 0.0f) || !(tuned > 0.0f) || !(step > 0.0f) || !std::isfinite(erp) ||
        !std::isfinite(cfm) || !std::isfinite(tuned) || !std::isfinite(step) || step == tuned)
        return;
    // Over a step h the pair stands for the spring k = erp / (h cfm) and the damper
    // c = (1 - erp) / cfm; the same k and c over another step give the pair below.
    const double k = double(erp) / (double(tuned) * double(cfm));
    const double c = (1.0 - double(erp)) / double(cfm);
    const double hk = double(step) * k;
    erpOut = float(hk / (hk + c));
    cfmOut = float(1.0 / (hk + c));
}

void physics_detail::EnsureOdeThread() {
    thread_local bool taken = false;
    if (taken) return;
    InitOde();
    dAllocateODEDataForThread(dAllocateMaskAll);
    taken = true;
}

// -------------------------------------------------------------------------------------------------
// Space edits

bool PhysicsWorld::IsColliding() { return g_collideDepth > 0; }

void PhysicsWorld::GeomSetBody(dxGeom* geom, dxBody* body, const Vector3& offset) {
    if (!geom) return;
    if (g_collideDepth > 0) {
        g_pendingEdits.push_back({SpaceEdit::SetBody, nullptr, geom, nullptr, body, offset});
        return;
    }
    ApplySetBody(geom, body, offset);
}

void PhysicsWorld::DestroyBody(dxBody* body) {
    if (!body) return;
    // Contacts still being made must not find the dead wrapper; the library unbinds the body's
    // geoms when it goes, which waits for the collision to end.
    dBodySetData(body, nullptr);
    if (g_collideDepth > 0) {
        g_pendingEdits.push_back({SpaceEdit::DestroyBody, nullptr, nullptr, nullptr, body, Vector3()});
        return;
    }
    dBodyDestroy(body);
}

void PhysicsWorld::SpaceAdd(dxSpace* space, dxGeom* geom) {
    if (!space || !geom) return;
    if (g_collideDepth > 0) {
        g_pendingEdits.push_back({SpaceEdit::Add, space, geom, nullptr, nullptr, Vector3()});
        return;
    }
    ApplyAdd(space, geom);
}

void PhysicsWorld::SpaceRemove(dxSpace* space, dxGeom* geom) {
    if (!space || !geom) return;
    if (g_collideDepth > 0) {
        g_pendingEdits.push_back({SpaceEdit::Remove, space, geom, nullptr, nullptr, Vector3()});
        return;
    }
    ApplyRemove(space, geom);
}

void PhysicsWorld::DestroyGeom(dxGeom* geom) {
    if (!geom) return;
    // Unbind at once so that a collision still running never reaches the dead wrapper (the
    // shape inside a transform carries the wrapper too).
    dGeomSetData(geom, nullptr);
    if (dGeomGetClass(geom) == dGeomTransformClass) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        if (dGeomID inner = dGeomTransformGetGeom(geom)) dGeomSetData(inner, nullptr);
#pragma GCC diagnostic pop
    }
    if (g_collideDepth > 0) {
        g_pendingEdits.push_back({SpaceEdit::Destroy, nullptr, geom, nullptr, nullptr, Vector3()});
        return;
    }
    dGeomDestroy(geom);
}

void PhysicsWorld::DestroyTriMeshData(dxTriMeshData* data) {
    if (!data) return;
    if (g_collideDepth > 0) {
        g_pendingEdits.push_back({SpaceEdit::DestroyData, nullptr, nullptr, data, nullptr, Vector3()});
        return;
    }
    dGeomTriMeshDataDestroy(data);
}

// -------------------------------------------------------------------------------------------------
// Construction

PhysicsWorld::PhysicsWorld() {
    EnsureOdeThread();
    world_ = dWorldCreate();
    contactGroup_ = dJointGroupCreate(0);
    dWorldSetCFM(world_, WorldCfm);
    dWorldSetERP(world_, WorldErp);
    contacts_.reset(new dContact[MaxContacts]);
    std::memset(static_cast<void*>(contacts_.get()), 0, sizeof(dContact) * MaxContacts);
    pool_.reset(new ContactJoint[ContactPoolSize]);
    scratchReceivers_.reserve(16);
    hookedContacts_.reserve(ContactPoolSize);
    pairContacts_.reserve(MaxContacts);
    preStep_.reserve(64);
    pending_.reserve(64);
    groupFirst_.reserve(16);
    groupImpulse_.reserve(16);
    // The ray of CastRay: in no space, nearest hit only, back faces culled like every ray of
    // the game.
    queryRay_ = std::make_unique<RayGeom>(1.0f);
    queryRay_->SetParams(false, true);
    queryRay_->SetClosestHit(true);
    queryRay_->SetCategoryBits(0);
    // The ray along a fast sphere's path (SweptSphereContact): front faces, nearest hit.
    sweepRay_ = std::make_unique<RayGeom>(1.0f);
    sweepRay_->SetParams(false, true);
    sweepRay_->SetClosestHit(true);
    sweepRay_->SetCategoryBits(0);
}

PhysicsWorld::~PhysicsWorld() {
    // Bodies and wheel joints that outlive the world forget their library objects, which go
    // with the world.
    for (BodyRecord& r : bodies_) {
        r.body->body_ = nullptr;
        r.body->world_ = nullptr;
    }
    for (Hinge2Joint* j : hinges_) {
        j->joint_ = nullptr;
        j->world_ = nullptr;
    }
    for (int32_t i = 0; i < ContactPoolSize; ++i) pool_[size_t(i)].joint_ = nullptr;
    dJointGroupDestroy(contactGroup_);
    if (space_) dSpaceDestroy(space_);
    dWorldDestroy(world_);
}

dxSpace* PhysicsWorld::CreateSpace(const Vector3& centre, const Vector3& extents, int32_t depth, SpaceKind kind) {
    if (space_) {
        Debugger::Instance().Log(2, "PHYSICS: Collision space already exists");
        return space_;
    }
    if (kind != SpaceKind::QuadTree) {
        space_ = kind == SpaceKind::Hash ? dHashSpaceCreate(nullptr) : dSimpleSpaceCreate(nullptr);
        dSpaceSetCleanup(space_, 0);
        return space_;
    }
    // Each level multiplies the blocks by four; a broken depth must not exhaust memory.
    const int32_t safeDepth = std::clamp(depth, 1, 10);
    if (safeDepth != depth) Debugger::Instance().Log(2, "PHYSICS: Space depth %d clamped to %d", depth, safeDepth);
    dVector3 c, e;
    if (!SafeQuadTreeBounds(centre, extents, c, e)) {
        Debugger::Instance().Log(1, "PHYSICS: Invalid space bounds; using centre %.1f, %.1f, %.1f, extents %.1f, %.1f, %.1f",
                                 c[0], c[1], c[2], e[0], e[1], e[2]);
    }
    space_ = dQuadTreeSpaceCreate(nullptr, c, e, safeDepth);
    dSpaceSetCleanup(space_, 0);
    return space_;
}

void PhysicsWorld::SetGravity(const Vector3& g) {
    // A broken gravity would reach every body in the step and abort it.
    if (!IsFinite(g)) {
        Debugger::Instance().Log(1, "PHYSICS: Refused gravity %.3f, %.3f, %.3f", double(g.x), double(g.y), double(g.z));
        return;
    }
    dWorldSetGravity(world_, g.x, g.y, g.z);
}

Vector3 PhysicsWorld::GetGravity() const {
    dVector3 g;
    dWorldGetGravity(world_, g);
    return ToVector3(g);
}

// -------------------------------------------------------------------------------------------------
// Clients

void PhysicsWorld::AddObject(PhysicsClient* client) {
    if (!client) return;
    clients_.push_back(client);
    client->OnAdded(*this);
}

void PhysicsWorld::RemoveObject(PhysicsClient* client) {
    if (!client) return;
    auto it = std::find(clients_.begin(), clients_.end(), client);
    if (it == clients_.end()) return;
    if (clientLoopDepth_ > 0) {
        // Inside a client loop the slot is emptied and compacted afterwards, so no later
        // client moves under the loop's index and misses its call.
        *it = nullptr;
        clientsRemoved_ = true;
    } else {
        clients_.erase(it);
    }
    client->OnRemoved(*this);
}

int32_t PhysicsWorld::ClientCount() const {
    return int32_t(std::count_if(clients_.begin(), clients_.end(), [](PhysicsClient* c) { return c != nullptr; }));
}

void PhysicsWorld::FinishClientLoop() {
    if (--clientLoopDepth_ == 0 && clientsRemoved_) {
        clients_.erase(std::remove(clients_.begin(), clients_.end(), nullptr), clients_.end());
        clientsRemoved_ = false;
    }
}

void PhysicsWorld::PreStep() {
    ++clientLoopDepth_;
    for (size_t i = 0; i < clients_.size(); ++i) {
        if (PhysicsClient* c = clients_[i]) c->PreStep(*this);
    }
    FinishClientLoop();
    stats_ = PhysicsStats{};
    stats_.clients = uint32_t(ClientCount());
    stats_.geoms = space_ ? uint32_t(dSpaceGetNumGeoms(space_)) : 0u;
}

void PhysicsWorld::PostStep() {
    ++clientLoopDepth_;
    for (size_t i = 0; i < clients_.size(); ++i) {
        if (PhysicsClient* c = clients_[i]) c->PostStep(*this);
    }
    FinishClientLoop();
}

// -------------------------------------------------------------------------------------------------
// Collision

void PhysicsWorld::Collide() {
    if (!space_) return;
    EnsureOdeThread();
    CollideScope scope;
    dSpaceCollide(space_, this, &PhysicsWorld::NearCallback);
}

void PhysicsWorld::CollideGeom(PhysicsGeom* geom) {
    if (!space_ || !geom || !geom->GetOuterGeom()) return;
    EnsureOdeThread();
    CollideScope scope;
    dSpaceCollide2(reinterpret_cast<dGeomID>(space_), geom->GetOuterGeom(), this, &PhysicsWorld::NearCallback);
}

bool PhysicsWorld::TestPair(PhysicsGeom* a, PhysicsGeom* b) {
    EnsureOdeThread();
    CollideScope scope;
    return CollideGeoms(a, b) > 0;
}

void PhysicsWorld::CleanSpace() {
    if (space_) dSpaceClean(space_);
}

namespace {

struct RayQuery {
    dGeomID ray;
    dGeomID skip;
    dVector3 direction;
    RayHit* hit;
    bool found;
};

void RayQueryCallback(void* data, dGeomID o1, dGeomID o2) {
    RayQuery& q = *static_cast<RayQuery*>(data);
    dGeomID other = o1 == q.ray ? o2 : o1;
    if (other == q.skip) return;
    if (dGeomIsSpace(other)) {
        dSpaceCollide2(q.ray, other, data, &RayQueryCallback);
        return;
    }
    PhysicsGeom* wrapper = PhysicsGeom::FromOde(other);
    if (!wrapper) return;
    if (PhysicsGeom* rayGeom = PhysicsGeom::FromOde(q.ray)) TriMeshGeom::PrepareCallbacks(*wrapper, *rayGeom);
    // The ray sits inside a lone dCollide here, so the trimesh callbacks see it as the other geom.
    dContactGeom contacts[8];
    const int n = dCollide(q.ray, other, 8, contacts, int(sizeof(dContactGeom)));
    for (int i = 0; i < n; ++i) {
        const dContactGeom& c = contacts[i];
        // The library reports the distance from the ray's start as the depth of a ray contact.
        const double distance = c.depth;
        if (!std::isfinite(distance) || (q.found && !(distance < double(q.hit->distance)))) continue;
        Vector3 position = ToVector3(c.pos), normal = ToVector3(c.normal);
        if (!IsFinite(position) || !IsFinite(normal)) continue;
        if (double(normal.x) * q.direction[0] + double(normal.y) * q.direction[1] + double(normal.z) * q.direction[2] > 0.0)
            normal.Negate();
        q.hit->geom = wrapper;
        q.hit->position = position;
        q.hit->normal = normal;
        q.hit->distance = ToF32(distance);
        q.found = true;
    }
}

} // namespace

bool PhysicsWorld::CastRay(const Vector3& start, const Vector3& direction, float length, uint32_t collideBits,
                           const PhysicsGeom* skip, RayHit& hit) {
    if (!space_ || !(length > 0.0f) || !std::isfinite(length) || !IsFinite(start) || !IsFinite(direction)) return false;
    const double len2 = double(direction.x) * direction.x + double(direction.y) * direction.y +
                        double(direction.z) * direction.z;
    if (!(len2 > 1e-20) || !std::isfinite(len2)) return false;
    EnsureOdeThread();
    dGeomID ray = queryRay_->GetOuterGeom();
    dGeomRaySetLength(ray, length);
    dGeomRaySet(ray, start.x, start.y, start.z, direction.x, direction.y, direction.z);
    dGeomSetCollideBits(ray, collideBits);
    RayHit nearest;
    RayQuery q{ray, skip ? skip->GetOuterGeom() : nullptr, {}, &nearest, false};
    dVector3 unused;
    dGeomRayGet(ray, unused, q.direction);
    CollideScope scope;
    dSpaceCollide2(ray, reinterpret_cast<dGeomID>(space_), &q, &RayQueryCallback);
    if (q.found) hit = nearest;
    return q.found;
}

void PhysicsWorld::NearCallback(void* data, dxGeom* o1, dxGeom* o2) {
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

MixedSurface MixSurfaces(const SurfaceMaterial* ma, const SurfaceMaterial* mb) {
    MixedSurface s;
    if (!ma || !mb) {
        s.mu = HUGE_VALF;
        return s;
    }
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

ContactModeBits ContactModeBits::Get() {
    return {uint32_t(dContactBounce), uint32_t(dContactSoftERP), uint32_t(dContactSoftCFM),
            uint32_t(dContactSlip1),  uint32_t(dContactSlip2),   uint32_t(dContactMotionN)};
}

void PhysicsWorld::MakeContactSurface(dContact& contact, const PhysicsGeom* a, const PhysicsGeom* b) {
    const SurfaceMaterial* ma = a ? a->GetSurface() : nullptr;
    const SurfaceMaterial* mb = b ? b->GetSurface() : nullptr;
    dSurfaceParameters& s = contact.surface;
    s = dSurfaceParameters{};
    if (!ma || !mb) {
        s.mu = dInfinity; // MixSurfaces' surface of a pair missing a material
        return;
    }
    const MixedSurface m = MixSurfaces(ma, mb);
    s.mode = int(m.mode);
    s.mu = std::isinf(m.mu) ? dInfinity : dReal(m.mu);
    s.bounce = m.bounce;
    s.bounce_vel = m.bounceVelocity;
    s.soft_erp = m.softErp;
    s.soft_cfm = m.softCfm;
    s.slip1 = m.slip;
    s.slip2 = m.slip;
}

// -------------------------------------------------------------------------------------------------
// The collision dispatch
//
// A pair with a space on either side is collided member by member through the near callback. A
// pair of shapes gets its contacts from the library, and every contact takes the same steps:
// the pair's surface, the ray depth, the listeners' filters, then a joint binding the bodies the
// pair pushes. Which bodies those are is what tells the kinds of pair apart, so that step is one
// routine per kind, chosen from a table by the pair's one-sided geoms.

// What is decided once per pair of geoms: its listeners, surface, ray length and the bodies its
// joints bind. The contacts of one call normally share one pair; a contact naming other geoms
// starts another.
struct PhysicsWorld::ContactPair {
    PhysicsGeom* A = nullptr;
    PhysicsGeom* B = nullptr;
    bool started = false;
    bool oneSidedA = false, oneSidedB = false;
    bool filterA = false, filterB = false;
    bool ray = false;
    float rayLength = 0.0f;
    int surfaceSource = 0; // the contact whose surface the pair's later contacts copy
    // Decided at the pair's first surviving contact.
    bool bodiesDecided = false, noJoint = false;
    dBodyID bA = nullptr, bB = nullptr;
    RigidBody* rA = nullptr;
    RigidBody* rB = nullptr;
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

void CollectReceivers(PhysicsGeom* own, PhysicsGeom* other, std::vector<JointForceReceiver*>& out) {
    for (size_t k = 0; k < own->listeners.size(); ++k) {
        CollisionListener* l = own->listeners[k];
        if (!(l->listenerFlags & CollisionListener::AskForceReceiver)) continue;
        if (JointForceReceiver* r = l->GetForceReceiver(own, other)) out.push_back(r);
    }
}

bool PassesFilters(PhysicsGeom* own, PhysicsGeom* other, Vector3& position, Vector3& normal, float& depth) {
    for (size_t k = 0; k < own->listeners.size(); ++k) {
        CollisionListener* l = own->listeners[k];
        if ((l->listenerFlags & CollisionListener::AskFilterContact) &&
            !l->FilterContact(own, other, &position, &normal, &depth))
            return false;
    }
    return true;
}

// Finite as f32 (a double beyond the f32 range is not).
bool InF32Range(double v) { return std::fabs(v) <= double(FLT_MAX); }

bool ContactInRange(const dContactGeom& g) {
    // All seven in one test, with no branch per value: nearly every contact passes.
    return InF32Range(g.pos[0]) & InF32Range(g.pos[1]) & InF32Range(g.pos[2]) & InF32Range(g.normal[0]) &
           InF32Range(g.normal[1]) & InF32Range(g.normal[2]) & InF32Range(g.depth);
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
int MergeSphereContacts(dContact* contacts, int n) {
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
// one decision serves every contact (see CollidePlainPair).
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

// Whether every contact names the two geoms the library was given (a transform or a space
// member reported in their place sends the call through the general loop).
bool NamesOnlyPair(const dContact* contacts, dGeomID ga, dGeomID gb, int n) {
    for (int i = 0; i < n; ++i) {
        if (contacts[i].geom.g1 != ga || contacts[i].geom.g2 != gb) return false;
    }
    return true;
}

} // namespace

void PhysicsWorld::SoftenSurface(dSurfaceParameters& s) const {
    if (!(s.mode & (dContactSoftERP | dContactSoftCFM)) || softStep_ == tunedStep_) return;
    // A surface that sets only one of the pair has the world's other one.
    float erp = 0.0f, cfm = 0.0f;
    SoftnessForStep((s.mode & dContactSoftERP) ? float(s.soft_erp) : WorldErp,
                    (s.mode & dContactSoftCFM) ? float(s.soft_cfm) : WorldCfm, tunedStep_, softStep_, erp, cfm);
    if (s.mode & dContactSoftERP) s.soft_erp = erp;
    if (s.mode & dContactSoftCFM) s.soft_cfm = cfm;
}

int32_t PhysicsWorld::CollideGeoms(PhysicsGeom* a, PhysicsGeom* b) {
    ++stats_.collideCalls;
    if (!a || !b) return 0;
    dGeomID ga = a->GetOuterGeom();
    dGeomID gb = b->GetOuterGeom();
    if (!ga || !gb || ga == gb) return 0;
    // The classes tell spaces apart too (what dGeomIsSpace looks at), in one call a geom.
    const int classA = dGeomGetClass(ga), classB = dGeomGetClass(gb);
    auto isSpace = [](int c) { return c >= dFirstSpaceClass && c <= dLastSpaceClass; };
    if (isSpace(classA) || isSpace(classB)) {
        CollideScope scope;
        dSpaceCollide2(ga, gb, this, &PhysicsWorld::NearCallback);
        return 0;
    }
    const PairShapes shapes{a, b, ShapeClass(a, classA), ShapeClass(b, classB)};
    // A mesh with no callbacks held meeting a geom nobody listens to has nothing to prepare
    // (PrepareCallbacks' own first test, here without the call).
    const bool quiet = a->listeners.empty() && b->listeners.empty();
    if (shapes.classA == dTriMeshClass && !(quiet && a->triMeshCallbacks == 0)) TriMeshGeom::PrepareCallbacks(*a, *b);
    if (shapes.classB == dTriMeshClass && !(quiet && b->triMeshCallbacks == 0)) TriMeshGeom::PrepareCallbacks(*b, *a);
    int flags = MaxContacts;
    if ((a->flags | b->flags) & PhysicsGeom::AnyContacts) flags |= int(CONTACTS_UNIMPORTANT);
    int n = dCollide(ga, gb, flags, &contacts_[0].geom, int(sizeof(dContact)));
    if (n < 0) return n;
    if (classA == dSphereClass || classB == dSphereClass) n = MergeSphereContacts(contacts_.get(), n);
    const int found = n;
    const bool sphereOnMesh = classA == dSphereClass && classB == dTriMeshClass;
    const bool meshUnderSphere = classA == dTriMeshClass && classB == dSphereClass;
    if (n <= 0 && !sphereOnMesh && !meshUnderSphere) return n;
    // The two geoms' bodies, asked once for the swept test and a plain pair's joints.
    dBodyID bodyA = dGeomGetBody(ga), bodyB = dGeomGetBody(gb);
    if (sphereOnMesh) n += SweptSphereContact(a, bodyA, b, bodyB, true, n);
    else if (meshUnderSphere) n += SweptSphereContact(b, bodyB, a, bodyA, false, n);
    if (n <= 0) return n;
    ++stats_.pairsWithContacts;
    if (IsPlainPair(a, b, shapes.classA, shapes.classB) && NamesOnlyPair(contacts_.get(), ga, gb, n))
        return CollidePlainPair(a, b, bodyA, bodyB, found, n);
    // A probing ray binds no joint, so its hits need no surface and no bodies: the listeners
    // alone see them.
    const bool probe = ProbingRay(a, classA, b) || ProbingRay(b, classB, a);
    ContactPair pair;
    const size_t first = pairContacts_.size();
    bool share = false; // the pair's joints wait until its contacts are all known
    for (int i = 0; i < n; ++i) {
        ++stats_.contacts;
        dContact& c = contacts_[size_t(i)];
        // The library names the two geoms it was given on nearly every contact.
        PhysicsGeom* A = c.geom.g1 == ga ? a : PhysicsGeom::FromOde(c.geom.g1);
        PhysicsGeom* B = c.geom.g2 == gb ? b : PhysicsGeom::FromOde(c.geom.g2);
        if (!A || !B) continue;
        if (!pair.started || A != pair.A || B != pair.B) {
            if (share) MakePairJoints(pair, first);
            if (!BeginPair(pair, shapes, A, B, c, i, !probe)) return 0;
            share = !probe && n - i > 1 && MayShareFriction(c.surface);
        } else if (!probe) {
            c.surface = contacts_[size_t(pair.surfaceSource)].surface;
        }
        if (i >= found) {
            // The face ahead only limits the approach (hard, see SweptSphereContact): no push
            // out, bounce or friction.
            c.surface.mode = dContactMotionN | dContactSoftCFM;
            c.surface.soft_cfm = 0;
            c.surface.mu = 0;
            c.surface.motionN = -sweptApproach_;
        }
        if (!ContactInRange(c.geom)) continue;
        if ((pair.ray || pair.filterA || pair.filterB) && !PrepareContact(pair, c.geom)) continue;
        if (probe) continue;
        if (!pair.bodiesDecided) {
            pair.bodiesDecided = true;
            pair.noJoint = false;
            kBindBodies[(pair.oneSidedA ? 1 : 0) + (pair.oneSidedB ? 2 : 0)](pair, c.geom);
        }
        if (pair.noJoint) continue;
        if (share) pairContacts_.push_back({i, 1, 1});
        else AddContactJoint(pair, c);
    }
    if (share) MakePairJoints(pair, first);
    return n;
}

// Most pairs (a wheel on the road, a pedestrian on the pavement) have no one-sided geom and no
// ray, and every contact names the two geoms: the listeners are asked once for the pair, the
// first contact's surface serves them all and the solid pair's bodies are bound once. Such a
// pair goes straight from the library's contacts to joints, asking what the general loop asks,
// in its order, and making the same joints.
int32_t PhysicsWorld::CollidePlainPair(PhysicsGeom* a, PhysicsGeom* b, dxBody* bodyA, dxBody* bodyB, int found,
                                       int n) {
    if (!scratchReceivers_.empty()) scratchReceivers_.clear();
    ContactPair pair;
    pair.started = true;
    pair.A = a;
    pair.B = b;
    if (!a->listeners.empty() || !b->listeners.empty()) {
        const uint32_t asksA = Questions(a), asksB = Questions(b);
        if (((asksA & CollisionListener::AskVetoContacts) && Vetoes(a, b)) ||
            ((asksB & CollisionListener::AskVetoContacts) && Vetoes(b, a))) {
            ++stats_.contacts; // the general loop counts the contact the veto came at
            return 0;
        }
        if (asksA & CollisionListener::AskForceReceiver) CollectReceivers(a, b, scratchReceivers_);
        if (asksB & CollisionListener::AskForceReceiver) CollectReceivers(b, a, scratchReceivers_);
        pair.filterA = (asksA & CollisionListener::AskFilterContact) != 0;
        pair.filterB = (asksB & CollisionListener::AskFilterContact) != 0;
    }
    const dContact& first = contacts_[0];
    MakeContactSurface(contacts_[0], a, b);
    SoftenSurface(contacts_[0].surface);
    const bool filtered = pair.filterA || pair.filterB;
    const size_t firstPending = pairContacts_.size();
    const bool share = n > 1 && MayShareFriction(first.surface);
    for (int i = 0; i < n; ++i) {
        ++stats_.contacts;
        dContact& c = contacts_[size_t(i)];
        if (i > 0) c.surface = first.surface;
        if (i >= found) {
            // As in the general loop: the face ahead only limits the approach.
            c.surface.mode = dContactMotionN | dContactSoftCFM;
            c.surface.soft_cfm = 0;
            c.surface.mu = 0;
            c.surface.motionN = -sweptApproach_;
        }
        if (!ContactInRange(c.geom)) continue;
        if (filtered && !PrepareContact(pair, c.geom)) continue;
        if (!pair.bodiesDecided) {
            pair.bodiesDecided = true;
            BindSolidBodies(pair, bodyA, bodyB); // every contact names a and b (NamesOnlyPair)
        }
        if (pair.noJoint) continue;
        if (share) pairContacts_.push_back({i, 1, 1});
        else AddContactJoint(pair, c);
    }
    if (share) MakePairJoints(pair, firstPending);
    return n;
}

// The mesh reports no contact for a sphere whose centre has passed behind a face, so a sphere
// that moves more than its radius in a step (a wheel at speed) can cross a wall's face between two
// collisions and end inside the wall, where no face touches it (and a car's wheel inside a wall
// then drags the car through it). A soft contact does not stop it either: a heavy car behind the
// wheel presses it in deeper than its radius. So the face its centre would come within half a
// radius of in the coming step gets a hard contact that allows the approach up to there and no
// more. Returns the contacts added after the first n (0 or 1).
int PhysicsWorld::SweptSphereContact(PhysicsGeom* sphere, dxBody* body, PhysicsGeom* mesh, dxBody* meshBody,
                                     bool sphereFirst, int n) {
    if (n >= MaxContacts || !sweepRay_) return 0;
    if (!body || meshBody) return 0; // a moving sphere against the static mesh
    dGeomID gs = sphere->GetOuterGeom(), gm = mesh->GetOuterGeom();
    const double h = softStep_;
    const dReal* v = dBodyGetLinearVel(body);
    const double speed2 = double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2];
    const double radius = dGeomSphereGetRadius(gs);
    // Nearly every sphere is far slower than that: no root for those (the margin leaves the
    // cases near the limit to the exact test below).
    if (speed2 * h * h < 0.999 * radius * radius) return 0;
    const double speed = std::sqrt(speed2);
    const double travel = speed * h;
    if (!(travel > radius) || !std::isfinite(travel)) return 0;
    const double dir[3] = {v[0] / speed, v[1] / speed, v[2] / speed};
    const dReal* p = dGeomGetPosition(gs);
    dGeomID ray = sweepRay_->GetOuterGeom();
    dGeomRaySetLength(ray, dReal(travel + radius));
    dGeomRaySet(ray, p[0], p[1], p[2], dReal(dir[0]), dReal(dir[1]), dReal(dir[2]));
    TriMeshGeom::PrepareCallbacks(*mesh, *sweepRay_);
    dContactGeom hit;
    if (dCollide(ray, gm, 1, &hit, int(sizeof(dContactGeom))) != 1) return 0;
    // The face's normal towards the sphere, and how far the centre is from its plane.
    double face[3] = {hit.normal[0], hit.normal[1], hit.normal[2]};
    double cosine = -(face[0] * dir[0] + face[1] * dir[1] + face[2] * dir[2]);
    if (cosine < 0.0) {
        for (double& f : face) f = -f;
        cosine = -cosine;
    }
    const double distance = double(hit.depth) * cosine;
    // How far the centre may still come: it stays half the radius in front of the face.
    const double gap = std::max(distance - 0.5 * radius, 0.0);
    if (!(speed * cosine * h > gap) || !std::isfinite(gap)) return 0;
    const double sign = sphereFirst ? 1.0 : -1.0;
    dContact& c = contacts_[size_t(n)];
    c = dContact{};
    for (int k = 0; k < 3; ++k) {
        c.geom.pos[k] = dReal(p[k] - face[k] * distance);
        c.geom.normal[k] = dReal(sign * face[k]);
    }
    c.geom.depth = 0;
    c.geom.g1 = sphereFirst ? gs : gm;
    c.geom.g2 = sphereFirst ? gm : gs;
    c.geom.side1 = sphereFirst ? -1 : hit.side2;
    c.geom.side2 = sphereFirst ? hit.side2 : -1;
    sweptApproach_ = gap / h;
    return 1;
}

// A new pair: its listeners may veto every contact of the call (false; joints already made
// stay), and name the receivers of its joints' forces. A one-sided geom's partner is not asked.
bool PhysicsWorld::BeginPair(ContactPair& pair, const PairShapes& shapes, PhysicsGeom* A, PhysicsGeom* B, dContact& c,
                             int index, bool surface) {
    pair = ContactPair{};
    pair.started = true;
    pair.A = A;
    pair.B = B;
    pair.oneSidedA = A->flags & PhysicsGeom::OneSided;
    pair.oneSidedB = B->flags & PhysicsGeom::OneSided;
    // Each side's listeners are walked for a question only when one of them asks it.
    const uint32_t asksA = Questions(A), asksB = Questions(B);
    if (!scratchReceivers_.empty()) scratchReceivers_.clear();
    if ((!pair.oneSidedB && (asksA & CollisionListener::AskVetoContacts) && Vetoes(A, B)) ||
        (!pair.oneSidedA && (asksB & CollisionListener::AskVetoContacts) && Vetoes(B, A)))
        return false;
    if (!pair.oneSidedB && (asksA & CollisionListener::AskForceReceiver)) CollectReceivers(A, B, scratchReceivers_);
    if (!pair.oneSidedA && (asksB & CollisionListener::AskForceReceiver)) CollectReceivers(B, A, scratchReceivers_);
    if (surface) {
        MakeContactSurface(c, A, B);
        SoftenSurface(c.surface);
    }
    pair.surfaceSource = index;
    const bool rayA = shapes.IsRay(A), rayB = shapes.IsRay(B);
    pair.ray = rayA || rayB;
    pair.rayLength = rayA ? static_cast<RayGeom*>(A)->GetLength() : (rayB ? static_cast<RayGeom*>(B)->GetLength() : 0.0f);
    const bool alwaysA = A->flags & PhysicsGeom::AlwaysCollide, alwaysB = B->flags & PhysicsGeom::AlwaysCollide;
    pair.filterA = (!pair.oneSidedB || alwaysA) && (asksA & CollisionListener::AskFilterContact);
    pair.filterB = (!pair.oneSidedA || alwaysB) && (asksB & CollisionListener::AskFilterContact);
    return true;
}

// The contact as the listeners see it: a ray's depth is its length less the hit's distance, so
// the nearest hit is the deepest. Each side's filters may drop it or change it; the second side
// sees the normal turned towards itself. False drops the contact. Only contacts within the f32
// range come here (ContactInRange), so the plain conversions give what ToF32 would.
bool PhysicsWorld::PrepareContact(const ContactPair& pair, dContactGeom& g) {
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

// A contact with a static face steeper than 60 degrees (a wall). A body a step carried deep into
// the wall (a car at speed) is pushed out no faster than MaxPushOutSpeed: ERP alone throws it back
// at a good part of its speed, and a chassis struck above its centre of mass is flung nose up. A
// wheel (a sphere of infinite friction) meets a wall as MeetWallAsWheel says, unless the face is
// a step it climbs (MeetStepAsWheel).
void PhysicsWorld::MeetWall(dContact& c) const {
    const bool wheel = std::isinf(c.surface.mu);
    const bool sphereFirst = dGeomGetClass(c.geom.g1) == dSphereClass;
    const bool sphere = sphereFirst || dGeomGetClass(c.geom.g2) == dSphereClass;
    if (wheel && sphere && MeetStepAsWheel(c, sphereFirst)) return;
    if (!(c.surface.mode & dContactSoftERP) && c.geom.depth > 0 && softStep_ > 0.0f) {
        const double erp = dWorldGetERP(world_);
        if (erp * c.geom.depth > MaxPushOutSpeed * softStep_) {
            c.surface.mode |= dContactSoftERP;
            c.surface.soft_erp = dReal(MaxPushOutSpeed * softStep_ / c.geom.depth);
        }
    }
    if (wheel && sphere) MeetWallAsWheel(c, sphereFirst);
}

// A low face's top edge against a wheel (a kerb's side): the mesh reports the face's level normal
// at the edge, well below the wheel's centre, and as a wall it held the wheel from rising, so the
// wheel stopped dead at the kerb and the car swung round it. The edge pushes along the line from
// it to the centre instead, rising, and the tyre grips it and climbs. True when the contact was
// such an edge.
bool PhysicsWorld::MeetStepAsWheel(dContact& c, bool sphereFirst) const {
    dGeomID sphere = sphereFirst ? c.geom.g1 : c.geom.g2;
    const dReal* o = dGeomGetPosition(sphere);
    const double d[3] = {double(o[0]) - c.geom.pos[0], double(o[1]) - c.geom.pos[1], double(o[2]) - c.geom.pos[2]};
    const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (!(length > 1e-6) || d[1] < StepNormalUp * length) return false;
    // The normal points into the first geom.
    const double sign = sphereFirst ? 1.0 : -1.0;
    for (int k = 0; k < 3; ++k) c.geom.normal[k] = dReal(sign * d[k] / length);
    c.geom.depth = dReal(std::max(double(dGeomSphereGetRadius(sphere)) - length, 0.0));
    return true;
}

// A wheel against a wall. A tyre's grip is for what it rolls on: against a wall it would turn the
// wheel's spin into a climb (a driven wheel pressed to a wall walks up it), so the wall's friction
// leaves the spin alone. It does hold the wheel itself from sliding up or down the face, as the
// chassis's friction would: a car struck square on tips back as the front wheels stop, and with
// them free to slide up the face its own momentum and its driven back wheels stood it on its tail
// (the car is a ladder against the wall). Along the wall the wheel slides freely (a scrape).
//
// The wall also stops the wheel before its centre is within half its radius of the face, as the
// swept test does for a sphere that would cross its radius in a step: the mesh gives a sphere no
// contact once its centre is behind a face, and a heavy wheel already deep in the face at speed
// (the car's nose struck first) passed its centre through in one step under the soft contact and
// ended inside the wall. Such a contact, and the hold up the face, are firm for the wheel's mass:
// hard but for a CFM that lets through a twentieth of what they stop, enough to keep them
// solvable beside the wheel's other contacts (the road, a swept face).
void PhysicsWorld::MeetWallAsWheel(dContact& c, bool sphereFirst) const {
    c.surface.mu = 0;
    dGeomID sphere = sphereFirst ? c.geom.g1 : c.geom.g2;
    dBodyID body = dGeomGetBody(sphere);
    if (!body || !(softStep_ > 0.0f)) return;
    dMass m;
    dBodyGetMass(body, &m);
    if (!(m.mass > 0)) return;
    const double h = softStep_;
    // Firm for the wheel's mass: a row of the world's CFM would let a heavy wheel through at a
    // good part of its speed. This lets through a twentieth of what the row stops in a step.
    const dReal firm = dReal(0.05 * h / m.mass);
    const dReal* n = c.geom.normal;
    // Up the face: the vertical with the normal's part taken out (a wall's normal is mostly level).
    double up[3] = {-n[1] * n[0], 1.0 - n[1] * n[1], -n[1] * n[2]};
    const double length = std::sqrt(up[0] * up[0] + up[1] * up[1] + up[2] * up[2]);
    if (length > 1e-6) {
        for (double& u : up) u /= length;
        // Pushed at the wheel's centre, a sphere's contact is the same push (its normal runs
        // through the centre) and its friction turns the wheel no more.
        const dReal* o = dGeomGetPosition(sphere);
        for (int k = 0; k < 3; ++k) c.geom.pos[k] = o[k];
        c.surface.mode |= dContactFDir1 | dContactMu2 | dContactSlip1;
        c.surface.mu = dInfinity;
        c.surface.mu2 = 0;
        c.surface.slip1 = firm;
        for (int k = 0; k < 3; ++k) c.fdir1[k] = dReal(up[k]);
    }
    // How fast the centre comes at the face, and how far it may still come this step.
    const dReal* v = dBodyGetLinearVel(body);
    const double out = sphereFirst ? 1.0 : -1.0; // along the normal the sphere leaves the wall
    const double approach = -out * (double(v[0]) * n[0] + double(v[1]) * n[1] + double(v[2]) * n[2]);
    const double radius = dGeomSphereGetRadius(sphere);
    const double room = (radius - double(c.geom.depth)) - 0.5 * radius;
    if (!(approach * h > room)) return;
    // Past half the radius the wall pushes it back out, no faster than it would have.
    const double erp = (c.surface.mode & dContactSoftERP) ? double(c.surface.soft_erp) : double(dWorldGetERP(world_));
    const double pushOut = std::max(double(c.geom.depth), 0.0) * erp / h;
    c.surface.mode |= dContactMotionN | dContactSoftERP | dContactSoftCFM;
    c.surface.soft_erp = 0;
    c.surface.soft_cfm = firm;
    c.surface.motionN = dReal(std::min(-room / h, pushOut));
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
    if (count > 1) ShareFrictionRows(contacts_.get(), &pairContacts_[first], count, dWorldGetCFM(world_));
    for (size_t k = first; k < pairContacts_.size(); ++k) AddContactJoint(pair, contacts_[size_t(pairContacts_[k].index)]);
    pairContacts_.resize(first);
}

// The contact's joint from the pool, binding the bodies the pair pushes. Only a joint somebody
// listens to has its forces measured and passed through the hook.
void PhysicsWorld::AddContactJoint(const ContactPair& pair, dContact& c) {
    if (poolInUse_ >= ContactPoolSize) {
        ++stats_.droppedJoints;
        if (!poolFullLogged_) {
            poolFullLogged_ = true;
            Debugger::Instance().Log(2, "PHYSICS: Contact joint pool full (%d joints); further contacts dropped",
                                     ContactPoolSize);
        }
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
    if ((!pair.bA || !pair.bB) && std::fabs(c.geom.normal[1]) < WallNormalUp) MeetWall(c);
    dJointID joint = dJointCreateContact(world_, contactGroup_, &c);
    wrapper.Reset(joint);
    dJointAttach(joint, pair.bA, pair.bB);
    wrapper.body1_ = pair.rA ? pair.rA : pair.rB;
    wrapper.body2_ = pair.rA ? pair.rB : nullptr;
    wrapper.attached_ = true;
    if (!scratchReceivers_.empty()) {
        wrapper.receivers.assign(scratchReceivers_.begin(), scratchReceivers_.end());
        dJointSetData(joint, &wrapper);
        wrapper.InstallFeedback();
        hookedContacts_.push_back(index);
    }
}

// -------------------------------------------------------------------------------------------------
// Bodies

void PhysicsWorld::RegisterBody(RigidBody* body) {
    BodyRecord record;
    record.body = body;
    record.odeBody = body->body_;
    static_assert(std::is_same_v<dReal, double>, "the records point at the library's doubles");
    record.position = dBodyGetPosition(record.odeBody);
    record.quaternion = dBodyGetQuaternion(record.odeBody);
    record.linear = dBodyGetLinearVel(record.odeBody);
    record.angular = dBodyGetAngularVel(record.odeBody);
    bodies_.push_back(std::move(record));
}

void PhysicsWorld::UnregisterBody(RigidBody* body) {
    auto it = std::find_if(bodies_.begin(), bodies_.end(), [body](const BodyRecord& r) { return r.body == body; });
    if (it != bodies_.end()) bodies_.erase(it);
    if (body->suspect_) {
        suspects_.erase(std::remove(suspects_.begin(), suspects_.end(), body), suspects_.end());
        body->suspect_ = false;
    }
    for (BodyVelocity& b : preStep_)
        if (b.body == body->body_) b.body = nullptr;
    // Contact wrappers of the current step must not keep pointing at the body.
    for (int32_t i = 0; i < poolInUse_; ++i) {
        ContactJoint& j = pool_[size_t(i)];
        if (j.body1_ == body) j.body1_ = nullptr;
        if (j.body2_ == body) j.body2_ = nullptr;
    }
}

void PhysicsWorld::MarkSuspect(RigidBody* body) {
    if (body->suspect_) return;
    body->suspect_ = true;
    suspects_.push_back(body);
}

void PhysicsWorld::RegisterJoint(Hinge2Joint* joint) { hinges_.push_back(joint); }

void PhysicsWorld::UnregisterJoint(Hinge2Joint* joint) {
    auto it = std::find(hinges_.begin(), hinges_.end(), joint);
    if (it == hinges_.end()) return;
    hinges_.erase(it);
    if (!joint->receivers.empty()) --hingesWithReceivers_;
    // A receiver may end a car while the hooked joints are being walked.
    std::replace(hookedHinges_.begin(), hookedHinges_.end(), joint, static_cast<Hinge2Joint*>(nullptr));
}

size_t PhysicsWorld::HistorySize(const RigidBody* body) const {
    for (const BodyRecord& r : bodies_) {
        if (r.body == body) return r.count;
    }
    return 0;
}

void PhysicsWorld::RepairBody(BodyRecord& record, bool beforeStep) {
    RigidBody* body = record.body;
    dBodyID b = body->body_;
    Debugger& log = Debugger::Instance();
    if ((body->flags & RigidBody::KeepHistory) && record.count > 0) {
        // The history holds the library's own centre and rotation, so an offset body comes back
        // exactly where it was.
        const PoseEntry& oldest = record.history[record.start];
        dQuaternion q;
        ToOdeQuaternion(oldest.orientation, q);
        dBodySetQuaternion(b, q);
        dBodySetPosition(b, oldest.position.x, oldest.position.y, oldest.position.z);
        dBodySetLinearVel(b, 0, 0, 0);
        dBodySetAngularVel(b, 0, 0, 0);
        dBodySetForce(b, 0, 0, 0);
        dBodySetTorque(b, 0, 0, 0);
        const Vector3 restored = body->GetPosition();
        log.Log(1, "Fixing body. Resetting to:");
        log.Log(1, "Pos = %.2f, %.2f, %.2f", double(restored.x), double(restored.y), double(restored.z));
        log.Log(1, "Rot = %.2f, %.2f, %.2f", double(oldest.orientation.x), double(oldest.orientation.y),
                double(oldest.orientation.z));
        return;
    }
    // No good state to go back to: stop the body where it is, on a finite pose.
    const bool badPosition = BadVector(dBodyGetPosition(b), 3);
    if (BadVector(dBodyGetQuaternion(b), 4)) {
        const dQuaternion identity = {1, 0, 0, 0};
        dBodySetQuaternion(b, identity);
    }
    if (badPosition) {
        dBodySetPosition(b, record.lastGoodPosition.x, record.lastGoodPosition.y, record.lastGoodPosition.z);
    }
    dBodySetLinearVel(b, 0, 0, 0);
    dBodySetAngularVel(b, 0, 0, 0);
    dBodySetForce(b, 0, 0, 0);
    dBodySetTorque(b, 0, 0, 0);
    if ((body->flags & RigidBody::KeepHistory) || badPosition) dBodyDisable(b);
    log.Log(1, "Fixing body. No good state recorded; body stopped%s (%s step).",
            ((body->flags & RigidBody::KeepHistory) || badPosition) ? " and disabled" : "",
            beforeStep ? "before" : "after");
}

void PhysicsWorld::ScreenSuspectsBeforeStep() {
    // The step aborts on a NaN angular velocity or torque. Bad values reach a body only through
    // its setters (which mark it) or through a step (caught by the pass after it), so only the
    // marked bodies are looked at here; asleep ones too, since a joint may wake them mid-step.
    for (RigidBody* body : suspects_) {
        body->suspect_ = false;
        dBodyID b = body->body_;
        if (!(BadState(b) || BadAccumulator(dBodyGetForce(b)) || BadAccumulator(dBodyGetTorque(b)))) continue;
        auto it = std::find_if(bodies_.begin(), bodies_.end(), [body](const BodyRecord& r) { return r.body == body; });
        if (it != bodies_.end()) RepairBody(*it, true);
    }
    suspects_.clear();
}

// The one pass over the bodies after a step: record good states, repair bad ones, put idle
// bodies to sleep.
void PhysicsWorld::RecordAndRepair(float dt) {
    // The wrappers, library bodies and history rings lie all over the heap: fetch a few bodies
    // ahead so the pass does not wait on memory for each one.
    constexpr size_t Ahead = 16;
    auto prefetch = [this](size_t i) {
        if (i >= bodies_.size()) return;
        const BodyRecord& r = bodies_[i];
        __builtin_prefetch(r.body);
        __builtin_prefetch(r.odeBody); // its enabled flag
        __builtin_prefetch(r.position);
        __builtin_prefetch(r.quaternion);
        __builtin_prefetch(r.linear);
        __builtin_prefetch(r.angular);
        if (!r.history.empty()) {
            __builtin_prefetch(&r.history[RingSlot(r.start + r.count)], 1);
        }
    };
    for (size_t i = 0; i < Ahead; ++i) prefetch(i);
    for (size_t i = 0; i < bodies_.size(); ++i) {
        prefetch(i + Ahead);
        BodyRecord& r = bodies_[i];
        RigidBody* body = r.body;
        dBodyID b = r.odeBody;
        const uint32_t flags = body->flags;
        if (!dBodyIsEnabled(b)) {
            if (flags & RigidBody::AutoDisable) body->idleTime = 0.0f;
            continue;
        }
        const dReal* p = r.position;
        const dReal* q = r.quaternion;
        const dReal* v = r.linear;
        const dReal* w = r.angular;
        const bool bad =
            !PlainlyGood(p, q, v, w) && (BadVector(p, 3) || BadVector(q, 4) || BadVector(v, 3) || BadVector(w, 3));
        if (flags & RigidBody::KeepHistory) {
            if (r.count > HistoryLength - 1) {
                r.start = RingSlot(r.start + 1);
                --r.count;
            }
            if (bad) {
                RepairBody(r, false);
            } else {
                if (r.history.empty()) r.history.resize(HistoryLength);
                // Good values lie within +-1e6, so the plain conversions are exact enough and safe.
                PoseEntry& e = r.history[RingSlot(r.start + r.count)];
                e.position = Vector3(float(p[0]), float(p[1]), float(p[2]));
                e.orientation = Quaternion(float(q[1]), float(q[2]), float(q[3]), float(q[0]));
                ++r.count;
            }
        } else if (bad) {
            RepairBody(r, false);
        }
        if (!bad) r.lastGoodPosition = Vector3(float(p[0]), float(p[1]), float(p[2]));
        if (flags & RigidBody::AutoDisable) {
            // After a repair the pointers show the repaired (zero) velocities; a repair may also
            // have put the body to sleep.
            if (bad && !dBodyIsEnabled(b)) {
                body->idleTime = 0.0f;
                continue;
            }
            const Vector3 linear = ToVector3(v), angular = ToVector3(w);
            if (linear.LengthSquared() < 50.0f && angular.LengthSquared() < 50.0f) {
                body->idleTime += dt;
                if (body->idleTime > 1.0f) {
                    body->Disable();
                    body->idleTime = 0.0f;
                }
            } else {
                body->idleTime = 0.0f;
            }
        }
    }
}

// -------------------------------------------------------------------------------------------------
// Joint forces

void PhysicsWorld::ApplyForceHook(PhysicsJoint& joint, float h) {
    dJointID j = joint.joint_;
    if (!j) return;
    const dJointFeedback* fb = Feedback(joint.FeedbackStorage());
    const dBodyID ode[2] = {dJointGetBody(j, 0), dJointGetBody(j, 1)};
    if (!ode[0] && !ode[1]) return;
    const dReal* forces[2] = {fb->f1, fb->f2};
    const dReal* torques[2] = {fb->t1, fb->t2};
    auto slotOf = [&](const RigidBody* r) {
        if (!r || !r->body_) return -1;
        if (ode[0] == r->body_) return 0;
        if (ode[1] == r->body_) return 1;
        return -1;
    };
    const int s1 = slotOf(joint.body1_);
    const int s2 = slotOf(joint.body2_);
    Vector4 f1, t1, f2, t2;
    if (s1 >= 0) {
        f1 = ToVector4(forces[s1]);
        t1 = ToVector4(torques[s1]);
    }
    if (s2 >= 0) {
        f2 = ToVector4(forces[s2]);
        t2 = ToVector4(torques[s2]);
    }
    const Vector4 of1 = f1, ot1 = t1, of2 = f2, ot2 = t2;
    const bool keep = joint.OnForces(h, f1, t1, f2, t2);
    if (keep && !Differs(f1, of1) && !Differs(t1, ot1) && !Differs(f2, of2) && !Differs(t2, ot2)) return;

    // The forces were applied inside the step already; correct the bodies afterwards as if the
    // hook's forces (none, when discarded) had been applied instead.
    for (int k = 0; k < 2; ++k) {
        if (!ode[k]) continue;
        double newF[3] = {0, 0, 0}, newT[3] = {0, 0, 0};
        if (keep) {
            const Vector4* nf = nullptr;
            const Vector4* nt = nullptr;
            if (k == s1) { nf = &f1; nt = &t1; }
            else if (k == s2) { nf = &f2; nt = &t2; }
            if (!nf) continue; // a body the hook does not see keeps its force
            newF[0] = nf->x; newF[1] = nf->y; newF[2] = nf->z;
            newT[0] = nt->x; newT[1] = nt->y; newT[2] = nt->z;
        }
        double df[3], dt[3];
        bool finite = true;
        for (int a = 0; a < 3; ++a) {
            df[a] = newF[a] - forces[k][a];
            dt[a] = newT[a] - torques[k][a];
            finite = finite && std::isfinite(df[a]) && std::isfinite(dt[a]);
        }
        if (!finite) continue;
        const bool contact = joint.IsContact();
        const int32_t group = contact ? GroupOf(ode[k]) : -1;
        if (group >= 0) {
            PendingCorrection c{group, {df[0] * h, df[1] * h, df[2] * h}};
            pending_.push_back(c);
        } else {
            CorrectBody(ode[k], df, dt, h);
        }
    }
}

// -------------------------------------------------------------------------------------------------
// Impacts between two cars
//
// When a contact between two bodies is changed after the step, its bodies' cars (each body with
// whatever wheel joints hold to it) take the change as they took the contact's push: the
// velocity change the step gave every body of the car (its chassis rocking on the suspension,
// its wheels rolling along) is scaled until the car's momentum has changed by what the hook
// asks. A car whose push was mostly held by something else (the road's grip, a wall) stops at
// none: a smaller push never drives it back towards what hit it.

int32_t PhysicsWorld::GroupOf(dxBody* body) const {
    if (const RigidBody* wrapper = RigidBody::FromOde(body))
        return wrapper->sharedStamp_ == sharedStamp_ ? wrapper->sharedGroup_ : -1;
    for (const BodyVelocity& b : preStep_) // a body without a wrapper: rare, and only a car's few
        if (b.body == body) return b.group;
    return -1;
}

void PhysicsWorld::RecordGroup(dxBody* root) {
    if (!root || GroupOf(root) >= 0) return;
    constexpr int Capacity = 16;
    dBodyID found[Capacity];
    int n = 0;
    found[n++] = root;
    for (int i = 0; i < n; ++i) {
        const int joints = dBodyGetNumJoints(found[i]);
        for (int k = 0; k < joints; ++k) {
            dJointID j = dBodyGetJoint(found[i], k);
            if (dJointGetType(j) != dJointTypeHinge2) continue;
            for (int side = 0; side < 2; ++side) {
                dBodyID other = dJointGetBody(j, side);
                if (other && n < Capacity && std::find(found, found + n, other) == found + n) found[n++] = other;
            }
        }
    }
    if (n < 2) return; // a lone body is corrected by its own mass
    groupFirst_.back() = int32_t(preStep_.size());
    for (int i = 0; i < n; ++i) {
        BodyVelocity b{found[i], groupCount_, {}, {}};
        const dReal* v = dBodyGetLinearVel(found[i]);
        const dReal* w = dBodyGetAngularVel(found[i]);
        for (int a = 0; a < 3; ++a) {
            b.v[a] = v[a];
            b.w[a] = w[a];
        }
        preStep_.push_back(b);
        if (RigidBody* wrapper = RigidBody::FromOde(found[i])) {
            wrapper->sharedStamp_ = sharedStamp_;
            wrapper->sharedGroup_ = groupCount_;
        }
    }
    ++groupCount_;
    groupFirst_.push_back(int32_t(preStep_.size()));
}

void PhysicsWorld::RecordSharedContacts() {
    preStep_.clear();
    groupCount_ = 0;
    groupFirst_.assign(1, 0);
    if (++sharedStamp_ == 0) sharedStamp_ = 1; // 0 is the stamp of a body never recorded
    for (int32_t index : hookedContacts_) {
        dJointID j = pool_[size_t(index)].joint_;
        dBodyID b1 = j ? dJointGetBody(j, 0) : nullptr;
        dBodyID b2 = j ? dJointGetBody(j, 1) : nullptr;
        if (!b1 || !b2) continue; // a contact with the static world changes one body alone
        RecordGroup(b1);
        RecordGroup(b2);
    }
}

void PhysicsWorld::ApplyGroupCorrections(float h) {
    groupImpulse_.assign(size_t(groupCount_), {0.0, 0.0, 0.0});
    for (const PendingCorrection& c : pending_)
        for (int a = 0; a < 3; ++a) groupImpulse_[size_t(c.group)][a] += c.impulse[a];
    pending_.clear();
    for (int32_t group = 0; group < groupCount_; ++group) {
        const std::array<double, 3>& impulse = groupImpulse_[size_t(group)];
        const double asked = impulse[0] * impulse[0] + impulse[1] * impulse[1] + impulse[2] * impulse[2];
        if (!(asked > 0.0)) continue; // nothing asked of this car
        const BodyVelocity* first = preStep_.data() + groupFirst_[size_t(group)];
        const BodyVelocity* last = preStep_.data() + groupFirst_[size_t(group) + 1];
        // The car's momentum change in the step, along the asked change.
        double momentum[3] = {0, 0, 0};
        for (const BodyVelocity* b = first; b != last; ++b) {
            if (!b->body) continue;
            dMass mass;
            dBodyGetMass(b->body, &mass);
            const dReal* v = dBodyGetLinearVel(b->body);
            for (int a = 0; a < 3; ++a) momentum[a] += mass.mass * (v[a] - b->v[a]);
        }
        const double along = impulse[0] * momentum[0] + impulse[1] * momentum[1] + impulse[2] * momentum[2];
        double scale = asked / along;
        if (!std::isfinite(scale)) continue; // the car did not answer the push
        // Past the step's own change the car would turn back; a change many times the step's
        // would not be its response any more.
        scale = std::clamp(scale, -1.0, MaxResponseScale);
        const double length = std::sqrt(asked);
        const double u[3] = {impulse[0] / length, impulse[1] / length, impulse[2] / length};
        for (const BodyVelocity* b = first; b != last; ++b) {
            if (!b->body || !dBodyIsEnabled(b->body)) continue;
            const dReal* v = dBodyGetLinearVel(b->body);
            const dReal* w = dBodyGetAngularVel(b->body);
            // Along the asked change only: gravity and the drive act across it as before.
            const double dv = scale * ((v[0] - b->v[0]) * u[0] + (v[1] - b->v[1]) * u[1] + (v[2] - b->v[2]) * u[2]);
            double dw[3];
            for (int a = 0; a < 3; ++a) dw[a] = scale * (w[a] - b->w[a]);
            dBodySetLinearVel(b->body, v[0] + dv * u[0], v[1] + dv * u[1], v[2] + dv * u[2]);
            dBodySetAngularVel(b->body, w[0] + dw[0], w[1] + dw[1], w[2] + dw[2]);
            const dReal* p = dBodyGetPosition(b->body);
            dBodySetPosition(b->body, p[0] + dv * u[0] * h, p[1] + dv * u[1] * h, p[2] + dv * u[2] * h);
        }
    }
}

void PhysicsWorld::PrepareHingeFeedback() {
    // Feedback is measured only for attached wheel joints with receivers; it is zeroed first so
    // that a joint whose island is not stepped reports nothing instead of an old value.
    hookedHinges_.clear();
    // Usually no wheel joint has receivers (the game gives them none) and none kept feedback:
    // then there is nothing to install or remove, and the wrappers are left alone.
    if (hingesWithReceivers_ == 0 && !hingeFeedbackLeft_) return;
    bool left = false;
    constexpr size_t Ahead = 8; // the wrappers lie apart on the heap
    for (size_t i = 0; i < std::min(Ahead, hinges_.size()); ++i) __builtin_prefetch(hinges_[i]);
    for (size_t i = 0; i < hinges_.size(); ++i) {
        if (i + Ahead < hinges_.size()) __builtin_prefetch(hinges_[i + Ahead]);
        Hinge2Joint* j = hinges_[i];
        if (j->attached_ && !j->receivers.empty()) {
            j->InstallFeedback();
            hookedHinges_.push_back(j);
            left = true;
        } else if (j->feedbackInstalled_) {
            j->RemoveFeedback();
        }
    }
    hingeFeedbackLeft_ = left;
}

void PhysicsWorld::ProcessJointForces(float h) {
    // Only the joints this step solved: one a receiver makes now (by colliding) never was.
    const size_t contacts = hookedContacts_.size();
    for (size_t i = 0; i < contacts; ++i) ApplyForceHook(pool_[size_t(hookedContacts_[i])], h);
    if (!pending_.empty()) ApplyGroupCorrections(h);
    for (size_t i = 0; i < hookedHinges_.size(); ++i) {
        if (Hinge2Joint* j = hookedHinges_[i]) ApplyForceHook(*j, h);
    }
}

// -------------------------------------------------------------------------------------------------
// Stepping

void PhysicsWorld::SetTunedStep(float seconds) {
    if (!(seconds > 0.0f) || !std::isfinite(seconds) || seconds == tunedStep_) return;
    tunedStep_ = seconds;
    // Everything holds values for the old tuned size: put them again.
    const float step = softStep_;
    softStep_ = 0.0f;
    SoftenFor(step);
}

void PhysicsWorld::SoftenFor(float step) {
    if (!(step > 0.0f) || !std::isfinite(step) || step == softStep_) return;
    softStep_ = step;
    float erp = WorldErp, cfm = WorldCfm;
    SoftnessForStep(WorldErp, WorldCfm, tunedStep_, step, erp, cfm);
    dWorldSetERP(world_, erp);
    dWorldSetCFM(world_, cfm);
    for (Hinge2Joint* j : hinges_) j->SoftenFor(tunedStep_, step);
}

void PhysicsWorld::Step(float dt) {
    // The library refuses a step that is not positive; such a sub-step only runs the clients.
    const bool integrate = dt > 0.0f && std::isfinite(dt);
    if (integrate) {
        ++stepsTaken_;
        EnsureOdeThread();
        SoftenFor(dt);
        if (!suspects_.empty()) ScreenSuspectsBeforeStep();
        PrepareHingeFeedback();
        RecordSharedContacts();
        dWorldStep(world_, dt);
        ProcessJointForces(dt);
    }
    // The pool is handed out afresh only now, so a receiver that collided something could not
    // have reused a wrapper still waiting for its hook.
    poolInUse_ = 0;
    hookedContacts_.clear();
    dJointGroupEmpty(contactGroup_);
    if (integrate) RecordAndRepair(dt);
    ++clientLoopDepth_;
    for (size_t i = 0; i < clients_.size(); ++i) {
        if (PhysicsClient* c = clients_[i]) c->UpdateBounds(*this, dt);
    }
    FinishClientLoop();
}

void PhysicsWorld::Simulate(float dt, float rate, float timeScale) {
    const FrameSplit split = SplitFrame(dt, rate, timeScale);
    if (split.valid) SetTunedStep(1.0f / rate);
    for (int32_t i = 0; i < split.SubSteps(); ++i) {
        const float step = i < split.fullSteps ? split.stepSize : split.lastStep;
        // The contacts this sub-step makes take the values for its size.
        SoftenFor(step);
        PreStep();
        Collide();
        PostStep();
        Step(step);
    }
}
