/*
 * Sets up the world's subsystems, tears them down in dependency order, reads the per-sky sun-flare
 * files, picks drop points, and runs the frame's update and draw passes. The constructor makes the
 * static geometry, object manager, boundary and decals, all of which accept a null renderer. Cull
 * must run before Draw or DrawLayers, because the static city's visibility pass fills what its
 * Draw uses. The destructor releases the features before their factories, the factories before the
 * decals, the boundary's bodies before physics is destroyed, and the static geometry before the
 * texture table its materials point into.
 */
#include "game/world/World.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/core/Camera.h"
#include "engine/core/Debugger.h"
#include "engine/core/FileStream.h"
#include "engine/render/GeomRenderer.h"
#include "engine/render/QuadBatchRenderer.h"
#include "engine/render/RenderFacility.h"
#include "engine/render/TextureTypes.h"
#include "game/world/DamageReceiver.h"
#include "game/world/ShardEffect.h"
#include "game/world/WorldAmbience.h"
#include "game/world/WorldEffects.h"
#include "game/world/WorldFileReader.h"
#include "platform/sys/Random.h"

const char* const World::SurfaceSoundNames[8] = {"Hit_Wood.WAV",  "Hit_Phone.WAV",   "Hit_Light.WAV", "Hit_Park.WAV",
                                                 "Hit_Metal.WAV", "Hit_Traffic.WAV", "Hit_Leafs.WAV", "Hit_Cone.WAV"};
const char* const World::SkyFolders[4] = {"Textures\\Morning", "Textures\\Afternoon", "Textures\\Evening",
                                          "Textures\\Night"};

World::World(GameSession& session_, const EngineServices& engine_)
    : session(session_), engine(engine_), renderer_(engine_.renderer) {
    // One colour per time of day, in the same order as SkyFolders.
    static const Color skyColours[4] = {Color::FromBytes(188, 148, 148, 255), Color::FromBytes(145, 183, 219, 255),
                                        Color::FromBytes(62, 83, 83, 255), Color::FromBytes(0, 0, 0, 255)};
    for (int i = 0; i < 4; ++i) {
        skies[size_t(i)].timeOfDay = i;
        skies[size_t(i)].folder = SharedString(SkyFolders[i]);
        skies[size_t(i)].colour = skyColours[i];
    }
    ReadCssFiles();
    physics.SetGravity(Vector3(0.0f, Gravity, 0.0f));
    DamageTable::Global().Reset();
    staticGeometry = std::make_unique<StaticGeometryRenderer>(renderer_, &session);
    objects = std::make_unique<WorldObjectManager>(physics, *this, renderer_);
    objects->session = &session;
    boundary = std::make_unique<BoundaryPlane>(session);
    decals = std::make_unique<DecalRenderer>(renderer_);
    staticSurface.slip = 0.25f;
    RegisterWorldAmbience(*this);
}

// Each step depends on the one before it: features drop their shared resources before the
// factories release them, and the factories' pools are unregistered before the decals are
// destroyed.
World::~World() {
    particles.Destroy();
    for (auto& f : skyFeatures) f.reset();
    pathObjects.clear();
    emitters.clear();
    crates.clear();
    lights.clear();
    trafficLightControllers.clear();
    // The factories keep what their features share (the hit sounds, the lights' resources,
    // whose pools are registered with the decals).
    factories = {};
    decals.reset();
    // The shard renderer is cleared only when this world set it.
    if (ownsShardBuffer_) ShardEffect::SetRenderer(nullptr);
    objects.reset();
    if (boundary) {
        // Both bodies leave the physics world while it still exists, because members are destroyed
        // after this body runs.
        boundary->KillPlane().RemoveFromWorld(physics);
        boundary->RemoveFromWorld(physics);
        boundary.reset();
    }
    staticGeometry.reset();
    // The texture table goes last because the static materials hold pointers into it.
    textures.clear();
}

void World::ReadCssFiles() {
    for (int i = 0; i < 4; ++i) {
        SkyRecord& sky = skies[size_t(i)];
        sky.hasFlarePoint = false;
        char path[32];
        std::snprintf(path, sizeof(path), "Misc\\%d.CSS", i);
        // A missing file is not an error; that sky simply keeps hasFlarePoint false.
        if (!FileExists(SharedString(path))) continue;
        FileReader in{SharedString(path)};
        uint32_t version = 0;
        // Magic, version and the three floats of the point: 19 bytes at least.
        Vector3 point;
        // The header check must return zero. A shorter file or a bad header skips the float reads
        // altogether.
        bool whole = in.Length() >= 19 && in.CheckZK2Header(version) == 0;
        if (whole) {
            point.x = in.ReadFloat();
            point.y = in.ReadFloat();
            point.z = in.ReadFloat();
            // A failed read or a non-finite coordinate rejects the point, so the flare stays off.
            whole = !in.Failed() && std::isfinite(point.x) && std::isfinite(point.y) && std::isfinite(point.z);
        }
        if (!whole) {
            Debugger::Instance().Message("WORLD: %s is damaged; that sky has no sun flare", path);
            continue;
        }
        sky.flarePoint = point;
        sky.hasFlarePoint = true;
    }
}

void World::Reset() {
    for (int32_t i = 0; i < objects->ObjectCount(); ++i) {
        WorldObject& o = objects->Object(i);
        // Slots with no kind are skipped.
        if (o.kind) o.Update();
    }
    for (DropPoint& d : dropPoints) d.Init();
    for (auto& c : trafficLightControllers)
        if (c) c->Reset();
    timeScale = 1.0f;
}

int32_t World::PickDropPoint(int32_t group, const Vector3& from, float minDistanceSquared) {
    // Passing `from` as both ends makes the segment a single point (t is 0). A result of -1 is
    // mapped to index 0.
    const int32_t i = PickDropPointAwayFrom(group, from, from, minDistanceSquared);
    return i < 0 ? 0 : i;
}

int32_t World::PickDropPointAwayFrom(int32_t group, const Vector3& a, const Vector3& b, float minDistanceSquared) {
    const float sx = b.x - a.x, sz = b.z - a.z;
    const float lengthSquared = sx * sx + sz * sz;
    dropPointCandidates_.clear();
    for (size_t i = 0; i < dropPoints.size(); ++i) {
        const DropPoint& d = dropPoints[i];
        // The segment's point nearest the drop point, in x and z.
        float t = lengthSquared > 0.0f ? ((d.position.x - a.x) * sx + (d.position.z - a.z) * sz) / lengthSquared : 0.0f;
        t = std::clamp(t, 0.0f, 1.0f);
        const float dx = d.position.x - (a.x + sx * t), dz = d.position.z - (a.z + sz * t);
        const bool farEnough = dx * dx + dz * dz > minDistanceSquared;
        // Each matching variant pushes the index once, so with group 0 a point with three groups
        // is three times as likely to be chosen.
        for (uint32_t g : d.variants) {
            if (group != 0 && int64_t(g) != int64_t(group)) continue;
            // A point too close adds nothing, whichever variants match.
            if (!farEnough) break;
            dropPointCandidates_.push_back(int32_t(i));
        }
    }
    if (dropPointCandidates_.empty()) return -1;
    // Drawn uniformly from the candidate entries, so the weighting comes only from duplicate
    // entries.
    return dropPointCandidates_[size_t(plat::EngineRand()) % dropPointCandidates_.size()];
}

void World::Update(const Camera* camera, float dt) {
    frameTime_ = dt;
    for (auto& c : trafficLightControllers)
        if (c) c->Update(dt, camera);
    // The sub-step count comes from the frame time; the world's own time scale only scales
    // each step's size.
    physics.Simulate(dt, session.physicsRate, timeScale);
    ObjectQuadTree::Update(camera, dt);
    // The marker over the point to go to turns.
    for (DropPoint& d : dropPoints)
        if (d.IsActive()) d.Update(dt);
    world_detail::DecalsBeginFrame(decals.get(), camera, dt);
    if (boundary) boundary->ApplyContactDamage();
    world_detail::UpdateParticles(particles, camera, dt);
    for (auto& e : emitters)
        if (e) e->Update(dt, camera);
}

void World::Draw(Camera& camera) {
    // Out-of-range times of day fall back to the nearest of the four skies.
    const size_t sky = size_t(std::clamp(session.timeOfDay, 0, 3));
    if (skyFeatures[sky]) skyFeatures[sky]->Draw(camera);
    // Uses the groups queued by the static geometry's BeginFrame during Cull.
    staticGeometry->Draw(camera);
    objects->DrawOpaque(camera);
    ObjectQuadTree::DrawOpaque(camera);
    if (traffic) traffic->Draw(*this, camera);
    if (pedestrians) pedestrians->Draw(*this, camera);
    if (boundary) world_detail::DrawStaticDecals(decals.get(), decalRing, boundary->staticDecals, camera);
    // Quads queued by the opaque passes are flushed before the transparent objects are drawn.
    FlushQuads(camera);
    objects->DrawTransparent(camera, frameTime_);
    ObjectQuadTree::DrawTransparent(camera);
    world_detail::DecalsDraw(decals.get(), camera);
    world_detail::DrawParticles(particles, camera);
    for (Drawable* d : drawables)
        if (d) d->Draw(camera);
    DrawDebug();
}

void World::DrawDebug() {
    GeomRenderer* lines = renderer_ ? renderer_->GetGeomRenderer() : nullptr;
    if (!lines) return;
    if (showNodes) {
        // The episode is clamped to 0..3 to index the four episode graphs.
        const size_t episode = size_t(std::clamp(session.episode, 0, 3));
        for (const RoadGraph* g : {graphs.traffic.get(), graphs.pedestrian.get(), &roads, graphs.episodes[episode].get()})
            if (g) g->DebugDraw(*lines);
    }
    if (showSounds)
        for (const EmitterRecord& e : records.emitters) {
            // Lines along z and x from the emitter show the minimum distance; lines from 10 units
            // above show the radius.
            const Vector3 p = e.position, up = p + Vector3(0.0f, 10.0f, 0.0f);
            lines->DrawLine(p, p + Vector3(0.0f, 0.0f, e.minDistance), nullptr);
            lines->DrawLine(p, p + Vector3(e.minDistance, 0.0f, 0.0f), nullptr);
            lines->DrawLine(up, p + Vector3(0.0f, 0.0f, e.radius), nullptr);
            lines->DrawLine(up, p + Vector3(e.radius, 0.0f, 0.0f), nullptr);
        }
}

void World::BeginFrame(Camera& camera) { objects->BeginFrame(&camera); }

void World::Cull(Camera& camera) {
    // The cast selects the base's const overload; calling Cull(camera) here would recurse into
    // this override.
    ObjectQuadTree::Cull(static_cast<const Camera&>(camera));
    // Must follow the quadtree cull, because the visible groups queue themselves while it runs.
    staticGeometry->BeginFrame(camera);
}

void World::FlushQuads(const Camera& camera) {
    if (QuadBatchRenderer* quads = renderer_ ? renderer_->GetQuadBatchRenderer() : nullptr) quads->Flush(&camera);
}

void World::DrawLayers(Camera& camera, int32_t level) {
    const size_t sky = size_t(std::clamp(session.timeOfDay, 0, 3));
    if (skyFeatures[sky]) skyFeatures[sky]->Draw(camera);
    // Level 1 adds the static city and opaque objects. Level 2 adds the quadtree items, traffic,
    // pedestrians and the quad flush.
    if (level > 0) {
        staticGeometry->Draw(camera);
        objects->DrawOpaque(camera);
    }
    if (level > 1) {
        ObjectQuadTree::DrawOpaque(camera);
        if (traffic) traffic->Draw(*this, camera);
        if (pedestrians) pedestrians->Draw(*this, camera);
        FlushQuads(camera);
    }
    if (level > 0) objects->DrawTransparent(camera, frameTime_);
    if (level > 1) ObjectQuadTree::DrawTransparent(camera);
}
