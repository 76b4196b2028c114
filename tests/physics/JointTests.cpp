#include <cmath>
#include <cstdio>
#include <limits>

#include <ode/ode.h>

#include "tests/physics/PhysicsFixture.h"
#include "tests/support/WheelRig.h"

namespace {

using JointTest = PhysicsFixture;

// Sums the forces of the contact joints it is subscribed to and may discard or scale them.
struct ForceProbe : JointForceReceiver, CollisionListener {
    ForceProbe() : CollisionListener(AskForceReceiver) {}
    RigidBody* body = nullptr;
    bool keep = true;
    float scale = 1.0f;
    float sumY = 0.0f;
    int calls = 0;
    JointForceReceiver* GetForceReceiver(PhysicsGeom*, PhysicsGeom*) override { return this; }
    bool OnJointForce(PhysicsJoint* joint, float, Vector4& f1, Vector4& t1, Vector4&, Vector4&) override {
        ++calls;
        EXPECT_EQ(joint->GetBody1(), body);
        EXPECT_EQ(f1.w, 0.0f);
        sumY += f1.y;
        f1.x *= scale; f1.y *= scale; f1.z *= scale;
        t1.x *= scale; t1.y *= scale; t1.z *= scale;
        return keep;
    }
};

// Without a hook in the library, the layer reads each joint's applied force after the step and
// corrects the bodies when a receiver discards or changes it.
TEST_F(JointTest, ForceHookSeesTheContactForceAndCanDiscardOrScaleIt) {
    Floor();
    const float mass = 10.0f;
    Box& box = MakeBox(Vector3(0, 4.9f, 0), Vector3(5, 5, 5), mass);
    ForceProbe probe;
    probe.body = box.body.get();
    box.geom->listeners.push_back(&probe);
    Run(75);

    // Resting: the contacts carry the weight.
    probe.sumY = 0.0f;
    SubStep();
    EXPECT_GT(probe.calls, 0);
    EXPECT_NEAR(probe.sumY, mass * Gravity, 0.05f * mass * Gravity);
    const float support = probe.sumY;

    // Scaled to a quarter: the body loses three quarters of the support for one step.
    Run(10);
    const float vBefore = box.body->GetLinearVelocity().y;
    probe.scale = 0.25f;
    probe.sumY = 0.0f;
    SubStep();
    const float expected = vBefore - 0.75f * probe.sumY * H / mass;
    EXPECT_NEAR(box.body->GetLinearVelocity().y, expected, 0.05f * std::fabs(expected) + 0.05f);
    EXPECT_LT(box.body->GetLinearVelocity().y, -0.5f * support * H / mass);
    probe.scale = 1.0f;
    Run(75);

    // Discarded: the box falls as if nothing held it.
    probe.keep = false;
    const float y0 = box.body->GetPosition().y;
    const int steps = 10;
    Run(steps);
    EXPECT_NEAR(box.body->GetLinearVelocity().y, -Gravity * H * steps, 0.02f * Gravity * H * steps);
    const float freeFall = Gravity * H * H * float(steps * (steps + 1)) / 2.0f;
    EXPECT_NEAR(y0 - box.body->GetPosition().y, freeFall, 0.1f * freeFall);
}

// The pass after the step takes each body as the force hook left it: a box whose support the
// hook discards is recorded falling (its history's entry, its last good position and its idle
// timer), not resting as the library's step left it before the hook.
TEST_F(JointTest, BodiesAreRecordedAsTheForceHookLeftThem) {
    Floor();
    enum Check { History, LastGoodPosition, IdleTimer };
    const struct {
        Check check;
        uint32_t flags; // given once the box rests, before the step whose support is discarded
        int steps;      // steps with the support discarded
    } cases[] = {{History, RigidBody::KeepHistory, 1}, {LastGoodPosition, 0u, 1}, {IdleTimer, RigidBody::AutoDisable, 3}};
    // A body keeping states from the start, so that the boxes' records find room for theirs made.
    MakeBox(Vector3(-20.0f, 0.99f, 0), Vector3(1, 1, 1), 1.0f).body->flags |= RigidBody::KeepHistory;
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.check));
        Box& box = MakeBox(Vector3(20.0f * float(boxes.size()), 0.99f, 0), Vector3(1, 1, 1), 1.0f);
        ForceProbe probe;
        probe.body = box.body.get();
        box.geom->listeners.push_back(&probe);
        if (c.check == IdleTimer) box.body->flags |= RigidBody::AutoDisable; // 40 steps stay below a second
        Run(40);
        ASSERT_TRUE(box.body->IsEnabled());
        box.body->flags |= c.flags;
        probe.keep = false;
        const float rest = box.body->GetPosition().y;
        Run(c.steps);
        const Vector3 left = box.body->GetPosition();
        // The discarded support lets it fall: a step's fall (g h^2, 0.049) already lies far beyond
        // the checks' resolution, and three steps' speed beyond the idle limit.
        ASSERT_LT(left.y, rest - 0.04f);
        switch (c.check) {
        case History: {
            ASSERT_EQ(world.HistorySize(box.body.get()), 1u);
            char line[96];
            std::snprintf(line, sizeof line, "Pos = %.2f, %.2f, %.2f", double(left.x), double(left.y), double(left.z));
            log.Clear();
            box.body->SetPosition(Vector3(std::numeric_limits<float>::quiet_NaN(), 0, 0));
            SubStep();
            EXPECT_TRUE(log.Contains(line)) << line;
            break;
        }
        case LastGoodPosition:
            box.body->SetPosition(Vector3(std::numeric_limits<float>::quiet_NaN(), 0, 0));
            SubStep();
            EXPECT_FALSE(box.body->IsEnabled());
            EXPECT_EQ(box.body->GetPosition(), left);
            break;
        case IdleTimer: EXPECT_EQ(box.body->idleTime, 0.0f); break;
        }
        box.geom->listeners.clear();
        box.body->Disable();
    }
}

struct ScriptedReceiver : JointForceReceiver {
    explicit ScriptedReceiver(bool r) : result(r) {}
    bool result;
    int calls = 0;
    bool OnJointForce(PhysicsJoint*, float, Vector4&, Vector4&, Vector4&, Vector4&) override {
        ++calls;
        return result;
    }
};

// Shares an impact as the cars do: body 1 keeps a quarter of its force and body 2 takes the
// other three quarters on top of its own. Records what it saw.
struct ImpactSharer : JointForceReceiver, CollisionListener {
    ImpactSharer() : CollisionListener(AskForceReceiver) {}
    bool share = false;
    RigidBody* body1 = nullptr;
    RigidBody* body2 = nullptr;
    Vector3 seen1, seen2; // summed over the step's joints
    JointForceReceiver* GetForceReceiver(PhysicsGeom*, PhysicsGeom*) override { return this; }
    bool OnJointForce(PhysicsJoint* joint, float, Vector4& f1, Vector4&, Vector4& f2, Vector4&) override {
        body1 = joint->GetBody1();
        body2 = joint->GetBody2();
        seen1 += Vector3(f1.x, f1.y, f1.z);
        seen2 += Vector3(f2.x, f2.y, f2.z);
        if (share) {
            f2.x -= 0.75f * f1.x; f2.y -= 0.75f * f1.y; f2.z -= 0.75f * f1.z;
            f1.x *= 0.25f; f1.y *= 0.25f; f1.z *= 0.25f;
        }
        return true;
    }
};

// A receiver that changes the forces of both bodies of a contact has both corrected: the
// velocity changes are those of the changed forces applied in the step.
TEST_F(JointTest, ForceHookCorrectsBothBodiesOfASharedImpact) {
    Floor();
    const float lowerMass = 10.0f, upperMass = 4.0f;
    Box& lower = MakeBox(Vector3(0, 0.95f, 0), Vector3(1, 1, 1), lowerMass);
    Box& upper = MakeBox(Vector3(0, 2.9f, 0), Vector3(1, 1, 1), upperMass);
    ImpactSharer sharer;
    upper.geom->listeners.push_back(&sharer);
    Run(75); // settled: the stack rests

    const Vector3 lowerBefore = lower.body->GetLinearVelocity(), upperBefore = upper.body->GetLinearVelocity();
    sharer.seen1 = sharer.seen2 = Vector3();
    SubStep(); // unchanged: a resting stack barely moves
    ASSERT_TRUE(sharer.body1 && sharer.body2);
    EXPECT_NEAR(sharer.seen1.y + sharer.seen2.y, 0.0f, 1e-3f * upperMass * Gravity); // equal and opposite
    EXPECT_NEAR(std::fabs(sharer.seen1.y), upperMass * Gravity, 0.05f * upperMass * Gravity);
    const float vLower = lower.body->GetLinearVelocity().y, vUpper = upper.body->GetLinearVelocity().y;
    EXPECT_NEAR(vLower - lowerBefore.y, 0.0f, 0.5f);
    EXPECT_NEAR(vUpper - upperBefore.y, 0.0f, 0.5f);

    sharer.share = true;
    sharer.seen1 = sharer.seen2 = Vector3();
    SubStep();
    const float f1 = sharer.seen1.y;
    const float mass1 = sharer.body1->GetMass(), mass2 = sharer.body2->GetMass();
    // Body 1 lost three quarters of its force; body 2 got the same amount added.
    const float dv1 = -0.75f * f1 * H / mass1, dv2 = -0.75f * f1 * H / mass2;
    EXPECT_NEAR(sharer.body1->GetLinearVelocity().y - (sharer.body1 == lower.body.get() ? vLower : vUpper), dv1,
                0.1f * std::fabs(dv1) + 0.3f);
    EXPECT_NEAR(sharer.body2->GetLinearVelocity().y - (sharer.body2 == lower.body.get() ? vLower : vUpper), dv2,
                0.1f * std::fabs(dv2) + 0.3f);
    EXPECT_GT(std::fabs(dv1), 1.0f);
    EXPECT_GT(std::fabs(dv2), 1.0f);
}

// Force feedback costs the step work, so only joints with receivers get it.
TEST_F(JointTest, FeedbackOnlyForJointsWithReceivers) {
    Floor();
    Box& heard = MakeBox(Vector3(-5, 0.95f, 0), Vector3(1, 1, 1), 1.0f);
    MakeBox(Vector3(5, 0.95f, 0), Vector3(1, 1, 1), 1.0f);
    ImpactSharer listener;
    heard.geom->listeners.push_back(&listener);
    world.PreStep();
    world.Collide();
    int withFeedback = 0, without = 0;
    for (int i = 0; i < world.ContactJointsInUse(); ++i) {
        ContactJoint& j = world.PoolJoint(i);
        const bool hasFeedback = dJointGetFeedback(j.GetOdeJoint()) != nullptr;
        EXPECT_EQ(hasFeedback, j.GetBody1() == heard.body.get());
        (hasFeedback ? withFeedback : without) += 1;
    }
    EXPECT_GT(withFeedback, 0);
    EXPECT_GT(without, 0);
    world.Step(H);

    RigidBody a(world), b(world);
    b.SetPosition(Vector3(1, 0, 0));
    Hinge2Joint joint(world);
    joint.SetBodies(&a, &b);
    joint.Attach();
    a.Enable();
    world.Step(H);
    EXPECT_EQ(dJointGetFeedback(joint.GetOdeJoint()), nullptr);
    ScriptedReceiver receiver(true);
    joint.AddReceiver(&receiver);
    world.Step(H);
    EXPECT_NE(dJointGetFeedback(joint.GetOdeJoint()), nullptr);
    EXPECT_EQ(receiver.calls, 1);
    joint.ClearReceivers();
    world.Step(H);
    EXPECT_EQ(dJointGetFeedback(joint.GetOdeJoint()), nullptr);
    EXPECT_EQ(receiver.calls, 1);

    // Removing the last receiver drops the feedback too; one of two entries does not.
    joint.AddReceiver(&receiver);
    ScriptedReceiver other(true);
    joint.AddReceiver(&other);
    joint.RemoveReceiver(&other);
    world.Step(H);
    EXPECT_NE(dJointGetFeedback(joint.GetOdeJoint()), nullptr);
    EXPECT_EQ(receiver.calls, 2);
    EXPECT_EQ(other.calls, 0);
    joint.RemoveReceiver(&receiver);
    world.Step(H);
    EXPECT_EQ(dJointGetFeedback(joint.GetOdeJoint()), nullptr);
    EXPECT_EQ(receiver.calls, 2);

    // A joint given receivers before it is attached hears its first step once attached, and a
    // joint that goes while it holds receivers leaves the others as they were.
    {
        Hinge2Joint gone(world);
        gone.AddReceiver(&other);
        gone.SetBodies(&a, &b);
    }
    Hinge2Joint later(world);
    later.AddReceiver(&other);
    world.Step(H);
    EXPECT_EQ(dJointGetFeedback(later.GetOdeJoint()), nullptr);
    EXPECT_EQ(other.calls, 0);
    later.SetBodies(&a, &b);
    later.Attach();
    world.Step(H);
    EXPECT_NE(dJointGetFeedback(later.GetOdeJoint()), nullptr);
    EXPECT_EQ(other.calls, 1);
    EXPECT_EQ(dJointGetFeedback(joint.GetOdeJoint()), nullptr);
    later.ClearReceivers();
    world.Step(H);
    EXPECT_EQ(dJointGetFeedback(later.GetOdeJoint()), nullptr);
    EXPECT_EQ(other.calls, 1);
}

TEST_F(JointTest, ForceHookScreensValuesAndAndsTheReceivers) {
    RigidBody a(world), b(world);
    const float big = 1e12f, nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* name;
        bool withBody2;
        Vector4 f1, t1, f2, t2;
        const char* message; // null: accepted
    } cases[] = {
        {"ordinary", true, {1, 2, 3, 9}, {}, {-1, -2, -3, 9}, {}, nullptr},
        {"force of exactly 1e12", true, {big, 0, 0, 0}, {}, {}, {}, "Invalid force for body1!"},
        {"NaN torque", true, {}, {0, nan, 0, 0}, {}, {}, "Invalid torque for body1!"},
        {"body 2 force", true, {}, {}, {0, 0, -big, 0}, {}, "Invalid force for body2!"},
        {"body 2 torque", true, {}, {}, {}, {nan, 0, 0, 0}, "Invalid torque for body2!"},
        {"no body 2: its vectors unchecked", false, {}, {}, {big, nan, 0, 0}, {nan, 0, 0, 0}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Hinge2Joint joint(world);
        ScriptedReceiver receiver(true);
        joint.AddReceiver(&receiver);
        joint.SetBodies(&a, c.withBody2 ? &b : nullptr);
        Vector4 f1 = c.f1, t1 = c.t1, f2 = c.f2, t2 = c.t2;
        log.Clear();
        const bool kept = joint.OnForces(H, f1, t1, f2, t2);
        EXPECT_EQ(kept, c.message == nullptr);
        EXPECT_EQ(receiver.calls, c.message ? 0 : 1);
        if (c.message) {
            EXPECT_TRUE(log.Contains(c.message));
        }
        EXPECT_EQ(f1.w, 0.0f); // the fourth element is no component
    }

    // Every receiver is asked, in order; the forces are kept only when all agree.
    const struct {
        bool first, second, kept;
    } votes[] = {{true, true, true}, {false, true, false}, {true, false, false}, {false, false, false}};
    for (const auto& v : votes) {
        Hinge2Joint joint(world);
        ScriptedReceiver first(v.first), second(v.second);
        joint.AddReceiver(&first);
        joint.AddReceiver(&second);
        joint.SetBodies(&a, &b);
        Vector4 f1, t1, f2, t2;
        EXPECT_EQ(joint.OnForces(H, f1, t1, f2, t2), v.kept);
        EXPECT_EQ(first.calls, 1);
        EXPECT_EQ(second.calls, 1);
    }
    Hinge2Joint lonely(world);
    Vector4 f1, t1, f2, t2;
    EXPECT_TRUE(lonely.OnForces(H, f1, t1, f2, t2)); // no receivers
}

// A car-like rig: chassis box, four sphere wheels on hinge-2 joints in the car's own space,
// driven over a plane.
class WheelRigTest : public PhysicsFixture {
protected:
    static constexpr float WheelRadius = testing_support::WheelRig::WheelRadius;

    WheelRigTest() { floor->SetCategoryBits(1); }

    PlaneGeom& ground = Floor(); // in the space before the car, as a level's static world is
    testing_support::WheelRig rig{world, Vector3()};
    RigidBody& chassis = rig.chassis;
    std::unique_ptr<RigidBody> (&wheels)[4] = rig.wheels;
    std::unique_ptr<Hinge2Joint> (&joints)[4] = rig.joints;
};

TEST_F(WheelRigTest, SuspensionHoldsTheChassisAndTheMotorDrivesIt) {
    Run(150); // 2 s at rest
    const Vector3 rest = chassis.GetPosition();
    EXPECT_GT(rest.y - 3.0f, 1.0f);              // chassis bottom clear of the ground
    EXPECT_LT(rest.y, 12.0f);                    // but the suspension gave a little
    for (auto& w : wheels) EXPECT_NEAR(w->GetPosition().y, WheelRadius, 0.5f);
    const Vector3 anchor = joints[0]->GetAnchor();
    EXPECT_NEAR(anchor.x, -9.0f, 0.5f);

    for (auto& j : joints) j->SetWheelMotor(10.0f, 20000.0f);
    joints[0]->SetSuspensionErp(0.425f);
    EXPECT_EQ(joints[0]->GetWheelMotorVelocity(), 10.0f);
    EXPECT_EQ(joints[0]->GetWheelMotorForce(), 20000.0f);
    EXPECT_EQ(joints[0]->GetSuspensionErp(), 0.425f);
    Run(150);
    const Vector3 moved = chassis.GetPosition();
    EXPECT_GT(std::fabs(moved.z - rest.z), 25.0f);
    EXPECT_LT(std::fabs(moved.x - rest.x), 5.0f);
    EXPECT_GT(moved.y - 3.0f, 1.0f);
    for (auto& j : joints) EXPECT_NEAR(j->GetSteeringAngle(), 0.0f, 0.02f);
    EXPECT_FALSE(log.Contains("Fixing body"));
}

// A respawn: the joints are detached, the car is put down elsewhere turned a quarter about y,
// and each joint is attached, anchored and given both axes at once again. The car then drives
// along its new forward axis on its suspension.
TEST_F(WheelRigTest, ReattachedWheelsAnchorAndTakeBothAxesAgain) {
    Run(75);
    for (auto& j : joints) j->Detach();
    const Quaternion turn(Vector3(0, 1, 0), HalfPi);
    auto turned = [](const Vector3& v) { return Vector3(v.z, v.y, -v.x); }; // the same quarter turn
    const Vector3 place(200, 0, 100);
    chassis.SetOrientation(turn);
    chassis.SetPosition(place + Vector3(0, 12, 0));
    chassis.SetLinearVelocity(Vector3());
    chassis.SetAngularVelocity(Vector3());
    const Vector3 corners[4] = {{-9, 7, -12}, {9, 7, -12}, {-9, 7, 12}, {9, 7, 12}};
    for (int i = 0; i < 4; ++i) {
        const Vector3 at = place + turned(corners[i]);
        wheels[i]->SetOrientation(turn);
        wheels[i]->SetPosition(at);
        wheels[i]->SetLinearVelocity(Vector3());
        wheels[i]->SetAngularVelocity(Vector3());
        joints[i]->Attach();
        joints[i]->SetAnchor(at);
        joints[i]->SetAxes(Vector3(0, 1, 0), turned(Vector3(1, 0, 0)));
        EXPECT_NEAR(joints[i]->GetSteeringAngle(), 0.0f, 1e-4f);
        EXPECT_NEAR((joints[i]->GetAnchor() - at).Length(), 0.0f, 1e-3f);
        EXPECT_NEAR((joints[i]->GetWheelAxis() - turned(Vector3(1, 0, 0))).Length(), 0.0f, 1e-4f);
        EXPECT_NEAR((joints[i]->GetSteeringAxis() - Vector3(0, 1, 0)).Length(), 0.0f, 1e-4f);
    }
    EXPECT_FALSE(log.Contains("axes refused"));
    Run(75);
    const Vector3 rest = chassis.GetPosition();
    for (auto& j : joints) j->SetWheelMotor(10.0f, 20000.0f);
    Run(150);
    const Vector3 moved = chassis.GetPosition() - rest;
    EXPECT_GT(std::fabs(moved.x), 25.0f); // the car's length now lies along x
    EXPECT_LT(std::fabs(moved.z), 5.0f);
    EXPECT_GT(chassis.GetPosition().y - 3.0f, 1.0f);
    EXPECT_FALSE(log.Contains("Fixing body"));
}

// A wheel's roll lock, on the rig out of gravity and squared to the chassis after every step as
// the car squares its wheels: a torque between wheel and chassis about the axis across the wheel's
// axle and steering (the way a ball rolls sideways) turns a free wheel against the chassis at the
// joint's soft rate; the lock holds it, still after the joint is detached and attached again (a
// respawn), and gives beyond its limit. A limit that is not a finite number of at least 0 is
// refused.
TEST_F(WheelRigTest, RollLockHoldsAWheelAgainstASideTorqueUpToItsLimit) {
    world.SetGravity(Vector3()); // the wheels stand clear of the floor
    // The wheel's roll against the chassis, in radians a second, under a steady torque about the
    // chassis's z axis for a second.
    auto roll = [&](float torque, int wheel = 0) {
        RigidBody& w = *wheels[wheel];
        float rate = 0.0f;
        for (int k = 0; k < 75; ++k) {
            w.AddTorque(Vector3(0, 0, torque));
            chassis.AddTorque(Vector3(0, 0, -torque));
            SubStep();
            Quaternion q;
            chassis.GetOrientation(q);
            w.SetOrientation(q);
            rate = (w.GetAngularVelocity() - chassis.GetAngularVelocity()).z;
        }
        return std::fabs(rate);
    };
    const float torque = 20000.0f;
    const float free = roll(torque);
    EXPECT_GT(free, 0.5f) << "the joint's own row alone is soft";

    joints[0]->SetRollLock(5.0f * torque);
    EXPECT_EQ(joints[0]->GetRollLockTorque(), 5.0f * torque);
    EXPECT_LT(roll(torque), 0.05f * free);

    joints[0]->Detach();
    joints[0]->Attach();
    joints[0]->SetAnchor(wheels[0]->GetPosition());
    joints[0]->SetAxes(Vector3(0, 1, 0), Vector3(1, 0, 0));
    joints[0]->LockSteering();
    EXPECT_NEAR((joints[0]->GetRollAxis() - Vector3(0, 0, 1)).Length(), 0.0f, 1e-4f);
    EXPECT_LT(roll(torque), 0.05f * free) << "attached again";

    joints[0]->SetRollLock(0.1f * torque);
    EXPECT_GT(roll(torque), 0.5f * free) << "beyond its limit the wheel gives";

    for (const float bad : {-1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        log.Clear();
        joints[0]->SetRollLock(bad);
        EXPECT_TRUE(log.Contains("Refused roll lock")) << bad;
        EXPECT_EQ(joints[0]->GetRollLockTorque(), 0.1f * torque);
    }
    joints[0]->SetRollLock(0.0f);
    EXPECT_GT(roll(torque), 0.5f * free) << "switched off";

    // A wheel whose joint never had a lock, asked for one while detached (the rig is mirrored
    // about the chassis, so that wheel turns freely as the first did): held from the attach on.
    joints[1]->Detach();
    joints[1]->SetRollLock(5.0f * torque);
    EXPECT_EQ(joints[1]->GetRollLockTorque(), 5.0f * torque);
    joints[1]->Attach();
    joints[1]->SetAnchor(wheels[1]->GetPosition());
    joints[1]->SetAxes(Vector3(0, 1, 0), Vector3(1, 0, 0));
    joints[1]->LockSteering();
    EXPECT_LT(roll(torque, 1), 0.05f * free) << "asked for while detached";
    EXPECT_FALSE(log.Contains("Fixing body"));
}

TEST_F(JointTest, ParallelWheelAxesAreRefusedNotFatal) {
    RigidBody a(world), b(world);
    b.SetPosition(Vector3(1, 0, 0));
    Hinge2Joint joint(world);
    joint.SetBodies(&a, &b);
    joint.Attach();
    joint.SetSteeringAxis(Vector3(1, 0, 0)); // parallel to the wheel axis
    EXPECT_TRUE(log.Contains("axes refused"));
    // Swapping the axes one at a time passes through parallel axes; both at once does not.
    log.Clear();
    joint.SetAxes(Vector3(1, 0, 0), Vector3(0, 1, 0));
    joint.SetAxes(Vector3(0, 1, 0), Vector3(1, 0, 0));
    EXPECT_FALSE(log.Contains("axes refused"));
    joint.SetAxes(Vector3(0, 0, 1), Vector3(0, 0, -2));
    EXPECT_TRUE(log.Contains("axes refused"));
    joint.SetSteeringAxis(Vector3(0, 1, 0));
    joint.Detach();
    EXPECT_FALSE(joint.IsAttached());
    joint.SetBodies(&a, &a);
    joint.Attach(); // both ends on one body: refused
    EXPECT_FALSE(joint.IsAttached());
}

// New bodies reach the library only through an attached joint.
TEST_F(JointTest, SetBodiesTakesEffectWhenAttached) {
    RigidBody a(world), b(world), c(world);
    b.SetPosition(Vector3(1, 0, 0));
    c.SetPosition(Vector3(0, 0, 1));
    Hinge2Joint joint(world);
    joint.SetBodies(&a, &b);
    EXPECT_EQ(dJointGetBody(joint.GetOdeJoint(), 0), nullptr);
    joint.Attach();
    EXPECT_EQ(dJointGetBody(joint.GetOdeJoint(), 0), a.GetOdeBody());
    EXPECT_EQ(dJointGetBody(joint.GetOdeJoint(), 1), b.GetOdeBody());
    joint.SetBodies(&a, &c); // attached: re-attached at once
    EXPECT_EQ(dJointGetBody(joint.GetOdeJoint(), 1), c.GetOdeBody());
    joint.Detach();
    EXPECT_EQ(dJointGetBody(joint.GetOdeJoint(), 0), nullptr);
    joint.SetBodies(&b, &c); // detached: the library still sees no bodies
    EXPECT_EQ(joint.GetBody1(), &b);
    EXPECT_EQ(dJointGetBody(joint.GetOdeJoint(), 0), nullptr);
}

} // namespace
