/*
 * Runs the single-player menu page, where the player picks a mission and a car and starts it. The
 * mission and car choice widgets write into the front end's shared settings, and the settings call
 * back into the page through actions set in the constructor and cleared in the destructor. The
 * page keeps a car carousel ("view") in step with the car choice in both directions. Fill must run
 * before the choice widgets exist; until then the callbacks only move the carousel. Each frame the
 * page greys out locked cars, fades driver portraits and can start the game or leave for the main
 * page.
 */
#include "game/frontend/SinglePlayerPage.h"

#include <algorithm>

#include "engine/core/Debugger.h"
#include "engine/core/InputDevice.h"
#include "engine/core/MenuCanvas.h"
#include "engine/core/MenuWidgets.h"
#include "engine/render/EnvironmentCube.h"
#include "game/frontend/FrontEnd.h"
#include "game/play/Game.h"
#include "game/vehicles/CarDefinition.h"

namespace {

// Passed to the canvas when each driver portrait is loaded.
constexpr uint32_t kFlipRows = 1;
constexpr int32_t kInfoCaption = 60;
constexpr int32_t kCarChoiceCaption = 61;
constexpr int32_t kMissionChoiceCaption = 62;
// Base text id of the car names: car i's name is text kCarNames + i.
constexpr int32_t kCarNames = 7770000;
// Offsets inside a mission's block of texts: its name and its respawn zone.
constexpr int32_t kMissionNameText = 20;
constexpr int32_t kRespawnZoneText = 30;
// The mission-start option's third argument: 10020 + 400 x mission.
constexpr int32_t kStartTextBase = 10020;
constexpr int32_t kStartTextStride = 400;

// The choices stand below the info line, a line of the menu font (Arial 15, 20 pixels, and the
// focused row's 2-pixel shift) apart, so no caption covers another.
constexpr Point2i kCarChoiceAt{370, 375};
constexpr Point2i kMissionChoiceAt{370, 400};
// The value of each choice is drawn this many pixels right of its caption.
constexpr int32_t kValueOffset = 100;
constexpr Vector2 kInfoCaptionAt{370.0f, 350.0f};
constexpr Vector2 kInfoNameAt{470.0f, 350.0f};
constexpr Vector2 kPortraitAt{225.0f, 300.0f};
// In the order of the actions they get in Activate: previous car, next car, back, start.
constexpr Point2i kArrowsAt[4] = {{190, 450}, {260, 450}, {590, 490}, {660, 490}};

} // namespace

SinglePlayerPage::SinglePlayerPage(FrontEnd& frontEnd)
    : MenuScreen(SharedString("Single player"), SharedString("SP.ZKT")), view(frontEnd.engine, kViewRect),
      frontEnd_(frontEnd), engine_(frontEnd.engine) {
    GameSettings& settings = frontEnd.settings;
    // These callbacks hold this page, so the destructor must clear them before the page goes away.
    settings.missionChoice.action = [this](int32_t mission) { OnMissionChosen(mission); };
    settings.carChoice.action = [this](int32_t car) { OnCarChosen(car); };
    previousCar.run = [this] {
        view.SelectPrevious();
        frontEnd_.settings.carChoice.Set(view.current);
    };
    nextCar.run = [this] {
        view.SelectNext();
        frontEnd_.settings.carChoice.Set(view.current);
    };
    back.run = [this] { frontEnd_.PopToMainPage(); };
    start.run = [this] { StartGame(); };
}

// Clears the callbacks so that later changes to the settings cannot call into a destroyed page.
SinglePlayerPage::~SinglePlayerPage() {
    GameSettings& settings = frontEnd_.settings;
    settings.missionChoice.action = nullptr;
    settings.carChoice.action = nullptr;
}

void SinglePlayerPage::Fill() {
    GameSettings& settings = frontEnd_.settings;
    carCaption_ = engine_.Text(kInfoCaption);
    std::vector<SharedString> cars;
    // Kept lower-cased for the info line; the choice widget gets the names as read.
    carNames_.clear();
    for (int32_t i = 0; i < view.ModelCount(); ++i) {
        cars.push_back(engine_.Text(kCarNames + i));
        SharedString lower = cars.back().Clone();
        lower.ToLower();
        carNames_.push_back(lower);
    }
    // With no cars, -1 marks that nothing is chosen; a mission list that comes out empty is marked
    // the same way.
    if (cars.empty()) settings.carChoice.cachedInt = -1;
    carChoice = new ChoiceWidget(engine_.Text(kCarChoiceCaption), cars, &settings.carChoice, nullptr);
    carChoice->SetPosition(kCarChoiceAt, true);
    carChoice->valueX = kValueOffset;
    carChoice->valueY = 0;
    AddWidget(carChoice);

    std::vector<SharedString> missions;
    const int32_t count = settings.LanguageMissionCount();
    for (int32_t k = 0; k < count; ++k) missions.push_back(engine_.Text(kMissionBlock + kMissionStride * k + kMissionNameText));
    if (missions.empty()) settings.missionChoice.cachedInt = -1;
    missionChoice = new ChoiceWidget(engine_.Text(kMissionChoiceCaption), missions, &settings.missionChoice, nullptr);
    missionChoice->SetPosition(kMissionChoiceAt, true);
    missionChoice->valueX = kValueOffset;
    missionChoice->valueY = 0;
    AddWidget(missionChoice);

    // Points the carousel at the chosen mission and moves the car choice onto a car that mission
    // allows.
    view.SetMission(settings.missionChoice.cachedInt);
    view.SelectFirstUnlocked();
    RefreshCarItems();
    carChoice->SelectEnabledEntry();
}

void SinglePlayerPage::OnMissionChosen(int32_t mission) {
    // The carousel updates even before Fill; only the widget work needs carChoice.
    view.SetMission(mission);
    view.SelectFirstUnlocked();
    if (!carChoice) return;
    RefreshCarItems();
    // The choice shows the carousel's car, whichever of the offered cars it had before.
    if (view.HasCurrent()) frontEnd_.settings.carChoice.Set(view.current);
    carChoice->SelectEnabledEntry();
}

void SinglePlayerPage::OnCarChosen(int32_t car) { view.SetCurrent(car); }

void SinglePlayerPage::RefreshCarItems() {
    if (!carChoice) return;
    // Item i is enabled exactly when the carousel reports car i unlocked for the current mission;
    // this runs every Update as well.
    for (size_t i = 0; i < carChoice->itemEnabled.size(); ++i) carChoice->itemEnabled[i] = view.IsUnlocked(int32_t(i)) ? 1 : 0;
}

void SinglePlayerPage::StartGame() {
    FrontEnd& fe = frontEnd_;
    GameSettings& settings = fe.settings;
    const int32_t m = settings.missionChoice.cachedInt;
    // -1 comes from Fill when the language has no missions.
    if (m < 0) {
        Debugger::Instance().Message("SINGLEPLAYER: there is no mission to start");
        return;
    }
    // The career is taken back from the game, changed and handed back, so the game sees the new
    // episode and mission.
    fe.TakeCareerFromGame();
    settings.currentEpisode = m;
    settings.currentMission = m;
    fe.GiveCareerToGame();
    fe.SetLastPlayedMission(m);
    if (fe.game) {
        fe.game->chosenCar = view.current;
        // The zone text is 1-based: a text of "3" gives zone 2.
        fe.game->session.zone = engine_.Text(kMissionBlock + kMissionStride * m + kRespawnZoneText).ToInt() - 1;
    }
    // The third argument is a text id, e.g. mission 2 gives 10020 + 400 x 2 = 10820.
    fe.StartMission(m, 0, kStartTextBase + kStartTextStride * m);
}

// ---------------------------------------------------------------------------------------------
// The frame

void SinglePlayerPage::HandleInput() {
    view.HandleInput(*this);
    InputDevice* input = engine_.input;
    if (!input) return;
    // While the car row is focused, held left and right turn the carousel by hand instead of
    // letting it spin.
    if (selected == kCarChoice) {
        view.SetAutoTurn(false);
        if (input->Held(kKeyLeft)) view.TurnLeft();
        else if (input->Held(kKeyRight)) view.TurnRight();
    } else {
        view.SetAutoTurn(true);
    }
    // Each return keeps the base class from handling the same key press a second time.
    if (input->Pressed(kKeyPadEnter) || input->Pressed(kKeyReturn)) {
        StartGame();
        return;
    }
    // Held, or tapped within the frame: on a slow frame a quick tap's press and release both
    // come in before the frame looks, and the key is up again by then.
    if (input->Held(kKeyEscape) || input->Pressed(kKeyEscape)) {
        frontEnd_.PopToMainPage();
        return;
    }
    MenuScreen::HandleInput();
}

void SinglePlayerPage::Update() {
    RefreshCarItems();
    // One-shot: the environment preview is rendered once, at the first model's position.
    if (previewPending) {
        previewPending = 0;
        if (frontEnd_.game && view.ModelCount() > 0)
            EnvironmentCube::RenderPreview(frontEnd_.game->world, view.Models().front().position, view.camera,
                                           frontEnd_.game->session.environmentOption);
    }
    MenuScreen::Update();
    view.Update();
    const float dt = engine_.FrameTime();
    for (size_t i = 0; i < portraits.size(); ++i) {
        float& alpha = portraits[i].alpha;
        // Each portrait moves toward 1 for the current car and toward 0 for the others by dt a
        // frame, so a full fade takes one second.
        alpha = int32_t(i) == view.current ? std::min(alpha + dt, 1.0f) : std::max(alpha - dt, 0.0f);
    }
}

void SinglePlayerPage::Activate() {
    MenuScreen::Activate();
    FrontEnd& fe = frontEnd_;
    GameSettings& settings = fe.settings;
    fe.SetResumeEnabled(false);
    const bool missions = missionChoice && !missionChoice->items.empty();
    // The mission is set here and again at the end, after the carousel and portraits have been set
    // up.
    if (missions) settings.missionChoice.Set(settings.lastPlayedMission);
    // The four arrow buttons are created only on the first activation, so returning to the page
    // does not add duplicates.
    if (firstActivation) {
        firstActivation = 0;
        Action* actions[4] = {&previousCar, &nextCar, &back, &start};
        const char* captions[4] = {"<<", ">>", "<<", ">>"};
        for (int32_t k = 0; k < 4; ++k) {
            auto* button = new Button(SharedString(captions[k]), actions[k], nullptr);
            button->SetPosition(kArrowsAt[k], true);
            AddWidget(button);
        }
    }
    if (!widgets.empty()) SetSelected(kCarChoice);
    if (missionChoice)
        for (size_t k = 0; k < missionChoice->itemEnabled.size(); ++k)
            missionChoice->itemEnabled[k] = int32_t(k) <= settings.highestUnlockedMission ? 1 : 0;
    view.SetMission(settings.missionChoice.cachedInt);
    view.SelectFirstUnlocked();
    // Portraits are loaded once, one per carousel model. Without a canvas the pictures stay empty,
    // and drawing skips them.
    if (portraits.empty() && view.ModelCount() > 0) {
        portraits.resize(size_t(view.ModelCount()));
        MenuCanvas* canvas = GetMenuCanvas();
        for (size_t i = 0; i < portraits.size() && canvas; ++i) {
            const SharedString name =
                SharedString::Format("Vehicles\\%s\\Driver.zkt", view.ModelName(int32_t(i)).c_str());
            portraits[i].picture.reset(canvas->LoadPicture(name, kFlipRows));
        }
    }
    // Every activation starts all portraits transparent, so the current one fades in again.
    for (Portrait& portrait : portraits) portrait.alpha = 0.0f;
    if (missions) settings.missionChoice.Set(settings.lastPlayedMission);
    if (view.HasCurrent()) settings.carChoice.Set(view.current);
}

void SinglePlayerPage::DrawWidgets() {
    MenuScreen::DrawWidgets();
    view.Render();
    MenuCanvas* canvas = GetMenuCanvas();
    if (!canvas) return;
    Color white;
    // Text fades together with the page: a fade of 0.25 gives an alpha of 0.75.
    white.a = menu_detail::AlphaByte(1.0f - fade);
    canvas->DrawText(carCaption_, kInfoCaptionAt, kMenuAnchorTopLeft, &white, nullptr, true);
    // The bounds check guards against a current index with no name read in Fill.
    if (view.HasCurrent() && size_t(view.current) < carNames_.size())
        canvas->DrawText(carNames_[size_t(view.current)], kInfoNameAt, kMenuAnchorTopLeft, &white, nullptr, true);
    for (const Portrait& portrait : portraits) {
        if (portrait.alpha == 0.0f || !portrait.picture) continue;
        Color tint;
        tint.a = menu_detail::AlphaByte((1.0f - fade) * portrait.alpha);
        canvas->DrawSprite(portrait.picture.get(), nullptr, kPortraitAt, &tint, kMenuDrawAlpha);
    }
}
