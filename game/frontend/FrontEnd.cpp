/*
 * Builds and owns the whole menu front end: its pages, fonts, the Game object, its loading and
 * score screens, and the settings. CreateFrontEnd builds everything once, wiring pages to each
 * other and to settings options, and publishes the instance through g_frontEnd. Release tears this
 * down in a fixed order. It first makes the state stack forget every owned screen, then frees the
 * music, the pages, the loading screen and the game, and finally the fonts and shared menu
 * resources. In between, the service methods move the career between settings and game, push the
 * mission loading screen, and replace the score and ending screens.
 */
#include "game/frontend/FrontEnd.h"

#include <algorithm>

#include "engine/audio/AudioDevice.h"
#include "engine/core/Debugger.h"
#include "engine/core/MLPStack.h"
#include "engine/core/ExitButton.h"
#include "engine/core/KeyBindWidget.h"
#include "engine/core/MenuCanvas.h"
#include "engine/core/MenuResources.h"
#include "engine/core/MenuWidgets.h"
#include "engine/core/SliderWidget.h"
#include "engine/core/TextEditWidget.h"
#include "engine/render/RenderFacility.h"
#include "engine/render/Font.h"
#include "engine/net/ZKClient.h"
#include "engine/net/ZKServer.h"
#include "game/frontend/ChatWidget.h"
#include "game/frontend/CreditsScreen.h"
#include "game/frontend/EndScreen.h"
#include "game/frontend/EndingScreen.h"
#include "game/frontend/FrontEndPage.h"
#include "game/frontend/GameOptions.h"
#include "game/frontend/MpScoreScreen.h"
#include "game/frontend/MpSelectScreen.h"
#include "game/frontend/MpStartScreen.h"
#include "game/frontend/OptionPages.h"
#include "game/frontend/SinglePlayerPage.h"
#include "game/frontend/SpScoreScreen.h"
#include "game/play/Game.h"
#include "game/play/MissionLoadingScreen.h"
#include "game/vehicles/CarCatalogue.h"
#include "game/vehicles/CarDefinition.h"

namespace {

// Set by CreateFrontEnd; Release clears it only while it still points at the instance being
// released.
FrontEnd* g_frontEnd = nullptr;

// Language texts the front end reads besides the captions.
constexpr int32_t kTextUnlockCommand = 1014;
constexpr int32_t kTextUnlocked = 1001;
// The episode the unlock command opens.
constexpr int32_t kUnlockedEpisode = 5;

// The main page's slide-ins: its bars and buttons come in from the right, each bar 20 pixels
// left of its button.
constexpr float kMainSlideSpeed = 30.0f;
// Each point places a bar, and its button sits 20 pixels further right at the same height. The
// first bar at (440, 215) gives a button at (460, 215).
constexpr Point2i kMainBars[FrontEnd::kMainWidgetCount] = {{440, 215}, {490, 265}, {515, 315},
                                                          {530, 365}, {525, 415}, {500, 465}};
constexpr int32_t kBarToButton = 20;

// The key rows of the controls page: caption and the stored action, in screen order.
struct ControlRow {
    int32_t caption;
    StoredAction action;
};
constexpr ControlRow kControlRows[] = {
    {140, StoredAction::Accelerate}, {141, StoredAction::SteerLeft},   {142, StoredAction::SteerRight},
    {143, StoredAction::Brake},      {144, StoredAction::Handbrake},   {147, StoredAction::UseSpecial},
    {155, StoredAction::FireWeapon}, {150, StoredAction::LookBack},    {156, StoredAction::Confirm},
    {151, StoredAction::Respawn},    {149, StoredAction::ToggleSwitch}, {6012, StoredAction::DropPassenger},
};

// One text per id, in the order given.
std::vector<SharedString> Texts(const EngineServices& engine, std::initializer_list<int32_t> ids) {
    std::vector<SharedString> out;
    for (int32_t id : ids) out.push_back(engine.Text(id));
    return out;
}

// "%d %s" for n = first..last after the named items.
std::vector<SharedString> CountItems(const EngineServices& engine, std::initializer_list<int32_t> named, int32_t first,
                                     int32_t last, int32_t unitText) {
    // For example, first 2 and last 4 give the named texts followed by "2 unit", "3 unit" and "4
    // unit".
    std::vector<SharedString> out = Texts(engine, named);
    const SharedString unit = engine.Text(unitText);
    for (int32_t n = first; n <= last; ++n) out.push_back(SharedString::Format("%d %s", n, unit.c_str()));
    return out;
}

// A choice over a list that may be empty: with nothing to choose the option chooses none.
ChoiceWidget* Choice(const EngineServices& engine, int32_t caption, const std::vector<SharedString>& items,
                     MenuOption* option, const Font* font = nullptr, bool keepHigherValues = false) {
    // With no items, the option is set to -1 so that it chooses none.
    if (items.empty()) option->cachedInt = -1;
    return new ChoiceWidget(engine.Text(caption), items, option, font, keepHigherValues);
}

class UnlockCommand : public ConsoleCommand {
public:
    UnlockCommand(const SharedString& commandName, FrontEnd& frontEnd) : ConsoleCommand(commandName), frontEnd_(frontEnd) {}
    // The career goes to the game before the write, so a later TakeCareerFromGame does not bring
    // back the old furthest episode.
    void Execute(const SharedString&) override {
        frontEnd_.settings.furthestEpisode = kUnlockedEpisode;
        frontEnd_.GiveCareerToGame();
        frontEnd_.settings.Write(SharedString(kDefaultSettingsPath));
        Debugger::Instance().Print(frontEnd_.Text(kTextUnlocked));
    }

private:
    FrontEnd& frontEnd_;
};

} // namespace

FrontEnd::FrontEnd(const EngineServices& engine_) : engine(engine_), settings(engine_) {
    // Binding changes are saved from construction on. The destructor turns this off only after
    // Release.
    settings.SaveOnBindingChanges(true);
}

FrontEnd::~FrontEnd() {
    Release();
    settings.SaveOnBindingChanges(false);
}

void FrontEnd::Release() {
    if (g_frontEnd == this) g_frontEnd = nullptr;
    // The career the game reached is kept for the settings written at shut-down.
    TakeCareerFromGame();
    // The engine no longer shows or returns to any screen about to be deleted.
    if (engine.states && built_) {
        // Matches any screen this object owns, including every page in ownedScreens_. A null
        // screen never matches.
        auto owned = [this](const MLP* screen) {
            if (!screen) return false;
            if (screen == game.get() || screen == loadingScreen_.get() || screen == scoreScreen_.get() ||
                screen == endingScreen_.get() || screen == endScreen_.get())
                return true;
            for (const auto& page : ownedScreens_)
                if (page.get() == screen) return true;
            return false;
        };
        // Only after CreateFrontEnd has built the screens, since before that nothing owned can be
        // on the stack.
        engine.states->ForgetMLPs(owned);
    }
    // The one music voice: the intro's, or a game's once a game has begun.
    if (AudioVoice*& music = MusicVoice()) {
        music->Stop();
        if (MusicGroup()) MusicGroup()->RemoveChild(music);
        if (engine.sound) engine.sound->ReleaseVoice(music);
        else delete music;
        music = nullptr;
    }
    introVoice = nullptr;
    // Cleared before the game is freed below, because it points at the game's camera.
    settings.viewDistance.camera = nullptr;
    unlockCommand_.reset();
    ReleasePage(scoreScreen_, engine.mainThreadTasks);
    ReleasePage(endingScreen_, engine.mainThreadTasks);
    ReleasePage(endScreen_, engine.mainThreadTasks);
    ReleasePage(mpScoreScreen_, engine.mainThreadTasks);
    // Pages still loading are freed once their init has ended.
    for (std::unique_ptr<MLP>& page : ownedScreens_) ReleasePage(page, engine.mainThreadTasks);
    ownedScreens_.clear();
    // These raw pointers only name pages owned by ownedScreens_, which are now released.
    mainPage = optionsPage = nullptr;
    mpSelectScreen = nullptr;
    mpStartScreen = nullptr;
    videoPage = nullptr;
    audioPage = nullptr;
    controlsPage = nullptr;
    singlePlayerPage = nullptr;
    creditsScreen = nullptr;
    missionLoadingScreen = nullptr;
    // The loading screen is built on a reference to the game, so it goes before the game does.
    ReleasePage(loadingScreen_, engine.mainThreadTasks);
    ReleasePage(game, engine.mainThreadTasks);
    // After the pages: their widgets draw with it.
    smallFont.reset();
    creditsFont.reset();
    // The shared pictures and menu resources exist only once built, so an unbuilt front end skips
    // this.
    if (built_) {
        FrontEndPage::ReleaseSharedPictures();
        // The menus' shared voices and pictures too: the devices that made them are about to go.
        ReleaseMenuResources();
    }
    built_ = false;
}

FrontEnd* FrontEnd::Get() { return g_frontEnd; }

// Made at the first call after building, and only with a renderer; until then, and after Release,
// this returns null.
const Font* FrontEnd::CreditsFont() {
    if (!creditsFont && built_)
        if (RenderFacility* renderer = engine.renderer)
            creditsFont.reset(
                Font::Create(renderer->GetTextureManager(), kFontAll, SharedString("Arial"), 20, true, false));
    return creditsFont.get();
}

// ---------------------------------------------------------------------------------------------
// Building

MLP* FrontEnd::CreateFrontEnd() {
    // A second call builds nothing and returns the existing main page.
    if (built_) return mainPage;
    built_ = true;
    g_frontEnd = this;
    game = std::make_unique<Game>(engine, this, this);
    // Sound groups 0, 1 and 2 are effects, speech and ambient, the same order that
    // ApplyGameVideoMode uses for soundLevels.
    game->soundGroups[0] = &EffectsVolumeGroup();
    game->soundGroups[1] = &SpeechVolumeGroup();
    game->soundGroups[2] = &AmbientVolumeGroup();
    // The cars' engine, tyre and splash voices are in-game effects.
    game->vehicles.effectsVolume = game->soundGroups[0];
    MusicGroup() = &MusicVolumeGroup();
    settings.viewDistance.camera = &game->camera;
    // Without a renderer there is no small font, and every widget given smallFont gets null.
    if (RenderFacility* renderer = engine.renderer) {
        const FontSheetRequest font = SmallFontRequest();
        smallFont.reset(Font::Create(renderer->GetTextureManager(), font.sets, SharedString(font.face), font.size,
                                     font.bold, font.underline));
    }
    // Pages must exist before any Build step fills them. BuildMainPage also needs their pointers
    // as link targets, and BuildPages needs the small font made above for the controls page.
    BuildPages();
    BuildMainPage();
    BuildSinglePlayerPage();
    BuildVideoPage();
    BuildAudioPage();
    BuildControlsPage();
    BuildMpSelectScreen();
    BuildMpStartScreen();

    // -J: no single-player games and no hosting.
    if (FrontEndOptionFlag()) {
        mainPage->widgets[kSinglePlayerLink]->SetEnabled(false);
        mpSelectScreen->widgets[kHostButton]->SetEnabled(false);
    }
    // No game runs yet.
    SetResumeEnabled(false);

    // The stored car choice indexes the car catalogue (its names are enough to count it).
    settings.carCount = int32_t(CarCatalogue::Instance().EntryNames().size());
    settings.Init();
    // From here on the game holds the career and every write takes it from there.
    GiveCareerToGame();
    RegisterUnlockCommand();
    StartIntroMusic();
    return mainPage;
}

void FrontEnd::BuildPages() {
    // Makes a plain page that ownedScreens_ owns. The typed pages below are added to the same list
    // by hand.
    auto page = [this](const char* screenName, const char* background) {
        auto* made = new FrontEndPage(engine, SharedString(screenName), SharedString(background));
        ownedScreens_.emplace_back(made);
        return made;
    };
    mainPage = page("Main", "");
    singlePlayerPage = new SinglePlayerPage(*this);
    ownedScreens_.emplace_back(singlePlayerPage);
    mpSelectScreen = new MpSelectScreen(*this);
    ownedScreens_.emplace_back(mpSelectScreen);
    mpStartScreen = new MpStartScreen(*this);
    ownedScreens_.emplace_back(mpStartScreen);
    optionsPage = page("Options", "");
    videoPage = new VideoPage(engine);
    ownedScreens_.emplace_back(videoPage);
    audioPage = new AudioPage(engine);
    ownedScreens_.emplace_back(audioPage);
    controlsPage = new ControlsPage(engine, smallFont.get());
    ownedScreens_.emplace_back(controlsPage);
    // All three option pages tab between the same three pages and back to the main page.
    for (OptionPage* option : {static_cast<OptionPage*>(videoPage), static_cast<OptionPage*>(audioPage),
                               static_cast<OptionPage*>(controlsPage)})
        option->SetTabTargets(videoPage, audioPage, controlsPage, mainPage);
    // A null line font means the credit lines use the engine's font.
    creditsScreen = new CreditsScreen(*this, nullptr);
    ownedScreens_.emplace_back(creditsScreen);
}

void FrontEnd::BuildMainPage() {
    FrontEndPage& page = *mainPage;
    const struct {
        int32_t caption;
        MLP* target;
    } links[] = {{66200, singlePlayerPage},
                 {66201, mpSelectScreen},
                 {66203, game.get()},
                 {66204, videoPage},
                 {66205, creditsScreen}};
    // Each entry before the exit button becomes a link to its target, using mainLinkOptions at the
    // same index. The exit button takes mainLinkOptions[kExitButton].
    for (int32_t i = 0; i < kExitButton; ++i)
        page.AddWidget(new LinkButton(Text(links[i].caption), links[i].target, &mainLinkOptions[i], nullptr));
    page.AddWidget(new ExitButton(Text(66206), &mainLinkOptions[kExitButton]));
    page.widgets[kCreditsLink]->SetEnabled(true);
    // Escape presses the widget at kResumeLink.
    page.AddHotKey(FrontEndPage::kEscapeKey, kResumeLink);

    const SharedString edges[4] = {SharedString("HorizontalBar.zkt"), SharedString("HorizontalBar.zkt"),
                                   SharedString("VerticalBar.zkt"), SharedString("VerticalBar.zkt")};
    page.boxFrame.SetPictures(SharedString("Corner.zkt"), edges, Color::FromBytes(0, 0, 0, 127));

    // One bar per kMainBars entry, all sliding in from the right at the same speed.
    for (const Point2i& bar : kMainBars)
        page.pictureSlides.AddPicture(SharedString("balk.zkt"), float(bar.x), float(bar.y), SlideFrom::Right,
                                      kMainSlideSpeed, 0.0f);
    // Widget i slides to 20 pixels right of bar i, so only the first kMainWidgetCount widgets
    // slide.
    for (int32_t i = 0; i < kMainWidgetCount; ++i)
        page.widgetSlides.AddWidget(page.widgets[size_t(i)], kMainBars[i].x + kBarToButton, kMainBars[i].y,
                                    SlideFrom::Right, kMainSlideSpeed, 0.0f);
}

void FrontEnd::BuildSinglePlayerPage() { singlePlayerPage->Fill(); }

void FrontEnd::BuildVideoPage() {
    FrontEndPage& page = *videoPage;
    RenderFacility* renderer = engine.renderer;

    // Without a renderer, the device list stays empty and Choice sets the display device to none.
    std::vector<SharedString> devices;
    if (renderer) {
        for (const AdapterRecord& adapter : renderer->Adapters()) devices.push_back(adapter.description);
        settings.displayMode.SetModes(renderer->Modes());
    }

    page.AddWidget(Choice(engine, 66405, devices, &settings.displayDevice));
    page.AddWidget(Choice(engine, 66406, settings.displayMode.modes, &settings.displayMode));
    page.AddWidget(Choice(engine, 66407, Texts(engine, {66400, 66401, 66402}), &settings.textureLevel));
    page.AddWidget(Choice(engine, 66408, Texts(engine, {520, 521}), &settings.carEffect));
    // Off and on; the settings file may hold 2 and 3 as well (more of the city in the
    // reflection), which show as on and are kept.
    page.AddWidget(Choice(engine, 66409, Texts(engine, {640, 641}), &settings.environmentMap, nullptr, true));
    page.AddWidget(new SliderWidget(Text(66410), &settings.viewDistance));
    page.AddWidget(Choice(engine, 66411, Texts(engine, {530, 531, 532, 533}), &settings.detailLevel));
    auto* back = new BackButton(SharedString(""), &settings.videoBack);
    page.AddWidget(back);

    // The back button is taken out of keyboard focus and the first row is disabled. Layout comes
    // last, once every row has been added.
    back->flags &= ~Widget::kFocusable;
    page.backPictureShown = true;
    page.widgets[0]->SetEnabled(false);
    page.LayOutOptionRows();
}

void FrontEnd::BuildAudioPage() {
    FrontEndPage& page = *audioPage;
    ChoiceWidget* rate = Choice(engine, 66500, settings.sampleRate.items, &settings.sampleRate);
    ChoiceWidget* voices = Choice(engine, 66501, settings.voiceCount.items, &settings.voiceCount);
    SliderWidget* sliders[4] = {new SliderWidget(Text(100), &settings.effectsVolume),
                                new SliderWidget(Text(101), &settings.speechVolume),
                                new SliderWidget(Text(102), &settings.ambientVolume),
                                new SliderWidget(Text(103), &settings.musicVolume)};
    // Choices are added before sliders, so the rows read sample rate, voices, the four volumes,
    // then back.
    for (ChoiceWidget* choice : {rate, voices}) {
        choice->valueX = 150;
        choice->valueY = 0;
        page.AddWidget(choice);
    }
    for (SliderWidget* slider : sliders) {
        slider->barX = 150;
        slider->barY = 0;
        page.AddWidget(slider);
    }
    page.AddWidget(new BackButton(SharedString(""), &settings.audioBack));
    page.LayOutOptionRows();
}

void FrontEnd::BuildControlsPage() {
    ControlsPage& page = *controlsPage;
    for (const ControlRow& control : kControlRows) {
        // Every row edits scheme 0's binding for its action.
        ActionBinding* binding = &GameSettings::Binding(0, control.action);
        page.AddRow(new KeyBindWidget(Text(control.caption), binding), binding);
    }
    // The keyboard scheme is the one in use. The page's default keys go in first; the settings,
    // read or set to their defaults next, replace them.
    page.SelectScheme(0);
    for (int32_t scheme = 0; scheme < kControlSchemeCount; ++scheme) page.ResetBindings(scheme);
}

void FrontEnd::BuildMpSelectScreen() {
    MpSelectScreen& page = *mpSelectScreen;
    const Font* small = smallFont.get();
    // The select screen's options forward to it: a row press joins the selected host, the host
    // button hosts, and a new address value starts enumeration at that address.
    hostRowAction.execute = [&page] { page.JoinSelected(); };
    hostAction.execute = [&page] { page.Host(); };
    hostAddress.setValue = [&page](const void* value) { page.Enumerate(*static_cast<const SharedString*>(value)); };
    const int32_t columns[4] = {145, 225, 345, 395};
    // Host rows stack 16 pixels apart from y 180, each with four empty column texts at the column
    // offsets, and all start disabled.
    for (int32_t k = 0; k < kHostRows; ++k) {
        auto* row = new Button(SharedString(""), &hostRowAction, small);
        row->SetPosition({190, 180 + 16 * k}, false);
        row->SetEnabled(false);
        for (int32_t x : columns) row->texts.push_back({SharedString(""), x, 0, small});
        page.AddWidget(row);
    }
    auto* heading = new LabelWidget(Text(200), false, small);
    heading->SetPosition({190, 155}, false);
    for (int32_t i = 0; i < 4; ++i) heading->texts.push_back({Text(201 + i), columns[i], 0, small});
    page.AddWidget(heading);
    auto* host = new Button(Text(205), &hostAction, small);
    host->SetPosition({185, 475}, false);
    page.AddWidget(host);
    auto* address = new TextEditWidget(Text(206), &hostAddress, small, small);
    address->SetPosition({340, 475}, false);
    // The value starts 5 pixels after the caption's width, so the caption and value never overlap.
    address->valueX = int32_t(menu_detail::TextWidth(nullptr, address->caption) + 5.0);
    address->maxWidth = 185;
    page.AddWidget(address);
    auto* notice = new LabelWidget(SharedString(""), false, small);
    notice->SetPosition({190, 450}, false);
    page.AddWidget(notice);
    auto* back = new BackButton(SharedString("<<"), &mpSelectBack);
    back->SetPosition({650, 475}, false);
    page.AddWidget(back);
    // Hot keys refer to widgets by index, so the order of AddWidget calls above decides what they
    // press.
    page.AddHotKey(FrontEndPage::kEscapeKey, kMpSelectBack);
    page.AddHotKey(FrontEndPage::kBackspaceKey, kMpSelectBack);
}

void FrontEnd::BuildMpStartScreen() {
    MpStartScreen& page = *mpStartScreen;
    const Font* small = smallFont.get();
    // The option value pointers are read as a SharedString or an int32_t, depending on the option.
    auto text = [](const void* value) { return *static_cast<const SharedString*>(value); };
    auto number = [](const void* value) { return *static_cast<const int32_t*>(value); };
    for (ActionOption& row : lobbyPlayerOptions)
        row.setValue = [&page, text](const void* value) { page.SetPlayerName(text(value)); };
    lobbySessionName.setValue = [&page, text](const void* value) { page.SetSessionName(text(value)); };
    lobbyFirstSetting.setValue = [&page, number](const void* value) { page.SetFirstSetting(number(value)); };
    lobbySecondSetting.setValue = [&page, number](const void* value) { page.SetSecondSetting(number(value)); };
    lobbyTeam.setValue = [&page, number](const void* value) { page.SetTeam(number(value)); };
    lobbyGameType.setValue = [&page, number](const void* value) { page.SetGameType(number(value)); };
    lobbyStart.execute = [&page] { page.StartGame(); };
    // The back button hands its option 0 before it pops the lobby.
    lobbyBack.setValue = [&page](const void* value) {
        if (*static_cast<const uint8_t*>(value) == 0) page.Leave();
    };
    // Player rows stack 16 pixels apart from y 180, are limited to 140 pixels and start disabled.
    for (int32_t k = 0; k < kLobbyPlayers; ++k) {
        auto* row = new TextEditWidget(SharedString(""), &lobbyPlayerOptions[k], small, small);
        row->SetPosition({215, 180 + 16 * k}, false);
        row->flags |= Widget::kBright;
        row->maxWidth = 140;
        row->maxCaptionFontWidth = 140;
        row->SetEnabled(false);
        page.AddWidget(row);
    }
    auto* chat = new ChatWidget(SharedString(""), small, engine);
    chat->SetPosition({130, 365}, false);
    page.AddWidget(chat);
    auto* session = new TextEditWidget(SharedString(""), &lobbySessionName, small, small);
    session->SetPosition({458, 170}, false);
    session->maxWidth = 135;
    page.AddWidget(session);

    std::vector<SharedString> teams;
    const SharedString team = Text(609);
    for (int32_t n = 1; n <= 8; ++n) teams.push_back(SharedString::Format("%s : %d", team.c_str(), n));
    const struct {
        std::vector<SharedString> items;
        MenuOption* option;
        Point2i at;
    } choices[] = {{CountItems(engine, {603, 604}, 2, 50, 605), &lobbyFirstSetting, {458, 230}},
                   {CountItems(engine, {606, 607}, 2, 30, 608), &lobbySecondSetting, {458, 250}},
                   {teams, &lobbyTeam, {458, 210}},
                   {Texts(engine, {3000, 3001, 3002, 3003}), &lobbyGameType, {458, 190}}};
    // Added in table order, not screen order: the y values run 230, 250, 210, 190.
    for (const auto& c : choices) {
        auto* choice = new ChoiceWidget(SharedString(""), c.items, c.option, small);
        choice->SetPosition(c.at, false);
        choice->valueX = 0;
        choice->valueY = 0;
        page.AddWidget(choice);
    }
    lobbyTeam.widget->SetEnabled(false);

    auto* start = new Button(SharedString(">>"), &lobbyStart, nullptr);
    start->SetPosition({655, 485}, false);
    page.AddWidget(start);
    auto* back = new BackButton(SharedString("<<"), &lobbyBack);
    back->SetPosition({555, 485}, false);
    page.AddWidget(back);
    // The back button is added last, so Escape and Backspace both press it.
    const int32_t last = int32_t(page.widgets.size()) - 1;
    page.AddHotKey(FrontEndPage::kEscapeKey, last);
    page.AddHotKey(FrontEndPage::kBackspaceKey, last);
}

void FrontEnd::RegisterUnlockCommand() {
    unlockCommand_ = std::make_unique<UnlockCommand>(Text(kTextUnlockCommand), *this);
    // The command is reached through the single-player page, under a name taken from the language
    // texts.
    singlePlayerPage->AddCommand(unlockCommand_.get());
}

void FrontEnd::StartIntroMusic() {
    if (!engine.sound) return;
    introVoice = engine.sound->CreateSound(SharedString("Intro.OGG"), false, true, false);
    // Without a sound device, or if the sound can't be made, there is no intro music and the music
    // slot is left as it was.
    if (!introVoice) return;
    MusicVolumeGroup().AttachChild(introVoice);
    introVoice->Play(true);
    // A game's loading screen stops it when the game's own music starts.
    MusicVoice() = introVoice;
}

// ---------------------------------------------------------------------------------------------
// Services

void FrontEnd::ApplyMenuVideoMode() { settings.ApplyMenuVideoMode(); }

void FrontEnd::TakeCareerFromGame() {
    // Copies the five career fields. Without a game, the settings keep their own values.
    if (!game) return;
    settings.currentEpisode = game->career.currentEpisode;
    settings.currentMission = game->career.currentMission;
    settings.furthestEpisode = game->career.furthestEpisode;
    settings.furthestMission = game->career.furthestMission;
    settings.lastPlayedMission = game->career.lastPlayedMission;
}

// Opens every mission index: 12 missions give 11, and 0 missions give 0 rather than -1.
void FrontEnd::OpenAllMissions() { settings.highestUnlockedMission = std::max(settings.missionCount - 1, 0); }

void FrontEnd::GiveCareerToGame() {
    if (!game) return;
    game->career.currentEpisode = settings.currentEpisode;
    game->career.currentMission = settings.currentMission;
    game->career.furthestEpisode = settings.furthestEpisode;
    game->career.furthestMission = settings.furthestMission;
    game->career.lastPlayedMission = settings.lastPlayedMission;
}

void FrontEnd::SetLastPlayedMission(int32_t mission) {
    settings.lastPlayedMission = mission;
    // Keeps the settings and the game's career in step.
    if (game) game->career.lastPlayedMission = mission;
}

void FrontEnd::WriteSettings(const SharedString& path) {
    // The game's progress goes into the settings first, so the file holds it.
    TakeCareerFromGame();
    settings.Write(path);
}

void FrontEnd::CloseNetwork() {
    if (game) game->CloseNetwork();
}

int32_t FrontEnd::CurrentProfileIndex() { return settings.currentProfile; }

SharedString FrontEnd::ProfileName(int32_t index) { return settings.ProfileFileName(index); }

float& FrontEnd::SettingsSaveCountdown() { return settings.saveCountdown; }

bool FrontEnd::ResumeEnabled() const {
    // Checks the widget count before indexing, so this is safe to call before the main page is
    // built.
    return mainPage && mainPage->widgets.size() > size_t(kResumeLink) && mainPage->widgets[kResumeLink]->IsEnabled();
}

void FrontEnd::SetResumeEnabled(bool enabled) {
    if (mainPage && mainPage->widgets.size() > size_t(kResumeLink)) mainPage->widgets[kResumeLink]->SetEnabled(enabled);
}

void FrontEnd::StartMission(int32_t mission, int32_t episode, int32_t textBase) {
    if (!engine.states || !game) return;
    SetResumeEnabled(true);
    // The mission's set-up names the player's car before the game is first shown (when it
    // takes the other settings): the name goes to the game now.
    game->playerName = settings.playerName;
    // The screen of an earlier start may still be loading its own resources.
    ReleasePage(loadingScreen_, engine.mainThreadTasks);
    loadingScreen_ = std::make_unique<MissionLoadingScreen>(*game, this, mission, episode, textBase);
    missionLoadingScreen = loadingScreen_.get();
    // Set after building and before the push, so the screen sees it from its first frame.
    missionLoadingScreen->needSetup = 1;
    engine.states->PushMLP(missionLoadingScreen);
}

void FrontEnd::StartNetworkGame(int32_t mission, int32_t kind, ZKClient* client, ZKServer* server) {
    if (!engine.states || !game) {
        // Nobody to hand the session to: it ends here.
        if (client) client->Disconnect();
        delete client;
        delete server;
        return;
    }
    // Any earlier session is closed before the new client and server take its place.
    game->CloseNetwork();
    // Before the loading screen is made: its start barrier takes them when built.
    game->client = client;
    game->server = server;
    game->session.zone = -1;
    // Network games use episode 0, and the text base grows 400 per mission: mission 2 gives 10820.
    StartMission(mission, 0, 10020 + 400 * mission);
    // Set only now, because StartMission creates the loading screen.
    missionLoadingScreen->kind = kind;
}

void FrontEnd::ToMainPage(bool resumable) {
    if (!engine.states || !mainPage) return;
    SetResumeEnabled(resumable);
    PopToMainPage();
}

void FrontEnd::PopToMainPage() {
    if (!engine.states || !mainPage) return;
    // The main page is fully faded in and activated before the stack pops back to it.
    mainPage->SetFade(1.0f);
    mainPage->Activate();
    engine.states->PopToMLP(mainPage);
}

void FrontEnd::PauseToMenu() { ToMainPage(true); }

void FrontEnd::ReturnToMainPage() { ToMainPage(false); }

template <class Screen>
Screen* FrontEnd::Replace(std::unique_ptr<Screen>& slot, std::unique_ptr<Screen> next) {
    // The stack forgets the old screen before it is freed, so it never shows or returns to a
    // deleted screen.
    if (slot && engine.states) {
        const MLP* old = slot.get();
        engine.states->ForgetMLPs([old](const MLP* screen) { return screen == old; });
    }
    ReleasePage(slot, engine.mainThreadTasks);
    slot = std::move(next);
    return slot.get();
}

void FrontEnd::ShowSinglePlayerScore(int32_t money, const SharedString& carName) {
    if (!engine.states) return;
    // Popping to the main page first, with resume off, leaves the score screen directly on top of
    // it.
    ReturnToMainPage();
    engine.states->PushMLP(Replace(scoreScreen_, std::make_unique<SpScoreScreen>(*this, float(money), carName)));
}

void FrontEnd::ShowSinglePlayerPage() {
    if (engine.states && singlePlayerPage) engine.states->PushMLP(singlePlayerPage);
}

void FrontEnd::ShowEnding(int32_t mission) {
    if (engine.states) engine.states->PushMLP(Replace(endingScreen_, std::make_unique<EndingScreen>(*this, mission)));
}

void FrontEnd::ShowCreditsAndEnd() {
    if (!engine.states || !creditsScreen) return;
    // The end screen is pushed last, so it shows first, and the credits follow when it is popped.
    engine.states->PushMLP(creditsScreen);
    engine.states->PushMLP(Replace(endScreen_, std::make_unique<EndScreen>(*this)));
}

void FrontEnd::ShowMultiplayerScore(const MultiplayerScoreTable& table) {
    if (!engine.states) return;
    ReturnToMainPage();
    // The score screen gets the credits font, which is null without a renderer.
    auto screen = std::make_unique<MpScoreScreen>(*this, CreditsFont());
    for (int32_t i = 0; i < 4; ++i) screen->titles[i] = table.titles[i];
    screen->rows = table.rows;
    screen->kind = table.kind;
    engine.states->PushMLP(Replace(mpScoreScreen_, std::move(screen)));
}

void FrontEnd::ApplyGameVideoMode() {
    // The settings' career goes to the game before the game takes its other settings.
    GiveCareerToGame();
    if (game) {
        game->playerName = settings.playerName;
        game->session.lightDetail = settings.detailLevel.cachedInt;
        game->session.renderOption = settings.staticGeometryMode.cachedInt;
        // The two car-effect flags become 1 or 0 for the session.
        game->session.shadowDetail = settings.carEffect.ShadowVolume() ? 1 : 0;
        game->session.skidMarks = settings.carEffect.SkidMarks() ? 1 : 0;
        game->session.environmentOption = settings.environmentMap.cachedInt;
        ViewDistanceOption::ApplyTo(game->camera, settings.viewDistance.cachedFloat);
        // The game raises its three sound groups to these (times its fade) while it runs.
        game->soundLevels[0] = settings.effectsVolume.cachedFloat;
        game->soundLevels[1] = settings.speechVolume.cachedFloat;
        game->soundLevels[2] = settings.ambientVolume.cachedFloat;
    }
    // The static city's render states are made again for the new mode.
    settings.ApplyGameVideoMode([this] {
        // Acts only when a game and its static geometry both exist.
        if (game && game->world.staticGeometry) game->world.staticGeometry->RecreateShaders();
    });
}
