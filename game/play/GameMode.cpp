/*
 * Runs the base game mode that every kind of game shares. It keeps one process-wide set of HUD
 * sprites, fonts and the guide-arrow model, loaded by the first mode built while a renderer exists
 * and released when the mesh factory reports that renderer disconnecting. The set-up calls Init
 * and then Start. After that, Update scrolls the ticker each frame, and DrawHud draws the health
 * bar, the dials, the clipped ticker and the HUD frame, then calls DrawOverlay for the map window,
 * then draws the heading arrow and the won/lost banner. Succeed and Fail set won or lost, and
 * whichever is set first keeps the other from being set. HandOver then passes control to the
 * menus.
 */
#include "game/play/GameMode.h"

#include <algorithm>
#include <cmath>

#include "engine/audio/AudioDevice.h"
#include "engine/core/Camera.h"
#include "engine/core/EngineServices.h"
#include "engine/core/FileStream.h"
#include "engine/core/Memory.h"
#include "engine/render/Mesh.h"
#include "engine/render/Font.h"
#include "engine/render/MatrixStack.h"
#include "engine/render/MeshFactory.h"
#include "engine/render/RenderFacility.h"
#include "engine/render/Sprite.h"
#include "engine/render/SpriteFactory.h"
#include "engine/render/SpriteRenderer.h"
#include "game/play/Game.h"
#include "game/play/MenuExits.h"
#include "game/traffic/PedestrianManager.h"
#include "game/vehicles/CarDefinition.h"
#include "game/vehicles/Vehicle.h"
#include "game/vehicles/Weapons.h"

namespace {

// Multiplies degrees into radians: HUD angles are worked out in degrees and converted only when
// the rotation is built.
constexpr float kDegrees = 3.14159265f / 180.0f;
// Anchor codes for the sprite renderer: each position passed with one is measured from that corner
// or from the centre.
enum : int32_t { kTopLeft = 0x09, kTopRight = 0x21, kBottomLeft = 0x0C, kBottomRight = 0x24, kCentre = 0x12 };

// The position of a name here is its sprite's index in Resources::sprites, so SpriteIndex must
// follow this order.
const char* const kSpriteNames[] = {
    "Hud1.ZKT",       "Hud2.ZKT",        "Hud3.ZKT",      "Hud5.ZKT",    "Hud4.ZKT",       "SpeedoArrow.ZKT",
    "TachoArrow.ZKT", "SpeedoMeter.ZKT", "TachoMeter.ZKT", "LeftH.ZKT",  "RightH.ZKT",     "Map.ZKT",
    "Arrow.ZKT",      "Circle.ZKT",      "Cross.ZKT",     "Drop.ZKT",    "Phone.ZKT",      "Cop.ZKT",
    "Mob.ZKT",        "Energy.ZKT",      "Enemy.ZKT",     "Map_Gold.ZKT",
};
// kSpriteCount must equal the 22 names above, because Load reads that many entries.
enum SpriteIndex {
    kHud2 = 1, kSpeedoArrow = 5, kTachoArrow = 6, kSpeedoMeter = 7, kTachoMeter = 8, kLeftH = 9, kRightH = 10,
    kMap = 11, kArrow = 12, kCross = 14, kCop = 17, kMob = 18, kEnemy = 20, kSpriteCount = 22,
};

// A 2D rotation by the given angle: for pi/2, m00 and m11 are 0, m01 is -1 and m10 is 1.
Transform2 Rotation(float radians) {
    Transform2 t;
    t.m00 = Cos(radians);
    t.m01 = -Sin(radians);
    t.m10 = Sin(radians);
    t.m11 = Cos(radians);
    return t;
}

} // namespace

// The negated third column of the orientation's matrix, so an identity orientation gives (0, 0,
// -1).
Vector3 CameraForward(const Camera& camera) {
    const Matrix4 r = camera.orientation.ToMatrix();
    return Vector3(-r.m[0][2], -r.m[1][2], -r.m[2][2]);
}

// The negated first column of the orientation's matrix, so an identity orientation gives (-1, 0,
// 0).
Vector3 CameraRight(const Camera& camera) {
    const Matrix4 r = camera.orientation.ToMatrix();
    return Vector3(-r.m[0][0], -r.m[1][0], -r.m[2][0]);
}

// The single instance is owned through Shared. builtBy records which renderer the textures and
// models belong to, so that only that renderer's disconnect releases them.
struct GameMode::Resources {
    bool loaded = false;
    const RenderFacility* builtBy = nullptr;
    std::unique_ptr<Sprite> sprites[kSpriteCount];
    std::unique_ptr<Font> digits, small, banner;
    std::unique_ptr<D3D8Mesh> arrow;

    void Load(RenderFacility* renderer) {
        // Loads once. Without a renderer, loaded stays false, so the next mode built with a
        // renderer does the loading.
        if (loaded) return;
        if (!renderer) return;
        loaded = true;
        builtBy = renderer;
        for (int i = 0; i < kSpriteCount; ++i) {
            SharedString name(kSpriteNames[i]);
            sprites[i].reset(SpriteFactory::Instance().Get(name, true));
        }
        D3D8TextureManager* textures = renderer->GetTextureManager();
        const SharedString arial("Arial");
        digits.reset(Font::Create(textures, kFontDigits, arial, 35, false, false));
        small.reset(Font::Create(textures, kFontAll, arial, 8, false, false));
        if (!banner) banner.reset(Font::Create(textures, kFontAll, arial, 50, false, false));
        arrow.reset(MeshFactory::Instance().GetByName(SharedString("Models\\Arrow.ZKM"), true));
    }
    // The renderer is going: its textures and models go first, and the next game's renderer
    // loads them again.
    void Release() {
        for (std::unique_ptr<Sprite>& sprite : sprites) sprite.reset();
        digits.reset();
        small.reset();
        banner.reset();
        arrow.reset();
        // With builtBy null and loaded false, the next GameMode constructor builds everything
        // again for its own renderer.
        builtBy = nullptr;
        loaded = false;
    }
};

// Built on the first call. The disconnect listener is registered within that same first call, and
// it captures the raw pointer to the instance.
GameMode::Resources& GameMode::Shared() {
    // Process-wide: the resources outlive every game, and live as long as the renderer that
    // made them.
    static Resources* resources = [] {
        auto* made = new Resources;
        MeshFactory::Instance().AddDisconnectListener([made](const RenderFacility* renderer) {
            // Another renderer going away leaves these resources in place.
            if (made->builtBy == renderer) made->Release();
        });
        return made;
    }();
    return *resources;
}

// Loads only if nothing is loaded yet, so a second mode reuses the first one's sprites and fonts.
GameMode::GameMode(Game& owner) : game(owner) { Shared().Load(owner.engine.renderer); }

GameMode::~GameMode() = default;

void GameMode::Init() {
    // finishing back at 0 makes SessionDecided false for the new game.
    started = 0;
    finishing = 0;
    loaded = 1;
    ticker.clear();
    tickerX = kTickerStart;
}

void GameMode::Start() {
    LogMemoryReport(SharedString("ZKGAME START 1"));
    // Each step runs only when the set-up made that object; a kind without traffic places no
    // parked cars.
    if (game.pedestrians) game.pedestrians->Init();
    LogMemoryReport(SharedString("ZKGAME START 2"));
    if (game.traffic) game.traffic->PlaceParkedCars();
    LogMemoryReport(SharedString("ZKGAME START 3"));
    won = 0;
    lost = 0;
    // Each car of the game is known on the network by its place in the list.
    std::vector<Vehicle*>& cars = game.vehicles.vehicles;
    // A null slot still uses up its index: with cars {A, null, B}, B gets id 2.
    for (size_t i = 0; i < cars.size(); ++i)
        if (cars[i]) cars[i]->network.networkPlayerId = int32_t(i);
}

void GameMode::CreateGame() {
    LogMemoryReport(SharedString("ZKGAME CREATE 1"));
    CarDefinition::LoadAll();
    LogMemoryReport(SharedString("ZKGAME CREATE 2"));
    game.CreateCarSelect();
}

std::unique_ptr<Vehicle> GameMode::CreatePlayerVehicle(const CarDefinition* definition) {
    return Vehicle::Create(game.vehicles, definition);
}

void GameMode::Succeed() {
    // The network flag is cleared whatever the outcome. After a loss nothing else happens, so the
    // career is not advanced and won stays 0.
    ClearPlayerNetworkFlag();
    if (lost) return;
    // The career advances and the settings are written before won is set.
    game.career.Advance();
    game.WriteSettings();
    won = 1;
    StopPlayerWeapon();
}

void GameMode::Fail() {
    ClearPlayerNetworkFlag();
    // After a win, lost stays 0 and the banner keeps showing the win.
    if (won) return;
    lost = 1;
    StopPlayerWeapon();
}

void GameMode::ClearPlayerNetworkFlag() {
    // Only the NetworkCarFlag bit is cleared; the other bits of flagWord are kept.
    if (Vehicle* car = game.PlayerCar()) car->network.flagWord &= ~VehicleNetwork::NetworkCarFlag;
}

// The end of a mission silences the player's chain gun or flamer; no other weapon fires on.
void GameMode::StopPlayerWeapon() {
    Vehicle* car = game.PlayerCar();
    // Each weapon is stopped only when WeaponOf returns it; the other weapon is left alone.
    if (auto* flamer = WeaponOf<FlamerWeapon>(car)) flamer->StopFiring();
    if (auto* gun = WeaponOf<ChainGunWeapon>(car)) gun->StopFiring();
}

// Appended at the back; Update and DrawHud use only the front entry.
void GameMode::PushTickerText(const SharedString& text) { ticker.push_back(text); }

void GameMode::PushTickerLanguageText(int32_t id) {
    const EngineServices& engine = game.engine;
    // Without a language, neither the text nor the voice line is queued.
    if (!engine.language) return;
    PushTickerText(engine.Text(id));
    // For id 42, this builds "Audio\42.WAV".
    const SharedString voice = SharedString::Format("Audio\\%d.WAV", id);
    // At the speech level of the settings.
    if (engine.sound && FileExists(voice)) engine.sound->PlaySound(voice, game.soundLevels[1], nullptr);
}

void GameMode::Update(float dt) {
    if (ticker.empty()) return;
    const Font* font = game.engine.defaultFont;
    // Moves 75 pixels a second to the left.
    tickerX -= dt * kTickerSpeed;
    const float width = font ? float(font->GetTextWidth(ticker.front())) : 0.0f;
    // The front entry goes once its right end passes x 0. A 200-pixel text starting at 105 is gone
    // after (105 + 200) / 75, about 4.1 s; with no font its width is 0, so it goes after 1.4 s.
    if (tickerX + width < 0.0f) {
        ticker.erase(ticker.begin());
        tickerX = kTickerStart;
    }
}

float GameMode::HealthFraction(float health, float maxHealth) {
    // The negated test also catches zero, negative and NaN maxima.
    if (!(maxHealth > 0.0f)) return 0.0f;
    // 30 of 120 gives 0.25; 150 of 120 is held at 1.
    return std::clamp(health / maxHealth, 0.0f, 1.0f);
}

Color GameMode::HealthColour(float r) {
    // Squaring keeps the colour near the empty end for longer. Below q = 0.5 the first byte stays
    // 255 while the second rises; above it the second stays 255 while the first falls. So r = 0
    // gives (255, 0, 0, 255), r = 0.5 gives (255, 127, 0, 255), about 0.707 gives (255, 255, 0,
    // 255), and 1 gives (0, 255, 0, 255).
    const float q = r * r;
    Color c;
    if (q < 0.5f) c.Set(255, uint8_t(255.0f * 2.0f * q), 0, 255);
    else c.Set(uint8_t(255.0f * (1.0f - 2.0f * (q - 0.5f))), 255, 0, 255);
    return c;
}

void GameMode::DrawHud() {
    drewHealthBar = false;
    const EngineServices& engine = game.engine;
    RenderFacility* renderer = engine.renderer;
    SpriteRenderer* sprites = renderer ? renderer->GetSpriteRenderer() : nullptr;
    const HudReadings& car = game.hud;
    Resources& res = Shared();
    // The free drive has no health to look after.
    if (game.session.gameType != 12) {
        // This records that the bar was chosen, even when there is no sprite renderer to draw it.
        drewHealthBar = true;
        if (sprites) {
            const float r = HealthFraction(car.health, car.maxHealth);
            // The bar spans up to 132 pixels: at half health its right edge is at 17 + 66 = 83.
            RectF bar{17.0f, 61.0f, 17.0f + 132.0f * r, 64.0f};
            sprites->FillRectAnchored(&bar, kTopLeft, HealthColour(r));
            // The frame sprites go after the fill so that they cover its edges.
            sprites->DrawSpriteAnchored(res.sprites[kLeftH].get(), nullptr, kTopLeft, Vector2{0, 0}, kTopLeft, nullptr, 1);
            sprites->DrawSpriteAnchored(res.sprites[kRightH].get(), nullptr, kTopRight, Vector2{0, 0}, kTopRight, nullptr, 1);
        }
    }
    if (!sprites) return;
    sprites->DrawSpriteAnchored(res.sprites[kSpeedoMeter].get(), nullptr, kBottomLeft, Vector2{0, 0}, kBottomLeft, nullptr, 1);
    // At 0.36 km/h per unit and 0.85 degrees per km/h, starting from -120: speed 0 gives -120
    // degrees, and speed 100 (36 km/h) gives about -89.4.
    const float speedAngle = std::clamp(car.speed * kKmhPerSpeedUnit * 0.85f - 120.0f, -120.0f, 180.0f);
    sprites->DrawSpriteExAnchored(res.sprites[kSpeedoArrow].get(), nullptr, Vector2{64, -64}, Rotation(speedAngle * kDegrees),
                                  kBottomLeft, nullptr, 1);
    sprites->DrawSpriteAnchored(res.sprites[kTachoMeter].get(), nullptr, kBottomLeft, Vector2{128, 0}, kBottomLeft, nullptr, 1);
    // 24 degrees per thousand revolutions, starting from -125: 0 is held at -120, 5 gives -5, and
    // 10 gives 115.
    const float tachoAngle = std::clamp(car.revolutions * 0.1f * 240.0f - 125.0f, -120.0f, 170.0f);
    sprites->DrawSpriteExAnchored(res.sprites[kTachoArrow].get(), nullptr, Vector2{160, -32}, Rotation(tachoAngle * kDegrees),
                                  kBottomLeft, nullptr, 1);
    if (!ticker.empty()) {
        const int32_t lineHeight = engine.defaultFont ? engine.defaultFont->lineHeight : 16;
        const Vector2 origin = sprites->AnchorOffset(kTopLeft);
        // The ticker is clipped to a strip of x 43..144 and y 70..80 plus one line height,
        // measured from the top-left anchor.
        Rect clip{int32_t(origin.x) + 43, int32_t(origin.y) + 70, int32_t(origin.x) + 144, int32_t(origin.y) + 80 + lineHeight};
        renderer->SetViewport(&clip);
        // tickerX is truncated so the text moves in whole pixels.
        sprites->DrawText(ticker.front(), Vector2{float(int32_t(tickerX)), 0.0f}, kTopLeft, nullptr, nullptr, false);
        // Clearing the viewport keeps the sprites drawn after this from being clipped to the
        // ticker strip.
        renderer->SetViewport(nullptr);
    }
    sprites->DrawSpriteAnchored(res.sprites[kHud2].get(), nullptr, kBottomRight, Vector2{0, 0}, kBottomRight, nullptr, 1);
    const Sprite* map = res.sprites[kMap].get();
    if (map && map->width > 0 && map->height > 0) {
        const BoundingBox& box = game.world.worldBox;
        // World units per map pixel, taking the larger axis so the whole world box fits. Half
        // extents of 1000 by 500 on a 256-square map give max(7.8125, 3.906) = 7.8125.
        const float scale = std::max(2.0f * box.halfExtents.x / float(map->width), 2.0f * box.halfExtents.z / float(map->height));
        if (scale > 0.0f) DrawOverlay(car.position, scale);
        // DrawOverlay leaves its map viewport set, and clearing it here keeps the arrow and the
        // banner from being clipped to it.
        renderer->SetViewport(nullptr);
    }
    // The heading arrow sits at (-61, -61) from the bottom-right corner, the same point where
    // DrawOverlay shows the player's car.
    sprites->DrawSpriteExAnchored(res.sprites[kArrow].get(), nullptr, Vector2{-61, -61}, Rotation(car.heading), kBottomRight,
                                  nullptr, 1);
    if ((won || lost) && engine.language) {
        const SharedString text = engine.Text(won ? kWonText : kLostText);
        const Font* font = res.banner ? res.banner.get() : engine.defaultFont;
        const float width = font ? float(font->GetTextWidth(text)) : 0.0f;
        // Centred by shifting left by half its width; the banner font is used when it exists, and
        // the default font otherwise.
        sprites->DrawText(text, Vector2{-width / 2.0f, -64.0f}, kCentre, nullptr, font, false);
    }
}

void GameMode::HandOver(bool succeeded, int32_t score) {
    // This is recorded even when there are no menu exits to hand over to.
    game.career.lastPlayedMission = game.session.mission;
    if (!game.exits) return;
    const Vehicle* car = game.PlayerCar();
    // With no player car, the score screen gets an empty name.
    if (succeeded) game.exits->ShowSinglePlayerScore(score, car ? car->Definition().name : SharedString());
    else game.exits->ReturnToMainPage();
}

// A null car never counts, even when there is no player car.
bool GameMode::IsPlayerCar(const Vehicle* car) const { return car && car == game.PlayerCar(); }

// The map's picture is placed as DrawOverlay places it: the car's point under the HUD's arrow,
// every world point from there as it lies from the centre.
uint8_t GameMode::CopIconFlags() const {
    // sin(time x 10) changes sign every pi/10, about 0.31 s, which sets how fast the icons flip.
    return std::sin(game.timeCurrent * 10.0f) > 0.0f ? uint8_t(kSpriteAlpha | kSpriteMirrorH) : uint8_t(kSpriteAlpha);
}

// For a right edge at x 800, a speedometer 128 wide, a tachometer 64 wide and a HUD frame 100
// wide, this gives dials = max(128, 128 + 64) = 192 and map = max(125, 100) = 125, so the span is
// 200..667.
GameMode::Span GameMode::FreeBottomSpan() const {
    constexpr int32_t kGap = 8;
    constexpr int32_t kTachoX = 128, kMapWindow = 125;
    RenderFacility* renderer = game.engine.renderer;
    const SpriteRenderer* sprites = renderer ? renderer->GetSpriteRenderer() : nullptr;
    if (!sprites) return {};
    // The bottom-right anchor's x is taken as the screen's width.
    const int32_t width = int32_t(sprites->AnchorOffset(kBottomRight).x);
    const Resources& res = Shared();
    auto spriteWidth = [&](int32_t index) { return res.sprites[index] ? res.sprites[index]->width : 0; };
    // The tachometer sits 128 pixels in and counts only when its sprite is loaded.
    const int32_t dials = std::max(spriteWidth(kSpeedoMeter), res.sprites[kTachoMeter] ? kTachoX + spriteWidth(kTachoMeter) : 0);
    const int32_t map = std::max(kMapWindow, spriteWidth(kHud2));
    return {dials + kGap, width - map - kGap};
}

void GameMode::DrawMapIcon(MapIcon icon, const Vector3& point, const Vector3& centre, float scale) {
    RenderFacility* renderer = game.engine.renderer;
    SpriteRenderer* sprites = renderer ? renderer->GetSpriteRenderer() : nullptr;
    if (!sprites || !(scale > 0.0f)) return;
    const Vector2 corner = sprites->AnchorOffset(kBottomRight);
    // The same layout as DrawOverlay: a window corner 125 pixels in, with the car 61 pixels in,
    // which is (64, 64) inside the window.
    const Vector2 window{corner.x - 125.0f, corner.y - 125.0f};
    const Vector2 car{corner.x - 61.0f - window.x, corner.y - 61.0f - window.y};
    // World x goes right and world z goes up the screen. At scale 10, a point 320 units east and
    // 100 north of centre lands at (96, 54).
    const Vector2 at{car.x + (point.x - centre.x) / scale, car.y + (centre.z - point.z) / scale};
    const int32_t index = icon == MapIcon::Cop     ? kCop
                          : icon == MapIcon::Mob   ? kMob
                          : icon == MapIcon::Enemy ? kEnemy
                                                   : kCross;
    // Only the cop icon flashes.
    const uint8_t flags = icon == MapIcon::Cop ? CopIconFlags() : uint8_t(kSpriteAlpha);
    sprites->DrawSpriteAnchored(Shared().sprites[index].get(), nullptr, kCentre, at, kTopLeft, nullptr, flags);
}

void GameMode::DrawOverlay(const Vector3& centre, float scale) {
    RenderFacility* renderer = game.engine.renderer;
    SpriteRenderer* sprites = renderer ? renderer->GetSpriteRenderer() : nullptr;
    if (!sprites) return;
    const Vector2 corner = sprites->AnchorOffset(kBottomRight);
    // A window 122 pixels square, ending 3 pixels in from the bottom-right corner.
    Rect window{int32_t(corner.x) - 125, int32_t(corner.y) - 125, int32_t(corner.x) - 3, int32_t(corner.y) - 3};
    renderer->SetViewport(&window);
    // Sprites are placed from the window's corner: the centre of the map is where the player's
    // car shows, under the HUD's arrow (61 pixels in from the screen's corner), and every world
    // point lies from there as it lies from the car.
    const Vector2 car{corner.x - 61.0f - float(window.left), corner.y - 61.0f - float(window.top)};
    const BoundingBox& box = game.world.worldBox;
    const Vector3& mapCentre = box.centre;
    // The map picture is centred on the world box's centre. With the car at that centre, the
    // picture lands on the car's point, (64, 64).
    const Vector2 at{car.x + (mapCentre.x - centre.x) / scale, car.y + (centre.z - mapCentre.z) / scale};
    const Sprite* map = Shared().sprites[kMap].get();
    if (map) sprites->DrawSpriteAnchored(map, nullptr, kCentre, at, kTopLeft, nullptr, 1);
    // The police cars after the player flash on the map while they live.
    const Sprite* cop = Shared().sprites[kCop].get();
    if (cop && game.traffic) {
        const uint8_t flags = CopIconFlags();
        for (const Vehicle* opponent : game.traffic->opponents) {
            // Dead cars are skipped, and so is a NaN health.
            if (!(opponent->damage.GetHealth() > 0.0f)) continue;
            const Vector3 p = opponent->GetPosition();
            const Vector2 spot{car.x + (p.x - centre.x) / scale, car.y + (centre.z - p.z) / scale};
            sprites->DrawSpriteAnchored(cop, nullptr, kCentre, spot, kTopLeft, nullptr, flags);
        }
    }
}

Matrix4 GameMode::GuideArrowMatrix(const Camera& camera, const Vector3& direction) {
    Vector3 h(direction.x, 0.0f, direction.z);
    // A vertical or zero direction has no horizontal part, so the arrow points along -z.
    if (h.Length() <= 0.0f) h = Vector3(0.0f, 0.0f, -1.0f);
    h = h.Normalized();
    // The model points along its -z, as the cars do: -z goes to h, y stays up.
    Matrix4 m;
    m.m[0][0] = -h.z;
    m.m[0][2] = h.x;
    m.m[2][0] = -h.x;
    // For h = (0, 0, -1), these four entries become 1, 0, 0, 1, which is the model unturned.
    m.m[2][2] = -h.z;
    // 100 units along the camera's forward, then 35 up along the world's y, not the camera's.
    const Vector3 at = camera.position + CameraForward(camera) * 100.0f + Vector3(0.0f, 35.0f, 0.0f);
    m.Translate(at.x, at.y, at.z);
    return m;
}

void GameMode::DrawGuideArrow(const Camera& camera, const Vector3& direction) {
    Resources& res = Shared();
    RenderFacility* renderer = game.engine.renderer;
    MatrixStack* stack = renderer ? renderer->GetMatrixStack() : nullptr;
    if (!stack || !res.arrow) return;
    // Push and Pop keep the arrow's matrix from staying loaded for whatever draws next.
    stack->Push();
    stack->Load(GuideArrowMatrix(camera, direction));
    res.arrow->Render();
    stack->Pop();
}

FreeDriveMode::FreeDriveMode(Game& owner) : GameMode(owner) {
    // The free drive shows no clock and allows the drop, the reset and random respawns.
    showClock = 0;
    secondDisplay = 0;
    dropAllowed = 1;
    resetAllowed = 1;
    randomRespawns = 1;
}
