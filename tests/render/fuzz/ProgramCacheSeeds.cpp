// Writes the kept-GL-programs fuzz seeds through the device layer's own writer, for the driver
// the fuzz target reads with: programs under generated shader texts, an empty file, and one
// made by another driver.
#include <string>
#include <vector>

#include "platform/gfx/ProgramCache.h"
#include "platform/gfx/ShaderGen.h"
#include "tests/fuzz/FuzzSupport.h"

int main(int argc, char** argv) {
    const fuzz_support::SeedDir seeds(argc, argv);
    gfx::ProgramCache two;
    gfx::VsKey vs{};
    gfx::FsKey fs{};
    two.Put(gfx::ProgramCache::Key(gfx::GenerateFixedVertexShader(vs), gfx::GenerateFragmentShader(fs)),
            gfx::ProgramBinary{0x875F, std::vector<uint8_t>(64, 0x11)});
    two.Put(gfx::ProgramCache::Key("vs", "fs"), gfx::ProgramBinary{0x875F, {1, 2, 3, 4}});
    seeds.Write("two-programs", two.Save("fuzz driver"));
    seeds.Write("no-programs", gfx::ProgramCache().Save("fuzz driver"));
    seeds.Write("another-driver", two.Save("another driver"));
    return 0;
}
