/*
 * Keeps the player's settings in step with the settings file and the running engine. Init lists
 * the profiles and reads the default file. Read parses a whole record before touching anything,
 * then hands it to Apply, which clamps each stored value to what it indexes and passes it through
 * the options' Set, so a file value lands the same way a widget change does. Capture and Write go
 * the other way: they build a record from the option caches, bindings, career and tables and
 * commit it through the atomic writer. ApplyGameVideoMode and ApplyMenuVideoMode switch display
 * mode, sound groups and priority between the menus and a game.
 */
#include "game/frontend/GameSettings.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <initializer_list>

#include "engine/audio/AudioDevice.h"
#include "engine/core/AtomicFile.h"
#include "engine/core/Debugger.h"
#include "engine/core/FileStream.h"
#include "engine/core/InputDevice.h"
#include "engine/core/Thread.h"
#include "engine/render/RenderFacility.h"

// Init reads this file at start, and ApplyGameVideoMode writes it each time a game is entered.
const char* const kDefaultSettingsPath = "Misc\\Default.VQS";

namespace {

// Language texts the settings read.
constexpr int32_t kTextMissionCount = 9980000;
constexpr int32_t kTextPlayerName = 908076;
constexpr int32_t kTextSessionName = 3004;
constexpr int32_t kTextNamePoolSize = 5550000;
constexpr int32_t kTextNamePool = 5550001;

// More missions and pool names than any language set holds; bounds what a bad count asks for.
constexpr int32_t kMaxMissions = 1024;
constexpr int32_t kMaxPoolNames = 1024;
// Missions per episode of the career, and the episode the unlock command stores.
constexpr int32_t kMissionsPerEpisode = 4;
constexpr int32_t kUnlockedEpisode = 5;

// The default score of each table entry, best first.
constexpr float kDefaultScores[kHighScoreEntries] = {200.0f, 180.0f, 160.0f, 140.0f, 120.0f};

struct DefaultBinding {
    InputCode primary;
    InputCode secondary;
};
// [action in file order][scheme]
constexpr DefaultBinding kDefaultBindings[kStoredActionCount][kControlSchemeCount] = {
    {{70, -1}, {0x101, -1}, {0x402, -1}},   // Accelerate: Up, mouse button 1, joystick y-
    {{71, -1}, {0x100, -1}, {0x403, -1}},   // Brake: Down, mouse button 0, joystick y+
    {{72, -1}, {0x108, -1}, {0x400, -1}},   // SteerLeft: Left, mouse x-, joystick x-
    {{73, -1}, {0x109, -1}, {0x401, -1}},   // SteerRight: Right, mouse x+, joystick x+
    {{63, 59}, {63, 59}, {0x406, -1}},      // Handbrake: Space / left Ctrl, joystick button 0
    {{57, -1}, {7, -1}, {0x407, -1}},       // UseSpecial: left Shift, H, joystick button 1
    {{57, -1}, {57, -1}, {0x408, -1}},      // FireWeapon: left Shift, joystick button 2
    {{1, -1}, {1, -1}, {1, -1}},            // LookBack: B
    {{55, -1}, {55, -1}, {55, -1}},         // Confirm: Return
    {{17, -1}, {17, -1}, {17, -1}},         // Respawn: R
    {{11, -1}, {11, -1}, {11, -1}},         // ToggleSwitch: L
    {{10, -1}, {10, -1}, {10, -1}},         // DropPassenger: K
};

// Without an input device, only kInputNone gets a name ("None"); every other code gets an empty
// name.
SharedString InputName(InputDevice* input, InputCode code) {
    if (input) return input->GetKeyName(code);
    return SharedString(code == kInputNone ? "None" : "");
}

// When low exceeds high, low wins: Clamp(5, 0, -1) returns 0.
int32_t Clamp(int32_t value, int32_t low, int32_t high) { return std::max(low, std::min(value, high)); }

// A stored fraction: kept within 0..1; a value that is no number at all gets the default.
float Fraction(float value, float fallback) { return std::isfinite(value) ? std::clamp(value, 0.0f, 1.0f) : fallback; }

// The last index of a list of `count` items (0 for an empty list).
int32_t LastIndex(int32_t count) { return std::max(count - 1, 0); }

// Code and name are stored together, so a slot's shown name matches its code as the device named
// it at this call.
void SetBinding(InputDevice* input, ActionBinding& binding, InputCode primary, InputCode secondary) {
    binding.primary.code = primary;
    binding.primary.name = InputName(input, primary);
    binding.secondary.code = secondary;
    binding.secondary.name = InputName(input, secondary);
}

} // namespace

// The four options that act on the engine receive the services. The loop gives all eighteen option
// members the address of saveCountdown, so a Set on any of them arms the save.
GameSettings::GameSettings(const EngineServices& engine_)
    : engine(engine_), textureLevel(engine_), sampleRate(engine_), voiceCount(engine_), effectsVolume(engine_) {
    for (MenuOption* option : std::initializer_list<MenuOption*>{
             &displayDevice, &displayMode, &textureLevel, &carEffect, &environmentMap, &viewDistance, &detailLevel,
             &staticGeometryMode, &videoBack, &sampleRate, &voiceCount, &effectsVolume, &speechVolume,
             &ambientVolume, &musicVolume, &audioBack, &carChoice, &missionChoice})
        option->saveCountdown = &saveCountdown;
}

// Action sets are numbered from 1, and a set without records is skipped. Turning the save off
// clears only pointers aimed at this object's countdown, so a record armed by another GameSettings
// keeps its pointer.
void GameSettings::SaveOnBindingChanges(bool on) {
    for (int32_t set = 1; set <= kActionSetCount; ++set)
        if (ActionBinding* records = ActionBindingSet(set))
            for (int32_t scheme = 0; scheme < kControlSchemeCount; ++scheme) {
                // This is a reference to the record's pointer, so both branches change the binding
                // record itself.
                float*& armed = records[scheme].saveCountdown;
                if (on) armed = &saveCountdown;
                else if (armed == &saveCountdown) armed = nullptr;
            }
}

// A negative count becomes 0 and anything above 1024 becomes 1024, which keeps the tables and
// indices built from it bounded.
int32_t GameSettings::LanguageMissionCount() const {
    return Clamp(engine.Text(kTextMissionCount).ToInt(), 0, kMaxMissions);
}

// The action picks its set, and the scheme is clamped: scheme 7 reads record 2 and scheme -1 reads
// record 0.
ActionBinding& GameSettings::Binding(int32_t scheme, StoredAction action) {
    ActionBinding* records = ActionBindingSet(StoredActionSet(action));
    return records[Clamp(scheme, 0, kControlSchemeCount - 1)];
}

// For example, profile "Alpha" gives "Alpha.VQS", and index -1 gives an empty string.
SharedString GameSettings::ProfileFileName(int32_t index) const {
    if (index < 0 || size_t(index) >= profileList.size()) return SharedString();
    return SharedString::Format("%s.VQS", profileList[size_t(index)].c_str());
}

void GameSettings::Init() {
    profileList.clear();
    highestUnlockedMission = 0;
    // Names are compared upper-cased, so the default file is skipped whatever its letter case.
    // Each kept name loses its last four characters.
    for (const SharedString& name : ListFiles(SharedString("Misc\\*.VQS"), true)) {
        SharedString upper = name.Clone();
        upper.ToUpper();
        if (upper == "DEFAULT.VQS") continue;
        profileList.push_back(name.Mid(0, name.Length() - 4));
    }
    currentProfile = -1;

    // Never start on the all-zero values of construction: without a usable file, the defaults.
    const SharedString path(kDefaultSettingsPath);
    // A Damaged file has already been set aside and defaulted inside Read. NotSettings is only
    // logged there, so Init sets it aside and applies defaults itself. Loaded keeps the file's
    // values.
    const SettingsReadResult result = Read(path);
    if (result == SettingsReadResult::NotSettings) SetAside(path, "not a settings file");
    if (result == SettingsReadResult::Missing || result == SettingsReadResult::NotSettings) SetDefaults();
    missionCount = LanguageMissionCount();
}

// Takes one name fewer than the size text says, capped at 1024: a size text of 11 gives texts
// 5550001 to 5550010, and a size of 1 or less gives no names. Car names are the vehicle files
// minus their four-character extension.
GameSettings::TablePools GameSettings::LoadTablePools() const {
    TablePools pools;
    const int32_t poolSize = engine.Text(kTextNamePoolSize).ToInt() - 1;
    for (int32_t i = 0; i < std::min(poolSize, kMaxPoolNames); ++i) pools.names.push_back(engine.Text(kTextNamePool + i));
    for (const SharedString& file : ListFiles(SharedString("Vehicles\\*.vqc"), true))
        pools.cars.push_back(file.Mid(0, file.Length() - 4));
    return pools;
}

// Scores are fixed at 200 down to 120. Names and cars are drawn with rand, so the same name or car
// can repeat within a table.
HighScoreTable GameSettings::DefaultTable(const TablePools& pools) {
    HighScoreTable table(kHighScoreEntries);
    for (int32_t i = 0; i < kHighScoreEntries; ++i) {
        HighScoreEntry& e = table[size_t(i)];
        // Name first, then car, entry by entry; an empty pool leaves the field empty.
        const int32_t nameDraw = std::rand();
        if (!pools.names.empty()) e.name = pools.names[size_t(nameDraw) % pools.names.size()];
        e.score = kDefaultScores[i];
        const int32_t carDraw = std::rand();
        if (!pools.cars.empty()) e.carName = pools.cars[size_t(carDraw) % pools.cars.size()];
    }
    return table;
}

// Walks every action in every scheme and names each default pair through the engine's input
// device.
void GameSettings::SetDefaultBindings() {
    for (int32_t a = 0; a < kStoredActionCount; ++a)
        for (int32_t scheme = 0; scheme < kControlSchemeCount; ++scheme) {
            const DefaultBinding& d = kDefaultBindings[a][scheme];
            SetBinding(engine.input, Binding(scheme, StoredAction(a)), d.primary, d.secondary);
        }
}

void GameSettings::SetDefaults() {
    // IndexOf returns 0 when "800*600@32" is not in the mode list, so the first mode is used then.
    displayMode.Set(displayMode.IndexOf(SharedString(kMenuDisplayModeText)));
    textureLevel.Set(int32_t(2));
    carEffect.Set(int32_t(0));
    environmentMap.Set(int32_t(0));
    viewDistance.Set(0.5f);
    detailLevel.Set(int32_t(3));
    staticGeometryMode.Set(int32_t(0));
    // These are indices into the option lists: 2 is "44khz" and, on the next line, 3 is "32"
    // voices.
    sampleRate.Set(int32_t(2));
    voiceCount.Set(int32_t(3));
    effectsVolume.Set(0.66f);
    speechVolume.Set(0.66f);
    ambientVolume.Set(0.66f);
    musicVolume.Set(1.0f);

    missionCount = LanguageMissionCount();
    lastPlayedMission = 0;
    highestUnlockedMission = 0;

    SetDefaultBindings();

    // The career restarts at episode 0, mission 0. The two names come from the language texts.
    furthestEpisode = furthestMission = currentEpisode = currentMission = 0;
    flag = false;
    playerName = engine.Text(kTextPlayerName);
    sessionName = engine.Text(kTextSessionName);

    missionCount = LanguageMissionCount();
    scoreTables.clear();
    const TablePools pools = LoadTablePools();
    // The pools are loaded once and shared by every mission's generated table.
    for (int32_t m = 0; m < missionCount; ++m) scoreTables.push_back(DefaultTable(pools));

    // The page's actions see a change in both before they settle on the first car and mission.
    carChoice.Set(int32_t(1));
    missionChoice.Set(int32_t(1));
    carChoice.Set(int32_t(0));
    missionChoice.Set(int32_t(0));
}

// The file is parsed into a local record, so Missing and NotSettings leave every live value as it
// was. Only Damaged replaces the values with the defaults, after moving the file aside. The caller
// decides what a NotSettings file means.
SettingsReadResult GameSettings::Read(const SharedString& path) {
    SettingsRecord record;
    std::string problem;
    switch (ReadSettingsRecord(path, record, problem)) {
    case SettingsParse::Missing:
        return SettingsReadResult::Missing;
    case SettingsParse::NotSettings:
        Debugger::Instance().Log(2, "SETTINGS: %s is not a settings file (%s); ignored", path.c_str(),
                                 problem.c_str());
        return SettingsReadResult::NotSettings;
    case SettingsParse::Damaged:
        SetAside(path, problem);
        SetDefaults();
        return SettingsReadResult::Damaged;
    case SettingsParse::Ok:
        break;
    }
    Apply(record);
    return SettingsReadResult::Loaded;
}

// For example, "Misc\Default.VQS" becomes "Misc\Default.VQS.bad". Whether the rename succeeds
// changes only the message; the callers set the defaults themselves.
void GameSettings::SetAside(const SharedString& path, const std::string& problem) {
    const SharedString aside = SharedString::Format("%s.bad", path.c_str());
    if (RenameFile(path, aside))
        Debugger::Instance().Message("SETTINGS: %s cannot be used (%s); kept as %s, defaults set", path.c_str(),
                                 problem.c_str(), aside.c_str());
    else
        Debugger::Instance().Message("SETTINGS: %s cannot be used (%s) nor renamed to %s; defaults set",
                                 path.c_str(), problem.c_str(), aside.c_str());
}

// Options are set first, then bindings, career and tables, then the two choices last.
void GameSettings::Apply(const SettingsRecord& r) {
    displayMode.Set(displayMode.IndexOf(r.displayMode));
    textureLevel.Set(Clamp(r.textureLevel, 0, 2));
    carEffect.Set(Clamp(r.carEffect, 0, 1));
    environmentMap.Set(Clamp(r.environmentMap, 0, 3));
    viewDistance.Set(Fraction(r.viewDistance, 0.5f));
    detailLevel.Set(Clamp(r.detailLevel, 0, 3));
    staticGeometryMode.Set(Clamp(r.staticGeometryMode, 0, 1));
    // With three items a stored 9 becomes 2; an empty list clamps to 0.
    sampleRate.Set(Clamp(r.sampleRate, 0, LastIndex(int32_t(sampleRate.items.size()))));
    voiceCount.Set(Clamp(r.voiceCount, 0, LastIndex(int32_t(voiceCount.items.size()))));
    effectsVolume.Set(Fraction(r.effectsVolume, 0.66f));
    speechVolume.Set(Fraction(r.speechVolume, 0.66f));
    ambientVolume.Set(Fraction(r.ambientVolume, 0.66f));
    musicVolume.Set(Fraction(r.musicVolume, 1.0f));

    for (int32_t scheme = 0; scheme < kControlSchemeCount; ++scheme)
        for (int32_t a = 0; a < kStoredActionCount; ++a) {
            // Each slot is checked on its own, so a bad secondary leaves a good primary in place.
            const InputCode* codes = r.bindings[scheme][a];
            SetBinding(engine.input, Binding(scheme, StoredAction(a)), IsBindableInputCode(codes[0]) ? codes[0] : kInputNone,
                       IsBindableInputCode(codes[1]) ? codes[1] : kInputNone);
        }

    // The tables, the mission values and the episodes follow the language's missions, whatever
    // the file says.
    missionCount = LanguageMissionCount();
    // Episodes needed, rounded up, but never below 5: 30 missions give 8, while 10 missions give
    // 3, raised to 5.
    const int32_t lastEpisode =
        std::max(kUnlockedEpisode, (missionCount + kMissionsPerEpisode - 1) / kMissionsPerEpisode);
    furthestEpisode = Clamp(r.furthestEpisode, 0, lastEpisode);
    // The mission within an episode is 0..3.
    furthestMission = Clamp(r.furthestMission, 0, kMissionsPerEpisode - 1);
    currentEpisode = Clamp(r.currentEpisode, 0, lastEpisode);
    currentMission = Clamp(r.currentMission, 0, kMissionsPerEpisode - 1);
    flag = r.flag;
    playerName = r.playerName;
    sessionName = r.sessionName;
    // With no missions, LastIndex gives 0, so both values become 0.
    lastPlayedMission = Clamp(r.lastPlayedMission, 0, LastIndex(missionCount));
    highestUnlockedMission = Clamp(r.highestUnlockedMission, 0, LastIndex(missionCount));

    scoreTables.clear();
    // Tables beyond the language's mission count are dropped. Each kept table is cut or padded to
    // five entries, and non-finite scores become 0.
    for (const HighScoreTable& stored : r.scoreTables) {
        if (int32_t(scoreTables.size()) == missionCount) break;
        HighScoreTable table = stored;
        table.resize(kHighScoreEntries);
        for (HighScoreEntry& e : table)
            if (!std::isfinite(e.score)) e.score = 0.0f;
        scoreTables.push_back(std::move(table));
    }
    // Missing tables are generated, and the pools are loaded only when at least one table is
    // needed.
    if (int32_t(scoreTables.size()) < missionCount) {
        const TablePools pools = LoadTablePools();
        while (int32_t(scoreTables.size()) < missionCount) scoreTables.push_back(DefaultTable(pools));
    }

    // The same 1-first sequence as SetDefaults, before the stored choices are set.
    carChoice.Set(int32_t(1));
    missionChoice.Set(int32_t(1));
    // With carCount 6, a stored 9 becomes 5; with carCount still 0, only a negative value is
    // raised to 0.
    carChoice.Set(carCount > 0 ? Clamp(r.carChoice, 0, carCount - 1) : std::max(r.carChoice, 0));
    missionChoice.Set(Clamp(r.missionChoice, 0, LastIndex(missionCount)));
}

// Reads the options' cached values directly. The display mode is stored as text, so it can still
// be matched when the mode list differs next time.
SettingsRecord GameSettings::Capture(const SharedString& path) const {
    SettingsRecord r;
    r.path = path;
    r.displayMode = displayMode.ModeText();
    r.textureLevel = textureLevel.cachedInt;
    r.carEffect = carEffect.cachedInt;
    r.environmentMap = environmentMap.cachedInt;
    r.viewDistance = viewDistance.cachedFloat;
    r.detailLevel = detailLevel.cachedInt;
    r.staticGeometryMode = staticGeometryMode.cachedInt;
    r.sampleRate = sampleRate.cachedInt;
    r.voiceCount = voiceCount.cachedInt;
    r.effectsVolume = effectsVolume.cachedFloat;
    r.speechVolume = speechVolume.cachedFloat;
    r.ambientVolume = ambientVolume.cachedFloat;
    r.musicVolume = musicVolume.cachedFloat;
    for (int32_t scheme = 0; scheme < kControlSchemeCount; ++scheme)
        for (int32_t a = 0; a < kStoredActionCount; ++a) {
            const ActionBinding& b = Binding(scheme, StoredAction(a));
            r.bindings[scheme][a][0] = b.primary.code;
            r.bindings[scheme][a][1] = b.secondary.code;
        }
    r.furthestEpisode = furthestEpisode;
    r.furthestMission = furthestMission;
    r.currentEpisode = currentEpisode;
    r.currentMission = currentMission;
    r.flag = flag;
    r.playerName = playerName;
    r.sessionName = sessionName;
    r.missionCount = missionCount;
    r.lastPlayedMission = lastPlayedMission;
    r.highestUnlockedMission = highestUnlockedMission;
    r.scoreTables = scoreTables;
    r.carChoice = carChoice.cachedInt;
    r.missionChoice = missionChoice.cachedInt;
    return r;
}

// The record carries the same path it is written to. The return value is the atomic writer's
// Commit result.
bool GameSettings::Write(const SharedString& path) const {
    AtomicFileWriter out(path);
    WriteSettingsRecord(out, Capture(path));
    return out.Commit();
}

// The settings are written before the mode changes. An unreadable mode text falls back to
// 800x600x32 and is logged.
void GameSettings::ApplyGameVideoMode(const std::function<void()>& modeChanged) {
    Write(SharedString(kDefaultSettingsPath));
    MenuSoundGroup().SetVolume(0.0f);
    DisplayMode mode = kMenuDisplayMode;
    if (!ParseDisplayModeText(displayMode.ModeText(), mode))
        Debugger::Instance().Log(2, "SETTINGS: display mode \"%s\" cannot be read; %s used",
                                 displayMode.ModeText().c_str(), kMenuDisplayModeText);
    // Without a renderer no mode is requested, but modeChanged still runs.
    if (engine.renderer) engine.renderer->RequestMode(mode);
    if (modeChanged) modeChanged();
    SetProcessPriority(2);
}

// The menu group takes the effects volume from its cached value, so it matches what the audio page
// last set.
void GameSettings::ApplyMenuVideoMode() {
    EffectsVolumeGroup().SetVolume(0.0f);
    SpeechVolumeGroup().SetVolume(0.0f);
    AmbientVolumeGroup().SetVolume(0.0f);
    MenuSoundGroup().SetVolume(effectsVolume.cachedFloat);
    if (engine.renderer) engine.renderer->RequestMode(kMenuDisplayMode);
    SetProcessPriority(2);
}
