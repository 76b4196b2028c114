/*
 * Turns a frame's particle groups into camera-facing quads in one dynamic vertex buffer, then
 * draws them in runs that share a texture and layer. The constructor builds a fixed index pattern
 * for capacity quads once. SetMaterial makes one shader pass set per texture layer. AddSystem
 * culls and flags the groups, writes the frame's vertices into a ring region of the buffer and
 * records draw entries. Flush replays those entries from frameStart_, so it draws whatever the
 * last AddSystem left.
 */
#include "game/world/ParticleBatch.h"

#include <algorithm>
#include <cmath>

#include "engine/core/Camera.h"
#include "engine/render/GeomRenderer.h"
#include "engine/render/MatrixStack.h"
#include "engine/render/RenderBuffers.h"
#include "engine/render/RenderFacility.h"
#include "game/world/Decals.h"
#include "game/world/ParticleSystem.h"

namespace {

// True when the group's bounding sphere (centre position, radius radius) lies wholly on the
// negative side of any camera plane or any non-null extra clip plane.
bool Culled(const Camera& camera, const ParticleGroup& g) {
    for (const Plane& p : camera.planes)
        if (p.Distance(g.position) <= -g.radius) return true;
    for (const Plane* p : camera.clipPlanes)
        if (p && p->Distance(g.position) <= -g.radius) return true;
    return false;
}

// Taken from the view matrix, columns 0 and 1 give the world-space right and up axes that the
// quads are laid out along.
Vector3 Column(const Matrix4& m, int c) { return Vector3(m.m[0][c], m.m[1][c], m.m[2][c]).Normalized(); }

}  // namespace

ParticleBatch::ParticleBatch(RenderFacility* facility, int32_t capacity, bool triangles)
    : facility_(facility), capacity_(std::max(capacity, 1)) {
    entries_.reserve(64);
    if (!facility_) return;
    // Each quad takes four vertices and six indices; capacity is at least 1, so neither buffer is
    // sized zero.
    const uint32_t vertexCount = uint32_t(capacity_) * 4;
    vertices_ = facility_->CreateDynamicVertexBuffer(kVertexFormat, sizeof(EffectVertex), vertexCount, false);
    indices_ = facility_->CreateIndexBuffer(uint32_t(capacity_) * 6, vertexCount, false);
    if (indices_) {
        uint32_t* i = indices_->indices.get();
        for (uint32_t q = 0; q < uint32_t(capacity_); ++q, i += 6) {
            const uint32_t v = q * 4;
            i[0] = v; i[1] = v + 1; i[2] = v + 2;
            // AddSystem lays out corners 0 (x, y), 1 (x, y + h), 2 (x + w, y) and 3 (x + w, y +
            // h), so quad 2 gets indices 8, 9, 10, 9, 11, 10. With triangles set, the second
            // triangle uses corner 0 instead of 3.
            i[3] = v + 1; i[4] = triangles ? v : v + 3; i[5] = v + 2;
        }
        // The pattern never changes, so it is uploaded only here.
        indices_->Update(0, indices_->count);
    }
}

ParticleBatch::~ParticleBatch() {
    if (!facility_) return;
    for (ShaderPassSet* s : passSets_)
        if (s) facility_->ReleaseShader(s);
    if (vertices_) facility_->ReleaseDynamicVertexBuffer(vertices_);
    if (indices_) facility_->ReleaseIndexBuffer(indices_);
}

void ParticleBatch::SetMaterial(const std::vector<TextureLayer>& layers) {
    // Earlier pass sets are released before the list is rebuilt; passSets_[i] serves layer i in
    // Flush.
    if (facility_)
        for (ShaderPassSet* s : passSets_)
            if (s) facility_->ReleaseShader(s);
    passSets_.clear();
    layers_ = layers;
    for (const TextureLayer& l : layers_) passSets_.push_back(MakeLayerPassSet(facility_, l));
}

void ParticleBatch::AddSystem(const Camera& camera, const std::vector<ParticleGroup*>& groups) {
    entries_.clear();
    frameQuads_ = 0;
    lastLocks_ = 0;
    if (groups.empty()) return;

    size_t total = 0;
    for (ParticleGroup* g : groups) {
        // Invisible or culled groups lose kDrawn, so the second loop skips them.
        if (!(g->flags & ParticleGroup::kVisible)) {
            g->flags &= uint16_t(~ParticleGroup::kDrawn);
            continue;
        }
        if ((g->flags & ParticleGroup::kFrustumTested) && Culled(camera, *g)) {
            g->flags &= uint16_t(~ParticleGroup::kDrawn);
        } else {
            g->flags |= ParticleGroup::kDrawn;
            total += g->quads.size();
        }
        // A show-once group is batched on this pass and hidden for later ones.
        if (g->flags & ParticleGroup::kShowOnce) g->flags &= uint16_t(~ParticleGroup::kVisible);
    }
    if (total == 0) return;
    // Quads beyond capacity are dropped from the end of the group list.
    total = std::min(total, size_t(capacity_));

    EffectVertex* out = nullptr;
    if (vertices_) {
        const uint32_t count = uint32_t(total) * 4;
        uint32_t mode = 2;  // no-overwrite
        // Vertices are appended after the previous frame's. When they would run past the end, for
        // example 2000 vertices at position 39000 in a 40000-vertex buffer, writing restarts at 0
        // with the discard mode.
        if (writePosition_ + count > vertices_->count) {
            writePosition_ = 0;
            mode = 1;  // discard
        }
        out = static_cast<EffectVertex*>(vertices_->Lock(writePosition_, count, mode));
        // After a failed lock no entries are recorded, so Flush draws nothing this frame.
        if (!out) return;
        ++lastLocks_;
        frameStart_ = writePosition_;
        writePosition_ += count;
    }

    const Vector3 right = Column(camera.view, 0), up = Column(camera.view, 1);
    size_t left = total;
    DrawEntry* entry = nullptr;
    for (const ParticleGroup* g : groups) {
        if (left == 0) break;
        if (!(g->flags & ParticleGroup::kDrawn) || g->quads.empty()) continue;
        // Consecutive drawn groups with the same texture and layer share one entry; their vertices
        // are contiguous, so one draw covers the whole run.
        if (!entry || entry->texture != g->texture || entry->layer != g->layer) {
            entries_.push_back(DrawEntry{g->texture, g->layer, 0});
            entry = &entries_.back();
        }
        const size_t quads = std::min(g->quads.size(), left);
        left -= quads;
        entry->quadCount += int32_t(quads);
        frameQuads_ += int32_t(quads);
        if (!out) continue;
        const uint32_t colour = PackEffectColour(g->colour);
        const float c = std::cos(g->angle), s = std::sin(g->angle);
        // Each corner is rotated by the group angle in the view plane and placed along right and
        // up from position. At angle 0, a quad with x = y = -5 and w = h = 10 gets corners (-5,
        // -5), (-5, 5), (5, -5), (5, 5), with v = bottom on the low edge.
        for (size_t k = 0; k < quads; ++k) {
            const ParticleQuad& q = g->quads[k];
            const float xs[4] = {q.x, q.x, q.x + q.w, q.x + q.w};
            const float ys[4] = {q.y, q.y + q.h, q.y, q.y + q.h};
            const float us[4] = {q.left, q.left, q.right, q.right};
            const float vs[4] = {q.bottom, q.top, q.bottom, q.top};
            for (int i = 0; i < 4; ++i) {
                const float rx = xs[i] * c - ys[i] * s;
                const float ry = xs[i] * s + ys[i] * c;
                out[i] = {g->position + right * rx + up * ry, colour, us[i], vs[i]};
            }
            out += 4;
        }
    }
    if (vertices_) vertices_->Unlock();
}

void ParticleBatch::Flush() {
    lastDraws_ = 0;
    // Without a facility, buffers or entries nothing is drawn, and lastDraws_ stays 0.
    if (entries_.empty() || !vertices_ || !indices_ || !facility_) return;
    MatrixStack* stack = facility_->GetMatrixStack();
    GeomRenderer* geometry = facility_->GetGeomRenderer();
    if (!stack || !geometry) return;
    stack->Push();
    // Identity, because the vertices were written in world space.
    stack->LoadIdentity();
    facility_->SetVertexShader(nullptr);
    uint32_t first = frameStart_;
    for (const DrawEntry& e : entries_) {
        // A layer outside passSets_ falls back to layer 0; with no pass sets, no pass is applied.
        const size_t layer = (e.layer >= 0 && size_t(e.layer) < passSets_.size()) ? size_t(e.layer) : 0;
        if (layer < passSets_.size()) facility_->ApplyShaderPass(passSets_[layer]);
        facility_->ApplyDrawStates(nullptr);
        facility_->SetTexture(0, e.texture);
        const uint32_t quads = uint32_t(e.quadCount);
        // Each entry starts where the previous one ended. From frameStart_ 100, an entry of 3
        // quads draws 18 indices over 12 vertices, and the next entry starts at 112.
        vertices_->SetUserValue(int32_t(first));
        geometry->DrawIndexed(vertices_, indices_, DrawRange{0, quads * 6, 0, quads * 4});
        ++lastDraws_;
        first += quads * 4;
    }
    stack->Pop();
}
