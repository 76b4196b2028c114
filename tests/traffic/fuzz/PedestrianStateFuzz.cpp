// One fuzz input: a currency pedestrian's state record from a peer. Whatever the bytes, the
// pedestrian keeps a state of 0..10, finite numbers and a health within 0 and its maximum; a
// record it refuses changes nothing, and one it takes gives back its state and speed byte for
// byte.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/core/EngineServices.h"
#include "game/traffic/CurrencyPedestrian.h"
#include "game/traffic/PedestrianType.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

struct Subject {
    Subject() : type(SharedString("PED01.VQP"), none) { pedestrian = std::make_unique<CurrencyPedestrian>(type, site); }
    EngineServices none;
    PedestrianType type;
    PedestrianSite site;
    std::unique_ptr<CurrencyPedestrian> pedestrian;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_support::DiscardLog();
    static Subject subject;
    CurrencyPedestrian& p = *subject.pedestrian;
    p.SetPosition(Vector3(1, 2, 3));
    p.SetOrientation(Quaternion());
    p.Hold(6);
    p.health = 0.5f;
    uint8_t before[CurrencyPedestrian::kStateSize];
    fuzz_support::Check(p.WriteState(before, sizeof before) == CurrencyPedestrian::kStateSize);

    p.ReadState(data, int32_t(size > 0x7FFFFFFF ? 0x7FFFFFFF : size));

    fuzz_support::Check(p.GetState() >= 0 && p.GetState() <= CurrencyPedestrian::kHighestState);
    const Vector3 at = p.GetPosition();
    for (float v : {at.x, at.y, at.z, p.GetSpeed(), p.health}) fuzz_support::Check(std::isfinite(v));
    fuzz_support::Check(p.health >= 0.0f && p.health <= p.GetMaxHealth());
    uint8_t after[CurrencyPedestrian::kStateSize];
    fuzz_support::Check(p.WriteState(after, sizeof after) == CurrencyPedestrian::kStateSize);
    if (size != size_t(CurrencyPedestrian::kStateSize)) fuzz_support::Check(std::memcmp(before, after, sizeof after) == 0);
    // A record taken brings its state and speed exactly as sent, and its health kept within 0
    // and the pedestrian's maximum (a peer never sends more; a record that does still moves the
    // pedestrian).
    if (std::memcmp(before, after, sizeof after) != 0) {
        fuzz_support::Check(std::memcmp(after, data, 4) == 0);
        fuzz_support::Check(std::memcmp(after + 32, data + 32, 4) == 0);
        float sent;
        std::memcpy(&sent, data + 36, 4);
        fuzz_support::Check(p.health == std::clamp(sent, 0.0f, p.GetMaxHealth()));
    }
    return 0;
}
