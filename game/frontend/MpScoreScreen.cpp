#include "game/frontend/MpScoreScreen.h"

#include <algorithm>

#include "engine/core/MenuCanvas.h"
#include "game/frontend/FrontEnd.h"

using Field = MpScoreScreen::Field;
using Column = MpScoreScreen::Column;

namespace {

// The columns of a game kind; none for kinds outside the network games.
std::vector<Column> ColumnsOf(int32_t kind) {
    switch (kind) {
    case 14:
    case 15:
        return {{MpScoreScreen::kNameHeading, 225.0f, Field::Name}, {MpScoreScreen::kScoreHeading, 525.0f, Field::Score}};
    case 16:
    case 17:
        return {{MpScoreScreen::kNameHeading, 225.0f, Field::Name},
                {MpScoreScreen::kWreckedHeading, 525.0f, Field::Wrecked},
                {MpScoreScreen::kPedestriansHeading, 650.0f, Field::Pedestrians},
                {kind == 16 ? MpScoreScreen::kMoneyScoreHeading : MpScoreScreen::kTeamScoreHeading, 825.0f, Field::Score}};
    default: return {};
    }
}

SharedString FieldText(const MultiplayerScoreRow& row, Field field) {
    switch (field) {
    case Field::Name: return row.name;
    case Field::Score: return SharedString::Format("%d", row.score);
    case Field::Wrecked: return SharedString::Format("%d", row.wrecked);
    case Field::Pedestrians: return SharedString::Format("%d", row.pedestrians);
    }
    return SharedString();
}

} // namespace

MpScoreScreen::MpScoreScreen(FrontEnd& frontEnd, const Font* titleFont)
    : EndScreen(frontEnd, SharedString("MPScore"), SharedString("MPScoreMenu.ZKT")), titleFont_(titleFont) {}

void MpScoreScreen::DrawBackground() {
    // The end screen's picture without its black fade.
    MenuScreen::DrawBackground();
    MenuCanvas* canvas = GetMenuCanvas();
    if (!canvas) return;
    Color white;
    white.a = menu_detail::AlphaByte(1.0f - fade);

    auto centred = [&](const SharedString& text, float x, float y) {
        const float width = float(canvas->TextWidth(titleFont_, text));
        canvas->DrawText(text, {x - width * 0.5f, y}, kMenuAnchorTopLeft, &white, titleFont_, true);
    };
    centred(titles[0], 200.0f, 100.0f);
    centred(titles[2], 600.0f, 100.0f);
    if (rows.size() > 1) {
        centred(titles[1], 200.0f, 125.0f);
        centred(titles[3], 600.0f, 125.0f);
    }

    std::vector<Column> columns = ColumnsOf(kind);
    if (columns.empty()) return;
    const EngineServices& engine = frontEnd_.engine;
    const float scale = LayOut(*canvas, columns);
    auto draw = [&](const SharedString& text, float x, float y) {
        if (scale < 1.0f)
            canvas->DrawTextCondensed(text, {x, y}, kMenuAnchorTopLeft, &white, nullptr, true, scale);
        else
            canvas->DrawText(text, {x, y}, kMenuAnchorTopLeft, &white, nullptr, true);
    };
    for (const Column& c : columns) draw(engine.Text(c.heading), c.x, kHeadingsY);

    const float step = 1.25f * float(canvas->FontSize(nullptr));
    float y = kHeadingsY;
    const bool teams = kind == 17;
    for (size_t i = 0; i < rows.size(); ++i) {
        // A team's heading starts its rows.
        if (teams && (i == 0 || rows[i].rankKey != rows[i - 1].rankKey)) {
            y += step;
            // Counted from 1, as the lobby and the game's own lines name the teams.
            draw(SharedString::Format("Team : %d", rows[i].rankKey + 1), columns.front().x, y);
        }
        y += step;
        for (const Column& c : columns) draw(FieldText(rows[i], c.field), c.x, y);
    }
}

float MpScoreScreen::LayOut(MenuCanvas& canvas, std::vector<Column>& columns) const {
    // Each column as wide as its widest text: the heading, its cells (and the team headings in
    // the first column).
    const EngineServices& engine = frontEnd_.engine;
    widths_.assign(columns.size(), 0.0f);
    for (size_t c = 0; c < columns.size(); ++c) {
        float w = float(canvas.TextWidth(nullptr, engine.Text(columns[c].heading)));
        for (const MultiplayerScoreRow& row : rows) {
            w = std::max(w, float(canvas.TextWidth(nullptr, FieldText(row, columns[c].field))));
            if (c == 0 && kind == 17)
                w = std::max(w, float(canvas.TextWidth(nullptr, SharedString::Format("Team : %d", row.rankKey + 1))));
        }
        widths_[c] = w;
    }
    // A column starts at its place or after the one before it, whichever is further right;
    // then the columns that run past the screen's edge are pulled back toward the left.
    const float right = float(canvas.ScreenWidth()) - kColumnGap;
    for (size_t c = 1; c < columns.size(); ++c)
        columns[c].x = std::max(columns[c].x, columns[c - 1].x + widths_[c - 1] + kColumnGap);
    float end = right;
    for (size_t c = columns.size(); c-- > 1;) {
        columns[c].x = std::min(columns[c].x, end - widths_[c]);
        end = columns[c].x - kColumnGap;
    }
    if (columns.size() < 2 || columns[1].x >= columns[0].x + widths_[0] + kColumnGap) return 1.0f;
    // Too wide for the screen even so: every text narrowed alike, the columns side by side.
    float total = 0.0f;
    for (float w : widths_) total += w;
    const float room = right - columns[0].x - kColumnGap * float(columns.size() - 1);
    const float scale = total > 0.0f ? std::clamp(room / total, 0.1f, 1.0f) : 1.0f;
    for (size_t c = 1; c < columns.size(); ++c) columns[c].x = columns[c - 1].x + widths_[c - 1] * scale + kColumnGap;
    return scale;
}
