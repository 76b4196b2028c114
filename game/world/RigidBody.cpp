/*
 * Wraps one rigid-body library body for the game and keeps the world's step from aborting.
 * Construction registers the body with the world, disabled, and destruction unregisters it before
 * the library body is freed. State and force setters check their values first: a value that could
 * abort the step marks the body suspect, so the world screens it before stepping. Mass setters
 * build a whole dMass, check it and hand it over only if it passes, keeping the accepted mass in
 * mass_ for GetMass. OffsetRigidBody keeps the library body at the given position plus an offset
 * turned by the body's rotation, and takes that turned offset back off when reading.
 */
#include "game/world/RigidBody.h"

#include "engine/core/Debugger.h"
#include "game/world/OdeBridge.h"
#include "game/world/PhysicsGeom.h"
#include "game/world/PhysicsWorld.h"

using namespace physics_detail;

namespace {

// The library aborts on a mass that is not positive, a centre of mass away from the origin or
// an inertia that is not positive definite; such a record never reaches it.
bool MassIsSafe(const dMass& m) {
    // A NaN mass fails the !(> 0) test as well.
    if (!(m.mass > 0.0) || !std::isfinite(m.mass)) return false;
    if (m.c[0] != 0.0 || m.c[1] != 0.0 || m.c[2] != 0.0) return false;
    const dReal* I = m.I;
    // The inertia is 3x4 row-major with a padding column at 3, 7 and 11; those entries must be
    // finite too.
    for (int i = 0; i < 12; ++i) {
        if (!std::isfinite(I[i])) return false;
    }
    // Positive definite by the leading minors of the 3x3 part (rows start at 0, 4 and 8). For a
    // diagonal of 1, 2, 3 the minors are 1, 2 and 6, all positive.
    const double d1 = I[0];
    const double d2 = I[0] * I[5] - I[1] * I[4];
    const double d3 = I[0] * (I[5] * I[10] - I[6] * I[9]) - I[1] * (I[4] * I[10] - I[6] * I[8]) +
                      I[2] * (I[4] * I[9] - I[5] * I[8]);
    return d1 > 0.0 && d2 > 0.0 && d3 > 0.0;
}

// kept changes only when the library accepts the record, so GetMass stays at the last mass that
// reached the body.
bool SetMassRecord(dBodyID body, const dMass& m, const char* what, double& kept) {
    if (!MassIsSafe(m)) {
        Debugger::Instance().Log(1, "PHYSICS: Refused %s: mass %.3f with a degenerate inertia", what, m.mass);
        return false;
    }
    dBodySetMass(body, &m);
    kept = m.mass;
    return true;
}

} // namespace

// The mass is read back from the library's default so that mass_ matches the body from the start.
// The data pointer is what lets FromOde map a library body back to this object.
RigidBody::RigidBody(PhysicsWorld& world) : world_(&world) {
    body_ = dBodyCreate(world.GetOdeWorld());
    dMass m;
    dBodyGetMass(body_, &m);
    mass_ = m.mass;
    dBodySetData(body_, this);
    dBodyDisable(body_);
    world.RegisterBody(this);
}

// The geom is unbound first, and the record is dropped before the library body is freed.
RigidBody::~RigidBody() {
    if (geom_) geom_->SetBody(nullptr);
    geom_ = nullptr;
    if (world_) {
        world_->UnregisterBody(this);
        PhysicsWorld::DestroyBody(body_);
    }
}

// The state bound of the world's repair: NaN or beyond +-1e6.
void RigidBody::CheckState(const Vector3& v) {
    // Written as a negated range test so that NaN also counts as bad.
    auto bad = [](float x) { return !(x >= -1000000.0f && x <= 1000000.0f); };
    if (world_ && (bad(v.x) || bad(v.y) || bad(v.z))) world_->MarkSuspect(this);
}

void RigidBody::CheckForce(const Vector3& v) {
    // Looser than CheckState: anything within 10000 passes at once, and beyond that only NaN,
    // infinity or a magnitude of 2^98 or more marks the body.
    if (world_ && (IsInvalidFloat(v.x) || IsInvalidFloat(v.y) || IsInvalidFloat(v.z))) world_->MarkSuspect(this);
}

RigidBody* RigidBody::FromOde(dxBody* body) { return body ? static_cast<RigidBody*>(dBodyGetData(body)) : nullptr; }

// The old geom is unbound before the new one is bound, so a geom never stays bound to this body
// after it is replaced.
void RigidBody::SetGeom(PhysicsGeom* geom) {
    if (geom_) geom_->SetBody(nullptr);
    geom_ = geom;
    if (geom_) geom_->SetBody(this);
}

// Every change of state or accumulated force goes through these setters, so a value that could
// abort the step marks the body for the screen before it.
void RigidBody::SetLinearVelocity(const Vector3& v) {
    if (!body_) return;
    CheckState(v);
    dBodySetLinearVel(body_, v.x, v.y, v.z);
}
Vector3 RigidBody::GetLinearVelocity() const { return body_ ? ToVector3(dBodyGetLinearVel(body_)) : Vector3(); }
void RigidBody::SetAngularVelocity(const Vector3& v) {
    if (!body_) return;
    CheckState(v);
    dBodySetAngularVel(body_, v.x, v.y, v.z);
}
Vector3 RigidBody::GetAngularVelocity() const { return body_ ? ToVector3(dBodyGetAngularVel(body_)) : Vector3(); }
void RigidBody::SetPosition(const Vector3& p) {
    if (!body_) return;
    CheckState(p);
    dBodySetPosition(body_, p.x, p.y, p.z);
}
Vector3 RigidBody::GetPosition() { return body_ ? ToVector3(dBodyGetPosition(body_)) : Vector3(); }

void RigidBody::SetOrientation(const Quaternion& q) {
    if (!body_) return;
    dQuaternion oq;
    ToOdeQuaternion(q, oq);
    dBodySetQuaternion(body_, oq);
}

void RigidBody::GetOrientation(Quaternion& out) const {
    out = body_ ? FromOdeQuaternion(dBodyGetQuaternion(body_)) : Quaternion();
}

void RigidBody::FetchOrientationAhead() const {
    if (body_) __builtin_prefetch(dBodyGetQuaternion(body_));
}

void RigidBody::GetTransform(Matrix4& out) {
    if (!body_) {
        out.SetIdentity();
        return;
    }
    RotationToMatrix(dBodyGetRotation(body_), dBodyGetPosition(body_), out);
}

void RigidBody::SetTransform(const Matrix4& m) {
    if (!body_) return;
    dQuaternion q;
    MatrixToOdeQuaternion(m, q);
    dBodySetQuaternion(body_, q);
    CheckState(Vector3(m.m[3][0], m.m[3][1], m.m[3][2]));
    dBodySetPosition(body_, m.m[3][0], m.m[3][1], m.m[3][2]);
}

void RigidBody::SetMass(float mass) {
    if (!body_) return;
    if (!(mass > 0.0f) || !std::isfinite(mass)) {
        Debugger::Instance().Log(1, "PHYSICS: Refused body mass %.3f", double(mass));
        return;
    }
    // Only the mass changes; the inertia entries keep the values they already had.
    dMass m;
    dBodyGetMass(body_, &m);
    m.mass = mass;
    SetMassRecord(body_, m, "mass", mass_);
}

float RigidBody::GetMass() const { return body_ ? ToF32(mass_) : 0.0f; }

void RigidBody::SetBoxInertia(const Vector3& h) {
    if (!body_) return;
    if (!(h.x > 0.0f && h.y > 0.0f && h.z > 0.0f) || !IsFinite(h)) {
        Debugger::Instance().Log(1, "PHYSICS: Refused box inertia for extents %.3f, %.3f, %.3f", double(h.x),
                                 double(h.y), double(h.z));
        return;
    }
    dMass m;
    dBodyGetMass(body_, &m);
    // h holds half extents, so the side lengths are 2h, and each axis gets m/12 times the sum of
    // the other two sides squared. Mass 12 with h = (1, 1, 1) gives sides of 2, k = 1 and 8 on
    // each diagonal entry.
    const double lx = 2.0 * h.x, ly = 2.0 * h.y, lz = 2.0 * h.z;
    const double k = double(float(m.mass)) / 12.0;
    m.I[0] = float(k * (ly * ly + lz * lz));
    m.I[5] = float(k * (lx * lx + lz * lz));
    m.I[10] = float(k * (lx * lx + ly * ly));
    SetMassRecord(body_, m, "box inertia", mass_);
}

void RigidBody::SetBoxMass(float mass, const Vector3& h) {
    if (!body_) return;
    if (!(mass > 0.0f) || !std::isfinite(mass) || !(h.x > 0.0f && h.y > 0.0f && h.z > 0.0f) || !IsFinite(h)) {
        Debugger::Instance().Log(1, "PHYSICS: Refused box mass %.3f for extents %.3f, %.3f, %.3f", double(mass),
                                 double(h.x), double(h.y), double(h.z));
        return;
    }
    dMass m;
    // Replaces the whole record from full side lengths, centre included, unlike SetBoxInertia,
    // which edits the diagonal of the current record.
    dMassSetBoxTotal(&m, mass, 2.0 * h.x, 2.0 * h.y, 2.0 * h.z);
    SetMassRecord(body_, m, "box mass", mass_);
}

Vector3 RigidBody::GetForward() const {
    if (!body_) return {0.0f, 0.0f, -1.0f};
    // Forward is the local -z axis, so the column is negated.
    const dReal* r = dBodyGetRotation(body_); // row-major 3x4: column 2 is the local z axis
    return {-ToF32(r[2]), -ToF32(r[6]), -ToF32(r[10])};
}

Vector3 RigidBody::GetUp() const {
    if (!body_) return {0.0f, 1.0f, 0.0f};
    const dReal* r = dBodyGetRotation(body_);
    // Column 1 is the local y axis, taken as up.
    return {ToF32(r[1]), ToF32(r[5]), ToF32(r[9])};
}

void RigidBody::SetSphereInertia(float radius) {
    if (!body_) return;
    if (!(radius > 0.0f) || !std::isfinite(radius)) {
        Debugger::Instance().Log(1, "PHYSICS: Refused sphere inertia for radius %.3f", double(radius));
        return;
    }
    dMass m;
    dBodyGetMass(body_, &m);
    // Solid sphere, 2/5 m r^2: mass 10 with radius 0.5 gives 0.4 * 10 * 0.25 = 1.
    const double i = 0.4 * m.mass * double(radius) * double(radius);
    m.I[0] = m.I[5] = m.I[10] = i;
    SetMassRecord(body_, m, "sphere inertia", mass_);
}

void RigidBody::AddTorque(const Vector3& t) {
    if (!body_) return;
    CheckForce(t);
    dBodyAddTorque(body_, t.x, t.y, t.z);
}
void RigidBody::AddRelativeTorque(const Vector3& t) {
    if (!body_) return;
    CheckForce(t);
    dBodyAddRelTorque(body_, t.x, t.y, t.z);
}
void RigidBody::AddForceAtPosition(const Vector3& f, const Vector3& p) {
    if (!body_) return;
    CheckForce(f);
    // The point is screened as well.
    CheckForce(p); // the point enters the torque
    dBodyAddForceAtPos(body_, f.x, f.y, f.z, p.x, p.y, p.z);
}
void RigidBody::AddForce(const Vector3& f) {
    if (!body_) return;
    CheckForce(f);
    dBodyAddForce(body_, f.x, f.y, f.z);
}
void RigidBody::AddRelativeForceAtPosition(const Vector3& f, const Vector3& p) {
    if (!body_) return;
    CheckForce(f);
    CheckForce(p);
    dBodyAddRelForceAtPos(body_, f.x, f.y, f.z, p.x, p.y, p.z);
}
void RigidBody::AddRelativeForce(const Vector3& f) {
    if (!body_) return;
    CheckForce(f);
    dBodyAddRelForce(body_, f.x, f.y, f.z);
}
void RigidBody::Enable() { if (body_) dBodyEnable(body_); }
void RigidBody::Disable() { if (body_) dBodyDisable(body_); }
bool RigidBody::IsEnabled() const { return body_ && dBodyIsEnabled(body_); }
void RigidBody::EnableGravity() { if (body_) dBodySetGravityMode(body_, 1); }
void RigidBody::DisableGravity() { if (body_) dBodySetGravityMode(body_, 0); }

// -------------------------------------------------------------------------------------------------

Vector3 OffsetRigidBody::RotatedOffset() const {
    // Without a body the offset comes back unrotated.
    if (!body_) return offset;
    const dReal* r = dBodyGetRotation(body_);
    // The fourth element only pads the vector for the library call.
    dVector3 local = {offset.x, offset.y, offset.z, 0.0};
    dVector3 world;
    dMultiply0_331(world, r, local);
    return ToVector3(world);
}

// The library body sits at p plus the offset turned by the current rotation.
void OffsetRigidBody::SetPosition(const Vector3& p) { RigidBody::SetPosition(p + RotatedOffset()); }

Vector3 OffsetRigidBody::GetPosition() {
    // Also refreshes cachedPosition as a side effect.
    cachedPosition = RigidBody::GetPosition() - RotatedOffset();
    return cachedPosition;
}

void OffsetRigidBody::GetTransform(Matrix4& out) {
    RigidBody::GetTransform(out);
    // The rotation comes from the base; the position is swapped for the offset-corrected one.
    const Vector3 p = GetPosition();
    out.m[3][0] = p.x;
    out.m[3][1] = p.y;
    out.m[3][2] = p.z;
}

void OffsetRigidBody::SetTransform(const Matrix4& m) {
    // The base sets the rotation first, so that RotatedOffset in the following SetPosition uses
    // the new rotation. SetPosition then overwrites the base's position with one that carries the
    // offset.
    RigidBody::SetTransform(m);
    SetPosition(Vector3(m.m[3][0], m.m[3][1], m.m[3][2]));
}
