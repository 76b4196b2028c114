/*
 * Exercises the engine's binary file layer inside a temporary working directory. FileReader and
 * FileWriter round-trip little-endian values and length-prefixed strings. Reads past the end, or
 * after a failed open, yield zeros while the position still advances, and buffered reads, skips
 * and seeks must agree byte for byte with the file on disk. Backslash paths resolve
 * case-insensitively and prefer an exact spelling, and FileWriter keeps an existing file's on-disk
 * spelling. ListFiles, plat::WildcardMatch and TextFileWriter are also checked for order, matching
 * and text output.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/core/FileStream.h"
#include "platform/sys/Paths.h"
#include "tests/support/TestSupport.h"

using testing_support::TempWorkDir;

namespace {
// Low byte first, so Le32(0x1000) gives the bytes 00 10 00 00.
std::string Le32(uint32_t v) {
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}
} // namespace

TEST(FileReader, Zk2HeaderNeedsTenBytesThenMagic) {
    TempWorkDir dir;
    dir.WriteBytes("nine.bin", "ZK2" + Le32(0x1000) + "xx");
    dir.WriteBytes("ten.bin", "ZK2" + Le32(0x1000) + "xxx");
    dir.WriteBytes("magic.bin", "ZK3" + Le32(0x1000) + "xxx");
    uint32_t version = 0;
    // Nine bytes are one short of the ten the header needs, and this fails with code 1 just like a
    // missing file.
    EXPECT_EQ(FileReader(SharedString("nine.bin")).CheckZK2Header(version), 1);
    EXPECT_EQ(FileReader(SharedString("missing.bin")).CheckZK2Header(version), 1);
    // The wrong magic is reported as code 2 only because the file reaches the full ten bytes.
    EXPECT_EQ(FileReader(SharedString("magic.bin")).CheckZK2Header(version), 2);
    EXPECT_EQ(FileReader(SharedString("ten.bin")).CheckZK2Header(version), 0);
    // The four bytes after the magic, read little-endian, come back as the version.
    EXPECT_EQ(version, 0x1000u);
    EXPECT_EQ(FileReader(SharedString("missing.bin")).Length(), -1);
}

TEST(FileStreams, ValuesRoundTripLittleEndianAndInvertedStringsAreComplements) {
    TempWorkDir dir;
    {
        FileWriter w(SharedString("data.bin"));
        ASSERT_TRUE(w.IsOpen());
        w.WriteU8(0xAB);
        w.WriteU16(0x1234);
        w.WriteU32(0xDEADBEEF);
        w.WriteFloat(1.5f);
        w.WriteDouble(-2.25);
        w.WriteInvertedString(SharedString("Hi"));
        w.WriteString(SharedString("plain"));
        w.WriteLine(SharedString("line"));
    }
    std::string bytes = dir.ReadBytes("data.bin");
    // The U8 takes offset 0, so the U16 sits at offsets 1 and 2 with its low byte first.
    EXPECT_EQ(bytes.substr(1, 2), std::string("\x34\x12", 2));
    // Only the characters are complemented; the length prefix stays a plain little-endian count.
    std::string expectedInverted = Le32(2) + std::string{char(~'H'), char(~'i')};
    // Offset 19 is 1 + 2 + 4 + 4 + 8, the sizes of the five values written before the string.
    EXPECT_EQ(bytes.substr(19, 6), expectedInverted);

    FileReader r(SharedString("data.bin"));
    EXPECT_EQ(r.ReadU8(), 0xAB);
    EXPECT_EQ(r.ReadU16(), 0x1234);
    EXPECT_EQ(r.ReadU32(), 0xDEADBEEFu);
    EXPECT_EQ(r.ReadFloat(), 1.5f);
    EXPECT_EQ(r.ReadDouble(), -2.25);
    EXPECT_EQ(r.ReadInvertedString(), "Hi");
    EXPECT_EQ(r.ReadString(), "plain");
    // The text from WriteLine reads back through ReadString, so it carries the same length prefix.
    EXPECT_EQ(r.ReadString(), "line");
    EXPECT_EQ(r.ReadU8(), 0);
    // The zero just read is a real byte that WriteLine left after its string, since it brings the
    // position exactly to the length.
    EXPECT_EQ(r.Position(), r.Length());
    EXPECT_FALSE(r.Failed());
}

TEST(FileReader, HugeStringLengthFailsCleanlyAndLaterReadsGiveZeros) {
    TempWorkDir dir;
    // The length prefix claims far more than the 7 bytes that follow it.
    dir.WriteBytes("bad.bin", Le32(0x7FFFFFF0) + "abc" + Le32(77));
    FileReader r(SharedString("bad.bin"));
    EXPECT_EQ(r.ReadString(), "");
    EXPECT_TRUE(r.Failed());
    // After the failure, the bytes still left in the file are no longer delivered.
    EXPECT_EQ(r.ReadU32(), 0u);

    dir.WriteBytes("bad2.bin", Le32(0xFFFFFFFF));
    FileReader r2(SharedString("bad2.bin"));
    EXPECT_EQ(r2.ReadInvertedString(), "");
    EXPECT_TRUE(r2.Failed());
}

TEST(FileReader, ReadsPastTheEndGiveZerosAndAdvance) {
    TempWorkDir dir;
    dir.WriteBytes("short.bin", "\x01\x02");
    FileReader r(SharedString("short.bin"));
    // The two missing high bytes read as zero, and the position still moves by four, past the
    // two-byte end.
    EXPECT_EQ(r.ReadU32(), 0x0201u);
    EXPECT_EQ(r.Position(), 4);
    EXPECT_EQ(r.ReadU16(), 0);
    EXPECT_EQ(r.Position(), 6);
    // Seeking back inside the file brings real bytes again after the overrun.
    r.Seek(1);
    EXPECT_EQ(r.ReadU8(), 2);
}

TEST(FileReader, FindDoesNotBackUpAfterAMismatch) {
    TempWorkDir dir;
    dir.WriteBytes("aaab.bin", "AAAB");
    dir.WriteBytes("axaab.bin", "AxAABz");
    const char pattern[] = {'A', 'A', 'B'};
    FileReader a(SharedString("aaab.bin"));
    // After 'A','A' meets a third 'A', the scan does not restart at the second 'A', so the match
    // at offset 1 is missed.
    EXPECT_FALSE(a.Find(pattern, 3));
    FileReader b(SharedString("axaab.bin"));
    EXPECT_TRUE(b.Find(pattern, 3));
    // The match sits at offsets 2 to 4, and the reader stops just after it.
    EXPECT_EQ(b.Position(), 5);
    FileReader c(SharedString("axaab.bin"));
    // A limit of two bytes ends the search before the match.
    EXPECT_FALSE(c.FindWithin(pattern, 3, 2));
    // An empty pattern counts as found.
    EXPECT_TRUE(FileReader(SharedString("aaab.bin")).Find(pattern, 0));
}

TEST(FileReader, MixedReadsAcrossBufferBoundariesMatchTheFile) {
    TempWorkDir dir;
    std::string bytes(300000, '\0');
    // A non-repeating byte pattern makes any misplaced byte show up in the comparison.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 131u) >> 3);
    dir.WriteBytes("big.bin", bytes);
    FileReader r(SharedString("big.bin"));
    // The buffer is far smaller than the 70000-byte reads, and the small reads keep crossing its
    // edges.
    r.SetBuffer(1000);
    size_t pos = 0;
    std::string chunk(70000, '\0');
    int step = 0;
    // The loop stops while a full 70000-byte read still fits, so every byte compared is real file
    // data.
    while (pos + 70000 < bytes.size()) {
        // The count uses step after the increment: step 0 reads 1 + 1 % 13 = 2 bytes, and every
        // fifth step reads 70000.
        int n = (step++ % 5 == 4) ? 70000 : 1 + step % 13;
        r.Read(chunk.data(), n);
        ASSERT_EQ(0, std::memcmp(chunk.data(), bytes.data() + pos, size_t(n))) << "at " << pos;
        pos += size_t(n);
        if (step % 7 == 0) {
            r.Skip(3);
            pos += 3;
        }
    }
}

TEST(Paths, ResolutionIsCaseInsensitiveAndDirectoriesAreNotFiles) {
    TempWorkDir dir;
    dir.WriteBytes("misc/X.ZKL", "x");
    dir.WriteBytes("Misc2/Sub/File.txt", "y");
    // Backslashes act as separators, and case is ignored in both the folder and the file name.
    EXPECT_TRUE(FileExists(SharedString("MISC\\x.zkl")));
    EXPECT_TRUE(FileExists(SharedString("misc2\\SUB\\file.TXT")));
    // A directory does not count as an existing file.
    EXPECT_FALSE(FileExists(SharedString("Misc")));
    EXPECT_FALSE(FileExists(SharedString("Misc\\Nope.zkl")));
    EXPECT_EQ(FileReader(SharedString("Misc")).Length(), -1);
}

TEST(Paths, WritingReusesTheOnDiskSpellingOrCreatesTheGivenOne) {
    TempWorkDir dir;
    dir.WriteBytes("Misc/Default.VQS", "old");
    {
        // The existing Default.VQS is rewritten in place; no second file with the requested
        // spelling appears.
        FileWriter w(SharedString("MISC\\default.vqs"));
        ASSERT_TRUE(w.IsOpen());
        w.Write("new", 3);
    }
    EXPECT_EQ(dir.ReadBytes("Misc/Default.VQS"), "new");
    EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/Misc/default.vqs"));
    {
        // The folder resolves to the existing Misc, while the new file keeps the name as given.
        FileWriter w(SharedString("misc\\Profile1.VQS"));
        EXPECT_TRUE(w.IsOpen());
    }
    EXPECT_TRUE(std::filesystem::exists(dir.Path() + "/Misc/Profile1.VQS"));
    // A missing folder is not created.
    EXPECT_FALSE(FileWriter(SharedString("NoDir\\x.bin")).IsOpen());
}

TEST(ListFiles, OrdersAndMatchesAsTheEngineExpects) {
    TempWorkDir dir;
    // The directory Folder.ZKL is included to show that directories match the pattern as well.
    for (const char* n : {"b.ZKL", "a.zkl", "A.ZKL", "B.ZKL", "c.zklx", "notes.txt"}) dir.WriteBytes(std::string("misc/") + n, "");
    std::filesystem::create_directories(dir.Path() + "/misc/Folder.ZKL");

    std::vector<SharedString> sorted = ListFiles(SharedString("Misc\\*.ZKL"), true);
    std::vector<std::string> names;
    for (auto& s : sorted) names.emplace_back(s.c_str());
    // Sorted order is by byte value, so uppercase names and 'F' come before 'a'; c.zklx and
    // notes.txt do not match.
    EXPECT_EQ(names, (std::vector<std::string>{"A.ZKL", "B.ZKL", "Folder.ZKL", "a.zkl", "b.ZKL"}));

    std::vector<SharedString> unsorted = ListFiles(SharedString("MISC\\*.zkl"), false);
    names.clear();
    for (auto& s : unsorted) names.emplace_back(s.c_str());
    // Without sorting, the listing still comes in a fixed order, with the case variants of a name
    // side by side.
    EXPECT_EQ(names, (std::vector<std::string>{"A.ZKL", "a.zkl", "B.ZKL", "b.ZKL", "Folder.ZKL"}));

    EXPECT_TRUE(ListFiles(SharedString("Nowhere\\*.ZKL"), true).empty());
    // '?' matches exactly one character: A, B, a and b match, and Folder does not.
    EXPECT_EQ(ListFiles(SharedString("misc\\?.ZKL"), true).size(), 4u);
    EXPECT_TRUE(plat::WildcardMatch("Wave*.wav", "WAVE01.WAV"));
    // The pattern has to match through to the end of the name.
    EXPECT_FALSE(plat::WildcardMatch("*.ZKL", "x.ZKLX"));
}

TEST(TextFileWriter, FlushEachPutsEveryLineOnDiskAtOnceWithCrLf) {
    TempWorkDir dir;
    TextFileWriter w(SharedString("zkConsole.log"), true);
    w.WriteLine(SharedString("first"));
    // Each line ends in CR LF and reaches the disk before WriteLine returns.
    EXPECT_EQ(dir.ReadBytes("zkConsole.log"), "first\r\n");
    // The value prints as signed text, giving "-5", with nothing written between it and the next
    // value.
    w.WriteU32(uint32_t(-5));
    // A float prints with six decimals.
    w.WriteFloat(0.5f);
    EXPECT_EQ(dir.ReadBytes("zkConsole.log"), "first\r\n-50.500000");
    // Strings carry no length; 16-bit values print signed.
    w.WriteU16(0xFFFF);
    // A byte prints as its character, not as a number.
    w.WriteU8('!');
    w.WriteString(SharedString("ab"));
    w.WriteInvertedString(SharedString("ab"));
    EXPECT_EQ(dir.ReadBytes("zkConsole.log"), ("first\r\n-50.500000-1!ab" + std::string{char(~'a'), char(~'b')}));
    // The text writer cannot open a file in a missing folder.
    TextFileWriter nowhere(SharedString("NoDir\\x.log"), true);
    EXPECT_FALSE(nowhere.IsOpen());
    nowhere.WriteLine(SharedString("dropped")); // no effect, no crash
}

TEST(FileReader, RandomReadsSkipsAndSeeksAgreeWithTheFile) {
    // Small reads, reads larger than the buffer, backward and forward skips and seeks, in
    // every order: each byte delivered must be the file's (or 0 past its end).
    TempWorkDir dir;
    std::string bytes(200000, '\0');
    // A multiplicative hash gives each position a distinct-looking byte.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 2654435761u) >> 13);
    dir.WriteBytes("mix.bin", bytes);
    uint32_t seed = 12345;
    // A fixed-seed linear congruential generator makes every run, and so every failure, repeat
    // exactly.
    auto next = [&](uint32_t range) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % range;
    };
    auto expected = [&](int64_t at, int32_t n) {
        std::string e(size_t(n), '\0');
        // Expected bytes past the file's end stay zero.
        if (at < int64_t(bytes.size())) bytes.copy(e.data(), std::min<size_t>(size_t(n), bytes.size() - size_t(at)), size_t(at));
        return e;
    };
    // Size 0 keeps the reader's default buffer, and size 1 makes every byte its own refill.
    for (int32_t bufferSize : {0, 1, 7, 1000, 4096}) {
        FileReader r(SharedString("mix.bin"));
        if (bufferSize > 0) r.SetBuffer(bufferSize);
        int64_t pos = 0;
        std::string got(30000, '\0');
        for (int op = 0; op < 3000; ++op) {
            switch (next(6)) {
            case 0: case 1: { // small read
                int32_t n = int32_t(1 + next(16));
                r.Read(got.data(), n);
                ASSERT_EQ(got.substr(0, size_t(n)), expected(pos, n)) << "buffer " << bufferSize << " op " << op << " at " << pos;
                pos += n;
                break;
            }
            case 2: { // read larger than any buffer
                int32_t n = int32_t(5000 + next(25000));
                r.Read(got.data(), n);
                ASSERT_TRUE(got.compare(0, size_t(n), expected(pos, n)) == 0) << "buffer " << bufferSize << " op " << op << " at " << pos;
                pos += n;
                break;
            }
            case 3: { // skip backwards or forwards
                // The skip spans -400 to 199, so backward skips come often.
                int32_t n = int32_t(next(600)) - 400;
                r.Skip(n);
                // The model clamps at zero because a backward skip is expected to stop at the
                // start of the file.
                pos = std::max<int64_t>(0, pos + n);
                break;
            }
            case 4: { // absolute seek, sometimes past the end
                // A seek can land up to 2000 bytes past the end, after which reads must give
                // zeros.
                int32_t to = int32_t(next(uint32_t(bytes.size()) + 2000));
                r.Seek(to);
                pos = to;
                break;
            }
            default: {
                char b = char(r.ReadU8());
                ASSERT_EQ(std::string(1, b), expected(pos, 1)) << "op " << op;
                ++pos;
            }
            }
            // The position is compared after every operation, so drift shows at the step that
            // caused it.
            ASSERT_EQ(r.Position(), pos);
        }
        EXPECT_FALSE(r.Failed());
    }
}

TEST(FileReader, FilesAroundTheDefaultBufferSizeReadWholeThroughItAndAfterASeekBack) {
    // The default buffer is as large as a file smaller than it: reads up to, at and past the
    // end, and again after a seek back to the start, must give the file's bytes, then zeros.
    TempWorkDir dir;
    // The sizes straddle 65536 and include empty and tiny files.
    for (size_t size : {size_t(0), size_t(1), size_t(300), size_t(65535), size_t(65536), size_t(65537), size_t(140000)}) {
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i) bytes[i] = char((i * 2654435761u) >> 11);
        dir.WriteBytes("sized.bin", bytes);
        FileReader r(SharedString("sized.bin"));
        ASSERT_EQ(r.Length(), int32_t(size));
        for (int pass = 0; pass < 2; ++pass) {
            // The five extra bytes start as 'x', so zeros found there prove that Read wrote them.
            std::string got(size + 5, 'x');
            size_t at = 0;
            // The read count runs 1, 4, 13, 40, 121 and onward, wrapping modulo 4099, which mixes
            // small and large reads.
            for (int32_t n = 1; at < got.size(); n = n * 3 % 4099 + 1) {
                const size_t take = std::min(size_t(n), got.size() - at);
                r.Read(got.data() + at, int32_t(take));
                at += take;
            }
            EXPECT_EQ(got.substr(0, size), bytes) << "size " << size << " pass " << pass;
            EXPECT_EQ(got.substr(size), std::string(5, '\0')) << "size " << size << " pass " << pass;
            // The second pass rereads the same bytes after the seek back to the start.
            r.Seek(0);
        }
        EXPECT_FALSE(r.Failed()) << "size " << size;
    }
}

TEST(FileReader, AFailedOpenAndHugeCountsAreSafe) {
    TempWorkDir dir;
    // Every operation on a reader whose open failed gives zeros or false and touches no file.
    FileReader missing(SharedString("Misc\\Nothing.bin"));
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_EQ(missing.ReadU8(), 0);
    EXPECT_EQ(missing.ReadU16(), 0);
    EXPECT_EQ(missing.ReadU32(), 0u);
    EXPECT_EQ(missing.ReadFloat(), 0.0f);
    EXPECT_EQ(missing.ReadDouble(), 0.0);
    char buffer[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    missing.Read(buffer, 8);
    EXPECT_EQ(std::string(buffer, 8), std::string(8, '\0'));
    missing.SkipString();
    EXPECT_FALSE(missing.Find("x", 1));
    EXPECT_EQ(missing.ReadString(), "");
    EXPECT_TRUE(missing.Failed());
    missing.Skip(100);
    missing.Seek(5);
    missing.SetBuffer(16);
    // Seek and SetBuffer on the unopened reader leave its reads returning zeros.
    EXPECT_EQ(missing.ReadU32(), 0u);

    // Counts and skips from a bad file near the 32-bit limit saturate instead of overflowing.
    dir.WriteBytes("small.bin", std::string("ab\0cd", 5));
    FileReader r(SharedString("small.bin"));
    // SkipString stops after a zero byte instead of reading a length prefix: 'a','b','\0' bring
    // the position to 3.
    r.SkipString(); // up to and including the 0 byte
    EXPECT_EQ(r.Position(), 3);
    EXPECT_EQ(r.ReadU8(), 'c');
    // From position 4, adding INT32_MAX saturates at INT32_MAX instead of wrapping negative.
    r.Skip(INT32_MAX);
    EXPECT_EQ(r.Position(), INT32_MAX);
    EXPECT_EQ(r.ReadU32(), 0u);
    // At the saturated position, a read past the end no longer advances.
    EXPECT_EQ(r.Position(), INT32_MAX);
    EXPECT_FALSE(r.FindWithin("c", 1, INT32_MAX));
    // A skip back by INT32_MIN clamps at the start of the file.
    r.Skip(INT32_MIN);
    EXPECT_EQ(r.Position(), 0);
    EXPECT_EQ(r.ReadU8(), 'a');
    // 'd' sits at offset 4, well inside the huge limit.
    EXPECT_TRUE(r.FindWithin("d", 1, INT32_MAX));
}

TEST(Paths, AnExactSpellingWinsOverOtherCaseVariants) {
    TempWorkDir dir;
    dir.WriteBytes("Data/Tex.bin", "mixed");
    dir.WriteBytes("Data/TEX.BIN", "upper");
    dir.WriteBytes("DATA/Tex.bin", "other folder");
    // The two folders and the two file names differ only in case.
    struct Case { const char* path; const char* content; } cases[] = {
        {"Data\\Tex.bin", "mixed"},       // exact at every level
        {"Data\\TEX.BIN", "upper"},
        {"data\\tex.bin", "other folder"}, // no exact match: first in listing order ("DATA", then "TEX.BIN")
        {"DATA\\tex.BIN", "other folder"},
    };
    for (const Case& c : cases) {
        FileReader r{SharedString(c.path)};
        ASSERT_TRUE(r.IsOpen()) << c.path;
        // The buffer is sized from Length, so a wrong file would show up as wrong content or
        // length.
        std::string got(size_t(r.Length()), '\0');
        r.Read(got.data(), r.Length());
        EXPECT_EQ(got, c.content) << c.path;
    }
    // A file made through the layer shows up in the next listing of its folder.
    EXPECT_EQ(ListFiles(SharedString("data\\*.txt"), false).size(), 0u);
    { FileWriter w(SharedString("DATA\\new.txt")); }
    // A listing taken after the write includes the new file, so no stale folder listing is reused.
    EXPECT_EQ(ListFiles(SharedString("data\\*.txt"), false).size(), 1u);
}
