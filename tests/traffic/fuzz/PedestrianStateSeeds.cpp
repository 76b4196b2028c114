// Writes the currency pedestrian state seeds with the pedestrian's own WriteState.
#include <memory>
#include <vector>

#include "engine/core/EngineServices.h"
#include "game/traffic/CurrencyPedestrian.h"
#include "game/traffic/PedestrianType.h"
#include "tests/fuzz/FuzzSupport.h"

int main(int argc, char** argv) {
    const fuzz_support::SeedDir seeds(argc, argv);
    EngineServices none;
    PedestrianType type(SharedString("PED01.VQP"), none);
    PedestrianSite site;
    CurrencyPedestrian p(type, site);
    // Each seed is one kStateSize record written from the pedestrian as it stands at that moment,
    // so every later seed builds on the changes before it.
    const auto write = [&](const char* name) {
        std::vector<uint8_t> record(CurrencyPedestrian::kStateSize);
        p.WriteState(record.data(), int32_t(record.size()));
        seeds.Write(name, record);
    };
    p.SetPosition(Vector3(120, 10, -3400));
    p.Hold(6);
    write("standing");
    p.SetOrientation(Quaternion(Vector3(0, 1, 0), 1.2f));
    // State 8 and speed 30 with the current position, orientation and health, so this seed differs
    // from "standing" in state, orientation and speed.
    p.ApplyRecord({8, p.GetPosition(), p.GetOrientation(), 30.0f, p.GetHealth()});
    write("walking_to_cab");
    p.Hold(9);
    // Health 0 puts the bottom of the health range in a seed.
    p.health = 0.0f;
    write("riding");
    return 0;
}
