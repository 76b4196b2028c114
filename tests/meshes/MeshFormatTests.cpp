// .ZKM and .ZKA reading: a hand-built file read field by field, the reader's corrections
// (texture names, the environment cube, grouped parts, models without collision meshes),
// and refusal of short, cut, lying and too deeply nested files with their messages.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/core/Memory.h"
#include "engine/render/BoneAnimation.h"
#include "engine/render/TextureTypes.h"
#include "engine/render/ZkmFormat.h"
#include "tests/support/TestSupport.h"
#include "tools/writers/MeshWriter.h"

using testing_support::LogCapture;
using testing_support::TempWorkDir;

namespace {

// Hands out one distinct handle per texture load and a cube handle when asked to have one.
class FakeTextures : public zkm::TextureSource {
public:
    // Records each requested name and share flag, then hands back a new handle. Handles are kept
    // in load order, so Handle(i) is the handle of the i-th load. Each handle is a separate heap
    // object, so the pointers the reader stores stay the same when the vector grows.
    TextureHandle* Load(const SharedString& name, bool share) override {
        loaded.push_back(std::string(name.View()));
        shared.push_back(share);
        handles.push_back(std::make_unique<TextureHandle>());
        return handles.back().get();
    }
    // Counts every request and returns the one shared cube handle only when haveCube is set;
    // otherwise it returns null, so the reader's fallback path can be exercised.
    TextureHandle* EnvironmentCube() override {
        ++cubeRequests;
        return haveCube ? &cube : nullptr;
    }
    // Index by load order, with no bounds check; a test must only ask for loads that actually
    // happened.
    TextureHandle* Handle(size_t i) { return handles[i].get(); }

    std::vector<std::string> loaded;
    std::vector<bool> shared;
    std::vector<std::unique_ptr<TextureHandle>> handles;
    TextureHandle cube;
    bool haveCube = false;
    int cubeRequests = 0;
};

// Byte-for-byte copy, because the temp directory writes files from a string.
std::string Str(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

struct Loaded {
    bool ok = false;
    MeshRecord record;
};

// Every call overwrites the same Model.ZKM, and the record's name is what the reader opens and
// what its log messages quote. The bool arguments are stored as 1 or 0.
Loaded ReadBytes(TempWorkDir& dir, const std::vector<uint8_t>& bytes, FakeTextures& textures, bool share = true,
                 bool environmentStage1 = false) {
    dir.WriteBytes("Model.ZKM", Str(bytes));
    Loaded l;
    l.record.name = "Model.ZKM";
    l.record.share = share ? 1 : 0;
    l.record.environmentStage1 = environmentStage1 ? 1 : 0;
    l.ok = zkm::ReadMesh(l.record, textures);
    return l;
}

tools::ZkmVertex V(float x, float y, float z) {
    tools::ZkmVertex v;
    v.position = {x, y, z};
    // Normal along -z; every other vertex field keeps its default.
    v.normal = {0, 0, -1};
    return v;
}

// One textured triangle in a node with its own collision mesh and one direct part.
tools::ZkmModel Triangle() {
    tools::ZkmModel m;
    m.textures = {"Tri.ZKT"};
    m.materials.resize(1);
    // Stage 0 of the only material uses texture 0.
    m.materials[0].textures[0] = 0;
    m.shaders.resize(1);
    m.vertices = {V(0, 0, 0), V(1, 0, 0), V(0, 1, 0)};
    m.indices = {0, 1, 2};
    tools::ZkmNode n;
    n.name = "Body";
    n.collisionPositions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    n.collisionIndices = {0, 1, 2};
    tools::ZkmPart p;
    // The first pair selects from the index list and the last pair from the vertices (start,
    // count), as the grouped-part and lying-file tests show: {0,3,0,3} covers all three of each.
    p.ranges = {{0, 3, 0, 3}};
    n.parts = {p};
    m.nodes = {n};
    return m;
}

// Each test gets its own temp directory, fresh fake textures and a capture of the log.
class MeshFile : public ::testing::Test {
protected:
    TempWorkDir dir;
    FakeTextures textures;
    LogCapture log;
};

// Bytes put down one by one as the format lays them out, independent of the writer.
class Golden {
public:
    Golden& Raw(std::initializer_list<uint8_t> v) { b.insert(b.end(), v); return *this; }
    // Little-endian: 0x50 is written as 50 00 00 00.
    Golden& U32(uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i))); return *this; }
    // Puts down the float's bit pattern unchanged.
    Golden& F(float f) { uint32_t v; memcpy(&v, &f, 4); return U32(v); }
    // A 32-bit length followed by the characters, with no terminator.
    Golden& S(const std::string& s) { U32(uint32_t(s.size())); b.insert(b.end(), s.begin(), s.end()); return *this; }
    std::vector<uint8_t> b;
};

TEST_F(MeshFile, AHandBuiltFileReadsFieldByField) {
    Golden g;
    // Three magic bytes, then the version word. Byte 3 is the version's low byte, which the header
    // test lowers to 0x4F to get the obsolete message.
    g.Raw({'Z', 'K', '2'}).U32(0x50);
    // The stored names carry folders and a .TGA before .ZKT; the reader loads them as wall.ZKT and
    // roof.zkt.
    g.U32(2).S("Models\\wall.TGA.ZKT").S("dir\\roof.zkt");  // textures
    // Ambient bytes, power, emissive bytes, then stage texture indices: 1 on stage 0, all ones
    // (none) on stage 1, 0 on stage 2. Stage 0 therefore gets the second load's handle and stage 2
    // the first. Then come the diffuse and specular words.
    g.U32(1)                                               // one material
        .Raw({10, 20, 30, 40}).F(8.0f).Raw({50, 60, 70, 80})
        .U32(1).U32(0xFFFFFFFFu).U32(0).U32(0xFFFFFFFFu).U32(0xFFFFFFFFu).U32(0xFFFFFFFFu)
        .U32(0xABCDEF99u)   // diffuse alpha 0x99
        .U32(0x44332211u);  // specular a 0x11, r 0x22, g 0x33, b 0x44
    g.U32(1);  // one shader record
    // Byte fields are read as signed and widened. So 0xFE becomes zFunc -2, 0xFF becomes
    // stencilPass 0xFFFFFFFF, and 0x80 becomes dstBlend 0xFFFFFF80.
    g.Raw({1, 0, 1, 0xFE, 9, 1, 2, 0xFF, 3, 5, 1, 4, 0x80, 3});
    // Eight stage records of eight bytes. For stage 5: byte 0 gives colorOp 5, 0xFF widens to
    // alphaArg2 0xFFFFFFFF, byte 6 gives texCoord 0x25, and 5 & 1 sets useTextureMatrix; stage 4
    // has it clear.
    for (int s = 0; s < 8; ++s) g.Raw({uint8_t(s), 2, 1, 3, 4, 0xFF, uint8_t(0x20 + s), uint8_t(s & 1)});
    // The reader trims the trailing blanks, so the slot reads back as "Glow".
    g.U32(1).S("Glow   ");  // a slot name with trailing blanks
    g.U32(3);
    const float xyz[3][3] = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}};
    // Each vertex is position, normal, two words, then u and v. Vertex 2 gets u = 0.25 × 2 = 0.5
    // and v = 0.5.
    for (int v = 0; v < 3; ++v)
        g.F(xyz[v][0]).F(xyz[v][1]).F(xyz[v][2]).F(0).F(0).F(-1).U32(0xDEADBEEFu).U32(7).F(0.25f * float(v)).F(0.5f);
    g.U32(3).U32(0).U32(1).U32(2);
    // Node "Hull" at (1, 2, 3). Its flags word is 4 | 1 = 5, followed by the four values 5 to 8.
    g.U32(1).S("Hull").F(1).F(2).F(3).F(0).F(0).F(0).F(1).U32(4 | 1).F(5).F(6).F(7).F(8);
    // Sixteen matrix floats and then three extras: float 15 lands in m[3][3] and float 18 in
    // extra[2].
    for (int i = 0; i < 19; ++i) g.F(float(i));
    // One collision point (4, 5, 6) and three indices, all of them 0.
    g.U32(1).F(4).F(5).F(6).U32(3).U32(0).U32(0).U32(0);
    // One part. Its 0xFE byte widens to parameter -2, and it holds one range of three indices over
    // three vertices.
    g.U32(1).U32(0).U32(0).U32(0).Raw({0xFE}).U32(1).U32(0).U32(3).U32(0).U32(3);  // direct part
    // Bone "Root" owns vertices 0 and 2 and has one child, "Tip", with no vertices and no
    // children.
    g.U32(1).S("Root").U32(2).U32(0).U32(2).U32(1).S("Tip").U32(0).U32(0);         // bones
    g.U32(1).S("Exhaust").F(1).F(0).F(0).F(0).F(1).F(0);                               // marker

    // Sharing is off, so every texture load must be asked for unshared.
    Loaded l = ReadBytes(dir, g.b, textures, false);
    ASSERT_TRUE(l.ok);
    const MeshRecord& r = l.record;
    EXPECT_EQ(textures.loaded, (std::vector<std::string>{"wall.ZKT", "roof.zkt"}));
    EXPECT_EQ(textures.shared, (std::vector<bool>{false, false}));
    ASSERT_EQ(r.materials.size(), 1u);
    const MaterialDescription& m = r.materials[0];
    EXPECT_EQ(m.ambient, Color::FromBytes(10, 20, 30, 40));
    EXPECT_EQ(m.emissive, Color::FromBytes(50, 60, 70, 80));
    EXPECT_EQ(m.power, 8.0f);
    EXPECT_EQ(m.textures[0], textures.Handle(1));
    EXPECT_EQ(m.textures[1], nullptr);
    EXPECT_EQ(m.textures[2], textures.Handle(0));
    EXPECT_EQ(m.textures[6], nullptr);
    EXPECT_EQ(m.diffuseAlpha, 0x99);
    EXPECT_EQ(m.specularColor, Color::FromBytes(0x22, 0x33, 0x44, 0x11));
    // Only the stage-0 texture gives the material its name, so just roof.zkt is listed.
    EXPECT_EQ(r.textureNames, (TrackedVector<SharedString>{"roof.zkt"}));
    ASSERT_EQ(r.shaders.size(), 1u);
    const ShaderDescription& d = r.shaders[0];
    EXPECT_EQ(d.lighting, 1);
    EXPECT_EQ(d.zWrite, 1);
    EXPECT_EQ(d.zFunc, -2);
    EXPECT_EQ(d.zParam, 9);
    EXPECT_EQ(d.stencilPass, 0xFFFFFFFFu);
    EXPECT_EQ(d.stencilFunc, 3);
    EXPECT_EQ(d.alphaFunc, 5);
    EXPECT_EQ(d.dstBlend, 0xFFFFFF80u);
    EXPECT_EQ(d.stageMask, 3);
    EXPECT_EQ(d.stages[5].colorOp, 5u);
    EXPECT_EQ(d.stages[5].alphaArg2, 0xFFFFFFFFu);
    EXPECT_EQ(d.stages[5].texCoord, 0x25u);
    EXPECT_EQ(d.stages[5].useTextureMatrix, 1);
    EXPECT_EQ(d.stages[4].useTextureMatrix, 0);
    ASSERT_EQ(r.slots.size(), 1u);
    EXPECT_EQ(r.slots[0].name, "Glow");
    EXPECT_EQ(r.slots[0].vars->textureFactor, 0xFFFFFFFFu);
    ASSERT_EQ(r.vertices.size(), 3u);
    EXPECT_EQ(r.vertices[1].position, Vector3(2, 0, 0));
    EXPECT_EQ(r.vertices[2].u, 0.5f);
    EXPECT_EQ(r.vertices[2].v, 0.5f);
    EXPECT_EQ(r.indices, (TrackedVector<uint32_t>{0, 1, 2}));
    ASSERT_EQ(r.nodes.size(), 1u);
    const MeshNode& n = r.nodes[0];
    EXPECT_EQ(n.name, "Hull");
    EXPECT_EQ(n.position, Vector3(1, 2, 3));
    EXPECT_EQ(n.flags, 5u);
    EXPECT_EQ(n.values[3], 8.0f);
    EXPECT_EQ(n.transform.matrix.m[3][3], 15.0f);
    EXPECT_EQ(n.transform.extra[2], 18.0f);
    EXPECT_EQ(n.collisionPositions, (TrackedVector<Vector3>{{4, 5, 6}}));
    EXPECT_EQ(n.collisionIndices, (TrackedVector<uint32_t>{0, 0, 0}));
    ASSERT_EQ(n.parts.size(), 1u);
    EXPECT_EQ(n.parts[0].parameter, -2);
    EXPECT_EQ(n.parts[0].materialIndex, 0u);
    // The part points at the slot's own variable block; it does not hold a copy.
    EXPECT_EQ(n.parts[0].shaderVars, r.slots[0].vars);
    ASSERT_EQ(n.parts[0].ranges.size(), 1u);
    EXPECT_EQ(n.parts[0].ranges[0].indexCount, 3u);
    ASSERT_EQ(n.boneTrees.size(), 1u);
    EXPECT_EQ(n.boneTrees[0]->name, "Root");
    EXPECT_EQ(n.boneTrees[0]->vertices, (TrackedVector<uint32_t>{0, 2}));
    ASSERT_EQ(n.boneTrees[0]->children.size(), 1u);
    EXPECT_EQ(n.boneTrees[0]->children[0]->name, "Tip");
    ASSERT_EQ(r.markers.size(), 1u);
    EXPECT_EQ(r.markers[0].name, "Exhaust");
    EXPECT_EQ(r.markers[0].second, Vector3(0, 1, 0));
}

// The record's point, normal and index arrays are the engine's containers: with AUTOMEMREPORT
// on, their blocks are logged as they are taken and given back; with it off nothing is.
TEST_F(MeshFile, AutoMemoryReportLogsTheRecordsArrays) {
    const std::vector<uint8_t> bytes = tools::ZkmBytes(Triangle());
    {
        // A first read with the report off; the block makes the record die before the log is
        // checked.
        Loaded quiet = ReadBytes(dir, bytes, textures);
        ASSERT_TRUE(quiet.ok);
    }
    for (const std::string& line : log.Lines()) EXPECT_EQ(line.find("Alloc"), std::string::npos) << line;
    log.Clear();
    // The report switch is global, so it is turned off again before any check can leave the test.
    // The read below uses EXPECT rather than ASSERT so that the switch-off always runs.
    SetAutoMemoryReport(true);
    {
        Loaded l = ReadBytes(dir, bytes, textures);
        EXPECT_TRUE(l.ok);
    }
    SetAutoMemoryReport(false);
    const std::vector<std::string> lines = log.Lines();
    // 3 vertices of 32 bytes, 3 indices, 3 collision points of 12 bytes and their 3 indices.
    auto count = [&](const std::string& prefix) {
        int n = 0;
        // rfind at position 0 tests whether the line starts with the prefix.
        for (const std::string& line : lines) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    };
    // 3 vertices × 32 bytes = 96.
    EXPECT_EQ(count("Allocating 96. Total Alloc = "), 1);
    // 3 collision points × 12 bytes = 36.
    EXPECT_EQ(count("Allocating 36. Total Alloc = "), 1);
    // The model's 3 indices and the node's 3 collision indices are both 3 × 4 = 12 bytes, so at
    // least two such blocks appear.
    EXPECT_GE(count("Allocating 12. Total Alloc = "), 2);
    EXPECT_EQ(count("Freeing 96. Total Alloc = "), 1);
    // Each block taken was given back once the record's scope ended.
    EXPECT_EQ(count("Allocating "), count("Freeing "));
    for (const std::string& line : lines) {
        int size = -1, total = -1;
        const bool allocating = sscanf(line.c_str(), "Allocating %d. Total Alloc = %d", &size, &total) == 2;
        if (allocating || sscanf(line.c_str(), "Freeing %d. Total Alloc = %d", &size, &total) == 2) {
            EXPECT_GT(size, 0) << line;
            // The running total after a take can never be below the block just taken.
            EXPECT_GE(total, allocating ? size : 0) << line;
        }
    }
}

// A whole model read with AUTOMEMREPORT on: every array of the record, down to a part's ranges
// and a bone's lists, is a block the log tells of as it is taken, and every block logged as taken
// is logged as given back once the record goes.
TEST_F(MeshFile, AutoMemoryReportLogsEveryArrayOfTheRecordAndEachBlockGoesBack) {
    tools::ZkmModel m = Triangle();
    m.slots = {"Glow"};
    m.nodes[0].parts[0].slot = 0;
    m.nodes[0].flags |= tools::ZkmNode::kBones;
    tools::ZkmBone tip;
    tip.name = "Tip";
    tip.vertices = {1};
    tools::ZkmBone root;
    root.name = "Root";
    root.vertices = {0, 2};
    root.children = {tip};
    m.nodes[0].bones = {root};
    m.markers = {{"Exhaust", {1, 0, 0}, {0, 1, 0}}};
    const std::vector<uint8_t> bytes = tools::ZkmBytes(m);

    // The block sizes the log tells of, taken and given back.
    auto sizes = [](const std::vector<std::string>& lines, const char* verb) {
        std::multiset<int> out;
        const std::string format = std::string(verb) + " %d. Total Alloc = %d";
        for (const std::string& line : lines) {
            int size = -1, total = -1;
            if (sscanf(line.c_str(), format.c_str(), &size, &total) == 2) out.insert(size);
        }
        return out;
    };
    // Turns the report off on every way out of the scope, including an ASSERT returning early.
    struct ReportOn {
        ReportOn() { SetAutoMemoryReport(true); }
        ~ReportOn() { SetAutoMemoryReport(false); }
    };
    log.Clear();
    {
        const ReportOn on;
        Loaded l = ReadBytes(dir, bytes, textures);
        ASSERT_TRUE(l.ok);
        // Read while the record is still alive, so no frees have been logged yet.
        const std::multiset<int> taken = sizes(log.Lines(), "Allocating");
        const MeshRecord& r = l.record;
        ASSERT_EQ(r.nodes.size(), 1u);
        const MeshNode& n = r.nodes[0];
        ASSERT_EQ(n.parts.size(), 1u);
        ASSERT_EQ(n.boneTrees.size(), 1u);
        ASSERT_EQ(n.boneTrees[0]->children.size(), 1u);
        // Blocks are taken by capacity, not by element count, so capacity times element size is
        // what the log reports.
        auto bytesOf = [](const auto& array) { return int(array.capacity() * sizeof(array[0])); };
        const struct {
            const char* name;
            int bytes;
        } arrays[] = {
            {"materials", bytesOf(r.materials)},
            {"shader descriptions", bytesOf(r.shaders)},
            {"texture names", bytesOf(r.textureNames)},
            {"variable slots", bytesOf(r.slots)},
            {"vertices", bytesOf(r.vertices)},
            {"indices", bytesOf(r.indices)},
            {"nodes", bytesOf(r.nodes)},
            {"markers", bytesOf(r.markers)},
            {"node's collision points", bytesOf(n.collisionPositions)},
            {"node's collision indices", bytesOf(n.collisionIndices)},
            {"node's parts", bytesOf(n.parts)},
            {"node's bone trees", bytesOf(n.boneTrees)},
            {"part's ranges", bytesOf(n.parts[0].ranges)},
            {"bone's vertices", bytesOf(n.boneTrees[0]->vertices)},
            {"bone's children", bytesOf(n.boneTrees[0]->children)},
            {"child bone's vertices", bytesOf(n.boneTrees[0]->children[0]->vertices)},
        };
        std::multiset<int> expected;
        for (const auto& a : arrays) {
            EXPECT_GT(a.bytes, 0) << a.name;
            expected.insert(a.bytes);
        }
        // Compared per size. When several arrays share a size, that many blocks of that size must
        // have been logged.
        for (const auto& a : arrays)
            EXPECT_GE(taken.count(a.bytes), expected.count(a.bytes))
                << a.name << ": no block of " << a.bytes << " bytes was logged as taken";
    }
    const std::vector<std::string> lines = log.Lines();
    // By now the record is gone: every size taken appears among the sizes freed, with the same
    // multiplicity.
    EXPECT_EQ(sizes(lines, "Allocating"), sizes(lines, "Freeing"));
}

TEST_F(MeshFile, HeadersThatAreRefusedLeaveTheRecordAlone) {
    std::vector<uint8_t> good = tools::ZkmBytes(Triangle());
    // A nine-byte file is refused as not a ZKM file, just as a wrong magic is.
    std::vector<uint8_t> nineBytes(good.begin(), good.begin() + 9), magic = good, version = good;
    magic[1] = 'X';
    version[3] = 0x4F;
    const struct {
        std::vector<uint8_t> bytes;
        const char* message;
    } cases[] = {{nineBytes, "Model.ZKM is NOT a ZKM file"},
                 {magic, "Model.ZKM is NOT a ZKM file"},
                 {version, "Model.ZKM is obsolete! Only 5th generation ZKM files are supported."}};
    for (const auto& c : cases) {
        log.Clear();
        Loaded l = ReadBytes(dir, c.bytes, textures);
        EXPECT_FALSE(l.ok) << c.message;
        EXPECT_TRUE(log.Contains(c.message)) << c.message;
        EXPECT_TRUE(l.record.nodes.empty());
        // The same fake serves all three cases, so an empty list shows that none of them loaded a
        // texture before refusing.
        EXPECT_TRUE(textures.loaded.empty());
    }
    // A missing file is no ZKM file either.
    MeshRecord r;
    r.name = "Nowhere.ZKM";
    // A missing file is refused as well.
    EXPECT_FALSE(zkm::ReadMesh(r, textures));
}

TEST(MeshTextureNames, TgaSuffixAndFoldersGo) {
    const struct { const char* stored; const char* name; } cases[] = {
        {"Models\\wall.TGA.ZKT", "wall.ZKT"}, {"dir\\wall.ZKT", "wall.ZKT"}, {"a\\b\\x.tga.zkt", "x.tga.zkt"},
        {"plain.ZKT", "plain.ZKT"}, {".TGA.ZKT", ".ZKT"}, {"dir\\", ""}};
    for (const auto& c : cases) EXPECT_EQ(zkm::TextureFileName(c.stored), c.name) << c.stored;
}

TEST_F(MeshFile, CubeReferencesAndTheEnvironmentStageFlag) {
    tools::ZkmModel m = Triangle();
    m.textures = {"A.ZKT", "B.ZKT", "C.ZKT", "D.ZKT", "E.ZKT", "F.ZKT"};
    // Bit 16 asks for the cube; the low 16 bits, 3, are the fallback file texture.
    m.materials[0].textures[0] = 0x10003;  // cube when there is one, else texture 3
    m.materials[0].textures[1] = 5;
    // Bit 16 is clear here, so the low 16 bits give texture 2 whatever the higher bits hold.
    m.materials[0].textures[2] = 0xFFFE0002u;  // bits above 16 are ignored
    const struct {
        bool haveCube, force;
        int stage0, stage1;  // texture index, or -1 for the cube
    } cases[] = {{true, false, -1, 5}, {false, false, 3, 5}, {true, true, -1, -1}, {false, true, 3, 5}};
    for (const auto& c : cases) {
        // A fresh fake per case, so handles 0 to 5 match A to F in load order.
        FakeTextures t;
        t.haveCube = c.haveCube;
        Loaded l = ReadBytes(dir, tools::ZkmBytes(m), t, true, c.force);
        ASSERT_TRUE(l.ok);
        auto expect = [&](int stage, int want) {
            TextureHandle* h = l.record.materials[0].textures[stage];
            EXPECT_EQ(h, want < 0 ? &t.cube : t.Handle(size_t(want)))
                << "stage " << stage << " cube " << c.haveCube << " force " << c.force;
        };
        expect(0, c.stage0);
        expect(1, c.stage1);
        expect(2, 2);
        // Only a file texture on stage 0 names the material's texture.
        EXPECT_EQ(l.record.textureNames[0], c.stage0 < 0 ? "" : "D.ZKT");
    }
}

TEST_F(MeshFile, GroupedPartsMoveTheirVerticesOncePerRange) {
    tools::ZkmModel m = Triangle();
    m.vertices.push_back(V(5, 5, 5));
    m.nodes[0].flags = 0;
    tools::ZkmGroup g;
    g.name = "Wheel";
    g.position = {10, 0, 0};
    g.rotation = Quaternion(Vector3(0, 0, 1), HalfPi);  // a quarter turn about z
    tools::ZkmPart p;
    p.material = 0;
    p.parameter = 77;
    // The first range moves vertices 0 and 1 and the second moves vertex 1 again, so vertex 1 ends
    // up transformed twice.
    p.ranges = {{0, 3, 0, 2}, {0, 3, 1, 1}};  // vertex 1 is covered twice
    g.parts = {p};
    m.nodes[0].groups = {g};
    Loaded l = ReadBytes(dir, tools::ZkmBytes(m), textures);
    ASSERT_TRUE(l.ok);
    const auto& v = l.record.vertices;
    // The quarter turn, then the move to (10, 0, 0): the origin vertex lands at (10, 0, 0).
    Matrix4 place = g.rotation.ToMatrix();
    place.Translate(10, 0, 0);
    auto near = [](const Vector3& a, const Vector3& b) { return (a - b).Length() < 1e-4f; };
    EXPECT_TRUE(near(v[0].position, place.TransformCoord({0, 0, 0})));
    EXPECT_TRUE(near(v[1].position, place.TransformCoord(place.TransformCoord({1, 0, 0}))));
    // Normals are only turned, never moved.
    EXPECT_TRUE(near(v[0].normal, place.TransformNormal({0, 0, -1})));
    // Vertex 2 lies outside both ranges and keeps its position.
    EXPECT_EQ(v[2].position, Vector3(0, 1, 0));  // not in any range
    ASSERT_EQ(l.record.nodes[0].parts.size(), 1u);
    EXPECT_EQ(l.record.nodes[0].parts[0].parameter, 77);
    EXPECT_EQ(l.record.nodes[0].parts[0].materialIndex, 0u);
}

TEST_F(MeshFile, ANodeWithoutCollisionIndicesTakesTheModelAndRebuildsItsLighting) {
    tools::ZkmModel m;
    m.materials.resize(1);
    // Emissive is rebuilt as each ambient byte divided by three, rounded down: 255→85, 30→10, 7→2,
    // 2→0.
    m.materials[0].ambient[0] = 255;
    m.materials[0].ambient[1] = 30;
    m.materials[0].ambient[2] = 7;
    m.materials[0].ambient[3] = 2;
    m.shaders.resize(1);
    // Two triangles sharing an edge whose copies lie 0.005 apart, and a far vertex 0.02 off.
    m.vertices = {V(0, 0, 0), V(1, 0, 0), V(0, 1, 0), V(1.005f, 0.005f, 0), V(0.005f, 1.005f, 0), V(1, 1, 1),
                  V(5, 5, 5), V(5.02f, 5, 5)};
    // The second triangle is 3, 5, 4, and vertices 3 and 4 weld onto vertices 1 and 2.
    m.indices = {0, 1, 2, 3, 5, 4};
    tools::ZkmNode n;
    n.collisionPositions = {{9, 9, 9}};  // replaced, as there are no indices
    m.nodes = {n};
    Loaded l = ReadBytes(dir, tools::ZkmBytes(m), textures);
    ASSERT_TRUE(l.ok);
    const MeshRecord& r = l.record;
    EXPECT_EQ(r.nodes[0].collisionIndices, r.indices);
    ASSERT_EQ(r.nodes[0].collisionPositions.size(), 8u);
    // Collision points are copied from the vertices before welding, so vertex 3 keeps its offset.
    EXPECT_EQ(r.nodes[0].collisionPositions[3], Vector3(1.005f, 0.005f, 0));  // taken before the weld
    EXPECT_EQ(r.materials[0].emissive, Color::FromBytes(85, 10, 2, 0));
    EXPECT_EQ(r.materials[0].specularColor, Color::FromBytes(128, 128, 128, 0));
    EXPECT_EQ(r.materials[0].power, 160.0f);
    // Welded within 0.01; kept apart at 0.02.
    EXPECT_EQ(r.vertices[3].position, r.vertices[1].position);
    EXPECT_EQ(r.vertices[4].position, r.vertices[2].position);
    EXPECT_NE(r.vertices[7].position, r.vertices[6].position);
    // Both triangles' face vectors meet at the shared corners, weighted by their areas.
    Vector3 a = Vector3::Cross(Vector3(1, 0, 0), Vector3(0, 1, 0));
    // The face vectors are not normalised, so the larger triangle weighs more. a = (0,0,1) and b =
    // (1,1,1)-(1,0,0) crossed with (0,1,0)-(1,0,0) = (-1,-1,1); their sum normalised is
    // (-1,-1,2)/√6.
    Vector3 b = Vector3::Cross(Vector3(1, 1, 1) - Vector3(1, 0, 0), Vector3(0, 1, 0) - Vector3(1, 0, 0));
    const Vector3 shared = (a + b).Normalized();
    EXPECT_NEAR(r.vertices[1].normal.x, shared.x, 1e-5f);
    EXPECT_NEAR(r.vertices[1].normal.z, shared.z, 1e-5f);
    EXPECT_EQ(r.vertices[3].normal, r.vertices[1].normal);
    // Vertex 0 is in the first triangle only, so its normal is that triangle's (0, 0, 1).
    EXPECT_NEAR(r.vertices[0].normal.z, 1.0f, 1e-6f);
    // A vertex no triangle touches keeps a zero normal.
    EXPECT_EQ(r.vertices[6].normal, Vector3());
}

TEST_F(MeshFile, MarkersSlotsAndEmptyModels) {
    tools::ZkmModel m = Triangle();
    m.slots = {"Paint", "Lights  "};
    m.nodes[0].parts[0].slot = 1;
    tools::ZkmPart none = m.nodes[0].parts[0];
    // A slot index of all ones means no slot, so the part's variables are null.
    none.slot = 0xFFFFFFFFu;
    m.nodes[0].parts.push_back(none);
    Loaded l = ReadBytes(dir, tools::ZkmBytes(m), textures);
    ASSERT_TRUE(l.ok);
    EXPECT_TRUE(l.record.markers.empty());  // the file ends right after the nodes
    EXPECT_EQ(l.record.slots[1].name, "Lights");
    EXPECT_EQ(l.record.nodes[0].parts[0].shaderVars, l.record.slots[1].vars);
    EXPECT_EQ(l.record.nodes[0].parts[1].shaderVars, nullptr);
    // A marker section with no markers is read too.
    m.markerSection = true;  // an empty marker section
    EXPECT_TRUE(ReadBytes(dir, tools::ZkmBytes(m), textures).ok);
    // No nodes at all: one empty node stands in.
    m.nodes.clear();
    l = ReadBytes(dir, tools::ZkmBytes(m), textures);
    ASSERT_TRUE(l.ok);
    ASSERT_EQ(l.record.nodes.size(), 1u);
    EXPECT_TRUE(l.record.nodes[0].parts.empty());
    // The node that stands in has no parts and the identity rotation.
    EXPECT_EQ(l.record.nodes[0].rotation, Quaternion());
}

// A chain of `depth` bones named B<depth> down to B1, each owning vertex 0.
tools::ZkmBone Chain(int depth) {
    tools::ZkmBone b;
    b.name = "B" + std::to_string(depth);
    b.vertices = {0};
    if (depth > 1) b.children = {Chain(depth - 1)};
    return b;
}

// Every way a file can lie or end early is refused with the damage message, never read past.
TEST_F(MeshFile, CutAndLyingFilesAreRefused) {
    tools::ZkmModel full = Triangle();
    full.nodes[0].flags |= tools::ZkmNode::kBones;
    full.nodes[0].bones = {Chain(3)};
    full.slots = {"S"};
    full.markers = {{"M", {1, 2, 3}, {4, 5, 6}}};
    const std::vector<uint8_t> bytes = tools::ZkmBytes(full);
    tools::ZkmModel noMarkers = full;
    noMarkers.markers.clear();
    // The file without its marker section is also the full file cut where the markers start;
    // markers are optional, so that cut alone still reads.
    const size_t nodesEnd = tools::ZkmBytes(noMarkers).size();
    // Cut after every byte past the header: only the cut right after the nodes reads.
    for (size_t n = 10; n < bytes.size(); ++n) {
        Loaded l = ReadBytes(dir, std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(n)), textures);
        EXPECT_EQ(l.ok, n == nodesEnd) << "cut at " << n;
    }

    // True only when the read fails and some log line begins with the damage message.
    auto lie = [&](auto change) {
        tools::ZkmModel m = full;
        change(m);
        log.Clear();
        Loaded l = ReadBytes(dir, tools::ZkmBytes(m), textures);
        bool damaged = false;
        for (const std::string& line : log.Lines()) damaged = damaged || line.find("Model.ZKM is damaged") == 0;
        return !l.ok && damaged;
    };
    // Index 3 with only three vertices.
    EXPECT_TRUE(lie([](tools::ZkmModel& m) { m.indices[1] = 3; }));
    // Stage 3 names texture 1, but only one texture exists.
    EXPECT_TRUE(lie([](tools::ZkmModel& m) { m.materials[0].textures[3] = 1; }));
    EXPECT_TRUE(lie([](tools::ZkmModel& m) { m.nodes[0].parts[0].material = 1; }));
    EXPECT_TRUE(lie([](tools::ZkmModel& m) { m.nodes[0].parts[0].shader = 1; }));
    EXPECT_TRUE(lie([](tools::ZkmModel& m) { m.nodes[0].parts[0].slot = 1; }));
    // Starting at index 1, three indices run past the three there are.
    EXPECT_TRUE(lie([](tools::ZkmModel& m) { m.nodes[0].parts[0].ranges[0] = {1, 3, 0, 3}; }));
    // A start of all ones with a count of 4 is refused even though the sum wraps around 32 bits.
    EXPECT_TRUE(lie([](tools::ZkmModel& m) { m.nodes[0].parts[0].ranges[0] = {0, 3, 0xFFFFFFFFu, 4}; }));
    EXPECT_TRUE(lie([](tools::ZkmModel& m) { m.nodes[0].collisionIndices[2] = 3; }));
    EXPECT_TRUE(lie([](tools::ZkmModel& m) { m.nodes[0].bones[0].children[0].vertices = {3}; }));
    // Exactly kMaxBoneDepth levels are read; one more is refused.
    EXPECT_TRUE(lie([](tools::ZkmModel& m) { m.nodes[0].bones = {Chain(zkm::kMaxBoneDepth + 1)}; }));
    EXPECT_FALSE(lie([](tools::ZkmModel& m) { m.nodes[0].bones = {Chain(zkm::kMaxBoneDepth)}; }));
    // Counts far beyond the file.
    const size_t textureCount = 7, materialCount = 7 + 4 + 4 + 7;
    for (size_t offset : {textureCount, materialCount}) {
        std::vector<uint8_t> b = bytes;
        b[offset + 3] = 0x7F;
        EXPECT_FALSE(ReadBytes(dir, b, textures).ok) << offset;
    }
}

// ---------------------------------------------------------------------------------------------
// Bone animations

Matrix4 Moved(float x) { return Matrix4::Translation(x, 0, 0); }

tools::ZkaAnimation Walk() {
    tools::ZkaAnimation a;
    a.bones = {"Hip", "Knee"};
    // Keys last 0.5, 0.25 and 0.25, 1.0 in total; Hip moves by +d and Knee by -d.
    for (float d : {0.5f, 0.25f, 0.25f}) a.keys.push_back({d, {Moved(d), Moved(-d)}});
    return a;
}

BoneAnimation Load(TempWorkDir& dir, const std::vector<uint8_t>& bytes) {
    dir.WriteBytes("Walk.ZKA", Str(bytes));
    // Always Walk.ZKA, so every message names that file.
    return BoneAnimation("Walk.ZKA");
}

TEST(BoneAnimationFile, KeysMatricesAndBoneNames) {
    TempWorkDir dir;
    LogCapture log;
    // Hand-built: one bone, one key of 0.125 s whose matrix is the identity moved to (1, 2, 3).
    Golden g;
    // Version 0x100000, one bone "Hip", one key of 0.125 s.
    g.Raw({'Z', 'K', '2'}).U32(0x100000).U32(1).S("Hip").U32(1).F(0.125f);
    // The diagonal floats 0, 5, 10 and 15 are 1, and floats 12 to 14 hold the move, the layout
    // Translation(1, 2, 3) compares equal to.
    for (int i = 0; i < 16; ++i) g.F(i == 12 ? 1.0f : i == 13 ? 2.0f : i == 14 ? 3.0f : (i % 5 == 0 ? 1.0f : 0.0f));
    BoneAnimation one = Load(dir, g.b);
    EXPECT_EQ(one.GetLength(), 0.125f);
    Matrix4 got;
    one.GetMatrix(0, 0, 0, &got);
    EXPECT_EQ(got, Matrix4::Translation(1, 2, 3));
    EXPECT_TRUE(log.Contains("BONEANIMATION: Walk.ZKA loaded"));

    BoneAnimation a = Load(dir, tools::ZkaBytes(Walk()));
    EXPECT_EQ(a.GetLength(), 1.0f);
    EXPECT_EQ(a.KeyCount(), 3);
    EXPECT_EQ(a.FindBone("Knee"), 1);
    // Bone names match case-sensitively.
    EXPECT_EQ(a.FindBone("knee"), -1);
    a.GetMatrix(1, 2, 0, &got);
    EXPECT_EQ(got, Moved(-0.25f));
    // Outside the bones or keys: identity.
    for (auto [bone, key] : {std::pair{2, 0}, std::pair{0, 3}, std::pair{-1, 0}}) {
        // Preset to a non-identity value, so any output that was left unwritten would show.
        got = Moved(9);
        a.GetMatrix(bone, key, 0, &got);
        EXPECT_EQ(got, Matrix4()) << bone << " " << key;
    }
    tools::ZkaAnimation still;
    still.bones = {"A", "B"};
    BoneAnimation s = Load(dir, tools::ZkaBytes(still));
    EXPECT_EQ(s.BoneCount(), 2);
    // With no keys the length is 0, but both bones are still counted.
    EXPECT_EQ(s.GetLength(), 0.0f);
}

TEST(BoneAnimationFile, BadFilesLeaveAnEmptyAnimation) {
    TempWorkDir dir;
    LogCapture log;
    std::vector<uint8_t> good = tools::ZkaBytes(Walk()), magic = good, version = good;
    magic[0] = 'X';
    version[4] = 0x00;
    // Version bytes 3 to 6 go from 00 00 10 00 to 00 00 01 00, so 0x100000 becomes 0x10000.
    version[5] = 0x01;  // 0x10000
    const struct {
        std::vector<uint8_t> bytes;
        const char* message;
    } cases[] = {{std::vector<uint8_t>(good.begin(), good.begin() + 9), "Failed loading animation Walk.ZKA"},
                 {magic, "Walk.ZKA is NOT a ZKA file"},
                 {version, "Walk.ZKA is of an unsupported version"}};
    for (const auto& c : cases) {
        log.Clear();
        BoneAnimation a = Load(dir, c.bytes);
        EXPECT_TRUE(log.Contains(c.message)) << c.message;
        // Every refusal leaves no bones and zero length.
        EXPECT_EQ(a.BoneCount(), 0);
        EXPECT_EQ(a.GetLength(), 0.0f);
    }
    // Cut anywhere after the header: refused, nothing kept.
    for (size_t n = 10; n < good.size(); ++n) {
        BoneAnimation a = Load(dir, std::vector<uint8_t>(good.begin(), good.begin() + long(n)));
        // A cut anywhere past the header keeps no partial keys or bones.
        EXPECT_EQ(a.KeyCount(), 0) << n;
        EXPECT_EQ(a.BoneCount(), 0) << n;
        EXPECT_EQ(a.GetLength(), 0.0f) << n;
    }
}

}  // namespace
