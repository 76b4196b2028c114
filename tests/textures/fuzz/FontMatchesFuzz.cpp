// One fuzz input: the bytes of fontconfig's kept answers, as the program reads them from the
// user's cache folder at start. Whatever is taken back is saved again and taken back whole.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/font/FontFace.h"
#include "tests/fuzz/FuzzSupport.h"

// fontconfig keeps its configuration for the life of the process; leaks of our own still count.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_support::DiscardLog();
    plat::ForgetFontMatches();
    const size_t taken = plat::LoadFontMatches(data, size);
    fuzz_support::Check(plat::FontconfigQuestions() == 0);
    if (taken > 0) {
        const std::vector<uint8_t> saved = plat::SaveFontMatches();
        plat::ForgetFontMatches();
        fuzz_support::Check(plat::LoadFontMatches(saved.data(), saved.size()) == taken);
    }
    plat::ForgetFontMatches();
    return 0;
}
