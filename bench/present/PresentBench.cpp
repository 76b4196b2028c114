// What presenting a frame costs on the game's window over a bare clear and swap. Two windows
// of the game's 800 x 600 size, each with its own context: one cleared and swapped with raw GL
// calls, one driven through the real gfx device (its frame a clear of the colour target, then
// the device's present). Both frames also clear a small square in the middle, so the device's
// frame is a drawn one (a frame that was only cleared whole is presented as a clear of the window,
// which says nothing of the present path). Each iteration runs one frame of each, so both share the machine's
// load; CPU time of the process is taken around each frame. Reports both frames and the
// difference, in milliseconds and as a share of the 13.33 ms step.
//
// Needs a display (the offscreen driver has no real swap): run it through
// tools/present-cost.sh, which starts a virtual one and pins the run to one core.
#include <benchmark/benchmark.h>

#include <SDL.h>
#include <epoxy/gl.h>

#include <ctime>
#include <memory>

#include "platform/gfx/Device.h"

extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace {

constexpr int kWidth = 800, kHeight = 600;
constexpr double kStepMs = 1000.0 / 75.0;
// The square both frames draw, top-left origin as the device's viewports have it.
constexpr gfx::Viewport kSquare{350, 250, 100, 100, 0.0f, 1.0f};

double CpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

SDL_Window* MakeWindow(const char* title, int x) {
    gfx::PrepareWindowAttributes();
    return SDL_CreateWindow(title, x, 0, kWidth, kHeight, gfx::RequiredWindowFlags() | SDL_WINDOW_SHOWN);
}

void Pump() {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
    }
}

void BM_PresentOverBareClearSwap(benchmark::State& state) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    SDL_Window* bareWindow = MakeWindow("bare", 0);
    SDL_Window* gameWindow = MakeWindow("device", 0);
    if (!bareWindow || !gameWindow) {
        state.SkipWithError("no window (is there a display?)");
        return;
    }
    SDL_GLContext bare = SDL_GL_CreateContext(bareWindow);
    SDL_GL_SetSwapInterval(0);
    {
        std::unique_ptr<gfx::Device> device = gfx::CreateGLDevice(gameWindow, kWidth, kHeight);
        SDL_GLContext deviceContext = SDL_GL_GetCurrentContext();
        if (!bare || !device || !deviceContext) {
            state.SkipWithError("no GL 3.3 context");
            return;
        }
        const gfx::Viewport whole = device->GetViewport();
        double bareMs = 0.0, deviceMs = 0.0;
        auto bareFrame = [&] {
            SDL_GL_MakeCurrent(bareWindow, bare);
            Pump();
            const double t0 = CpuMs();
            glClearColor(0.2f, 0.3f, 0.4f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            glEnable(GL_SCISSOR_TEST);
            glScissor(kSquare.x, kHeight - kSquare.y - kSquare.height, kSquare.width, kSquare.height);
            glClearColor(0.9f, 0.8f, 0.1f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            glDisable(GL_SCISSOR_TEST);
            SDL_GL_SwapWindow(bareWindow);
            return CpuMs() - t0;
        };
        auto deviceFrame = [&] {
            SDL_GL_MakeCurrent(gameWindow, deviceContext);
            Pump();
            const double t0 = CpuMs();
            device->BeginScene();
            device->Clear(gfx::clear::TARGET, 0xFF334D66u, 1.0f, 0);
            device->SetViewport(kSquare);
            device->Clear(gfx::clear::TARGET, 0xFFE6CC1Au, 1.0f, 0);
            device->SetViewport(whole);
            device->EndScene();
            device->Present();
            return CpuMs() - t0;
        };
        for (int i = 0; i < 30; ++i) {
            bareFrame();
            deviceFrame();
        }
        const uint64_t copiesBefore = device->Stats().targetCopies;
        for (auto _ : state) {
            bareMs += bareFrame();
            deviceMs += deviceFrame();
        }
        const double n = double(state.iterations());
        state.counters["bare_ms"] = bareMs / n;
        state.counters["device_ms"] = deviceMs / n;
        state.counters["present_over_bare_ms"] = (deviceMs - bareMs) / n;
        state.counters["share_of_step"] = (deviceMs - bareMs) / n / kStepMs;
        state.counters["target_copies_per_frame"] = double(device->Stats().targetCopies - copiesBefore) / n;
        SDL_GL_MakeCurrent(gameWindow, deviceContext);
    }
    SDL_GL_DeleteContext(bare);
    SDL_DestroyWindow(gameWindow);
    SDL_DestroyWindow(bareWindow);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
BENCHMARK(BM_PresentOverBareClearSwap)->Iterations(600)->Unit(benchmark::kMillisecond);

}  // namespace
