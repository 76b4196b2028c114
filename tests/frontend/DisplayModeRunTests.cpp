// The display mode through a window's resize and move, the whole program headless at uneven
// frame times: a game runs in the mode chosen on the video page and the menus in 800 x 600 x 32,
// whatever size the window is given; the picture is scaled into the window.
#include <gtest/gtest.h>

#include <SDL.h>

#include <string>

#include "engine/core/AppWindow.h"
#include "engine/core/Engine.h"
#include "engine/core/InputDevice.h"
#include "engine/render/RenderFacility.h"
#include "game/frontend/FrontEnd.h"
#include "game/frontend/GameSettings.h"
#include "platform/window/Window.h"
#include "tests/support/FrameSchedule.h"
#include "tests/support/FrameShot.h"
#include "tests/support/GameHarness.h"

using testing_support::FramePixels;
using testing_support::GameHarness;

namespace {

struct Seen {
    int32_t width = 0, height = 0, bits = 0;
    // The presented picture's size.
    int32_t pictureWidth = 0, pictureHeight = 0;
};

Seen Look(GameHarness& h) {
    Seen seen;
    const DisplayMode& mode = h.Engine().renderer->CurrentMode();
    seen.width = mode.width;
    seen.height = mode.height;
    seen.bits = mode.bitsPerPixel;
    FramePixels frame;
    if (testing_support::ReadPresentedFrame(h, frame)) {
        seen.pictureWidth = frame.width;
        seen.pictureHeight = frame.height;
    }
    return seen;
}

std::string Describe(const Seen& s) {
    return std::to_string(s.width) + "*" + std::to_string(s.height) + "@" + std::to_string(s.bits) + ", picture " +
           std::to_string(s.pictureWidth) + " x " + std::to_string(s.pictureHeight);
}

} // namespace

// The free drive entered with 1280*1024@32 chosen; in the game the window is resized and moved,
// then Escape goes to the main page, where it is resized again.
TEST(DisplayModeRun, AResizedOrMovedWindowKeepsTheGamesChosenModeAndTheMenus800By600) {
    GameHarness harness(METROFARE_DEMO_BINARY, 3);
    ASSERT_TRUE(harness.TreeWritten());
    harness.SetFrameTimes(testing_support::UnevenFrames());
    enum Step { Boot, Loading, InGame, Resized, Leaving, InMenus, MenusResized, Done };
    Step step = Boot;
    int32_t at = 0;
    Seen game, gameAfter, menus, menusAfter;
    const auto resize = [](GameHarness& h, int w, int ht, int x, int y) {
        auto* window = static_cast<SDL_Window*>(h.Engine().window->native->NativeHandle());
        SDL_SetWindowSize(window, w, ht);
        SDL_SetWindowPosition(window, x, y);
    };
    // Frames enough for the end of a resize to be taken (a quarter of a second without one).
    constexpr int32_t kSettle = 60;
    harness.Run(
        [&](GameHarness& h, int32_t frame) {
            const std::string current = h.CurrentName();
            GameSettings& settings = h.Front().settings;
            switch (step) {
            case Boot: {
                if (current != "Main") break;
                const int32_t index = settings.displayMode.IndexOf(SharedString("1280*1024@32"));
                EXPECT_EQ(std::string(settings.displayMode.modes[size_t(index)].c_str()), "1280*1024@32");
                settings.displayMode.Set(index);
                h.StartQuickGame();
                step = Loading;
                break;
            }
            case Loading:
                if (h.TakeOfferedCar(frame) >= 0 && h.HasPlayerCar()) {
                    step = InGame;
                    at = frame;
                }
                break;
            case InGame:
                if (frame < at + 10) break;
                game = Look(h);
                resize(h, 1000, 750, 40, 30);
                step = Resized;
                at = frame;
                break;
            case Resized:
                if (frame < at + kSettle) break;
                gameAfter = Look(h);
                h.Tap(frame + 1, kKeyEscape);
                step = Leaving;
                break;
            case Leaving:
                if (current != "Main") break;
                step = InMenus;
                at = frame;
                break;
            case InMenus:
                if (frame < at + 10) break;
                menus = Look(h);
                resize(h, 640, 700, 10, 10);
                step = MenusResized;
                at = frame;
                break;
            case MenusResized:
                if (frame < at + kSettle) break;
                menusAfter = Look(h);
                step = Done;
                return false;
            case Done:
                return false;
            }
            return true;
        },
        4000);
    ASSERT_EQ(step, Done) << "the run stopped at step " << int(step);
    const struct {
        const char* when;
        const Seen& seen;
        int32_t width, height;
    } cases[] = {{"in the game", game, 1280, 1024},
                 {"in the game, the window resized and moved", gameAfter, 1280, 1024},
                 {"in the menus", menus, 800, 600},
                 {"in the menus, the window resized and moved", menusAfter, 800, 600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        EXPECT_EQ(c.seen.width, c.width) << Describe(c.seen);
        EXPECT_EQ(c.seen.height, c.height) << Describe(c.seen);
        EXPECT_EQ(c.seen.bits, 32) << Describe(c.seen);
        EXPECT_EQ(c.seen.pictureWidth, c.width) << Describe(c.seen);
        EXPECT_EQ(c.seen.pictureHeight, c.height) << Describe(c.seen);
    }
}
