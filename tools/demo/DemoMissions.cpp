// The four missions of the demo career from one table: the parameters each mode reads from the
// mission's text block, the four briefing lines the loading page shows (worded from the same
// values, so the page states the goal the mode sets), the speed bomb's ticker lines, and each
// mission's loading-page picture.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "game/play/DropRunMode.h"
#include "game/play/FormatClock.h"
#include "game/play/GameMode.h"
#include "game/play/SpeedBombMode.h"
#include "tools/demo/DemoTree.h"
#include "tools/writers/WorldWriter.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t MissionBlock(int32_t m) { return 9990000 + 100 * m; }

enum class Kind { Fares, DropRun, SpeedBomb };

struct Mission {
    Kind kind;
    const char* keyword;
    int32_t timeOfDay;
    const char* traffic;
    const char* pedestrians;
    // The level time in seconds (the speed bomb takes its time from the distance instead).
    int32_t seconds;
    // The money target, or the drops to make.
    int32_t target;
    // The speed bomb's drop point.
    const char* dropPoint;
};
constexpr Mission kMissions[4] = {
    {Kind::Fares, "CAB", 0, "0", "0.5", 300, 100, nullptr},
    {Kind::DropRun, "BONUS2", 1, "0", "0.5", 60, 3, nullptr},
    {Kind::SpeedBomb, "BONUS1", 2, "0", "0.3", 0, 0, "Tower"},
    {Kind::Fares, "BONUS3", 3, "0", "0.5", 240, 150, nullptr},
};

// A speed of the modes' rules as the speedometer shows it.
std::string Kmh(float speed) { return std::to_string(int(std::lround(speed * GameMode::kKmhPerSpeedUnit))) + " km/h"; }

std::string Clock(int32_t seconds) { return FormatClock(float(seconds)).c_str(); }

struct Briefing {
    std::string lines[4];
};

Briefing BriefingOf(const Mission& m) {
    switch (m.kind) {
    case Kind::Fares:
        return {{"Earn " + std::to_string(m.target) + " in fares before the clock's " + Clock(m.seconds) + " runs out",
                 "Stop beside a fare under a spinning coin: it walks to your door",
                 "Follow the arrow to its drop point and stop in the marker",
                 "Be quick: once a fare's time is up its price runs down"}};
    case Kind::DropRun:
        return {{"Drop run: " + std::to_string(m.target) + " drops, each against the clock",
                 "Drive to the drop point named at the bottom of the screen",
                 "The first within " + Clock(m.seconds) + ", each next one in its own time",
                 "A drop counts once you stop at it, below " + Kmh(DropRunMode::kDropSpeed)}};
    case Kind::SpeedBomb:
        return {{"Speed bomb: it arms once you pass " + Kmh(SpeedBombMode::kArmSpeed),
                 "Armed, it goes off after a second below " + Kmh(SpeedBombMode::kSafeSpeed),
                 "Stop at " + std::string(m.dropPoint) + " (the red cross below) slower than " + Kmh(SpeedBombMode::kStopSpeed),
                 "before the clock runs out"}};
    }
    return {};
}

uint32_t Argb(uint32_t r, uint32_t g, uint32_t b) { return 0xFF000000u | r << 16 | g << 8 | b; }

// Every mission picture has an amber rim.
constexpr uint32_t kRim = 0xFFFFB000u;
constexpr int kPictureWidth = 256, kPictureHeight = 192;

bool InDisc(float x, float y, float cx, float cy, float r) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; }
bool InBox(float x, float y, float x0, float y0, float x1, float y1) { return x >= x0 && x < x1 && y >= y0 && y < y1; }

// A gold coin with a darker rim, a little sky-blue disc of light on it.
bool Coin(float x, float y, float cx, float cy, uint32_t& out) {
    if (!InDisc(x, y, cx, cy, 11.0f)) return false;
    out = InDisc(x, y, cx, cy, 8.0f) ? (InDisc(x, y, cx - 3.0f, cy - 3.0f, 2.0f) ? Argb(255, 250, 200) : Argb(250, 200, 40))
                                     : Argb(190, 140, 20);
    return true;
}

// A yellow cab from the side on a street at dusk, coins floating over the pavement.
uint32_t FarePicture(int ix, int iy, int, int) {
    const float x = float(ix) + 0.5f, y = float(iy) + 0.5f;
    uint32_t coin = 0;
    for (const float cx : {60.0f, 128.0f, 196.0f})
        if (Coin(x, y, cx, 40.0f + std::fabs(cx - 128.0f) * 0.15f, coin)) return coin;
    // The cab: wheels, body, cabin with two windows, the roof sign.
    for (const float wx : {86.0f, 170.0f}) {
        if (InDisc(x, y, wx, 150.0f, 15.0f)) return InDisc(x, y, wx, 150.0f, 6.0f) ? Argb(170, 170, 170) : Argb(20, 20, 20);
    }
    if (InBox(x, y, 56.0f, 118.0f, 200.0f, 150.0f)) return y < 133.0f && y > 129.0f ? Argb(30, 30, 30) : Argb(240, 192, 32);
    if (InBox(x, y, 90.0f, 92.0f, 170.0f, 118.0f)) {
        const bool window = y > 96.0f && (InBox(x, y, 96.0f, 96.0f, 127.0f, 118.0f) || InBox(x, y, 133.0f, 96.0f, 164.0f, 118.0f));
        return window ? Argb(120, 170, 210) : Argb(240, 192, 32);
    }
    if (InBox(x, y, 118.0f, 84.0f, 142.0f, 92.0f)) return Argb(250, 250, 250);
    // Pavement, kerb and road.
    if (y >= 165.0f) return int(x / 24.0f) % 2 ? Argb(60, 60, 66) : Argb(52, 52, 58);
    if (y >= 160.0f) return Argb(150, 150, 150);
    return Argb(30 + uint32_t(y) / 4, 40 + uint32_t(y) / 4, 90);
}

// Whether (x, y) lies within `half` of the segment from a to b.
bool NearSegment(float x, float y, float ax, float ay, float bx, float by, float half) {
    const float dx = bx - ax, dy = by - ay, t = std::clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0f, 1.0f);
    const float px = ax + dx * t - x, py = ay + dy * t - y;
    return px * px + py * py <= half * half;
}

// A map of city blocks with the run's route: a dashed line from the car to three red drop
// markers in turn.
uint32_t DropRunPicture(int ix, int iy, int, int) {
    const float x = float(ix) + 0.5f, y = float(iy) + 0.5f;
    static const float kStops[4][2] = {{40.0f, 160.0f}, {104.0f, 96.0f}, {200.0f, 144.0f}, {216.0f, 40.0f}};
    for (int i = 1; i < 4; ++i) {
        if (InDisc(x, y, kStops[i][0], kStops[i][1], 12.0f))
            return InDisc(x, y, kStops[i][0], kStops[i][1], 7.0f) ? Argb(255, 240, 240) : Argb(220, 30, 30);
    }
    if (InBox(x, y, kStops[0][0] - 6.0f, kStops[0][1] - 9.0f, kStops[0][0] + 6.0f, kStops[0][1] + 9.0f)) return Argb(240, 192, 32);
    for (int i = 0; i < 3; ++i)
        if (NearSegment(x, y, kStops[i][0], kStops[i][1], kStops[i + 1][0], kStops[i + 1][1], 2.5f) &&
            int(x + y) / 8 % 2 == 0)
            return Argb(250, 250, 250);
    // Streets every 64 pixels across and down, blocks of roofs and parks between.
    const bool street = int(x) % 64 < 12 || int(y) % 64 < 12;
    if (street) return Argb(70, 70, 76);
    return (int(x) / 64 + int(y) / 64) % 3 == 0 ? Argb(50, 120, 50) : Argb(120, 105, 90);
}

// The speed bomb's picture: a round black bomb with a lit fuse beside the city's plan as the HUD's
// map draws it, the drop point to stop at marked with a red cross, for the mode names the drop
// point but shows no marker on the way.
constexpr int kPlanSize = 180, kPlanX = 70, kPlanY = 6;

struct BombPlan {
    std::vector<uint32_t> plan; // kPlanSize x kPlanSize, the top row first
    float crossX = -1.0f, crossY = -1.0f; // the drop point on the plan
};

BombPlan PlanOf(const Mission& m) {
    BombPlan out;
    const tools::WorldFile city = tools::GenerateCity(tools::CityOptions{});
    out.plan = tools::CityMapPicture(city, kPlanSize);
    for (const tools::WorldFile::DropPoint& d : city.dropPoints)
        if (m.dropPoint && d.name == m.dropPoint && d.object < city.objects.size())
            tools::CityMapPoint(city, kPlanSize, city.objects[d.object].pose.position, out.crossX, out.crossY);
    return out;
}

uint32_t SpeedBombPicture(const BombPlan& plan, int ix, int iy) {
    const float x = float(ix) + 0.5f, y = float(iy) + 0.5f;
    if (ix >= kPlanX && iy >= kPlanY && ix < kPlanX + kPlanSize && iy < kPlanY + kPlanSize) {
        // The cross: two red strokes with a white edge.
        const float px = x - float(kPlanX), py = y - float(kPlanY), cx = plan.crossX, cy = plan.crossY;
        if (cx >= 0.0f && std::fabs(px - cx) <= 8.0f && std::fabs(py - cy) <= 8.0f) {
            const float a = std::fabs((px - cx) - (py - cy)), b = std::fabs((px - cx) + (py - cy));
            if (std::min(a, b) <= 2.2f) return Argb(230, 30, 30);
            if (std::min(a, b) <= 3.6f) return Argb(255, 255, 255);
        }
        return plan.plan[size_t(iy - kPlanY) * kPlanSize + size_t(ix - kPlanX)];
    }
    // The bomb.
    if (InDisc(x, y, 36.0f, 116.0f, 26.0f)) return InDisc(x, y, 27.0f, 107.0f, 5.0f) ? Argb(110, 110, 120) : Argb(24, 24, 28);
    if (InBox(x, y, 31.0f, 84.0f, 41.0f, 92.0f)) return Argb(60, 60, 64);
    if (NearSegment(x, y, 36.0f, 84.0f, 50.0f, 68.0f, 1.5f)) return Argb(200, 170, 120);
    if (InDisc(x, y, 52.0f, 66.0f, 5.0f)) return InDisc(x, y, 52.0f, 66.0f, 2.5f) ? Argb(255, 250, 180) : Argb(255, 140, 20);
    return Argb(40, 30, 50 + uint32_t(y) / 3);
}

using Painter = uint32_t (*)(int, int, int, int);

Painter PictureOf(Kind kind) {
    switch (kind) {
    case Kind::Fares: return FarePicture;
    case Kind::DropRun: return DropRunPicture;
    case Kind::SpeedBomb: return nullptr; // painted over the city's plan (SpeedBombPicture)
    }
    return FarePicture;
}

} // namespace

DEMO_TEXTS {
    for (int32_t m = 0; m < 4; ++m) {
        const int32_t b = MissionBlock(m);
        const Mission& mission = kMissions[m];
        texts[b + 1] = mission.keyword;
        texts[b + 3] = std::to_string(mission.timeOfDay);
        texts[b + 4] = mission.traffic;
        texts[b + 5] = mission.pedestrians;
        texts[b + 6] = std::to_string(mission.seconds);
        texts[b + 7] = mission.kind == Kind::SpeedBomb ? mission.dropPoint : std::to_string(mission.target);
        const Briefing briefing = BriefingOf(mission);
        for (int32_t i = 0; i < 4; ++i) texts[b + 21 + i] = briefing.lines[i];
    }
    // The speed bomb's start, armed and too-slow lines.
    constexpr int32_t bomb = 2 * SpeedBombMode::kMissionStride;
    texts[bomb + SpeedBombMode::kStartText] = "A bomb is under your car! Get it moving";
    texts[bomb + SpeedBombMode::kArmedText] = "The bomb is armed: stay above " + Kmh(SpeedBombMode::kSafeSpeed);
    texts[bomb + SpeedBombMode::kSlowText] = "Too slow! Speed up";
}

DEMO_STEP("mission pictures") {
    const fs::path menu = root / "Menu";
    fs::create_directories(menu);
    for (int32_t m = 0; m < 4; ++m) {
        const Mission& mission = kMissions[m];
        const Painter paint = PictureOf(mission.kind);
        const BombPlan plan = mission.kind == Kind::SpeedBomb ? PlanOf(mission) : BombPlan{};
        const bool written = tools::WriteMenuPicture(
            menu / ("Mission" + std::to_string(m) + ".ZKT"), kPictureWidth, kPictureHeight, [&](int x, int y, int w, int h) {
                const bool rim = x < 3 || y < 3 || x >= w - 3 || y >= h - 3;
                if (rim) return kRim;
                return mission.kind == Kind::SpeedBomb ? SpeedBombPicture(plan, x, y) : paint(x, y, w, h);
            });
        if (!written) return false;
    }
    return true;
}
