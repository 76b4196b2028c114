#pragma once
// The path a network game's records drew of a car on this machine: the positions and speeds of
// its last few state records. The host checks what a player claims his car did (reached a
// point, fired from a place) against its own copy of the car: the copy lags its owner by up to
// a record interval and the latency, so a claim is judged by the whole recent path, not by the
// copy's one position now.
#include <array>
#include <cstddef>

#include "engine/core/Math.h"

class StateTrail {
public:
    // Records kept: most of a second at the records' usual 20 a second.
    static constexpr size_t kLength = 16;
    // How far off the straight line between two records the car may have been (a turn between
    // them, the copy's own steps between records).
    static constexpr float kTolerance = 40.0f;

    // A record's position and speed.
    void Note(const Vector3& position, float speed);
    // Forgets the path (the car is placed anew).
    void Clear() { count_ = 0; }
    size_t Count() const { return count_; }
    // Whether the path through the recorded positions and on to the copy's position now came
    // within `reach` (plus the tolerance) of `centre`, on a stretch where the car was at most
    // `maxSpeed` fast at one of its ends. Without records the copy's position now stands alone.
    bool Passes(const Vector3& now, float nowSpeed, const Vector3& centre, float reach, float maxSpeed = 3.0e38f) const;

private:
    std::array<Vector3, kLength> positions_{};
    std::array<float, kLength> speeds_{};
    size_t next_ = 0;
    size_t count_ = 0;
};
