/*
 * Keeps a ring of a car's last kLength recorded positions and speeds and tests whether the path
 * they trace came near a point. Note overwrites the oldest entry once the ring is full and counts
 * up to kLength. Passes walks the records from oldest to newest and then on to the copy's current
 * position, testing each segment's distance to the centre. Clear forgets the records by resetting
 * only the count.
 */
#include "game/vehicles/StateTrail.h"

#include <algorithm>
#include <cmath>

namespace {

// The squared distance from the point to the segment a-b.
float SquaredToSegment(const Vector3& p, const Vector3& a, const Vector3& b) {
    // Projects p onto a-b and clamps the fraction to the range 0 to 1. A zero-length segment
    // measures from a. For example, a=(0,0,0), b=(10,0,0) and p=(15,3,0) give t=1.5, clamped to 1,
    // so the result is 25+9=34.
    const Vector3 ab = b - a;
    const float length = ab.LengthSquared();
    const float t = length > 0.0f ? std::clamp(Vector3::Dot(p - a, ab) / length, 0.0f, 1.0f) : 0.0f;
    return (p - (a + ab * t)).LengthSquared();
}

} // namespace

// For example, after 20 notes next_ is 4, count_ is 16, and slot 4 holds the oldest record.
void StateTrail::Note(const Vector3& position, float speed) {
    positions_[next_] = position;
    speeds_[next_] = speed;
    next_ = (next_ + 1) % kLength;
    count_ = std::min(count_ + 1, kLength);
}

bool StateTrail::Passes(const Vector3& now, float nowSpeed, const Vector3& centre, float reach, float maxSpeed) const {
    // A negative reach counts as zero, so the test radius is never below the 40 tolerance.
    const float within = std::max(0.0f, reach) + kTolerance;
    const float withinSquared = within * within;
    // Oldest first, the copy's position now last.
    Vector3 from = now;
    float fromSpeed = nowSpeed;
    // Runs count_+1 times; the last pass uses the current position. Adding kLength before the
    // modulo keeps the unsigned index from wrapping below zero. For example, with count_=16 and
    // next_=4, i=0 reads slot 4. On the first pass from equals to, so that point is tested alone;
    // with no records, only the current position is tested.
    for (size_t i = 0; i <= count_; ++i) {
        const bool last = i == count_;
        const size_t at = (next_ + kLength - count_ + i) % kLength;
        const Vector3 to = last ? now : positions_[at];
        const float toSpeed = last ? nowSpeed : speeds_[at];
        if (i == 0) {
            from = to;
            fromSpeed = toSpeed;
        }
        // One end at or under maxSpeed is enough for a segment to count.
        const bool slow = std::min(fromSpeed, toSpeed) <= maxSpeed;
        if (slow && SquaredToSegment(centre, from, to) <= withinSquared) return true;
        from = to;
        fromSpeed = toSpeed;
    }
    return false;
}
