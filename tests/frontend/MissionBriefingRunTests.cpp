// The loading page of each demo mission, rendered by the whole program headless at uneven frame
// times: the page shows the mission's four briefing lines above its picture, and the numbers the
// lines give are the ones the mission's mode plays by.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "engine/core/Engine.h"
#include "engine/core/MenuCanvas.h"
#include "game/frontend/FrontEnd.h"
#include "game/play/DropRunMode.h"
#include "game/play/FareMissionMode.h"
#include "game/play/FormatClock.h"
#include "game/play/Game.h"
#include "game/play/GameMode.h"
#include "game/play/MissionLoadingScreen.h"
#include "game/play/SpeedBombMode.h"
#include "tests/support/FrameSchedule.h"
#include "tests/support/FrameShot.h"
#include "tests/support/GameHarness.h"
#include "tools/writers/WorldWriter.h"

using testing_support::FramePixels;
using testing_support::GameHarness;

namespace {

// The program's own canvas, with every text it draws written down.
class TextRecorder : public MenuCanvas {
public:
    explicit TextRecorder(MenuCanvas& inner) : inner_(inner) {}
    struct Line {
        std::string text;
        float x = 0.0f, y = 0.0f, width = 0.0f;
        int32_t height = 0;
    };
    std::vector<Line> lines;

    MenuPicture* LoadPicture(const SharedString& name, uint32_t options) override { return inner_.LoadPicture(name, options); }
    int32_t ScreenWidth() override { return inner_.ScreenWidth(); }
    int32_t ScreenHeight() override { return inner_.ScreenHeight(); }
    double TextWidth(const Font* font, const SharedString& text, int32_t start, int32_t length) override {
        return inner_.TextWidth(font, text, start, length);
    }
    int32_t FontSize(const Font* font) override { return inner_.FontSize(font); }
    int32_t TextHeight(const Font* font) override { return inner_.TextHeight(font); }
    void Clear(uint32_t flags) override { inner_.Clear(flags); }
    void DrawBackground(const MenuPicture* picture, const Color* color, uint8_t flags) override {
        inner_.DrawBackground(picture, color, flags);
    }
    void DrawSprite(const MenuPicture* picture, const Rect* source, const Vector2& position, const Color* color,
                    uint8_t flags) override {
        inner_.DrawSprite(picture, source, position, color, flags);
    }
    void DrawSpriteAnchored(const MenuPicture* picture, const Rect* source, int32_t align, const Vector2& position,
                            int32_t anchor, const Color* color, uint8_t flags) override {
        inner_.DrawSpriteAnchored(picture, source, align, position, anchor, color, flags);
    }
    void DrawSpriteStretched(const MenuPicture* picture, const MenuRect& destination, const Color* color,
                             uint8_t flags) override {
        inner_.DrawSpriteStretched(picture, destination, color, flags);
    }
    void DrawSpriteTurned(const MenuPicture* picture, const Vector2& centre, int32_t quarterTurns, const Color* color,
                          uint8_t flags) override {
        inner_.DrawSpriteTurned(picture, centre, quarterTurns, color, flags);
    }
    void FillRect(const MenuRect& rect, const Color& color) override { inner_.FillRect(rect, color); }
    void FillScreen(const Color& color) override { inner_.FillScreen(color); }
    void DrawText(const SharedString& text, const Vector2& position, int32_t anchor, const Color* color, const Font* font,
                  bool shadow) override {
        lines.push_back({text.c_str(), position.x, position.y, float(inner_.TextWidth(font, text, 0, -1)),
                         inner_.TextHeight(font)});
        inner_.DrawText(text, position, anchor, color, font, shadow);
    }
    void DrawTextCondensed(const SharedString& text, const Vector2& position, int32_t anchor, const Color* color,
                           const Font* font, bool shadow, float widthScale) override {
        inner_.DrawTextCondensed(text, position, anchor, color, font, shadow, widthScale);
    }

private:
    MenuCanvas& inner_;
};

// The numbers a text gives: each run of digits, with a clock's colon kept ("5:00").
std::multiset<std::string> NumbersIn(const std::string& text) {
    std::multiset<std::string> numbers;
    std::string run;
    for (size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : ' ';
        const bool digit = c >= '0' && c <= '9';
        const bool colon = c == ':' && !run.empty() && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9';
        if (digit || colon) {
            run += c;
        } else if (!run.empty()) {
            numbers.insert(run);
            run.clear();
        }
    }
    return numbers;
}

std::string Kmh(float speed) { return std::to_string(int(std::lround(speed * GameMode::kKmhPerSpeedUnit))); }

bool Amber(uint32_t argb) {
    const uint32_t r = argb >> 16 & 0xFF, g = argb >> 8 & 0xFF, b = argb & 0xFF;
    return r > 220 && g > 140 && g < 210 && b < 60;
}

// Whether an amber pixel lies within two pixels of the point.
bool AmberNear(const FramePixels& f, int x, int y) {
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
            if (x + dx >= 0 && y + dy >= 0 && x + dx < f.width && y + dy < f.height && Amber(f.At(x + dx, y + dy))) return true;
    return false;
}

struct LoadingPage {
    bool shown = false;
    std::vector<TextRecorder::Line> lines;
    FramePixels frame;
    // What the mode plays by, once it is set up: the numbers it reads, as the page should state them.
    std::multiset<std::string> modeNumbers;
    std::string modeKind;
    std::string extra; // a name the briefing must give
    std::string armedLine;
    Vector3 target; // the speed bomb's drop point
};

// Mission m started from the main page; its loading page watched until the mode is set up and
// the page is drawn once more before fading.
LoadingPage WatchLoadingPage(int32_t m) {
    GameHarness harness(METROFARE_DEMO_BINARY, 5 + uint32_t(m));
    LoadingPage page;
    if (!harness.TreeWritten()) return page;
    harness.SetFrameTimes(testing_support::UnevenFrames());
    bool started = false;
    MenuCanvas* own = nullptr;
    std::unique_ptr<TextRecorder> recorder;
    harness.Run(
        [&](GameHarness& h, int32_t) {
            FrontEnd& fe = h.Front();
            const std::string current = h.CurrentName();
            if (!started) {
                if (current != "Main") return true;
                fe.StartMission(m, 0, 10020 + 400 * m);
                started = true;
                return true;
            }
            if (current != "Mission") return current != "Game";
            if (!recorder) {
                own = GetMenuCanvas();
                if (!own) return false;
                recorder = std::make_unique<TextRecorder>(*own);
                SetMenuCanvas(recorder.get());
                return true;
            }
            MissionLoadingScreen* screen = fe.missionLoadingScreen;
            if (!screen || screen->progress != 1.0f) {
                recorder->lines.clear();
                return true;
            }
            // The mode is set up, and the frame just presented was drawn before the fade began.
            page.shown = true;
            page.lines = recorder->lines;
            testing_support::ReadPresentedFrame(h, page.frame);
            testing_support::TakeShot(h, "briefing-mission" + std::to_string(m));
            GameMode* mode = h.Mode();
            if (auto* fares = dynamic_cast<FareMissionMode*>(mode)) {
                page.modeKind = "fares";
                page.modeNumbers = {std::to_string(int(std::lround(fares->moneyTarget))), FormatClock(fares->timeLeft).c_str()};
            } else if (auto* run = dynamic_cast<DropRunMode*>(mode)) {
                page.modeKind = "drop run";
                page.modeNumbers = {std::to_string(run->dropsRequired), FormatClock(run->timeLeft).c_str(),
                                    Kmh(DropRunMode::kDropSpeed)};
            } else if (auto* bomb = dynamic_cast<SpeedBombMode*>(mode)) {
                page.modeKind = "speed bomb";
                page.modeNumbers = {Kmh(SpeedBombMode::kArmSpeed), Kmh(SpeedBombMode::kSafeSpeed),
                                    Kmh(SpeedBombMode::kStopSpeed)};
                page.extra = bomb->targetName.c_str();
                if (bomb->Target()) page.target = bomb->Target()->position;
                page.armedLine = h.Engine().Language().GetString(m * SpeedBombMode::kMissionStride + SpeedBombMode::kArmedText).c_str();
            }
            return false;
        },
        3000);
    if (own) SetMenuCanvas(own);
    return page;
}

} // namespace

TEST(MissionBriefingRun, EachLoadingPageStatesItsMissionsGoalWithTheModesNumbersAboveItsPicture) {
    const struct {
        int32_t mission;
        const char* kind;
    } cases[] = {{0, "fares"}, {1, "drop run"}, {2, "speed bomb"}, {3, "fares"}};
    for (const auto& c : cases) {
        SCOPED_TRACE("mission " + std::to_string(c.mission));
        const LoadingPage page = WatchLoadingPage(c.mission);
        ASSERT_TRUE(page.shown) << "the loading page never finished setting up the mission";
        EXPECT_EQ(page.modeKind, c.kind);

        // Four lines, centred on the page from y = 70 down, each under the one before.
        ASSERT_EQ(page.lines.size(), 4u);
        std::string briefing;
        for (size_t i = 0; i < page.lines.size(); ++i) {
            const TextRecorder::Line& line = page.lines[i];
            SCOPED_TRACE("line " + std::to_string(i) + ": \"" + line.text + "\"");
            EXPECT_FALSE(line.text.empty());
            EXPECT_EQ(line.text.find("Undefined"), std::string::npos);
            EXPECT_NEAR(line.x + line.width / 2.0f, 400.0f, 1.0f);
            if (i == 0) {
                EXPECT_FLOAT_EQ(line.y, 70.0f);
            } else {
                EXPECT_GT(line.y, page.lines[i - 1].y);
            }
            briefing += line.text + "\n";
        }
        // The numbers the lines give are the mode's, no more and no fewer.
        EXPECT_EQ(NumbersIn(briefing), page.modeNumbers) << briefing;
        if (!page.extra.empty()) {
            EXPECT_NE(briefing.find(page.extra), std::string::npos) << briefing;
        }
        if (std::string(c.kind) == "speed bomb") {
            EXPECT_EQ(NumbersIn(page.armedLine), std::multiset<std::string>{Kmh(SpeedBombMode::kSafeSpeed)}) << page.armedLine;
        }

        // On the rendered page: white text where each line is drawn, and the mission picture
        // (its amber rim) centred below them.
        const FramePixels& f = page.frame;
        ASSERT_GT(f.width, 0) << "no rendered frame";
        for (const TextRecorder::Line& line : page.lines) {
            const int x0 = int(line.x), y0 = int(line.y), x1 = int(line.x + line.width) + 1, y1 = y0 + line.height + 1;
            EXPECT_GT(testing_support::WhiteIn(f, x0, y0, x1, y1), 3 * int(line.text.size()) / 2)
                << "\"" << line.text << "\" is not to be seen at (" << line.x << ", " << line.y << ")";
        }
        const int cx = f.width / 2, cy = f.height / 2;
        EXPECT_TRUE(AmberNear(f, cx - 127, cy) && AmberNear(f, cx + 126, cy) && AmberNear(f, cx, cy - 95) &&
                    AmberNear(f, cx, cy + 94))
            << "the mission picture's rim is not round the centre of the " << f.width << " x " << f.height << " page";
        EXPECT_LT(page.lines.back().y + float(page.lines.back().height), float(cy - 96))
            << "the picture covers the last line";

        // The speed bomb shows no marker on the way, so its picture is the city's plan as the
        // HUD's map draws it, a red cross on the drop point to stop at. The demo lays the plan
        // 180 across, 70 right of and 6 below the picture's corner.
        if (std::string(c.kind) == "speed bomb") {
            constexpr int kPlan = 180, kPlanX = 70, kPlanY = 6;
            float px = 0.0f, py = 0.0f;
            ASSERT_TRUE(tools::CityMapPoint(tools::GenerateCity(tools::CityOptions{}), kPlan, page.target, px, py));
            const int left = cx - 128 + kPlanX, top = cy - 96 + kPlanY;
            double sumX = 0.0, sumY = 0.0;
            int red = 0, grass = 0;
            for (int y = top; y < top + kPlan; ++y)
                for (int x = left; x < left + kPlan; ++x) {
                    const uint32_t p = f.At(x, y), r = p >> 16 & 0xFF, g = p >> 8 & 0xFF, b = p & 0xFF;
                    if (r > 200 && g < 70 && b < 70) {
                        ++red;
                        sumX += x + 0.5;
                        sumY += y + 0.5;
                    }
                    if (g > r + 40 && g > b + 40) ++grass;
                }
            ASSERT_GT(red, 20) << "no red cross on the plan";
            EXPECT_NEAR(sumX / red, left + px, 1.5) << "the cross is not on the drop point";
            EXPECT_NEAR(sumY / red, top + py, 1.5) << "the cross is not on the drop point";
            EXPECT_GT(grass, 300) << "the plan shows no park";
        }
    }
}
