/*
 * Builds small world files in memory for the world tests and loads them through the world's
 * step-by-step loader. FlatWorld starts a file with a square of ground; AddKind and Place append
 * box kinds and placed objects to it, returning the indices that later calls take. LoadBytes
 * writes the bytes to Maps/World.VQW under the current directory, then calls each of the six load
 * steps in turn until that step reports done, counting the calls per step.
 */
#include "tests/support/WorldTestSupport.h"

#include <filesystem>

#include "tools/writers/ZktWriter.h"

namespace world_testing {

tools::WorldFile FlatWorld(float half) {
    tools::WorldFile w;
    w.textures = {"Ground.ZKT"};
    w.materials.resize(1);
    w.materials[0].texture = 0;
    // The four corners go round the square, so triangles (0,1,2) and (0,2,3) cover it; drawn and
    // collision geometry share the same points.
    const Vector3 c[4] = {{-half, 0, -half}, {-half, 0, half}, {half, 0, half}, {half, 0, -half}};
    for (const Vector3& p : c) {
        w.vertices.push_back({p, {0, 1, 0}, 0, 0});
        w.collisionVertices.push_back(p);
    }
    w.indices = {0, 1, 2, 0, 2, 3};
    w.groups.push_back({0, 6, 0, 0, 0});
    w.collisionTriangles.push_back({{0, 1, 2}, 0});
    w.collisionTriangles.push_back({{0, 2, 3}, 0});
    w.soundNames = {{"Road", 0}, {"Road", 0}};
    w.objectMaterials.resize(2);
    w.objectMaterials[1].flags = 0x02; // translucent
    return w;
}

uint32_t AddKind(tools::WorldFile& w, const Vector3& half, uint32_t flags, float fileMass, int8_t hitSound,
                 uint32_t material, int32_t variant) {
    tools::WorldFile::Mesh mesh;
    // Bit 0 of i picks the sign of x, bit 1 of y and bit 2 of z, so i = 3 gives (+x, +y, -z) and
    // the eight values of i give the eight corners.
    for (int i = 0; i < 8; ++i)
        mesh.vertices.push_back({Vector3((i & 1) ? half.x : -half.x, (i & 2) ? half.y : -half.y, (i & 4) ? half.z : -half.z),
                                 {0, 1, 0}, 0, 0});
    mesh.indices = {0, 1, 2, 1, 3, 2};
    w.meshes.push_back(mesh);
    w.boxes.push_back({Vector3(), half});
    tools::WorldFile::Kind kind;
    // The kind points at the mesh and box pushed just above, by their last indices.
    kind.mesh = uint32_t(w.meshes.size() - 1);
    kind.variant = variant;
    tools::WorldFile::Part part;
    // The part's range[1] and range[3] equal the 6 indices and 8 vertices just written to the
    // mesh.
    part.range[1] = 6;
    part.range[3] = 8;
    part.material = material;
    kind.parts.push_back(part);
    kind.flags = flags;
    kind.box = uint32_t(w.boxes.size() - 1);
    kind.mass = fileMass;
    kind.hitSound = hitSound;
    w.kinds.push_back(kind);
    return uint32_t(w.kinds.size() - 1);
}

uint32_t Place(tools::WorldFile& w, uint32_t kind, const Vector3& position, const Quaternion& q) {
    w.objects.push_back({kind, {position, q}});
    return uint32_t(w.objects.size() - 1);
}

LoadResult LoadBytes(World& world, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories("Maps");
    tools::WriteFileBytes(SharedString("Maps/World.VQW"), bytes);
    LoadResult r;
    for (int step = 0; step < 6; ++step) {
        for (;;) {
            ++r.calls[step];
            bool done = false;
            switch (step) {
                case 0: done = world.LoadHeader(); break;
                case 1: done = world.LoadShadowTexture(); break;
                case 2: done = world.LoadStaticGeometry(); break;
                case 3: done = world.LoadObjects(); break;
                case 4: done = world.LoadRoutes(); break;
                default: done = world.FinishLoading(); break;
            }
            // A step that never reports done stops after 1 << 20 = 1048576 calls; the later steps
            // still run, and whether loading failed is read from the world afterwards.
            if (done || r.calls[step] >= 1 << 20) break;
        }
    }
    r.failed = world.LoadFailed();
    return r;
}

LoadResult LoadWorld(World& world, const tools::WorldFile& file) { return LoadBytes(world, tools::WorldBytes(file)); }

Camera MakeCamera(const Vector3& position) {
    Camera camera;
    camera.SetViewport(Rect{0, 0, 640, 480});
    camera.position = position;
    // Both dirty flags are raised so that rebuilding and applying take the new position.
    camera.positionDirty = 1;
    camera.orientationDirty = 1;
    camera.RebuildProjection();
    camera.Apply();
    return camera;
}

} // namespace world_testing
