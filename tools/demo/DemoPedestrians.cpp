#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tools/demo/DemoTree.h"
#include "tools/writers/AudioWriter.h"
#include "tools/writers/MeshShapes.h"
#include "tools/writers/MeshWriter.h"
#include "tools/writers/ZktWriter.h"

// The city's people: two kinds of the crowd, PED01 in a red coat and PED02 in a green one, and
// the three who stand at their marked places: PED05 the gunman in camouflage with a rifle in his
// right hand, MOB1 the rocket thrower in a dark hooded coat, PED13 the street performer in a
// striped costume. Each is the boned figure grown to a person's height beside the cars (18
// units), hanging 10 units below its origin, where the crowd holds its pedestrians above the
// pavement; its walk, run, jump, idle, wave and the two cab animations, and its own kind's
// (aiming and firing, grabbing, throwing, the two shows); its eight voice sets and its blood and
// hit sounds.
namespace {

constexpr float Pi = 3.14159265f;
constexpr int kRate = 22050;

// The figure's bones in its own order, and the joints the animations turn about (figure units).
enum Bone { Hip, Torso, Head, ArmL, ArmR, BoneCount };
const char* const kBones[BoneCount] = {"Hip", "Torso", "Head", "ArmL", "ArmR"};
const Vector3 kShoulderL{-0.5f, 2.05f, 0.0f}, kShoulderR{0.5f, 2.05f, 0.0f}, kWaist{0.0f, 1.15f, 0.0f};

// Where the kinds' textures keep the rifle's gunmetal: a corner square of the coat, a pocket.
constexpr int kTextureSize = 32, kPocket = 4;

// The bone list of the figure's node, in the figure's nesting: Hip > Torso > Head, ArmL, ArmR.
tools::ZkmBone& RightArm(tools::ZkmModel& m) { return m.nodes[0].bones[0].children[0].children[2]; }

tools::ZkmModel Body(const std::string& texture, bool rifle) {
    tools::ZkmModel m = tools::PersonModel(texture);
    if (rifle) {
        // A rifle held in the right hand along the arm, muzzle down by the leg while he stands;
        // raised with the arm it points ahead. It turns with the arm's bone and stays inside the
        // figure's bounds, so the kind's size is a person's.
        const uint32_t first = tools::AddBox(m, tools::PersonPoint({0.5f, 1.15f, -0.12f}), Vector3(0.04f, 0.3f, 0.05f) * 7.2f);
        for (uint32_t v = first; v < first + 24; ++v) {
            m.vertices[v].u = m.vertices[v].v = 1.0f - 0.5f * float(kPocket) / float(kTextureSize);
            RightArm(m).vertices.push_back(v);
        }
        tools::ZkmRange& all = m.nodes[0].parts[0].ranges[0];
        all.indexCount = uint32_t(m.indices.size()) - all.startIndex;
        all.vertexCount = uint32_t(m.vertices.size()) - all.firstVertex;
    }
    tools::ModulateByLight(m);
    return m;
}

// A turn about a joint of the grown figure.
Matrix4 About(const Vector3& joint, const Matrix4& turn) {
    const Vector3 p = tools::PersonPoint(joint);
    Matrix4 m = Matrix4::Translation(-p.x, -p.y, -p.z) * turn;
    m.Translate(p.x, p.y, p.z);
    return m;
}

// keys keys over `seconds`; pose(phase 0..1) gives each bone's matrix.
template <class Pose>
tools::ZkaAnimation Animation(int keys, float seconds, Pose pose) {
    tools::ZkaAnimation a;
    a.bones.assign(std::begin(kBones), std::end(kBones));
    for (int k = 0; k < keys; ++k) {
        tools::ZkaKey key;
        key.duration = seconds / float(keys);
        key.matrices.assign(BoneCount, Matrix4());
        pose(float(k) / float(keys), key.matrices);
        a.keys.push_back(key);
    }
    return a;
}

// Arms swinging against each other, `swing` radians either way, the body leaning forward.
tools::ZkaAnimation Stride(int keys, float seconds, float swing, float lean) {
    return Animation(keys, seconds, [=](float t, std::vector<Matrix4>& m) {
        const float a = swing * std::sin(2.0f * Pi * t);
        m[Torso] = About(kWaist, Matrix4::RotationX(-lean));
        m[ArmL] = About(kShoulderL, Matrix4::RotationX(a));
        m[ArmR] = About(kShoulderR, Matrix4::RotationX(-a));
    });
}

// Up in an arc and down, arms flung out.
tools::ZkaAnimation Leap(float seconds) {
    return Animation(6, seconds, [](float t, std::vector<Matrix4>& m) {
        const float up = std::sin(Pi * t);
        m[Hip] = Matrix4::Translation(0.0f, 6.0f * up, 0.0f);
        m[ArmL] = About(kShoulderL, Matrix4::RotationZ(-1.2f * up));
        m[ArmR] = About(kShoulderR, Matrix4::RotationZ(1.2f * up));
    });
}

// Into a cab: the rider sits down on its seat (its body 2.5 units lower than standing, the head
// under the roof) backwards, leaning back as it settles, and ends sitting up straight, the pose
// it rides in. The cab holds its rider turned to face the door at its seat by the cab's side, so
// any lean forward would put the head through the door.
tools::ZkaAnimation SitIn() {
    constexpr int kKeys = 6;
    return Animation(kKeys, 1.2f, [](float t, std::vector<Matrix4>& m) {
        // Upright at the first key and the last.
        const float lean = 0.5f * std::sin(Pi * t * float(kKeys) / float(kKeys - 1));
        m[Hip] = Matrix4::Translation(0.0f, -2.5f, 0.0f);
        m[Torso] = About(kWaist, Matrix4::RotationX(lean));
    });
}

// Out of a cab: bending at the waist out through the door and straightening again.
tools::ZkaAnimation BendOut() {
    return Animation(6, 1.2f, [](float t, std::vector<Matrix4>& m) {
        const float bend = 0.9f * (1.0f - t);
        m[Torso] = About(kWaist, Matrix4::RotationX(-bend));
    });
}

// Standing, breathing: the head and arms sway a little.
tools::ZkaAnimation Rest() {
    return Animation(8, 3.0f, [](float t, std::vector<Matrix4>& m) {
        const float s = std::sin(2.0f * Pi * t);
        m[Torso] = About(kWaist, Matrix4::RotationZ(0.03f * s));
        m[ArmL] = About(kShoulderL, Matrix4::RotationZ(-0.08f * (1.0f + s)));
        m[ArmR] = About(kShoulderR, Matrix4::RotationZ(0.08f * (1.0f + s)));
    });
}

// The right arm raised and waving above the head, for a cab.
tools::ZkaAnimation Hail() {
    return Animation(8, 1.6f, [](float t, std::vector<Matrix4>& m) {
        m[ArmR] = About(kShoulderR, Matrix4::RotationZ(2.6f + 0.4f * std::sin(4.0f * Pi * t)));
    });
}

// The rifle at the shoulder, both arms ahead, one kick of the recoil a loop: a loop is a shot.
tools::ZkaAnimation Aim(float seconds) {
    return Animation(2, seconds, [](float t, std::vector<Matrix4>& m) {
        const float kick = t < 0.5f ? 0.12f : 0.0f;
        m[Torso] = About(kWaist, Matrix4::RotationX(0.5f * kick));
        m[ArmR] = About(kShoulderR, Matrix4::RotationX(1.5f + kick));
        m[ArmL] = About(kShoulderL, Matrix4::RotationZ(0.35f) * Matrix4::RotationX(1.35f + kick));  // in under the barrel
    });
}

// Reaching ahead with both arms and pulling in again.
tools::ZkaAnimation Reach() {
    return Animation(6, 1.0f, [](float t, std::vector<Matrix4>& m) {
        const float reach = 1.3f * std::sin(Pi * t);
        m[Torso] = About(kWaist, Matrix4::RotationX(-0.3f * std::sin(Pi * t)));
        m[ArmL] = About(kShoulderL, Matrix4::RotationX(reach));
        m[ArmR] = About(kShoulderR, Matrix4::RotationX(reach));
    });
}

// An overarm throw: the right arm swung back over the shoulder, the body leaning back, then
// the arm whipped forward and down with the body after it (the rocket leaves at the middle).
tools::ZkaAnimation Hurl() {
    return Animation(8, 1.2f, [](float t, std::vector<Matrix4>& m) {
        const bool back = t < 0.5f;
        const float wind = back ? std::sin(Pi * t) : 1.0f - std::sin(Pi * (t - 0.5f));
        const float arm = back ? -2.6f * wind : -2.6f + 3.8f * std::sin(Pi * (t - 0.5f));
        m[Torso] = About(kWaist, Matrix4::RotationX(back ? 0.25f * wind : -0.35f * std::sin(Pi * (t - 0.5f))));
        m[ArmR] = About(kShoulderR, Matrix4::RotationX(arm));
        m[ArmL] = About(kShoulderL, Matrix4::RotationX(0.8f * wind));
    });
}

// A dance: the arms flung up in turn above the head, the body bobbing and swaying to the beat.
tools::ZkaAnimation Dance() {
    return Animation(8, 1.6f, [](float t, std::vector<Matrix4>& m) {
        const float beat = std::sin(2.0f * Pi * t);
        m[Hip] = Matrix4::Translation(0.0f, 0.6f * std::fabs(std::sin(4.0f * Pi * t)), 0.0f);
        m[Torso] = About(kWaist, Matrix4::RotationZ(0.15f * beat));
        m[ArmL] = About(kShoulderL, Matrix4::RotationZ(-1.4f - 1.2f * std::max(0.0f, beat)));
        m[ArmR] = About(kShoulderR, Matrix4::RotationZ(1.4f + 1.2f * std::max(0.0f, -beat)));
    });
}

// The flourish and the bow: arms spread wide and raised, then a deep bow with the arms swept down.
tools::ZkaAnimation Bow() {
    return Animation(8, 2.0f, [](float t, std::vector<Matrix4>& m) {
        const float spread = std::sin(Pi * std::min(1.0f, 2.0f * t));
        const float bow = t < 0.5f ? 0.0f : std::sin(Pi * (t - 0.5f) * 2.0f);
        m[Torso] = About(kWaist, Matrix4::RotationX(-1.0f * bow));
        m[ArmL] = About(kShoulderL, Matrix4::RotationZ(-2.0f * spread));
        m[ArmR] = About(kShoulderR, Matrix4::RotationZ(2.0f * spread) * Matrix4::RotationX(0.8f * bow));
    });
}

// A voice: a short rising or falling syllable of its own pitch.
std::vector<int16_t> Voice(double seconds, double fromHz, double toHz) {
    const size_t n = size_t(seconds * kRate);
    std::vector<int16_t> s(n);
    double phase = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / double(n);
        phase += 2.0 * 3.141592653589793 * (fromHz + (toHz - fromHz) * t) / kRate;
        const double envelope = std::min(1.0, 30.0 * t) * (1.0 - t);
        // A buzzy voice: the tone and its second and third harmonics.
        s[i] = int16_t(7000.0 * envelope * (std::sin(phase) + 0.5 * std::sin(2 * phase) + 0.25 * std::sin(3 * phase)));
    }
    return s;
}

// A wet thud: low noise falling away.
std::vector<int16_t> Thud(double seconds, uint32_t seed, double darkness) {
    const size_t n = size_t(seconds * kRate);
    std::vector<int16_t> s(n);
    uint32_t x = seed * 2654435761u + 7u;
    double low = 0.0;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        const double white = double(int32_t(x >> 16) - 32768) / 32768.0;
        low += darkness * (white - low);
        const double t = double(i) / double(n);
        s[i] = int16_t(20000.0 * (1.0 - t) * (1.0 - t) * (1.0 - t) * low * 3.0);
    }
    return s;
}

// Who a kind is: one of the crowd, or one of the three who stand at their places.
enum class Role { Crowd, Gunman, Mob, Show };

struct Kind {
    const char* name;
    const char* texture;
    uint32_t coat, trim;  // 0xRRGGBB
    double pitch;         // Hz of the voice
    Role role;
};

uint32_t Argb(uint32_t rgb) { return 0xFF000000u | rgb; }

// The kind's clothes, one texel (x, y from the top left) of its texture; every box face of the
// figure shows the whole texture.
uint32_t Clothes(const Kind& kind, int x, int y) {
    const bool collar = y < 6;
    switch (kind.role) {
        case Role::Crowd:  // a coat with a lighter collar band and buttons down the front
            return collar || (x == 16 && y % 6 == 0) ? kind.trim : kind.coat;
        case Role::Gunman: {  // camouflage in blotches, the rifle's gunmetal in the pocket
            if (x >= kTextureSize - kPocket && y >= kTextureSize - kPocket) return 0x34383C;
            const int blotch = (x / 5 + (y / 4) * 3 + (x * y / 7)) % 4;
            return blotch == 0 ? kind.trim : blotch == 1 ? 0x2A2A1E : kind.coat;
        }
        case Role::Mob:  // a dark hooded coat with a red band round the arm and chest
            return collar ? 0x141416 : (y >= 14 && y < 17) ? kind.trim : kind.coat;
        case Role::Show:  // a striped costume with a sequinned collar
            if (collar) return (x + y) % 3 == 0 ? 0xFFF4C0 : kind.trim;
            return (x / 4) % 2 ? kind.trim : kind.coat;
    }
    return kind.coat;
}

}  // namespace

DEMO_STEP("pedestrians") {
    const std::filesystem::path folder = root / "Pedestrians", textures = root / "Textures", audio = root / "Audio";
    std::error_code ec;
    std::filesystem::create_directories(textures, ec);
    if (ec) return false;
    const Kind kinds[] = {{"PED01", "Ped01.ZKT", 0xB02828, 0xE8C8A0, 180.0, Role::Crowd},
                          {"PED02", "Ped02.ZKT", 0x2E7A36, 0xD8B088, 120.0, Role::Crowd},
                          {"PED05", "Ped05.ZKT", 0x4B5320, 0x6B4E2E, 95.0, Role::Gunman},
                          {"MOB1", "Mob1.ZKT", 0x2B2B30, 0xA01818, 110.0, Role::Mob},
                          {"PED13", "Ped13.ZKT", 0x6A1B9A, 0xE6B422, 220.0, Role::Show}};
    const char* const voices[] = {"Pickup", "DropFine", "DropBad", "Getoff", "LotTime", "LitTime", "Run", "Jump"};
    uint32_t seed = 1;
    for (const Kind& kind : kinds) {
        const std::filesystem::path own = folder / kind.name;
        std::filesystem::create_directories(own / "English", ec);
        std::filesystem::create_directories(audio / kind.name, ec);
        if (ec) return false;
        // The kind's marker file is never read: an empty file names the kind.
        if (!std::ofstream(folder / (std::string(kind.name) + ".VQP"), std::ios::binary | std::ios::trunc)) return false;
        if (!tools::WriteZkm((own / "Body.ZKM").string().c_str(), Body(kind.texture, kind.role == Role::Gunman))) return false;
        std::vector<uint32_t> argb;
        for (int y = 0; y < kTextureSize; ++y)
            for (int x = 0; x < kTextureSize; ++x) argb.push_back(Argb(Clothes(kind, x, y)));
        tools::ZktTexture texture = tools::ArgbTexture(kTextureSize, kTextureSize, argb);
        texture.mayCompress = 0;
        if (!tools::WriteZkt((textures / kind.texture).string().c_str(), texture)) return false;

        const struct {
            const char* file;
            tools::ZkaAnimation animation;
        } animations[] = {
            {"Walk.ZKA", Stride(8, 2.5f, 0.5f, 0.05f)},  // 20 units a second
            {"Run.ZKA", Stride(8, 1.25f, 1.1f, 0.25f)},  // 40
            {"Jump.ZKA", Leap(0.6f)},
            {"get_in.ZKA", SitIn()},
            {"get_out.ZKA", BendOut()},
            {"Idle.ZKA", Rest()},
            {"Wave1.ZKA", Hail()},
        };
        for (const auto& a : animations)
            if (!tools::WriteZka((own / a.file).string().c_str(), a.animation)) return false;
        // The special kinds' own: a gunman fires (a shot a loop, about seven a second) and grabs;
        // a rocket thrower throws (and has the firing pose its kind loads too); a performer
        // dances or bows.
        std::vector<std::pair<const char*, tools::ZkaAnimation>> special;
        if (kind.role == Role::Gunman) special = {{"Fire.ZKA", Aim(0.15f)}, {"Grab.ZKA", Reach()}};
        if (kind.role == Role::Mob) special = {{"Fire.ZKA", Aim(0.5f)}, {"Throw.ZKA", Hurl()}};
        if (kind.role == Role::Show) special = {{"Show1.ZKA", Dance()}, {"Show2.ZKA", Bow()}};
        for (const auto& [file, animation] : special)
            if (!tools::WriteZka((own / file).string().c_str(), animation)) return false;

        for (size_t v = 0; v < std::size(voices); ++v) {
            const double from = kind.pitch * (1.0 + 0.1 * double(v % 3)), to = from * (v % 2 ? 0.7 : 1.3);
            const std::string file = std::string(voices[v]) + "1.wav";
            if (!tools::WriteWav((own / "English" / file).string(), 1, kRate, Voice(0.35, from, to))) return false;
        }
        if (!tools::WriteWav((audio / kind.name / "Blood1.WAV").string(), 1, kRate, Thud(0.4, seed++, 0.08)) ||
            !tools::WriteWav((audio / kind.name / "HitPed1.WAV").string(), 1, kRate, Thud(0.3, seed++, 0.3)))
            return false;
    }
    return true;
}
