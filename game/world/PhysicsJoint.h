#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/core/Math.h"
#include "game/world/CollisionListener.h"
#include "game/world/OdeHandles.h"
#include "game/world/WrapperArena.h"

class PhysicsWorld;
class RigidBody;

// One joint between two bodies, with the receivers that are told the forces it applies.
// After every step the world reads the forces the joint applied and passes them through
// OnForces; when OnForces discards or changes them, the world corrects both bodies as if the
// changed forces had been applied in that step. Only a joint with receivers has its forces
// measured and passed through OnForces: the others cost the step nothing extra.
class PhysicsJoint {
public:
    PhysicsJoint();
    virtual ~PhysicsJoint();
    PhysicsJoint(const PhysicsJoint&) = delete;
    PhysicsJoint& operator=(const PhysicsJoint&) = delete;
    // Made with new, a joint lives in the wrapper arena beside the other wrappers made with it.
    static void* operator new(size_t size) { return wrapper_arena::Allocate(size); }
    static void operator delete(void* p, size_t size) noexcept { wrapper_arena::Free(p, size); }

    virtual void SetBodies(RigidBody* body1, RigidBody* body2);
    void Attach();
    void Detach();
    bool IsAttached() const { return attached_; }
    RigidBody* GetBody1() const { return body1_; }
    RigidBody* GetBody2() const { return body2_; }
    dxJoint* GetOdeJoint() const { return joint_; }
    virtual bool IsContact() const { return false; }

    // The force hook: screens the vectors (each component strictly inside +-1e12, for the
    // bodies the joint has) and asks every receiver in order. False discards the forces.
    bool OnForces(float stepSize, Vector4& f1, Vector4& t1, Vector4& f2, Vector4& t2);

    // The receivers, asked in the order they were added.
    const std::vector<JointForceReceiver*>& Receivers() const { return receivers; }
    void AddReceiver(JointForceReceiver* receiver);
    // Drops every entry of that receiver.
    void RemoveReceiver(JointForceReceiver* receiver);
    void ClearReceivers();

protected:
    friend class PhysicsWorld;
    // Re-applies joint-kind settings that the library forgets on attach.
    virtual void OnAttached() {}
    // The joint has just let go of its bodies.
    virtual void OnDetached() {}
    // The joint gained its first receiver (true) or lost its last (false).
    virtual void OnReceiversHeld(bool /*held*/) {}
    // The joint feedback record the library fills during the step; installed (and zeroed) only
    // while the joint has receivers.
    void* FeedbackStorage() { return feedback_; }
    void InstallFeedback();
    void RemoveFeedback();

    // Changed through AddReceiver and the others, which tell a wheel joint's world; the world
    // fills a pooled contact joint's itself.
    std::vector<JointForceReceiver*> receivers;
    dxJoint* joint_ = nullptr;
    RigidBody* body1_ = nullptr;
    RigidBody* body2_ = nullptr;
    bool attached_ = false;
    bool feedbackInstalled_ = false;
    alignas(double) std::byte feedback_[16 * sizeof(double)];
};

// One of the world's pooled per-step contact joints. The fields every step writes into one (its
// library joint, bodies, flags and receivers) lie in its first 64 bytes: a line of its own.
class alignas(64) ContactJoint : public PhysicsJoint {
public:
    ContactJoint() = default;
    ~ContactJoint() override;
    bool IsContact() const override { return true; }

private:
    friend class PhysicsWorld;
    // Binds the wrapper to a freshly made contact joint of the current step.
    void Reset(dxJoint* joint) {
        joint_ = joint;
        receivers.clear();
        body1_ = body2_ = nullptr;
        attached_ = false;
        feedbackInstalled_ = false; // a fresh joint has none
    }
};

// The wheel joint: suspension along the steering axis (axis 1) and a driven wheel axis (axis 2).
class Hinge2Joint : public PhysicsJoint {
public:
    explicit Hinge2Joint(PhysicsWorld& world);
    ~Hinge2Joint() override;

    void SetBodies(RigidBody* body1, RigidBody* body2) override { PhysicsJoint::SetBodies(body1, body2); }
    void SetAnchor(const Vector3& point);
    // Both axes at once (the library refuses parallel axes, so setting them one at a time can
    // fail half-way). The order on every attach or re-attach: Attach, SetAnchor, SetAxes.
    void SetAxes(const Vector3& steeringAxis, const Vector3& wheelAxis);
    void SetSteeringAxis(const Vector3& axis);
    void SetWheelAxis(const Vector3& axis);
    // The suspension's ERP for steps of the world's tuned size (the world converts it for steps
    // of other sizes); read back as given.
    void SetSuspensionErp(float erp);
    void LockSteering();
    void SetWheelMotor(float velocity, float maxForce);
    Vector3 GetAnchor() const;
    float GetSteeringAngle() const;
    // Read-backs of what the library holds (the axes in the world frame while attached, the
    // stored ones otherwise).
    Vector3 GetSteeringAxis() const;
    Vector3 GetWheelAxis() const;
    float GetSuspensionErp() const;
    float GetWheelMotorVelocity() const;
    float GetWheelMotorForce() const;

    // The roll lock: the wheel may spin about its axle and, at the stops, steer; it must not roll
    // about the axis across both (the way a ball rolls sideways). The joint's own row for that
    // axis is as soft as the world, and since the car squares its wheels after every step that
    // row never sees the tilt it would correct: a wheel under a side force rolls away sideways
    // and the car slides on wheels that look straight. The lock is a stiff row of its own about
    // that axis, holding up to `maxTorque` (beyond it the wheel gives, as a tyre slides; 0 leaves
    // the lock off, as it is at first). The axis is given in the world frame and turns with the
    // chassis after that (a steered wheel's changes with its steering); like the axes, it is
    // given again after every attach.
    static constexpr float RollLockCfm = 1e-6f;
    void SetRollLock(float maxTorque);
    float GetRollLockTorque() const { return rollLockTorque_; }
    void SetRollAxis(const Vector3& axis);
    Vector3 GetRollAxis() const;

private:
    friend class PhysicsWorld;
    void OnAttached() override;
    void OnDetached() override;
    void OnReceiversHeld(bool held) override;
    void ApplyAxes();
    // Binds the roll lock to the joint's bodies when it is on and both are there.
    void AttachRollLock();
    // The suspension's and the stops' values for steps of `step` seconds.
    void SoftenFor(float tuned, float step);

    PhysicsWorld* world_;
    // For steps of the world's tuned size.
    float suspensionErp_ = 0.4f;
    float suspensionCfm_ = 0.001f;
    float stopErp_ = 0.8f;
    Vector3 anchor_;
    bool hasAnchor_ = false;
    Vector3 steeringAxis_{0.0f, 1.0f, 0.0f};
    Vector3 wheelAxis_{1.0f, 0.0f, 0.0f};
    dxJoint* rollLock_ = nullptr;
    float rollLockTorque_ = 0.0f;
    Vector3 rollAxis_{0.0f, 0.0f, 1.0f};
    bool rollLockAttached_ = false;
};
