// Loading steps 4 to 6: objects, routes, placements and the hand-over of every record.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "engine/core/Debugger.h"
#include "engine/core/FileStream.h"
#include "engine/render/RenderFacility.h"
#include "engine/render/TextureTypes.h"
#include "game/world/ShaderCodes.h"
#include "game/world/World.h"
#include "game/world/WorldFileReader.h"

using world_detail::WorldFileReader;
namespace sc = world_detail::shader;

namespace {

// Reads the object, route and final placement sections of an open world file, in that order, and
// hands each finished record to the World's containers and factories. LoadObjects builds
// materials, meshes, collision boxes and object kinds first, because kinds copy material handles
// and check draw ranges against meshes. Placed objects then refer to kinds by index and receive
// physics boxes. LoadRoutes and FinishLoading read graphs and record lists that later look up
// placed objects by file index through ObjectAt. Records with indices outside their tables are
// warned about and skipped, while a reader failure aborts the step. FinishLoading releases the
// reader, so it must run last.
constexpr size_t PoseBytes = 28;

// Rescales the stored quaternion to unit length. For example, (0,0,0,2) gives n = 4 and s = 0.5,
// which yields (0,0,0,1). The negated comparison also routes NaN lengths to the identity.
Quaternion ReadRotation(WorldFileReader& in) {
    const Quaternion q = in.Quat();
    const float n = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    if (!(n > 1e-12f) || !std::isfinite(n)) {
        // No warning is given when the read itself failed, so a truncated file reports only the
        // failure.
        if (!in.Failed()) in.Warn("zero or invalid rotation taken as the identity");
        return {};
    }
    const float s = 1.0f / std::sqrt(n);
    return {q.x * s, q.y * s, q.z * s, q.w * s};
}

// Reads a position followed by a normalised rotation. PoseBytes is the byte size of this pair, and
// callers pass it to Count as part of each record's size.
void ReadPose(WorldFileReader& in, Vector3& position, Quaternion& orientation) {
    position = in.Vec3();
    orientation = ReadRotation(in);
}

// Object material description from its one-byte flags.
ShaderDescription ObjectDescription(uint8_t flags, bool base, bool second, bool& translucent) {
    // Flag bits: 0x08 turns lighting off, 0x04 adds specular only when lit, 0x02 and 0x10 blend
    // without depth writes and mark the material translucent, 0x10 also alpha-tests, and 0x20
    // blends additively without being marked translucent. For example, flags 0x06 give a lit,
    // specular, blended, translucent material.
    ShaderDescription d = sc::ResetDescription();
    sc::ApplyTextures(d, base, second);
    d.lighting = (flags & 0x08) ? 0 : 1;
    d.specular = (flags & 0x04) && d.lighting ? 1 : 0;
    // Any base texture turns blending on, even for opaque materials.
    if (base) d.blend = 1;
    translucent = false;
    if (flags & 0x02) {
        d.blend = 1;
        d.zWrite = 0;
        translucent = true;
    }
    if (flags & 0x10) {
        d.alphaFunc = sc::Greater;
        d.blend = 1;
        d.zWrite = 0;
        translucent = true;
    }
    if (flags & 0x20) {
        d.blend = 1;
        d.srcBlend = sc::SrcAlpha;
        d.dstBlend = sc::One;
        d.zWrite = 0;
    }
    return d;
}

// Buckets an object by its largest half extent, with big objects getting low classes. For example,
// a largest extent of 250 gives 1, and 100 or less gives 3.
int32_t DistanceClass(const Vector3& h) {
    const float m = std::max({h.x, h.y, h.z});
    return m > 300.0f ? 0 : m > 200.0f ? 1 : m > 100.0f ? 2 : 3;
}

// A graph the file fills, made when the World does not hold one yet.
RoadGraph& EnsureGraph(std::unique_ptr<RoadGraph>& g) {
    // Keeps a graph the World already holds, so the file's data is read into that existing object.
    if (!g) g = std::make_unique<RoadGraph>();
    return *g;
}

} // namespace

// -------------------------------------------------------------------------------------------------
// Step 4: object materials, meshes, boxes, kinds and placed objects

bool World::LoadObjects() {
    // A false Begin means the step is skipped rather than failed, so loading continues. The
    // following calls must keep this order: materials and meshes before kinds, and the object
    // space before placed objects, whose body geoms are added to it.
    if (!Begin()) return true;
    if (!ReadObjectMaterials()) return Fail();
    if (!ReadObjectMeshes()) return Fail();
    std::vector<BoundingBox> boxes;
    if (!ReadObjectBoxes(boxes)) return Fail();
    std::vector<uint8_t> kindValid;
    if (!ReadObjectKinds(boxes, kindValid)) return Fail();
    WorldObjectManager& om = *objects;
    om.CreateObjectSpace(worldBox.centre, worldBox.halfExtents, spaceKind);
    if (!ReadPlacedObjects(kindValid)) return Fail();
    // Hit sound records gathered while there was no factory are reported once, with their count.
    if (!factories.hitSound && !records.hitSounds.empty()) NoFactory("hit sound", records.hitSounds.size());
    // The space joins the world and the meshes are built only after every placed object has been
    // added.
    om.AddObjectSpaceToWorld();
    om.BuildMeshes();
    physics.AddObject(&om);
    return true;
}

bool World::ReadObjectMaterials() {
    WorldFileReader& in = *reader_;
    WorldObjectManager& om = *objects;
    const int32_t textureCount = texturesLoaded;
    in.Section("object materials");
    // The 29 bytes are five colours, one float, two texture indices and one flag byte. Slot i
    // always exists afterwards, even if the loop stops early.
    const uint32_t materialCount = in.Count(29);
    om.Materials().assign(materialCount, {});
    for (uint32_t i = 0; i < materialCount && !in.Failed(); ++i) {
        in.Record(i);
        MaterialDescription md;
        md.ambient = in.Rgba();
        md.power = in.F32();
        // Of the diffuse colour, only its alpha is kept.
        const Color b = in.Rgba();
        md.emissive = in.Rgba();
        md.specularColor = in.Rgba();
        int32_t base = in.I32();
        int32_t second = in.I32();
        const uint8_t flags = in.U8();
        if (in.Failed()) break;
        md.diffuseAlpha = b.a;
        // An index of -1 means no texture. Other out-of-range values are downgraded to -1 with a
        // warning instead of failing the load.
        if (base < -1 || base >= textureCount) {
            in.Warn("texture index outside the texture table; drawn untextured");
            base = -1;
        }
        if (second < -1 || second >= textureCount) {
            in.Warn("second texture index outside the texture table; dropped");
            second = -1;
        }
        md.textures[0] = TableTexture(base);
        md.textures[1] = TableTexture(second);
        ObjectMaterialHandles& h = om.Materials()[i];
        bool translucent = false;
        ShaderDescription d = ObjectDescription(flags, base != -1, second != -1, translucent);
        h.translucent = translucent;
        h.secondTexture = second != -1;
        // Without a renderer the handles stay default-initialised, but the translucency and
        // second-texture flags are still set for the kinds.
        if (renderer_) {
            h.material = renderer_->AddMaterial(md);
            h.pass = renderer_->AddShader(d);
            // The second pass draws only where depth equals the first pass and ignores the alpha
            // test, so it overlays the second texture on pixels already drawn.
            ShaderDescription second2 = d;
            second2.zFunc = sc::Equal;
            second2.alphaFunc = 0;
            h.secondPass = renderer_->AddShader(second2);
        }
    }
    return !in.Failed();
}

bool World::ReadObjectMeshes() {
    WorldFileReader& in = *reader_;
    WorldObjectManager& om = *objects;
    in.Section("object meshes");
    const uint32_t meshCount = in.Count(8);
    om.Meshes().resize(meshCount);
    for (uint32_t i = 0; i < meshCount && !in.Failed(); ++i) {
        in.Record(i);
        ObjectMesh& mesh = om.Meshes()[i];
        // Each vertex is 32 bytes and each index is 4 bytes. Count receives the element size for
        // each array.
        const uint32_t vc = in.Count(32);
        mesh.vertices.resize(vc);
        in.Bytes(mesh.vertices.data(), size_t(vc) * 32);
        const uint32_t ic = in.Count(4);
        mesh.indices.resize(ic);
        in.Bytes(mesh.indices.data(), size_t(ic) * 4);
        if (in.Failed()) break;
        // Any index at or past the vertex count would read outside the mesh. The mesh is emptied
        // instead, and draw ranges in kinds that use it then fail their own check.
        if (std::any_of(mesh.indices.begin(), mesh.indices.end(), [&](uint32_t v) { return v >= vc; })) {
            in.Warn("vertex index outside the mesh; the mesh is left empty");
            mesh.indices.clear();
            mesh.vertices.clear();
        }
    }
    return !in.Failed();
}

bool World::ReadObjectBoxes(std::vector<BoundingBox>& boxes) {
    WorldFileReader& in = *reader_;
    in.Section("object boxes");
    const uint32_t boxCount = in.Count(24);
    boxes.assign(boxCount, {});
    for (uint32_t i = 0; i < boxCount && !in.Failed(); ++i) {
        boxes[i].centre = in.Vec3();
        Vector3 h = in.Vec3();
        // Half extents are enlarged by 1% with a floor of 0.5. For example, 0.2 becomes 0.5 and
        // 100 becomes 101.
        for (int a = 0; a < 3; ++a) h[a] = std::max(h[a] * 1.01f, 0.5f);
        boxes[i].halfExtents = h;
    }
    return !in.Failed();
}

bool World::ReadObjectKinds(const std::vector<BoundingBox>& boxes, std::vector<uint8_t>& kindValid) {
    WorldFileReader& in = *reader_;
    WorldObjectManager& om = *objects;
    in.Section("object kinds");
    const uint32_t kindCount = in.Count(32);
    // Each kind is 32 bytes at least. kindValid runs parallel to the kinds and tells
    // ReadPlacedObjects which ones may be placed.
    om.Kinds().assign(kindCount, {});
    kindValid.assign(kindCount, 0);
    for (uint32_t k = 0; k < kindCount && !in.Failed(); ++k) {
        in.Record(k);
        WorldObjectKind& kind = om.Kinds()[k];
        const bool valid = ReadObjectKind(kind, boxes);
        // Only opaque single-part kinds get a batch key. Kinds that share the same material, pass,
        // reserved value and second-texture flag share one index into BatchKeys, which the loop
        // finds by linear search.
        if (valid && kind.parts.size() == 1 && !(kind.flags & WorldObjectKind::TransparentKind)) {
            const ObjectPart& p = kind.parts.front();
            const std::array<uintptr_t, 4> key = {uintptr_t(p.material), uintptr_t(p.pass), p.reserved, p.secondTexture};
            auto& keys = om.BatchKeys();
            auto it = std::find(keys.begin(), keys.end(), key);
            if (it == keys.end()) {
                keys.push_back(key);
                it = keys.end() - 1;
            }
            kind.batchKey = int32_t(it - keys.begin());
        }
        kindValid[k] = valid ? 1 : 0;
    }
    return !in.Failed();
}

bool World::ReadObjectKind(WorldObjectKind& kind, const std::vector<BoundingBox>& boxes) {
    WorldFileReader& in = *reader_;
    WorldObjectManager& om = *objects;
    const size_t materialCount = om.Materials().size();
    // Layout: 16 opaque bytes, a mesh index, a mission variant, then the parts at 20 bytes each (a
    // 16-byte draw range and a material index).
    in.Bytes(kind.fileBytes, 16);
    const uint32_t meshIndex = in.U32();
    kind.missionVariant = in.I32();
    const uint32_t partCount = in.Count(20);
    bool valid = meshIndex < om.Meshes().size();
    if (!valid && !in.Failed()) in.Warn("mesh index outside the object meshes; kind skipped");
    // An invalid mesh index still leaves mesh 0 in the kind, but the kind is reported invalid and
    // is never placed.
    kind.mesh = valid ? int32_t(meshIndex) : 0;
    kind.parts.resize(partCount);
    for (uint32_t p = 0; p < partCount && !in.Failed(); ++p) {
        ObjectPart& part = kind.parts[p];
        in.Bytes(part.range, 16);
        part.materialIndex = in.U32();
        if (in.Failed()) break;
        // A bad material marks the kind invalid, but the loop keeps reading so the file position
        // stays aligned. Only the first problem per kind is warned about.
        if (part.materialIndex >= materialCount) {
            if (valid) in.Warn("material index outside the object materials; kind skipped");
            valid = false;
            continue;
        }
        const ObjectMaterialHandles& h = om.Materials()[part.materialIndex];
        part.material = h.material;
        part.pass = h.pass;
        part.secondPass = h.secondPass;
        if (h.translucent) kind.flags |= WorldObjectKind::TransparentKind;
        if (h.secondTexture) kind.flags |= WorldObjectKind::SecondTexture;
        if (valid) {
            const ObjectMesh& mesh = om.Meshes()[meshIndex];
            // Ranges are widened to 64 bits so that first + count cannot overflow. They are
            // checked against this mesh's index and vertex arrays.
            const int64_t first = part.range[0], count = part.range[1], v0 = part.range[2], vn = part.range[3];
            if (first < 0 || count < 0 || v0 < 0 || vn < 0 || first + count > int64_t(mesh.indices.size()) ||
                v0 + vn > int64_t(mesh.vertices.size())) {
                in.Warn("draw range outside the mesh; kind skipped");
                valid = false;
            }
        }
    }
    const uint32_t fileFlags = in.U32();
    // Bit 0x04 adds a collision box, a mass and a hit sound. Bit 0x01 clears Movable, and bit 0x20
    // sets Shatters here and DoubleSided below.
    if (fileFlags & 0x04) {
        const uint32_t boxIndex = in.U32();
        float mass = in.F32();
        kind.hitSound = int8_t(in.U8());
        kind.hasBox = true;
        // An out-of-range box index leaves the kind's box zero-sized and invalidates the kind.
        if (boxIndex >= boxes.size()) {
            if (valid && !in.Failed()) in.Warn("box index outside the object boxes; kind skipped");
            valid = false;
        } else {
            kind.boxCentre = boxes[boxIndex].centre;
            kind.halfExtents = boxes[boxIndex].halfExtents;
        }
        kind.flags |= WorldObjectKind::Movable;
        if (fileFlags & 0x01) kind.flags &= uint8_t(~WorldObjectKind::Movable);
        if (fileFlags & 0x20) kind.flags |= WorldObjectKind::Shatters;
        // The file mass is scaled down tenfold, so 500 becomes 50. The Immovable value passes
        // unchanged, while zero, negative, NaN or infinite masses are replaced by it.
        mass *= 0.1f;
        if (mass != WorldObjectKind::Immovable && (!(mass > 0.0f) || !std::isfinite(mass))) {
            if (!in.Failed()) in.Warn("mass not a positive number; the kind does not move");
            mass = WorldObjectKind::Immovable;
        }
        kind.mass = mass;
    } else if (valid) {
        // Kinds without a file box get an axis-aligned box around every vertex their parts draw.
        Vector3 lo(1e8f, 1e8f, 1e8f), hi(-1e8f, -1e8f, -1e8f);
        const ObjectMesh& mesh = om.Meshes()[meshIndex];
        for (const ObjectPart& part : kind.parts)
            for (int32_t v = part.range[2]; v < part.range[2] + part.range[3]; ++v)
                for (int a = 0; a < 3; ++a) {
                    lo[a] = std::min(lo[a], mesh.vertices[size_t(v)].position[a]);
                    hi[a] = std::max(hi[a], mesh.vertices[size_t(v)].position[a]);
                }
        // This holds only if at least one vertex was visited. Otherwise the box keeps its default.
        if (lo.x <= hi.x) {
            kind.boxCentre = (lo + hi) * 0.5f;
            kind.halfExtents = hi - kind.boxCentre;
        }
    }
    if (fileFlags & 0x20) kind.flags |= WorldObjectKind::DoubleSided;
    kind.narrowCollide = (fileFlags & 0x08) != 0;
    // The squared radius is the squared length of the half-extent vector, which is the bounding
    // sphere of the box around its centre.
    kind.radiusSquared = kind.halfExtents.LengthSquared();
    return valid;
}

bool World::ReadPlacedObjects(const std::vector<uint8_t>& kindValid) {
    WorldFileReader& in = *reader_;
    WorldObjectManager& om = *objects;
    const size_t kindCount = om.Kinds().size();
    in.Section("placed objects");
    // Each record is a kind index plus a pose. Slot i stays tied to file record i, so later
    // sections can name objects by their file index.
    const uint32_t objectCount = in.Count(4 + PoseBytes);
    om.ResizeObjects(int32_t(objectCount));
    for (uint32_t i = 0; i < objectCount && !in.Failed(); ++i) {
        in.Record(i);
        const uint32_t kindIndex = in.U32();
        Vector3 position;
        Quaternion orientation;
        ReadPose(in, position, orientation);
        if (in.Failed()) break;
        // Skipped records leave slot i unset and are never added to the world.
        if (kindIndex >= kindCount || !kindValid[kindIndex]) {
            in.Warn("kind index outside the kinds or of a skipped kind; object skipped");
            continue;
        }
        if (!IsFinite(position)) {
            in.Warn("position not finite; object skipped");
            continue;
        }
        WorldObjectKind& kind = om.Kinds()[kindIndex];
        WorldObject& o = om.Object(int32_t(i));
        o.manager = &om;
        o.kind = &kind;
        // New objects start culled, and the quad tree decides visibility later.
        o.itemFlags = QuadTreeItem::Culled;
        o.distanceClass = DistanceClass(kind.halfExtents);
        o.SetPosition(position);
        o.SetOrientation(orientation);
        // Each part's index count is divided by 3 to add its triangles. For example, 300 indices
        // add 100.
        for (const ObjectPart& part : kind.parts) staticTriangles += part.range[1] / 3;
        if (kind.TakesBody()) {
            // The geom is owned through o.SetGeom and reports contacts to the object it belongs
            // to. The narrow flag selects a smaller set of collide bits.
            auto* geom = new BoxGeom(kind.halfExtents);
            geom->flags |= PhysicsGeom::AlwaysCollide | PhysicsGeom::AnyContacts;
            geom->SetSurface(&om.surface);
            geom->SetCategoryBits(WorldObject::ObjectCategory);
            geom->SetCollideBits(kind.narrowCollide ? WorldObject::ObjectCollideNarrow : WorldObject::ObjectCollide);
            geom->listeners.push_back(&o);
            geom->SetOwner(&o);
            o.SetGeom(geom);
            om.ObjectSpace()->Add(geom);
        }
        // Update runs after the position, orientation and geom are all set, so the object's state
        // reflects the final pose.
        o.Update();
        if (kind.hasBox) {
            const int32_t n = kind.hitSound;
            // The file's hit sound is one-based, with 0 also meaning the first sound. For example,
            // 1 gives 0 and 9 gives 8, which is rejected. Negative bytes are rejected as well.
            const int32_t sound = n == 0 ? 0 : n - 1;
            if (sound < 0 || sound >= 8) {
                in.Warn("hit sound outside the eight surface sounds; none attached");
            } else {
                records.hitSounds.push_back({&o, sound});
                // The factory receives the stored record, not the local value.
                if (factories.hitSound) factories.hitSound(*this, records.hitSounds.back());
            }
        }
        Add(&o);
    }
    return !in.Failed();
}

// -------------------------------------------------------------------------------------------------
// Step 5: road graphs, the traffic and pedestrian record lists, routes and path objects

bool World::LoadRoutes() {
    if (!Begin()) return true;
    WorldFileReader& in = *reader_;
    // The shared, driver and path graphs are always created fresh, while the traffic, episode and
    // pedestrian graphs reuse any the World already holds. The reads must follow the file's order.
    graphs.shared = std::make_unique<RoadGraph>();
    ReadGraph(*graphs.shared, true, false, false, "shared road graph");
    graphs.driver = std::make_unique<RoadGraph>();
    ReadGraph(*graphs.driver, true, false, false, "driver road graph");
    ReadGraph(EnsureGraph(graphs.traffic), true, true, false, "traffic road graph");
    for (auto& g : graphs.episodes) ReadGraph(EnsureGraph(g), true, false, true, "episode road graph");
    ReadGraph(EnsureGraph(graphs.pedestrian), false, false, false, "pedestrian road graph");
    // Graph reads report failure only through the reader, so one check after all of them is
    // enough.
    if (in.Failed()) return Fail();

    // Stores each pedestrian spot and forwards the stored copy to the factory if one exists.
    auto spot = [&](const PedestrianSpotRecord& r) {
        records.pedestrianSpots.push_back(r);
        if (factories.pedestrianSpot) factories.pedestrianSpot(*this, r);
    };
    in.Section("pedestrian spots");
    // There are three spot lists with type flags 0x02, 0x04 and 0x10. The second list adds a
    // float, and the third adds an index array of 4-byte entries.
    uint32_t n = in.Count(12);
    for (uint32_t i = 0; i < n && !in.Failed(); ++i) {
        PedestrianSpotRecord r;
        r.typeFlag = 0x02;
        r.position = in.Vec3();
        if (!in.Failed()) spot(r);
    }
    n = in.Count(16);
    for (uint32_t i = 0; i < n && !in.Failed(); ++i) {
        PedestrianSpotRecord r;
        r.typeFlag = 0x04;
        r.position = in.Vec3();
        r.value = in.F32();
        if (!in.Failed()) spot(r);
    }
    n = in.Count(16);
    for (uint32_t i = 0; i < n && !in.Failed(); ++i) {
        in.Record(i);
        PedestrianSpotRecord r;
        r.typeFlag = 0x10;
        r.position = in.Vec3();
        const uint32_t k = in.Count(4);
        r.indices.resize(k);
        in.Bytes(r.indices.data(), size_t(k) * 4);
        if (!in.Failed()) spot(r);
    }
    in.Section("traffic record lists");
    // A 48-byte header and three counted lists of 36-, 32- and 16-byte records are passed over
    // unread.
    in.Skip(48);
    for (size_t size : {size_t(36), size_t(32), size_t(16)}) {
        n = in.Count(size);
        in.Skip(size_t(n) * size);
    }
    if (in.Failed()) return Fail();
    if (!factories.pedestrianSpot && !records.pedestrianSpots.empty())
        NoFactory("pedestrian spot", records.pedestrianSpots.size());

    ReadGraph(roads, false, false, false, "world road graph");
    in.Section("routes");
    n = in.Count(4);
    // Each route is an array of 4-byte values read straight into memory, with no range check.
    routes.assign(n, {});
    for (uint32_t i = 0; i < n && !in.Failed(); ++i) {
        in.Record(i);
        const uint32_t k = in.Count(4);
        routes[i].resize(k);
        in.Bytes(routes[i].data(), size_t(k) * 4);
    }
    graphs.path = std::make_unique<RoadGraph>();
    ReadGraph(*graphs.path, true, false, false, "path road graph");
    if (in.Failed()) return Fail();

    in.Section("path objects");
    n = in.Count(8);
    // Route nodes are checked against the path graph read just above, so that graph must be loaded
    // first.
    const uint32_t pathNodes = uint32_t(graphs.path->Count());
    for (uint32_t i = 0; i < n && !in.Failed(); ++i) {
        in.Record(i);
        PathObjectRecord r;
        const uint32_t letter = in.U32();
        const uint32_t k = in.Count(4);
        r.route.resize(k);
        in.Bytes(r.route.data(), size_t(k) * 4);
        if (in.Failed()) break;
        // The letter selects a model file. For example, 2 gives Models\C.ZKM, and 26 or more is
        // rejected before formatting.
        if (letter > 25) {
            in.Warn("model letter outside A..Z; path object skipped");
            continue;
        }
        if (std::any_of(r.route.begin(), r.route.end(), [&](uint32_t v) { return v >= pathNodes; })) {
            in.Warn("route node outside the path graph; path object skipped");
            continue;
        }
        r.letter = int32_t(letter);
        char model[24];
        std::snprintf(model, sizeof(model), "Models\\%c.ZKM", char('A' + letter));
        r.model = SharedString(model);
        // Short routes and routes past node 10000 are followed but never culled or drawn.
        r.inTree = k >= 3 && std::none_of(r.route.begin(), r.route.end(), [](uint32_t v) { return v > 10000; });
        records.pathObjects.push_back(r);
        if (factories.pathObject) pathObjects.push_back(factories.pathObject(*this, records.pathObjects.back()));
    }
    if (in.Failed()) return Fail();
    if (!factories.pathObject && !records.pathObjects.empty()) NoFactory("path object", records.pathObjects.size());
    return true;
}

// -------------------------------------------------------------------------------------------------
// Step 6: respawns, drop points, volumes, traffic lights, lights, crates, emitters, cameras,
// placements and the last graphs; the file is closed

bool World::FinishLoading() {
    // The order must follow the file. Traffic lights need the traffic graph from LoadRoutes, and
    // every ObjectAt call needs the placed objects from LoadObjects.
    if (!Begin()) return true;
    SkipLookAtRecords();
    if (!ReadRespawnZones()) return Fail();
    if (!ReadDropPoints()) return Fail();
    ReadNodeRecords();
    if (!ReadWaterVolumes()) return Fail();
    if (!ReadTrafficLights()) return Fail();
    if (!ReadWorldLights()) return Fail();
    if (!ReadCrates()) return Fail();
    if (!ReadEmitters()) return Fail();
    std::vector<CameraRecord> cameras = ReadCameras();
    if (!ReadMissionPlacements(cameras)) return Fail();
    if (!ReadPlacementLists()) return Fail();
    for (auto& g : graphs.pedestrianEpisodes) ReadGraph(EnsureGraph(g), true, false, true, "pedestrian episode road graph");
    if (!ReadLastPlacements()) return Fail();
    // The byte position is recorded before the reader is released. Any later step that
    // dereferences reader_ would have nothing to read.
    bytesRead_ = reader_->Position();
    reader_.reset();
    physics.CleanSpace();
    return true;
}

void World::SkipLookAtRecords() {
    WorldFileReader& in = *reader_;
    in.Section("look-at records");
    // Two lists of 24- and 16-byte records are passed over unread.
    uint32_t n = in.Count(24);
    in.Skip(size_t(n) * 24);
    n = in.Count(16);
    in.Skip(size_t(n) * 16);
}

bool World::ReadRespawnZones() {
    WorldFileReader& in = *reader_;
    in.Section("respawn zones");
    const uint32_t n = in.Count(12);
    respawnZones.assign(n, {});
    for (uint32_t i = 0; i < n && !in.Failed(); ++i) {
        in.Record(i);
        RespawnZone& z = respawnZones[i];
        z.zone = in.I32();
        z.subZone = in.I32();
        const uint32_t points = in.Count(PoseBytes);
        z.points.resize(points);
        // Each respawn point is one pose. A failed read leaves the remaining points default.
        for (RespawnPoint& p : z.points) ReadPose(in, p.position, p.orientation);
    }
    return !in.Failed();
}

bool World::ReadDropPoints() {
    WorldFileReader& in = *reader_;
    in.Section("drop points");
    const uint32_t n = in.Count(12);
    dropPoints.clear();
    dropPoints.reserve(n);
    for (uint32_t i = 0; i < n && !in.Failed(); ++i) {
        in.Record(i);
        DropPoint d;
        d.name = in.String();
        const uint32_t object = in.U32();
        const uint32_t k = in.Count(4);
        d.variants.resize(k);
        in.Bytes(d.variants.data(), size_t(k) * 4);
        if (in.Failed()) break;
        // Drop points whose object index does not resolve are skipped, so dropPoints can be
        // shorter than the file's count.
        d.marker = ObjectAt(object, "drop point", i);
        if (!d.marker) continue;
        // The marker is forced into class 0, the class DistanceClass gives the largest objects.
        d.marker->distanceClass = 0;
        dropPoints.push_back(std::move(d));
    }
    return !in.Failed();
}

void World::ReadNodeRecords() {
    WorldFileReader& in = *reader_;
    in.Section("node records");
    const uint32_t n = in.Count(PoseBytes);
    nodeRecords.assign(n, {});
    for (NodeRecord& r : nodeRecords) ReadPose(in, r.position, r.orientation);
}

bool World::ReadWaterVolumes() {
    WorldFileReader& in = *reader_;
    in.Section("water volumes");
    // Each volume is 92 bytes: a 16-byte sphere, a 64-byte matrix and 12 bytes of half extents,
    // copied raw.
    const uint32_t n = in.Count(92);
    waterVolumes.assign(n, {});
    for (WaterVolume& w : waterVolumes) {
        in.Bytes(&w.sphere, 16);
        in.Bytes(w.box.transform.m, 64);
        in.Bytes(&w.box.halfExtents, 12);
    }
    return !in.Failed();
}

bool World::ReadTrafficLights() {
    WorldFileReader& in = *reader_;
    in.Section("traffic lights");
    const uint32_t n = in.Count(4);
    for (uint32_t c = 0; c < n && !in.Failed(); ++c) {
        in.Record(c);
        TrafficLightControllerRecord controller;
        size_t lightsKept = 0;
        // A controller is a list of groups, and each group is a list of lights read by
        // ReadTrafficLightGroup.
        const uint32_t groups = in.Count(4);
        for (uint32_t g = 0; g < groups && !in.Failed(); ++g) {
            std::vector<TrafficLightRecord> group = ReadTrafficLightGroup();
            // A group without lights keeps its phase in the junction's cycle.
            lightsKept += group.size();
            controller.groups.push_back(std::move(group));
        }
        if (in.Failed()) break;
        // A controller is dropped only when all of its groups came out empty.
        if (lightsKept == 0) {
            in.Warn("controller without lights skipped");
            continue;
        }
        records.trafficLights.push_back(std::move(controller));
        if (factories.trafficLights)
            trafficLightControllers.push_back(factories.trafficLights(*this, records.trafficLights.back()));
        // Each light's object is updated again after the factory has seen the controller.
        for (const auto& group : records.trafficLights.back().groups)
            for (const TrafficLightRecord& light : group) light.object->Update();
    }
    if (in.Failed()) return false;
    if (!factories.trafficLights && !records.trafficLights.empty())
        NoFactory("traffic light", records.trafficLights.size());
    return true;
}

std::vector<TrafficLightRecord> World::ReadTrafficLightGroup() {
    WorldFileReader& in = *reader_;
    RoadGraph& trafficGraph = *graphs.traffic;
    std::vector<TrafficLightRecord> group;
    const uint32_t lightCount = in.Count(8);
    for (uint32_t l = 0; l < lightCount && !in.Failed(); ++l) {
        TrafficLightRecord light;
        // Each light is a traffic-graph node index and an object index. A light is skipped if
        // either one is out of range.
        light.nodeIndex = in.U32();
        const uint32_t object = in.U32();
        if (in.Failed()) break;
        if (light.nodeIndex >= uint32_t(trafficGraph.Count())) {
            in.Warn("traffic light node outside the traffic graph; light skipped");
            continue;
        }
        light.object = ObjectAt(object, "traffic light", l);
        if (!light.object) continue;
        light.node = &trafficGraph.nodes[light.nodeIndex];
        // The node is flagged as light-controlled, and the ground under the light object is probed
        // once here.
        light.node->occupancy |= RoadNode::LightControlled;
        light.ground = ProbeGround(light.object->PlacedPosition());
        group.push_back(light);
    }
    return group;
}

bool World::ReadWorldLights() {
    WorldFileReader& in = *reader_;
    in.Section("world lights");
    uint32_t n = in.Count(8);
    for (uint32_t i = 0; i < n && !in.Failed(); ++i) {
        in.Record(i);
        WorldLightRecord light;
        const uint32_t lamps = in.Count(12);
        light.lamps.resize(lamps);
        // Lamp positions are offsets in the object's own frame.
        for (Vector3& lamp : light.lamps) lamp = in.Vec3();
        const uint32_t object = in.U32();
        if (in.Failed()) break;
        light.object = ObjectAt(object, "world light", i);
        if (!light.object) continue;
        // Each lamp offset is rotated by the placed orientation and added to the placed position
        // before probing the ground beneath it.
        const Matrix4 r = light.object->PlacedOrientation().ToMatrix();
        for (const Vector3& lamp : light.lamps)
            light.ground.push_back(ProbeGround(light.object->PlacedPosition() + r.TransformNormal(lamp)));
        records.lights.push_back(std::move(light));
        if (factories.light) lights.push_back(factories.light(*this, records.lights.back()));
    }
    n = in.Count(4);
    // A trailing list of 4-byte values is passed over unread.
    in.Skip(size_t(n) * 4);
    if (in.Failed()) return false;
    if (!factories.light && !records.lights.empty()) NoFactory("world light", records.lights.size());
    return true;
}

bool World::ReadCrates() {
    WorldFileReader& in = *reader_;
    in.Section("crates");
    const uint32_t n = in.Count(8);
    for (uint32_t i = 0; i < n && !in.Failed(); ++i) {
        in.Record(i);
        CrateRecord crate;
        uint32_t type = in.U32();
        const uint32_t object = in.U32();
        if (in.Failed()) break;
        crate.object = ObjectAt(object, "crate", i);
        if (!crate.object) continue;
        while (type == 6 || type > 11) type = uint32_t(std::rand() % 12);
        crate.type = int32_t(type);
        records.crates.push_back(crate);
        if (factories.crate) crates.push_back(factories.crate(*this, crate));
    }
    if (in.Failed()) return false;
    if (!factories.crate && !records.crates.empty()) NoFactory("crate", records.crates.size());
    return true;
}

bool World::ReadEmitters() {
    WorldFileReader& in = *reader_;
    in.Section("ambient emitters");
    // The 25 bytes are the record's minimum size. The time-of-day mask is a single byte.
    const uint32_t n = in.Count(25);
    for (uint32_t i = 0; i < n && !in.Failed(); ++i) {
        in.Record(i);
        EmitterRecord e;
        e.name = in.String();
        e.position = in.Vec3();
        e.minDistance = in.F32();
        e.radius = in.F32();
        e.timeOfDayMask = in.U8();
        if (in.Failed()) break;
        records.emitters.push_back(e);
        if (factories.emitter) emitters.push_back(factories.emitter(*this, e));
    }
    if (in.Failed()) return false;
    if (!factories.emitter && !records.emitters.empty()) NoFactory("emitter", records.emitters.size());
    return true;
}

std::vector<CameraRecord> World::ReadCameras() {
    WorldFileReader& in = *reader_;
    in.Section("camera records");
    const uint32_t n = in.Count(44);
    in.Skip(size_t(n) * 44);
    // The world file's own camera records are skipped: the cut-scene file holds the ones used.
    std::vector<CameraRecord> cameras;
    const SharedString cameraFile("Misc\\CameraData.cut");
    if (FileExists(cameraFile)) {
        FileReader file(cameraFile);
        // A cut-scene file that ends early keeps the records read so far and logs how many were
        // kept.
        if (!ReadCameraRecords(file, cameras))
            Debugger::Instance().Message("WORLD: Misc\\CameraData.cut is cut short; %zu camera records kept", cameras.size());
    }
    return cameras;
}

bool World::ReadMissionPlacements(std::vector<CameraRecord>& cameras) {
    WorldFileReader& in = *reader_;
    in.Section("placements");
    std::vector<PlacementRecord> list1, list2;
    // The first list (name, mission, episode, pose) fills mission spots. The second adds one value
    // before the pose and fills mission placements. The third stores its value after the pose and
    // goes straight to the parked-car list.
    uint32_t n = in.Count(4 + 8 + PoseBytes);
    for (uint32_t i = 0; i < n && !in.Failed(); ++i) {
        PlacementRecord r;
        r.name = in.String();
        r.mission = in.I32();
        r.episode = in.I32();
        ReadPose(in, r.position, r.orientation);
        list1.push_back(r);
    }
    n = in.Count(44);
    for (uint32_t i = 0; i < n && !in.Failed(); ++i) {
        PlacementRecord r;
        r.name = in.String();
        r.mission = in.I32();
        r.episode = in.I32();
        r.values[0] = in.U32();
        ReadPose(in, r.position, r.orientation);
        list2.push_back(r);
    }
    auto& parked = placements.parkedCars();
    parked.clear();
    n = in.Count(44);
    for (uint32_t i = 0; i < n && !in.Failed(); ++i) {
        PlacementRecord r;
        r.name = in.String();
        r.mission = in.I32();
        r.episode = in.I32();
        ReadPose(in, r.position, r.orientation);
        r.values[0] = in.U32();
        parked.push_back(r);
    }
    if (in.Failed()) return false;
    missionTable.Reset();
    // A record whose mission and episode have no table cell stops its list there, and records
    // after it in that list are not placed.
    for (const PlacementRecord& r : list2) {
        MissionTable::Cell* cell = missionTable.At(r.mission, r.episode);
        if (!cell) break;
        cell->placements.push_back(r);
    }
    for (const PlacementRecord& r : list1) {
        MissionTable::Cell* cell = missionTable.At(r.mission, r.episode);
        if (!cell) break;
        cell->spots.push_back(r);
    }
    for (const CameraRecord& r : cameras) {
        MissionTable::Cell* cell = missionTable.At(r.mission, r.episode);
        if (!cell) break;
        cell->cameras.push_back(r);
    }
    // Cameras are sorted in the table only after all of them have been added, and the full list is
    // kept in cameraRecords.
    missionTable.SortCameras();
    cameraRecords = std::move(cameras);
    return true;
}

bool World::ReadPlacementLists() {
    WorldFileReader& in = *reader_;
    // Lists (a) to (g) with the list of LevelPlacements each fills.
    struct ListShape {
        // Index into placements.lists of the list that this file list fills.
        int32_t list;
        // Whether each record starts with a string name.
        bool name;
        // Number of 4-byte values after the pose, stored in values[0] onward.
        int32_t values;
    };
    // The entries follow the file's order, not the list indices. For example, {3, true, 3} reads 4
    // + 28 + 12 = 44-byte records into list 3.
    static const ListShape shapes[] = {{4, false, 2}, {5, false, 2}, {3, true, 3}, {2, false, 3},
                                       {1, false, 3}, {0, true, 0},  {6, false, 0}};
    for (const ListShape& s : shapes) {
        const uint32_t n = in.Count(PoseBytes + size_t(s.values) * 4 + (s.name ? 4 : 0));
        auto& list = placements.lists[size_t(s.list)];
        list.assign(n, {});
        for (PlacementRecord& r : list) {
            if (s.name) r.name = in.String();
            ReadPose(in, r.position, r.orientation);
            for (int32_t v = 0; v < s.values; ++v) r.values[v] = in.U32();
        }
    }
    return !in.Failed();
}

bool World::ReadLastPlacements() {
    WorldFileReader& in = *reader_;
    in.Section("last placements");
    // Each 40-byte record has 12 bytes passed over, then a pose. The records go into list 8.
    const uint32_t n = in.Count(40);
    auto& last = placements.lists[8];
    last.assign(n, {});
    for (PlacementRecord& r : last) {
        in.Skip(12);
        ReadPose(in, r.position, r.orientation);
    }
    return !in.Failed();
}
