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
#include "tests/support/MenuRenderFixture.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr int kWidth = 800, kHeight = 600;

class ChatBoxRenderTest : public testing_support::MenuRenderFixture {
protected:
    void SetUp() override {
        Debugger::Instance().ResetForTests();
        Debugger::Instance().SetWarningLevel(0);
        StartMenuRendering(kWidth, kHeight);
    }
    void TearDown() override {
        StopMenuRendering();
        Debugger::Instance().ResetForTests();
    }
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
