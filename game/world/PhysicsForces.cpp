// The joint force hook: the forces of the joints somebody listens to, measured in the step and
// passed to their receivers afterwards, and the bodies corrected when a receiver changes them;
// a contact between two cars corrects each car as a whole.
#include <algorithm>
#include <new>

#include "game/world/PhysicsWorldParts.h"

using namespace physics_detail;

namespace {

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
