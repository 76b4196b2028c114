// One fuzz input: the bytes of the kept GL programs file, as the device reads it from the
// user's cache folder at its first program. A file taken back saves to bytes that read back to
// the same programs; one refused leaves no program behind.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/gfx/ProgramCache.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_support::DiscardLog();
    const std::string driver = "fuzz driver";
    gfx::ProgramCache cache;
    cache.Put("left over", gfx::ProgramBinary{1, {1}});
    std::string why;
    if (cache.Read(data, size, driver, why)) {
        const std::vector<uint8_t> saved = cache.Save(driver);
        gfx::ProgramCache again;
        std::string whyAgain;
        fuzz_support::Check(again.Read(saved.data(), saved.size(), driver, whyAgain) && whyAgain.empty());
        fuzz_support::Check(again.Size() == cache.Size() && again.Save(driver) == saved);
    } else {
        fuzz_support::Check(cache.Size() == 0 && !why.empty());
    }
    return 0;
}
