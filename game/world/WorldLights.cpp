/*
 * Implements the city lights. One LightResources holds the halo pass and texture plus three pool
 * owners registered with the decal renderer; WorldLight and TrafficLight take halo sprites from it
 * when built and return them in their destructors. When an owner is drawn, its OnVisible submits
 * halos to the quad batch and, at night, hands pool quads to the decal batch, with alpha from the
 * owner's fade. TrafficLightController::Update moves group states on a timer and then calls every
 * TrafficLight::Update, which eases lamp alpha toward the state; a traffic light's state also
 * moves its road node's links into and out of heldLinks.
 */
#include "game/world/WorldLights.h"

#include <algorithm>
#include <cmath>

#include "engine/core/Geometry.h"
#include "engine/render/RenderFacility.h"
#include "engine/render/QuadBatchRenderer.h"
#include "engine/render/TextureFactory.h"
#include "game/world/GameSession.h"
#include "game/world/LevelData.h"
#include "game/world/TextureLayer.h"

namespace {

// Additive: the halos and pools brighten what lies under them.
const TextureLayer kAdditive{SharedString("Add"), 1, 6, 1};

// Pools of light are added only when the session's time of day equals this.
constexpr int32_t Night = 3;

// Keeps the packed RGB and puts the alpha, clamped to 255, in the top byte: alpha 300 becomes
// 0xFF.
uint32_t WithAlpha(const Color& c, uint32_t alpha) { return (ToPacked(c) & 0x00FFFFFFu) | (std::min(alpha, 255u) << 24); }

} // namespace

// -------------------------------------------------------------------------------------------------
// Shared resources

LightResources::LightResources(RenderFacility* facility, DecalRenderer* decals)
    : pool(facility, SharedString("Lightmap.ZKT"), kAdditive),
      redPool(facility, SharedString("Lightmap_R.ZKT"), kAdditive),
      greenPool(facility, SharedString("Lightmap_G.ZKT"), kAdditive),
      facility_(facility),
      decals_(decals) {
    // The owners are registered before any pool can be added and are unregistered in the
    // destructor.
    if (decals_)
        for (DecalOwner* o : {&pool, &redPool, &greenPool}) decals_->Register(o);
    // Without a facility the halo resources stay null, so MakeHalo returns null and lights get no
    // sprites.
    if (!facility_) return;
    quads_ = facility_->GetQuadBatchRenderer();
    haloPass_ = MakeLayerPassSet(facility_, kAdditive);
    haloTexture_ = TextureFactory::Instance().GetByName(SharedString("Halo02.ZKT"), true);
}

LightResources::~LightResources() {
    if (decals_)
        for (DecalOwner* o : {&pool, &redPool, &greenPool}) decals_->Unregister(o);
    if (facility_ && haloPass_) facility_->ReleaseShader(haloPass_);
    // The halo texture is deleted here, so this object owns it.
    delete haloTexture_;
}

void LightResources::AddPool(const DecalRecord& record) {
    if (decals_) decals_->batch.AddQuad(record);
}

QuadRecord* LightResources::MakeHalo(const Vector3& position, uint32_t argb) {
    if (!quads_) return nullptr;
    QuadRecord* q = quads_->CreateQuad();
    q->size = WorldLight::HaloSize;
    q->texture = haloTexture_;
    q->pass = haloPass_;
    q->diffuse = argb;
    const uint32_t flags = 31;
    quads_->SetQuadOffset(q, &position, &flags);
    return q;
}

void LightResources::ReleaseHalo(QuadRecord* quad) {
    if (!quad) return;
    if (quads_) quads_->RemoveQuad(quad);
    // The record is freed after it leaves the batch; the caller's pointer is dead afterwards.
    delete quad;
}

Matrix4 GroundRotation(const Vector3& normal) {
    Matrix4 m;
    // A zero-length normal falls back to straight up.
    const Vector3 n = normal.LengthSquared() > 1e-12f ? normal.Normalized() : Vector3(0, 1, 0);
    Vector3 p, q;
    OrthonormalBasis(n, p, q);
    // x and z in the ground, y along the normal, keeping the frame's handedness.
    if (Vector3::Dot(Vector3::Cross(p, n), q) < 0.0f) std::swap(p, q);
    // The basis vectors become the matrix rows: row 0 the ground x, row 1 the normal, row 2 the
    // ground z.
    const Vector3 rows[3] = {p, n, q};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m.m[i][j] = rows[i][j];
    return m;
}

void LayLightPool(DecalRecord& record, const Vector3& position, const Matrix4& rotation) {
    // Half-width between 150 and 225 units, for example 3 x (50 + 10) = 180.
    const float s = 3.0f * (50.0f + RandomFloat(0.0f, 25.0f));
    // The corner order (-,-), (-,+), (+,-), (+,+) matches the texture corners listed below.
    const Vector3 offsets[4] = {{-s, 0, -s}, {-s, 0, s}, {s, 0, -s}, {s, 0, s}};
    const Vector2 uv[4] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    for (int i = 0; i < 4; ++i) {
        record.quad.corners[i] = position + rotation.TransformNormal(offsets[i]);
        record.quad.texCoords[i] = uv[i];
    }
    // Full white; WorldLight::OnVisible rewrites the alpha (index 3) each frame.
    for (float& c : record.quad.colour) c = 1.0f;
}

// -------------------------------------------------------------------------------------------------
// World lights

WorldLight::WorldLight(LightResources& shared, const GameSession& session) : shared_(shared), session_(session) {
    // The pool draws through the shared plain-lightmap owner.
    lightmap.owner = &shared_.pool;
}

WorldLight::~WorldLight() {
    for (Halo& h : halos) shared_.ReleaseHalo(h.sprite);
}

void WorldLight::Attach(WorldObject* owner_, const std::vector<Vector3>& lamps) {
    owner = owner_;
    if (!owner) return;
    owner->AddExtension(this);
    const Matrix4 r = owner->PlacedOrientation().ToMatrix();
    for (const Vector3& lamp : lamps) {
        Halo h;
        h.offset = lamp;
        // Each lamp offset is rotated into the owner's placed frame and added to its placed
        // position; halos start white.
        h.sprite = shared_.MakeHalo(owner->PlacedPosition() + r.TransformNormal(lamp), 0xFFFFFFFFu);
        halos.push_back(h);
    }
}

void WorldLight::AddLightmap(const Vector3& position, const Matrix4& rotation) {
    hasLightmap = true;
    // Sets the flag on the whole kind, so every object of that kind is marked.
    if (owner && owner->kind) owner->kind->flags |= WorldObjectKind::CarriesLight;
    LayLightPool(lightmap, position, rotation);
}

void WorldLight::OnVisible() {
    // A knocked-over prop (dark), light detail below 2, or no owner shows nothing at all.
    if (dark || session_.lightDetail < 2 || !owner) return;
    const uint32_t fade = owner->fadeAlpha;
    for (Halo& h : halos) {
        if (!h.sprite) continue;
        // Halo alpha follows the owner's fade, so the halos fade in and out with the prop.
        h.sprite->diffuse = WithAlpha(Color(), fade);
        shared_.Quads()->Submit(h.sprite);
    }
    if (session_.timeOfDay == Night && hasLightmap) {
        // Fade 255 gives pool alpha 1.0; fade 51 gives 0.2.
        lightmap.quad.colour[3] = float(fade) / 255.0f;
        shared_.AddPool(lightmap);
    }
}

// -------------------------------------------------------------------------------------------------
// Traffic lights

const Color TrafficLight::LampColours[3] = {Color::FromBytes(207, 42, 62, 0), Color::FromBytes(244, 246, 125, 0),
                                            Color::FromBytes(114, 201, 48, 0)};

TrafficLight::TrafficLight(LightResources& shared, const GameSession& session, WorldObject* owner_, RoadNode* node_)
    : owner(owner_), node(node_), shared_(shared), session_(session) {
    redLightmap.owner = &shared_.redPool;
    greenLightmap.owner = &shared_.greenPool;
    Vector3 base;
    // The lamp base sits 1.3 up and 8 back in the post's frame.
    if (owner) base = owner->PlacedPosition() + owner->PlacedOrientation().ToMatrix().TransformNormal(Vector3(0, 1.3f, -8.0f));
    // Red 5.5 above the base, amber at it, green 5.5 below, offset straight up in world space
    // without the post's rotation.
    const float heights[3] = {5.5f, 0.0f, -5.5f};
    for (int i = 0; i < 3; ++i) {
        lamps[i].colour = LampColours[i];
        lamps[i].sprite = shared_.MakeHalo(base + Vector3(0, heights[i], 0), ToPacked(lamps[i].colour));
    }
    if (owner) owner->AddExtension(this);
    // Reset moves the node's links into heldLinks, so the junction starts closed.
    Reset();
}

TrafficLight::~TrafficLight() {
    for (Lamp& l : lamps) shared_.ReleaseHalo(l.sprite);
    // A light that goes while holding its node's links gives them back.
    if (node && !heldLinks.empty() && node->links.empty()) node->links.swap(heldLinks);
}

void TrafficLight::AddLightmaps(const Vector3& position, const Matrix4& rotation) {
    hasLightmaps = true;
    if (owner && owner->kind) owner->kind->flags |= WorldObjectKind::CarriesLight;
    LayLightPool(redLightmap, position, rotation);
    // Green copies red's quad, so both pools cover the same ground with one random size.
    greenLightmap.quad = redLightmap.quad;
}

void TrafficLight::SetState(uint32_t s) {
    // Only the Knocked bit of the old state survives, so the new colour replaces the old.
    state = (state & Knocked) | s;
    if (!node) return;
    // Green gives held links back and amber takes them; red does neither, so links taken at amber
    // stay held through red.
    if ((s == Green && !heldLinks.empty()) || (s == Amber && heldLinks.empty())) node->links.swap(heldLinks);
}

void TrafficLight::Reset() {
    // Assigning Red also clears Knocked.
    state = Red;
    // Swaps only when heldLinks is empty, so a second Reset cannot hand links back.
    if (node && heldLinks.empty()) node->links.swap(heldLinks);
}

void TrafficLight::Update(float dt) {
    float b[3];
    for (int i = 0; i < 3; ++i) {
        b[i] = Brightness(i);
        // Lamp i is on when state bit 1 << i is set (red 1, amber 2, green 4). On lamps rise 4 per
        // second (0 to 0.4 with dt 0.1); off lamps fall 1 per second.
        b[i] = (state & (1u << i)) ? std::min(b[i] + 4.0f * dt, 1.0f) : std::max(b[i] - dt, 0.0f);
        // Brightness is stored only in the alpha byte, so it is rounded to steps of 1/255 each
        // frame.
        lamps[i].colour.a = uint8_t(std::lround(255.0f * b[i]));
    }
    // Amber lights both pools, which read as yellow together.
    redBrightness = std::min(b[0] + b[1], 1.0f);
    greenBrightness = std::min(b[2] + b[1], 1.0f);
}

void TrafficLight::OnVisible() {
    // Knocked, light detail 0, or no owner: nothing is drawn.
    if ((state & Knocked) || session_.lightDetail == 0 || !owner) return;
    const uint32_t fade = owner->fadeAlpha;
    for (Lamp& l : lamps) {
        if (!l.sprite) continue;
        // The lamp's brightness, faded with the post.
        l.sprite->diffuse = WithAlpha(l.colour, (uint32_t(l.colour.a) * fade + 127) / 255);
        shared_.Quads()->Submit(l.sprite);
    }
    if (session_.timeOfDay == Night && hasLightmaps) {
        // A pool is skipped only at exactly zero brightness; its alpha is not scaled by the
        // brightness.
        if (redBrightness != 0.0f) shared_.AddPool(redLightmap);
        if (greenBrightness != 0.0f) shared_.AddPool(greenLightmap);
    }
}

// -------------------------------------------------------------------------------------------------
// Controllers

TrafficLightController::TrafficLightController(std::vector<std::vector<std::unique_ptr<TrafficLight>>> groups_)
    : groups(std::move(groups_)) {
    Reset();
}

void TrafficLightController::Reset() {
    timer = 0.0f;
    current = 0;
    for (auto& group : groups)
        for (auto& light : group) light->Reset();
}

void TrafficLightController::Update(float dt, const Camera*) {
    // With no groups, the timer and the lights' fades never move.
    if (groups.empty()) return;
    timer += dt;
    if (timer >= GreenTime) {
        // The next group wraps round: with 3 groups, group 2 is followed by 0.
        const int32_t next = (current + 1) % int32_t(groups.size());
        if (timer < AmberStart) {
            for (auto& light : groups[size_t(current)]) light->SetState(TrafficLight::Amber);
            // On the first tick past 10 s the timer jumps by 90, so 10.02 becomes 100.02 and falls
            // in the amber window.
            timer += AmberStart - GreenTime;
        } else if (timer > AmberEnd) {
            for (auto& light : groups[size_t(current)]) light->SetState(TrafficLight::Red);
            for (auto& light : groups[size_t(next)]) light->SetState(TrafficLight::Green);
            timer = 0.0f;
            current = next;
        }
    }
    // Every light updates every tick, so the fades continue between state changes.
    for (auto& group : groups)
        for (auto& light : group) light->Update(dt);
}
