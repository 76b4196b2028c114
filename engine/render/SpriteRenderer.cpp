/*
 * Draws screen-space pictures, text and filled rectangles as pre-transformed quads batched into
 * one dynamic vertex buffer. The base SpriteRenderer turns anchors, alignment and text into calls
 * on the virtual drawing methods. D3D8SpriteRenderer clips each sprite frame to the source
 * rectangle and writes four vertices per piece into a staging array through Queue; Prepare flushes
 * that array whenever the texture or blend mode changes. Flush copies the staged quads into the
 * vertex buffer and draws them as one indexed strip with the current mode's pass set. Backgrounds
 * drawn with unchanged inputs frame after frame are restored from a screen copy instead of being
 * drawn again.
 */
#include "engine/render/SpriteRenderer.h"

#include <algorithm>
#include <cstring>

#include "engine/core/Debugger.h"
#include "engine/core/Engine.h"
#include "engine/render/D3D8RenderFacility.h"
#include "engine/render/D3D8TextureManager.h"
#include "engine/render/RenderFacility.h"
#include "engine/render/RenderStats.h"
#include "engine/render/ShaderTypes.h"
#include "engine/render/Sprite.h"
#include "platform/gfx/Device.h"

namespace {

constexpr uint32_t kQuadBytes = 4 * sizeof(SpriteVertex);

// Chooses the index of the pass set built by SpriteShader: 1 blends by source alpha, 2 adds, 0 is
// opaque. With both flags set, alpha wins.
int32_t ModeOf(uint8_t flags) {
    if (flags & kSpriteAlpha) return 1;
    if (flags & kSpriteAdditive) return 2;
    return 0;
}

// A drawable texture: a handle whose object has a device texture.
const D3D8Texture* Drawable(const TextureHandle* handle) {
    const D3D8Texture* t = handle ? handle->DeviceTexture() : nullptr;
    return (t && t->texture) ? t : nullptr;
}

// Writes the overlap of two rectangles into out. Touching or disjoint rectangles give an empty
// result and false; for example {0,0,10,10} and {10,0,20,10} meet only at x = 10.
bool Intersect(const Rect& a, const Rect& b, Rect& out) {
    out = {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    return out.left < out.right && out.top < out.bottom;
}

ShaderDescription SpriteShader(int32_t mode) {
    ShaderDescription d;
    d.lighting = 0;
    d.specular = 0;
    d.zWrite = 1;
    d.zFunc = 0;
    d.zParam = 0;
    d.stencilFunc = 0;
    d.alphaFunc = 0;
    d.stageMask = 1;
    for (uint32_t s = 0; s < 8; ++s) {
        ShaderStageDescription& st = d.stages[s];
        st.colorOp = st.alphaOp = 3;  // modulate
        st.colorArg1 = st.alphaArg1 = 2;  // texture
        st.colorArg2 = st.alphaArg2 = s == 0 ? 1 : 0;  // diffuse on stage 0, current after
        st.resultArg = 0;
        st.texCoord = s;
    }
    // Mode 0 draws without blending, 1 mixes by source alpha, and 2 adds the source, weighted by
    // its alpha, onto the target.
    d.blend = mode != 0;
    d.srcBlend = mode ? 6 : 0;                   // SRCALPHA
    d.dstBlend = mode == 1 ? 7 : mode == 2 ? 1 : 0;  // INVSRCALPHA / ONE
    return d;
}

}  // namespace

uint32_t PackSpriteColor(const Color* c) { return c ? ToPacked(*c) : 0xFFFFFFFFu; } // null: opaque white

// ---------------------------------------------------------------------------------------------
// Anchoring and text, shared by every sprite renderer.

Vector2 SpriteRenderer::AnchorOffset(int32_t anchor) const {
    Vector2 o;
    // Half width takes precedence when both width bits are set. Integer halving means an
    // 801-pixel-wide screen anchors at 400.
    if (anchor & kAnchorHalfWidth) o.x = float(ScreenWidth() / 2);
    else if (anchor & kAnchorWidth) o.x = float(ScreenWidth());
    if (anchor & kAnchorHalfHeight) o.y = float(ScreenHeight() / 2);
    else if (anchor & kAnchorHeight) o.y = float(ScreenHeight());
    return o;
}

void SpriteRenderer::DrawSpriteAnchored(const Sprite* sprite, const Rect* source, int32_t align,
                                        const Vector2& position, int32_t anchor, const Color* color,
                                        uint8_t flags) {
    if (!sprite) return;
    Vector2 p = position;
    // align moves the sprite's own reference point (its middle or far edge) onto `position`, and
    // anchor then shifts by the screen. A 100 x 50 sprite aligned and anchored at half width and
    // height on an 800 x 600 screen, drawn at (0, 0), lands at (350, 275).
    if (align & kAnchorHalfWidth) p.x -= float(sprite->width / 2);
    else if (align & kAnchorWidth) p.x -= float(sprite->width);
    if (align & kAnchorHalfHeight) p.y -= float(sprite->height / 2);
    else if (align & kAnchorHeight) p.y -= float(sprite->height);
    const Vector2 o = AnchorOffset(anchor);
    DrawSprite(sprite, source, {p.x + o.x, p.y + o.y}, color, flags);
}

void SpriteRenderer::DrawSpriteExAnchored(const Sprite* sprite, const Rect* source,
                                          const Vector2& position, const Transform2& transform,
                                          int32_t anchor, const Color* color, uint8_t flags) {
    const Vector2 o = AnchorOffset(anchor);
    DrawSpriteEx(sprite, source, {position.x + o.x, position.y + o.y}, transform, color, flags);
}

void SpriteRenderer::FillRectAnchored(const RectF* rect, int32_t anchor, const Color& color) {
    // A null rectangle fills the whole screen and ignores the anchor.
    if (!rect) {
        FillRect(nullptr, color);
        return;
    }
    const Vector2 o = AnchorOffset(anchor);
    const RectF moved{rect->x0 + o.x, rect->y0 + o.y, rect->x1 + o.x, rect->y1 + o.y};
    FillRect(&moved, color);
}

void SpriteRenderer::DrawText(const SharedString& text, const Vector2& position, int32_t anchor,
                              const Color* color, const Font* font, bool shadow, float widthScale) {
    // The range covers the whole text; DrawTextRange clamps it and stops at the first zero byte.
    DrawTextRange(text, {0, text.Length()}, position, anchor, color, font, shadow, widthScale);
}

void SpriteRenderer::DrawTextRange(const SharedString& text, const TextRange& range,
                                   const Vector2& position, int32_t anchor, const Color* color,
                                   const Font* font, bool shadow, float widthScale) {
    // A null font falls back to the engine's default font; with neither, nothing is drawn.
    if (!font) {
        ZKEngine* engine = ZKEngine::Get();
        font = engine ? engine->defaultFont : nullptr;
    }
    if (!font) return;
    const TextRange r = ClampRange(range, text.Length());
    const char* s = text.c_str();
    const Vector2 o = AnchorOffset(anchor);
    auto* texture = const_cast<TextureHandle*>(&font->texture);
    // The shadow is black at half the colour's alpha (0x7F with no colour). It is drawn just
    // before its glyph, 5 pixels right and 2 down, so the glyph lands on top of it.
    Color shade = Color::FromBytes(0, 0, 0, color ? uint8_t(color->a / 2) : 0x7F);
    // Whole pixels at full width, as the glyphs' widths are.
    float x = float(int32_t(position.x));
    const float y = position.y;
    for (int32_t i = r.start; i < r.start + r.length; ++i) {
        const uint8_t c = uint8_t(s[i]);
        // A zero byte ends the text even inside the range.
        if (c == 0) break;
        // Each byte indexes the font's glyph table directly. The glyph's rectangle in the font
        // texture is both the source and the advance.
        const GlyphRect& g = font->glyphs[c];
        const Rect src{int32_t(g.left), int32_t(g.top), int32_t(g.right), int32_t(g.bottom)};
        if (shadow)
            DrawTexturePiece(texture, font->textureWidth, font->textureHeight, src,
                             {x + 5.0f + o.x, y + 2.0f + o.y}, &shade, kSpriteAlpha, widthScale);
        DrawTexturePiece(texture, font->textureWidth, font->textureHeight, src,
                         {x + o.x, y + o.y}, color, kSpriteAlpha, widthScale);
        // The advance is scaled but not rounded, so when widthScale is not 1 only the first glyph
        // starts on a whole pixel.
        x += float(src.right - src.left) * widthScale;
    }
}

// ---------------------------------------------------------------------------------------------

D3D8SpriteRenderer::D3D8SpriteRenderer(RenderFacility& facility, gfx::Device& device)
    : facility_(facility), cached_(dynamic_cast<D3D8RenderFacility*>(&facility)), device_(device) {
    Debugger& log = Debugger::Instance();
    // Holds a full batch of kMaxQuads quads, four vertices each. Queue flushes as soon as the
    // count reaches that limit, so writes stay inside.
    staging_.resize(size_t(kMaxQuads) * 4);
    CreateBuffers();
    log.Log(3, "D3D8SPRITERENDERER: Creating shaders...");
    ShaderDescription descriptions[3] = {SpriteShader(0), SpriteShader(1), SpriteShader(2)};
    log.Log(3, "D3D8SPRITERENDERER: Compiling shaders...");
    // The pass sets are indexed by blend mode, as ModeOf and Flush use them.
    for (int32_t m = 0; m < 3; ++m) passSets_[m] = facility_.AddShader(descriptions[m]);
    mode_ = 0;
    // The cached pointer is null unless the facility is the Direct3D 8 one. In that case no client
    // is registered and Flush binds buffers through the device directly.
    if (cached_) cached_->AddDeviceClient(this);
    log.Log(3, "D3D8SPRITERENDERER: Inited successfully");
}

D3D8SpriteRenderer::~D3D8SpriteRenderer() {
    // Unregistered first so the facility stops reaching this object. The index buffer is released
    // here because ReleaseBuffers keeps it.
    if (cached_) cached_->RemoveDeviceClient(this);
    ReleaseBuffers();
    if (indexBuffer_) device_.ReleaseBuffer(indexBuffer_);
    indexBuffer_ = nullptr;
}

bool D3D8SpriteRenderer::CreateBuffers() {
    Debugger& log = Debugger::Instance();
    log.Log(3, "D3D8SPRITERENDERER: Creating buffers...");
    // Resetting firstFree_ makes the first flush into a new buffer discard rather than append.
    count_ = 0;
    firstFree_ = 0;
    // The vertex buffer is dynamic and in the default pool; it is the part ReleaseBuffers drops
    // and this call remakes.
    if (!vertexBuffer_)
        vertexBuffer_ = device_.CreateVertexBuffer(uint32_t(kMaxQuads) * kQuadBytes, kVertexFormat,
                                                   gfx::Pool::DEFAULT, true);
    if (!indexBuffer_) {
        // The index buffer survives resets (managed); only the dynamic vertices must go.
        indexBuffer_ = device_.CreateIndexBuffer(uint32_t(kMaxQuads) * 6 * 2, false, gfx::Pool::MANAGED, false);
        log.Log(3, "D3D8SPRITERENDERER: Filling buffers...");
        if (auto* idx = static_cast<uint16_t*>(device_.Lock(indexBuffer_, 0, uint32_t(kMaxQuads) * 12, 0))) {
            for (int32_t q = 0; q < kMaxQuads; ++q) {
                // Each quad's indices 1, 0, 2, 3, 3, 5 (relative to its first vertex) give its
                // triangles (1,0,2) and (0,2,3). They then repeat 3 and lead into the next quad's
                // first index, 4 + 1. Consecutive quads thus form one strip joined by degenerate
                // triangles that draw nothing.
                const uint16_t v = uint16_t(q * 4);
                uint16_t* o = idx + q * 6;
                o[0] = uint16_t(v + 1); o[1] = v; o[2] = uint16_t(v + 2);
                o[3] = uint16_t(v + 3); o[4] = uint16_t(v + 3); o[5] = uint16_t(v + 5);
            }
            device_.Unlock(indexBuffer_);
        }
    }
    // Failure is only reported; Flush checks both buffers and draws nothing without them.
    if (!vertexBuffer_ || !indexBuffer_) {
        log.Message("D3D8SPRITERENDERER: Could not create buffers");
        return false;
    }
    return true;
}

void D3D8SpriteRenderer::ReleaseBuffers() {
    count_ = 0;
    // The screen copy is a default-pool texture: it goes before a reset, and is made again
    // (and the backdrop drawn again) after it.
    if (backdropCopy_) device_.ReleaseTexture(backdropCopy_);
    backdropCopy_ = nullptr;
    backdropHeld_ = false;
    std::memset(&backdropInputs_, 0, sizeof backdropInputs_);
    // The index buffer is left, as it lives in the managed pool.
    if (vertexBuffer_) device_.ReleaseBuffer(vertexBuffer_);
    vertexBuffer_ = nullptr;
}

int32_t D3D8SpriteRenderer::ScreenWidth() const { return facility_.ScreenWidth(); }
int32_t D3D8SpriteRenderer::ScreenHeight() const { return facility_.ScreenHeight(); }

Vector2 D3D8SpriteRenderer::ViewportOrigin() const {
    // Pre-transformed vertices are in render-target pixels, so positions relative to the viewport
    // get its corner added.
    const gfx::Viewport& vp = device_.GetViewport();
    return {float(vp.x), float(vp.y)};
}

void D3D8SpriteRenderer::Prepare(TextureHandle* texture, int32_t mode) {
    const D3D8Texture* t = Drawable(texture);
    // A new batch (count_ 0) always sets the texture again, so stage 0 is right even if other
    // drawing changed it between batches. A different texture flushes the queued quads first so
    // they keep the one they were queued with. A handle without a device texture is set as null.
    if (count_ == 0 || !haveTexture_ || t != queuedTexture_) {
        Flush();
        facility_.SetTexture(0, t ? texture : nullptr);
        queuedTexture_ = t;
        haveTexture_ = true;
    }
    // Flushing before the switch keeps queued quads on the pass set they were queued with, since
    // Flush applies passSets_[mode_].
    if (mode != mode_) {
        Flush();
        mode_ = mode;
    }
}

void D3D8SpriteRenderer::Queue(const Vector2 c[4], uint32_t color, float u0, float v0, float u1,
                               float v1) {
    // Vertex k takes corner k. Callers give the corners top-left, bottom-left, bottom-right,
    // top-right, matching the index pattern, with z 0 and reciprocal w 1.
    SpriteVertex* v = &staging_[size_t(count_) * 4];
    v[0] = {c[0].x, c[0].y, 0.0f, 1.0f, color, u0, v0};
    v[1] = {c[1].x, c[1].y, 0.0f, 1.0f, color, u0, v1};
    v[2] = {c[2].x, c[2].y, 0.0f, 1.0f, color, u1, v1};
    v[3] = {c[3].x, c[3].y, 0.0f, 1.0f, color, u1, v0};
    // A full staging array is drawn at once, so the next quad starts at slot 0.
    if (++count_ >= kMaxQuads) Flush();
}

void D3D8SpriteRenderer::Flush() {
    // The count goes first: the facility may flush its clients again from inside.
    const int32_t quads = count_;
    count_ = 0;
    if (quads == 0 || !vertexBuffer_ || !indexBuffer_) return;
    const uint32_t bytes = uint32_t(quads) * kQuadBytes;
    // Each batch goes after the previous one (an append that cannot touch quads the device may
    // still be drawing); only a batch that no longer fits discards the buffer and starts it
    // again. A discard costs the device fresh storage for the whole buffer, so doing it for
    // every batch would reallocate 560 KB at each texture or blend change.
    const bool append = firstFree_ > 0 && firstFree_ + quads <= kMaxQuads;
    // Example: with firstFree_ 10 and 5 quads, the batch goes to slots 10..14 and firstFree_
    // becomes 15. When 10 + quads passes kMaxQuads, or firstFree_ is 0 after CreateBuffers, the
    // batch goes to slot 0 under a discard.
    const int32_t first = append ? firstFree_ : 0;
    void* dst = device_.Lock(vertexBuffer_, uint32_t(first) * kQuadBytes, bytes,
                             append ? gfx::lock::NOOVERWRITE : gfx::lock::DISCARD);
    // A failed lock drops this batch, as the count is already zero.
    if (!dst) return;
    std::memcpy(dst, staging_.data(), bytes);
    device_.Unlock(vertexBuffer_);
    firstFree_ = first + quads;
    facility_.ApplyShaderPass(passSets_[mode_]);
    // Sprites always take the pre-transformed path, never a world vertex shader.
    if (cached_) {
        cached_->SetStreamSource(vertexBuffer_, sizeof(SpriteVertex));
        cached_->SetIndices(indexBuffer_, 0);
        cached_->SetVertexShaderHandle(kVertexFormat);
    } else {
        device_.SetStreamSource(0, vertexBuffer_, sizeof(SpriteVertex));
        device_.SetIndices(indexBuffer_, 0);
        device_.SetVertexShader(kVertexFormat);
    }
    RenderStats& stats = facility_.FrameStats();
    stats.polygons += 2 * quads;
    stats.vertices += 4 * quads;
    // A strip of n quads spans 6n − 2 indices from 6 × first and gives 6n − 4 triangles: 2 per
    // quad plus 4 degenerate ones at each joint. One quad draws 2 triangles from indices 1, 0, 2,
    // 3; two quads draw 8 triangles from 10 indices.
    device_.DrawIndexedPrimitive(gfx::prim::TRIANGLESTRIP, uint32_t(4 * first), uint32_t(4 * quads),
                                 uint32_t(6 * first), uint32_t((3 * quads - 2) * 2));
}

template <typename Fn>
void D3D8SpriteRenderer::ForEachPiece(const Sprite* sprite, const Rect& source, Fn&& fn) {
    // Each frame of the sprite covers its own rectangle of the picture. Frames without a device
    // texture or outside the source are skipped, and fn gets the overlap in picture pixels.
    for (const SpriteFrame& f : sprite->frames) {
        Rect piece;
        if (!Drawable(f.texture) || !Intersect({f.left, f.top, f.right, f.bottom}, source, piece)) continue;
        fn(f, piece);
    }
}

namespace {

// Texel-centre coordinates of a piece of a frame, mirrored by the flags.
void PieceUV(const SpriteFrame& f, const Rect& piece, uint8_t flags, float& u0, float& v0,
             float& u1, float& v1) {
    // Pixel k of the quad samples the centre of texel k (left + k + 0.5); mirrored, the
    // centre of texel right - 1 - k, so the run starts half a texel inside the right edge.
    const float w = float(f.right - f.left), h = float(f.bottom - f.top);
    const float l = float(piece.left - f.left), r = float(piece.right - f.left);
    const float t = float(piece.top - f.top), b = float(piece.bottom - f.top);
    // Example: a 64-texel frame drawn whole gives u from 0.5/64 to 64.5/64, and mirrored from
    // 63.5/64 to −0.5/64.
    if (flags & kSpriteMirrorH) {
        u0 = (r - 0.5f) / w;
        u1 = (l - 0.5f) / w;
    } else {
        u0 = (l + 0.5f) / w;
        u1 = (r + 0.5f) / w;
    }
    if (flags & kSpriteMirrorV) {
        v0 = (b - 0.5f) / h;
        v1 = (t - 0.5f) / h;
    } else {
        v0 = (t + 0.5f) / h;
        v1 = (b + 0.5f) / h;
    }
}

// Offset of a piece inside the source rectangle; mirrored pieces trade places too.
Vector2 PieceOffset(const Rect& src, const Rect& piece, uint8_t flags) {
    return {float((flags & kSpriteMirrorH) ? src.right - piece.right : piece.left - src.left),
            float((flags & kSpriteMirrorV) ? src.bottom - piece.bottom : piece.top - src.top)};
}

}  // namespace

void D3D8SpriteRenderer::DrawSprite(const Sprite* sprite, const Rect* source,
                                    const Vector2& position, const Color* color, uint8_t flags) {
    if (!sprite) return;
    // A null source takes the whole sprite.
    const Rect src = source ? *source : Rect{0, 0, sprite->width, sprite->height};
    const Vector2 origin = ViewportOrigin();
    const uint32_t packed = PackSpriteColor(color);
    ForEachPiece(sprite, src, [&](const SpriteFrame& f, const Rect& piece) {
        // Each piece may use another texture, so a multi-frame sprite can split the batch.
        Prepare(f.texture, ModeOf(flags));
        const Vector2 o = PieceOffset(src, piece, flags);
        const float x0 = origin.x + position.x + o.x, y0 = origin.y + position.y + o.y;
        const float x1 = x0 + float(piece.right - piece.left), y1 = y0 + float(piece.bottom - piece.top);
        const Vector2 corners[4] = {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}};
        float u0, v0, u1, v1;
        PieceUV(f, piece, flags, u0, v0, u1, v1);
        Queue(corners, packed, u0, v0, u1, v1);
    });
}

void D3D8SpriteRenderer::DrawSpriteRect(const Sprite* sprite, const RectF* destination,
                                        const Rect* source, const Color* color, uint8_t flags) {
    if (!sprite) return;
    const Rect src = source ? *source : Rect{0, 0, sprite->width, sprite->height};
    // An empty source returns before the scale divides by its size.
    if (src.right <= src.left || src.bottom <= src.top) return;
    const Vector2 origin = ViewportOrigin();
    // A null destination stretches over the viewport's full size.
    RectF dst = destination ? *destination
                            : RectF{0.0f, 0.0f, float(facility_.ViewportWidth()), float(facility_.ViewportHeight())};
    dst = {dst.x0 + origin.x, dst.y0 + origin.y, dst.x1 + origin.x, dst.y1 + origin.y};
    // Each source pixel becomes sx by sy screen pixels. 320 source pixels into a 640-wide
    // destination give sx 2, and a piece starting 160 pixels in starts 320 pixels into the
    // destination.
    const float sx = (dst.x1 - dst.x0) / float(src.right - src.left);
    const float sy = (dst.y1 - dst.y0) / float(src.bottom - src.top);
    const uint32_t packed = PackSpriteColor(color);
    ForEachPiece(sprite, src, [&](const SpriteFrame& f, const Rect& piece) {
        Prepare(f.texture, ModeOf(flags));
        const Vector2 o = PieceOffset(src, piece, flags);
        const float x0 = dst.x0 + o.x * sx, y0 = dst.y0 + o.y * sy;
        const float x1 = x0 + float(piece.right - piece.left) * sx;
        const float y1 = y0 + float(piece.bottom - piece.top) * sy;
        const Vector2 corners[4] = {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}};
        float u0, v0, u1, v1;
        PieceUV(f, piece, flags, u0, v0, u1, v1);
        Queue(corners, packed, u0, v0, u1, v1);
    });
}

void D3D8SpriteRenderer::TakeBackdropInputs(BackdropInputs& out, uint64_t key) const {
    // Zeroing first makes padding and unused entries compare equal, so DrawBackdrop can compare
    // two snapshots byte for byte.
    std::memset(&out, 0, sizeof out);
    out.key = key;
    out.width = device_.BackWidth();
    out.height = device_.BackHeight();
    const gfx::Viewport& vp = device_.GetViewport();
    out.viewport[0] = vp.x;
    out.viewport[1] = vp.y;
    out.viewport[2] = vp.width;
    out.viewport[3] = vp.height;
    // Every render state, stage state and bound texture goes in, so any change left by other
    // drawing makes the snapshot differ.
    for (uint32_t r = 0; r < gfx::rs::COUNT; ++r) out.renderStates[r] = device_.GetRenderState(r);
    for (uint32_t stage = 0; stage < uint32_t(gfx::kMaxStages); ++stage) {
        for (uint32_t t = 0; t < gfx::tss::COUNT; ++t) out.stageStates[stage][t] = device_.GetTextureStageState(stage, t);
        out.textures[stage] = device_.GetTexture(stage);
    }
}

void D3D8SpriteRenderer::DrawBackdrop(const Sprite* sprite, uint64_t key) {
    if (!sprite) return;
    const int32_t w = device_.BackWidth(), h = device_.BackHeight();
    const gfx::Viewport& vp = device_.GetViewport();
    // Only a single-piece picture drawn over the whole back buffer is kept.
    const bool keepable = sprite->frames.size() == 1 && Drawable(sprite->frames[0].texture) &&
                          device_.TargetWidth() == w && device_.TargetHeight() == h && vp.x == 0 && vp.y == 0 &&
                          vp.width == w && vp.height == h && facility_.ViewportWidth() == w &&
                          facility_.ViewportHeight() == h && w > 0 && h > 0;
    // The screen copy is made once and kept until ReleaseBuffers. When it cannot be made, the
    // backdrop is simply drawn.
    if (keepable && !backdropCopy_) backdropCopy_ = device_.CreateScreenCopy();
    if (!keepable || !backdropCopy_) {
        DrawSpriteRect(sprite, nullptr, nullptr, nullptr, 0);
        return;
    }
    // The states the draw would use: its texture and pass set go in first.
    Flush();
    // Prepare binds the texture and ApplyShaderPass the pass set now, so the snapshot holds the
    // states the draw itself would leave. Flush does not apply them for an empty batch.
    Prepare(sprite->frames[0].texture, 0);
    facility_.ApplyShaderPass(passSets_[0]);
    TakeBackdropInputs(scratchInputs_, key);
    const bool same = std::memcmp(&scratchInputs_, &backdropInputs_, sizeof scratchInputs_) == 0;
    // With the same inputs and a held copy, the copy replaces the draw and the counters are raised
    // as if the quad had been drawn. A failed copy falls through to drawing.
    if (same && backdropHeld_ && device_.CopyScreenFrom(backdropCopy_)) {
        RenderStats& stats = facility_.FrameStats();
        stats.polygons += 2;
        stats.vertices += 4;
        return;
    }
    // Over three frames with the same inputs, the first draws and records them, the second draws
    // and takes the copy, and the third and later only copy back.
    DrawSpriteRect(sprite, nullptr, nullptr, nullptr, 0);
    // A copy is taken once the backdrop comes twice in a row from the same inputs, so that
    // inputs that change every time never cost a copy.
    backdropHeld_ = false;
    if (!same) {
        std::memcpy(&backdropInputs_, &scratchInputs_, sizeof backdropInputs_);
        return;
    }
    // The backdrop must be in the back buffer before it is copied. If the copy fails,
    // backdropHeld_ stays false and the next frame tries again.
    Flush();
    backdropHeld_ = device_.CopyScreenTo(backdropCopy_);
}

void D3D8SpriteRenderer::DrawSpriteEx(const Sprite* sprite, const Rect* source,
                                      const Vector2& position, const Transform2& m,
                                      const Color* color, uint8_t flags) {
    if (!sprite) return;
    const Rect src = source ? *source : Rect{0, 0, sprite->width, sprite->height};
    // Corners are placed relative to the source's centre and then turned by m, so `position` is
    // where that centre lands.
    const float hw = float(src.right - src.left) / 2.0f, hh = float(src.bottom - src.top) / 2.0f;
    const uint32_t packed = PackSpriteColor(color);
    auto place = [&](float x, float y) {
        return Vector2{position.x + m.m00 * x + m.m01 * y, position.y + m.m10 * x + m.m11 * y};
    };
    ForEachPiece(sprite, src, [&](const SpriteFrame& f, const Rect& piece) {
        Prepare(f.texture, ModeOf(flags));
        const Vector2 o = PieceOffset(src, piece, flags);
        const float x0 = o.x - hw, y0 = o.y - hh;
        const float x1 = x0 + float(piece.right - piece.left), y1 = y0 + float(piece.bottom - piece.top);
        const Vector2 corners[4] = {place(x0, y0), place(x0, y1), place(x1, y1), place(x1, y0)};
        float u0, v0, u1, v1;
        PieceUV(f, piece, flags, u0, v0, u1, v1);
        Queue(corners, packed, u0, v0, u1, v1);
    });
}

void D3D8SpriteRenderer::DrawTexturePiece(TextureHandle* texture, int32_t textureWidth,
                                          int32_t textureHeight, const Rect& source,
                                          const Vector2& position, const Color* color,
                                          uint8_t flags, float widthScale) {
    // A missing device texture, a non-positive texture size or an empty source draws nothing; the
    // size check guards the divisions in PieceUV.
    if (!Drawable(texture) || textureWidth <= 0 || textureHeight <= 0) return;
    if (source.right <= source.left || source.bottom <= source.top) return;
    Prepare(texture, ModeOf(flags));
    const Vector2 origin = ViewportOrigin();
    const float x0 = origin.x + position.x, y0 = origin.y + position.y;
    const float x1 = x0 + float(source.right - source.left) * widthScale;
    const float y1 = y0 + float(source.bottom - source.top);
    const Vector2 corners[4] = {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}};
    // The whole texture is treated as one frame, so PieceUV yields the coordinates of the source
    // inside the texture. widthScale widens the quad on screen but not the texels it samples.
    SpriteFrame whole{0, 0, textureWidth, textureHeight, texture};
    float u0, v0, u1, v1;
    PieceUV(whole, source, flags, u0, v0, u1, v1);
    Queue(corners, PackSpriteColor(color), u0, v0, u1, v1);
}

void D3D8SpriteRenderer::FillRect(const RectF* rect, const Color& color) {
    // A null texture leaves the colour alone. A fully opaque colour draws without blending and any
    // other alpha blends; a null rectangle covers the screen.
    Prepare(nullptr, color.a == 0xFF ? 0 : 1);
    const RectF r = rect ? *rect : RectF{0.0f, 0.0f, float(ScreenWidth()), float(ScreenHeight())};
    const Vector2 corners[4] = {{r.x0, r.y0}, {r.x0, r.y1}, {r.x1, r.y1}, {r.x1, r.y0}};
    Queue(corners, PackSpriteColor(&color), 0.0f, 0.0f, 0.0f, 0.0f);
}

void D3D8SpriteRenderer::DrawQuad(const RectF* rect, const Color* color) {
    // Flushes first and keeps the current blend mode instead of choosing one from the colour.
    Flush();
    Prepare(nullptr, mode_);
    const RectF r = rect ? *rect : RectF{0.0f, 0.0f, float(ScreenWidth()), float(ScreenHeight())};
    const Vector2 corners[4] = {{r.x0, r.y0}, {r.x0, r.y1}, {r.x1, r.y1}, {r.x1, r.y0}};
    Queue(corners, PackSpriteColor(color), 0.0f, 0.0f, 0.0f, 0.0f);
}
