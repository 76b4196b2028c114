/*
 * Builds each pedestrian kind from its folder under Pedestrians. The name comes from the file name
 * and sets the flags, and the flags decide which extra animations are loaded. The body mesh,
 * animations, voice lists in the engine's language, and blood and hit sounds are then gathered,
 * and the body's bounds give the foot offset and size. LoadPedestrianTypes makes one kind per .VQP
 * file the listing finds. SpeedLength gives callers an animation length they can divide by, and
 * reports once per kind when it has to fall back.
 */
#include "game/traffic/PedestrianType.h"

#include "engine/core/Debugger.h"
#include "engine/core/FileStream.h"
#include "engine/render/BoneAnimation.h"
#include "engine/render/Mesh.h"
#include "engine/render/MeshFactory.h"

namespace {

// A prefix test on the kind's name; the flags are chosen only by these prefixes, so a name
// matching several prefixes gets all of their flags.
bool Starts(const SharedString& name, const char* prefix) { return name.StartsWith(SharedString(prefix)); }

// Always builds the animation from the kind's folder, whether or not the file is there; compare
// AnimationIfThere.
std::unique_ptr<BoneAnimation> Animation(const SharedString& type, const char* file) {
    return std::make_unique<BoneAnimation>(SharedString::Format("Pedestrians\\%s\\%s", type.c_str(), file));
}

// Null when the file is absent, so the optional animations (the extra get-ins, idle) can be tested
// for by their users.
std::unique_ptr<BoneAnimation> AnimationIfThere(const SharedString& type, const char* file) {
    SharedString path = SharedString::Format("Pedestrians\\%s\\%s", type.c_str(), file);
    return FileExists(path) ? std::make_unique<BoneAnimation>(path) : nullptr;
}

// Entry v is the file prefix searched for voice v, so this order must match the voice numbering in
// PedestrianType, and its length is VoiceCount.
const char* const kVoiceNames[PedestrianType::VoiceCount] = {"Pickup", "DropFine", "DropBad", "Getoff",
                                                             "LotTime", "LitTime", "Run", "Jump"};

}  // namespace

// Several flags can be set together: a name starting with TONY gets both kNamed and kTony, and any
// of the five show prefixes adds kShow.
uint8_t PedestrianType::FlagsFor(const SharedString& name) {
    uint8_t f = 0;
    if (Starts(name, "PED08")) f |= kKeptOut;
    if (Starts(name, "MOB")) f |= kMob | kMobKeptOut;
    for (const char* show : {"PED13", "PED14", "PED15", "PED16", "PED17"})
        if (Starts(name, show)) f |= kShow;
    if (Starts(name, "PED05") || Starts(name, "PED06")) f |= kGunman;
    if (Starts(name, "TONY")) f |= kNamed | kTony;
    if (Starts(name, "HERMES")) f |= kNamed | kHermes;
    return f;
}

PedestrianType::PedestrianType(const SharedString& fileName, const EngineServices& engine) {
    // Drops the last four characters, the extension: a file name "PED01.VQP" gives "PED01", and a
    // file name shorter than four characters gives an empty name.
    name = SharedString::Format("%.*s", fileName.Length() >= 4 ? int(fileName.Length() - 4) : 0, fileName.c_str());
    flags = FlagsFor(name);
    const char* n = name.c_str();

    body = MeshFactory::Instance().GetByName(SharedString::Format("Pedestrians\\%s\\Body.ZKM", n), true);
    walk = Animation(name, "Walk.ZKA");
    run = Animation(name, "Run.ZKA");
    jump = Animation(name, "Jump.ZKA");
    // Every Wave file in the folder becomes one more wave animation, in the order the listing
    // returns them.
    for (const SharedString& wave : ListFiles(SharedString::Format("Pedestrians\\%s\\Wave*.ZKA", n), true))
        waves.push_back(Animation(name, wave.c_str()));
    getInFirst = Animation(name, "get_in.ZKA");
    getIn = Animation(name, "get_in.ZKA");
    getOut = Animation(name, "get_out.ZKA");
    getIn2 = AnimationIfThere(name, "get_in2.ZKA");
    getIn3 = AnimationIfThere(name, "get_in3.ZKA");
    // The weapon and show animations are loaded only for the flagged kinds; every other kind keeps
    // them null.
    if (flags & kGunman) {
        fire = Animation(name, "Fire.ZKA");
        grab = Animation(name, "Grab.ZKA");
    }
    if (flags & kMob) {
        fire = Animation(name, "Fire.ZKA");
        throwing = Animation(name, "Throw.ZKA");
    }
    if (flags & kShow) {
        show1 = Animation(name, "Show1.ZKA");
        show2 = Animation(name, "Show2.ZKA");
    }
    idle = AnimationIfThere(name, "Idle.ZKA");

    // Voices come from a subfolder named after the engine's language, or English when there is no
    // language service.
    const char* language = engine.language ? engine.language->Name().c_str() : "English";
    for (int v = 0; v < VoiceCount; ++v)
        voices[size_t(v)] =
            ListFiles(SharedString::Format("Pedestrians\\%s\\%s\\%s*.wav", n, language, kVoiceNames[v]), true);

    // The listed names are joined to their Audio folder here, so the sound lists hold full paths.
    for (const SharedString& f : ListFiles(SharedString::Format("Audio\\%s\\Blood*.WAV", n), true))
        bloodSounds.push_back(SharedString::Format("Audio\\%s\\%s", n, f.c_str()));
    for (const SharedString& f : ListFiles(SharedString::Format("Audio\\%s\\HitPed*.WAV", n), true))
        hitSounds.push_back(SharedString::Format("Audio\\%s\\%s", n, f.c_str()));

    if (body) {
        // A boned body drawn on a device keeps no bounds of its own (only the unboned meshes
        // do): its collision points give them, else the pedestrian would be a box of no size
        // that no car can hit.
        BoundingBox bounds = body->Bounds();
        const std::vector<Vector3>& points = body->Positions();
        // The negated test also treats a NaN extent as empty, and only then do the collision
        // points replace the box.
        if (!(bounds.halfExtents.LengthSquared() > 0.0f) && !points.empty())
            bounds = BoundingBox::FromPoints(points.data(), 0, int32_t(points.size()));
        // footOffset is the box centre relative to the mesh origin and size is the full extents; a
        // kind without a body keeps its defaults.
        footOffset = bounds.centre;
        size = bounds.halfExtents * 2.0f;
    }
}

PedestrianType::~PedestrianType() { delete body; }

// Returns the animation's length when it is positive, else 1 s, so a caller dividing by it (the
// gunman's fire rate) never divides by zero; the warning prints at most once per kind.
float PedestrianType::SpeedLength(const BoneAnimation* animation) const {
    float length = animation ? animation->GetLength() : 0.0f;
    if (length > 0.0f) return length;
    if (!reportedLength_) {
        reportedLength_ = true;
        Debugger::Instance().Message("PEDESTRIANS: %s has an empty or missing animation; it moves as if it lasted 1 s",
                                     name.c_str());
    }
    return 1.0f;
}

std::vector<std::unique_ptr<PedestrianType>> LoadPedestrianTypes(const EngineServices& engine) {
    std::vector<std::unique_ptr<PedestrianType>> types;
    // One kind per .VQP file, in listing order; a kind whose body did not load is still kept, with
    // a null body.
    for (const SharedString& file : ListFiles(SharedString("Pedestrians\\*.VQP"), true))
        types.push_back(std::make_unique<PedestrianType>(file, engine));
    return types;
}
