// The GL device's fixed-function emulation: the vertex and fragment program keys made from the
// state mirror, the generated programs cached per key, and the uniforms they read (transforms,
// material, lights, fog, texture factor, alpha reference, clip planes, shader constants), each
// sent only when the program does not hold it already.
#include "platform/gfx/GLDevice.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "platform/sys/Paths.h"

namespace gfx {

GLuint GLDevice::CompileShader(GLenum kind, const std::string& text) {
    // On failure the shader object is deleted and 0 returned, so callers see either a compiled
    // shader or 0; the log is cut to 2048 bytes and printed with the source.
    GLuint s = glCreateShader(kind);
    const char* src = text.c_str();
    glShaderSource(s, 1, &src, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[2048] = {};
        glGetShaderInfoLog(s, sizeof log, nullptr, log);
        Log(1, "GFX: shader compile failed: %s\n%s", log, text.c_str());
        glDeleteShader(s);
        return 0;
    }
    return s;
}

void GLDevice::BuildKeys(ProgramKey& key) {
    // The key is reset first so words a branch does not write stay 0 and equal states give equal
    // keys.
    key = ProgramKey();
    const VertexShaderEntry* vs = nullptr;
    // An odd handle names a vertex shader entry at handle/2, used only when in range and live;
    // otherwise the handle is read as an FVF code.
    if (state_.vsHandle & 1) {
        uint32_t i = state_.vsHandle / 2;
        if (i < vertexShaders_.size() && vertexShaders_[i].live) vs = &vertexShaders_[i];
    }
    const uint32_t fvfCode = vs ? vs->fvf : state_.vsHandle;
    const bool rhw = (fvfCode & fvf::POSITION_MASK) == fvf::XYZRHW;
    // Out-of-range stage ops count as DISABLE, so they end the stage chain in both keys.
    auto validOp = [this](uint32_t v) {
        return CodeValid(v, top::DISABLE, top::DOTPRODUCT3, BAD_TEXOP) ? v : uint32_t(top::DISABLE);
    };
    // Pretransformed (RHW) vertices never get fog, and with a vertex shader fog also needs the
    // shader to write it.
    bool fog = state_.rs[rs::FOGENABLE] && !rhw;
    if (vs) {
        // With a vertex shader the key holds only the FVF and the handle; the lighting, fog,
        // texture and clip words stay 0.
        key.vs.w[0] = fvfCode;
        key.vs.w[14] = state_.vsHandle;
        fog = fog && vs->writesFog;
    } else {
        VsKey& k = key.vs;
        k.w[0] = fvfCode;
        uint32_t flags = 0;
        if (state_.rs[rs::LIGHTING] && !rhw) flags |= VS_LIGHTING;
        // Specular is only set together with lighting.
        if ((flags & VS_LIGHTING) && state_.rs[rs::SPECULARENABLE]) flags |= VS_SPECULAR;
        if (state_.rs[rs::NORMALIZENORMALS]) flags |= VS_NORMALIZE;
        if (state_.rs[rs::LOCALVIEWER]) flags |= VS_LOCALVIEWER;
        k.w[1] = flags;
        if (flags & VS_LIGHTING) {
            // A material source takes a vertex colour only when COLORVERTEX is on and the format
            // has that colour; otherwise the material is used.
            auto resolve = [&](uint32_t src) -> uint32_t {
                if (!state_.rs[rs::COLORVERTEX]) return mcs::MATERIAL;
                if (src == mcs::COLOR1 && (fvfCode & fvf::DIFFUSE)) return mcs::COLOR1;
                if (src == mcs::COLOR2 && (fvfCode & fvf::SPECULAR)) return mcs::COLOR2;
                return mcs::MATERIAL;
            };
            // Four sources of 2 bits each: diffuse at bits 0-1, specular 2-3, ambient 4-5,
            // emissive 6-7.
            k.w[2] = resolve(state_.rs[rs::DIFFUSEMATERIALSOURCE]) | resolve(state_.rs[rs::SPECULARMATERIALSOURCE]) << 2 |
                     resolve(state_.rs[rs::AMBIENTMATERIALSOURCE]) << 4 | resolve(state_.rs[rs::EMISSIVEMATERIALSOURCE]) << 6;
            uint32_t n = 0, kinds = 0;
            for (size_t i = 0; i < state_.lights.size() && n < uint32_t(kMaxLights); ++i) {
                if (!state_.lights[i].enabled) continue;
                uint32_t type = state_.lights[i].light.type;
                if (type < light::POINT || type > light::DIRECTIONAL) type = light::DIRECTIONAL;
                // Word 3 holds the enabled-light count in its low 4 bits and the type of the nth
                // enabled light in 2 bits at 4+2n: a point light then a directional one gives
                // count 2, POINT at bit 4 and DIRECTIONAL at bit 6. Unknown types count as
                // directional.
                kinds |= type << (4 + 2 * n);
                ++n;
            }
            k.w[3] = n | kinds;
        }
        // Only linear vertex fog is emulated: 2 for range-based, 1 otherwise. Any other mode turns
        // fog off in the fragment key too.
        if (fog && state_.rs[rs::FOGVERTEXMODE] == fogmode::LINEAR) k.w[4] = state_.rs[rs::RANGEFOGENABLE] ? 2 : 1;
        else fog = false;
        for (int s = 0; s < 8; ++s) {
            if (validOp(state_.tss[s][tss::COLOROP]) == top::DISABLE) break;
            uint32_t tci = state_.tss[s][tss::TEXCOORDINDEX];
            uint32_t gen = (tci >> 16) & 3;
            uint32_t count = state_.tss[s][tss::TEXTURETRANSFORMFLAGS] & 7;
            // Per stage: the coordinate index in bits 0-2, the generation mode from bits 16-17 of
            // TEXCOORDINDEX in bits 3-4, and the transform count in bits 5-7. 0x00010002 gives
            // index 2, mode 1, word 10.
            k.w[5 + s] = (tci & 7) | gen << 3 | count << 5;
        }
        // Clip planes are keyed only for untransformed vertices; RHW vertices leave the word 0.
        if (!rhw) k.w[13] = state_.rs[rs::CLIPPLANEENABLE] & 0x3F;
    }
    for (int s = 0; s < 8; ++s) {
        uint32_t cop = validOp(state_.tss[s][tss::COLOROP]);
        if (cop == top::DISABLE) break;
        uint32_t aop = validOp(state_.tss[s][tss::ALPHAOP]);
        const auto& t = state_.tss[s];
        // Two words per stage: the op in bits 0-4, argument 1 from bit 5 and argument 2 from bit
        // 11, each resolved by Argument with TEXTURE or CURRENT as its second value.
        key.fs.w[2 * s] = cop | Argument(t[tss::COLORARG1], ta::TEXTURE) << 5 | Argument(t[tss::COLORARG2], ta::CURRENT) << 11;
        key.fs.w[2 * s + 1] = aop | Argument(t[tss::ALPHAARG1], ta::TEXTURE) << 5 | Argument(t[tss::ALPHAARG2], ta::CURRENT) << 11;
        uint32_t sampler = state_.textures[s] ? (state_.textures[s]->cube_ ? 2u : 1u) : 0u;
        // Bit 0 routes the result to the temp register; bits 1-2 give the sampler: 0 none, 1 2D, 2
        // cube.
        key.fs.w[16 + s] = (t[tss::RESULTARG] == ta::TEMP ? 1u : 0u) | sampler << 1;
    }
    if (state_.rs[rs::ALPHATESTENABLE]) {
        uint32_t f = state_.rs[rs::ALPHAFUNC];
        // An unknown alpha-test function becomes ALWAYS; with the test off the word stays 0.
        key.fs.w[24] = CodeValid(f, cmp::NEVER, cmp::ALWAYS, BAD_COMPARE) ? f : uint32_t(cmp::ALWAYS);
    }
    // The specular colour (lit, or the vertex's own) is added whenever specular is enabled.
    key.fs.w[25] = (fog ? 1u : 0u) | (state_.rs[rs::SPECULARENABLE] ? 2u : 0u);
}

// Compiles (or reuses) the program's shaders and links them; 0 when either fails. With a key
// the linked program's binary is kept.
GLuint GLDevice::BuildProgram(const ProgramKey& key, const std::string& keptKey) {
    GLuint vs = 0;
    // A nonzero w[14] is the vertex-shader handle, so its compiled shader is taken from the entry
    // at handle/2 instead of being generated.
    if (key.vs.w[14]) {
        vs = vertexShaders_[key.vs.w[14] / 2].shader;
    } else {
        // Generated shaders are cached per key and shared by every program that uses them; a
        // failed compile is not cached, so it is tried again next time.
        auto v = vsCache_.find(key.vs);
        if (v != vsCache_.end()) vs = v->second;
        else if ((vs = CompileShader(GL_VERTEX_SHADER, GenerateFixedVertexShader(key.vs))) != 0) vsCache_[key.vs] = vs;
    }
    GLuint fs = 0;
    auto f = fsCache_.find(key.fs);
    if (f != fsCache_.end()) fs = f->second;
    else if ((fs = CompileShader(GL_FRAGMENT_SHADER, GenerateFragmentShader(key.fs))) != 0) fsCache_[key.fs] = fs;
    // If only one shader compiled, that one stays cached for later programs.
    if (!vs || !fs) return 0;
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    // The retrievable hint is set before linking, since GL applies it at the next link.
    if (!keptKey.empty()) glProgramParameteri(program, GL_PROGRAM_BINARY_RETRIEVABLE_HINT, GL_TRUE);
    glLinkProgram(program);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[2048] = {};
        glGetProgramInfoLog(program, sizeof log, nullptr, log);
        Log(1, "GFX: program link failed: %s", log);
        glDeleteProgram(program);
        return 0;
    }
    // Detaching leaves the shaders alive in their caches for other programs.
    glDetachShader(program, vs);
    glDetachShader(program, fs);
    if (!keptKey.empty()) KeepProgramBinary(program, keptKey);
    return program;
}

// The kept binary of the program with this key, linked; 0 when none is kept or the driver
// refuses it (a driver updated since, say), which drops it.
GLuint GLDevice::LinkKeptProgram(const std::string& key) {
    // The cache file is read once, on the first lookup. A driver with no binary formats turns
    // keeping off for good, and later calls return 0 at once.
    if (!keptProgramsRead_) {
        keptProgramsRead_ = true;
        GLint formats = 0;
        glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &formats);
        keptProgramsOn_ = formats > 0;
        if (!keptProgramsOn_) return 0;
        const std::vector<uint8_t> bytes = ProgramCache::ReadFile(ProgramCacheFile());
        std::string why;
        // A file that fails to read, or reads with a note, marks the set changed so the next write
        // replaces the file.
        if (!bytes.empty() && !keptPrograms_.Read(bytes.data(), bytes.size(), driver_, why)) {
            Log(3, "GFX: kept programs in %s not taken (%s)", ProgramCacheFile().c_str(), why.c_str());
            keptProgramsChanged_ = true;  // replaced whole by the next write
        } else if (!why.empty()) {
            Log(3, "GFX: kept programs in %s %s; made anew", ProgramCacheFile().c_str(), why.c_str());
            keptProgramsChanged_ = true;
        }
    }
    if (!keptProgramsOn_) return 0;
    const ProgramBinary* kept = keptPrograms_.Find(key);
    if (!kept) return 0;
    const GLuint program = glCreateProgram();
    glProgramBinary(program, kept->format, kept->bytes.data(), GLsizei(kept->bytes.size()));
    GLint ok = 0;
    // glProgramBinary reports acceptance through LINK_STATUS; a refused binary is erased and the
    // set marked for rewrite, so the caller builds from source.
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok) return program;
    glDeleteProgram(program);
    keptPrograms_.Erase(key);
    keptProgramsChanged_ = true;
    return 0;
}

void GLDevice::KeepProgramBinary(GLuint program, const std::string& key) {
    if (!keptProgramsOn_) return;
    GLint length = 0;
    glGetProgramiv(program, GL_PROGRAM_BINARY_LENGTH, &length);
    // A length of 0 or less means there is no binary to keep.
    if (length <= 0) return;
    ProgramBinary binary;
    binary.bytes.resize(size_t(length));
    GLsizei written = 0;
    GLenum format = 0;
    glGetProgramBinary(program, length, &written, &format, binary.bytes.data());
    if (written <= 0) return;
    // The buffer is trimmed to what the driver actually wrote.
    binary.bytes.resize(size_t(written));
    binary.format = format;
    keptPrograms_.Put(key, std::move(binary));
    keptProgramsChanged_ = true;
    // Keeping a program restarts the count of presents since a new one.
    presentsSinceNewProgram_ = 0;
}

void GLDevice::WriteKeptPrograms() {
    // The flag clears first, so a skipped or failed write is not tried again until another change.
    keptProgramsChanged_ = false;
    const std::string& path = ProgramCacheFile();
    if (path.empty()) return;
    const std::vector<uint8_t> bytes = keptPrograms_.Save(driver_);
    std::error_code made;
    // create_directories is given an error code, so a missing or unmakeable folder throws nothing;
    // the replace call below reports any failure.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), made);
    // Not kept only costs the next start-up the compiles: a note, not an error.
    std::string error;
    if (!plat::ReplaceSharedFile(path, bytes.data(), bytes.size(), error))
        Log(3, "GFX: programs not kept in %s: %s", path.c_str(), error.c_str());
}

Program* GLDevice::GetProgram(const ProgramKey& key) {
    auto it = programs_.find(key);
    // Programs are cached per full key; a failed build caches nothing and returns null, so the
    // next call tries again.
    if (it != programs_.end()) return &it->second;
    Program p;
    // A fixed-function program is kept under its shaders' texts; one made with a translated
    // vertex shader is always built.
    std::string keptKey;
    // Only fixed-function programs are looked up in the kept binaries, and only when a cache file
    // is set; the kept key comes from both generated shader texts.
    if (!key.vs.w[14] && !ProgramCacheFile().empty()) {
        keptKey = ProgramCache::Key(GenerateFixedVertexShader(key.vs), GenerateFragmentShader(key.fs));
        p.name = LinkKeptProgram(keptKey);
    }
    if (p.name) ++stats_.programsKept;
    else if (!(p.name = BuildProgram(key, keptKey))) return nullptr;
    uint32_t heldFloats = 0;
    // Each active uniform gets a run of floats in held at a running offset; an inactive slot
    // (location -1) takes no space. A slot of 4 floats with count 8 adds 32.
    for (int u = 0; u < UN_COUNT; ++u) {
        p.location[u] = glGetUniformLocation(p.name, kUniforms[u].name);
        p.offset[u] = heldFloats;
        if (p.location[u] >= 0) heldFloats += uint32_t(kUniforms[u].floats * kUniforms[u].count);
    }
    // A program just linked (or loaded from the kept binaries) holds 0 in every uniform.
    p.held.assign(heldFloats, 0.0f);
    p.sent = 0;
    // Every active slot is marked sent with zeros held, so SendUniform skips all-zero uploads to a
    // fresh program.
    for (int u = 0; u < UN_COUNT; ++u)
        if (p.location[u] >= 0) p.sent |= 1u << u;
    // The program is made current so glUniform1i reaches it, and the shadow is updated to match.
    glUseProgram(p.name);
    shadow_.program = p.name;
    for (int i = 0; i < 8; ++i) {
        char n[16];
        snprintf(n, sizeof n, "uTex%d", i);
        GLint l = glGetUniformLocation(p.name, n);
        // Sampler uniform uTexN reads texture unit N.
        if (l >= 0) glUniform1i(l, i);
    }
    // Every group version starts at all ones, so the first UploadUniforms sends each group.
    for (auto& u : p.uploaded) u = ~0ull;
    ++stats_.programsBuilt;
    return &programs_.emplace(key, p).first->second;
}

void GLDevice::UpdateDerivedMatrices() {
    if (!derivedDirty_) return;
    derivedDirty_ = false;
    // Row-vector convention: world applies first, then view, then projection.
    wv_ = Mat4::Mul(state_.world, state_.view);
    wvp_ = Mat4::Mul(wv_, state_.proj);
    // Normals transform by the inverse transpose of the upper 3x3 of world x view.
    const auto& m = wv_.m;
    float a = m[0][0], b = m[0][1], c = m[0][2], d = m[1][0], e = m[1][1], f = m[1][2], g = m[2][0], h = m[2][1], i = m[2][2];
    float A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
    float det = a * A + b * B + c * C;
    // A near-singular matrix falls back to identity normals rather than dividing by a tiny
    // determinant.
    if (std::fabs(det) < 1e-20f) {
        float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        memcpy(normalMat_, id, sizeof id);
        return;
    }
    float inv = 1.0f / det;
    // Cofactor matrix / det = inverse transpose (row-major, row-vector convention).
    float cof[9] = {A, B, C, -(b * i - c * h), a * i - c * g, -(a * h - b * g), b * f - c * e, -(a * f - c * d), a * e - b * d};
    for (int k = 0; k < 9; ++k) normalMat_[k] = cof[k] * inv;
}

void GLDevice::UploadUniforms(Program& p) {
    // A group whose version the program has seen is skipped without looking at its values.
    auto stale = [&](UniformGroup g) {
        // The group's version is recorded as seen before its values are sent.
        if (p.uploaded[g] == versions_[g]) return false;
        p.uploaded[g] = versions_[g];
        return true;
    };
    if (stale(U_XFORM)) {
        UpdateDerivedMatrices();
        SendUniform(p, UN_WVP, &wvp_.m[0][0]);
        SendUniform(p, UN_WV, &wv_.m[0][0]);
        SendUniform(p, UN_WORLD, &state_.world.m[0][0]);
        SendUniform(p, UN_NORMALMAT, normalMat_);
    }
    if (stale(U_TEXMAT)) SendUniform(p, UN_TEXMAT, &state_.texMat[0].m[0][0]);
    if (stale(U_VIEWPORT)) {
        // A zero-sized viewport is sent with width and height of 1.
        const float vp[4] = {float(state_.viewport.x), float(state_.viewport.y), float(std::max(state_.viewport.width, 1)),
                             float(std::max(state_.viewport.height, 1))};
        SendUniform(p, UN_VIEWPORT, vp);
    }
    if (stale(U_MATERIAL)) {
        SendUniform(p, UN_MATDIFFUSE, &state_.material.diffuse.r);
        SendUniform(p, UN_MATAMBIENT, &state_.material.ambient.r);
        SendUniform(p, UN_MATSPECULAR, &state_.material.specular.r);
        SendUniform(p, UN_MATEMISSIVE, &state_.material.emissive.r);
        SendUniform(p, UN_MATPOWER, &state_.material.power);
    }
    // The lights version is marked seen before the ambient check, so a program without the ambient
    // uniform records the lights as sent and skips every light uniform.
    if (stale(U_LIGHTS) && p.location[UN_AMBIENT] >= 0) {
        const ColorValue amb = UnpackColor(state_.rs[rs::AMBIENT]);
        SendUniform(p, UN_AMBIENT, &amb.r);
        // The arrays start zeroed, so slots past the last enabled light upload as zeros.
        float pos[8][3] = {}, dir[8][3] = {}, dif[8][4] = {}, spe[8][4] = {}, am[8][4] = {}, att[8][4] = {}, spot[8][4] = {};
        int n = 0;
        const auto& v = state_.view.m;
        for (size_t i = 0; i < state_.lights.size() && n < kMaxLights; ++i) {
            if (!state_.lights[i].enabled) continue;
            const Light& l = state_.lights[i].light;
            const Vec3& P = l.position;
            // Positions move into view space with the view's translation row; directions use only
            // the 3x3 part and are normalised, a zero-length one staying zero.
            for (int k = 0; k < 3; ++k) pos[n][k] = P.x * v[0][k] + P.y * v[1][k] + P.z * v[2][k] + v[3][k];
            float d[3];
            for (int k = 0; k < 3; ++k) d[k] = l.direction.x * v[0][k] + l.direction.y * v[1][k] + l.direction.z * v[2][k];
            float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            for (int k = 0; k < 3; ++k) dir[n][k] = len > 0 ? d[k] / len : 0.0f;
            memcpy(dif[n], &l.diffuse.r, 16);
            memcpy(spe[n], &l.specular.r, 16);
            memcpy(am[n], &l.ambient.r, 16);
            // A range of 0 or less is sent as 3.0e38, so distance never cuts the light off.
            att[n][0] = l.range > 0 ? l.range : 3.0e38f;
            att[n][1] = l.attenuation0; att[n][2] = l.attenuation1; att[n][3] = l.attenuation2;
            // The spot cone goes out as the cosines of the half angles theta/2 and phi/2, plus
            // falloff.
            spot[n][0] = std::cos(l.theta * 0.5f); spot[n][1] = std::cos(l.phi * 0.5f); spot[n][2] = l.falloff;
            ++n;
        }
        SendUniform(p, UN_LIGHTPOS, &pos[0][0]);
        SendUniform(p, UN_LIGHTDIR, &dir[0][0]);
        SendUniform(p, UN_LIGHTDIFFUSE, &dif[0][0]);
        SendUniform(p, UN_LIGHTSPECULAR, &spe[0][0]);
        SendUniform(p, UN_LIGHTAMBIENT, &am[0][0]);
        SendUniform(p, UN_LIGHTATT, &att[0][0]);
        SendUniform(p, UN_LIGHTSPOT, &spot[0][0]);
    }
    if (stale(U_FOG)) {
        // Fog start and end are stored as float bits in the state words.
        const float range[2] = {BitsFloat(state_.rs[rs::FOGSTART]), BitsFloat(state_.rs[rs::FOGEND])};
        SendUniform(p, UN_FOGPARAMS, range);
        const ColorValue c = UnpackColor(state_.rs[rs::FOGCOLOR]);
        SendUniform(p, UN_FOGCOLOR, &c.r);
    }
    if (stale(U_TFACTOR)) {
        const ColorValue c = UnpackColor(state_.rs[rs::TEXTUREFACTOR]);
        SendUniform(p, UN_TFACTOR, &c.r);
    }
    if (stale(U_ALPHAREF)) {
        // The alpha reference keeps its low 8 bits and is sent unscaled, as 0 to 255.
        const float ref = float(state_.rs[rs::ALPHAREF] & 0xFF);
        SendUniform(p, UN_ALPHAREF, &ref);
    }
    if (stale(U_CLIP)) SendUniform(p, UN_CLIPPLANE, &state_.clip[0][0]);
    if (stale(U_VSCONST)) SendUniform(p, UN_VSCONST, &vsConst_[0][0]);
}

void GLDevice::SendUniform(Program& p, UniformSlot slot, const float* values) {
    const GLint loc = p.location[slot];
    if (loc < 0) return;
    const UniformInfo& u = kUniforms[slot];
    const size_t bytes = size_t(u.floats) * size_t(u.count) * sizeof(float);
    float* held = &p.held[p.offset[slot]];
    // A value already held is not re-sent: the held copy is compared byte for byte.
    if ((p.sent & (1u << slot)) && memcmp(held, values, bytes) == 0) return;
    p.sent |= 1u << slot;
    memcpy(held, values, bytes);
    Audit([&] { return UniformAlreadyHeld(p, slot, values); });
    Count();
    ++stats_.uniformUploads;
    // The float count per element picks the call: 1 to 4 vectors, 9 a 3x3 matrix, anything else a
    // 4x4 matrix.
    switch (u.floats) {
        case 1: glUniform1fv(loc, u.count, values); break;
        case 2: glUniform2fv(loc, u.count, values); break;
        case 3: glUniform3fv(loc, u.count, values); break;
        case 4: glUniform4fv(loc, u.count, values); break;
        case 9: glUniformMatrix3fv(loc, u.count, GL_FALSE, values); break;
        default: glUniformMatrix4fv(loc, u.count, GL_FALSE, values); break;
    }
}

// The state audit's question for a uniform upload: does the program already hold every active
// element of these values?
bool GLDevice::UniformAlreadyHeld(const Program& p, UniformSlot slot, const float* values) {
    const UniformInfo& u = kUniforms[slot];
    float current[16];
    // Array uniforms are checked element by element by name, since each element has its own
    // location; current holds one element, up to a 4x4 matrix.
    for (int i = 0; i < u.count; ++i) {
        GLint loc = p.location[slot];
        if (u.count > 1) {
            char element[32];
            snprintf(element, sizeof element, "%s[%d]", u.name, i);
            loc = glGetUniformLocation(p.name, element);
            if (loc < 0) continue;  // an element the program does not use
        }
        glGetUniformfv(p.name, loc, current);
        if (memcmp(current, values + size_t(i) * size_t(u.floats), size_t(u.floats) * sizeof(float)) != 0) return false;
    }
    return true;
}

}  // namespace gfx
