// One fuzz input: the race fare's state record from a peer. Whatever the bytes, the fare keeps
// a known state, finite numbers and a health within its maximum; a record it refuses changes
// nothing, and the state and speed of one it takes come back as sent.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/core/EngineServices.h"
#include "game/play/FareMode.h"
#include "game/traffic/PedestrianType.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

struct Subject {
    Subject() : type(SharedString("PED01.VQP"), none) { fare = std::make_unique<RaceFare>(type, site); }
    EngineServices none;
    PedestrianType type;
    PedestrianSite site;
    std::unique_ptr<RaceFare> fare;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using fuzz_support::Check;
    fuzz_support::DiscardLog();
    static Subject subject;
    RaceFare& p = *subject.fare;
    p.SetPosition(Vector3(1, 2, 3));
    p.SetOrientation(Quaternion());
    p.Hold(6);
    p.health = 0.5f;
    uint8_t before[RaceFare::kStateSize];
    Check(p.WriteState(before, sizeof before) == RaceFare::kStateSize);

    p.ReadState(data, int32_t(size > 0x7FFFFFFF ? 0x7FFFFFFF : size));

    Check(p.GetState() >= 0 && p.GetState() <= RaceFare::kHighestState);
    const Vector3 at = p.GetPosition();
    for (float v : {at.x, at.y, at.z, p.GetSpeed(), p.health}) Check(std::isfinite(v));
    Check(p.health >= 0.0f && p.health <= p.maxHealth);
    uint8_t after[RaceFare::kStateSize];
    Check(p.WriteState(after, sizeof after) == RaceFare::kStateSize);
    if (size != size_t(RaceFare::kStateSize)) Check(std::memcmp(before, after, sizeof after) == 0);
    if (std::memcmp(before, after, sizeof after) != 0) {
        Check(std::memcmp(after, data, 4) == 0);
        Check(std::memcmp(after + 32, data + 32, 4) == 0);
    }
    return 0;
}
