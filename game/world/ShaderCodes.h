#pragma once
// The numbering of ShaderDescription values the world builds its materials with.
#include <cstdint>

#include "engine/render/ShaderTypes.h"

namespace world_detail::shader {
// Stage operations.
constexpr uint32_t SelectArg1 = 1, SelectArg2 = 2, Modulate = 3, Add = 6;
// Stage arguments.
constexpr uint32_t Current = 0, Diffuse = 1, Texture = 2;
// Blend factors.
constexpr uint32_t One = 1, SrcAlpha = 6, InvSrcAlpha = 7;
// Compare functions.
constexpr int32_t Equal = 3, LessEqual = 4, Greater = 5;
// Texture coordinates of set 1 generated from the camera-space normal.
constexpr uint32_t CameraSpaceNormal1 = 9;

// A description as freshly reset, the defaults of every static and object material before its
// flags apply: lit, depth written and tested (less or equal), no blending (its factors preset),
// stage 0 the texture, the later stages modulating over it.
inline ShaderDescription ResetDescription() {
    ShaderDescription d;
    d.lighting = 1;
    d.zWrite = 1;
    d.zFunc = LessEqual;
    d.srcBlend = SrcAlpha;
    d.dstBlend = InvSrcAlpha;
    d.stageMask = 1;
    d.stages[0].colorOp = d.stages[0].alphaOp = SelectArg1;
    d.stages[0].colorArg1 = d.stages[0].alphaArg1 = Texture;
    d.stages[0].colorArg2 = d.stages[0].alphaArg2 = Diffuse;
    for (uint32_t i = 1; i < 8; ++i) {
        d.stages[i].colorOp = d.stages[i].alphaOp = Modulate;
        d.stages[i].colorArg1 = d.stages[i].alphaArg1 = Texture;
        d.stages[i].colorArg2 = d.stages[i].alphaArg2 = Current;
        d.stages[i].texCoord = i;
    }
    return d;
}

// Stage 0 modulates the texture over the diffuse colour, or takes the diffuse colour alone;
// a second texture is added over it from camera-space normals.
inline void ApplyTextures(ShaderDescription& d, bool base, bool second) {
    d.stages[0].colorOp = d.stages[0].alphaOp = base ? Modulate : SelectArg2;
    if (second) {
        d.zParam = 3;
        d.stageMask = 3;
        d.stages[1].colorOp = Add;
        d.stages[1].colorArg1 = Texture;
        d.stages[1].colorArg2 = Current;
        d.stages[1].alphaOp = SelectArg2;
        d.stages[1].alphaArg2 = Current;
        d.stages[1].texCoord = CameraSpaceNormal1;
    } else {
        d.zParam = 1;
    }
}
} // namespace world_detail::shader
