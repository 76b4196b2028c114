/*
 * Adapts the menu toolkit's canvas calls to the renderer. Pictures are textures from the texture
 * factory wrapped as sprites, and every draw goes through the facility's sprite renderer, with a
 * null font replaced by the canvas's default font. Each method first checks that a renderer, a
 * sprite renderer and, where needed, a sprite or font exist; without them it draws nothing or
 * returns zero. InstallMenuCanvas builds the single canvas and hands it to the toolkit. Each
 * picture it loads carries a serial, which the backdrop path uses to recognise a background
 * repeated from frame to frame.
 */
#include "engine/render/RenderMenuCanvas.h"

#include <algorithm>
#include <atomic>

#include "engine/core/Engine.h"
#include "engine/render/Font.h"
#include "engine/render/RenderFacility.h"
#include "engine/render/Sprite.h"
#include "engine/render/SpriteRenderer.h"
#include "engine/render/TextureFactory.h"

namespace {

// Pictures drawn here come from this canvas's own LoadPicture, so the downcast reaches the sprite.
// A null picture gives a null sprite, which the draw methods treat as nothing to draw.
const Sprite* SpriteOf(const MenuPicture* picture) {
    return picture ? static_cast<const RenderMenuPicture*>(picture)->GetSprite() : nullptr;
}

} // namespace

RenderMenuPicture::RenderMenuPicture(Sprite* sprite) : sprite_(sprite) {
    // Pages may load their pictures on a loading thread.
    static std::atomic<uint64_t> pictures{0};
    // The counter is shared by all pictures and pre-incremented, so serials run 1, 2, 3 and so on
    // in creation order, whichever thread creates them.
    serial_ = ++pictures;
}
RenderMenuPicture::~RenderMenuPicture() = default;
// A picture without a sprite measures 0 x 0.
int32_t RenderMenuPicture::Width() const { return sprite_ ? sprite_->width : 0; }
int32_t RenderMenuPicture::Height() const { return sprite_ ? sprite_->height : 0; }

RenderMenuCanvas::RenderMenuCanvas(RenderFacility* renderer, const Font* defaultFont)
    : renderer_(renderer), defaultFont_(defaultFont) {}

SpriteRenderer* RenderMenuCanvas::Sprites() const { return renderer_ ? renderer_->GetSpriteRenderer() : nullptr; }

MenuPicture* RenderMenuCanvas::LoadPicture(const SharedString& name, uint32_t options) {
    Sprite* sprite = SpriteOverTexture(TextureFactory::Instance().Get(name, &options, true));
    // The picture takes ownership of the sprite and deletes it with itself. When the texture
    // factory yields nothing usable, no picture is made and the caller gets null.
    return sprite ? new RenderMenuPicture(sprite) : nullptr;
}

int32_t RenderMenuCanvas::ScreenWidth() {
    return renderer_ ? renderer_->ScreenWidth() : 0;
}

int32_t RenderMenuCanvas::ScreenHeight() {
    return renderer_ ? renderer_->ScreenHeight() : 0;
}

double RenderMenuCanvas::TextWidth(const Font* font, const SharedString& text, int32_t start, int32_t length) {
    font = FontOrDefault(font);
    if (!font) return 0.0;
    // A negative length means up to the end of the text: for a 10-character text, start 3 and
    // length -1 measure the range {3, 7}. The whole text from 0 uses the font's own full-width
    // call.
    if (start == 0 && length < 0) return font->GetTextWidth(text);
    return font->GetRangeWidth(text, TextRange{start, length < 0 ? text.Length() - start : length});
}

int32_t RenderMenuCanvas::FontSize(const Font* font) {
    font = FontOrDefault(font);
    return font ? font->size : 0;
}

int32_t RenderMenuCanvas::TextHeight(const Font* font) {
    font = FontOrDefault(font);
    if (!font) return 0;
    // The glyphs are drawn in cells a line high, taller than the font's point size.
    return std::max(font->size, font->lineHeight);
}

void RenderMenuCanvas::Clear(uint32_t flags) {
    if (renderer_) renderer_->Clear(flags);
}

void RenderMenuCanvas::DrawBackground(const MenuPicture* picture, const Color* color, uint8_t flags) {
    SpriteRenderer* sprites = Sprites();
    // Without a sprite renderer or a sprite this draws nothing. A plain background goes to the
    // backdrop path keyed by the picture's serial. Tinted or flagged ones are stretched over the
    // whole viewport (null destination) every frame.
    if (!sprites || !SpriteOf(picture)) return;
    // Drawn plainly (no tint, no blending) the background is the same picture every frame.
    if (!color && flags == 0) sprites->DrawBackdrop(SpriteOf(picture), static_cast<const RenderMenuPicture*>(picture)->Serial());
    else sprites->DrawSpriteRect(SpriteOf(picture), nullptr, nullptr, color, flags);
}

void RenderMenuCanvas::DrawSprite(const MenuPicture* picture, const Rect* source, const Vector2& position,
                                  const Color* color, uint8_t flags) {
    SpriteRenderer* sprites = Sprites();
    if (sprites && SpriteOf(picture)) sprites->DrawSprite(SpriteOf(picture), source, position, color, flags);
}

void RenderMenuCanvas::DrawSpriteAnchored(const MenuPicture* picture, const Rect* source, int32_t align,
                                          const Vector2& position, int32_t anchor, const Color* color,
                                          uint8_t flags) {
    SpriteRenderer* sprites = Sprites();
    if (sprites && SpriteOf(picture))
        sprites->DrawSpriteAnchored(SpriteOf(picture), source, align, position, anchor, color, flags);
}

void RenderMenuCanvas::DrawSpriteStretched(const MenuPicture* picture, const MenuRect& destination, const Color* color,
                                           uint8_t flags) {
    SpriteRenderer* sprites = Sprites();
    if (!sprites || !SpriteOf(picture)) return;
    // The menu rectangle's corners pass over unchanged, so the picture is scaled to fill them.
    const RectF rect{destination.x0, destination.y0, destination.x1, destination.y1};
    sprites->DrawSpriteRect(SpriteOf(picture), &rect, nullptr, color, flags);
}

void RenderMenuCanvas::DrawSpriteTurned(const MenuPicture* picture, const Vector2& centre, int32_t quarterTurns,
                                        const Color* color, uint8_t flags) {
    SpriteRenderer* sprites = Sprites();
    if (!sprites || !SpriteOf(picture)) return;
    // Screen y points down, so (cos, -sin; sin, cos) with a quarter turn's sine of 1 turns clockwise.
    static constexpr float kSin[4] = {0.0f, 1.0f, 0.0f, -1.0f};
    // Normalises any count, negative ones included, to 0..3: -1 gives 3 and 5 gives 1.
    const int32_t turn = ((quarterTurns % 4) + 4) % 4;
    // Cosine is the sine a quarter turn on. Turn 1 gives s = 1, c = 0, so the matrix maps (1, 0)
    // to (0, 1), a step down the screen.
    const float s = kSin[turn], c = kSin[(turn + 1) % 4];
    // DrawSpriteEx puts the centre of the source at `centre`, so the picture turns about its
    // middle.
    sprites->DrawSpriteEx(SpriteOf(picture), nullptr, centre, Transform2{c, -s, s, c}, color, flags);
}

void RenderMenuCanvas::FillRect(const MenuRect& rect, const Color& color) {
    if (SpriteRenderer* sprites = Sprites()) {
        const RectF r{rect.x0, rect.y0, rect.x1, rect.y1};
        sprites->FillRect(&r, color);
    }
}

void RenderMenuCanvas::FillScreen(const Color& color) {
    // A null rectangle fills the whole screen.
    if (SpriteRenderer* sprites = Sprites()) sprites->FillRect(nullptr, color);
}

void RenderMenuCanvas::DrawText(const SharedString& text, const Vector2& position, int32_t anchor, const Color* color,
                                const Font* font, bool shadow) {
    SpriteRenderer* sprites = Sprites();
    const Font* shown = FontOrDefault(font);
    // With no font given and no default font, nothing is drawn.
    if (sprites && shown) sprites->DrawText(text, position, anchor, color, shown, shadow);
}

void RenderMenuCanvas::DrawTextCondensed(const SharedString& text, const Vector2& position, int32_t anchor,
                                         const Color* color, const Font* font, bool shadow, float widthScale) {
    SpriteRenderer* sprites = Sprites();
    const Font* shown = FontOrDefault(font);
    if (sprites && shown) sprites->DrawText(text, position, anchor, color, shown, shadow, widthScale);
}

void InstallMenuCanvas(ZKEngine& engine) {
    static std::unique_ptr<RenderMenuCanvas> canvas;
    // The toolkit is pointed away from the old canvas before the assignment destroys it, so it
    // never holds a pointer to a deleted canvas. The static keeps the new canvas alive after this
    // returns.
    SetMenuCanvas(nullptr);
    canvas = std::make_unique<RenderMenuCanvas>(engine.renderer, engine.defaultFont);
    SetMenuCanvas(canvas.get());
}
