// Writes the kept-answers fuzz seeds through the font layer's own writer: the default font's
// and the small font's faces (bold and regular Arial), one face, a face that is not found, and
// nothing asked at all.
#include <vector>

#include "platform/font/FontFace.h"
#include "tests/fuzz/FuzzSupport.h"

// fontconfig keeps its configuration for the life of the process; leaks of our own still count.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

int main(int argc, char** argv) {
    const fuzz_support::SeedDir seeds(argc, argv);
    auto Save = [&](const char* name, std::vector<std::pair<const char*, bool>> faces) {
        plat::ForgetFontMatches();
        for (const auto& [family, bold] : faces) plat::FontFace::Open(family, bold, 20);
        seeds.Write(name, plat::SaveFontMatches());
    };
    Save("arial-both", {{"Arial", true}, {"Arial", false}});
    Save("arial-bold", {{"Arial", true}});
    Save("missing-face", {{"No Such Face", false}});
    Save("nothing-asked", {});
    return 0;
}
