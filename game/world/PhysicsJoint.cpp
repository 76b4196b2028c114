/*
 * Wraps library joints so the rest of the game sees bodies, receivers and wheel settings instead
 * of raw handles. PhysicsJoint attaches and detaches its two bodies and keeps a feedback record in
 * its own storage. Its force hook screens the measured vectors and asks each receiver. Hinge2Joint
 * makes a wheel joint, registers it with the world and keeps anchor, axes and roll axis in the
 * wrapper, because the library forgets them on attach; OnAttached replays them. The suspension and
 * stop softness are converted for the world's current step size.
 */
#include "game/world/PhysicsJoint.h"

#include <new>

#include "engine/core/Debugger.h"
#include "game/world/OdeBridge.h"
#include "game/world/PhysicsWorld.h"
#include "game/world/RigidBody.h"

using namespace physics_detail;

// The feedback record is built in feedback_ by placement new; if the library's record ever outgrew
// those 16 doubles it would overrun the wrapper, so the build fails here instead.
static_assert(sizeof(dJointFeedback) == 16 * sizeof(double), "joint feedback storage size");

namespace {

// Only x, y and z are tested; OnForces has already zeroed w. The bound is exclusive, so 1e12
// itself fails, and so does infinity.
bool InRange(const Vector4& v) {
    auto ok = [](float c) { return c > -1e12f && c < 1e12f; }; // NaN fails both tests
    return ok(v.x) && ok(v.y) && ok(v.z);
}

// A missing body maps to a null library body, which dJointAttach takes as the static environment.
dBodyID OdeBody(RigidBody* body) { return body ? body->GetOdeBody() : nullptr; }

} // namespace

// Zeroed at once so a read before any step sees zero forces, not garbage.
PhysicsJoint::PhysicsJoint() { new (feedback_) dJointFeedback{}; }

PhysicsJoint::~PhysicsJoint() = default;

// Re-zeroes the record on every install so stale forces never reach a receiver; the installed flag
// is set only when there is a library joint to hand it to.
void PhysicsJoint::InstallFeedback() {
    dJointFeedback* fb = new (feedback_) dJointFeedback{};
    if (!joint_) return;
    dJointSetFeedback(joint_, fb);
    feedbackInstalled_ = true;
}

void PhysicsJoint::RemoveFeedback() {
    if (joint_ && feedbackInstalled_) dJointSetFeedback(joint_, nullptr);
    feedbackInstalled_ = false;
}

// A joint that was attached is re-attached to the new pair at once; clearing attached_ first keeps
// Attach from returning early. A detached joint just stores the bodies for a later Attach.
void PhysicsJoint::SetBodies(RigidBody* body1, RigidBody* body2) {
    body1_ = body1;
    body2_ = body2;
    if (attached_) {
        attached_ = false;
        Attach();
    }
}

void PhysicsJoint::Attach() {
    if (attached_ || !joint_) return;
    dBodyID b1 = OdeBody(body1_), b2 = OdeBody(body2_);
    // Two null ends pass this test; only the same real body at both ends is refused, and the joint
    // stays detached.
    if (b1 && b1 == b2) {
        Debugger::Instance().Log(1, "PHYSICS: Joint refused: both ends on the same body");
        return;
    }
    attached_ = true;
    dJointAttach(joint_, b1, b2);
    // Runs after the library attach, since settings made before it are lost.
    OnAttached();
}

void PhysicsJoint::Detach() {
    if (!attached_) return;
    attached_ = false;
    if (joint_) dJointAttach(joint_, nullptr, nullptr);
    OnDetached();
}

bool PhysicsJoint::OnForces(float stepSize, Vector4& f1, Vector4& t1, Vector4& f2, Vector4& t2) {
    // w is cleared so receivers and the range test see plain 3-vectors.
    f1.w = t1.w = f2.w = t2.w = 0.0f;
    Debugger& log = Debugger::Instance();
    if (body1_) {
        if (!InRange(f1)) {
            log.Log(1, "Invalid force for body1!");
            return false;
        }
        if (!InRange(t1)) {
            log.Log(1, "Invalid torque for body1!");
            return false;
        }
    }
    if (body2_) {
        if (!InRange(f2)) {
            log.Log(1, "Invalid force for body2!");
            return false;
        }
        if (!InRange(t2)) {
            log.Log(1, "Invalid torque for body2!");
            return false;
        }
    }
    // Every receiver is asked even after one refuses, so each sees the forces; one false is enough
    // to discard them.
    bool keep = true;
    for (size_t i = 0; i < receivers.size(); ++i) {
        if (!receivers[i]->OnJointForce(this, stepSize, f1, t1, f2, t2)) keep = false;
    }
    return keep;
}

void PhysicsJoint::AddReceiver(JointForceReceiver* receiver) {
    if (!receiver) return;
    // Duplicates are kept. Only the step from zero receivers to one notifies, e.g. adding a second
    // receiver leaves the world's count alone.
    receivers.push_back(receiver);
    if (receivers.size() == 1) OnReceiversHeld(true);
}

void PhysicsJoint::RemoveReceiver(JointForceReceiver* receiver) {
    // Notifies only on the change from some receivers to none, so removing an absent receiver from
    // an empty list does nothing.
    const bool held = !receivers.empty();
    std::erase(receivers, receiver);
    if (held && receivers.empty()) OnReceiversHeld(false);
}

void PhysicsJoint::ClearReceivers() {
    const bool held = !receivers.empty();
    receivers.clear();
    if (held) OnReceiversHeld(false);
}

// -------------------------------------------------------------------------------------------------

ContactJoint::~ContactJoint() = default; // the world's joint group owns the library joint

// -------------------------------------------------------------------------------------------------

Hinge2Joint::Hinge2Joint(PhysicsWorld& world) : world_(&world) {
    // Made outside any joint group, so the destructor destroys it on its own; the user data leads
    // back from the library joint to this wrapper.
    joint_ = dJointCreateHinge2(world.GetOdeWorld(), nullptr);
    dJointSetData(joint_, this);
    // The steering range starts at plus and minus 0.75 pi (135 degrees); LockSteering narrows it
    // to zero.
    dJointSetHinge2Param(joint_, dParamLoStop, -0.75 * M_PI);
    dJointSetHinge2Param(joint_, dParamHiStop, 0.75 * M_PI);
    // The motors' softness is the world's CFM whatever the step: a motor row has no error to
    // correct, and over any step its CFM makes the same drag toward the motor's speed.
    dJointSetHinge2Param(joint_, dParamCFM, PhysicsWorld::WorldCfm);
    dJointSetHinge2Param(joint_, dParamCFM2, PhysicsWorld::WorldCfm);
    world.RegisterJoint(this);
    // Registered first, then given the softness for the world's current step.
    SoftenFor(world.tunedStep_, world.softStep_);
}

Hinge2Joint::~Hinge2Joint() {
    if (world_) {
        // Unregistering first clears the world's lists, including the hooked list a receiver loop
        // may be walking, before the library joints go.
        world_->UnregisterJoint(this);
        if (joint_) dJointDestroy(joint_);
        if (rollLock_) dJointDestroy(rollLock_);
    }
    joint_ = nullptr;
    rollLock_ = nullptr;
}

void Hinge2Joint::OnReceiversHeld(bool held) {
    // Balanced by UnregisterJoint, which subtracts one for a joint that still held receivers when
    // it left.
    if (world_) world_->hingesWithReceivers_ += held ? 1 : -1;
}

void Hinge2Joint::OnAttached() {
    // The library forgets anchor and axes set before the bodies were attached.
    if (hasAnchor_) dJointSetHinge2Anchor(joint_, anchor_.x, anchor_.y, anchor_.z);
    ApplyAxes();
    AttachRollLock();
}

void Hinge2Joint::AttachRollLock() {
    // The bodies come from the library joint, so a wheel attached to the static environment gets
    // no lock. The axis is set again after attaching because the library fixes it in the chassis
    // frame at that moment.
    if (!rollLock_ || rollLockTorque_ <= 0.0f || !dJointGetBody(joint_, 0) || !dJointGetBody(joint_, 1)) return;
    dJointAttach(rollLock_, dJointGetBody(joint_, 0), dJointGetBody(joint_, 1));
    rollLockAttached_ = true;
    SetRollAxis(rollAxis_);
}

void Hinge2Joint::OnDetached() {
    if (rollLock_ && rollLockAttached_) dJointAttach(rollLock_, nullptr, nullptr);
    rollLockAttached_ = false;
}

// The lock's library joint is made when a lock is first asked for: every joint of the world is
// visited at the start of each step, attached or not, and a wheel that never gets a lock would
// add one such visit, to a line nothing else reads, to every step.
void Hinge2Joint::SetRollLock(float maxTorque) {
    if (!joint_ || !world_) return;
    if (!std::isfinite(maxTorque) || maxTorque < 0.0f) {
        Debugger::Instance().Log(1, "PHYSICS: Refused roll lock torque %.3f", double(maxTorque));
        return;
    }
    // An unchanged torque does nothing; since the lock starts at 0, asking for 0 never creates the
    // library joint.
    if (maxTorque == rollLockTorque_) return;
    rollLockTorque_ = maxTorque;
    if (!rollLock_) {
        rollLock_ = dJointCreateAMotor(world_->GetOdeWorld(), nullptr);
        // One user axis at zero target speed: the motor resists any roll about it, with dParamFMax
        // capping the torque.
        dJointSetAMotorMode(rollLock_, dAMotorUser);
        dJointSetAMotorNumAxes(rollLock_, 1);
        dJointSetAMotorParam(rollLock_, dParamVel, 0.0);
        dJointSetAMotorParam(rollLock_, dParamCFM, RollLockCfm);
    }
    dJointSetAMotorParam(rollLock_, dParamFMax, maxTorque);
    // Zero lets the lock go but keeps the library joint for a later non-zero torque.
    if (maxTorque == 0.0f) {
        OnDetached();
    } else if (attached_ && !rollLockAttached_) {
        AttachRollLock();
    }
}

void Hinge2Joint::SetRollAxis(const Vector3& axis) {
    // Near-zero axes (length under 1e-6) are ignored; the normalised axis is kept for the next
    // attach.
    if (!IsFinite(axis) || axis.LengthSquared() < 1e-12f) return;
    rollAxis_ = axis.Normalized();
    // The library keeps the axis in the chassis's frame, worked out from the world frame now.
    if (rollLock_ && rollLockAttached_) dJointSetAMotorAxis(rollLock_, 0, 1, rollAxis_.x, rollAxis_.y, rollAxis_.z);
}

Vector3 Hinge2Joint::GetRollAxis() const {
    // Read from the library while attached, since it then turns with the chassis.
    if (!rollLock_ || !rollLockAttached_) return rollAxis_;
    dVector3 a;
    dJointGetAMotorAxis(rollLock_, 0, a);
    return ToVector3(a);
}

void Hinge2Joint::ApplyAxes() {
    if (!joint_ || !attached_ || !dJointGetBody(joint_, 0)) return;
    const Vector3 a = steeringAxis_.Normalized(), b = wheelAxis_.Normalized();
    // Parallel (or zero) axes kill the process inside the library.
    if (Vector3::Cross(a, b).LengthSquared() < 1e-6f) {
        Debugger::Instance().Log(1, "PHYSICS: Wheel joint axes refused: they must not be parallel");
        return;
    }
    const dVector3 axis1 = {a.x, a.y, a.z, 0.0};
    const dVector3 axis2 = {b.x, b.y, b.z, 0.0};
    dJointSetHinge2Axes(joint_, axis1, axis2);
}

void Hinge2Joint::SetAnchor(const Vector3& point) {
    if (!IsFinite(point)) return;
    // Stored whether attached or not, so OnAttached can replay it.
    anchor_ = point;
    hasAnchor_ = true;
    if (joint_ && attached_) dJointSetHinge2Anchor(joint_, point.x, point.y, point.z);
}

void Hinge2Joint::SetAxes(const Vector3& steeringAxis, const Vector3& wheelAxis) {
    if (!IsFinite(steeringAxis) || !IsFinite(wheelAxis)) return;
    // Both are stored before one ApplyAxes, so the parallel test sees the final pair rather than a
    // half-changed one.
    steeringAxis_ = steeringAxis;
    wheelAxis_ = wheelAxis;
    ApplyAxes();
}

void Hinge2Joint::SetSteeringAxis(const Vector3& axis) {
    if (!IsFinite(axis)) return;
    steeringAxis_ = axis;
    ApplyAxes();
}

void Hinge2Joint::SetWheelAxis(const Vector3& axis) {
    if (!IsFinite(axis)) return;
    wheelAxis_ = axis;
    ApplyAxes();
}

// Non-finite joint parameters abort the library inside the step; they are refused.
void Hinge2Joint::SetSuspensionErp(float erp) {
    if (!joint_) return;
    if (!std::isfinite(erp)) {
        Debugger::Instance().Log(1, "PHYSICS: Refused suspension ERP %.3f", double(erp));
        return;
    }
    // The drive model sets it every frame: the joint holds the values already when it is the same.
    if (erp == suspensionErp_) return;
    suspensionErp_ = erp;
    // The stored value is for the tuned step; SoftenFor converts it for the step the world
    // actually takes.
    if (world_) SoftenFor(world_->tunedStep_, world_->softStep_);
}

void Hinge2Joint::SoftenFor(float tuned, float step) {
    if (!joint_) return;
    float erp = 0.0f, cfm = 0.0f;
    SoftnessForStep(suspensionErp_, suspensionCfm_, tuned, step, erp, cfm);
    dJointSetHinge2Param(joint_, dParamSuspensionERP, erp);
    dJointSetHinge2Param(joint_, dParamSuspensionCFM, cfm);
    // The stops soften as the world does.
    SoftnessForStep(stopErp_, PhysicsWorld::WorldCfm, tuned, step, erp, cfm);
    dJointSetHinge2Param(joint_, dParamStopERP, erp);
    dJointSetHinge2Param(joint_, dParamStopCFM, cfm);
}

void Hinge2Joint::LockSteering() {
    if (!joint_) return;
    dJointSetHinge2Param(joint_, dParamLoStop, 0.0);
    dJointSetHinge2Param(joint_, dParamHiStop, 0.0);
}

void Hinge2Joint::SetWheelMotor(float velocity, float maxForce) {
    if (!joint_) return;
    if (!std::isfinite(velocity) || !std::isfinite(maxForce)) {
        Debugger::Instance().Log(1, "PHYSICS: Refused wheel motor %.3f, %.3f", double(velocity), double(maxForce));
        return;
    }
    // Axis 2 is the wheel's spin: the target speed and the most force spent reaching it.
    dJointSetHinge2Param(joint_, dParamVel2, velocity);
    dJointSetHinge2Param(joint_, dParamFMax2, maxForce);
}

Vector3 Hinge2Joint::GetAnchor() const {
    // Detached, the stored anchor is returned; attached, the library's, which moves with the body.
    if (!joint_ || !attached_) return anchor_;
    dVector3 a;
    dJointGetHinge2Anchor(joint_, a);
    return ToVector3(a);
}

float Hinge2Joint::GetSteeringAngle() const { return (joint_ && attached_) ? ToF32(dJointGetHinge2Angle1(joint_)) : 0.0f; }

Vector3 Hinge2Joint::GetSteeringAxis() const {
    if (!joint_ || !attached_ || !dJointGetBody(joint_, 0)) return steeringAxis_;
    dVector3 a;
    dJointGetHinge2Axis1(joint_, a);
    return ToVector3(a);
}

Vector3 Hinge2Joint::GetWheelAxis() const {
    if (!joint_ || !attached_ || !dJointGetBody(joint_, 0)) return wheelAxis_;
    dVector3 a;
    dJointGetHinge2Axis2(joint_, a);
    return ToVector3(a);
}

// Returns the tuned-step value as given, not the converted one applied to the joint.
float Hinge2Joint::GetSuspensionErp() const { return joint_ ? suspensionErp_ : 0.0f; }
float Hinge2Joint::GetWheelMotorVelocity() const { return joint_ ? ToF32(dJointGetHinge2Param(joint_, dParamVel2)) : 0.0f; }
float Hinge2Joint::GetWheelMotorForce() const { return joint_ ? ToF32(dJointGetHinge2Param(joint_, dParamFMax2)) : 0.0f; }
