/*
 * Shows the credits as centred lines rising from below the screen. The constructor turns the
 * kCredits table into lines, treating a leading '#' as a heading mark and stripping it. Activate
 * restarts the scroll, and Update advances it with frame time and pops the screen on a confirm or
 * Escape. DrawWidgets measures offsets and widths once, then draws only the lines within the
 * screen.
 */
#include "game/frontend/CreditsScreen.h"

#include "engine/core/InputDevice.h"
#include "engine/core/MLPStack.h"
#include "engine/core/MenuCanvas.h"
#include "engine/core/Widget.h"
#include "game/frontend/FrontEnd.h"
#include "game/play/Game.h"

namespace {

// Placeholder credits about the game itself; a heading starts with '#'.
constexpr const char* kCredits[] = {
    "#Metrofare",
    "A taxi-driving and car-combat game",
    "",
    "#Engine",
    "Frames, states and the console",
    "Meshes, sprites and fonts on OpenGL",
    "Voices, streams and volume groups",
    "Sessions and channels over the network",
    "",
    "#City",
    "Streets, skies and lights",
    "Rigid bodies and collisions",
    "Cabs, crates and their weapons",
    "Traffic, pedestrians and fares",
    "",
    "#Front end",
    "Menus, carousel and score tables",
    "Settings, profiles and key bindings",
    "",
    "#Thanks",
    "Everyone who ever hailed a cab",
    "",
    "Thank you for playing",
};

} // namespace

CreditsScreen::CreditsScreen(FrontEnd& frontEnd, const Font* lineFont)
    : FrontEndPage(frontEnd.engine, SharedString("Main menu"), SharedString("Credits.ZKT")), frontEnd_(frontEnd) {
    for (const char* text : kCredits) {
        const bool heading = text[0] == '#';
        // Headings are left without a font here; DrawWidgets gives them the credits font at the
        // first drawing.
        lines.push_back({SharedString(heading ? text + 1 : text), heading ? nullptr : lineFont, heading});
    }
}

void CreditsScreen::Activate() {
    FrontEndPage::Activate();
    scroll = 0.0f;
}

void CreditsScreen::Update() {
    FrontEndPage::Update();
    // At 20 pixels a second and a 0.016 s frame, scroll grows by 0.32 pixels each frame.
    scroll += kScrollSpeed * engine.FrameTime();
    InputDevice* input = engine.input;
    const bool confirmed = frontEnd_.game && frontEnd_.game->AnyButtonPressed();
    // Any button on the game or Escape leaves the page, but only if a state stack exists to pop.
    if ((confirmed || (input && input->Pressed(kKeyEscape))) && engine.states) engine.states->PopMLP();
}

void CreditsScreen::DrawWidgets() {
    FrontEndPage::DrawWidgets();
    MenuCanvas* canvas = GetMenuCanvas();
    if (!canvas) return;
    // The cache starts empty, so the first drawing measures. A change in the number of lines
    // measures again.
    if (offsets_.size() != lines.size()) {
        offsets_.clear();
        widths_.clear();
        float offset = 0.0f;
        for (Line& line : lines) {
            if (line.heading) line.font = frontEnd_.CreditsFont();
            offsets_.push_back(offset);
            widths_.push_back(float(canvas->TextWidth(line.font, line.text)));
            // Each line adds 1.25 of its font height, so a 20-pixel font moves the next line down
            // 25 pixels.
            offset += kLineSpacing * float(canvas->FontSize(line.font));
        }
    }
    const float width = float(canvas->ScreenWidth()), height = float(canvas->ScreenHeight());
    Color white;
    white.a = menu_detail::AlphaByte(1.0f - fade);
    for (size_t i = 0; i < lines.size(); ++i) {
        // At scroll 0 the first line sits exactly at the bottom edge, and each line rises as
        // scroll grows. Offsets only increase, so once one line is below the screen every later
        // one is too.
        const float y = height + offsets_[i] - scroll;
        // Only what is on the screen.
        if (y > height) break;
        // Lines entirely above the top are skipped, and blank lines draw nothing yet keep their
        // space.
        if (y + float(canvas->FontSize(lines[i].font)) < 0.0f || lines[i].text.IsEmpty()) continue;
        // Centred: on an 800-wide screen, a 200-wide line starts at x = 300.
        canvas->DrawText(lines[i].text, {(width - widths_[i]) * 0.5f, y}, kMenuAnchorTopLeft, &white, lines[i].font, true);
    }
}
