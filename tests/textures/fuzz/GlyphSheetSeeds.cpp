// Writes the kept-glyph-sheet fuzz seeds through the font layer's own writer, under the key the
// fuzz target reads with: the small font's whole sheet, a digits-only sheet, an empty one, and
// one saved under another key.
#include <vector>

#include "engine/render/Font.h"
#include "tests/fuzz/FuzzSupport.h"

// fontconfig keeps its configuration for the life of the process; leaks of our own still count.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

int main(int argc, char** argv) {
    const fuzz_support::SeedDir seeds(argc, argv);
    GlyphSheet small, digits;
    BuildGlyphSheet(kFontAll, "Arial", 8, false, false, small);
    BuildGlyphSheet(kFontDigits, "Arial", 6, true, true, digits);
    GlyphSheet empty;
    empty.width = empty.height = 1;
    empty.pixels.assign(1, 0);
    seeds.Write("arial-8", SaveGlyphSheet("fuzz-key", small));
    seeds.Write("digits-6-bold-underlined", SaveGlyphSheet("fuzz-key", digits));
    seeds.Write("one-texel", SaveGlyphSheet("fuzz-key", empty));
    seeds.Write("another-key", SaveGlyphSheet("another key", digits));
    return 0;
}
