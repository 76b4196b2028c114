// Seeds for the world readers, written by the project's own writers.
#include "tests/fuzz/FuzzSupport.h"
#include "tests/support/WorldTestSupport.h"

namespace {
// Prefixes one byte to the data; the seeds use 0 for world files, 1 for CSS and 2 for camera data.
std::vector<uint8_t> Tagged(uint8_t tag, const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> out{tag};
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}
} // namespace

// Writes each seed by name into the SeedDir built from the command-line arguments.
int main(int argc, char** argv) {
    fuzz_support::SeedDir seeds(argc, argv);
    tools::CityOptions small;
    small.blocks = 3;
    small.drawGroups = 0;
    seeds.Write("city", Tagged(0, tools::WorldBytes(tools::GenerateCity(small))));
    // A flat world is given a crate and a pane kind, a two-phase traffic controller, a crate
    // record and a drop point, so sections the small city leaves out also get bytes.
    tools::WorldFile flat = world_testing::FlatWorld(500.0f);
    const uint32_t crate = world_testing::AddKind(flat, {10, 10, 10}, 0x04, 100.0f, 1);
    const uint32_t pane = world_testing::AddKind(flat, {20, 20, 1}, 0x24, 10.0f, 0, 1);
    world_testing::Place(flat, crate, {0, 10, 0});
    world_testing::Place(flat, pane, {0, 20, 12});
    flat.trafficGraph.nodes.resize(3);
    flat.trafficLights.push_back({{{1, 0}}, {{2, 1}}});
    flat.crates.push_back({6, 0});
    flat.dropPoints.push_back({"Post", 1, {1, 2}});
    seeds.Write("flat", Tagged(0, tools::WorldBytes(flat)));
    seeds.Write("css", Tagged(1, tools::CssBytes({100, 2000, -300})));
    std::vector<CameraRecord> cameras(3);
    cameras[1].sample = SharedString("Shot.WAV");
    // The third camera record gets a non-zero mission and episode, and the second a sample, so the
    // records differ.
    cameras[2].mission = 7;
    cameras[2].episode = 3;
    seeds.Write("cameras", Tagged(2, tools::CameraDataBytes(cameras)));
    return 0;
}
