// The baseline of the frame-cost scripts: a bare SDL2 window with an OpenGL 3.3 core context
// of the game's size that clears and swaps, nothing else. The swap shim ends it.
#include "glwindow.h"
#include <SDL_opengl.h>

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    SDL_GLContext context;
    SDL_Window* window = OpenGlWindow("bare", &context);
    if (!window) return 1;
    void (*clearColor)(float, float, float, float) =
        (void (*)(float, float, float, float))SDL_GL_GetProcAddress("glClearColor");
    void (*clear)(unsigned) = (void (*)(unsigned))SDL_GL_GetProcAddress("glClear");
    // Bounded, should the shim not be loaded.
    for (int frame = 0; frame < 100000; ++frame) {
        SDL_Event e;
        while (SDL_PollEvent(&e))
            if (e.type == SDL_QUIT) frame = 100000;
        clearColor(0.2f, 0.3f, 0.4f, 1.0f);
        clear(GL_COLOR_BUFFER_BIT);
        SDL_GL_SwapWindow(window);
    }
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
