// The menus through the real GL device, the default font and the texture factory.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/core/Engine.h"
#include "engine/core/MenuResources.h"
#include "engine/core/MenuScreen.h"
#include "engine/core/MenuWidgets.h"
#include "engine/render/D3D8RenderFacility.h"
#include "engine/render/Font.h"
#include "engine/render/RenderMenuCanvas.h"
#include "engine/render/TextureFactory.h"
#include "tests/support/MenuRenderFixture.h"
#include "tests/support/TestSupport.h"
#include "tools/writers/ZktWriter.h"

namespace {

constexpr int kWidth = 200, kHeight = 150;
constexpr uint32_t kBlue = 0xFF0000C0u, kRed = 0xFFC00000u, kGreen = 0xFF00FF00u;

int R(uint32_t p) { return int((p >> 16) & 0xFF); }
int G(uint32_t p) { return int((p >> 8) & 0xFF); }
int B(uint32_t p) { return int(p & 0xFF); }

bool WritePicture(const char* path, uint32_t argb) {
    return tools::WriteZkt(SharedString(path), tools::ArgbPicture(8, 8, std::vector<uint32_t>(64, argb)));
}

class MenuRenderTest : public testing_support::MenuRenderFixture {
protected:
    void SetUp() override {
        Debugger::Instance().ResetForTests();
        Debugger::Instance().SetWarningLevel(0);
        std::filesystem::create_directories("Menu");
        ASSERT_TRUE(WritePicture("Menu\\Menu.ZKT", kBlue));
        ASSERT_TRUE(WritePicture("Menu\\Other.ZKT", kRed));
        ASSERT_TRUE(WritePicture("Menu\\Mouse.ZKT", kGreen));
        StartMenuRendering(kWidth, kHeight);
    }
    void TearDown() override {
        for (MenuScreen* s : screens) delete s;
        StopMenuRendering();
        Debugger::Instance().ResetForTests();
    }
    MenuScreen* Screen(const char* name, const char* background) {
        screens.push_back(new MenuScreen(SharedString(name), SharedString(background)));
        screens.back()->Load();
        return screens.back();
    }
    std::vector<uint32_t> Frame(MenuScreen* screen) {
        facility->BeginScene();
        screen->Render();
        facility->EndScene();
        std::vector<uint32_t> shot = facility->GrabScreen(false);
        EXPECT_EQ(shot.size(), size_t(kWidth * kHeight));
        shot.resize(size_t(kWidth * kHeight));
        return shot;
    }
    static uint32_t At(const std::vector<uint32_t>& shot, int x, int y) { return shot[size_t(y * kWidth + x)]; }

    std::vector<MenuScreen*> screens;
};

} // namespace

// Background, a focused caption in white, a disabled one in grey-blue and the cursor, read
// back once; then a frame of the cross-fade, where the old screen shows over the new one.
TEST_F(MenuRenderTest, DrawsAScreenAndTheCrossFadeThroughTheRealDevice) {
    MenuScreen* first = Screen("First", "");
    auto* focused = new Button(SharedString("WWWW"), nullptr, nullptr);
    focused->SetPosition({20, 20}, false);
    auto* disabled = new LabelWidget(SharedString("WWWW"), true, nullptr);
    disabled->SetPosition({20, 70}, false);
    first->AddWidget(focused);
    first->AddWidget(disabled);
    engine->SetMLP(first);
    first->SetFade(0.0f);
    ASSERT_TRUE(focused->IsFocused());
    input.cursor = {150, 100};

    std::vector<uint32_t> shot = Frame(first);
    EXPECT_EQ(At(shot, 190, 5), kBlue) << "the background";
    EXPECT_EQ(At(shot, 153, 103) & 0xFFFFFFu, kGreen & 0xFFFFFFu) << "the cursor";
    int white = 0, dimmed = 0, bright = 0;
    for (int y = 15; y < 50; ++y)
        for (int x = 10; x < 110; ++x) white += R(At(shot, x, y)) > 220 && G(At(shot, x, y)) > 220;
    for (int y = 65; y < 100; ++y)
        for (int x = 10; x < 110; ++x) {
            const uint32_t p = At(shot, x, y);
            dimmed += R(p) > 100 && R(p) <= 128 && B(p) >= 140;
            bright += R(p) > 140;
        }
    EXPECT_GT(white, 20);
    EXPECT_GT(dimmed, 10);
    EXPECT_EQ(bright, 0);

    // A second screen arrives while the first is half faded out: the first is drawn over it.
    MenuScreen* second = Screen("Second", "Other.ZKT");
    engine->PushMLP(second);
    first->SetFade(0.5f);
    second->ShowCursor(false);
    shot = Frame(second);
    const uint32_t mixed = At(shot, 190, 5);
    EXPECT_NEAR(R(mixed), 0xC0 / 2, 3);
    EXPECT_NEAR(B(mixed), 0xC0 / 2, 3);
}

// A plain background (no fade) is the same picture every frame, so the renderer may put back a
// copy of it instead of stretching it again: frame after frame the whole screen matches the
// first frame's, pixel for pixel, the cursor drawn over it in one frame leaves no trace in the
// next, another screen shows its own picture, and a fading screen is drawn, not copied.
TEST_F(MenuRenderTest, APlainBackgroundLooksTheSameEveryFrame) {
    // A picture of many colours, stretched 12.5 times: filtered, no two neighbours alike.
    std::vector<uint32_t> pixels(16 * 12);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x)
            pixels[size_t(y * 16 + x)] = 0xFF000000u | uint32_t(x * 16) << 16 | uint32_t(y * 20) << 8 | uint32_t((x * y * 7) & 0xFF);
    ASSERT_TRUE(tools::WriteZkt(SharedString("Menu\\Stretched.ZKT"), tools::ArgbPicture(16, 12, pixels)));
    MenuScreen* screen = Screen("Stretched", "Stretched.ZKT");
    MenuScreen* other = Screen("Other", "Other.ZKT");
    engine->SetMLP(screen);
    screen->SetFade(0.0f);
    screen->ShowCursor(false);
    const int32_t resources = facility->Device()->LiveDefaultResources();
    const std::vector<uint32_t> first = Frame(screen);
    EXPECT_NE(At(first, 10, 10), At(first, 190, 140));
    screen->ShowCursor(true);
    input.cursor = {100, 70};
    const std::vector<uint32_t> withCursor = Frame(screen);
    EXPECT_NE(withCursor, first) << "the cursor shows";
    screen->ShowCursor(false);
    for (int frame = 0; frame < 4; ++frame) {
        const std::vector<uint32_t> shot = Frame(screen);
        int differing = 0;
        for (size_t i = 0; i < shot.size(); ++i) differing += shot[i] != first[i];
        EXPECT_EQ(differing, 0) << "frame " << frame;
    }
    EXPECT_EQ(facility->Device()->LiveDefaultResources(), resources + 1) << "the screen copy";

    // The old screen, faded out, no longer covers the new one.
    engine->SetMLP(other);
    screen->SetFade(1.0f);
    other->SetFade(0.0f);
    other->ShowCursor(false);
    EXPECT_EQ(At(Frame(other), 100, 70), kRed);
    EXPECT_EQ(At(Frame(other), 100, 70), kRed);
    EXPECT_EQ(At(Frame(other), 100, 70), kRed);

    // Fading in alone, over black cleared beforehand: the picture at a quarter.
    engine->SetMLP(screen);
    engine->previousMLP = nullptr;
    screen->SetFade(0.75f);
    facility->BeginScene();
    facility->Clear(kClearTarget);
    facility->EndScene();
    const std::vector<uint32_t> faded = Frame(screen);
    EXPECT_NEAR(R(At(faded, 190, 140)), R(At(first, 190, 140)) / 4, 3);
    screen->SetFade(0.0f);
    EXPECT_EQ(Frame(screen), first);
}

// The menus' pointer as the demo tree writes it, loaded as the menus load it (with the flip
// option) and drawn at the pointer's place: its tip is the pixel under the point, the arrow goes
// down and right from there, and nothing of it hangs below its 21 rows.
TEST_F(MenuRenderTest, ThePointersTipIsDrawnAtThePointerAndTheArrowPointsUpAndLeft) {
    ASSERT_TRUE(tools::WriteZkt(SharedString("Menu\\Mouse.ZKT"), tools::MenuPointerPicture()));
    MenuScreen* screen = Screen("Pointer", "");
    engine->SetMLP(screen);
    screen->SetFade(0.0f);
    const struct {
        int x, y;
    } places[] = {{60, 40}, {150, 100}, {0, 0}};
    for (const auto& at : places) {
        SCOPED_TRACE(testing::Message() << "pointer at " << at.x << ", " << at.y);
        input.cursor = {at.x, at.y};
        const std::vector<uint32_t> shot = Frame(screen);
        EXPECT_EQ(At(shot, at.x, at.y) & 0xFFFFFFu, 0u) << "the tip's black rim under the point";
        EXPECT_EQ(At(shot, at.x + 3, at.y + 8) & 0xFFFFFFu, 0xFFFFFFu) << "the arrow's white body below and right";
        EXPECT_EQ(At(shot, at.x + 8, at.y + 3), kBlue) << "above the arrow's slant: background";
        if (at.y + 31 < kHeight) {
            EXPECT_EQ(At(shot, at.x, at.y + 31), kBlue) << "nothing at the picture's last row";
        }
    }
}
