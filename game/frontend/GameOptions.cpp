/*
 * The menu options' value handlers. Each SetValue here reads the toolkit's untyped value pointer
 * as an int or a float, applies it where there is something to apply it to (texture detail, the
 * camera's far plane, the sound device, a volume group or a bound action), then marks the option
 * changed. Display modes travel as "W*H@B" text: the helpers below format and parse it, and
 * DisplayModeOption keeps the renderer's modes as such texts. The four volume groups are
 * function-local statics, made on first use and shared by every caller.
 */
#include "game/frontend/GameOptions.h"

#include <algorithm>

#include "engine/audio/AudioDevice.h"
#include "engine/core/Camera.h"
#include "engine/core/EngineServices.h"
#include "engine/core/InputActions.h"
#include "engine/render/TextureFactory.h"

// The display text used when the chosen index lies outside the mode list.
const char* const kMenuDisplayModeText = "800*600@32";

namespace {

// The value pointer must point at an int32_t here, and at a float in FloatOf.
int32_t IntOf(const void* value) { return *static_cast<const int32_t*>(value); }
float FloatOf(const void* value) { return *static_cast<const float*>(value); }

// The item's leading number ("44khz" gives 44, no digits 0); nothing outside the list.
bool ItemNumber(const std::vector<SharedString>& items, int32_t index, int32_t& number) {
    // An out-of-range index leaves number as the caller set it, so the handlers below skip the
    // device call. For example, index 2 of the sample rates gives 44, while index 3 gives false.
    if (index < 0 || size_t(index) >= items.size()) return false;
    number = items[size_t(index)].ToInt();
    return true;
}

std::vector<SharedString> Texts(std::initializer_list<const char*> texts) {
    std::vector<SharedString> out;
    for (const char* t : texts) out.emplace_back(t);
    return out;
}

} // namespace

VolumeGroup& MusicVolumeGroup() {
    static VolumeGroup group;
    return group;
}
VolumeGroup& EffectsVolumeGroup() {
    static VolumeGroup group;
    return group;
}
VolumeGroup& SpeechVolumeGroup() {
    static VolumeGroup group;
    return group;
}
VolumeGroup& AmbientVolumeGroup() {
    static VolumeGroup group;
    return group;
}

// For example, 1024 by 768 at 32 bits gives "1024*768@32".
SharedString DisplayModeText(const DisplayMode& mode) {
    return SharedString::Format("%d*%d@%d", mode.width, mode.height, mode.bitsPerPixel);
}

bool ParseDisplayModeText(const SharedString& text, DisplayMode& mode) {
    const int32_t star = text.Find('*');
    const int32_t at = text.Find('@');
    // Text whose '*' or '@' position is at or past its length is rejected before any number is
    // read.
    if (star >= text.Length() || at >= text.Length()) return false;
    // The width is read from the start, the height after '*' and the bits after '@', and the
    // fourth field is set to -1. For example, "800*600@32" gives 800, 600 and 32.
    const DisplayMode parsed{text.ToInt(0), text.ToInt(star + 1), text.ToInt(at + 1), -1};
    // A zero or negative field fails and leaves mode unchanged.
    if (parsed.width <= 0 || parsed.height <= 0 || parsed.bitsPerPixel <= 0) return false;
    mode = parsed;
    return true;
}

void DisplayModeOption::SetValue(const void*) { MarkChanged(); }

void DisplayModeOption::SetModes(const std::vector<DisplayMode>& renderModes) {
    modes.clear();
    for (const DisplayMode& m : renderModes) {
        // Modes under 640 x 480 are dropped. Texts already listed are skipped, so each index names
        // one text in order of first appearance.
        if (m.width < 640 || m.height < 480) continue;
        SharedString text = DisplayModeText(m);
        if (std::find(modes.begin(), modes.end(), text) == modes.end()) modes.push_back(text);
    }
}

SharedString DisplayModeOption::ModeText() const {
    // cachedInt holds the chosen index.
    if (cachedInt < 0 || size_t(cachedInt) >= modes.size()) return SharedString(kMenuDisplayModeText);
    return modes[size_t(cachedInt)];
}

int32_t DisplayModeOption::IndexOf(const SharedString& text) const {
    auto it = std::find(modes.begin(), modes.end(), text);
    // An unknown text maps to index 0, the first listed mode, rather than failing.
    return it == modes.end() ? 0 : int32_t(it - modes.begin());
}

void TextureLevelOption::SetValue(const void* value) {
    // The value is inverted: 0 gives texture detail 2, and 2 gives 0.
    SetTextureDetail(engine_.renderer, 2 - IntOf(value));
    MarkChanged();
}

void CarEffectOption::SetValue(const void*) { MarkChanged(); }
void EnvironmentMapOption::SetValue(const void*) { MarkChanged(); }
void DetailLevelOption::SetValue(const void*) { MarkChanged(); }
void StaticGeometryModeOption::SetValue(const void*) { MarkChanged(); }
void VideoBackOption::SetValue(const void*) { MarkChanged(); }

void ViewDistanceOption::ApplyTo(Camera& target, float value) {
    target.SetFarPlane(FarPlane(value));
    target.SetFogRange(0.75f, 1.0f);
}

void ViewDistanceOption::SetValue(const void* value) {
    // Without a camera the change is only marked; ApplyTo can apply it later.
    if (camera) ApplyTo(*camera, FloatOf(value));
    MarkChanged();
}

SampleRateOption::SampleRateOption(const EngineServices& engine)
    : items(Texts({"11khz", "22khz", "44khz"})), engine_(engine) {}

void SampleRateOption::SetValue(const void* value) {
    int32_t kiloHertz = 0;
    AudioDevice* sound = engine_.sound;
    if (sound && ItemNumber(items, IntOf(value), kiloHertz)) sound->SetSampleRateKHz(kiloHertz);
    MarkChanged();
}

VoiceCountOption::VoiceCountOption(const EngineServices& engine)
    : items(Texts({"4", "8", "16", "32", "64"})), engine_(engine) {}

void VoiceCountOption::SetValue(const void* value) {
    int32_t voices = 0;
    AudioDevice* sound = engine_.sound;
    if (sound && ItemNumber(items, IntOf(value), voices)) sound->SetMaxVoices(voices);
    MarkChanged();
}

void EffectsVolumeOption::SetValue(const void* value) {
    const float volume = FloatOf(value);
    // One value drives both the menu's sound group and, when present, the engine's master volume.
    MenuSoundGroup().SetVolume(volume);
    if (engine_.masterVolume) engine_.masterVolume->SetVolume(volume);
    MarkChanged();
}

void SpeechVolumeOption::SetValue(const void*) { MarkChanged(); }
void AmbientVolumeOption::SetValue(const void*) { MarkChanged(); }

void MusicVolumeOption::SetValue(const void* value) {
    MusicVolumeGroup().SetVolume(FloatOf(value));
    MarkChanged();
}

void CarChoiceOption::SetValue(const void* value) {
    // Both the car and mission choices pass the chosen index to their bound action, if one is set.
    if (action) action(IntOf(value));
    MarkChanged();
}

void MissionChoiceOption::SetValue(const void* value) {
    if (action) action(IntOf(value));
    MarkChanged();
}
