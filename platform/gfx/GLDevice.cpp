// The real gfx device over OpenGL 3.3 core: context, targets, frame and the state setters.
// Rendering goes into an offscreen back buffer (an FBO drawn upside-down, so engine screen
// coordinates equal GL window coordinates); Present copies it to the window. Screen grabs of
// the presented frame read it where it is kept (see KeepPresentedFrame), so no frame is copied
// unless it has to be. The setters keep the state mirror and mark what the next draw must
// flush; the flush compares against a shadow of GL's own state, so no GL state call repeats a
// value GL already has.
#include "platform/gfx/GLDevice.h"

#include <algorithm>
#include <cstring>

#include "platform/window/Window.h"

namespace gfx {

struct SdlVideo {
    bool inited = false;
    SdlVideo() {
        if (!SDL_WasInit(SDL_INIT_VIDEO)) inited = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    }
    ~SdlVideo() {
        if (inited) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
};

void PrepareWindowAttributes() {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
}

uint32_t RequiredWindowFlags() { return SDL_WINDOW_OPENGL; }

Mode QueryDesktopMode() {
    Mode m{1024, 768, 32, 60};
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return m;
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver && (strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0)) return m;
    SDL_DisplayMode dm;
    if (SDL_GetDesktopDisplayMode(0, &dm) == 0 && dm.w > 0 && dm.h > 0) {
        m.width = dm.w;
        m.height = dm.h;
    }
    return m;
}

std::vector<AdapterDesc> EnumerateAdapters() {
    static const int sizes[][2] = {{640, 480}, {800, 600}, {1024, 768}, {1152, 864}, {1280, 720},
                                   {1280, 1024}, {1600, 1200}, {1920, 1080}};
    AdapterDesc a;
    // The renderer's name is known once a context exists; the device reports it then.
    snprintf(a.info.description, sizeof a.info.description, "%s", "OpenGL 3.3 core");
    for (auto& sz : sizes)
        for (int bpp : {16, 32}) a.modes.push_back({sz[0], sz[1], bpp, 60});
    a.desktop = QueryDesktopMode();
    return {a};
}

bool WindowIsFullScreen(void* nativeWindow) {
    if (!nativeWindow) return false;
    SDL_Window* window = static_cast<SDL_Window*>(nativeWindow);
    // The application's full-screen window is one before SDL's flag follows at its first pump.
    return (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0 ||
           SDL_GetWindowData(window, plat::kFullScreenWindowKey) != nullptr;
}

std::unique_ptr<Device> CreateGLDevice(void* nativeWindow, int32_t width, int32_t height) {
    auto device = std::make_unique<GLDevice>();
    if (!device->Open(nativeWindow, width, height)) return nullptr;
    return device;
}

bool GLDevice::Open(void* nativeWindow, int32_t width, int32_t height) {
    video_ = new SdlVideo();
    if (!SDL_WasInit(SDL_INIT_VIDEO)) {
        Log(1, "GFX: SDL video init failed: %s", SDL_GetError());
        return false;
    }
    window_ = static_cast<SDL_Window*>(nativeWindow);
    if (window_ && !(SDL_GetWindowFlags(window_) & SDL_WINDOW_OPENGL)) {
        Log(2, "GFX: application window was not created for OpenGL; rendering offscreen only");
        window_ = nullptr;
    }
    if (!window_) {
        PrepareWindowAttributes();
        window_ = SDL_CreateWindow("gfx", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        ownWindow_ = true;
        if (!window_) {
            Log(1, "GFX: cannot create a window for the GL context: %s", SDL_GetError());
            return false;
        }
    }
    PrepareWindowAttributes();
    context_ = SDL_GL_CreateContext(window_);
    if (!context_) {
        Log(1, "GFX: cannot create an OpenGL 3.3 core context: %s", SDL_GetError());
        return false;
    }
    SDL_GL_MakeCurrent(window_, context_);
    SDL_GL_SetSwapInterval(0);
    if (epoxy_gl_version() < 33) {
        Log(1, "GFX: OpenGL 3.3 is required, got %d.%d", epoxy_gl_version() / 10, epoxy_gl_version() % 10);
        return false;
    }
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    snprintf(adapter_.description, sizeof adapter_.description, "%s", renderer ? renderer : "OpenGL");
    for (GLenum name : {GL_VENDOR, GL_RENDERER, GL_VERSION}) {
        const char* text = reinterpret_cast<const char*>(glGetString(name));
        driver_ += text ? text : "";
        driver_ += '\n';
    }
    desktop_ = QueryDesktopMode();
    if (!epoxy_has_gl_extension("GL_EXT_texture_compression_s3tc"))
        Log(2, "GFX: no S3TC support; compressed textures are refused");

    glGenVertexArrays(1, &vao_);
    glBindVertexArray(vao_);
    glGenBuffers(1, &scratch_);
    glGenSamplers(8, samplers_);
    memset(samplerShadow_, 0xFF, sizeof samplerShadow_);
    for (int i = 0; i < 8; ++i) glBindSampler(GLuint(i), samplers_[i]);
    glGenTextures(1, &whiteTex_);
    glBindTexture(GL_TEXTURE_2D, whiteTex_);
    const uint32_t white = 0xFFFFFFFFu;
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_BGRA, GL_UNSIGNED_BYTE, &white);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glDisable(GL_DITHER);
    // Cube lookups near a face's edge filter across into the neighbouring face.
    glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
    ShadowFromGL();
    if (!CreateTargets(width > 0 ? width : desktop_.width, height > 0 ? height : desktop_.height))
        return false;
    SetDefaults();
    return true;
}

// The new context's own state, read once: the first flush sends only what differs from it.
// Values the device keeps in a narrower form (8-bit stencil masks) are taken in that form; a
// clear colour is only known with an alpha of 1, which every clear of the device writes.
void GLDevice::ShadowFromGL() {
    GLShadow& s = shadow_;
    s.depthTest = glIsEnabled(GL_DEPTH_TEST) ? 1 : 0;
    s.depthMask = GetInt(GL_DEPTH_WRITEMASK) ? 1 : 0;
    s.depthFunc = GetInt(GL_DEPTH_FUNC);
    s.stencilTest = glIsEnabled(GL_STENCIL_TEST) ? 1 : 0;
    s.stencilFunc = GLenum(GetInt(GL_STENCIL_FUNC));
    s.stencilRef = GetInt(GL_STENCIL_REF);
    s.stencilReadMask = GLuint(GetInt(GL_STENCIL_VALUE_MASK)) & 0xFF;
    s.sFail = GLenum(GetInt(GL_STENCIL_FAIL));
    s.sZFail = GLenum(GetInt(GL_STENCIL_PASS_DEPTH_FAIL));
    s.sPass = GLenum(GetInt(GL_STENCIL_PASS_DEPTH_PASS));
    s.stencilWriteMask = GLuint(GetInt(GL_STENCIL_WRITEMASK)) & 0xFF;
    s.blend = glIsEnabled(GL_BLEND) ? 1 : 0;
    if (GetInt(GL_BLEND_SRC_RGB) == GetInt(GL_BLEND_SRC_ALPHA) && GetInt(GL_BLEND_DST_RGB) == GetInt(GL_BLEND_DST_ALPHA)) {
        s.srcBlend = GLenum(GetInt(GL_BLEND_SRC_RGB));
        s.dstBlend = GLenum(GetInt(GL_BLEND_DST_RGB));
    }
    if (GetInt(GL_BLEND_EQUATION_RGB) == GetInt(GL_BLEND_EQUATION_ALPHA)) s.blendEq = GLenum(GetInt(GL_BLEND_EQUATION_RGB));
    s.cull = glIsEnabled(GL_CULL_FACE) ? 1 : 0;
    s.frontFace = GLenum(GetInt(GL_FRONT_FACE));
    s.cullFace = GLenum(GetInt(GL_CULL_FACE_MODE));
    GLint polygon[2] = {0, 0};
    glGetIntegerv(GL_POLYGON_MODE, polygon);
    s.polygonMode = GLenum(polygon[0]);
    GLboolean mask[4] = {};
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    s.colorMask = (mask[0] ? 1 : 0) + (mask[1] ? 2 : 0) + (mask[2] ? 4 : 0) + (mask[3] ? 8 : 0);
    s.clipEnabled = 0;
    for (int i = 0; i < 6; ++i)
        if (glIsEnabled(GLenum(GL_CLIP_DISTANCE0 + i))) s.clipEnabled |= 1u << i;
    s.attribEnabled = 0;
    s.attribDefaultSet = 0;
    for (GLuint loc = 0; loc < 16; ++loc) {
        GLint on = 0;
        glGetVertexAttribiv(loc, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &on);
        if (on) s.attribEnabled |= 1u << loc;
        // The value the device gives an attribute without an array (see FlushAttributes).
        const float one = int(loc) == kAttrDiffuse ? 1.0f : 0.0f;
        const float w = int(loc) == kAttrSpecular ? 0.0f : 1.0f;
        GLfloat v[4] = {};
        glGetVertexAttribfv(loc, GL_CURRENT_VERTEX_ATTRIB, v);
        if (v[0] == one && v[1] == one && v[2] == one && v[3] == w) s.attribDefaultSet |= 1u << loc;
    }
    s.program = GLuint(GetInt(GL_CURRENT_PROGRAM));
    s.arrayBuffer = GLuint(GetInt(GL_ARRAY_BUFFER_BINDING));
    s.elementBuffer = GLuint(GetInt(GL_ELEMENT_ARRAY_BUFFER_BINDING));
    s.activeUnit = GetInt(GL_ACTIVE_TEXTURE) - GL_TEXTURE0;
    s.drawFbo = GLuint(GetInt(GL_DRAW_FRAMEBUFFER_BINDING));
    s.readFbo = GLuint(GetInt(GL_READ_FRAMEBUFFER_BINDING));
    glGetIntegerv(GL_VIEWPORT, s.vp);
    s.scissorTest = glIsEnabled(GL_SCISSOR_TEST) ? 1 : 0;
    glGetIntegerv(GL_SCISSOR_BOX, s.scissor);
    GLfloat clear[4] = {};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    if (clear[3] == 1.0f)
        for (int i = 0; i < 3; ++i) s.clearColor[i] = FloatBits(clear[i]);
    GLfloat depth = 0.0f;
    glGetFloatv(GL_DEPTH_CLEAR_VALUE, &depth);
    s.clearDepth = FloatBits(depth);
    s.clearStencil = GetInt(GL_STENCIL_CLEAR_VALUE);
}

GLDevice::~GLDevice() {
    if (context_) {
        if (keptProgramsChanged_) WriteKeptPrograms();
        for (Buffer* b : buffers_) {
            GLuint n = b->name_;
            glDeleteBuffers(1, &n);
            delete b;
        }
        for (Texture* t : textureList_) {
            GLuint n = t->name_;
            DeleteTargetObjects(t);
            glDeleteTextures(1, &n);
            delete t;
        }
        for (auto& [k, p] : programs_) glDeleteProgram(p.name);
        for (auto& [k, s] : vsCache_) glDeleteShader(s);
        for (auto& [k, s] : fsCache_) glDeleteShader(s);
        for (auto& v : vertexShaders_) if (v.shader) glDeleteShader(v.shader);
        DestroyTargets();
        glDeleteSamplers(8, samplers_);
        glDeleteTextures(1, &whiteTex_);
        glDeleteBuffers(1, &scratch_);
        glDeleteVertexArrays(1, &vao_);
        SDL_GL_DeleteContext(context_);
    }
    if (ownWindow_ && window_) SDL_DestroyWindow(window_);
    delete video_;
}

bool GLDevice::CreateTargets(int32_t w, int32_t h) {
    w = std::max(w, 1);
    h = std::max(h, 1);
    // The textures are bound on unit 0 while they are made (its 2-D binding is 0 afterwards).
    ActiveUnit(0);
    // The colour targets are unsized RGBA given as BGRA bytes: the driver then keeps them in
    // the window's own byte order, so the present's blit and the screen grabs' reads are plain
    // row copies (a software rasteriser stores the window top row first, as these targets are).
    glGenTextures(1, &backColor_);
    glBindTexture(GL_TEXTURE_2D, backColor_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glGenFramebuffers(1, &backFbo_);
    glBindFramebuffer(GL_FRAMEBUFFER, backFbo_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, backColor_, 0);
    const bool ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    // The front colour target and the depth-stencil buffer get their storage when first
    // written (the driver zero-fills new storage): the depth buffer is attached to both
    // targets then.
    glGenRenderbuffers(1, &backDepth_);
    glGenTextures(1, &frontColor_);
    glBindTexture(GL_TEXTURE_2D, frontColor_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glGenFramebuffers(1, &frontFbo_);
    glBindFramebuffer(GL_FRAMEBUFFER, frontFbo_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, frontColor_, 0);
    backStored_ = true;
    frontStored_ = depthStored_ = false;
    glBindFramebuffer(GL_FRAMEBUFFER, backFbo_);
    // Both targets start black with alpha 1, depth 1 and stencil 0, written when first used.
    backUniform_ = frontUniform_ = depthUniform_ = true;
    backValue_ = frontValue_ = 0xFF000000u;
    depthValue_ = 1.0f;
    // GL keeps the rest of its state: only the bindings made here change in the shadow.
    shadow_.drawFbo = shadow_.readFbo = backFbo_;
    ForgetFboBindings();
    if (shadow_.boundTarget[0] == GL_TEXTURE_CUBE_MAP) {
        shadow_.boundTex[0] = ~0u;  // the cube map stays bound beside the 2-D binding of 0
    } else {
        shadow_.boundTex[0] = 0;
        shadow_.boundTarget[0] = GL_TEXTURE_2D;
    }
    presentedInBack_ = false;
    stencilUniform_ = true;
    stencilValue_ = 0;
    glBindTexture(GL_TEXTURE_2D, 0);
    backW_ = w;
    backH_ = h;
    if (!ok) {
        // Nothing may be read from or drawn into the broken targets, and the next reset must
        // make them again whatever size it asks for.
        Log(1, "GFX: back buffer %dx%d incomplete", w, h);
        backW_ = backH_ = 0;
    }
    TargetBackBuffer();
    return ok;
}

void GLDevice::StoreColour(bool back) {
    bool& stored = back ? backStored_ : frontStored_;
    if (stored) return;
    stored = true;
    ActiveUnit(0);
    glBindTexture(GL_TEXTURE_2D, back ? backColor_ : frontColor_);
    shadow_.boundTex[0] = back ? backColor_ : frontColor_;
    shadow_.boundTarget[0] = GL_TEXTURE_2D;
    textureDirty_ |= 1;
    Count(false);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, backW_, backH_, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
}

void GLDevice::WriteUniformColour(bool back) {
    bool& uniform = back ? backUniform_ : frontUniform_;
    if (!uniform) return;
    uniform = false;
    StoreColour(back);
    BindDrawFbo(back ? backFbo_ : frontFbo_);
    ColorMask(0xF);
    const ColorValue c = UnpackColor(back ? backValue_ : frontValue_);
    ClearColor(c.r, c.g, c.b);
    Count(false);
    UseFbo(true, false);
    glClear(GL_COLOR_BUFFER_BIT);
    fixedDirty_ = true;  // the mask differs from the mirror now
    BindDrawFbo(TargetFbo());
}

void GLDevice::WriteUniformDepth() {
    if (!depthUniform_) return;
    depthUniform_ = false;
    if (!depthStored_) {
        depthStored_ = true;
        glBindRenderbuffer(GL_RENDERBUFFER, backDepth_);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, backW_, backH_);
        for (GLuint fbo : {backFbo_, frontFbo_}) {
            BindFbo(GL_DRAW_FRAMEBUFFER, fbo);
            UseFbo(true, false);
            glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, backDepth_);
        }
        stats_.glCalls += 4;
    }
    BindDrawFbo(backFbo_);  // both colour targets share the depth-stencil buffer
    DepthMask(true);
    StencilWriteMask(0xFF);
    ClearDepth(depthValue_);
    ClearStencil(GLint(stencilValue_));
    Count(false);
    UseFbo(true, false);
    glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    fixedDirty_ = true;
    BindDrawFbo(TargetFbo());
}

void GLDevice::DestroyTargets() {
    // GL binds 0 where a deleted texture or framebuffer was bound.
    for (int unit = 0; unit < 8; ++unit)
        if (shadow_.boundTex[unit] != ~0u && shadow_.boundTex[unit] != 0 &&
            (shadow_.boundTex[unit] == backColor_ || shadow_.boundTex[unit] == frontColor_))
            shadow_.boundTex[unit] = 0;
    for (GLuint* held : {&shadow_.drawFbo, &shadow_.readFbo})
        if (*held == backFbo_ || *held == frontFbo_) *held = 0;
    glDeleteFramebuffers(1, &backFbo_);
    glDeleteFramebuffers(1, &frontFbo_);
    glDeleteTextures(1, &backColor_);
    glDeleteTextures(1, &frontColor_);
    glDeleteRenderbuffers(1, &backDepth_);
    backFbo_ = frontFbo_ = backColor_ = frontColor_ = backDepth_ = 0;
}

void GLDevice::SetDefaults() {
    state_.SetDefaults(backW_, backH_);
    derivedDirty_ = true;
    keyDirty_ = fixedDirty_ = attribDirty_ = true;
    samplerDirty_ = textureDirty_ = 0xFF;
    attribBuffer_ = attribFvf_ = attribStride_ = 0xFFFFFFFFu;
    for (auto& v : versions_) ++v;
}

CoopState GLDevice::TestCooperativeLevel() {
    if (!forced_ && window_ && !ownWindow_) {
        uint32_t f = SDL_GetWindowFlags(window_);
        // A window that never had the focus (a headless or window-manager-less display) has
        // not lost it: only a minimised window or one whose focus went away loses the device.
        if (f & SDL_WINDOW_INPUT_FOCUS) hadFocus_ = true;
        if (f & SDL_WINDOW_FULLSCREEN) {
            bool away = (f & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) ||
                        (hadFocus_ && !(f & SDL_WINDOW_INPUT_FOCUS));
            if (away) coop_ = CoopState::LOST;
            else if (coop_ == CoopState::LOST) coop_ = CoopState::NOTRESET;
        }
    }
    return coop_;
}

Result GLDevice::Reset(int32_t width, int32_t height) {
    assert(OnOwnerThread());
    if (coop_ == CoopState::LOST) return Result::DEVICELOST;
    if (liveDefault_ > 0) {
        Log(1, "GFX: reset refused: %d default-pool resources are still alive", liveDefault_);
        return Result::INVALIDCALL;
    }
    if (width != backW_ || height != backH_) {
        DestroyTargets();
        if (!CreateTargets(width, height)) return Result::OUTOFMEMORY;
    }
    // The context and its state live on through a reset: the shadow still says what GL holds,
    // so the defaults below reach GL only where they differ from it.
    TargetBackBuffer();
    SetDefaults();
    loggedBadCodes_ = 0;
    coop_ = CoopState::OK;
    forced_ = false;
    return Result::OK;
}

Result GLDevice::Present() {
    assert(OnOwnerThread());
    if (coop_ == CoopState::LOST) return Result::DEVICELOST;
    if (window_ && !ownWindow_) {
        int ww = 0, wh = 0;
        SDL_GL_GetDrawableSize(window_, &ww, &wh);
        // Scale to the client area keeping the aspect, letterboxed; the back buffer is stored
        // top row first, so the blit flips it.
        float sx = float(ww) / float(backW_), sy = float(wh) / float(backH_);
        float s = std::min(sx, sy);
        int dw = int(float(backW_) * s), dh = int(float(backH_) * s);
        int dx = (ww - dw) / 2, dy = (wh - dh) / 2;
        // A picture of the window's own size covers it pixel for pixel: no bars to clear and
        // nothing to filter. Only a scaled picture is filtered, over a cleared window.
        const bool exact = dw == backW_ && dh == backH_ && dw == ww && dh == wh;
        if (!exact) WriteUniformColour(true);
        BindFbo(GL_DRAW_FRAMEBUFFER, 0);
        if (exact && backUniform_) {
            // A frame that was only cleared: the window is cleared to its colour.
            ColorMask(0xF);
            const ColorValue c = UnpackColor(backValue_);
            ClearColor(c.r, c.g, c.b);
            UseFbo(true, false);
            glClear(GL_COLOR_BUFFER_BIT);
            stats_.glCalls += 1;
        } else if (!exact) {
            ColorMask(0xF);
            ClearColor(0, 0, 0);
            UseFbo(true, false);
            glClear(GL_COLOR_BUFFER_BIT);
            stats_.glCalls += 1;
        }
        if (!(exact && backUniform_)) {
            BindFbo(GL_READ_FRAMEBUFFER, backFbo_);
            UseFbo(true, true);
            glBlitFramebuffer(0, 0, backW_, backH_, dx, dy + dh, dx + dw, dy, GL_COLOR_BUFFER_BIT,
                              exact ? GL_NEAREST : GL_LINEAR);
        }
        SDL_GL_SwapWindow(window_);
        stats_.glCalls += 1;
    }
    // New programs are kept once they have stopped coming (a page's first frames make several).
    if (keptProgramsChanged_ && ++presentsSinceNewProgram_ >= kKeepProgramsAfter) WriteKeptPrograms();
    // The frame stays where it is; the next write into the back target decides how it is kept
    // (and binds the target it writes into).
    presentedInBack_ = true;
    fixedDirty_ = true;
    return Result::OK;
}

// Called before anything is drawn into the back target: the frame last presented must stay
// readable as the front. A write that replaces the whole colour target (a whole clear, a screen
// copy put back) takes the other target as its back, and the presented one becomes the front as
// it is. Any other write keeps drawing
// over the presented frame (regions it does not redraw keep that frame), so the frame is first
// copied into the front.
void GLDevice::KeepPresentedFrame(bool replacesWholeColour) {
    if (!presentedInBack_) return;
    presentedInBack_ = false;
    if (replacesWholeColour) {
        std::swap(backFbo_, frontFbo_);
        std::swap(backColor_, frontColor_);
        std::swap(backUniform_, frontUniform_);
        std::swap(backValue_, frontValue_);
        std::swap(backStored_, frontStored_);
        return;
    }
    if (backUniform_) {
        // A frame that was only cleared is kept as its colour.
        frontUniform_ = true;
        frontValue_ = backValue_;
        return;
    }
    frontUniform_ = false;  // the copy below replaces it whole
    StoreColour(false);
    // Once a swap has handed the frame to a threaded rasteriser (llvmpipe), a copy out of the
    // back target does not wait for that frame to finish and can take an older picture.
    if (window_ && !ownWindow_) glFinish();
    BindFbo(GL_READ_FRAMEBUFFER, backFbo_);
    BindFbo(GL_DRAW_FRAMEBUFFER, frontFbo_);
    Count(false);
    UseFbo(true, true);
    glBlitFramebuffer(0, 0, backW_, backH_, 0, 0, backW_, backH_, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    BindDrawFbo(backFbo_);
    ++stats_.targetCopies;
}

Result GLDevice::Clear(uint32_t flags, uint32_t argb, float z, uint32_t stencil) {
    assert(OnOwnerThread());
    GLbitfield bits = 0;
    if (flags & clear::TARGET) bits |= GL_COLOR_BUFFER_BIT;
    if (flags & clear::ZBUFFER) bits |= GL_DEPTH_BUFFER_BIT;
    if (flags & clear::STENCIL) bits |= GL_STENCIL_BUFFER_BIT;
    if (!bits) return Result::OK;
    const Viewport& vp = state_.viewport;
    const bool whole = vp.x <= 0 && vp.y <= 0 && vp.x + vp.width >= TargetWidth() && vp.y + vp.height >= TargetHeight();
    if (!targetCube_) {
        // A depth or stencil clear leaves the presented frame in the colour target.
        if (bits & GL_COLOR_BUFFER_BIT) KeepPresentedFrame(whole);
        // A part cleared over a uniform target needs the rest written first.
        if (!whole && (bits & GL_COLOR_BUFFER_BIT)) WriteUniformColour(true);
        if (!whole && (bits & (GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT))) WriteUniformDepth();
        if (bits & GL_STENCIL_BUFFER_BIT) {
            const uint8_t value = uint8_t(stencil & 0xFF);
            stencilUniform_ = whole || (stencilUniform_ && stencilValue_ == value);
            stencilValue_ = value;
        } else if ((bits & GL_DEPTH_BUFFER_BIT) && stencilUniform_) {
            // Writes the value the stencil already holds.
            bits |= GL_STENCIL_BUFFER_BIT;
            stencil = stencilValue_;
        }
        if (whole) {
            // Whole clears only note the value the target now holds.
            if (bits & GL_COLOR_BUFFER_BIT) {
                backUniform_ = true;
                backValue_ = argb | 0xFF000000u;
                bits &= ~GLbitfield(GL_COLOR_BUFFER_BIT);
            }
            const bool depthToo = (bits & GL_DEPTH_BUFFER_BIT) != 0;
            if ((bits & GL_STENCIL_BUFFER_BIT) && (depthToo || depthUniform_)) {
                depthUniform_ = true;
                if (depthToo) depthValue_ = z;
                bits &= ~GLbitfield(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
            } else if (depthToo) {
                depthUniform_ = false;  // the stencil differs across the buffer: cleared in GL
            }
            if (!bits) return Result::OK;
        }
    }
    BindDrawFbo(TargetFbo());
    // Clears ignore the write masks, and the target's alpha is always 1.
    ColorMask(0xF);
    DepthMask(true);
    StencilWriteMask(0xFF);
    const ColorValue c = UnpackColor(argb);
    if (bits & GL_COLOR_BUFFER_BIT) ClearColor(c.r, c.g, c.b);
    if (bits & GL_DEPTH_BUFFER_BIT) ClearDepth(z);
    if (bits & GL_STENCIL_BUFFER_BIT) ClearStencil(GLint(stencil & 0xFF));
    // A clear covers the viewport: the scissor is on only for a clear of part of the target.
    if (!whole) {
        Enable(GL_SCISSOR_TEST, shadow_.scissorTest, true);
        Scissor(vp.x, vp.y, vp.width, vp.height);
    }
    Count(false);
    UseFbo(true, false);
    glClear(bits);
    if (!whole) Enable(GL_SCISSOR_TEST, shadow_.scissorTest, false);
    fixedDirty_ = true;  // masks differ from the mirror now
    return Result::OK;
}

void GLDevice::SetViewport(const Viewport& vp) {
    state_.viewport = vp;
    Touch(U_VIEWPORT);
}

// Each setter marks what the next draw must flush: the program key, GL's fixed state, a
// sampler, a texture unit, the vertex attributes or a group of uniforms.
void GLDevice::SetRenderState(uint32_t state, uint32_t value) {
    if (!state_.SetRenderState(state, value, stats_)) return;
    switch (state) {
        case rs::LIGHTING: case rs::SPECULARENABLE: case rs::NORMALIZENORMALS: case rs::LOCALVIEWER:
        case rs::COLORVERTEX: case rs::DIFFUSEMATERIALSOURCE: case rs::SPECULARMATERIALSOURCE:
        case rs::AMBIENTMATERIALSOURCE: case rs::EMISSIVEMATERIALSOURCE: case rs::FOGENABLE:
        case rs::FOGVERTEXMODE: case rs::RANGEFOGENABLE: case rs::ALPHATESTENABLE: case rs::ALPHAFUNC:
            keyDirty_ = true;
            break;
        case rs::CLIPPLANEENABLE:
            keyDirty_ = true;
            fixedDirty_ = true;
            break;
        case rs::AMBIENT: Touch(U_LIGHTS); break;
        case rs::FOGSTART: case rs::FOGEND: case rs::FOGCOLOR: Touch(U_FOG); break;
        case rs::TEXTUREFACTOR: Touch(U_TFACTOR); break;
        case rs::ALPHAREF: Touch(U_ALPHAREF); break;
        default: fixedDirty_ = true; break;
    }
}

void GLDevice::SetTextureStageState(uint32_t stage, uint32_t type, uint32_t value) {
    if (!state_.SetTextureStageState(stage, type, value, stats_)) return;
    switch (type) {
        case tss::ADDRESSU: case tss::ADDRESSV: case tss::ADDRESSW: case tss::MAGFILTER:
        case tss::MINFILTER: case tss::MIPFILTER: case tss::MIPMAPLODBIAS: case tss::MAXMIPLEVEL:
        case tss::MAXANISOTROPY: case tss::BORDERCOLOR:
            samplerDirty_ |= 1u << stage;
            break;
        default: keyDirty_ = true; break;
    }
}

void GLDevice::SetTransform(uint32_t id, const Mat4& m) {
    // An unchanged matrix leaves the uniforms uploaded.
    if (!state_.SetTransform(id, m)) return;
    if (id >= ts::TEXTURE0 && id < ts::TEXTURE0 + 8) {
        Touch(U_TEXMAT);
        return;
    }
    if (id == ts::VIEW) Touch(U_LIGHTS);
    derivedDirty_ = true;
    Touch(U_XFORM);
}

void GLDevice::SetLight(uint32_t index, const Light& light) {
    const bool kindChanged = state_.IsLightEnabled(index) && state_.lights[index].light.type != light.type;
    if (!state_.SetLight(index, light)) return;
    if (kindChanged) keyDirty_ = true;
    Touch(U_LIGHTS);
}

void GLDevice::LightEnable(uint32_t index, bool enable) {
    if (!state_.LightEnable(index, enable, stats_)) return;
    keyDirty_ = true;
    Touch(U_LIGHTS);
}

void GLDevice::SetMaterial(const MaterialColors& material) {
    if (state_.SetMaterial(material)) Touch(U_MATERIAL);
}

void GLDevice::SetClipPlane(uint32_t index, const float plane[4]) {
    if (state_.SetClipPlane(index, plane)) Touch(U_CLIP);
}

void GLDevice::SetTexture(uint32_t stage, Texture* texture) {
    Texture* const was = stage < 8 ? state_.textures[stage] : nullptr;
    if (!state_.SetTexture(stage, texture, stats_)) return;
    const bool kindChanged = (was == nullptr) != (texture == nullptr) || (was && texture && was->cube_ != texture->cube_);
    textureDirty_ |= 1u << stage;
    if (kindChanged) keyDirty_ = true;
}

void GLDevice::SetStreamSource(uint32_t stream, Buffer* buffer, uint32_t stride) {
    if (state_.SetStreamSource(stream, buffer, stride, stats_)) attribDirty_ = true;
}

void GLDevice::SetIndices(Buffer* buffer, uint32_t baseVertex) { state_.SetIndices(buffer, baseVertex, stats_); }

void GLDevice::SetVertexShader(uint32_t handle) {
    if (!state_.SetVertexShader(handle, stats_)) return;
    keyDirty_ = true;
    attribDirty_ = true;
}

bool GLDevice::ReadPixels(bool back, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t* out) {
    if (!out || w <= 0 || h <= 0 || x < 0 || y < 0 || x > backW_ - w || y > backH_ - h) return false;
    // Until something is drawn after a present, the presented frame is the back target's.
    const bool fromBack = back || presentedInBack_;
    WriteUniformColour(fromBack);
    // A read right after a swap must see the finished frame (see KeepPresentedFrame).
    glFinish();
    BindFbo(GL_READ_FRAMEBUFFER, fromBack ? backFbo_ : frontFbo_);
    UseFbo(false, true);
    glReadPixels(x, y, w, h, GL_BGRA, GL_UNSIGNED_BYTE, out);
    for (size_t i = 0, n = size_t(w) * size_t(h); i < n; ++i) out[i] |= 0xFF000000u;
    return true;
}

}  // namespace gfx
