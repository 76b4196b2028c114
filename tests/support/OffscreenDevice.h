#pragma once
// The real GL device, offscreen, for drawing tests.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "engine/render/D3D8RenderFacility.h"
#include "engine/render/ShaderTypes.h"

namespace testing_support {

// A device in a w x h mode; check DeviceReady.
inline std::unique_ptr<D3D8RenderFacility> OffscreenFacility(int32_t w, int32_t h) {
    auto facility = std::make_unique<D3D8RenderFacility>();
    facility->ChooseDevice(-1);
    facility->RequestMode({w, h, 32, 60});
    facility->CreateDevice(false);
    return facility;
}

// One device (and so one GL context) for the whole test program, made by the first call in that
// call's size. A program that cannot make it has nothing to test: it stops, saying why.
inline D3D8RenderFacility& SharedOffscreenFacility(int32_t w, int32_t h) {
    static std::unique_ptr<D3D8RenderFacility> facility = [&] {
        auto made = OffscreenFacility(w, h);
        if (!made->DeviceReady() || !made->GetTextureManager() || !made->GetSpriteRenderer()) {
            std::fprintf(stderr, "no offscreen GL device could be made\n");
            std::abort();
        }
        return made;
    }();
    return *facility;
}

// A pass set that shows the vertex colour, unlit.
inline ShaderDescription VertexColourPass() {
    ShaderDescription d;
    d.stageMask = 1;
    d.stages[0].colorOp = 1;  // select argument 1: diffuse
    d.stages[0].colorArg1 = 1;
    d.stages[0].alphaOp = 1;
    d.stages[0].alphaArg1 = 1;
    return d;
}

} // namespace testing_support
