/*
 * Runs the network lobby: TakeSession gives it the client, and when hosting the server, before it
 * is pushed and activated. The host keeps the session block, changes it through the option setters
 * and publishes it with the session name whenever it changes. Each other player's Update reads
 * that block back in FollowHost, copies its game type and settings into the front end's values,
 * and drops that player's ready flag when the compared bytes differ. Every player publishes its
 * own player block through SendPlayerData; ShowPlayers reads all the blocks to colour the rows and
 * to enable Start once everyone is ready. The one-byte start message arrives through the start
 * receiver, and OnStart releases the client and server to the game.
 */
#include "game/frontend/MpStartScreen.h"

#include <algorithm>
#include <cstring>

#include "engine/core/Debugger.h"
#include "engine/core/InputDevice.h"
#include "engine/core/MLPStack.h"
#include "engine/core/MenuCanvas.h"
#include "engine/core/MenuWidgets.h"
#include "engine/core/TextEditWidget.h"
#include "engine/net/ZKClient.h"
#include "engine/net/ZKServer.h"
#include "game/frontend/ChatWidget.h"
#include "game/frontend/FrontEnd.h"
#include "game/vehicles/CarCatalogue.h"
#include "game/vehicles/CarDefinition.h"
#include "platform/sys/Random.h"

namespace {

constexpr uint32_t kFlipRows = 1;
// Sizes clicks are tested against while a picture is missing.
constexpr int32_t kReadyFallbackSize = 64;
constexpr Point2i kCarFallbackSize{32, 16};

// The rectangle is built from the picture's size, or from the fallback size when the picture is
// null. For example, at (10,20) with the 32x16 fallback it is {10,20,42,36}.
Rect PictureRect(const MenuPicture* picture, Point2i at, Point2i fallback) {
    const int32_t w = picture ? picture->Width() : fallback.x, h = picture ? picture->Height() : fallback.y;
    return {at.x, at.y, at.x + w, at.y + h};
}

// Half-open: a point on the right or bottom edge is outside.
bool Inside(const Rect& r, const Point2i& p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// The array's bytes 1, 2 and 3 go first, and byte 0 goes last.
Color RowColour(const uint8_t (&argb)[4]) { return Color::FromBytes(argb[1], argb[2], argb[3], argb[0]); }

// The last item index of a choice widget (0 for none).
int32_t LastItem(Widget* widget) {
    auto* choice = static_cast<ChoiceWidget*>(widget);
    // An empty list gives 0 rather than -1, so min() against it in FollowHost yields 0.
    return std::max(int32_t(choice->items.size()) - 1, 0);
}

} // namespace

MpStartScreen::MpStartScreen(FrontEnd& frontEnd)
    : FrontEndPage(frontEnd.engine, SharedString("MPStart"), SharedString("MPStart.ZKT")), frontEnd_(frontEnd),
      startReceiver_(*this) {
    if (MenuCanvas* canvas = GetMenuCanvas()) {
        // Index 0 is shown while not ready and index 1 while ready. Without a canvas both stay
        // null, and clicks then use the 64x64 fallback.
        readyPictures_[0].reset(canvas->LoadPicture(SharedString("Traffic1.ZKT"), kFlipRows));
        readyPictures_[1].reset(canvas->LoadPicture(SharedString("Traffic2.ZKT"), kFlipRows));
    }
}

MpStartScreen::~MpStartScreen() = default;

ChatWidget* MpStartScreen::Chat() const {
    // Null when the page has too few widgets or that widget is not a chat widget; every caller
    // checks for null.
    return widgets.size() > size_t(kChatBox) ? dynamic_cast<ChatWidget*>(widgets[kChatBox]) : nullptr;
}

int32_t MpStartScreen::CarCount() const { return CarCatalogue::Instance().Count(); }

void MpStartScreen::TakeSession(std::unique_ptr<ZKClient> client, std::unique_ptr<ZKServer> server) {
    // This must happen before Activate, which reads both pointers to publish and to attach the
    // channels.
    server_ = std::move(server);
    client_ = std::move(client);
}

// ---------------------------------------------------------------------------------------------
// Activation

void MpStartScreen::Activate() {
    FrontEndPage::Activate();
    CarDefinition::LoadAll();
    // One picture per catalogue entry, in catalogue order, so a car index also indexes
    // carPictures_; entries are null when there is no canvas.
    carPictures_.clear();
    MenuCanvas* canvas = GetMenuCanvas();
    for (const CarDefinition* car : CarCatalogue::Instance().Entries())
        carPictures_.emplace_back(
            canvas ? canvas->LoadPicture(SharedString::Format("Vehicles\\%s\\MPImage.ZKT", car->name.c_str()), kFlipRows)
                   : nullptr);

    ChatWidget* chat = Chat();
    if (chat) chat->ClearLines();
    if (server_) {
        // A host starts each activation from a fresh block, with the front end's last choices
        // clamped into range: type 0..3, settings 0..255.
        session = SessionBlock{};
        session.gameType = uint32_t(std::clamp(frontEnd_.lobbyGameType.cachedInt, 0, kLobbyGameTypes - 1));
        session.random = uint32_t(plat::EngineRand() & plat::kEngineRandMax);
        session.firstSetting = uint8_t(std::clamp(frontEnd_.lobbyFirstSetting.cachedInt, 0, 255));
        session.secondSetting = uint8_t(std::clamp(frontEnd_.lobbySecondSetting.cachedInt, 0, 255));
        session.state = SessionBlock::kOpen;
        server_->SetSessionDesc(frontEnd_.lobbySessionName.cachedText, 8);
        // Only the host carries the chat's server end; every client, the host's own included,
        // carries the client end.
        if (chat) server_->AddChannel(&chat->serverEnd);
    }
    if (client_) {
        if (chat) client_->AddChannel(&chat->clientEnd);
        client_->AddChannel(&startReceiver_);
    }
    playerName = frontEnd_.settings.playerName;
    frontEnd_.lobbySessionName.Set(frontEnd_.settings.sessionName);

    player = PlayerBlock{};
    // Car 1 within the catalogue; 0 when the catalogue is empty.
    player.car = ClampCarIndex(1, CarCount());
    // Published only after the block is reset, so peers never see the previous visit's car or
    // ready flag.
    if (client_) SendPlayerData();
    if (server_) PublishSession();
    frontEnd_.lobbyTeam.Set(int32_t(0));

    const bool host = Hosting();
    // Only the host can edit the session's options, and the game type only when there are cars to
    // choose.
    for (int32_t w : {kSessionName, kFirstSetting, kSecondSetting, kGameTypeChoice})
        widgets[size_t(w)]->SetEnabled(host && (w != kGameTypeChoice || CarCount() > 0));
    widgets[kBackButton]->SetEnabled(true);
    // Start stays off until ShowPlayers sees every player ready.
    widgets[kStartButton]->SetEnabled(false);
}

// ---------------------------------------------------------------------------------------------
// Options

void MpStartScreen::SendPlayerData() {
    if (!client_) return;
    // The name is written back to the settings, which is where Activate reads it from next time.
    frontEnd_.settings.playerName = playerName;
    uint8_t bytes[PlayerBlock::kSize];
    player.Write(bytes);
    client_->SetPlayerInfo(playerName, bytes, sizeof bytes);
}

void MpStartScreen::PublishSession() {
    if (!server_) return;
    uint8_t bytes[SessionBlock::kSize];
    session.Write(bytes);
    // The session name goes out together with the 20 bytes.
    server_->SetServerInfo(frontEnd_.lobbySessionName.cachedText, bytes, sizeof bytes);
}

void MpStartScreen::SetPlayerName(const SharedString& name) {
    // The page keeps its own copy of the name.
    playerName = name.Clone();
    if (client_) SendPlayerData();
}

void MpStartScreen::SetSessionName(const SharedString& name) {
    // Only the server's description changes here; the front end's name value is left as it is.
    if (server_) server_->SetSessionDesc(name, 8);
}

void MpStartScreen::SetGameType(int32_t type) {
    // The choices hand their first value over while the page is still being built.
    if (CarCount() <= 0 || widgets.size() != size_t(kLobbyWidgetCount)) return;
    type = std::clamp(type, 0, kLobbyGameTypes - 1);
    // The choice shows it and the start loads it, however the type was set.
    frontEnd_.lobbyGameType.cachedInt = type;
    // The team choice is usable only in the team game (type 3).
    widgets[kTeamChoice]->SetEnabled(type == kLobbyTeamGame);
    session.gameType = uint32_t(type);
    PublishSession();
}

void MpStartScreen::SetFirstSetting(int32_t value) {
    // Out-of-range values are clamped into one byte, so 300 is sent as 255.
    session.firstSetting = uint8_t(std::clamp(value, 0, 255));
    PublishSession();
}

void MpStartScreen::SetSecondSetting(int32_t value) {
    session.secondSetting = uint8_t(std::clamp(value, 0, 255));
    PublishSession();
}

void MpStartScreen::SetTeam(int32_t team) {
    // Clamped to teams 0..7, so -1 becomes 0 and 9 becomes 7.
    player.team = uint32_t(std::clamp(team, 0, int32_t(kLobbyTeams) - 1));
    if (client_) SendPlayerData();
}

void MpStartScreen::StartGame() {
    if (!server_) return;
    // The starting state is published before the start message, so that searching screens list the
    // session as started.
    session.state = SessionBlock::kStarting;
    PublishSession();
    // Whoever connects from now on is told that the game is under way.
    server_->CloseToNewPlayers();
    const uint8_t start = kLobbyStartChannel;
    // The one start byte goes out with -1 as the target.
    server_->SendTo(&start, 1, -1, 0.0f, false, true, false);
}

void MpStartScreen::Leave() {
    // Publishing is a no-op for a player who does not host; the host marks its session closed
    // before the server is destroyed.
    session.state = SessionBlock::kClosed;
    PublishSession();
    if (client_) client_->Disconnect();
    server_.reset();
    client_.reset();
}

void MpStartScreen::ToggleReady() {
    // The ready flag is stored as 0 or 1.
    player.ready = IsReady() ? 0 : 1;
    Debugger::Instance().Log(1, IsReady() ? "Lobby: ready" : "Lobby: not ready");
    // While ready, Back is disabled; FollowHost turns it back on when it drops the flag.
    widgets[kBackButton]->SetEnabled(!IsReady());
    SetSelected(kChatBox);
    if (client_) SendPlayerData();
    if (server_) {
        // The host's ready state is also shown in its session state, which the select screen lists
        // as host ready.
        session.state = IsReady() ? SessionBlock::kHostReady : SessionBlock::kOpen;
        PublishSession();
    }
}

void MpStartScreen::StepCar(int32_t step) {
    const int32_t count = CarCount();
    // With no cars there is nothing to step through.
    if (count <= 0) return;
    const int32_t car = int32_t(ClampCarIndex(player.car, count));
    // The index wraps both ways: with 5 cars, car 0 stepped by -1 gives ((-1 % 5) + 5) % 5 = 4.
    player.car = uint32_t(((car + step) % count + count) % count);
    SendPlayerData();
}

// ---------------------------------------------------------------------------------------------
// Input

int32_t MpStartScreen::OwnIndex() const {
    if (!client_) return -1;
    const int32_t own = client_->GetOwnIndex();
    // Returns -1 when there is no client, or when the client's index is outside its player list;
    // callers hold the client's lock.
    return own >= 0 && own < int32_t(client_->GetPlayers().size()) ? own : -1;
}

bool MpStartScreen::Released(uint32_t button, const Rect& rect) const {
    InputDevice* input = engine.input;
    // True only for a release of that button this frame with the cursor inside the rectangle; no
    // cursor means no click.
    if (!input || !input->MouseReleased(button)) return false;
    const Point2i* cursor = input->GetCursorPosition();
    return cursor && Inside(rect, *cursor);
}

void MpStartScreen::HandleInput() {
    // A lost (or never made) connection leaves the lobby.
    if (!client_ || !client_->IsConnected()) {
        // Firing Back runs the same path as pressing it.
        widgets[kBackButton]->Fire(kFireAccept);
        return;
    }
    // Not while a name or a chat line is being typed (navigation is off then).
    if (fade == 0.0f && navigation) {
        InputDevice* input = engine.input;
        // A player who is ready cannot change car, except the host.
        if (input && (!IsReady() || Hosting())) {
            // The lock is held only to read the player list behind OwnIndex.
            client_->Lock();
            const bool ownRowSelected = OwnIndex() >= 0 && selected == OwnIndex();
            client_->Unlock();
            if (ownRowSelected) {
                // Left steps forward and Right steps back, the reverse of the mouse buttons in
                // ClickCar.
                if (input->Repeat(kKeyLeft, 0.25f, 0.05f)) StepCar(1);
                if (input->Repeat(kKeyRight, 0.25f, 0.05f)) StepCar(-1);
            }
        }
        // Ready can be clicked in either state, so that it can also be undone.
        ClickReady();
        ClickCar();
    }
    FrontEndPage::HandleInput();
}

void MpStartScreen::ClickReady() {
    const MenuPicture* shown = readyPictures_[IsReady() ? 1 : 0].get();
    // Hit-tested against the picture currently shown, or against the 64x64 fallback size.
    if (Released(0, PictureRect(shown, kReadyAt, {kReadyFallbackSize, kReadyFallbackSize}))) ToggleReady();
}

void MpStartScreen::ClickCar() {
    // The same rule as for the keys: ready players other than the host keep their car.
    if (!client_ || (IsReady() && !Hosting())) return;
    client_->Lock();
    const int32_t own = OwnIndex();
    client_->Unlock();
    // Only an own row within the 16 drawn rows has a picture to click.
    if (own < 0 || own >= kRows) return;
    const int32_t car = int32_t(ClampCarIndex(player.car, CarCount()));
    const MenuPicture* picture = car < CarPictureCount() ? carPictures_[size_t(car)].get() : nullptr;
    // Row k's picture sits kRowStep pixels per row below kCarPicturesAt.
    const Rect rect = PictureRect(picture, {kCarPicturesAt.x, kCarPicturesAt.y + kRowStep * own}, kCarFallbackSize);
    // The left button steps back and the right button steps forward.
    if (Released(0, rect)) StepCar(-1);
    else if (Released(1, rect)) StepCar(1);
}

// ---------------------------------------------------------------------------------------------
// Update

void MpStartScreen::FollowHost() {
    client_->Lock();
    SessionBlock received;
    const std::vector<uint8_t>& data = client_->GetServerData();
    // The block and the name are copied while the lock is held; the front end is updated after it
    // is released.
    const bool has = client_->HasServerInfo() && SessionBlock::Read(data.data(), data.size(), received);
    const SharedString hostName = has ? client_->GetServerName() : SharedString();
    client_->Unlock();
    // Until the host has published a valid block, nothing here changes.
    if (!has) return;

    if (frontEnd_.lobbySessionName.cachedText.View() != hostName.View()) frontEnd_.lobbySessionName.Set(hostName);
    uint8_t before[SessionBlock::kSize], after[SessionBlock::kSize];
    session.Write(before);
    received.Write(after);
    // A change in the compared bytes (for instance, a new first setting) drops this player's ready
    // flag; a player who is not ready is left alone.
    if (std::memcmp(before, after, SessionBlock::kComparedBytes) != 0 && IsReady()) {
        player.ready = 0;
        Debugger::Instance().Log(1, "Lobby: not ready: the host changed the game");
        widgets[kBackButton]->SetEnabled(true);
        SendPlayerData();
    }
    // The game type is kept within the items the choice lists.
    const int32_t type = std::min(int32_t(received.gameType), LastItem(widgets[kGameTypeChoice]));
    if (type != frontEnd_.lobbyGameType.cachedInt) {
        frontEnd_.lobbyGameType.Set(type);
        if (type == 0) SendPlayerData();
    }
    // The host's limits, within what the choices list.
    const int32_t first = std::min(int32_t(received.firstSetting), LastItem(widgets[kFirstSetting]));
    const int32_t second = std::min(int32_t(received.secondSetting), LastItem(widgets[kSecondSetting]));
    if (first != frontEnd_.lobbyFirstSetting.cachedInt) frontEnd_.lobbyFirstSetting.Set(first);
    if (second != frontEnd_.lobbySecondSetting.cachedInt) frontEnd_.lobbySecondSetting.Set(second);
    // Stored, so that the next comparison is made against what the host last sent.
    session = received;
}

void MpStartScreen::ShowPlayers() {
    client_->Lock();
    const std::vector<ClientPlayerEntry>& players = client_->GetPlayers();
    const int32_t own = OwnIndex();
    // An empty player list never counts as all ready.
    bool allReady = !players.empty();
    const size_t shown = std::min(players.size(), size_t(kRows));
    for (size_t k = 0; k < players.size(); ++k) {
        PlayerBlock block;
        const bool has = PlayerBlock::Read(players[k].data.data(), players[k].data.size(), block);
        // Players past the 16 rows still count: any of them who is not ready, or whose block is
        // unreadable, keeps Start off.
        if (!has || !block.IsReady()) allReady = false;
        // A listed player with an unreadable block keeps what its row showed before.
        if (k >= shown || !has) continue;
        auto* row = static_cast<TextEditWidget*>(widgets[k]);
        row->caption = players[k].name;
        row->textColor = RowColour(block.IsReady() ? kReadyColour : kWaitingColour);
        // Only this player's own row is editable, and only while not ready.
        row->SetEnabled(int32_t(k) == own && !block.IsReady());
    }
    client_->Unlock();
    // Rows past the player count are emptied and disabled.
    for (size_t k = shown; k < size_t(kRows); ++k) {
        auto* row = static_cast<TextWidget*>(widgets[k]);
        row->caption = SharedString("");
        row->SetEnabled(false);
    }
    widgets[kStartButton]->SetEnabled(Hosting() && allReady);
    // Every player, not only the host, follows the game type here.
    widgets[kTeamChoice]->SetEnabled(frontEnd_.lobbyGameType.cachedInt == kLobbyTeamGame);
}

void MpStartScreen::Update() {
    FrontEndPage::Update();
    if (!client_) return;
    // The host keeps its own block, so only joined players follow the published one.
    if (!server_) FollowHost();
    // Chat lines and the start arrive here; the start hands the client over to the game.
    client_->Update(engine.FrameTime());
    // The start message can arrive during that update, and OnStart then releases client_.
    if (!client_) return;
    ShowPlayers();
}

// ---------------------------------------------------------------------------------------------
// Drawing

void MpStartScreen::DrawWidgets() {
    FrontEndPage::DrawWidgets();
    MenuCanvas* canvas = GetMenuCanvas();
    if (!canvas) return;
    Color white;
    // Text and sprites fade with the page.
    white.a = menu_detail::AlphaByte(1.0f - fade);
    if (client_) {
        const bool teams = frontEnd_.lobbyGameType.cachedInt == kLobbyTeamGame;
        const SharedString teamText = teams ? engine.Text(kTeamText) : SharedString();
        client_->Lock();
        const std::vector<ClientPlayerEntry>& players = client_->GetPlayers();
        for (size_t k = 0; k < std::min(players.size(), size_t(kRows)); ++k) {
            PlayerBlock block;
            if (!PlayerBlock::Read(players[k].data.data(), players[k].data.size(), block)) continue;
            const Vector2 at{float(kCarPicturesAt.x), float(kCarPicturesAt.y + kRowStep * int32_t(k))};
            // The car index is clamped to the pictures that were loaded, and missing pictures are
            // skipped.
            const uint32_t car = ClampCarIndex(block.car, CarPictureCount());
            if (car < uint32_t(CarPictureCount()) && carPictures_[car])
                canvas->DrawSprite(carPictures_[car].get(), nullptr, at, &white, kMenuDrawAlpha);
            if (teams) {
                const Point2i row = widgets[k]->GetPosition();
                // Teams are shown from 1: team 0 is drawn as " <team text> 1", 100 pixels right of
                // the row.
                canvas->DrawText(SharedString::Format(" %s %d", teamText.c_str(), int32_t(block.team) + 1),
                                 {float(row.x + 100), float(row.y)}, kMenuAnchorTopLeft, &white,
                                 static_cast<TextWidget*>(widgets[k])->font, true);
            }
        }
        client_->Unlock();
    }
    // The ready picture is drawn even without a client.
    if (const MenuPicture* ready = readyPictures_[IsReady() ? 1 : 0].get())
        canvas->DrawSprite(ready, nullptr, {float(kReadyAt.x), float(kReadyAt.y)}, &white, kMenuDrawAlpha);
}

// ---------------------------------------------------------------------------------------------
// Start

void MpStartScreen::StartReceiver::Receive(const uint8_t* payload, int32_t size) {
    // Only the start message triggers the start; any other payload on this channel is ignored.
    if (!IsLobbyStartMessage(payload, size)) return;
    owner_.OnStart();
}

void MpStartScreen::OnStart() {
    // Without a client (for example, after an earlier start) there is nothing to hand over.
    if (!client_) return;
    const int32_t type = std::clamp(frontEnd_.lobbyGameType.cachedInt, 0, kLobbyGameTypes - 1);
    // The receiver is detached before the handover, so the client no longer calls back into this
    // page.
    client_->RemoveChannel(&startReceiver_);
    // The game owns the session from here on and closes it.
    ZKClient* client = client_.release();
    ZKServer* server = server_.release();
    // The mission and the kind are both offset by the type; for example, the team game (3) uses
    // kFirstMission + 3.
    frontEnd_.StartNetworkGame(kFirstMission + type, kFirstKind + type, client, server);
}
