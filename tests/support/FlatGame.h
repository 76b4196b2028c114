#pragma once
// A game on the flat test world with the test taxi: the tree written in the working directory,
// the game loaded whole.
#include "game/play/Game.h"
#include "game/vehicles/CarCatalogue.h"
#include "game/vehicles/CarDefinition.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VehicleTestSupport.h"
#include "tests/support/WorldTestSupport.h"
#include "tools/writers/WorldWriter.h"

namespace testing_support {

// The flat world (+- half) as "Maps\World.VQW" and the test taxi under "Vehicles", the car
// kinds loaded: the taxi's definition, null when either was not written or did not load.
inline const CarDefinition* WriteFlatCityWithTaxi(const TempWorkDir& dir, float half = 4000.0f) {
    std::filesystem::create_directories(std::filesystem::path(dir.Path()) / "Maps");
    if (!tools::WriteWorld(dir.Path() + "/Maps/World.VQW", world_testing::FlatWorld(half))) return nullptr;
    vehicle_test::WriteCar("Taxi", vehicle_test::Taxi());
    CarDefinition::LoadAll();
    return CarCatalogue::Instance().FindByName(SharedString("Taxi"));
}

// Runs the game's loading steps to the end (bounded); whether it is ready.
inline bool LoadWhole(Game& game) {
    for (int calls = 0; !game.IsReady() && calls < 1000; ++calls) game.Load();
    return game.IsReady();
}

} // namespace testing_support
