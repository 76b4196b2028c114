// The six loading steps of the world file.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/core/Debugger.h"
#include "engine/core/FileStream.h"
#include "engine/render/RenderFacility.h"
#include "engine/render/TextureFactory.h"
#include "engine/render/TextureTypes.h"
#include "game/world/ShaderCodes.h"
#include "game/world/ShardEffect.h"
#include "game/world/World.h"
#include "game/world/WorldFileReader.h"

using world_detail::WorldFileReader;
namespace sc = world_detail::shader;

// -------------------------------------------------------------------------------------------------
// The checked reader

namespace world_detail {

namespace {
// A failure stops the world's load: a message the user always sees. Warnings skip a record.
void LogRecordLine(bool failure, const char* section, int64_t record, const char* what) {
    // snprintf cuts longer lines to fit the 512 bytes.
    char line[512];
    // A negative record, set by Section or Record(-1), leaves out the record part.
    if (record >= 0)
        std::snprintf(line, sizeof(line), "WORLD: %s record %lld: %s", section, static_cast<long long>(record), what);
    else
        std::snprintf(line, sizeof(line), "WORLD: %s: %s", section, what);
    // Failures go to Message; warnings go only to the level-2 log.
    if (failure) Debugger::Instance().Message("%s", line);
    else Debugger::Instance().Log(2, "%s", line);
}
} // namespace

void WorldFileReader::Fail(const char* what) {
    // Only the first fault is reported; later calls return at once.
    if (failed_) return;
    failed_ = true;
    LogRecordLine(true, section_, record_, what);
}

void WorldFileReader::Warn(const char* what) { LogRecordLine(false, section_, record_, what); }

SharedString WorldFileReader::String() {
    // On a failed reader U32 yields 0, and the check below returns an empty string.
    const uint32_t length = U32();
    if (failed_) return {};
    // Length 5000 fails on the 4096 cap even if bytes remain; length 10 with 6 bytes left fails
    // too.
    if (length > MaxString || length > Remaining()) {
        Fail("string length beyond the file or 4096 bytes");
        return {};
    }
    // The position moves before the string is built from the bytes just passed over.
    pos_ += length;
    return SharedString(reinterpret_cast<const char*>(bytes_.data() + pos_ - length), int32_t(length));
}

uint32_t WorldFileReader::Count(size_t minBytes) {
    const uint32_t count = U32();
    if (failed_) return 0;
    // The product is taken in 64 bits so it cannot wrap: count 0x40000000 times 8 bytes stays 8
    // GiB. Three records of 32 bytes need 96 left; minBytes 0 skips the check.
    if (minBytes && uint64_t(count) * minBytes > Remaining()) {
        char line[96];
        std::snprintf(line, sizeof(line), "count %u does not fit the %zu bytes left", count, Remaining());
        Fail(line);
        return 0;
    }
    return count;
}

} // namespace world_detail

// -------------------------------------------------------------------------------------------------
// Helpers

namespace {

// The batch that draws a material's groups, added with its first group.
int32_t BatchOf(StaticGeometryRenderer& sg, uint32_t material) {
    // A linear search: each material gets one batch, found by its material number.
    for (size_t b = 0; b < sg.batches.size(); ++b)
        if (sg.batches[b].material == int32_t(material)) return int32_t(b);
    StaticBatch nb;
    nb.material = int32_t(material);
    const StaticMaterial& m = sg.materials[material];
    // The batch's colour slots take B, A and C in that order.
    const Color* cs[3] = {&m.colourB, &m.colourA, &m.colourC};
    for (int c = 0; c < 3; ++c) {
        // Bytes become 0..1: 255 gives 1.0 and 128 about 0.502.
        nb.colours[c][0] = float(cs[c]->r) * (1.0f / 255.0f);
        nb.colours[c][1] = float(cs[c]->g) * (1.0f / 255.0f);
        nb.colours[c][2] = float(cs[c]->b) * (1.0f / 255.0f);
        nb.colours[c][3] = float(cs[c]->a) * (1.0f / 255.0f);
    }
    sg.batches.push_back(nb);
    return int32_t(sg.batches.size() - 1);
}

} // namespace

// -------------------------------------------------------------------------------------------------
// Shared steps

bool World::Fail() {
    // Notes how far the reader got, then drops it, so Begin is false for every later step.
    loadFailed_ = true;
    if (reader_) bytesRead_ = reader_->Position();
    reader_.reset();
    // True ends a step, so after a failure the caller stops calling it.
    return true;
}

// Each step checks this first and returns true at once after a failure.
bool World::Begin() { return !loadFailed_ && reader_ != nullptr; }

WorldObject* World::ObjectAt(uint32_t index, const char* what, uint32_t record) {
    // The index must be in range and its slot must have a kind; a slot without one counts as
    // missing.
    if (index < uint32_t(objects->ObjectCount()) && objects->Object(int32_t(index)).kind)
        return &objects->Object(int32_t(index));
    char line[128];
    std::snprintf(line, sizeof(line), "%s %u: placed object %u does not exist; skipped", what, record, index);
    // Needs a live reader; a warning skips the record but does not stop the load.
    reader_->Warn(line);
    return nullptr;
}

void World::NoFactory(const char* kind, size_t count) {
    // A kind is logged only the first time it has no factory.
    if (std::find(unclaimedLogged_.begin(), unclaimedLogged_.end(), kind) != unclaimedLogged_.end()) return;
    unclaimedLogged_.push_back(kind);
    Debugger::Instance().Log(2, "WORLD: No factory for %s records; %zu kept", kind, count);
}

namespace {
// Lets no contact of the probe ray through and keeps the one on the surface that faces most
// nearly up (of equally flat ones the nearest: a ray's depth grows as its hit comes nearer).
class GroundRecorder final : public CollisionListener {
public:
    GroundRecorder() : CollisionListener(AskFilterContact) {}
    bool FilterContact(PhysicsGeom*, PhysicsGeom* other, Vector3* position, Vector3* normal, float* depth) override {
        // Keeps the first contact, then any with a larger normal y, or equal y and greater depth:
        // normals with y 0.7 then 0.9 keep the 0.9; two flat hits at depths 20 and 35 keep the 35.
        if (!probe.hit || normal->y > probe.normal.y || (normal->y == probe.normal.y && *depth > depth_)) {
            probe.hit = true;
            probe.geom = other;
            probe.normal = *normal;
            // The recorded point is lifted 1.6 units off the surface along its normal.
            probe.point = *position + *normal * 1.6f;
            depth_ = *depth;
        }
        // Rejecting every contact means TestPair only records; it creates no contact.
        return false;
    }
    GroundProbe probe;

private:
    float depth_ = 0.0f;
};
} // namespace

void NumberSurfaces(std::vector<SurfaceName>& surfaces) {
    std::unordered_map<std::string_view, int32_t> numbers;
    for (SurfaceName& s : surfaces)
        s.id = s.name.IsEmpty() ? -1 : numbers.try_emplace(s.name.View(), int32_t(numbers.size())).first->second;
    // Every numbering starts past the numbers the ones before gave: a car still holding a
    // number from an earlier list cannot take a different name of this one for its own.
    static std::atomic<int32_t> nextNumber{0};
    const int32_t count = int32_t(numbers.size());
    // fetch_add reserves a range of its own even if lists are numbered on several threads.
    int32_t base = nextNumber.fetch_add(count);
    // If the counter would pass INT32_MAX, it restarts: this list takes 0..count-1 and the next
    // starts at count.
    if (base < 0 || base > INT32_MAX - count) {
        nextNumber = count;
        base = 0;
    }
    // Empty names keep -1.
    for (SurfaceName& s : surfaces)
        if (s.id >= 0) s.id += base;
}

GroundProbe World::ProbeGround(const Vector3& start) {
    GroundRecorder recorder;
    // A non-finite start or no collision mesh returns the empty probe, with no hit.
    if (!IsFinite(start) || !boundary) return recorder.probe;
    // Every triangle the ray crosses within 100 units below the start, front or back.
    RayGeom ray(100.0f);
    // Category 8 colliding with category 1, which BuildStaticCollision gives the boundary mesh.
    ray.SetCategoryBits(8);
    ray.SetCollideBits(1);
    ray.listeners.push_back(&recorder);
    ray.Set(start, Vector3(0.0f, -1.0f, 0.0f));
    // Only the boundary mesh is tested, not other geometry in the space.
    physics.TestPair(&ray, boundary.get());
    return recorder.probe;
}

void World::ReadGraph(RoadGraph& graph, bool hasFloat, bool hasClass, bool hasSpare, const char* section) {
    WorldFileReader& in = *reader_;
    in.Section(section);
    // The smallest node record: a 12-byte position, the optional 4-byte float and 1-byte class,
    // and a 4-byte link count; with both options, 21 bytes.
    const size_t nodeBytes = 12 + (hasFloat ? 4 : 0) + (hasClass ? 1 : 0) + 4;
    const uint32_t count = in.Count(nodeBytes);
    // Nodes are sized before links are read, so a link can point at any node, even a later one.
    graph.Clear();
    graph.Resize(int32_t(count));
    uint32_t badLinks = 0;
    for (uint32_t i = 0; i < count && !in.Failed(); ++i) {
        in.Record(i);
        RoadNode& node = graph.nodes[i];
        node.position = in.Vec3();
        if (hasFloat) node.speedFactor = in.F32();
        // Only bit 0 of the class byte is used.
        if (hasClass && (in.U8() & 1)) node.occupancy |= RoadNode::Restricted;
        const uint32_t links = in.Count(4);
        node.links.reserve(links);
        for (uint32_t k = 0; k < links; ++k) {
            const uint32_t target = in.U32();
            // Out-of-range targets are counted and dropped; the node keeps its good links.
            if (target < count) node.links.push_back(&graph.nodes[target]);
            else ++badLinks;
        }
    }
    if (badLinks) {
        in.Record(-1);
        char line[96];
        std::snprintf(line, sizeof(line), "%u links to missing nodes skipped", badLinks);
        in.Warn(line);
    }
    // The spare word follows all the nodes.
    if (hasSpare) graph.spareWord = in.U32();
    // A failed read leaves no partial graph; BuildStrides still runs on the empty one.
    if (in.Failed()) graph.Clear();
    graph.BuildStrides();
}

// -------------------------------------------------------------------------------------------------
// Step 1: the file and its header

bool World::LoadHeader() {
    // After a failure this step does nothing and reports itself finished.
    if (loadFailed_) return true;
    if (factories.sky)
        for (int i = 0; i < 4; ++i) skyFeatures[size_t(i)] = factories.sky(*this, skies[size_t(i)]);
    else
        NoFactory("sky", 4);
    records.skies.assign(skies.begin(), skies.end());
    // The shared buffer that shattered objects write their shards into.
    if (renderer_) {
        ShardEffect::SetRenderer(renderer_);
        ownsShardBuffer_ = true;
    }

    const SharedString path("Maps\\World.VQW");
    FileReader file(path);
    const int32_t length = file.IsOpen() ? file.Length() : -1;
    // A missing file gives length -1, so it fails here along with any file under 10 bytes.
    if (length < 10) {
        Debugger::Instance().Message("Failed loading world");
        return Fail();
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    file.Read(bytes.data(), length);
    fileSize_ = bytes.size();
    // The three magic bytes are in range because length is at least 10.
    if (bytes[0] != 'V' || bytes[1] != 'Q' || bytes[2] != ' ') {
        Debugger::Instance().Message("World is NOT a VQW file");
        return Fail();
    }
    reader_ = std::make_unique<WorldFileReader>(std::move(bytes));
    // Skips the magic checked above; the version follows it.
    reader_->Skip(3);
    const uint32_t version = reader_->U32();
    // Version 15 or any version other than 7 only warns; loading goes on.
    if (version == 15) Debugger::Instance().Message("Warning: World is obsolete. Version %d is required", 7);
    else if (version != 7) Debugger::Instance().Message("Warning: World is not a valid VQW file");
    return true;
}

// -------------------------------------------------------------------------------------------------
// Step 2: the texture table, one texture a call, then the shadow texture

bool World::LoadShadowTexture() {
    if (!Begin()) return true;
    WorldFileReader& in = *reader_;
    in.Section("texture table");
    // The first call reads only the count and returns false; each later call loads one texture,
    // and a final call adds the shadow texture and returns true.
    if (!textureCountRead_) {
        // Each name needs at least its 4-byte length.
        const uint32_t count = in.Count(4);
        if (in.Failed()) return Fail();
        textures.clear();
        textures.resize(count);
        texturesLoaded = 0;
        textureCountRead_ = true;
        return false;
    }
    if (size_t(texturesLoaded) < textures.size()) {
        in.Record(texturesLoaded);
        const SharedString name = in.String();
        if (in.Failed()) return Fail();
        // The table takes ownership of the handle.
        textures[size_t(texturesLoaded)].reset(TextureFactory::Instance().GetByName(name, true));
        ++texturesLoaded;
        return false;
    }
    // The shadow texture goes after the table entries; texturesLoaded stays at the table size, so
    // TableTexture never returns it.
    TextureHandle* shadow = TextureFactory::Instance().GetByName(SharedString("Shadow.ZKT"), true);
    textures.emplace_back(shadow); // kept with the table so it lives as long as the World
    staticGeometry->shadowTexture = shadow;
    return true;
}

// -------------------------------------------------------------------------------------------------
// Step 3: static materials, render geometry, draw groups, surfaces, collision, the world box

bool World::LoadStaticGeometry() {
    if (!Begin()) return true;
    // The order matters: triangles are checked against vertices, groups against materials and
    // triangles, collision triangles against collision vertices, and the world box needs the
    // collision vertices.
    staticGeometry->LoadShaders();
    if (!ReadStaticMaterials()) return Fail();
    // Shaders are rebuilt after every material description is filled.
    staticGeometry->RecreateShaders();
    // No result is checked here: a fault leaves the reader failed and the triangle read below
    // returns false.
    ReadRenderVertices();
    if (!ReadRenderTriangles()) return Fail();
    if (!ReadDrawGroups()) return Fail();
    staticGeometry->PrepareBatches();
    if (!ReadSoundNames()) return Fail();
    // Surfaces are numbered before the collision triangles are read.
    NumberSurfaces(surfaces);
    if (!ReadCollisionVertices()) return Fail();
    if (!ReadCollisionTriangles()) return Fail();
    if (!ReadExtraWords()) return Fail();
    if (!BuildStaticCollision()) return Fail();
    return true;
}

TextureHandle* World::TableTexture(int32_t index) const {
    // -1, or any index past the loaded textures, gives null.
    return index >= 0 && index < texturesLoaded ? textures[size_t(index)].get() : nullptr;
}

bool World::ReadStaticMaterials() {
    WorldFileReader& in = *reader_;
    StaticGeometryRenderer& sg = *staticGeometry;
    const int32_t textureCount = texturesLoaded;
    in.Section("static materials");
    // 32 bytes each: four colours, one float, two texture indices and a flags word, 4 bytes
    // apiece.
    const uint32_t materialCount = in.Count(32);
    sg.materials.assign(materialCount, {});
    sg.descriptions.assign(materialCount, sc::ResetDescription());
    for (uint32_t i = 0; i < materialCount && !in.Failed(); ++i) {
        in.Record(i);
        StaticMaterial& m = sg.materials[i];
        m.colourA = in.Rgba();
        m.value = in.F32();
        m.colourB = in.Rgba();
        m.colourC = in.Rgba();
        m.colourD = in.Rgba();
        m.textureIndex = in.I32();
        m.secondTextureIndex = in.I32();
        m.flags = in.U32();
        if (in.Failed()) break;
        // -1 means no texture; any other index must name a loaded texture. With 10 textures, both
        // 10 and -2 fail.
        if (m.textureIndex < -1 || m.textureIndex >= textureCount || m.secondTextureIndex < -1 ||
            m.secondTextureIndex >= textureCount) {
            in.Fail("texture index outside the texture table");
            break;
        }
        ShaderDescription& d = sg.descriptions[i];
        // Flag 0x02 without 0x10 gives alpha blending with no depth write; 0x10 gives an alpha
        // test instead.
        if (m.flags & 0x02 && !(m.flags & 0x10)) {
            d.blend = 1;
            d.srcBlend = sc::SrcAlpha;
            d.dstBlend = sc::InvSrcAlpha;
            d.zWrite = 0;
        }
        // Flag 0x08 turns lighting off.
        d.lighting = (m.flags & 0x08) ? 0 : 1;
        if (m.flags & 0x10) d.alphaFunc = sc::Greater;
        // 0x20 gives additive blending and is applied last, so it replaces the blend set for 0x02.
        if (m.flags & 0x20) {
            d.blend = 1;
            d.srcBlend = sc::SrcAlpha;
            d.dstBlend = sc::One;
            d.zWrite = 0;
        }
        m.texture = TableTexture(m.textureIndex);
        m.secondTexture = TableTexture(m.secondTextureIndex);
        sc::ApplyTextures(d, m.textureIndex != -1, m.secondTextureIndex != -1);
    }
    return !in.Failed();
}

void World::ReadRenderVertices() {
    WorldFileReader& in = *reader_;
    StaticGeometryRenderer& sg = *staticGeometry;
    in.Section("render vertices");
    // 36 bytes are checked per vertex: 32 are copied and 4 skipped, and every vertex colour kept
    // is zero.
    const uint32_t vertexCount = in.Count(36);
    sg.vertices.resize(vertexCount);
    // The raw copy relies on each vertex being exactly the 32 bytes of the file record.
    in.Bytes(sg.vertices.data(), size_t(vertexCount) * 32);
    sg.vertexColours.assign(vertexCount, 0);
    in.Skip(size_t(vertexCount) * 4);
}

bool World::ReadRenderTriangles() {
    WorldFileReader& in = *reader_;
    StaticGeometryRenderer& sg = *staticGeometry;
    const size_t vertexCount = sg.vertices.size();
    in.Section("render triangles");
    // The count is of 4-byte indices, read three to a triangle: 9 indices make 3 triangles of 12
    // bytes each.
    const uint32_t indexCount = in.Count(4);
    const uint32_t triangleCount = indexCount / 3;
    // Checks the triangle bytes before resizing, so a bad count allocates nothing.
    if (uint64_t(triangleCount) * 12 > in.Remaining()) in.Fail("triangles beyond the end of the file");
    if (in.Failed()) return false;
    sg.triangles.resize(triangleCount);
    in.Bytes(sg.triangles.data(), size_t(triangleCount) * 12);
    for (uint32_t t = 0; t < triangleCount; ++t)
        for (uint32_t c = 0; c < 3; ++c)
            if (sg.triangles[t].v[c] >= vertexCount) {
                in.Record(t);
                in.Fail("vertex index outside the render vertices");
                return false;
            }
    // Adds to the running total rather than setting it.
    staticTriangles += triangleCount;
    return true;
}

bool World::ReadDrawGroups() {
    WorldFileReader& in = *reader_;
    StaticGeometryRenderer& sg = *staticGeometry;
    const size_t materialCount = sg.materials.size();
    in.Section("draw groups");
    // 36 bytes: 16 skipped, then five 4-byte words.
    const uint32_t groupCount = in.Count(36);
    sg.groups.resize(groupCount);
    sg.batches.clear();
    // Each triangle gives 3 entries to the index stream.
    const uint64_t streamLength = uint64_t(sg.triangles.size()) * 3;
    for (uint32_t g = 0; g < groupCount && !in.Failed(); ++g) {
        in.Record(g);
        StaticDrawGroup& group = sg.groups[g];
        in.Skip(16);
        group.owner = &sg;
        group.firstIndex = in.U32();
        group.indexCount = in.U32();
        const uint32_t material = in.U32();
        group.reserved = in.U32();
        // Only the low byte of the flags word is kept.
        group.groupFlags = uint8_t(in.U32());
        if (in.Failed()) break;
        if (material >= materialCount) {
            in.Fail("material index outside the static materials");
            break;
        }
        // Summed in 64 bits, so a first index of 0xFFFFFFF0 plus a count of 0x20 cannot wrap round
        // and pass.
        if (uint64_t(group.firstIndex) + group.indexCount > streamLength) {
            in.Fail("index range outside the triangle stream");
            break;
        }
        // Starting at plus and minus 1e8 lets the first vertex set both bounds; an empty group
        // keeps lo above hi, so its centre is 0 and its half extents are -1e8.
        Vector3 lo(1e8f, 1e8f, 1e8f), hi(-1e8f, -1e8f, -1e8f);
        for (uint32_t k = group.firstIndex; k < group.firstIndex + group.indexCount; ++k) {
            // Index k is corner k % 3 of triangle k / 3: k = 7 is corner 1 of triangle 2.
            const Vector3& p = sg.vertices[sg.triangles[k / 3].v[k % 3]].position;
            for (int a = 0; a < 3; ++a) {
                lo[a] = std::min(lo[a], p[a]);
                hi[a] = std::max(hi[a], p[a]);
            }
        }
        group.bounds.centre = (lo + hi) * 0.5f;
        group.bounds.halfExtents = hi - group.bounds.centre;
        group.radius = group.bounds.halfExtents.Length();
        // A material's batch is created by the first group that uses it, so batch order follows
        // group order.
        group.batch = BatchOf(sg, material);
    }
    return !in.Failed();
}

bool World::ReadSoundNames() {
    WorldFileReader& in = *reader_;
    in.Section("sound names");
    // At least 5 bytes each: a 4-byte length and a 1-byte value.
    const uint32_t soundCount = in.Count(5);
    surfaces.assign(soundCount, {});
    for (uint32_t i = 0; i < soundCount && !in.Failed(); ++i) {
        in.Record(i);
        SurfaceName& s = surfaces[i];
        s.name = in.String();
        // The byte is sign-extended: 0xFF reads as -1.
        s.value = int32_t(int8_t(in.U8()));
        if (s.name.Length() > 0) {
            // Names repeat (one record per triangle): the file name of the same name is shared.
            if (i > 0 && surfaces[i - 1].name == s.name) {
                s.fileName = surfaces[i - 1].fileName;
            } else {
                // Room for any name String can return, plus ".WAV" and the terminator.
                char file[WorldFileReader::MaxString + 5];
                const int n = std::snprintf(file, sizeof(file), "%s.WAV", s.name.c_str());
                s.fileName = SharedString(file, n);
            }
        }
    }
    return !in.Failed();
}

bool World::ReadCollisionVertices() {
    WorldFileReader& in = *reader_;
    in.Section("collision vertices");
    const uint32_t cv = in.Count(12);
    // At least three vertices are needed; BuildStaticCollision reads the first one without a
    // check.
    if (!in.Failed() && cv < 3) in.Fail("fewer than three collision vertices");
    if (in.Failed()) return false;
    std::vector<float>& verts = boundary->Vertices();
    verts.resize(size_t(cv) * 3);
    in.Bytes(verts.data(), size_t(cv) * 12);
    // Every coordinate must be finite; a single NaN fails the load.
    for (float f : verts)
        if (!std::isfinite(f)) {
            in.Fail("collision vertex not a finite number");
            return false;
        }
    return true;
}

bool World::ReadCollisionTriangles() {
    WorldFileReader& in = *reader_;
    const size_t cv = boundary->Vertices().size() / 3;
    in.Section("collision triangles");
    // 19 bytes each: three 4-byte indices, 3 skipped bytes and a 4-byte variant.
    const uint32_t ct = in.Count(19);
    if (!in.Failed() && ct == 0) in.Fail("no collision triangles");
    if (in.Failed()) return false;
    std::vector<int32_t>& indices = boundary->Indices();
    indices.resize(size_t(ct) * 3);
    boundary->triangleVariants.resize(ct);
    for (uint32_t t = 0; t < ct; ++t) {
        for (int c = 0; c < 3; ++c) {
            const uint32_t v = in.U32();
            // Only the first bad index is logged; its value is still stored, and the check after
            // the variant ends the loop.
            if (v >= cv && !in.Failed()) {
                in.Record(t);
                in.Fail("vertex index outside the collision vertices");
            }
            indices[size_t(t) * 3 + size_t(c)] = int32_t(v);
        }
        in.Skip(3);
        boundary->triangleVariants[t] = in.I32();
        if (in.Failed()) return false;
    }
    // Called once, after every variant is in place.
    boundary->TriangleVariantsChanged();
    const size_t soundCount = surfaces.size();
    // A count differing from the triangles only warns; no sound names at all passes silently.
    if (soundCount != 0 && soundCount != ct) {
        in.Record(-1);
        char line[96];
        std::snprintf(line, sizeof(line), "%zu sound names for %u collision triangles", soundCount, ct);
        in.Warn(line);
    }
    return true;
}

bool World::ReadExtraWords() {
    WorldFileReader& in = *reader_;
    in.Section("extra words");
    const uint32_t extra = in.Count(4);
    extraWords.resize(extra);
    in.Bytes(extraWords.data(), size_t(extra) * 4);
    return !in.Failed();
}

bool World::BuildStaticCollision() {
    StaticGeometryRenderer& sg = *staticGeometry;
    const std::vector<float>& verts = boundary->Vertices();
    // The first vertex exists because fewer than three collision vertices already failed the load.
    Vector3 lo(verts[0], verts[1], verts[2]), hi = lo;
    for (size_t i = 0; i < verts.size(); i += 3)
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], verts[i + size_t(a)]);
            hi[a] = std::max(hi[a], verts[i + size_t(a)]);
        }
    worldBox.centre = (lo + hi) * 0.5f;
    worldBox.halfExtents = hi - worldBox.centre;
    sg.groundMinX = lo.x;
    sg.groundMinZ = lo.z;
    sg.groundMaxX = hi.x;
    sg.groundMaxZ = hi.z;
    // Negative inverse widths: x from -500 to 1500 gives -1/2000 = -0.0005; a flat extent gives 0
    // instead of a division by zero.
    sg.groundScaleX = hi.x > lo.x ? -1.0f / (hi.x - lo.x) : 0.0f;
    sg.groundScaleZ = hi.z > lo.z ? -1.0f / (hi.z - lo.z) : 0.0f;

    // The quad tree and the physics space both cover the world box to TreeDepth.
    Create(worldBox.centre, worldBox.halfExtents, TreeDepth);
    physics.CreateSpace(worldBox.centre, worldBox.halfExtents, TreeDepth, spaceKind);
    if (!boundary->Build()) {
        reader_->Fail("collision mesh could not be built");
        return false;
    }
    // Category 1 that collides with nothing itself; rays such as ProbeGround's are set to collide
    // with it.
    boundary->SetCategoryBits(1);
    boundary->SetCollideBits(0);
    boundary->SetSurface(&staticSurface);
    boundary->KillPlane().SetSurface(&staticSurface);
    boundary->AddToWorld(physics);
    boundary->KillPlane().AddToWorld(physics);

    for (StaticDrawGroup& group : sg.groups) {
        group.itemFlags = QuadTreeItem::Culled;
        // A group enters the quad tree only if its batch's third colour, colourC, has nonzero
        // alpha; other groups are never added.
        if (sg.batches[size_t(group.batch)].colours[2][3] != 0.0f) Add(&group);
    }
    return true;
}
