/*
 * Thin wrappers through which the world drives its effects: each checks its effect or camera
 * pointer and forwards to the shard, decal or particle code. Shard effects are built from one
 * shard mesh per object kind, which ShardMeshOf assembles from the kind's mesh parts on the first
 * break and caches on the kind for MakeShards and RestartShards to reuse. DrawStaticDecals walks a
 * list of ring slot indices, dropping slots the ring no longer holds and adding near, on-screen
 * decals to the renderer's batch.
 */
#include "game/world/WorldEffects.h"

#include <memory>

#include "engine/core/Camera.h"
#include "engine/render/MeshTypes.h"
#include "game/world/Decals.h"
#include "game/world/ParticleSystem.h"
#include "game/world/ShardEffect.h"
#include "game/world/WorldObject.h"
#include "game/world/WorldObjectManager.h"

namespace world_detail {

namespace {
// The kind's triangles as one shard mesh, made on the first break and shared by its effects.
std::shared_ptr<ShardMesh> ShardMeshOf(WorldObjectKind& kind, WorldObject& object) {
    // Cached per kind: every later break of any object of this kind gets this same mesh.
    if (kind.shardMesh) return kind.shardMesh;
    // If the manager or mesh index is missing, this empty mesh is still cached, so the kind never
    // builds again.
    auto mesh = std::make_shared<ShardMesh>(nullptr, MeshRecord{});
    if (object.manager && size_t(kind.mesh) < object.manager->Meshes().size()) {
        const ObjectMesh& m = object.manager->Meshes()[size_t(kind.mesh)];
        for (const ObjectPart& part : kind.parts) {
            // Only whole triangles are copied: a part count of 14 is cut to 12 indices, four
            // triangles.
            const int32_t whole = part.range[1] - part.range[1] % 3;
            for (int32_t k = 0; k < whole; ++k) {
                const size_t at = size_t(part.range[0] + k);
                // A bad index is skipped on its own, not with the rest of its triangle.
                if (at >= m.indices.size() || m.indices[at] >= m.vertices.size()) continue;
                const ObjectMesh::Vertex& v = m.vertices[m.indices[at]];
                mesh->corners.push_back(MeshVertex{v.position, v.normal, v.u, v.v});
            }
        }
        // Material and pass come from the first part alone, so the whole shard mesh draws with one
        // material.
        if (!kind.parts.empty()) {
            mesh->material = kind.parts.front().material;
            mesh->passSet = kind.parts.front().pass;
        }
    }
    kind.shardMesh = mesh;
    return mesh;
}
} // namespace

ShardEffect* MakeShards(WorldObjectKind& kind, WorldObject& object) {
    auto* effect = new ShardEffect;
    effect->Build(ShardMeshOf(kind, object));
    return effect;
}

void RestartShards(ShardEffect* shards, WorldObject& object) {
    // Rebuilds from the object's own kind, so a pooled effect can take on a different kind's mesh.
    if (shards && object.kind) shards->Build(ShardMeshOf(*object.kind, object));
}

void DrawShards(ShardEffect* shards, float frameTime) {
    if (!shards) return;
    // The first argument is always zero here; frameTime advances the shards before they draw.
    shards->Update(0.0f, frameTime);
    shards->Draw();
}

void DestroyShards(ShardEffect* shards) { delete shards; }

void DecalsBeginFrame(DecalRenderer* decals, const Camera* camera, float dt) {
    if (decals) decals->BeginFrame(camera, dt);
}

void DrawStaticDecals(DecalRenderer* decals, const DecalRing& ring, std::vector<int32_t>& list, const Camera& camera) {
    if (!decals) return;
    // i advances only when the entry stays, because erase moves the next entry into slot i.
    for (size_t i = 0; i < list.size();) {
        const DecalRecord* record = ring.Get(list[i]);
        if (!record) {
            // The ring reused the slot: the decal is gone for good.
            list.erase(list.begin() + ptrdiff_t(i));
            continue;
        }
        const DecalQuad& q = record->quad;
        // Culling tests one point, the mean of the four corners, not the whole quad.
        const Vector3 at = (q.corners[0] + q.corners[1] + q.corners[2] + q.corners[3]) * 0.25f;
        // Anything over 100 units from the camera is culled before the plane tests; the squares
        // are compared, so no square root is taken.
        bool visible = (at - camera.position).LengthSquared() <= 100.0f * 100.0f;
        // The centre must lie strictly in front of all six frustum planes; a null clip plane does
        // not cull.
        for (int p = 0; visible && p < 6; ++p) visible = camera.planes[p].Distance(at) > 0.0f;
        for (int p = 0; visible && p < 6; ++p)
            if (camera.clipPlanes[p]) visible = camera.clipPlanes[p]->Distance(at) > 0.0f;
        if (visible) decals->batch.AddFromRing(ring, list[i]);
        ++i;
    }
}

void DecalsDraw(DecalRenderer* decals, const Camera& camera) {
    if (decals) decals->Draw(camera);
}

void UpdateParticles(ParticleSystems& particles, const Camera* camera, float dt) {
    if (camera) particles.UpdateAll(*camera, dt);
}

// The camera is unused; DrawAll takes no view.
void DrawParticles(ParticleSystems& particles, const Camera&) { particles.DrawAll(); }

} // namespace world_detail
