// Presenting on the game's own window: the front buffer (what a screenshot reads) holds the
// frame just presented, also when the window's swap has handed that frame to a rasteriser
// that is still drawing it. Its own binary: the device here owns an application window.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <epoxy/gl.h>

#include "tests/render/GfxTestSupport.h"

using namespace gfx;
using namespace gfxtest;

namespace {
// A hidden window of the game's own kind with a device presenting a frame of its own size on
// it, drawing unlit, unculled and without depth. The device goes before its window.
struct PresentWindow {
    SDL_Window* window = nullptr;
    std::unique_ptr<Device> device;
    PresentWindow(int windowW, int windowH, int frameW, int frameH)
        : window(SDL_CreateWindow("present", 0, 0, windowW, windowH, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN)) {
        if (window == nullptr) return;
        device = CreateGLDevice(window, frameW, frameH);
        if (device == nullptr) return;
        device->SetRenderState(rs::LIGHTING, 0);
        device->SetRenderState(rs::CULLMODE, cull::NONE);
        device->SetRenderState(rs::ZENABLE, 0);
    }
    ~PresentWindow() {
        device.reset();
        if (window != nullptr) SDL_DestroyWindow(window);
    }
    PresentWindow(const PresentWindow&) = delete;
    PresentWindow& operator=(const PresentWindow&) = delete;
};
} // namespace

// Frames alternate between starting with a clear of the whole target and drawing over the
// last frame. The front buffer holds the frame just presented right after the present and
// still after the next frame has started drawing; only frames that draw over the last one
// copy it, and each of those once.
TEST(GfxPresent, TheFrontBufferHoldsTheFrameJustPresented) {
    constexpr int kW = 800, kH = 600;
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    {
        PresentWindow window(kW, kH, kW, kH);
        ASSERT_NE(window.device, nullptr) << SDL_GetError();
        Device& d = *window.device;
        uint32_t presented = 0;
        uint64_t drawnOver = 0;
        for (int frame = 0; frame < 30; ++frame) {
            const uint32_t colour = 0xFF000000u | uint32_t(frame * 8) << 16 | uint32_t(255 - frame * 8);
            const bool clearsFirst = frame % 2 == 0;
            d.BeginScene();
            if (clearsFirst) {
                d.Clear(clear::TARGET, 0xFF000000u, 1.0f, 0);
            } else {
                DrawScreenQuad(d, 0, 0, kW / 2, kH / 2, 0xFF000000u);
                drawnOver += frame > 0;
            }
            if (frame > 0) {
                EXPECT_EQ(Pixel(d, 1, 1, false), presented) << "frame " << frame << " started";
                EXPECT_EQ(Pixel(d, kW - 2, kH - 2, false), presented) << "frame " << frame << " started";
            }
            // Plenty of overdraw, so that rasterising the frame takes a while.
            for (int layer = 0; layer < 60; ++layer) DrawScreenQuad(d, 0, 0, kW, kH, 0xFF000000u | uint32_t(layer));
            DrawScreenQuad(d, 0, 0, kW, kH, colour);
            d.EndScene();
            ASSERT_EQ(d.Present(), Result::OK);
            presented = colour;
            // Read at once only before a frame that clears first: a frame that draws first must
            // copy the presented frame while the rasteriser may still be drawing it.
            if (frame % 2 == 0) continue;
            EXPECT_EQ(Pixel(d, 1, 1, false), colour) << "frame " << frame;
            EXPECT_EQ(Pixel(d, kW - 2, kH - 2, false), colour) << "frame " << frame;
        }
        EXPECT_EQ(d.Stats().targetCopies, drawnOver);
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// The window's own picture after a present, for a window of the back buffer's size and for
// one twice as wide: read from the window's framebuffer (rows bottom first), the frame's top
// row is at the window's top, one-pixel columns stay one pixel wide and the same colour where
// the window matches the frame, and the wider window shows the picture centred between black
// bars. A second frame that draws only a corner replaces nothing else.
TEST(GfxPresent, TheWindowShowsTheFrameUprightAndUnfilteredAtItsOwnSize) {
    constexpr int kW = 64, kH = 48;
    constexpr uint32_t kTop = 0xFFFF0000u, kOdd = 0xFF00FF00u, kEven = 0xFF0000FFu, kCorner = 0xFFFFFF00u;
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    struct Case {
        int windowW;
        const char* what;
    } cases[] = {{kW, "window of the frame's size"}, {2 * kW, "window twice as wide"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            PresentWindow window(c.windowW, kH, kW, kH);
            ASSERT_NE(window.device, nullptr) << SDL_GetError();
            Device& d = *window.device;
            auto windowPixel = [&](int x, int yFromTop) {
                // Behind the device's back: its read binding is put back as it was.
                uint32_t p = 0;
                GLint reading = 0;
                glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &reading);
                glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
                glReadPixels(x, kH - 1 - yFromTop, 1, 1, GL_BGRA, GL_UNSIGNED_BYTE, &p);
                glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(reading));
                return p | 0xFF000000u;
            };
            d.BeginScene();
            d.Clear(clear::TARGET, kEven, 1.0f, 0);
            for (int x = 1; x < kW; x += 2) DrawScreenQuad(d, float(x), 0, float(x + 1), float(kH), kOdd);
            DrawScreenQuad(d, 0, 0, float(kW), 1, kTop);
            d.EndScene();
            ASSERT_EQ(d.Present(), Result::OK);
            const int offset = (c.windowW - kW) / 2;
            if (c.windowW == kW) {
                for (int x = 0; x < kW; ++x) {
                    EXPECT_EQ(windowPixel(x, 0), kTop) << "top row, x " << x;
                    EXPECT_EQ(windowPixel(x, kH - 1), (x % 2) ? kOdd : kEven) << "bottom row, x " << x;
                }
            } else {
                EXPECT_EQ(windowPixel(0, kH / 2), 0xFF000000u) << "left bar";
                EXPECT_EQ(windowPixel(c.windowW - 1, kH / 2), 0xFF000000u) << "right bar";
                EXPECT_EQ(windowPixel(offset + kW / 2, 0), kTop) << "top row";
                EXPECT_NE(windowPixel(offset + kW / 2, kH - 1), kTop) << "bottom row";
            }
            if (c.windowW != kW) continue;
            d.BeginScene();
            DrawScreenQuad(d, 0, 0, 4, 4, kCorner);
            d.EndScene();
            ASSERT_EQ(d.Present(), Result::OK);
            EXPECT_EQ(windowPixel(0, 0), kCorner);
            EXPECT_EQ(windowPixel(8, 0), kTop);
            EXPECT_EQ(windowPixel(9, kH - 1), kOdd);
        }
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// A frame that starts as a menu page does (a depth and stencil clear, then a saved background
// put back over the whole target) copies no frame: the presented frame stays the front's, as
// it was, while the page draws; its depth clear still holds. A frame that clears the depth and
// then draws over the last frame copies that frame once.
TEST(GfxPresent, AFrameThatPutsBackAWholeScreenCopyCopiesNoFrame) {
    constexpr int kW = 800, kH = 600;
    constexpr uint32_t kBackground = 0xFF204060u, kLast = 0xFFC08040u, kPage = 0xFF00FF00u, kNear = 0xFFFF0000u;
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    {
        PresentWindow window(kW, kH, kW, kH);
        ASSERT_NE(window.device, nullptr) << SDL_GetError();
        Device& d = *window.device;
        Texture* background = d.CreateScreenCopy();
        ASSERT_NE(background, nullptr);
        d.Clear(clear::TARGET, kBackground, 1.0f, 0);
        ASSERT_TRUE(d.CopyScreenTo(background));
        // The last frame: its colour, and a near depth over its left half.
        auto lastFrame = [&] {
            d.BeginScene();
            d.Clear(clear::TARGET, kLast, 1.0f, 0);
            d.SetRenderState(rs::ZENABLE, 1);
            d.SetRenderState(rs::ZFUNC, cmp::ALWAYS);
            d.SetRenderState(rs::COLORWRITEENABLE, 0);
            DrawScreenQuad(d, 0, 0, kW / 2, kH, 0, 0.1f);
            d.SetRenderState(rs::COLORWRITEENABLE, 0xF);
            d.SetRenderState(rs::ZENABLE, 0);
            d.EndScene();
            ASSERT_EQ(d.Present(), Result::OK);
        };
        // The page drawn over the whole target at depth 0.5: shown only where the depth was cleared.
        auto drawPage = [&] {
            d.SetRenderState(rs::ZENABLE, 1);
            d.SetRenderState(rs::ZFUNC, cmp::LESS);
            DrawScreenQuad(d, 0, 0, kW, kH, kPage, 0.5f);
            d.SetRenderState(rs::ZENABLE, 0);
        };

        lastFrame();
        const uint64_t copies = d.Stats().targetCopies;
        d.BeginScene();
        d.Clear(clear::ZBUFFER | clear::STENCIL, 0, 1.0f, 0);
        EXPECT_EQ(Pixel(d, 5, 5, false), kLast) << "the presented frame after the depth clear";
        ASSERT_TRUE(d.CopyScreenFrom(background));
        EXPECT_EQ(Pixel(d, 5, 5, true), kBackground);
        drawPage();
        DrawScreenQuad(d, 0, 0, 8, 8, kNear, 0.0f);
        d.EndScene();
        EXPECT_EQ(d.Stats().targetCopies, copies) << "no frame copied";
        EXPECT_EQ(Pixel(d, 5, 5, false), kLast) << "the presented frame while the page draws";
        EXPECT_EQ(Pixel(d, kW - 2, kH - 2, false), kLast);
        EXPECT_EQ(Pixel(d, 5, 5, true), kNear);
        EXPECT_EQ(Pixel(d, 100, 300, true), kPage) << "the depth was cleared where the last frame was near";
        EXPECT_EQ(Pixel(d, kW - 2, kH - 2, true), kPage);
        ASSERT_EQ(d.Present(), Result::OK);
        EXPECT_EQ(Pixel(d, 5, 5, false), kNear);

        lastFrame();
        d.BeginScene();
        d.Clear(clear::ZBUFFER, 0, 1.0f, 0);
        DrawScreenQuad(d, 0, 0, 8, 8, kNear, 0.0f);
        drawPage();
        d.EndScene();
        EXPECT_EQ(d.Stats().targetCopies, copies + 1) << "drawing over the last frame copies it once";
        EXPECT_EQ(Pixel(d, 5, 5, false), kLast);
        EXPECT_EQ(Pixel(d, 100, 300, true), kPage);
        d.ReleaseTexture(background);
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// Frames of each kind a game draws on its window, one after another with the state audit on:
// one that clears the whole target first, one that draws over the last frame, one that puts a
// saved screen back, and reads of the back and front after a present. Every framebuffer bind
// is drawn, cleared, blitted or read through before it is bound over, on a window of the
// frame's size and on a larger one (the present then scales the frame over a cleared window).
TEST(GfxPresent, EveryFramebufferBindIsUsedBeforeItIsBoundOver) {
    constexpr int kW = 96, kH = 64;
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    for (const int windowW : {kW, 2 * kW}) {
        SCOPED_TRACE(windowW == kW ? "window of the frame's size" : "window twice as wide");
        {
            PresentWindow window(windowW, kH, kW, kH);
            ASSERT_NE(window.device, nullptr) << SDL_GetError();
            Device& d = *window.device;
            Texture* saved = d.CreateScreenCopy();
            ASSERT_NE(saved, nullptr);
            d.Clear(clear::TARGET, 0xFF306090u, 1.0f, 0);
            ASSERT_TRUE(d.CopyScreenTo(saved));
            enum class Start { kClear, kDrawOver, kPutBack, kClearOnly };
            struct Frame {
                Start start;
                uint32_t colour;
                bool readsAfter;
            } frames[] = {{Start::kClear, 0xFFFF0000u, false},   {Start::kClear, 0xFF00FF00u, true},
                          {Start::kDrawOver, 0xFF0000FFu, false}, {Start::kPutBack, 0xFFFFFF00u, true},
                          {Start::kClear, 0xFF00FFFFu, true},      {Start::kClearOnly, 0xFF808080u, false},
                          {Start::kClear, 0xFFFF00FFu, false},    {Start::kDrawOver, 0xFF404040u, true}};
            bool first = true;
            for (int round = 0; round < 2; ++round) {
                for (const Frame& f : frames) {
                    d.BeginScene();
                    if (f.start == Start::kClear || f.start == Start::kClearOnly)
                        d.Clear(clear::TARGET | clear::ZBUFFER, f.start == Start::kClearOnly ? f.colour : 0xFF000000u, 1.0f, 0);
                    if (f.start == Start::kPutBack) {
                        ASSERT_TRUE(d.CopyScreenFrom(saved));
                    }
                    if (f.start != Start::kClearOnly) DrawScreenQuad(d, 0, 0, kW / 2, kH / 2, f.colour);
                    d.EndScene();
                    ASSERT_EQ(d.Present(), Result::OK);
                    if (first) {
                        // The device's first frame sets GL's state; the audit starts after it.
                        first = false;
                        d.Stats() = DeviceStats();
                        d.SetStateAudit(true);
                    }
                    if (!f.readsAfter) continue;
                    EXPECT_EQ(Pixel(d, 2, 2, false), f.colour);
                    EXPECT_EQ(Pixel(d, 2, 2, true), f.colour);
                }
            }
            d.SetStateAudit(false);
            EXPECT_EQ(d.Stats().redundantGLCalls, 0u);
            EXPECT_EQ(Pixel(d, kW - 2, kH - 2, false), 0xFF000000u) << "the last frame drew over a cleared one";
            d.ReleaseTexture(saved);
        }
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
