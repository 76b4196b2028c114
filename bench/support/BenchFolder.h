// The set-up the scene benchmarks share: a fresh temporary folder the program works in (the
// engine's log silenced while it lives), the cars written into it and read as the game reads
// them. Header-only; the programs that include it link the data writers and the game libraries.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "bench/support/BenchSupport.h"
#include "engine/core/Debugger.h"
#include "engine/core/Engine.h"
#include "game/vehicles/CarCatalogue.h"
#include "game/vehicles/CarDefinition.h"
#include "tools/demo/DemoTree.h"
#include "tools/writers/CarWriter.h"
#include "tools/writers/MeshShapes.h"
#include "tools/writers/MeshWriter.h"

namespace benchsupport {

// "/tmp/<prefix>_XXXXXX", made at construction and removed with all it holds at destruction.
// enter: the program's current folder becomes it at once (else call Enter when it is filled).
class ScratchFolder {
public:
    explicit ScratchFolder(const char* prefix, bool enter = true) {
        Debugger::Instance().SetView(&view_);
        std::string name = std::string("/tmp/") + prefix + "_XXXXXX";
        if (!mkdtemp(name.data())) std::abort();
        path = name;
        if (enter) Enter();
    }
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::current_path("/tmp", ec);
        std::filesystem::remove_all(path, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    void Enter() const { std::filesystem::current_path(path); }

    std::filesystem::path path;

private:
    NullView view_;
};

// Reads every car definition in the current folder, this thread standing as the main one.
inline void LoadCars() {
    ZKEngine::Instance().mainThread = Thread::Current();
    CarDefinition::LoadAll();
}

// The demo's cars, as metrofare-demo writes them, into the current folder; aborts on failure.
inline void WriteDemoCars() {
    bool cars = false;
    for (const tools::DemoStep& step : tools::DemoSteps())
        if (std::string(step.name) == "cars") cars = step.write(".");
    if (!cars) std::abort();
}

// A car named Taxi from the given definition, with a box body of the given half extents and
// 12-sided wheels of the given radius; read back and checked valid.
inline const CarDefinition* WriteTaxi(const tools::VqcCar& car, const Vector3& halfBody, float wheelRadius) {
    std::filesystem::create_directories("Vehicles/Taxi");
    tools::WriteVqc(SharedString("Vehicles/Taxi.VQC"), car);
    tools::WriteZkm("Vehicles/Taxi/Chassis0.ZKM", tools::CarChassisModel("Body.ZKT", halfBody, 0.0f));
    const tools::ZkmModel wheel = tools::WheelModel("Wheel.ZKT", 12, wheelRadius, 1.5f);
    tools::WriteZkm("Vehicles/Taxi/FrontWheel.ZKM", wheel);
    tools::WriteZkm("Vehicles/Taxi/BackWheel.ZKM", wheel);
    LoadCars();
    const CarDefinition* taxi = CarCatalogue::Instance().FindByName(SharedString("Taxi"));
    if (!taxi || !taxi->IsValid()) std::abort();
    return taxi;
}

} // namespace benchsupport
