// The render facility's pass sets and materials: building a pass set from its description
// (shared with an equal one already made) and validating it on the device, applying a pass set's
// render and texture-stage states and a material, and the per-draw states of shader variables.
#include <algorithm>
#include <cstring>

#include "engine/core/Debugger.h"
#include "engine/render/D3D8DeviceThreadCalls.h"
#include "engine/render/D3D8RenderFacility.h"
#include "engine/render/TextureTypes.h"

namespace {

Debugger& Log() { return Debugger::Instance(); }

gfx::ColorValue ToColorValue(const float (&c)[4]) { return {c[0], c[1], c[2], c[3]}; }

}  // namespace


// A new set is always built first and then compared with every listed one; an equal set gets its
// reference count raised and the new one is deleted. Otherwise the set is listed with one
// reference, applied and validated. Validation only decides what is logged: the set is returned
// either way, and with no device it counts as valid with 0 passes.
ShaderPassSet* D3D8RenderFacility::AddShader(const ShaderDescription& description) {
    ON_DEVICE_THREAD_RETURN(AddShader(description));
    auto* set = new ShaderPassSet();
    BuildPassSet(description, *set);
    Log().Log(3, "D3D8RENDERFACILITY: Shader created");
    for (ShaderPassSet* p : passSets) {
        if (p->SameAs(*set)) {
            Log().Log(3, "D3D8RENDERFACILITY: Shader was already loaded. Deleting...");
            delete set;
            ++p->refCount;
            return p;
        }
    }
    Log().Log(3, "D3D8RENDERFACILITY: Adding shader...");
    set->refCount = 1;
    passSets.push_back(set);
    Log().Log(3, "D3D8RENDERFACILITY: Testing shader...");
    // Validation looks at the states now on the device, so the set is applied first; it stays the
    // current pass set afterwards.
    ApplyShaderPass(set);
    Log().Log(3, "D3D8RENDERFACILITY: Validating shader...");
    uint32_t passes = 0;
    gfx::Result r = device_ ? device_->ValidateDevice(&passes) : gfx::Result::OK;
    if (r == gfx::Result::OK) {
        Log().Log(3, "D3D8RENDERFACILITY: Shader inited with %d passes", int(passes));
    } else {
        const char* text = "D3D8RENDERFACILITY: Unknown shadererror";
        switch (r) {
            case gfx::Result::WRONGTEXTUREFORMAT: text = "D3D8RENDERFACILITY: Unsupported texformat"; break;
            case gfx::Result::UNSUPPORTEDCOLOROPERATION: text = "D3D8RENDERFACILITY: Unsupported color op"; break;
            case gfx::Result::UNSUPPORTEDCOLORARG: text = "D3D8RENDERFACILITY: Unsupported color arg"; break;
            case gfx::Result::UNSUPPORTEDALPHAOPERATION: text = "D3D8RENDERFACILITY: Unsupported alpha op"; break;
            case gfx::Result::UNSUPPORTEDALPHAARG: text = "D3D8RENDERFACILITY: Unsupported alpha arg"; break;
            case gfx::Result::TOOMANYOPERATIONS: text = "D3D8RENDERFACILITY: Too many ops"; break;
            case gfx::Result::CONFLICTINGTEXTUREFILTER: text = "D3D8RENDERFACILITY: Conflicting texfilter"; break;
            case gfx::Result::UNSUPPORTEDFACTORVALUE: text = "D3D8RENDERFACILITY: Unsupported TFactor value"; break;
            case gfx::Result::UNSUPPORTEDTEXTUREFILTER: text = "D3D8RENDERFACILITY: Unsupported TexFilter"; break;
            case gfx::Result::CONFLICTINGTEXTUREPALETTE: text = "D3D8RENDERFACILITY: Conflicting texpalette"; break;
            default: break;
        }
        Log().Log(3, "%s", text);
        Log().Log(3, "D3D8RENDERFACILITY: PassCount = %d", int(passes));
    }
    return set;
}

// Clearing both cached pointers keeps a deleted set from being compared with or read as the
// current set or the stencil override.
void D3D8RenderFacility::ClearPointersTo(ShaderPassSet* set) {
    if (currentPassSet == set) currentPassSet = nullptr;
    if (stencilOverride == set) stencilOverride = nullptr;
}

// Sets not in the list are ignored; a set is deleted only when its last reference goes, after the
// facility's pointers to it are cleared.
void D3D8RenderFacility::ReleaseShader(ShaderPassSet* set) {
    ON_DEVICE_THREAD(ReleaseShader(set));
    auto it = std::find(passSets.begin(), passSets.end(), set);
    if (it == passSets.end()) return;
    if (--set->refCount > 0) return;
    passSets.erase(it);
    ClearPointersTo(set);
    delete set;
}

void D3D8RenderFacility::ApplyShaderPass(ShaderPassSet* set) {
    // Skipping the current set relies on the state caches still matching it; Clear and InitStates
    // null currentPassSet when that no longer holds. Each state below goes through the cache, so
    // only changed values reach the device.
    if (!set || set == currentPassSet) return;
    using namespace gfx;
    const uint8_t f = set->flags;
    SetRenderState(rs::LIGHTING, (f & ShaderPassSet::kLighting) ? 1 : 0);
    SetRenderState(rs::SPECULARENABLE, (f & ShaderPassSet::kSpecular) ? 1 : 0);
    SetRenderState(rs::ZWRITEENABLE, (f & ShaderPassSet::kZWrite) ? 1 : 0);
    if (f & ShaderPassSet::kZTest) {
        SetRenderState(rs::ZENABLE, 1);
        SetRenderState(rs::ZFUNC, set->zFunc);
    } else {
        SetRenderState(rs::ZENABLE, 0);
    }
    // A stencil override replaces only the stencil states, and its own flags decide whether
    // stencil testing is on at all.
    const ShaderPassSet* st = stencilOverride ? stencilOverride : set;
    if (st->flags & ShaderPassSet::kStencil) {
        SetRenderState(rs::STENCILENABLE, 1);
        SetRenderState(rs::STENCILFAIL, st->stencilFail);
        SetRenderState(rs::STENCILZFAIL, st->stencilZFail);
        SetRenderState(rs::STENCILPASS, st->stencilPass);
        SetRenderState(rs::STENCILFUNC, st->stencilFunc);
    } else {
        SetRenderState(rs::STENCILENABLE, 0);
    }
    if (f & ShaderPassSet::kAlphaTest) {
        SetRenderState(rs::ALPHATESTENABLE, 1);
        SetRenderState(rs::ALPHAFUNC, set->alphaFunc);
    } else {
        SetRenderState(rs::ALPHATESTENABLE, 0);
    }
    if (f & ShaderPassSet::kBlend) {
        SetRenderState(rs::ALPHABLENDENABLE, 1);
        SetRenderState(rs::SRCBLEND, set->srcBlend);
        SetRenderState(rs::DESTBLEND, set->dstBlend);
    } else {
        SetRenderState(rs::ALPHABLENDENABLE, 0);
    }
    const int active = set->ActiveStages();
    for (int i = 0; i < active; ++i) {
        const auto& s = set->stages[i];
        const uint32_t stage = uint32_t(i);
        SetTextureStageState(stage, tss::COLOROP, s.colorOp);
        SetTextureStageState(stage, tss::COLORARG1, s.colorArg1);
        SetTextureStageState(stage, tss::COLORARG2, s.colorArg2);
        SetTextureStageState(stage, tss::ALPHAOP, s.alphaOp);
        SetTextureStageState(stage, tss::ALPHAARG1, s.alphaArg1);
        SetTextureStageState(stage, tss::ALPHAARG2, s.alphaArg2);
        SetTextureStageState(stage, tss::RESULTARG, s.resultArg);
        // The top bit of coord marks a stage whose texture matrix comes from the shader variables,
        // with two transformed coordinates; the other bits are the coordinate index. An index with
        // any of its upper 16 bits set instead gets three transformed coordinates and a default
        // Mat4 as its texture transform.
        const uint32_t tci = s.coord & 0x7FFFFFFFu;
        SetTextureStageState(stage, tss::TEXCOORDINDEX, tci);
        if (s.coord & 0x80000000u) {
            SetTextureStageState(stage, tss::TEXTURETRANSFORMFLAGS, ttff::COUNT2);
        } else if (tci & 0xFFFF0000u) {
            SetTextureStageState(stage, tss::TEXTURETRANSFORMFLAGS, ttff::COUNT3);
            if (device_) device_->SetTransform(ts::TEXTURE0 + stage, Mat4());
        } else {
            SetTextureStageState(stage, tss::TEXTURETRANSFORMFLAGS, ttff::DISABLE);
        }
    }
    // Every stage past the active ones, up to 8, is disabled, so a previous set with more stages
    // leaves nothing behind.
    for (int i = active; i < 8; ++i) {
        const uint32_t stage = uint32_t(i);
        SetTextureStageState(stage, tss::COLOROP, top::DISABLE);
        SetTextureStageState(stage, tss::ALPHAOP, top::DISABLE);
        SetTextureStageState(stage, tss::TEXCOORDINDEX, stage);
        SetTextureStageState(stage, tss::TEXTURETRANSFORMFLAGS, ttff::DISABLE);
    }
    currentPassSet = set;
}

// Null variables set texture factor 0, stencil reference 1 and alpha reference 0. Otherwise
// texture matrices go only to stages of the current pass set whose coord has its top bit set, so
// this call belongs after ApplyShaderPass.
void D3D8RenderFacility::ApplyDrawStates(const ShaderVariables* vars) {
    using namespace gfx;
    if (!vars) {
        SetRenderState(rs::TEXTUREFACTOR, 0);
        SetRenderState(rs::STENCILREF, 1);
        SetRenderState(rs::ALPHAREF, 0);
        return;
    }
    SetRenderState(rs::TEXTUREFACTOR, vars->textureFactor);
    SetRenderState(rs::STENCILREF, vars->stencilRef);
    SetRenderState(rs::ALPHAREF, vars->alphaRef);
    if (!currentPassSet || !device_) return;
    for (int i = 0, n = currentPassSet->ActiveStages(); i < n; ++i) {
        if (!(currentPassSet->stages[i].coord & 0x80000000u)) continue;
        Mat4 m;
        memcpy(m.m, vars->textureMatrices[i].m, sizeof m.m);
        device_->SetTransform(ts::TEXTURE0 + uint32_t(i), m);
    }
}

void D3D8RenderFacility::SetStencilOverride(ShaderPassSet* set) { stencilOverride = set; }

// Colour bytes are divided by 255, so 128 gives about 0.502; of the diffuse colour only alpha
// comes from the description. Sharing works at two levels: a record with equal values, then a
// material with that record and the same textures. The shared record's count is raised whenever an
// equal one is found, even when the material is shared as well.
Material* D3D8RenderFacility::AddMaterial(const MaterialDescription& d) {
    ON_DEVICE_THREAD_RETURN(AddMaterial(d));
    auto* rec = new MaterialRecord();
    rec->diffuse[3] = float(d.diffuseAlpha) / 255.0f;
    auto colour = [](float (&out)[4], const Color& c) {
        out[0] = float(c.r) / 255.0f;
        out[1] = float(c.g) / 255.0f;
        out[2] = float(c.b) / 255.0f;
        out[3] = float(c.a) / 255.0f;
    };
    colour(rec->ambient, d.ambient);
    colour(rec->specular, d.specularColor);
    colour(rec->emissive, d.emissive);
    rec->power = d.power;
    MaterialRecord* shared = nullptr;
    for (MaterialRecord* r : materialRecords)
        if (r->SameValues(*rec)) { shared = r; break; }
    if (shared) {
        delete rec;
        ++shared->refCount;
    } else {
        rec->refCount = 1;
        materialRecords.push_back(rec);
        shared = rec;
    }
    for (Material* m : materials) {
        if (m->record == shared && std::equal(std::begin(m->textures), std::end(m->textures), std::begin(d.textures))) {
            ++m->refCount;
            return m;
        }
    }
    auto* m = new Material();
    m->record = shared;
    std::copy(std::begin(d.textures), std::end(d.textures), std::begin(m->textures));
    m->refCount = 1;
    materials.push_back(m);
    // With a material current, the new one is applied at once and becomes current.
    if (currentMaterial) {
        ApplyMaterial(m);
    } else {
        // Current without being applied: its first apply must still send it and bind its
        // textures, or the first material of a scene would never reach the device.
        currentMaterial = m;
        materialStale_ = true;
    }
    return m;
}

// Materials not in the list are ignored; one is deleted only at its last reference, and
// currentMaterial is cleared first if it points there.
void D3D8RenderFacility::ReleaseMaterial(Material* material) {
    ON_DEVICE_THREAD(ReleaseMaterial(material));
    auto it = std::find(materials.begin(), materials.end(), material);
    if (it == materials.end()) return;
    if (--material->refCount > 0) return;
    materials.erase(it);
    if (currentMaterial == material) currentMaterial = nullptr;
    delete material;
}

// The call is skipped only when the material is current, not stale, and not dirty under fixed
// function. Colours are sent only with no vertex shader bound, and then only when stale, when
// nothing is current, when the record differs or when the material is dirty. All 8 stages are
// bound each time through the cached SetTexture.
void D3D8RenderFacility::ApplyMaterial(Material* m) {
    if (!m) return;
    const bool fixedFunction = currentVertexShader == nullptr;
    if (m == currentMaterial && !materialStale_ && !(m->dirty && fixedFunction)) return;
    if (fixedFunction && device_ &&
        (materialStale_ || !currentMaterial || currentMaterial->record != m->record || m->dirty)) {
        gfx::MaterialColors c;
        c.diffuse = ToColorValue(m->record->diffuse);
        c.ambient = ToColorValue(m->record->ambient);
        c.specular = ToColorValue(m->record->specular);
        c.emissive = ToColorValue(m->record->emissive);
        c.power = m->record->power;
        device_->SetMaterial(c);
    }
    for (uint32_t s = 0; s < 8; ++s) SetTexture(s, m->textures[s]);
    currentMaterial = m;
    m->dirty = 0;
    // Staleness is cleared only under fixed function, so a material first applied while a vertex
    // shader is bound is still sent once fixed function returns.
    if (fixedFunction) materialStale_ = false;
}
