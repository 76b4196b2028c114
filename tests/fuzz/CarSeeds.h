#pragma once
// Car file seeds: one file of the car in each of the given versions ("version-N"), then the car
// in the current version without wheels or lights ("bare").
#include <cstdint>
#include <initializer_list>
#include <string>

#include "tests/fuzz/FuzzSupport.h"
#include "tools/writers/CarWriter.h"

namespace fuzz_support {

inline void WriteCarSeeds(const SeedDir& seeds, tools::VqcCar car, std::initializer_list<uint32_t> versions) {
    for (uint32_t version : versions) {
        car.version = version;
        seeds.Write("version-" + std::to_string(version), tools::VqcBytes(car));
    }
    car.version = 0x30;
    car.frontWheels.clear();
    car.backWheels.clear();
    for (auto& list : car.halos) list.clear();
    seeds.Write("bare", tools::VqcBytes(car));
}

} // namespace fuzz_support
