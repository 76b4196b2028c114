/*
 * Decal storage and drawing. Owners and rings keep lists of each other, so either can be destroyed
 * first; records whose owner has gone stay addressable but carry no owner. The batch copies each
 * frame's quads and gives every owner the indices of its own quads. Draw writes all quads, in
 * owner order, into one locked span of a dynamic vertex buffer. It then draws each owner's run
 * with that owner's texture and render state, reusing one fixed index buffer.
 */
#include "game/world/Decals.h"

#include <algorithm>
#include <vector>

#include "engine/render/GeomRenderer.h"
#include "engine/render/MatrixStack.h"
#include "engine/render/RenderBuffers.h"
#include "engine/render/RenderFacility.h"
#include "engine/render/ShaderTypes.h"
#include "engine/render/TextureFactory.h"

// ---------------------------------------------------------------------------------------------

DecalOwner::DecalOwner(RenderFacility* facility, const SharedString& textureName, const TextureLayer& layer)
    : facility_(facility) {
    texture = TextureFactory::Instance().GetByName(textureName, true);
    renderState = MakeDecalRenderState(facility, layer);
}

DecalOwner::~DecalOwner() {
    // Ring records outlive their owner (a game's blood system goes before the city's decals):
    // their numbers stay valid but add nothing from now on.
    for (DecalRing* ring : rings_) {
        // Records keep their numbers but lose their owner, so AddFromRing and AddQuad skip them.
        // The ring also forgets this owner, so its destructor does not reach back into it.
        for (DecalRecord& r : ring->records_)
            if (r.owner == this) r.owner = nullptr;
        std::erase(ring->owners_, this);
    }
    if (renderer_) renderer_->Unregister(this);
    delete texture;
    if (renderState && facility_) facility_->ReleaseShader(renderState);
}

ShaderPassSet* MakeDecalRenderState(RenderFacility* facility, const TextureLayer& layer) {
    return MakeLayerPassSet(facility, layer);
}

// ---------------------------------------------------------------------------------------------

DecalRing::DecalRing() : records_(size_t(kSize)) {}

DecalRing::~DecalRing() {
    // This mirrors the owner's destructor: neither side is left holding a pointer to the other.
    for (DecalOwner* o : owners_) std::erase(o->rings_, this);
}

DecalRecord* DecalRing::Next(DecalOwner* owner) {
    // An owner and a ring are linked once; later records for the same owner skip the push.
    if (owner && std::find(owner->rings_.begin(), owner->rings_.end(), this) == owner->rings_.end()) {
        owner->rings_.push_back(this);
        owners_.push_back(owner);
    }
    // Example: counter 5000 fills slot 904 and returns decal number 5000.
    DecalRecord& r = records_[size_t(uint32_t(counter_) % uint32_t(kSize))];
    r.owner = owner;
    ++counter_;
    return &r;
}

const DecalRecord* DecalRing::Get(int32_t number) const {
    // Example: at counter 5000, numbers 904..4999 are live. 903 is stale because its slot now
    // holds 4999, and 5000 has not been handed out yet.
    if (number < 0 || number >= counter_ || int64_t(number) < int64_t(counter_) - kSize) return nullptr;
    return &records_[size_t(uint32_t(number) % uint32_t(kSize))];
}

DecalRecord* DecalRing::Get(int32_t number) {
    return const_cast<DecalRecord*>(static_cast<const DecalRing&>(*this).Get(number));
}

// Example: counter 100 becomes 4196, so every number below 100 falls under 4196 - 4096 and is
// stale. The next record, 4196, lands in slot 100.
void DecalRing::Reset() { counter_ += kSize; }

DecalBatch::DecalBatch() { quads_.reserve(size_t(DecalRenderer::kMaxQuads)); }

void DecalBatch::Append(DecalOwner& owner, const DecalQuad& quad) {
    if (quads_.size() >= size_t(DecalRenderer::kMaxQuads)) return;
    // The stored index lets Draw find the owner's quads without sorting the batch.
    owner.batchIndices.push_back(int32_t(quads_.size()));
    quads_.push_back(quad);
}

bool DecalBatch::AddFromRing(const DecalRing& ring, int32_t number) {
    const DecalRecord* r = ring.Get(number);
    if (!r) return false;
    // A live number whose owner has gone still counts as valid but adds nothing.
    if (r->owner) Append(*r->owner, r->quad);
    return true;
}

void DecalBatch::AddQuad(const DecalRecord& record) {
    if (record.owner) Append(*record.owner, record.quad);
}

// ---------------------------------------------------------------------------------------------

DecalRenderer::DecalRenderer(RenderFacility* facility) : facility_(facility) {
    // Without a facility no buffers exist, and Draw returns before locking.
    if (!facility_) return;
    vertices_ = facility_->CreateDynamicVertexBuffer(kVertexFormat, sizeof(EffectVertex), kVertexCount, false);
    indices_ = facility_->CreateIndexBuffer(uint32_t(kQuadsPerDraw) * 6, kVertexCount, false);
    if (indices_) {
        uint32_t* out = indices_->indices.get();
        // Quad q uses vertices 4q..4q+3. With kQuadsPerDraw at 10922, the 65532 indices all fit
        // below 0x10000, and each draw passes its own first vertex through SetUserValue.
        for (uint32_t q = 0; q < uint32_t(kQuadsPerDraw); ++q) {
            const uint32_t v = q * 4;
            uint32_t* i = out + q * 6;
            i[0] = v; i[1] = v + 1; i[2] = v + 2;
            i[3] = v + 1; i[4] = v + 3; i[5] = v + 2;
        }
        indices_->Update(0, indices_->count);
    }
}

DecalRenderer::~DecalRenderer() {
    // Owners that outlive the renderer must not try to unregister from it later.
    for (DecalOwner* o : owners_) o->renderer_ = nullptr;
    if (!facility_) return;
    if (vertices_) facility_->ReleaseDynamicVertexBuffer(vertices_);
    if (indices_) facility_->ReleaseIndexBuffer(indices_);
}

void DecalRenderer::Register(DecalOwner* owner) {
    if (!owner || owner->renderer_ == this) return;
    if (owner->renderer_) owner->renderer_->Unregister(owner);
    owner->renderer_ = this;
    owners_.push_back(owner);
}

void DecalRenderer::Unregister(DecalOwner* owner) {
    if (!owner || owner->renderer_ != this) return;
    owner->renderer_ = nullptr;
    owners_.erase(std::remove(owners_.begin(), owners_.end(), owner), owners_.end());
}

void DecalRenderer::BeginFrame(const Camera*, float) {
    batch.Clear();
    for (DecalOwner* o : owners_) o->batchIndices.clear();
}

void DecalRenderer::Draw(const Camera&) {
    lastLocks_ = 0;
    lastDraws_ = 0;
    size_t n = 0;
    // Only registered owners' quads are counted and drawn, and n is capped at the batch limit.
    for (const DecalOwner* o : owners_) n += o->batchIndices.size();
    if (n == 0 || !vertices_ || !indices_) return;
    n = std::min(n, size_t(kMaxQuads));
    const uint32_t count = uint32_t(n) * 4;

    uint32_t mode = 2;  // no-overwrite
    // The vertex buffer is filled as a ring: each frame appends after the last frame's vertices
    // without overwriting. When the write would reach the end (for example, 60000 + 8000 against
    // 65536), writing restarts at 0 and the old contents are discarded.
    if (writePosition_ + count >= vertices_->count) {
        writePosition_ = 0;
        mode = 1;  // discard
    }
    auto* out = static_cast<EffectVertex*>(vertices_->Lock(writePosition_, count, mode));
    if (!out) return;
    ++lastLocks_;
    const std::vector<DecalQuad>& quads = batch.Quads();
    size_t written = 0;
    for (const DecalOwner* o : owners_) {
        for (int32_t index : o->batchIndices) {
            // Once n quads are written, each remaining owner's loop stops at once. The owner order
            // matches the draw loop below, so each owner's quads are contiguous.
            if (written == n) break;
            const DecalQuad& q = quads[size_t(index)];
            const uint32_t colour = PackEffectColour(q.colour);
            for (int i = 0; i < 4; ++i) {
                out[i] = {q.corners[i], colour, q.texCoords[i].x, q.texCoords[i].y};
            }
            out += 4;
            ++written;
        }
    }
    vertices_->Unlock();
    const uint32_t frameStart = writePosition_;
    writePosition_ += count;

    MatrixStack* stack = facility_->GetMatrixStack();
    GeomRenderer* geometry = facility_->GetGeomRenderer();
    if (!stack || !geometry) return;
    stack->Push();
    // The corners are already in world space, hence the identity matrix, which Pop later restores.
    stack->LoadIdentity();
    facility_->SetVertexShader(nullptr);
    uint32_t first = frameStart;
    size_t left = n;
    for (DecalOwner* o : owners_) {
        // left repeats the write loop's cap, so the draws cover exactly the vertices written.
        size_t quads = std::min(o->batchIndices.size(), left);
        if (quads == 0) continue;
        left -= quads;
        facility_->ApplyShaderPass(o->renderState);
        facility_->ApplyDrawStates(nullptr);
        facility_->SetTexture(0, o->texture);
        // Example: an owner with 16384 quads draws 10922 quads, then 5462, with first moving on by
        // 43688 vertices in between.
        while (quads > 0) {
            const uint32_t m = uint32_t(std::min(quads, size_t(kQuadsPerDraw)));
            vertices_->SetUserValue(int32_t(first));
            geometry->DrawIndexed(vertices_, indices_, DrawRange{0, m * 6, 0, m * 4});
            ++lastDraws_;
            first += m * 4;
            quads -= m;
        }
    }
    stack->Pop();
}
