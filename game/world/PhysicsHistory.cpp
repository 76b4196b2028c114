// The bodies' records: a ring of good states for each body that keeps a history, the screening
// of the bodies a setter marked before a step, and the one pass after each step that records
// good states, repairs bad ones and puts idle bodies to sleep.
#include <algorithm>
#include <type_traits>

#include "engine/core/Debugger.h"
#include "game/world/PhysicsWorldParts.h"

using namespace physics_detail;

namespace {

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
// +-1e6, so none is bad (NaN is not within). One test for all thirteen, two values at a time,
// with no branch per value.
bool PlainlyGood(const dReal* p, const dReal* q, const dReal* v, const dReal* w) {
    constexpr double Limit = 1000000.0;
    const ValuePair rest = {p[2], v[2]}, last = {w[2], 0.0};
    const PairMask good = PairWithin(LoadPair(p), Limit) & PairWithin(LoadPair(q), Limit) &
                          PairWithin(LoadPair(q + 2), Limit) & PairWithin(LoadPair(v), Limit) &
                          PairWithin(LoadPair(w), Limit) & PairWithin(rest, Limit) & PairWithin(last, Limit);
    return BothWithin(good);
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

} // namespace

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
    body->record_ = int32_t(bodies_.size());
    bodies_.push_back(std::move(record));
}

void PhysicsWorld::UnregisterBody(RigidBody* body) {
    // The last record takes the freed entry, so a body goes in constant time however many there
    // are (a flood of grenades leaves thousands at once).
    const int32_t found = RecordIndex(body);
    if (found >= 0) {
        const size_t index = size_t(found), last = bodies_.size() - 1;
        if (index < last) {
            bodies_[index] = std::move(bodies_.back());
            bodies_[index].body->record_ = int32_t(index);
            // The moved record's ring goes with it.
            const BodyRecord& moved = bodies_[index];
            if (moved.count > 0) {
                // The last record's block exists, and so the vector reaches the earlier one's.
                if (!HasHistoryBlock(index)) historyBlocks_[index / HistoryColumns] = std::make_unique<HistoryBlock>();
                for (uint32_t k = 0; k < moved.count; ++k) {
                    const uint32_t slot = RingSlot(moved.start + k);
                    HistoryEntry(index, slot) = HistoryEntry(last, slot);
                }
            }
        }
        bodies_.pop_back();
    }
    body->record_ = -1;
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
    const int32_t index = RecordIndex(body);
    return index < 0 ? 0 : bodies_[size_t(index)].count;
}

int32_t PhysicsWorld::RecordIndex(const RigidBody* body) const {
    if (!body || body->record_ < 0 || size_t(body->record_) >= bodies_.size()) return -1;
    return bodies_[size_t(body->record_)].body == body ? body->record_ : -1;
}

void PhysicsWorld::RepairBody(BodyRecord& record, bool beforeStep) {
    RigidBody* body = record.body;
    dBodyID b = body->body_;
    Debugger& log = Debugger::Instance();
    if ((body->flags & RigidBody::KeepHistory) && record.count > 0) {
        // The history holds the library's own centre and rotation, so an offset body comes back
        // exactly where it was.
        const PoseEntry& oldest = HistoryEntry(size_t(&record - bodies_.data()), record.start);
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
        const int32_t index = RecordIndex(body);
        if (index >= 0) RepairBody(bodies_[size_t(index)], true);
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
        FetchAhead(r.body);
        FetchAhead(r.odeBody); // its enabled flag
        FetchAhead(r.position);
        FetchAhead(r.quaternion);
        FetchAhead(r.linear);
        FetchAhead(r.angular);
        if (r.count > 0) FetchAhead(&HistoryEntry(i, RingSlot(r.start + r.count)));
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
                if (r.count == 0 && !HasHistoryBlock(i)) {
                    if (historyBlocks_.size() <= i / HistoryColumns) historyBlocks_.resize(i / HistoryColumns + 1);
                    historyBlocks_[i / HistoryColumns] = std::make_unique<HistoryBlock>();
                }
                // Good values lie within +-1e6, so the plain conversions are exact enough and safe.
                PoseEntry& e = HistoryEntry(i, RingSlot(r.start + r.count));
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
