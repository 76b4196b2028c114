// The start-up script's second baseline: the bare window that also draws one textured,
// blended quad over its clear with a minimal GLSL program, the least a first menu frame does.
#include "glwindow.h"
#include <SDL_opengl.h>
#include <string.h>

// Each use declares a function-pointer type `name_t` and a static pointer `p_name`; LOAD fills
// that pointer through SDL_GL_GetProcAddress, which needs a current context, so main loads only
// after OpenGlWindow has succeeded.
#define GLF(ret, name, args) typedef ret(APIENTRY* name##_t) args; static name##_t p_##name;
GLF(void, glClearColor, (float, float, float, float))
GLF(void, glClear, (GLbitfield))
GLF(GLuint, glCreateShader, (GLenum))
GLF(void, glShaderSource, (GLuint, GLsizei, const char* const*, const GLint*))
GLF(void, glCompileShader, (GLuint))
GLF(GLuint, glCreateProgram, (void))
GLF(void, glAttachShader, (GLuint, GLuint))
GLF(void, glLinkProgram, (GLuint))
GLF(void, glUseProgram, (GLuint))
GLF(void, glGenVertexArrays, (GLsizei, GLuint*))
GLF(void, glBindVertexArray, (GLuint))
GLF(void, glGenBuffers, (GLsizei, GLuint*))
GLF(void, glBindBuffer, (GLenum, GLuint))
GLF(void, glBufferData, (GLenum, GLsizeiptr, const void*, GLenum))
GLF(void, glVertexAttribPointer, (GLuint, GLint, GLenum, GLboolean, GLsizei, const void*))
GLF(void, glEnableVertexAttribArray, (GLuint))
GLF(void, glGenTextures, (GLsizei, GLuint*))
GLF(void, glBindTexture, (GLenum, GLuint))
GLF(void, glTexImage2D, (GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*))
GLF(void, glTexParameteri, (GLenum, GLenum, GLint))
GLF(void, glEnable, (GLenum))
GLF(void, glBlendFunc, (GLenum, GLenum))
GLF(void, glDrawArrays, (GLenum, GLint, GLsizei))
#define LOAD(name) p_##name = (name##_t)SDL_GL_GetProcAddress(#name)

static const char* kVertex =
    "#version 330 core\n"
    "layout(location = 0) in vec2 position;\n"
    "layout(location = 1) in vec2 uv;\n"
    "out vec2 vUv;\n"
    "void main() { vUv = uv; gl_Position = vec4(position, 0.0, 1.0); }\n";
// The sampler uniform is never set, so it keeps GL's default of unit 0, the unit the stripe
// texture is bound on.
static const char* kFragment =
    "#version 330 core\n"
    "uniform sampler2D picture;\n"
    "in vec2 vUv;\n"
    "out vec4 colour;\n"
    "void main() { colour = texture(picture, vUv); }\n";

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    SDL_GLContext context;
    SDL_Window* window = OpenGlWindow("drawn", &context);
    if (!window) return 1;
    // Every p_ pointer used below must be filled here, before any GL call is made through it.
    LOAD(glClearColor); LOAD(glClear); LOAD(glCreateShader); LOAD(glShaderSource);
    LOAD(glCompileShader); LOAD(glCreateProgram); LOAD(glAttachShader); LOAD(glLinkProgram);
    LOAD(glUseProgram); LOAD(glGenVertexArrays); LOAD(glBindVertexArray); LOAD(glGenBuffers);
    LOAD(glBindBuffer); LOAD(glBufferData); LOAD(glVertexAttribPointer);
    LOAD(glEnableVertexAttribArray); LOAD(glGenTextures); LOAD(glBindTexture); LOAD(glTexImage2D);
    LOAD(glTexParameteri); LOAD(glEnable); LOAD(glBlendFunc); LOAD(glDrawArrays);

    // Both shaders are compiled and attached before the link, and the program is linked before
    // glUseProgram selects it at the end of setup.
    GLuint vs = p_glCreateShader(GL_VERTEX_SHADER), fs = p_glCreateShader(GL_FRAGMENT_SHADER);
    p_glShaderSource(vs, 1, &kVertex, NULL);
    p_glShaderSource(fs, 1, &kFragment, NULL);
    p_glCompileShader(vs);
    p_glCompileShader(fs);
    GLuint program = p_glCreateProgram();
    p_glAttachShader(program, vs);
    p_glAttachShader(program, fs);
    p_glLinkProgram(program);

    // Four vertices of x, y, u, v drawn as a strip that covers all of clip space; the top-left
    // corner (-1, 1) takes uv (0, 0), so the first uploaded texture row shows at the top of the
    // window.
    static const float quad[] = {-1, -1, 0, 1, 1, -1, 1, 1, -1, 1, 0, 0, 1, 1, 1, 0};
    // The VAO is bound before the buffer and attribute calls so that it records them; the draw
    // loop relies on it staying bound.
    GLuint vao, vbo, texture;
    p_glGenVertexArrays(1, &vao);
    p_glBindVertexArray(vao);
    p_glGenBuffers(1, &vbo);
    p_glBindBuffer(GL_ARRAY_BUFFER, vbo);
    p_glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
    // Each vertex is 16 bytes, position at offset 0 and uv at offset 8; attributes 0 and 1 match
    // the layout locations in kVertex.
    p_glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), (const void*)0);
    p_glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), (const void*)(2 * sizeof(float)));
    p_glEnableVertexAttribArray(0);
    p_glEnableVertexAttribArray(1);
    // A 256 x 256 picture of stripes.
    static unsigned char pixels[256 * 256 * 4];
    // Row is i / 256: rows 0 to 15 get RGB 200, rows 16 to 31 get 60, and so on in bands of 16
    // rows, every pixel opaque.
    for (int i = 0; i < 256 * 256; ++i) memset(pixels + 4 * i, (i / 256) % 32 < 16 ? 200 : 60, 3), pixels[4 * i + 3] = 255;
    p_glGenTextures(1, &texture);
    p_glBindTexture(GL_TEXTURE_2D, texture);
    p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 256, 256, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    // Linear minification without mipmaps keeps the single-level texture complete; GL's default
    // minification filter expects mipmaps and would leave it unusable for sampling.
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // With alpha 255 everywhere the blend gives the texture's own colour, but the blending work is
    // still done each frame.
    p_glEnable(GL_BLEND);
    p_glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    p_glUseProgram(program);
    // Bounded, should the shim not be loaded.
    for (int frame = 0; frame < 100000; ++frame) {
        // A quit event sets frame to the bound, so the current frame still draws and swaps, and
        // the increment then ends the loop.
        SDL_Event e;
        while (SDL_PollEvent(&e))
            if (e.type == SDL_QUIT) frame = 100000;
        p_glClearColor(0.2f, 0.3f, 0.4f, 1.0f);
        p_glClear(GL_COLOR_BUFFER_BIT);
        // Two triangles from the four strip vertices, using the VAO, program and texture left
        // bound by setup.
        p_glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        SDL_GL_SwapWindow(window);
    }
    // The context is deleted while its window still exists, then the window, then SDL.
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
