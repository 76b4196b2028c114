// The physics world: the library's start-up, space edits held while a space is collided, the
// world and its space, its clients, ray queries and the stepping. The contacts, the walls, the
// state history and the force hook have files of their own (see PhysicsWorldParts.h).
#include "game/world/PhysicsWorld.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "engine/core/Debugger.h"
#include "game/world/PhysicsWorldParts.h"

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

} // namespace

int32_t physics_detail::collideDepth = 0;

void physics_detail::FlushSpaceEdits() {
    if (!g_pendingEdits.empty()) FlushEdits();
}

// -------------------------------------------------------------------------------------------------
// Shared helpers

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

bool PhysicsWorld::IsColliding() { return collideDepth > 0; }

void PhysicsWorld::GeomSetBody(dxGeom* geom, dxBody* body, const Vector3& offset) {
    if (!geom) return;
    if (collideDepth > 0) {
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
    if (collideDepth > 0) {
        g_pendingEdits.push_back({SpaceEdit::DestroyBody, nullptr, nullptr, nullptr, body, Vector3()});
        return;
    }
    dBodyDestroy(body);
}

void PhysicsWorld::SpaceAdd(dxSpace* space, dxGeom* geom) {
    if (!space || !geom) return;
    if (collideDepth > 0) {
        g_pendingEdits.push_back({SpaceEdit::Add, space, geom, nullptr, nullptr, Vector3()});
        return;
    }
    ApplyAdd(space, geom);
}

void PhysicsWorld::SpaceRemove(dxSpace* space, dxGeom* geom) {
    if (!space || !geom) return;
    if (collideDepth > 0) {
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
    if (collideDepth > 0) {
        g_pendingEdits.push_back({SpaceEdit::Destroy, nullptr, geom, nullptr, nullptr, Vector3()});
        return;
    }
    dGeomDestroy(geom);
}

void PhysicsWorld::DestroyTriMeshData(dxTriMeshData* data) {
    if (!data) return;
    if (collideDepth > 0) {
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
    // Grown a body at a time, the records' vector would leave each old block behind among the
    // library objects of the bodies made after it.
    bodies_.reserve(1024);
    hinges_.reserve(512);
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
        j->rollLock_ = nullptr;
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
    // The hits the force hooks noted are dealt now that the step is over, in the order noted,
    // so that the clients' work below acts on what they leave pending in this same step.
    impacts_.Apply();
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
