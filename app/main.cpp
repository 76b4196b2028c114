// The program's entry: joins the arguments into the one command line the start-up parses,
// runs the start-up, main loop and shut-down, and ends the process.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <malloc.h>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "engine/audio/AudioDevice.h"
#include "engine/core/Debugger.h"
#include "engine/core/Engine.h"
#include "engine/core/InputDevice.h"
#include "engine/core/MLP.h"
#include "engine/core/StartUp.h"
#include "engine/render/ConsoleCanvas.h"
#include "engine/render/D3D8RenderFacility.h"
#include "engine/render/Font.h"
#include "engine/render/IntroCanvas.h"
#include "engine/render/RenderMenuCanvas.h"
#include "engine/render/TextDraw.h"
#include "game/frontend/FrontEnd.h"
#include "platform/font/FontFace.h"
#include "platform/gfx/ProgramCache.h"
#include "platform/sys/Paths.h"
#include "platform/window/Window.h"

namespace {

// The program's folder in the user's cache folder; empty when there is none.
std::string CacheFolder() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache && *cache == '/') return std::string(cache) + "/metrofare";
    const char* home = std::getenv("HOME");
    if (home && *home == '/') return std::string(home) + "/.cache/metrofare";
    return {};
}

// fontconfig's answers for the menus' fonts, kept in the user's cache folder between runs:
// reading its configuration is a good part of a start-up.
std::string FontMatchesPath() {
    const std::string folder = CacheFolder();
    return folder.empty() ? folder : folder + "/font-matches";
}

// At most 1 MiB; the vector is sized to the file, not to the limit, since each byte of it is
// zero-filled before the read.
std::vector<uint8_t> ReadSmallFile(const std::string& path) {
    constexpr std::streamsize kLimit = 1 << 20;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    const std::streamsize size = std::min<std::streamsize>(in.tellg(), kLimit);
    if (size <= 0) return {};
    in.seekg(0);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), size);
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

// Once the first frame is up: the answers again, when fontconfig was asked anything new.
void KeepFontMatches(const std::string& path, const std::vector<uint8_t>& kept) {
    if (path.empty() || plat::FontconfigQuestions() == 0) return;
    const std::vector<uint8_t> bytes = plat::SaveFontMatches();
    if (bytes == kept) return;
    std::error_code made;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), made);
    // Written whole or not at all; a cache folder that cannot be written only costs the next
    // start-up fontconfig's configuration again, so the failure is a note, not an error.
    std::string error;
    if (!plat::ReplaceSharedFile(path, bytes.data(), bytes.size(), error))
        Debugger::Instance().Log(3, "FONT: fontconfig's answers not kept in %s: %s", path.c_str(), error.c_str());
}

// The main thread's heap in huge pages. The GL driver's compiler and code generator fill tens
// of megabytes of it with small blocks at the first draws, and where each 4 KiB page costs a
// fault of its own (a virtual machine's are dear) the faults took more of a first frame than
// the drawing. The heap grows by a large step and keeps it (untouched pages cost nothing), the
// blocks that were mapped one by one above 128 KiB come from it up to the 32 MiB where the C
// library's own moving threshold stops, and its range is marked for huge pages, which the
// kernel then maps 2 MiB at a fault.
void HeapInHugePages() {
#if defined(__linux__) && defined(M_TOP_PAD) && !defined(__SANITIZE_ADDRESS__)
    constexpr size_t kStep = size_t(64) << 20;
    constexpr size_t kHuge = size_t(2) << 20;
    if (mallopt(M_MMAP_THRESHOLD, 32 << 20) == 0 || mallopt(M_TOP_PAD, int(kStep)) == 0 ||
        mallopt(M_TRIM_THRESHOLD, int(2 * kStep)) == 0)
        return;
    // A block larger than what is left of the heap makes it grow now, by the step.
    void* block = std::malloc(kHuge);
    if (!block) return;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + kHuge - 1) & ~uintptr_t(kHuge - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(sbrk(0)) & ~uintptr_t(kHuge - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    std::free(block);
#endif
}

} // namespace

int main(int argc, char** argv) {
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) commandLine += ' ';
        commandLine += argv[i];
    }
    // SIGINT and SIGTERM close the program through the same path as closing its window.
    plat::InstallQuitSignals();
    HeapInHugePages();

    static const std::string fontMatchesPath = FontMatchesPath();
    static const std::vector<uint8_t> keptFontMatches =
        fontMatchesPath.empty() ? std::vector<uint8_t>() : ReadSmallFile(fontMatchesPath);
    plat::LoadFontMatches(keptFontMatches.data(), keptFontMatches.size());
    // The fonts' glyph sheets, drawn once and kept: FreeType's hinting and drawing of the
    // menus' three sheets is another good part of a start-up.
    // The GL programs as the driver's binaries: the GL compiler's set-up at the first compile
    // is another.
    if (const std::string folder = CacheFolder(); !folder.empty()) {
        SetGlyphSheetFolder(folder + "/glyphs");
        // Sheets drawn before the first frame are written after it: each is a file replaced
        // whole and flushed to disk, which the first menu frame need not wait for.
        HoldGlyphSheetWrites();
        gfx::SetProgramCacheFile(folder + "/gl-programs");
    }
    // The menus' two fonts are drawn into memory on a worker while the window and the device
    // are made; the fonts made from them take them (or draw them, should the worker not have).
    // The windowing system starts first: X's input method reads its compose table a character
    // at a time, which a second thread would make slow (see RunApplication).
    plat::InitVideo();
    PrepareFontSheets({DefaultFontRequest(), FrontEnd::SmallFontRequest()});

    StartUpServices services;
    // Whether the frame about to run draws a page (one still loading draws nothing).
    static bool drawsPage = false;
    services.beforeFrame = [](ZKEngine& engine) {
        drawsPage = engine.currentMLP && engine.currentMLP->IsReady();
    };
    services.afterFrame = [](ZKEngine& engine) {
        // The joysticks start once the first page is up: SDL's scan of the system's devices
        // then costs a menu frame, not the wait for the first one.
        static bool joysticksAsked = false;
        if (!joysticksAsked && drawsPage && engine.input) {
            joysticksAsked = true;
            engine.input->GetJoystickCount();
        }
        static bool kept = false;
        if (kept) return;
        kept = true;
        // Both fonts have taken their sheets by now; one never made lets its sheet go.
        ForgetPreparedFontSheets();
        KeepFontMatches(fontMatchesPath, keptFontMatches);
        KeepHeldGlyphSheets();
    };
    // The facility makes its own parts once its device exists.
    services.createRenderer = CreateRenderer;
    // The intro's drawing, made with the other canvases once the device exists.
    static std::unique_ptr<RenderIntroCanvas> introCanvas;
    // "Missing.ZKT", the default font, the counter texts, the console's and the menus' drawing.
    services.loadDefaultResources = [](ZKEngine& engine) {
        LoadDefaultRenderResources(engine);
        InstallConsoleCanvas(engine);
        InstallMenuCanvas(engine);
        if (engine.renderer) introCanvas = std::make_unique<RenderIntroCanvas>(*engine.renderer);
    };
    // "Intro.AVI" in the window, silent with -S.
    services.playIntro = [](ZKEngine& engine, bool sound) {
        IntroMovie movie(SharedString("Intro.AVI"), introCanvas.get(), sound);
        if (engine.window) movie.Play(*engine.window);
    };
    services.createAudioDevice = [](int type) -> AudioDevice* { return CreateAudioDevice(type); };
    // The menus, the settings and the game, made on the engine's services once the engine has
    // its devices; the start-up makes its main page the root.
    std::unique_ptr<FrontEnd> frontEnd;
    services.createFrontEnd = [&frontEnd](const EngineServices& engine) -> FrontEndServices* {
        frontEnd = std::make_unique<FrontEnd>(engine);
        return frontEnd.get();
    };
    // The pages, the game and the music hold the devices' textures, meshes and voices: they go
    // (each screen's load finished first) while the devices still exist, however the loop
    // ended. The settings stay for the write at shut-down.
    services.beforeShutdown = [&frontEnd](ZKEngine&) {
        if (frontEnd) frontEnd->Release();
    };
    // Closed by a signal, the program keeps only the career a game reached, for the settings.
    services.beforeSignalledExit = [&frontEnd](ZKEngine&) {
        if (frontEnd) frontEnd->TakeCareerFromGame();
    };

    const int code = RunApplication(SharedString(commandLine.c_str()), services);

    // Detached threads (MLP loads, sound) may still run: end without static destructors.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
}
