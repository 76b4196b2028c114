/*
 * Spreads a mission's set-up over the frames of the loading screen, and uses progress both as the
 * bar's length and as the stage reached. Update calls SetUp on the third frame, which builds
 * traffic, pedestrians and the mode from the kind's row and sets progress to 0.1. ReadParameters
 * reads the mission's texts on that same frame. Game::Load then runs once a frame until the game
 * is ready at 0.9, where StartGame initialises and starts the mode. A networked game waits at 0.99
 * for the ready barrier. At 1.0 the screen fades out over four seconds and HandOver starts a
 * random music track and pushes the game. Any failure goes through Abandon.
 */
#include "game/play/MissionLoadingScreen.h"

#include <algorithm>

#include "engine/audio/AudioDevice.h"
#include "engine/core/Debugger.h"
#include "engine/core/EngineServices.h"
#include "engine/core/MLPStack.h"
#include "engine/core/FileStream.h"
#include "engine/core/MenuCanvas.h"
#include "engine/net/ZKClient.h"
#include "engine/net/ZKServer.h"
#include "game/play/Game.h"
#include "game/play/CheckpointMode.h"
#include "game/play/DropRunMode.h"
#include "game/play/FareMissionMode.h"
#include "game/play/FareMode.h"
#include "game/play/TeamMode.h"
#include "game/play/GameKinds.h"
#include "game/play/SpeedBombMode.h"
#include "game/play/MenuExits.h"
#include "game/traffic/NetPedestrianController.h"
#include "game/traffic/PedestrianController.h"
#include "game/traffic/PedestrianManager.h"
#include "platform/sys/Random.h"

namespace {

constexpr uint32_t kFlipRows = 1;

} // namespace

// A slot for the music voice that lives outside any one screen; HandOver replaces what it holds.
AudioVoice*& MusicVoice() {
    static AudioVoice* voice = nullptr;
    return voice;
}

// The group the music joins. It can be null, and every use checks for that first.
VolumeGroup*& MusicGroup() {
    static VolumeGroup* group = nullptr;
    return group;
}

MissionLoadingScreen::MissionLoadingScreen(Game& game, MenuExits* exits, int32_t missionNumber, int32_t episodeNumber,
                                           int32_t thirdValue)
    : MenuScreen(SharedString("Mission"), SharedString("Loading.zkt")),
      mission(missionNumber), episode(episodeNumber), third(thirdValue), game_(game), exits_(exits),
      barrier_(game.client, game.server) {
    // A network game's screen hears the ready messages from now on: a machine that loads faster
    // than the host may send its own before the host's set-up (a message for a channel nobody
    // has registered is dropped, and the host would wait for it for ever).
    barrier_.Register();
    if (MenuCanvas* canvas = GetMenuCanvas()) {
        bar_.reset(canvas->LoadPicture(SharedString("LoadingBar.ZKT"), kFlipRows));
        const SharedString picture = SharedString::Format("Menu\\Mission%d.ZKT", mission);
        // The mission's picture is loaded only when its file exists: mission 4 looks for
        // "Menu\Mission4.ZKT". Without it, Render also skips the briefing.
        if (FileExists(picture)) picture_.reset(canvas->LoadPicture(picture, kFlipRows));
    }
}

MissionLoadingScreen::~MissionLoadingScreen() { barrier_.Unregister(); }

void MissionLoadingScreen::Update() {
    const float dt = game_.engine.FrameTime();
    // The client is updated even after Abandon, so network messages keep being handled.
    if (game_.client) game_.client->Update(dt);
    if (abandoned) return;

    // 0.25 a second, so the fade takes four seconds. The music falls with it, and the menu sounds
    // are silenced at once.
    if (progress == 1.0f) {
        fadeOut = std::min(fadeOut + dt * 0.25f, 1.0f);
        if (AudioVoice* music = MusicVoice()) {
            music->SetVolume(1.0f - fadeOut);
            MenuSoundGroup().SetVolume(0.0f);
        }
        if (fadeOut < 1.0f) return;
        HandOver();
        return;
    }
    // Only StartGame sets 0.99, and only with a client; this waits for the barrier each frame.
    if (progress == 0.99f) {
        barrier_.Update();
        if (barrier_.Released()) progress = 1.0f;
        return;
    }
    ++frame;
    // needSetup is cleared inside SetUp, so it runs once, on the third update.
    if (needSetup && frame >= 3) SetUp();
    // Checked again because SetUp may abandon.
    if (abandoned) return;
    // Runs on the same frame, after SetUp, because it reads the traffic, pedestrians and mode that
    // SetUp made.
    if (needParameters && frame > 2) ReadParameters();
    if (!game_.IsReady()) {
        game_.Load();
        // The bar creeps 0.001 a frame up from SetUp's 0.1, and is held below 0.9 so that only a
        // ready game reaches exactly 0.9.
        progress = std::clamp(progress + 0.001f, 0.0005f, 0.89f);
    } else {
        progress = 0.9f;
    }
    // started keeps StartGame from running twice.
    if (progress == 0.9f && !started && frame > 2) {
        // A game without its world would drive in an empty sky.
        if (game_.world.LoadFailed()) {
            Debugger::Instance().Message("Mission %d: the world could not be loaded; back to the main menu", mission);
            game_.engine.ShowFailure(kTextWorldFailed, "The city could not be loaded", SharedString("Maps\\World.VQW"));
            Abandon();
            return;
        }
        StartGame();
    }
}

void MissionLoadingScreen::SetUp() {
    needSetup = 0;
    // The previous game's objects are cleared before this kind's are built.
    game_.Reset(true);
    game_.loaded = 0;
    // The kind is replaced for good, so that ReadParameters finds the resolved row; "BONUS3" gives
    // 10.
    if (kind == kKindFromKeyword) kind = KindFromKeyword(game_.engine.Text(TextBase() + 1));
    const KindRow* row = FindKindRow(kind);
    if (row) {
        // A gameType of -1 keeps the session's type.
        if (row->gameType >= 0) game_.session.gameType = row->gameType;
        if (row->traffic) {
            game_.traffic = std::make_unique<TrafficManager>(game_.world, game_.vehicles, game_.trafficFleet);
            // The game owns the traffic, and the world keeps a pointer to it.
            game_.world.traffic = game_.traffic.get();
        }
        if (row->pedestrians == PedestrianObject::Manager)
            game_.SetPedestrians(
                std::make_unique<PedestrianManager>(game_.world, game_.pedestrianCrowd, &game_.vehicles, nullptr));
        if (row->pedestrians == PedestrianObject::Controller)
            game_.SetPedestrians(
                std::make_unique<PedestrianController>(game_.world, game_.pedestrianCrowd, &game_.vehicles, nullptr));
        if (row->pedestrians == PedestrianObject::NetController)
            game_.SetPedestrians(
                std::make_unique<NetPedestrianController>(game_.world, game_.pedestrianCrowd, &game_.vehicles, nullptr));
        // Modes join here as their classes land.
        if (row->mode == ModeKind::FreeDrive) game_.SetMode(std::make_unique<FreeDriveMode>(game_));
        if (row->mode == ModeKind::FareMission) game_.SetMode(std::make_unique<FareMissionMode>(game_));
        if (row->mode == ModeKind::DropRun) game_.SetMode(std::make_unique<DropRunMode>(game_));
        if (row->mode == ModeKind::SpeedBomb) game_.SetMode(std::make_unique<SpeedBombMode>(game_));
        if (row->mode == ModeKind::Checkpoint) game_.SetMode(std::make_unique<CheckpointMode>(game_));
        if (row->mode == ModeKind::FareRace) game_.SetMode(std::make_unique<FareMode>(game_));
        if (row->mode == ModeKind::Team) game_.SetMode(std::make_unique<TeamMode>(game_));
        // Every known row sets zone 1; an unknown kind gets no mode and is abandoned below.
        game_.pedestrianZone = 1;
        game_.session.zone = 1;
    }
    if (!game_.mode) {
        Debugger::Instance().Message("Mission %d has no game mode", mission);
        game_.engine.ShowFailure(kTextMissionFailed, "This mission cannot be played");
        Abandon();
        return;
    }
    if (row && row->network) {
        barrier_.Register();
        // The host decides the traffic: its spawns and despawns reach every machine on 118.
        game_.vehicles.client = game_.client;
        game_.vehicles.server = game_.server;
        // The traffic is added to both client and server when each exists; the world's object
        // channel goes only to the client.
        if (game_.traffic && game_.client) game_.client->AddChannel(game_.traffic.get());
        if (game_.traffic && game_.server) game_.server->AddChannel(game_.traffic.get());
        if (game_.client) game_.client->AddChannel(&game_.world.objectChannel);
        // The host decides the currency pedestrians too, on 102.
        if (auto* crowd = dynamic_cast<NetPedestrianController*>(game_.pedestrians.get())) {
            if (game_.client) game_.client->AddChannel(crowd);
            if (game_.server) game_.server->AddChannel(crowd);
        }
        // Only multiplayer modes connect; the others skip this.
        if (auto* network = dynamic_cast<MultiplayerMode*>(game_.mode.get())) network->Connect(game_.client, game_.server);
        // The team game boards the local car from the currency pedestrians the crowd placed.
        if (auto* team = dynamic_cast<TeamMode*>(game_.mode.get()))
            if (auto* crowd = dynamic_cast<NetPedestrianController*>(game_.pedestrians.get()))
                team->SetCurrencyFares(&crowd->active);
    }
    progress = 0.1f;
}

void MissionLoadingScreen::ReadParameters() {
    needParameters = 0;
    const int32_t b = TextBase();
    // Text +3 is the time of day, +4 the traffic density and +5 the pedestrian density. Each
    // density is set only when its object exists.
    game_.session.timeOfDay = LightSet::ClampTimeOfDay(game_.engine.Text(b + 3).ToInt(0));
    game_.session.mission = mission;
    game_.session.episode = episode;
    // The language may forbid blood (text 666, "No blood").
    game_.session.bloodEnabled = game_.BloodEnabled() ? 1 : 0;
    if (game_.traffic) game_.traffic->density = float(game_.engine.Text(b + 4).ToFloat());
    if (game_.pedestrians) game_.pedestrians->density = float(game_.engine.Text(b + 5).ToFloat());
    // The two mode parameters of the kinds that take them: a time and a count or a name.
    const KindRow* row = FindKindRow(kind);
    if (!row || !row->modeParameters) return;
    const SharedString six = game_.engine.Text(b + 6), seven = game_.engine.Text(b + 7);
    // A mode of neither of these types takes nothing, even when its row asks for the parameters.
    if (auto* run = dynamic_cast<DropRunMode*>(game_.mode.get())) {
        run->timeLeft = float(six.ToFloat());
        run->dropsRequired = seven.ToInt();
    }
    if (auto* bomb = dynamic_cast<SpeedBombMode*>(game_.mode.get())) {
        bomb->timeLeft = float(six.ToFloat());
        bomb->targetName = seven;
    }
}

void MissionLoadingScreen::StartGame() {
    started = 1;
    game_.Reset(false);
    GameMode& mode = *game_.mode;
    // Init builds the car select, so the failure flag is read only after it.
    mode.Init();
    if (game_.carSelectFailed) {
        game_.engine.ShowFailure(kTextCarsFailed, "No car could be built from the car files", SharedString("Vehicles"));
        Abandon();
        return;
    }
    // Set again after Init, because a mode's own Init, such as the free drive's, does not set
    // them.
    mode.started = 0;
    mode.loaded = 1;
    mode.Start();
    // frame back at 0.
    frame = 0;
    if (game_.client) {
        progress = 0.99f;
        // This machine's ready is sent, and the wait at 0.99 lasts until the barrier releases.
        barrier_.SendReady();
    } else {
        progress = 1.0f;
    }
}

void MissionLoadingScreen::Abandon() {
    // Set first, so that later updates stop before any set-up step; Reset(true) discards whatever
    // was built.
    abandoned = true;
    game_.Reset(true);
    if (exits_) exits_->ReturnToMainPage();
}

void MissionLoadingScreen::HandOver() {
    // The barrier stops hearing ready messages once the game takes over.
    barrier_.Unregister();
    AudioDevice* sound = game_.engine.sound;
    if (AudioVoice*& old = MusicVoice()) {
        // The old track is stopped, rewound, taken out of the group, released to the device (or
        // deleted without one), and the slot is emptied.
        old->Stop();
        old->Rewind();
        if (MusicGroup()) MusicGroup()->RemoveChild(old);
        if (sound) sound->ReleaseVoice(old);
        else delete old;
        old = nullptr;
    }
    // No track in the tree: the game just runs without music.
    const std::vector<SharedString> tracks = ListFiles(SharedString("Audio\\*.OGG"), false);
    if (!tracks.empty() && sound) {
        // With 3 tracks, a random value of 10 picks index 1.
        const SharedString& track = tracks[size_t(plat::EngineRand()) % tracks.size()];
        AudioVoice* voice = sound->CreateSound(SharedString::Format("Audio\\%s", track.c_str()), false, true, false);
        if (voice) {
            if (MusicGroup()) MusicGroup()->AddChild(voice);
            voice->Play(true);
            MusicVoice() = voice;
        }
    }
    game_.volumeFade = Game::kVolumeFadeStart;
    // Without a state stack, the game is not pushed.
    if (game_.engine.states) game_.engine.states->PushMLP(&game_);
}

void MissionLoadingScreen::Render() {
    MenuCanvas* canvas = GetMenuCanvas();
    if (!canvas) return;
    canvas->Clear(1);
    if (MenuPicture* background = Background()) canvas->DrawSpriteAnchored(background, nullptr, 17, Vector2{0, 0}, 17, nullptr, 0);
    if (bar_) {
        // The bar is cropped to progress: a 400-pixel bar at 0.5 shows 200 pixels.
        const Rect source{0, 0, int32_t(float(bar_->Width()) * progress), bar_->Height()};
        canvas->DrawSpriteAnchored(bar_.get(), &source, 20, Vector2{0, -14}, 20, nullptr, 0);
    }
    if (picture_) {
        // The briefing in the game's 10-point font.
        const Font* font = game_.HudFont(10);
        float y = 70.0f;
        // Briefing texts 21..24, each centred on x 400, with 1.25 times the font size between
        // lines.
        for (int32_t i = 21; i <= 24; ++i) {
            const SharedString line = game_.engine.Text(TextBase() + i);
            const float width = float(canvas->TextWidth(font, line));
            canvas->DrawText(line, Vector2{400.0f - width / 2.0f, y}, 9, nullptr, font, false);
            y += float(canvas->FontSize(font)) * 1.25f;
        }
        canvas->DrawSpriteAnchored(picture_.get(), nullptr, 18, Vector2{0, 0}, 18, nullptr, 0);
    }
    if (fadeOut > 0.0f) {
        Color black;
        // fadeOut 0.5 gives an alpha of 127.
        black.Set(0, 0, 0, uint8_t(fadeOut * 255.0f));
        canvas->FillScreen(black);
    }
}
