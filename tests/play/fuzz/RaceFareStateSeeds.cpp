// Writes the race fare's state seeds with the fare's own WriteState.
#include <vector>

#include "engine/core/EngineServices.h"
#include "game/play/FareMode.h"
#include "game/traffic/PedestrianType.h"
#include "tests/fuzz/FuzzSupport.h"

int main(int argc, char** argv) {
    const fuzz_support::SeedDir seeds(argc, argv);
    EngineServices none;
    PedestrianType type(SharedString("PED01.VQP"), none);
    PedestrianSite site;
    RaceFare p(type, site);
    // Each call copies the fare's current state into a record of exactly kStateSize bytes and
    // saves it under the given name, so one fare serves every seed.
    const auto write = [&](const char* name) {
        std::vector<uint8_t> record(RaceFare::kStateSize);
        p.WriteState(record.data(), int32_t(record.size()));
        seeds.Write(name, record);
    };
    p.SetPosition(Vector3(-400, 10, 2200));
    p.Hold(FareMode::kPlacedState);
    write("placed");
    // Settings carry over: the waving and riding seeds keep this position and rotation, and differ
    // from each other only in the held state.
    p.SetOrientation(Quaternion(Vector3(0, 1, 0), 0.8f));
    p.Hold(7);
    write("waving");
    p.Hold(9);
    write("riding");
    return 0;
}
