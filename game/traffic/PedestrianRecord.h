// The 40 bytes a networked fare sends of itself: its state, where it stands and faces, its
// speed and its health, in the machine's byte order like every object channel's record.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/core/Math.h"

struct PedestrianRecord {
    static constexpr int32_t kSize = 40;
    uint32_t state = 0;
    Vector3 position;
    Quaternion orientation;
    float speed = 0.0f;
    float health = 0.0f;
};

inline void WritePedestrianRecord(uint8_t* buffer, const PedestrianRecord& r) {
    const float f[9] = {r.position.x,    r.position.y,    r.position.z, r.orientation.x, r.orientation.y,
                        r.orientation.z, r.orientation.w, r.speed,      r.health};
    std::memcpy(buffer, &r.state, 4);
    std::memcpy(buffer + 4, f, sizeof f);
}

// False, leaving `out` as it was, for a record of the wrong size, a state above `highestState`
// or any number that is not finite: a peer's bad record moves nobody.
inline bool ReadPedestrianRecord(const uint8_t* data, int32_t size, uint32_t highestState, PedestrianRecord& out) {
    if (!data || size != PedestrianRecord::kSize) return false;
    uint32_t state;
    float f[9];
    std::memcpy(&state, data, 4);
    std::memcpy(f, data + 4, sizeof f);
    if (state > highestState) return false;
    for (float v : f)
        if (!std::isfinite(v)) return false;
    out.state = state;
    out.position = Vector3(f[0], f[1], f[2]);
    out.orientation = Quaternion(f[3], f[4], f[5], f[6]);
    out.speed = f[7];
    out.health = f[8];
    return true;
}
