// One fuzz input: the bytes of a car file, read into a car definition. Whatever the bytes,
// every value read is finite and the light lists fit what the file held.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "engine/core/Engine.h"
#include "game/vehicles/CarDefinition.h"
#include "tests/fuzz/FuzzSupport.h"

// Starts each input from a copy of a default definition, so nothing read from one input carries
// over to the next.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_support::DiscardLog();
    static fuzz_support::ScratchFile file("Fuzz.VQC");
    // Built once, on the first call: the engine's main thread is set before the first
    // CarDefinition is constructed.
    static CarDefinition* const blank = [] {
        ZKEngine::Instance().mainThread = Thread::Current();
        return new CarDefinition("Absent.VQC");  // defaults only
    }();
    CarDefinition d(*blank);
    const bool read = d.ReadCarFile(file.Write(data, size).c_str(), "Fuzz.VQC");
    // Any input of at least 10 bytes that starts with 'V', 'Q', ' ' must read successfully. The
    // size test comes first, so the first three bytes are only looked at when at least 10 exist.
    fuzz_support::Check(read || size < 10 || data[0] != 'V' || data[1] != 'Q' || data[2] != ' ');
    const CarHandling& h = d.handling;
    for (float v : {h.forwardSpeedFactor, h.engineForce, h.weightShiftFactor, h.forwardSteeringLock,
                    h.reverseSteeringLock, h.steeringReferenceSpeed, h.brakeStrength, h.handbrakeStrength,
                    h.steeringSpeedScale, h.reverseSpeedFactor, h.steeringExponent, h.spareA,
                    h.minimumSteeringFactor, h.massValue, h.spareB})
        fuzz_support::Check(std::isfinite(v));
    for (const Vector3& w : d.wheelPoints) fuzz_support::Check(IsFinite(w));
    fuzz_support::Check(IsFinite(d.doorPoint1) && IsFinite(d.wheelCentre));
    const size_t halos = d.haloListA.size() + d.haloListB.size() + d.haloListC.size();
    // The three halo lists together may hold at most one entry per 15 input bytes; 100 bytes allow
    // 6.
    fuzz_support::Check(halos * 15 <= size);
    for (const std::vector<HaloPoint>* list : {&d.haloListA, &d.haloListB, &d.haloListC})
        for (const HaloPoint& p : *list) fuzz_support::Check(IsFinite(p.position) && p.values[3] == 1.0f);
    // The name can be no longer than the input itself.
    fuzz_support::Check(d.displayName.Length() <= int32_t(size));
    return 0;
}
