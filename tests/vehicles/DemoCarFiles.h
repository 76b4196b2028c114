#pragma once
// The demo tree's cars, written into a test's directory as metrofare-demo writes them.
#include <filesystem>
#include <string>

#include "tests/support/WorldLoading.h"
#include "tools/demo/DemoTree.h"
#include "tools/writers/WorldWriter.h"

namespace vehicle_test {

// Writes the demo's "cars" step under the current directory; false when it is missing or fails.
inline bool WriteDemoCars() {
    for (const tools::DemoStep& step : tools::DemoSteps())
        if (std::string(step.name) == "cars") return step.write(".");
    return false;
}

// The demo city's blocks and roads, twelve blocks a side: streets of more than 11,000 units,
// long enough for ten seconds at the fastest car's speed.
inline tools::CityOptions LongStreets() {
    tools::CityOptions o;
    o.blocks = 12;
    o.props = false;
    // Roads wide enough for a hard turn at full speed to stay off the kerbs.
    o.blockSize = 800.0f;
    o.roadWidth = 160.0f;
    return o;
}

// The demo cars and a city of long streets written under the current directory and the city
// loaded into `world`; false when any step fails.
inline bool LoadDemoCarsOnLongStreets(World& world) {
    if (!WriteDemoCars()) return false;
    std::filesystem::create_directories("Maps");
    return tools::WriteWorld("Maps/World.VQW", tools::GenerateCity(LongStreets())) &&
           testing_support::LoadWholeWorld(world);
}

// The four demo cars in name order.
inline const char* const DemoCarNames[4] = {"AmbulanceVan", "CabMetro", "PoliceCruiser", "RacerZZ"};

} // namespace vehicle_test
