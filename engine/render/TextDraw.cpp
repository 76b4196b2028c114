/*
 * Places the facility's viewport relative to the screen edges, draws the engine's counter text
 * through the sprite renderer, and at start-up loads the fallback texture and the default font and
 * registers the counter drawer with the engine.
 */
#include "engine/render/TextDraw.h"

#include "engine/core/Engine.h"
#include "engine/render/Font.h"
#include "engine/render/RenderFacility.h"
#include "engine/render/SpriteRenderer.h"
#include "engine/render/TextureFactory.h"

void SetViewportAnchored(RenderFacility& facility, const Rect* rect, int32_t anchor) {
    if (!rect) {
        facility.SetViewport(nullptr);
        return;
    }
    const int32_t w = facility.ScreenWidth(), h = facility.ScreenHeight();
    // The half offset wins when both width bits are set: w 800 with 0x10 and 0x20 gives dx 400;
    // the height bits work the same way.
    const int32_t dx = (anchor & kAnchorHalfWidth) ? w / 2 : (anchor & kAnchorWidth) ? w : 0;
    const int32_t dy = (anchor & kAnchorHalfHeight) ? h / 2 : (anchor & kAnchorHeight) ? h : 0;
    const Rect moved{rect->left + dx, rect->top + dy, rect->right + dx, rect->bottom + dy};
    facility.SetViewport(&moved);
}

void DrawCounterText(RenderFacility& facility, const SharedString& text, float x, float y) {
    // Nothing is drawn when the facility has no sprite renderer; kAnchorWidth adds the whole
    // screen width to x.
    if (SpriteRenderer* sprites = facility.GetSpriteRenderer())
        sprites->DrawText(text, {x, y}, kAnchorWidth | 0x01, nullptr, nullptr, true); // shadowed
}

FontSheetRequest DefaultFontRequest() { return FontSheetRequest{kFontAll, "Arial", 15, true, false}; }

void LoadDefaultRenderResources(ZKEngine& engine) {
    // The factory keeps the texture; the handle it gives us is not needed.
    delete TextureFactory::Instance().GetByName(SharedString("Missing.ZKT"), true);
    D3D8TextureManager* textures = engine.renderer ? engine.renderer->GetTextureManager() : nullptr;
    const FontSheetRequest font = DefaultFontRequest();
    engine.SetDefaultFont(Font::Create(textures, font.sets, SharedString(font.face), font.size, font.bold, font.underline),
                          Font::Delete);
    engine.SetCounterTextDrawer(DrawCounterText);
}
