/*
 * Manages the session list of the multiplayer select screen. Each activation closes any earlier
 * network session, turns off resume and makes a fresh client. Update then rebuilds the rows from
 * that client's host list under its lock, using a per-row cache so that texts are only rebuilt
 * when their values change. Joining and hosting both end by handing client_ (and the new server
 * when hosting) to the lobby through TakeSession and pushing the lobby, which leaves client_ null
 * until the next Activate. Hosts that refused a join because their game had started are kept in
 * started_, and their rows show the started state.
 */
#include "game/frontend/MpSelectScreen.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/core/Debugger.h"
#include "engine/core/InputDevice.h"
#include "engine/core/MLPStack.h"
#include "engine/core/MenuWidgets.h"
#include "engine/net/ZKClient.h"
#include "engine/net/ZKServer.h"
#include "game/frontend/FrontEnd.h"
#include "game/frontend/LobbyBlocks.h"
#include "game/frontend/MpStartScreen.h"

namespace {

// The state column of a session: its game type while open, else what keeps it closed.
int32_t StateText(const SessionBlock& block) {
    // A marker other than 1 is shown as the "not a lobby" text (offset 7), whatever the state byte
    // says.
    if (block.marker != 1) return MpSelectScreen::kStateTexts + 7;
    switch (block.state) {
    case SessionBlock::kHostReady: return MpSelectScreen::kStateTexts + 4;
    case SessionBlock::kStarting: return MpSelectScreen::kStateTexts + 5;
    case SessionBlock::kClosed: return MpSelectScreen::kStateTexts + 6;
    // Open sessions, and any state byte outside the three named ones, show their game type. Read
    // has already refused unknown types, so the offset is 0..3; for example, game type 2 gives
    // 3002.
    default: return MpSelectScreen::kStateTexts + int32_t(block.gameType);
    }
}

// What the player is told when a session does not take them.
const char* RefusalText(JoinRefusal refusal) {
    // Any refusal without its own text, including no answer at all, is reported as the host not
    // answering.
    switch (refusal) {
    case JoinRefusal::GameStarted: return "the game has already started";
    case JoinRefusal::SessionFull: return "the session is full";
    case JoinRefusal::OtherVersion: return "the host runs another version of the game";
    default: return "the host did not answer";
    }
}

} // namespace

// shown_ is sized by kRows while the loops run to FrontEnd::kHostRows, so the two must match for
// shown_[i] to stay in range.
static_assert(MpSelectScreen::kRows == FrontEnd::kHostRows, "one row widget per listed session");

MpSelectScreen::MpSelectScreen(FrontEnd& frontEnd)
    : FrontEndPage(frontEnd.engine, SharedString("MP Select"), SharedString("MPSelect.ZKT")), frontEnd_(frontEnd) {}

MpSelectScreen::~MpSelectScreen() = default;

void MpSelectScreen::Activate() {
    // A game of an earlier session is over for good: nobody resumes it.
    frontEnd_.CloseNetwork();
    frontEnd_.SetResumeEnabled(false);
    FrontEndPage::Activate();
    // A new client is needed here because a join or a host moved the previous one into the lobby.
    client_ = std::make_unique<ZKClient>();
    // Refusals remembered from an earlier visit are forgotten, so those rows show their lobby's
    // own state again.
    started_.clear();
    // The index check keeps a page built with fewer widgets from indexing past the end.
    if (size_t(FrontEnd::kMpSelectNotice) < widgets.size()) static_cast<TextWidget*>(widgets[FrontEnd::kMpSelectNotice])->caption = SharedString("");
    frontEnd_.hostAddress.Set(SharedString("localhost"));
}

// Returns an empty string when the page has no notice widget.
SharedString MpSelectScreen::Notice() const {
    if (size_t(FrontEnd::kMpSelectNotice) >= widgets.size()) return SharedString();
    return static_cast<const TextWidget*>(widgets[FrontEnd::kMpSelectNotice])->caption;
}

void MpSelectScreen::Tell(const SharedString& line) {
    Debugger::Instance().Message("%s", line.c_str());
    if (size_t(FrontEnd::kMpSelectNotice) < widgets.size()) static_cast<TextWidget*>(widgets[FrontEnd::kMpSelectNotice])->caption = line;
}

// Compares the address and the port together: two sessions on one machine but different ports are
// told apart.
bool MpSelectScreen::RefusedAsStarted(const HostRecord& host) const {
    return std::find(started_.begin(), started_.end(), std::pair{host.address.host, host.address.port}) != started_.end();
}

void MpSelectScreen::NoteStarted(const HostRecord& host) {
    // At most one entry per listed row: the oldest goes first.
    if (RefusedAsStarted(host)) return;
    // Oldest first out: with 16 entries, a 17th distinct host removes the first one noted.
    if (started_.size() >= size_t(kRows)) started_.erase(started_.begin());
    started_.emplace_back(host.address.host, host.address.port);
}

void MpSelectScreen::HandleInput() {
    // Arrow keys change the selection only once the page has fully faded in; a held key repeats
    // after 0.25 s, then every 0.05 s.
    if (fade == 0.0f)
        if (InputDevice* input = engine.input) {
            if (input->Repeat(kKeyLeft, 0.25f, 0.05f)) SelectPrevious();
            if (input->Repeat(kKeyRight, 0.25f, 0.05f)) SelectNext();
        }
    FrontEndPage::HandleInput();
}

void MpSelectScreen::Update() {
    FrontEndPage::Update();
    RefreshHostList();
}

void MpSelectScreen::RefreshHostList() {
    // With no client (after a join or a host) nothing is polled. On frames whose number is a
    // multiple of 100 (0, 100, 200, ...) the client is not updated either.
    if (!client_ || engine.FrameNumber() % kQuietFrameEvery == 0) return;
    client_->Update(engine.FrameTime());
    client_->Lock();
    const std::vector<HostRecord>& hosts = client_->GetHosts();
    // Hosts past the 16th are not listed.
    const size_t shown = std::min(hosts.size(), size_t(FrontEnd::kHostRows));
    for (size_t i = 0; i < shown; ++i) {
        const HostRecord& host = hosts[i];
        SessionBlock block;
        // A host whose answer is not a valid session block is skipped, and its row keeps whatever
        // it showed before, because the clearing loop below starts at hosts.size().
        if (!SessionBlock::Read(host.responseData.data(), host.responseData.size(), block)) continue;
        auto* row = static_cast<TextWidget*>(widgets[i]);
        row->caption = host.sessionName;
        row->texts[0].text = host.addressText;
        Shown& was = shown_[i];
        // A host that refused a join because its game is under way shows it, whatever its
        // answer to the search still says.
        const int32_t state = RefusedAsStarted(host) ? kStateTexts + 5 : StateText(block);
        // The first fill of a row always builds this text, because its cached stateText starts at
        // -1 and no text id is negative.
        if (state != was.stateText) row->texts[1].text = engine.Text(state);
        if (host.currentPlayers != was.players || host.maxPlayers != was.maxPlayers)
            row->texts[2].text = SharedString::Format("%d/%d", host.currentPlayers, host.maxPlayers);
        // The fresh-row test matters because the cached latency starts at 0: a host answering in 0
        // ms would otherwise never get its ping text.
        if (host.latency != was.latency || was.stateText < 0)
            row->texts[3].text = SharedString::Format("%dms", int32_t(host.latency));
        was = {state, host.currentPlayers, host.maxPlayers, host.latency};
        row->SetEnabled(true);
    }
    // Rows from the host count up to the last row are emptied; with 16 or more hosts this loop
    // does nothing.
    for (size_t i = hosts.size(); i < size_t(FrontEnd::kHostRows); ++i) {
        auto* row = static_cast<TextWidget*>(widgets[i]);
        // The selection moves off a row before that row is disabled.
        if (selected == int32_t(i)) SelectNext();
        // Strings are rebuilt only for rows that were filled or enabled, not on every frame for
        // rows that are already empty.
        if (shown_[i].stateText >= 0 || row->IsEnabled()) {
            row->caption = SharedString("");
            for (TextEntry& text : row->texts) text.text = SharedString("");
        }
        // The reset cache makes a host that appears here later fill every text of the row.
        shown_[i] = Shown{};
        row->SetEnabled(false);
    }
    client_->Unlock();
}

void MpSelectScreen::Enumerate(const SharedString& address) {
    if (client_) client_->EnumerateHosts(SharedString(kSessionTag), address, port);
}

void MpSelectScreen::JoinSelected() {
    // No client after a handover, or a selection outside the rows, means there is nothing to join.
    if (!client_ || selected < 0 || selected >= FrontEnd::kHostRows) return;
    const size_t index = size_t(selected);
    bool open = false, started = false;
    SharedString name;
    // Only the address is copied, so that a refusal can be noted after the lock is released.
    HostRecord chosen;
    client_->Lock();
    const std::vector<HostRecord>& hosts = client_->GetHosts();
    SessionBlock block;
    if (index < hosts.size() &&
        SessionBlock::Read(hosts[index].responseData.data(), hosts[index].responseData.size(), block)) {
        // A session waiting for its host's ready, or a closed one, is neither open nor started:
        // the join below then stops without a notice.
        open = block.marker == 1 && block.state == SessionBlock::kOpen;
        started = (block.marker == 1 && block.state == SessionBlock::kStarting) || RefusedAsStarted(hosts[index]);
        name = hosts[index].sessionName;
        chosen.address = hosts[index].address;
    }
    client_->Unlock();
    // A session known to be under way is refused without trying to connect.
    if (started) {
        Tell(SharedString::Format("Could not join %s: %s", name.c_str(), RefusalText(JoinRefusal::GameStarted)));
        return;
    }
    if (!open) return;
    // The connect waits for the host's answer, which the network thread applies under the
    // client's lock: it is not held here.
    if (!client_->Connect(int32_t(index))) {
        const JoinRefusal refusal = client_->GetJoinRefusal();
        // A GameStarted refusal is remembered, so the row shows the started state from then on.
        if (refusal == JoinRefusal::GameStarted) NoteStarted(chosen);
        Tell(SharedString::Format("Could not join %s: %s", name.c_str(), RefusalText(refusal)));
        return;
    }
    // The lobby gets the client with no server; client_ is null afterwards.
    frontEnd_.mpStartScreen->TakeSession(std::move(client_), nullptr);
    if (engine.states) engine.states->PushMLP(frontEnd_.mpStartScreen);
}

void MpSelectScreen::Host() {
    if (!client_) return;
    // The server starts its session under the shared session tag on the screen's port.
    auto server = std::make_unique<ZKServer>(SharedString("Creating..."), SharedString(kSessionTag), port, 1);
    if (server->IsRunning()) {
        // The new session is this machine's, whatever address the list shows.
        client_->EnumerateHosts(SharedString(kSessionTag), SharedString("localhost"), server->GetPort());
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<float>(kHostWaitSeconds));
        // However long a connection waits for its answer, the whole search ends at the deadline.
        for (;;) {
            // The time left is in whole milliseconds: once below 1 ms, the loop ends.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            Debugger::Instance().Log(1, "Trying to connect to local server");
            client_->Update(0.0f);
            // The remaining time bounds how long this connection may wait.
            if (client_->ConnectToEmptyHost(uint32_t(left.count()))) break;
            // The pause is 0.1 s, or the remaining time if that is shorter, so no sleep runs past
            // the deadline.
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                deadline - std::chrono::steady_clock::now(),
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<float>(kHostRetrySeconds))));
        }
    } else {
        // The server is still handed on below, together with the client.
        Debugger::Instance().Message("Could not host a session on port %d", int32_t(port));
    }
    // Opened even when the connection failed: the lobby then leaves at once.
    frontEnd_.mpStartScreen->TakeSession(std::move(client_), std::move(server));
    // The session is taken even when there is no state stack to push the lobby onto.
    if (engine.states) engine.states->PushMLP(frontEnd_.mpStartScreen);
}
