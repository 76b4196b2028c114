// The lobby's chat box drawn through the real GL device at the menus' 800 x 600: whatever the
// lines hold, nothing of them shows outside the box.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/Engine.h"
#include "engine/core/MenuResources.h"
#include "engine/render/D3D8RenderFacility.h"
#include "engine/render/Font.h"
#include "engine/render/RenderMenuCanvas.h"
#include "engine/render/TextureFactory.h"
#include "game/frontend/ChatWidget.h"
#include "tests/support/FakeInputDevice.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr int kWidth = 800, kHeight = 600;

class ChatBoxRenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        Debugger::Instance().ResetForTests();
        Debugger::Instance().SetWarningLevel(0);
        engine = new ZKEngine;
        facility = new D3D8RenderFacility;
        facility->ChooseDevice(-1);
        facility->RequestMode({kWidth, kHeight, 32, 60});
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
    void TearDown() override {
        ReleaseMenuResources();
        SetMenuCanvas(nullptr);
        TextureFactory::Instance().ClearForTests();
        engine->input = nullptr;
        engine->renderer = nullptr;
        engine->rendererReady = false;
        delete font;
        delete facility;
        delete engine;
        Debugger::Instance().ResetForTests();
    }

    testing_support::TempWorkDir dir;
    testing_support::FakeInputDevice input;
    ZKEngine* engine = nullptr;
    D3D8RenderFacility* facility = nullptr;
    Font* font = nullptr;
};

} // namespace

// Lines of 256 wide characters, received as the chat channel hands them over, and the typed line
// with its cursor: every lit pixel is inside the 390 x 130 box at the lobby's (130, 365), and the
// lines do show there.
TEST_F(ChatBoxRenderTest, LongLinesStayInsideTheBox) {
    ChatWidget chat(SharedString(""), font, engine->Services());
    chat.SetPosition({130, 365}, false);
    const Rect box = chat.Box();
    for (const char fill : {'W', 'm'}) {
        const std::string line(256, fill);
        chat.clientEnd.Receive(reinterpret_cast<const uint8_t*>(line.c_str()), int32_t(line.size()) + 1);
    }
    ASSERT_EQ(chat.Log().Lines().size(), 2u);

    facility->BeginScene();
    facility->Clear(kClearTarget);
    chat.Draw(1.0f);
    facility->EndScene();
    std::vector<uint32_t> shot = facility->GrabScreen(false);
    ASSERT_EQ(shot.size(), size_t(kWidth * kHeight));
    int outside = 0, inside = 0, firstX = -1, firstY = -1;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            if ((shot[size_t(y * kWidth + x)] & 0xFFFFFFu) == 0) continue;
            const bool in = x >= box.left && x < box.right && y >= box.top && y < box.bottom;
            if (in) {
                ++inside;
            } else if (outside++ == 0) {
                firstX = x;
                firstY = y;
            }
        }
    EXPECT_EQ(outside, 0) << "a lit pixel outside the box, the first at (" << firstX << ", " << firstY << ")";
    EXPECT_GT(inside, 1000) << "the lines are drawn in the box";
    // The whole screen is the renderer's again afterwards.
    EXPECT_EQ(facility->ViewportWidth(), kWidth);
    EXPECT_EQ(facility->ViewportHeight(), kHeight);
}
