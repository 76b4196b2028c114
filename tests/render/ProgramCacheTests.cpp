// GL programs kept between runs as the driver's binaries: the kept file's reader and writer,
// and devices made one after another that take back what an earlier one kept, drawing the same
// pixels as programs compiled from their texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/gfx/Device.h"
#include "platform/gfx/ProgramCache.h"

using namespace gfx;

namespace {

// Moves the bytes in, so callers can pass a braced list such as {1, 2, 3} without a copy being
// kept.
ProgramBinary Binary(uint32_t format, std::vector<uint8_t> bytes) {
    ProgramBinary b;
    b.format = format;
    b.bytes = std::move(bytes);
    return b;
}

// Two programs, each keyed by its vertex and fragment texts, saved under the driver text "driver".
// This is the good file that the other tests read back and damage, and the offsets below assume
// that six-byte driver text.
std::vector<uint8_t> TwoPrograms() {
    ProgramCache c;
    c.Put(ProgramCache::Key("vs one", "fs one"), Binary(7, {1, 2, 3}));
    c.Put(ProgramCache::Key("vs two", "fs two"), Binary(9, {4, 5}));
    return c.Save("driver");
}

// Writes v little-endian over four bytes starting at `at`, so 3 becomes 03 00 00 00. The caller
// keeps at + 4 within b, since nothing here grows the vector.
void PutU32At(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

TEST(ProgramCacheFile, ProgramsComeBackUnderTheirShaderTexts) {
    const std::vector<uint8_t> bytes = TwoPrograms();
    ProgramCache c;
    std::string why;
    // A read under the same driver text must succeed and leave why empty. A reason is only given
    // when something is dropped or refused.
    ASSERT_TRUE(c.Read(bytes.data(), bytes.size(), "driver", why)) << why;
    EXPECT_TRUE(why.empty());
    ASSERT_EQ(c.Size(), 2u);
    const ProgramBinary* one = c.Find(ProgramCache::Key("vs one", "fs one"));
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->format, 7u);
    EXPECT_EQ(one->bytes, (std::vector<uint8_t>{1, 2, 3}));
    // The texts are told apart where one ends and the other starts.
    EXPECT_EQ(c.Find(ProgramCache::Key("vs on", "efs one")), nullptr);
    // Saving what was just read gives back the same bytes, so the read keeps every program, its
    // format and its bytes unchanged.
    EXPECT_EQ(c.Save("driver"), bytes);
}

// The two caches hold the same programs, put in opposite orders, so equal output shows the saved
// bytes do not follow insertion order.
TEST(ProgramCacheFile, SavedBytesDoNotDependOnTheOrderProgramsCameIn) {
    ProgramCache a, b;
    a.Put("k1", Binary(1, {1}));
    a.Put("k2", Binary(2, {2}));
    b.Put("k2", Binary(2, {2}));
    b.Put("k1", Binary(1, {1}));
    EXPECT_EQ(a.Save("d"), b.Save("d"));
}

TEST(ProgramCacheFile, AnotherDriversProgramsAreDroppedNotRefused) {
    const std::vector<uint8_t> bytes = TwoPrograms();
    ProgramCache c;
    c.Put("left over", Binary(1, {1}));
    std::string why;
    // A file from another driver is not an error: Read returns true with a reason and empties the
    // cache, including the entry put in before the read.
    EXPECT_TRUE(c.Read(bytes.data(), bytes.size(), "another driver", why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(c.Size(), 0u);
}

TEST(ProgramCacheFile, DamagedFilesAreRefusedWhole) {
    const std::vector<uint8_t> good = TwoPrograms();
    // Offsets in the good file: tag 8, driver length 4 + "driver" 6, count 4, then the programs.
    const size_t countAt = 8 + 4 + 6;
    // The first program begins right after the count, at 18 + 4 = 22, with its key's length.
    const size_t firstKeyLengthAt = countAt + 4;
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
    };
    const Case cases[] = {
        {"empty", [](auto& b) { b.clear(); }},
        {"another tag", [](auto& b) { b[7] = '2'; }},
        {"cut in the head", [](auto& b) { b.resize(countAt + 2); }},
        {"cut in a program", [](auto& b) { b.resize(b.size() - 1); }},
        {"a byte after the last program", [](auto& b) { b.push_back(0); }},
        {"more programs than written", [&](auto& b) { PutU32At(b, countAt, 3); }},
        {"more programs than any device makes", [&](auto& b) { PutU32At(b, countAt, 100000); }},
        {"a key running past the end", [&](auto& b) { PutU32At(b, firstKeyLengthAt, 0xFFFFFFF0u); }},
        {"a driver text running past the end", [](auto& b) { PutU32At(b, 8, uint32_t(b.size())); }},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = good;
        c.damage(bytes);
        ProgramCache cache;
        // Each case starts with an entry already in the cache, so a refused read must also drop
        // what the cache held and not merely add nothing.
        cache.Put("left over", Binary(1, {1}));
        std::string why;
        EXPECT_FALSE(cache.Read(bytes.data(), bytes.size(), "driver", why)) << c.what;
        EXPECT_FALSE(why.empty()) << c.what;
        EXPECT_EQ(cache.Size(), 0u) << c.what;
    }
    // A program without a binary is not one the writer makes.
    ProgramCache c;
    c.Put("k", Binary(1, {}));
    // A program with no bytes is not stored at all, so Size stays 0.
    EXPECT_EQ(c.Size(), 0u);
}

// Devices made one after another, each with its own context, keeping programs in one file.
class KeptPrograms : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so pattern then names a fresh directory for this test
        // alone.
        char pattern[] = "/tmp/metrofare-programs-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        file_ = dir_ + "/cache/gl-programs";  // the folder is made by the first write
        // The kept file's path is process-wide: every device made after this call reads and writes
        // it.
        SetProgramCacheFile(file_);
    }
    void TearDown() override {
        // Cleared before the directory goes, so later tests in this binary do not point at a
        // removed path. The error_code form of remove_all does not throw.
        SetProgramCacheFile("");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    struct Run {
        std::vector<uint32_t> pixels;
        DeviceStats stats;
    };
    // A textured, a coloured and an alpha-tested quad: three programs.
    static Run Draw() {
        constexpr int kSize = 16;
        std::unique_ptr<Device> d = CreateGLDevice(nullptr, kSize, kSize);
        // abort rather than ASSERT, because gtest's ASSERT macros need a function that returns
        // void.
        if (!d) std::abort();
        d->SetRenderState(rs::LIGHTING, 0);
        d->SetRenderState(rs::CULLMODE, cull::NONE);
        d->SetRenderState(rs::ZENABLE, 0);
        d->Clear(clear::TARGET, 0xFF102030u, 1.0f, 0);
        Texture* t = d->CreateTexture(2, 2, 1, format::A8R8G8B8, Pool::MANAGED);
        // Alphas 0xFF, 0x80, 0xFF and 0x00. With the test below (alpha greater than 0x40), the
        // first three texels pass and the last is discarded.
        const uint32_t texels[4] = {0xFFFF0000u, 0x8000FF00u, 0xFF0000FFu, 0x00FFFFFFu};
        // A pitch of 8 bytes: two texels of four bytes per row.
        d->UpdateTexture(t, 0, texels, 8);
        struct V {
            float x, y, z, rhw;
            uint32_t diffuse;
            float u, v;
        };
        auto quad = [&](float x0, float y0, float x1, float y1, uint32_t c) {
            // Pre-transformed vertices in triangle-strip order, at depth 0.5 with rhw 1, mapping
            // the whole texture from (0,0) to (1,1) over the quad.
            const V v[4] = {{x0, y0, 0.5f, 1, c, 0, 0}, {x1, y0, 0.5f, 1, c, 1, 0}, {x0, y1, 0.5f, 1, c, 0, 1},
                            {x1, y1, 0.5f, 1, c, 1, 1}};
            d->SetVertexShader(fvf::XYZRHW | fvf::DIFFUSE | (1u << fvf::TEXCOUNT_SHIFT));
            d->DrawPrimitiveUP(prim::TRIANGLESTRIP, 2, v, sizeof(V));
        };
        d->SetTexture(0, t);
        d->SetTextureStageState(0, tss::COLOROP, top::MODULATE);
        quad(0, 0, 8, 8, 0xFFFFFFFFu);
        d->SetTexture(0, nullptr);
        // With no texture and a different colour op, this quad needs a second program. The alpha
        // test below makes a third.
        d->SetTextureStageState(0, tss::COLOROP, top::SELECTARG2);
        quad(8, 0, 16, 8, 0xFF40C080u);
        d->SetTexture(0, t);
        d->SetTextureStageState(0, tss::COLOROP, top::MODULATE);
        d->SetRenderState(rs::ALPHATESTENABLE, 1);
        d->SetRenderState(rs::ALPHAREF, 0x40);
        d->SetRenderState(rs::ALPHAFUNC, cmp::GREATER);
        quad(0, 8, 16, 16, 0xFFFFFFFFu);
        Run r;
        r.pixels.resize(kSize * kSize);
        d->ReadPixels(true, 0, 0, kSize, kSize, r.pixels.data());
        r.stats = d->Stats();
        d->ReleaseTexture(t);
        return r;  // the device goes here, writing what it made new
    }

    std::string dir_, file_;
};

TEST_F(KeptPrograms, ALaterDeviceTakesTheProgramsBackAndDrawsTheSamePixels) {
    const Run first = Draw();
    // programsBuilt counts every program the device made, whether compiled or taken back.
    // programsKept counts only those taken from the file.
    EXPECT_EQ(first.stats.programsBuilt, 3u);
    EXPECT_EQ(first.stats.programsKept, 0u);
    ASSERT_TRUE(std::filesystem::exists(file_));
    const Run second = Draw();
    EXPECT_EQ(second.stats.programsBuilt, 3u);
    // The second device finds all three programs in the file the first one wrote when it was
    // destroyed.
    EXPECT_EQ(second.stats.programsKept, 3u);
    EXPECT_EQ(second.pixels, first.pixels);

    // Without a kept file the device compiles as it always did.
    SetProgramCacheFile("");
    // With the path cleared, nothing is taken back, yet the pixels match those drawn with kept
    // programs.
    const Run compiled = Draw();
    EXPECT_EQ(compiled.stats.programsKept, 0u);
    EXPECT_EQ(compiled.pixels, first.pixels);
}

TEST_F(KeptPrograms, DamagedOrForeignFilesAreReplacedWithWorkingOnes) {
    const Run reference = Draw();
    // The file as the reference run left it, holding all three programs.
    const std::vector<uint8_t> good = ProgramCache::ReadFile(file_);
    ASSERT_FALSE(good.empty());
    std::vector<uint8_t> flipped = good;
    flipped[flipped.size() - 1] ^= 0x5A;  // the last binary's last byte: the driver refuses it
    std::vector<uint8_t> cut(good.begin(), good.begin() + long(good.size() / 2));
    const std::vector<uint8_t> garbage(300, 0xAB);
    struct Case {
        const char* what;
        const std::vector<uint8_t>* bytes;
        uint64_t kept;  // programs still taken from it
    };
    // The flipped file is still well formed, so only its last binary is refused and the other two
    // are kept. A cut or foreign file is refused whole. In each case the next device takes all
    // three back, which shows the damaged run rewrote the file.
    for (const Case& c : {Case{"a binary the driver refuses", &flipped, 2}, Case{"cut", &cut, 0},
                          Case{"not a program file", &garbage, 0}}) {
        {
            // The inner scope closes the stream, so the bytes are written before Draw's device
            // reads the file.
            std::ofstream out(file_, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(c.bytes->data()), std::streamsize(c.bytes->size()));
        }
        const Run damaged = Draw();
        EXPECT_EQ(damaged.pixels, reference.pixels) << c.what;
        EXPECT_EQ(damaged.stats.programsBuilt, 3u) << c.what;
        EXPECT_EQ(damaged.stats.programsKept, c.kept) << c.what;
        const Run after = Draw();
        EXPECT_EQ(after.stats.programsKept, 3u) << c.what;
        EXPECT_EQ(after.pixels, reference.pixels) << c.what;
    }
}

}  // namespace
