// The baselines' window (barewindow.c, drawnwindow.c): SDL2 with an OpenGL 3.3 core context of
// the game's size, shown, no vsync. Null when any step fails.
#ifndef FRAMECOST_GLWINDOW_H
#define FRAMECOST_GLWINDOW_H
#include <SDL.h>

static SDL_Window* OpenGlWindow(const char* title, SDL_GLContext* context) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return NULL;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_Window* window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 800, 600,
                                          SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    if (!window) return NULL;
    *context = SDL_GL_CreateContext(window);
    if (!*context) return NULL;
    SDL_GL_SetSwapInterval(0);
    return window;
}

#endif
