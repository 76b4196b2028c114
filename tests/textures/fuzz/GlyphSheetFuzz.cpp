// One fuzz input: the bytes of a kept glyph sheet, as a start-up reads them from the user's
// cache folder. A sheet taken back is saved again to the same bytes; one refused leaves the
// sheet given untouched.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/render/Font.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_support::DiscardLog();
    const std::string key = "fuzz-key";
    GlyphSheet sheet;
    sheet.width = -1;
    std::string reason;
    if (LoadGlyphSheet(data, size, key, sheet, reason)) {
        fuzz_support::Check(sheet.pixels.size() == size_t(sheet.width) * size_t(sheet.height));
        fuzz_support::Check(SaveGlyphSheet(key, sheet) == std::vector<uint8_t>(data, data + size));
    } else {
        fuzz_support::Check(sheet.width == -1 && sheet.pixels.empty() && !reason.empty());
    }
    return 0;
}
