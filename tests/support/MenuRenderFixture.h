#pragma once
// Menus drawn through the real GL device (offscreen): an engine with the device as its renderer,
// this thread its main one, a fake input device, the default 15-point font and the menu canvas,
// in a fresh working directory.
#include <gtest/gtest.h>

#include <cstdint>

#include "engine/core/Engine.h"
#include "engine/core/MenuResources.h"
#include "engine/render/D3D8RenderFacility.h"
#include "engine/render/Font.h"
#include "engine/render/RenderMenuCanvas.h"
#include "engine/render/TextureFactory.h"
#include "tests/support/FakeInputDevice.h"
#include "tests/support/TestSupport.h"

namespace testing_support {

class MenuRenderFixture : public ::testing::Test {
protected:
    // Brings the device up in a w x h mode and the menus' drawing with it; a fatal failure when
    // the device cannot be made.
    void StartMenuRendering(int32_t w, int32_t h) {
        engine = new ZKEngine;
        facility = new D3D8RenderFacility;
        facility->ChooseDevice(-1);
        facility->RequestMode({w, h, 32, 60});
        facility->CreateDevice(false);
        ASSERT_TRUE(facility->DeviceReady());
        engine->renderer = facility;
        engine->rendererReady = true;
        engine->mainThread = Thread::Current();
        engine->input = &input;
        TextureFactory::Instance().ClearForTests();
        font = Font::Create(facility->GetTextureManager(), kFontAll, SharedString("Arial"), 15, false, false);
        engine->SetDefaultFont(font, Font::Delete);
        InstallMenuCanvas(*engine);
    }
    // Everything the start made, also after a start that failed part way.
    void StopMenuRendering() {
        ReleaseMenuResources();
        SetMenuCanvas(nullptr);
        TextureFactory::Instance().ClearForTests();
        if (engine) {
            engine->input = nullptr;
            engine->renderer = nullptr;
            engine->rendererReady = false;
        }
        delete font;
        delete facility;
        delete engine;
        font = nullptr;
        facility = nullptr;
        engine = nullptr;
    }

    TempWorkDir dir;
    FakeInputDevice input;
    ZKEngine* engine = nullptr;
    D3D8RenderFacility* facility = nullptr;
    Font* font = nullptr;
};

} // namespace testing_support
