/*
 * Defines particle groups and their per-kind resets, the pooled system that emits, moves and
 * retires them, the textured kinds with their ageing rules, and the holder of a world's five
 * systems. Groups move between free_ and live_. Emit takes from the back of free_, creating a
 * kind-specific group in an empty slot, and appends to live_, so live_ runs from oldest to newest.
 * Release and retirement push groups back to free_ without resetting them; the next Emit resets. A
 * textured kind's frame update moves, ages and retires its groups, then hands live_ to its batch,
 * whose Flush is the kind's Draw.
 */
#include "game/world/ParticleSystem.h"

#include <algorithm>
#include <cmath>

#include "engine/render/TextureFactory.h"
#include "platform/sys/Random.h"

// ---------------------------------------------------------------------------------------------
// Groups

void ParticleGroup::Reset() {
    position = Vector3();
    velocity = Vector3();
    radius = 0.0f;
    angle = 0.0f;
    colour[0] = colour[1] = colour[2] = colour[3] = 1.0f;
    layer = 0;
    // Bits other than the listed ones, such as kDrawn, are kept, and texture is left alone so a
    // reused group still shows its system's texture.
    flags = uint16_t((flags | kAlive | kVisible | kFrustumTested) & ~(kOneStep | kShowOnce));
    quads.clear();
}

void ParticleGroup::UpdateRadius() {
    float largest = 0.0f;
    for (const ParticleQuad& q : quads) {
        // Only the far corner (x + w, y + h) is measured; kBigQuad's corner (5, 5) gives a radius
        // of about 7.07.
        const float x = q.x + q.w, y = q.y + q.h;
        largest = std::max(largest, x * x + y * y);
    }
    radius = std::sqrt(largest);
}

void BloodParticleGroup::Reset() {
    ParticleGroup::Reset();
    for (int i = 0; i < 5; ++i) {
        ParticleQuad q;
        // Each size is 0.5 plus a random draw, and the offset is shifted by half the size so the
        // splash centres near a point within 1.5 of the group's centre.
        q.w = RandomFloat(0.0f, 1.0f) + 0.5f;
        q.h = RandomFloat(0.0f, 1.0f) + 0.5f;
        q.x = 1.5f * RandomFloat(-1.0f, 1.0f) - q.w * 0.5f;
        q.y = 1.5f * RandomFloat(-1.0f, 1.0f) - q.h * 0.5f;
        quads.push_back(q);
    }
    life = 1.0f;
    UpdateRadius();
}

void SparkParticleGroup::Reset() {
    ParticleGroup::Reset();
    // The quad is centred on the group: a draw of 0.5 gives s = 0.5, a rectangle from -0.25 to
    // 0.25 and a radius of about 0.35.
    const float s = 0.25f + 0.5f * RandomFloat(0.0f, 1.0f);
    quads.push_back(ParticleQuad{0, 0, 1, 1, -s * 0.5f, -s * 0.5f, s, s});
    life = 1.0f;
    UpdateRadius();
}

namespace {

void DrawSpin(uint8_t& divisor, int8_t& spin, float& angle) {
    // The divisor is 2, 3 or 4; spin is EngineRand's remainder by 20 minus 10; the angle is a
    // random fraction of a full turn.
    divisor = uint8_t(plat::EngineRand() % 3 + 2);
    spin = int8_t(plat::EngineRand() % 20 - 10);
    angle = RandomFloat(0.0f, 1.0f) * TwoPi;
}

// The whole texture, 10 x 10, centred on the group.
const ParticleQuad kBigQuad{0, 0, 1, 1, -5, -5, 10, 10};

}  // namespace

void FireParticleGroup::Reset() {
    ParticleGroup::Reset();
    // Fire draws new spin values on every reset, unlike smoke.
    DrawSpin(lifeDivisor, spin, angle);
    quads.push_back(kBigQuad);
    UpdateRadius();
}

void SmokeParticleGroup::Reset() {
    ParticleGroup::Reset();
    quads.push_back(kBigQuad);
    UpdateRadius();
}

// ---------------------------------------------------------------------------------------------
// The system

ParticleSystem::ParticleSystem(int32_t poolSize) {
    // The pool starts as poolSize empty slots, or none for a negative size; a group is allocated
    // only when Emit first takes its slot.
    free_.assign(size_t(std::max(poolSize, 0)), nullptr);
    live_.reserve(free_.size());
}

ParticleSystem::~ParticleSystem() {
    for (ParticleGroup* g : live_) delete g;
    for (ParticleGroup* g : free_) delete g;
}

ParticleGroup* ParticleSystem::CreateGroup() {
    // The base kind makes a plain group with no texture.
    auto* g = new ParticleGroup();
    g->Reset();
    return g;
}

ParticleGroup* ParticleSystem::Emit(int32_t policy) {
    ParticleGroup* g = nullptr;
    if (!free_.empty()) {
        g = free_.back();
        free_.pop_back();
        // A null slot has never held a group, so the kind's CreateGroup makes one, already reset.
        if (g) g->Reset();
        else g = CreateGroup();
    } else if (policy == kGrow) {
        // Growing adds a group beyond the pool size. It joins free_ when released, so free_ can
        // outgrow the initial size.
        g = CreateGroup();
    } else if (policy == kRecycleOldest) {
        if (live_.empty()) return nullptr;
        // The front of live_ is the oldest, because groups are appended and removals keep order.
        g = live_.front();
        live_.erase(live_.begin());
        g->Reset();
    } else {
        return nullptr;
    }
    live_.push_back(g);
    return g;
}

void ParticleSystem::ReleaseAt(size_t index) {
    // The group is not reset here; the next Emit that takes it resets it.
    if (index >= live_.size()) return;
    ParticleGroup* g = live_[index];
    live_.erase(live_.begin() + std::ptrdiff_t(index));
    free_.push_back(g);
}

void ParticleSystem::Release(ParticleGroup* group) {
    auto it = std::find(live_.begin(), live_.end(), group);
    if (it != live_.end()) ReleaseAt(size_t(it - live_.begin()));
}

void ParticleSystem::Update(float dt) {
    // Velocity changes only when there is an acceleration, and dv is computed once for all groups.
    const bool accelerate = acceleration_ != Vector3();
    const Vector3 dv = acceleration_ * dt;
    for (ParticleGroup* g : live_) {
        if (!(g->flags & ParticleGroup::kAlive)) continue;
        if (accelerate) g->velocity += dv;
        g->position += g->velocity * dt;
        // A one-step group moves once, then stays in live_ and is still aged and drawn, but no
        // longer moves.
        if (g->flags & ParticleGroup::kOneStep) g->flags &= uint16_t(~ParticleGroup::kAlive);
    }
}

void ParticleSystem::Update(const Camera&, float dt) { Update(dt); }

template <class Dead>
void ParticleSystem::RetireWhere(Dead dead) {
    // One pass: survivors slide down in order, the dead go to the pool in order.
    size_t kept = 0;
    for (size_t i = 0; i < live_.size(); ++i) {
        ParticleGroup* g = live_[i];
        // Example: live [A, B, C, D] with B and D dead leaves live [A, C] and appends B then D to
        // free_, so D is the first one Emit reuses.
        if (dead(*g)) free_.push_back(g);
        else live_[kept++] = g;
    }
    live_.resize(kept);
}

// ---------------------------------------------------------------------------------------------
// Kinds

TexturedParticleSystem::TexturedParticleSystem(RenderFacility* facility, int32_t poolSize,
                                               const SharedString& textureName,
                                               const std::vector<TextureLayer>& layers, bool triangles)
    : ParticleSystem(poolSize), batch_(facility, 10000, triangles) {
    texture_ = TextureFactory::Instance().GetByName(textureName, true);
    batch_.SetMaterial(layers);
}

TexturedParticleSystem::~TexturedParticleSystem() {
    // The groups point at the texture; they go first.
    for (ParticleGroup*& g : live_) { delete g; g = nullptr; }
    for (ParticleGroup*& g : free_) { delete g; g = nullptr; }
    live_.clear();
    free_.clear();
    delete texture_;
}

void TexturedParticleSystem::Update(const Camera& camera, float dt) {
    ParticleSystem::Update(dt);
    // Retiring before batching keeps dead groups out of the frame's vertices. Age runs for every
    // live group, whether alive or not.
    RetireWhere([this, dt](ParticleGroup& g) { return Age(g, dt); });
    batch_.AddSystem(camera, live_);
}

namespace {
const TextureLayer kModulate{"Modulate", 1, 6, 7};
const TextureLayer kAdd{"Add", 1, 6, 1};

bool Fade(ParticleGroup& g, float rate, float dt, uint8_t divisor, int8_t spin) {
    g.colour[3] = std::max(0.0f, g.colour[3] - rate * dt / float(divisor));
    g.angle += float(spin) * dt;
    return !(g.colour[3] > 0.0f);
}
}  // namespace

BloodParticleSystem::BloodParticleSystem(RenderFacility* facility, const Vector3& gravity, DecalRenderer* decals)
    : TexturedParticleSystem(facility, kPool, "Blood.ZKT", {kModulate}, false),
      splats_(facility, "BloodSplat.ZKT", kModulate) {
    SetAcceleration(gravity);
    // Without a decal renderer, the splat owner is made but not registered.
    if (decals) decals->Register(&splats_);
}

// The splat owner leaves the decal renderer by itself, if that is still there.
BloodParticleSystem::~BloodParticleSystem() = default;

ParticleGroup* BloodParticleSystem::CreateGroup() { return Make<BloodParticleGroup>(); }

bool BloodParticleSystem::Age(ParticleGroup& group, float dt) {
    auto& g = static_cast<BloodParticleGroup&>(group);
    g.life -= dt;
    // Reset sets life to 1, so a blood group lives 1 s.
    return g.life <= 0.0f;
}

FireParticleSystem::FireParticleSystem(RenderFacility* facility)
    : TexturedParticleSystem(facility, kPool, "Fire.ZKT", {kAdd}, false) {}

ParticleGroup* FireParticleSystem::CreateGroup() { return Make<FireParticleGroup>(); }

bool FireParticleSystem::Age(ParticleGroup& group, float dt) {
    auto& g = static_cast<FireParticleGroup&>(group);
    return Fade(g, 1.5f, dt, g.lifeDivisor, g.spin);
}

SmokeParticleSystem::SmokeParticleSystem(RenderFacility* facility, const SharedString& textureName)
    : TexturedParticleSystem(facility, kPool, textureName, {kModulate, kAdd}, false) {}

ParticleGroup* SmokeParticleSystem::CreateGroup() {
    SmokeParticleGroup* g = Make<SmokeParticleGroup>();
    // Spin is drawn only at creation. On reuse, Reset keeps divisor and spin but puts the angle
    // back to 0.
    DrawSpin(g->lifeDivisor, g->spin, g->angle);
    return g;
}

bool SmokeParticleSystem::Age(ParticleGroup& group, float dt) {
    auto& g = static_cast<SmokeParticleGroup&>(group);
    return Fade(g, 3.0f, dt, g.lifeDivisor, g.spin);
}

SparkParticleSystem::SparkParticleSystem(RenderFacility* facility, const Vector3& gravity, bool triangles)
    : TexturedParticleSystem(facility, kPool, "Spark.ZKT", {kAdd}, triangles) {
    SetAcceleration(gravity);
}

ParticleGroup* SparkParticleSystem::CreateGroup() { return Make<SparkParticleGroup>(); }

bool SparkParticleSystem::Age(ParticleGroup& group, float dt) {
    auto& g = static_cast<SparkParticleGroup&>(group);
    g.life -= dt;
    // Alpha follows life squared: at life 0.5 alpha is 0.25, so sparks fade faster towards the
    // end.
    g.colour[3] = g.life * g.life;
    return g.life <= 0.0f;
}

// ---------------------------------------------------------------------------------------------
// A world's five systems

ParticleSystems::ParticleSystems() = default;

ParticleSystems::~ParticleSystems() { Destroy(); }

void ParticleSystems::Create(RenderFacility* facility, const Vector3& gravity, DecalRenderer* decals) {
    // Earlier systems are deleted first, so Create can be called again for a new game.
    Destroy();
    blood = std::make_unique<BloodParticleSystem>(facility, gravity, decals);
    fire = std::make_unique<FireParticleSystem>(facility);
    smoke = std::make_unique<SmokeParticleSystem>(facility, "Smoke.ZKT");
    sparks = std::make_unique<SparkParticleSystem>(facility, gravity, false);
    triangleSparks = std::make_unique<SparkParticleSystem>(facility, gravity, true);
}

bool ParticleSystems::CreateNext(RenderFacility* facility, const Vector3& gravity, DecalRenderer* decals) {
    // One system is made per call, in the order blood, fire, smoke, sparks, triangle sparks.
    // Starting from none, five calls return false and the sixth returns true.
    if (!blood) blood = std::make_unique<BloodParticleSystem>(facility, gravity, decals);
    else if (!fire) fire = std::make_unique<FireParticleSystem>(facility);
    else if (!smoke) smoke = std::make_unique<SmokeParticleSystem>(facility, "Smoke.ZKT");
    else if (!sparks) sparks = std::make_unique<SparkParticleSystem>(facility, gravity, false);
    else if (!triangleSparks) triangleSparks = std::make_unique<SparkParticleSystem>(facility, gravity, true);
    else return true;
    return false;
}

void ParticleSystems::Destroy() {
    // In the order they were made.
    blood.reset();
    fire.reset();
    smoke.reset();
    sparks.reset();
    triangleSparks.reset();
}

void ParticleSystems::UpdateAll(const Camera& camera, float dt) {
    // Null systems are skipped.
    for (ParticleSystem* s : {static_cast<ParticleSystem*>(fire.get()), static_cast<ParticleSystem*>(smoke.get()),
                              static_cast<ParticleSystem*>(sparks.get()),
                              static_cast<ParticleSystem*>(triangleSparks.get()),
                              static_cast<ParticleSystem*>(blood.get())})
        if (s) s->Update(camera, dt);
}

void ParticleSystems::DrawAll() {
    // Smoke last, over the glowing kinds.
    for (ParticleSystem* s : {static_cast<ParticleSystem*>(fire.get()), static_cast<ParticleSystem*>(sparks.get()),
                              static_cast<ParticleSystem*>(triangleSparks.get()),
                              static_cast<ParticleSystem*>(blood.get()), static_cast<ParticleSystem*>(smoke.get())})
        if (s) s->Draw();
}
