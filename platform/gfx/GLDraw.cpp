// The GL device at draw time: the mirror's fixed state, textures and samplers and the vertex
// attributes flushed to GL where they changed, then the draw calls.
#include "platform/gfx/GLDevice.h"

#include <algorithm>

namespace gfx {

namespace {

// Maps the engine's blend-operation code to a GL equation: codes 2 to 5 pick subtract, reverse
// subtract, min and max, and every other value, out-of-range ones included, falls back to
// addition.
GLenum BlendOpToGL(uint32_t v) {
    switch (v) {
        case 2: return GL_FUNC_SUBTRACT;
        case 3: return GL_FUNC_REVERSE_SUBTRACT;
        case 4: return GL_MIN;
        case 5: return GL_MAX;
        default: return GL_FUNC_ADD;
    }
}
// Unknown primitive types fall back to GL_TRIANGLES, so a bad code still draws rather than
// stopping here.
GLenum PrimToGL(uint32_t type) {
    switch (type) {
        case prim::POINTLIST: return GL_POINTS;
        case prim::LINELIST: return GL_LINES;
        case prim::LINESTRIP: return GL_LINE_STRIP;
        case prim::TRIANGLESTRIP: return GL_TRIANGLE_STRIP;
        case prim::TRIANGLEFAN: return GL_TRIANGLE_FAN;
        default: return GL_TRIANGLES;
    }
}

}  // namespace

void GLDevice::FlushFixedState() {
    // The flag is cleared before any work, so one flush covers every state change made since the
    // last draw.
    if (!fixedDirty_) return;
    fixedDirty_ = false;
    bool z = state_.rs[rs::ZENABLE] != 0;
    Enable(GL_DEPTH_TEST, shadow_.depthTest, z);
    if (z) {
        GLenum f = Compare(state_.rs[rs::ZFUNC]);
        DepthFunc(f);
    }
    // Depth writes follow the depth test: with ZENABLE off the mask is false even when
    // ZWRITEENABLE is set.
    DepthMask(z && state_.rs[rs::ZWRITEENABLE]);

    bool st = state_.rs[rs::STENCILENABLE] != 0;
    Enable(GL_STENCIL_TEST, shadow_.stencilTest, st);
    if (st) {
        GLenum f = Compare(state_.rs[rs::STENCILFUNC]);
        // The stencil reference, read mask and write mask keep only their low 8 bits, so a
        // reference of 0x1FF becomes 0xFF.
        GLint ref = GLint(state_.rs[rs::STENCILREF] & 0xFF);
        GLuint mask = state_.rs[rs::STENCILMASK] & 0xFF;
        StencilFunc(f, ref, mask);
        GLenum a = StencilOperation(state_.rs[rs::STENCILFAIL]), b = StencilOperation(state_.rs[rs::STENCILZFAIL]),
               c = StencilOperation(state_.rs[rs::STENCILPASS]);
        StencilOp(a, b, c);
        StencilWriteMask(state_.rs[rs::STENCILWRITEMASK] & 0xFF);
    }

    bool bl = state_.rs[rs::ALPHABLENDENABLE] != 0;
    Enable(GL_BLEND, shadow_.blend, bl);
    if (bl) {
        GLenum s = Blend(state_.rs[rs::SRCBLEND], GL_ONE), d = Blend(state_.rs[rs::DESTBLEND], GL_ZERO);
        BlendFunc(s, d);
        BlendEquation(BlendOpToGL(state_.rs[rs::BLENDOP]));
    }

    uint32_t cm = state_.rs[rs::CULLMODE];
    // Any cull mode other than CW or CCW turns face culling off.
    bool cullOn = cm == cull::CW || cm == cull::CCW;
    Enable(GL_CULL_FACE, shadow_.cull, cullOn);
    if (cullOn) {
        // Rendering upside-down turns the engine's clockwise front faces into GL's CCW.
        GLenum face = cm == cull::CCW ? GL_BACK : GL_FRONT;
        FrontFace(GL_CCW);
        // With the front face fixed as CCW, engine CCW culling drops GL back faces and engine CW
        // culling drops GL front faces.
        CullFace(face);
    }

    // Wireframe and point fill modes map to GL_LINE and GL_POINT; every other value draws filled.
    GLenum pm = state_.rs[rs::FILLMODE] == fill::WIREFRAME ? GL_LINE : state_.rs[rs::FILLMODE] == fill::POINT ? GL_POINT : GL_FILL;
    PolygonMode(pm);

    // The target's alpha stays 1 (X8 back buffer): alpha writes are always masked off.
    ColorMask(int(state_.rs[rs::COLORWRITEENABLE] & 7));

    // Six user clip planes are tracked as bits 0 to 5; higher bits of CLIPPLANEENABLE are dropped.
    uint32_t clipMask = state_.rs[rs::CLIPPLANEENABLE] & 0x3F;
    if (clipMask != shadow_.clipEnabled) {
        for (uint32_t i = 0; i < 6; ++i) {
            bool on = clipMask & (1u << i);
            // A shadow of 0xFFFFFFFF means the GL state is unknown, so every plane is set;
            // otherwise only planes whose bit changed are touched. With mask 0b101 over shadow
            // 0b001, only plane 2 is enabled.
            if (shadow_.clipEnabled != 0xFFFFFFFFu && bool(shadow_.clipEnabled & (1u << i)) == on) continue;
            Audit([&] { return bool(glIsEnabled(GLenum(GL_CLIP_DISTANCE0 + i))) == on; });
            Count();
            on ? glEnable(GLenum(GL_CLIP_DISTANCE0 + i)) : glDisable(GLenum(GL_CLIP_DISTANCE0 + i));
        }
        shadow_.clipEnabled = clipMask;
    }
}

void GLDevice::FlushTextures() {
    // textureDirty_ and samplerDirty_ hold one bit per stage 0 to 7; a stage is reworked only
    // where its bit is set.
    if (!textureDirty_ && !samplerDirty_) return;
    for (int s = 0; s < 8; ++s) {
        uint32_t bit = 1u << s;
        if (textureDirty_ & bit) {
            Texture* t = state_.textures[s];
            // A stage with no texture binds whiteTex_ on the 2D target, so the unit is never left
            // without a texture for the stage.
            GLuint name = t ? t->name_ : whiteTex_;
            GLenum target = (t && t->cube_) ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
            if (shadow_.boundTex[s] != name || shadow_.boundTarget[s] != target) {
                ActiveUnit(s);
                // When the unit switches between 2D and cube, the old target is unbound first so
                // the unit does not keep a texture on both targets; a zero target means nothing
                // was bound yet.
                if (shadow_.boundTarget[s] && shadow_.boundTarget[s] != target) BindTextureRaw(shadow_.boundTarget[s], 0);
                BindTextureRaw(target, name);
                shadow_.boundTex[s] = name;
                shadow_.boundTarget[s] = target;
            }
        }
        if (samplerDirty_ & bit) {
            const auto& t = state_.tss[s];
            auto filt = [](uint32_t f) { return f >= texf::LINEAR ? GL_LINEAR : GL_NEAREST; };
            GLenum mag = filt(t[tss::MAGFILTER]);
            GLenum min;
            bool linMin = t[tss::MINFILTER] >= texf::LINEAR;
            // The min filter joins MINFILTER with MIPFILTER: MINFILTER LINEAR with MIPFILTER POINT
            // gives GL_LINEAR_MIPMAP_NEAREST, and any other MIPFILTER value leaves mipmapping off.
            switch (t[tss::MIPFILTER]) {
                case texf::POINT: min = linMin ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST; break;
                case texf::LINEAR: case texf::ANISOTROPIC: min = linMin ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR; break;
                default: min = linMin ? GL_LINEAR : GL_NEAREST; break;
            }
            auto wrap = [](uint32_t a) {
                switch (a) {
                    case taddr::MIRROR: return GL_MIRRORED_REPEAT;
                    case taddr::CLAMP: return GL_CLAMP_TO_EDGE;
                    case taddr::BORDER: return GL_CLAMP_TO_BORDER;
                    default: return GL_REPEAT;
                }
            };
            SamplerInt(s, 0, GL_TEXTURE_MAG_FILTER, GLint(mag));
            SamplerInt(s, 1, GL_TEXTURE_MIN_FILTER, GLint(min));
            SamplerInt(s, 2, GL_TEXTURE_WRAP_S, GLint(wrap(t[tss::ADDRESSU])));
            SamplerInt(s, 3, GL_TEXTURE_WRAP_T, GLint(wrap(t[tss::ADDRESSV])));
            SamplerInt(s, 4, GL_TEXTURE_WRAP_R, GLint(wrap(t[tss::ADDRESSW])));
            // The LOD bias is held as the raw bits of a float in the state word, so it is
            // reinterpreted rather than converted.
            SamplerFloat(s, 5, GL_TEXTURE_LOD_BIAS, BitsFloat(t[tss::MIPMAPLODBIAS]));
            // MAXMIPLEVEL names the most detailed level allowed, which is GL's minimum LOD: a
            // value of 2 keeps sampling off levels 0 and 1.
            SamplerFloat(s, 6, GL_TEXTURE_MIN_LOD, float(t[tss::MAXMIPLEVEL]));
        }
    }
    // Both masks are cleared together after the loop, including stages whose binding already
    // matched.
    textureDirty_ = samplerDirty_ = 0;
}

void GLDevice::FlushAttributes() {
    uint32_t fvfCode = state_.vsHandle;
    // An odd handle names a vertex shader at index handle/2 (handle 7 is entry 3) and its FVF is
    // used; an even handle is the FVF code itself. An index out of range yields an empty format.
    if (state_.vsHandle & 1) {
        uint32_t i = state_.vsHandle / 2;
        fvfCode = (i < vertexShaders_.size()) ? vertexShaders_[i].fvf : 0;
    }
    StoreBuffer(state_.stream);
    GLuint name = state_.stream ? state_.stream->name_ : 0;
    // Attributes are re-pointed only when forced or when the buffer, format or stride differs from
    // the layout last set.
    if (!attribDirty_ && name == attribBuffer_ && fvfCode == attribFvf_ && state_.streamStride == attribStride_) return;
    attribDirty_ = false;
    attribBuffer_ = name;
    attribFvf_ = fvfCode;
    attribStride_ = state_.streamStride;
    // The cached layout is recorded even without a stream, so repeated calls without one return at
    // the comparison above.
    if (!state_.stream) return;
    BindArrayBuffer(name);
    GLsizei stride = GLsizei(state_.streamStride);
    // Attributes are laid out in a fixed order with running offsets: position (16 bytes with RHW,
    // 12 without), normal 12, diffuse 4, specular 4, then 8 per texture set. An XYZ, diffuse,
    // one-set format puts diffuse at 12 and the set at 16.
    uintptr_t off = 0;
    uint32_t enabled = 0;
    auto pointer = [&](int loc, GLint n, GLenum type, GLboolean norm, uint32_t bytes) {
        AttribPointer(loc, name, n, type, norm, stride, off);
        enabled |= 1u << loc;
        off += bytes;
    };
    if ((fvfCode & fvf::POSITION_MASK) == fvf::XYZRHW) pointer(kAttrPosition, 4, GL_FLOAT, GL_FALSE, 16);
    else if ((fvfCode & fvf::POSITION_MASK) == fvf::XYZ) pointer(kAttrPosition, 3, GL_FLOAT, GL_FALSE, 12);
    if (fvfCode & fvf::NORMAL) pointer(kAttrNormal, 3, GL_FLOAT, GL_FALSE, 12);
    // Packed 0xAARRGGBB colours are B,G,R,A in memory: GL_BGRA reads them exactly.
    if (fvfCode & fvf::DIFFUSE) pointer(kAttrDiffuse, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, 4);
    if (fvfCode & fvf::SPECULAR) pointer(kAttrSpecular, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, 4);
    uint32_t sets = (fvfCode & fvf::TEXCOUNT_MASK) >> fvf::TEXCOUNT_SHIFT;
    // The texture-set count is capped at 8, the number of texture attribute locations.
    for (uint32_t i = 0; i < sets && i < 8; ++i) pointer(kAttrTex0 + int(i), 2, GL_FLOAT, GL_FALSE, 8);
    // Every location up to the last texture set is checked; when the shadow is 0xFFFFFFFF each is
    // set, otherwise only those whose enabled state changed.
    for (int loc = 0; loc < kAttrTex0 + 8; ++loc) {
        bool on = enabled & (1u << loc);
        bool was = shadow_.attribEnabled != 0xFFFFFFFFu && (shadow_.attribEnabled & (1u << loc));
        if (shadow_.attribEnabled != 0xFFFFFFFFu && on == was) continue;
        // A disabled array is given a constant value instead: (1,1,1,1) for diffuse, zeros for
        // specular and (0,0,0,1) for the rest.
        AttribArray(loc, on);
        if (!on) {
            // Defaults for what the format lacks.
            if (loc == kAttrDiffuse) AttribDefault(loc, 1, 1, 1, 1);
            else if (loc == kAttrSpecular) AttribDefault(loc, 0, 0, 0, 0);
            else AttribDefault(loc, 0, 0, 0, 1);
        }
    }
    shadow_.attribEnabled = enabled;
}

bool GLDevice::PrepareDraw() {
    assert(OnOwnerThread());
    // A lost device, an unset stream or a program that could not be had skips the draw; every
    // caller here treats false as drawing nothing.
    if (coop_ == CoopState::LOST) return false;
    if (!state_.stream) return false;
    if (keyDirty_) {
        keyDirty_ = false;
        ProgramKey key;
        BuildKeys(key);
        // The program is looked up only when the rebuilt key differs from the last one;
        // programSwitches counts those changes.
        if (!program_ || !(key == programKey_)) {
            program_ = GetProgram(key);
            programKey_ = key;
            ++stats_.programSwitches;
        }
    }
    if (!program_) return false;
    if (!targetCube_) {
        KeepPresentedFrame(false);
        WriteUniformColour(true);
        if (state_.rs[rs::ZENABLE] || state_.rs[rs::STENCILENABLE]) WriteUniformDepth();
        if (state_.rs[rs::STENCILENABLE]) stencilUniform_ = false;
    }
    BindDrawFbo(TargetFbo());
    UseFbo(true, false);  // the draw that follows
    // The program must be current before UploadUniforms, since glUniform calls write to the
    // program in use.
    UseProgram(program_->name);
    ApplyGLViewport(state_.viewport.x, state_.viewport.y, state_.viewport.width, state_.viewport.height);
    // The flushes and the uniform upload run after the framebuffer, program and viewport are
    // bound, so each draw gets the full state.
    FlushFixedState();
    FlushTextures();
    FlushAttributes();
    UploadUniforms(*program_);
    return true;
}

void GLDevice::DrawPrimitive(uint32_t type, uint32_t startVertex, uint32_t primCount) {
    int n = PrimitiveVertexCount(type, primCount);
    // A zero or negative vertex count draws nothing and skips PrepareDraw entirely.
    if (n <= 0 || !PrepareDraw()) return;
    Count(false);
    ++stats_.draws;
    glDrawArrays(PrimToGL(type), GLint(startVertex), n);
}

void GLDevice::DrawIndexedPrimitive(uint32_t type, uint32_t, uint32_t, uint32_t startIndex, uint32_t primCount) {
    int n = PrimitiveVertexCount(type, primCount);
    if (n <= 0 || !state_.indices || !PrepareDraw()) return;
    uint32_t size = state_.indices->index32_ ? 4 : 2;
    // The bound test is done in 64 bits so startIndex plus count cannot wrap. With 16-bit indices,
    // startIndex 10, 6 indices and a 30-byte buffer, 32 bytes are needed and the draw is refused.
    if ((uint64_t(startIndex) + uint64_t(n)) * size > state_.indices->size_) {
        Log(2, "GFX: indexed draw reads past its index buffer");
        return;
    }
    StoreBuffer(state_.indices);
    BindElementBuffer(state_.indices->name_);
    Count(false);
    ++stats_.draws;
    // The byte offset into the element buffer is startIndex times the index size, and baseVertex
    // is added to every fetched index.
    glDrawElementsBaseVertex(PrimToGL(type), n, state_.indices->index32_ ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                             reinterpret_cast<void*>(uintptr_t(startIndex) * size), GLint(state_.baseVertex));
}

void GLDevice::DrawPrimitiveUP(uint32_t type, uint32_t primCount, const void* data, uint32_t stride) {
    int n = PrimitiveVertexCount(type, primCount);
    // No data or a zero stride draws nothing; the stride also divides the offset below.
    if (n <= 0 || !data || stride == 0) return;
    uint32_t bytes = uint32_t(n) * stride;
    // Stream through the scratch buffer. Stream 0 is put back afterwards, so a caller's cache of
    // the stream binding never goes stale behind an immediate draw.
    Buffer* const previous = state_.stream;
    const uint32_t previousStride = state_.streamStride;
    GLBuffer& scratch = scratchBuffer_;
    // The scratch buffer is bound first because glBufferData and glBufferSubData act on the
    // GL_ARRAY_BUFFER binding.
    BindArrayBuffer(scratch_);
    // The scratch storage is a ring: each draw takes the next stride-aligned range, so the draw
    // can start at a whole vertex of the one attribute layout. Fresh storage is asked for only
    // when the ring is full or too small, never per draw (drivers may clear new storage).
    uint64_t offset = (uint64_t(scratchUsed_) + stride - 1) / stride * stride;
    // New storage is asked for when the draw is larger than the buffer or does not fit past the
    // offset; a too-small buffer grows to the larger of the draw and 64 KiB, and the ring restarts
    // at offset 0.
    if (bytes > scratchSize_ || offset + bytes > scratchSize_) {
        if (bytes > scratchSize_) scratchSize_ = std::max(bytes, 64u * 1024u);
        Count(false);
        glBufferData(GL_ARRAY_BUFFER, scratchSize_, nullptr, GL_STREAM_DRAW);
        offset = 0;
    }
    scratchUsed_ = uint32_t(offset) + bytes;
    // The scratch Buffer stands in as the stream, so FlushAttributes points attributes at it like
    // any other buffer.
    scratch.name_ = scratch_;
    scratch.size_ = scratchUsed_;
    scratch.stored_ = true;
    Count(false);
    glBufferSubData(GL_ARRAY_BUFFER, GLintptr(offset), bytes, data);
    state_.stream = &scratch;
    state_.streamStride = stride;
    // Forcing the flush makes PrepareDraw point attributes at the scratch buffer even when the
    // cached buffer, format and stride all match.
    attribDirty_ = true;
    if (PrepareDraw()) {
        Count(false);
        ++stats_.draws;
        glDrawArrays(PrimToGL(type), GLint(offset / stride), n);
    }
    state_.stream = previous;
    state_.streamStride = previousStride;
    // Forced again so the next draw re-points attributes at the restored stream.
    attribDirty_ = true;
}

Result GLDevice::ValidateDevice(uint32_t* passes) {
    // Stages are checked in order until the first disabled colour op; later stages are not looked
    // at.
    for (int s = 0; s < 8; ++s) {
        uint32_t cop = state_.tss[s][tss::COLOROP];
        if (cop == top::DISABLE) break;
        // Premodulate and the two bump-mapping ops are refused, colour before alpha within a
        // stage; on refusal passes is left untouched.
        if (cop == top::PREMODULATE || cop == top::BUMPENVMAP || cop == top::BUMPENVMAPLUMINANCE)
            return Result::UNSUPPORTEDCOLOROPERATION;
        uint32_t aop = state_.tss[s][tss::ALPHAOP];
        if (aop == top::PREMODULATE || aop == top::BUMPENVMAP || aop == top::BUMPENVMAPLUMINANCE)
            return Result::UNSUPPORTEDALPHAOPERATION;
    }
    if (passes) *passes = 1;
    return Result::OK;
}

}  // namespace gfx
