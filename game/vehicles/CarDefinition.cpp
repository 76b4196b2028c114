/*
 * Builds one car kind from its .VQC file and the models and camera files in its "Vehicles\<name>"
 * folder. The constructor reads the file, loads the models, and derives boxes, wheel radii and
 * shadow hulls. It then scans the chassis markers for weapon and door points and finally decides
 * `valid`. LoadAll fills the catalogue with one definition per car file and arranges for the whole
 * catalogue to be released when a renderer that built any of its models disconnects, so that the
 * next LoadAll rebuilds it. CarFileReader keeps a damaged or truncated file from being read past
 * its end.
 */
#include "game/vehicles/CarDefinition.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "engine/core/Debugger.h"
#include "engine/core/FileStream.h"
#include "engine/core/Geometry.h"
#include "engine/render/Mesh.h"
#include "engine/render/RenderFacility.h"
#include "engine/render/MeshFactory.h"
#include "engine/render/TextureFactory.h"
#include "engine/render/TextureTypes.h"
#include "engine/render/ZkmFormat.h"
#include "game/vehicles/CarCatalogue.h"
#include "game/vehicles/CarFileFormat.h"

namespace {

SharedString Upper(const SharedString& s) {
    SharedString u(s.c_str(), s.Length());
    u.ToUpper();
    return u;
}

bool StartsWith(const SharedString& s, const char* prefix) { return std::strncmp(s.c_str(), prefix, std::strlen(prefix)) == 0; }

// Reads the car file, every count and value checked against what is left. Once the file runs
// short nothing more is read and the rest keeps its defaults.
class CarFileReader {
public:
    CarFileReader(FileReader& r, const SharedString& fileName) : r_(r), fileName_(fileName) {}

    // Once one read finds too few bytes left, short_ stays set, and every later read returns
    // without touching the reader or its target.
    bool Has(uint64_t bytes) {
        if (!short_ && uint64_t(r_.Remaining()) < bytes) Damage(true);
        return !short_;
    }
    void U8() {
        if (Has(1)) r_.ReadU8();
    }
    void I8(float& out) {
        // The byte is taken as signed, so 0xFF gives -1.0 and 0x7F gives 127.0.
        if (Has(1)) out = float(int8_t(r_.ReadU8()));
    }
    bool U32(uint32_t& out) {
        if (!Has(4)) return false;
        out = r_.ReadU32();
        return true;
    }
    void I32(int32_t& out) {
        if (Has(4)) out = int32_t(r_.ReadU32());
    }
    // A value that is not finite keeps the default.
    void F32(float& out, float storedScale = 1.0f) {
        if (!Has(4)) return;
        // The stored value is divided by storedScale. A non-finite result marks the file damaged
        // but does not stop the reading that follows.
        const float v = r_.ReadFloat() / storedScale;
        if (std::isfinite(v)) out = v;
        else Damage(false);
    }
    void Point(Vector3& p) {
        F32(p.x);
        F32(p.y);
        F32(p.z);
    }
    void String(SharedString& out) {
        if (!Has(4)) return;
        SharedString s = r_.ReadString();
        // A string the reader fails on stops all further reading; the target keeps its old value.
        if (r_.Failed()) Damage(true);
        else out = s;
    }
    // A record count that the bytes left can hold.
    bool Count(uint32_t& n, uint64_t recordBytes) {
        if (!U32(n)) return false;
        // The product is taken in 64 bits, so even a count of 0xFFFFFFFF with a large record size
        // cannot wrap to a small number and pass the check.
        return Has(uint64_t(n) * recordBytes);
    }
    // Logs "Car %s is invalid" at most once per file.
    void LogInvalid() {
        if (logged_) return;
        logged_ = true;
        Debugger::Instance().Message("Car %s is invalid", fileName_.c_str());
    }
    bool Damaged() const { return damaged_; }

private:
    // `stop` separates a truncation, which ends reading, from a bad value, which is only recorded.
    void Damage(bool stop) {
        damaged_ = true;
        if (stop) short_ = true;
        LogInvalid();
    }
    FileReader& r_;
    SharedString fileName_;
    bool short_ = false;
    bool damaged_ = false;
    bool logged_ = false;
};

// environmentStage1: every texture layer 1 of the model shows the environment cube.
D3D8Mesh* LoadMesh(const SharedString& path, bool environmentStage1 = false) {
    return MeshFactory::Instance().GetByName(path, true, environmentStage1);
}

// "Vehicles\<car>\<pattern>" files in name order, loaded.
std::vector<D3D8Mesh*> LoadMeshList(const SharedString& car, const char* pattern, bool environmentStage1) {
    std::vector<D3D8Mesh*> meshes;
    for (const SharedString& file : ListFiles(SharedString::Format("Vehicles\\%s\\%s", car.c_str(), pattern), true))
        meshes.push_back(LoadMesh(SharedString::Format("Vehicles\\%s\\%s", car.c_str(), file.c_str()), environmentStage1));
    return meshes;
}

const std::vector<Vector3>& PointsOf(const D3D8Mesh* mesh) {
    // A null mesh yields an empty point list, so callers can scan it without a null check.
    static const std::vector<Vector3> none;
    return mesh ? mesh->Positions() : none;
}

// Merges p into the set: an existing point within the tolerance on all three axes, else a new one.
size_t Merge(std::vector<Vector3>& set, const Vector3& p, float tolerance) {
    // Linear search: the first stored point within the tolerance on every axis is reused, so the
    // result depends on insertion order.
    for (size_t i = 0; i < set.size(); ++i) {
        const Vector3& q = set[i];
        if (std::fabs(q.x - p.x) <= tolerance && std::fabs(q.y - p.y) <= tolerance && std::fabs(q.z - p.z) <= tolerance)
            return i;
    }
    set.push_back(p);
    return set.size() - 1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

uint32_t CarNameFlags(const SharedString& fileName) {
    // Each keyword is tested against the start of the upper-cased file name, so "POLICECAR.VQC"
    // sets kCarPolice, while "CITYPOLICE.VQC" does not. "AMBULANCE" appears twice, so an ambulance
    // file gets both kCarProtected and kCarAiTemplate.
    const SharedString upper = Upper(fileName);
    static const struct {
        const char* keyword;
        uint32_t bit;
    } tests[] = {{"AMBULANCE", kCarProtected}, {"TANK", kCarTank},   {"CAB", kCarCab},
                 {"CROSS", kCarCross},         {"POLICE", kCarPolice}, {"AMBULANCE", kCarAiTemplate}};
    uint32_t flags = 0;
    for (const auto& t : tests) {
        if (StartsWith(upper, t.keyword)) flags |= t.bit;
        else flags &= ~t.bit;
    }
    return flags;
}

void GatherHullPoints(const std::vector<Vector3>& meshPoints, const Vector3& offset, float tolerance,
                      std::vector<Vector3>& gathered) {
    std::vector<uint32_t> triangles;
    // When the points cannot be triangulated, nothing is added to the set.
    if (!TriangulatePointSet(meshPoints, triangles)) return;
    for (size_t t = 0; t + 2 < triangles.size(); t += 3) {
        const size_t before = gathered.size();
        size_t merged[3];
        for (int c = 0; c < 3; ++c) merged[c] = Merge(gathered, meshPoints[triangles[t + size_t(c)]] + offset, tolerance);
        // If merging makes two corners of a triangle the same point, the points this triangle
        // newly appended are removed again. Points that were already in the set stay.
        if (merged[0] == merged[1] || merged[1] == merged[2] || merged[0] == merged[2]) gathered.resize(before);
    }
}

ShadowHull MakeShadowHull(const std::vector<Vector3>& points) {
    ShadowHull hull;
    std::vector<uint32_t> triangles;
    if (!TriangulatePointSet(points, triangles)) return hull;
    // Vertices and indices come from the same triangulation, and the code emits one normal for
    // each triangle, in index order.
    hull.vertices = points;
    hull.indices.assign(triangles.begin(), triangles.end());
    for (size_t t = 0; t + 2 < triangles.size(); t += 3) {
        const Vector3 &a = points[triangles[t]], &b = points[triangles[t + 1]], &c = points[triangles[t + 2]];
        hull.normals.push_back(Vector3::Cross(b - a, c - a).Normalized());
    }
    return hull;
}

// ---------------------------------------------------------------------------------------------

CarDefinition::CarDefinition(const SharedString& fileName) {
    // These defaults stay in place when the car file is missing or the chassis has no matching
    // marker.
    missileDirection = Vector3(0.0f, 0.1f, -1.0f).Normalized();
    for (WeaponMount& m : rocketMounts) m = {Vector3(0.0f, 10.0f, 0.0f), Vector3(0.0f, 0.0f, -1.0f)};
    name = CarCatalogue::EntryName(fileName);

    // A missing or foreign file: the definition keeps its defaults and is still catalogued.
    if (!ReadCarFile(SharedString::Format("Vehicles\\%s", fileName.c_str()), fileName)) return;

    // The order matters here. ComputeBoxes and BuildShadowHulls need both the wheel points read
    // from the file and the loaded meshes. ScanMarkers overwrites the constructor's weapon
    // defaults.
    LoadMeshes();
    ComputeBoxes();
    nameFlags = CarNameFlags(fileName);
    ScanMarkers();
    BuildShadowHulls();
    for (int32_t n = 0; n < CarCamera::kPerCar; ++n) cameras[n] = ReadCarCamera(CarCameraPath(name, n));
    menuImage = TextureFactory::Instance().GetByName(SharedString::Format("Vehicles\\%s\\MPImage.ZKT", name.c_str()), true);
    D3D8Mesh** riders[kRiders] = {&riderMeshChick, &riderMeshPolice, &riderMeshHermes, &riderMeshTony};
    const char* riderNames[kRiders] = {"Chick", "Police", "Hermes", "Tony"};
    for (int32_t i = 0; i < kRiders; ++i) {
        const SharedString path = SharedString::Format("Vehicles\\%s\\%s.ZKM", name.c_str(), riderNames[i]);
        // Rider models are optional; each pointer is set only when its file exists.
        if (FileExists(path)) *riders[i] = LoadMesh(path);
    }

    const Vector3& half = chassisBox.halfExtents;
    // A car counts as valid only with a first chassis model that has points, a chassis box with
    // positive extent on all three axes, and every wheel radius above zero.
    valid = !chassisMeshes.empty() && !PointsOf(chassisMeshes.front()).empty() && half.x > 0.0f && half.y > 0.0f &&
            half.z > 0.0f;
    for (float r : wheelRadii) valid = valid && r > 0.0f;
}

bool CarDefinition::ReadCarFile(const SharedString& path, const SharedString& fileName) {
    FileReader file(path);
    char magic[3] = {};
    // A file below the minimum size never has its magic read and is rejected by the length test
    // alone.
    if (file.Length() >= car_file::kMinimumSize) file.Read(magic, 3);
    if (file.Length() < car_file::kMinimumSize || std::memcmp(magic, car_file::kMagic, 3) != 0) return false;
    CarFileReader in(file, fileName);
    uint32_t version = 0;
    in.U32(version);
    // An unknown version is logged as invalid, but the reading still goes on with the current
    // layout.
    if (version == car_file::kVersionUpdate) Debugger::Instance().Message("Update car %s", fileName.c_str());
    else if (version != car_file::kVersionCurrent) in.LogInvalid();
    in.String(displayName);

    // The update layout carries a list of strings; they are read only to step over them.
    if (version == car_file::kVersionUpdate) {
        uint32_t n = 0;
        if (in.Count(n, 4)) {
            for (uint32_t i = 0; i < n && in.Has(4); ++i) {
                SharedString discarded;
                in.String(discarded);
            }
        }
    }
    in.U8();
    // The old layout lacks this byte and the spareA float; spareA takes its fixed old value
    // instead.
    if (version != car_file::kVersionOld) in.U8();
    CarHandling& h = handling;
    in.F32(h.forwardSpeedFactor);
    in.F32(h.engineForce);
    in.F32(h.weightShiftFactor);
    in.F32(h.forwardSteeringLock);
    in.F32(h.reverseSteeringLock);
    in.F32(h.steeringReferenceSpeed);
    in.F32(h.brakeStrength);
    in.F32(h.handbrakeStrength);
    in.I32(h.gearCount);
    in.F32(h.steeringSpeedScale);
    in.F32(h.reverseSpeedFactor);
    in.F32(h.massValue, car_file::kMassScale);
    in.U8();
    in.F32(h.minimumSteeringFactor, car_file::kMinimumSteeringScale);
    in.F32(h.spareB);
    in.F32(h.steeringExponent, car_file::kSteeringExponentScale);
    if (version != car_file::kVersionOld) in.F32(h.spareA);
    else h.spareA = car_file::kOldSpareA;
    in.Point(doorPoint1);

    for (int axle = 0; axle < 2; ++axle) {
        uint32_t n = 0;
        if (!in.Count(n, car_file::kWheelPairBytes)) break;
        for (uint32_t i = 0; i < n; ++i) {
            in.Point(wheelPoints[axle * 2]);
            in.Point(wheelPoints[axle * 2 + 1]);
        }
    }
    // The update layout has no halo lists. In the other layouts each list is sized from its count,
    // and a failed count leaves that list and all later lists unread.
    if (version != car_file::kVersionUpdate) {
        std::vector<HaloPoint>* lists[car_file::kHaloLists] = {&haloListA, &haloListB, &haloListC};
        for (std::vector<HaloPoint>* list : lists) {
            uint32_t n = 0;
            if (!in.Count(n, car_file::kHaloBytes)) break;
            list->assign(n, HaloPoint{});
            for (HaloPoint& p : *list) {
                p.position = Vector3();
                in.Point(p.position);
                for (int v = 0; v < 3; ++v) in.I8(p.values[v]);
            }
        }
    }
    // This records whether any read ran short or produced a non-finite value.
    fileDamaged = in.Damaged();
    // Halves first: the sum of two finite points near the float limit would not be finite.
    auto mean = [](const Vector3& a, const Vector3& b) { return a * 0.5f + b * 0.5f; };
    frontAxleCentre = mean(wheelPoints[0], wheelPoints[1]);
    backAxleCentre = mean(wheelPoints[2], wheelPoints[3]);
    wheelCentre = mean(frontAxleCentre, backAxleCentre);
    return true;
}

void CarDefinition::LoadMeshes() {
    // Every texture layer 1 of these models shows the environment cube.
    chassisMeshes = LoadMeshList(name, "Chassis*.ZKM", true);
    frontWheelMesh = LoadMesh(SharedString::Format("Vehicles\\%s\\FrontWheel.ZKM", name.c_str()), true);
    backWheelMesh = LoadMesh(SharedString::Format("Vehicles\\%s\\BackWheel.ZKM", name.c_str()), true);
    const SharedString shadow = SharedString::Format("Vehicles\\%s\\Shadow.ZKM", name.c_str());
    if (FileExists(shadow)) shadowMesh = LoadMesh(shadow, true);
    doorMeshes = LoadMeshList(name, "Door*.ZKM", true);
    environmentMap = 1;
}

void CarDefinition::ComputeBoxes() {
    if (!chassisMeshes.empty()) {
        const std::vector<Vector3>& p = PointsOf(chassisMeshes.front());
        chassisBox = BoundingBox::FromPoints(p.data(), 0, int32_t(p.size()));
    }
    for (int32_t i = 0; i < kWheels; ++i) {
        float top = 0.0f;
        // A wheel's radius is the highest y among its model's vertices, starting from 0. A missing
        // model, or one with no vertex above 0, gives radius 0 and makes the car invalid.
        for (const Vector3& v : PointsOf(i < 2 ? frontWheelMesh : backWheelMesh)) top = std::max(top, v.y);
        wheelRadii[i] = top;
    }
    float m = -1e7f;
    for (int32_t i = 0; i < kWheels; ++i)
        if (m < wheelPoints[i].y) m = wheelPoints[i].y + 0.5f * wheelRadii[i];
    chassisCollisionBox = chassisBox;
    // This raises the collision box's bottom to m and keeps its top. For example, centre.y = 10
    // and half.y = 8 give a bottom of 2; with m = 6, d = 2, the centre moves to 12 and half.y
    // becomes 6, so the bottom is 6 and the top stays 18. When m is not above the bottom, the box
    // stays the chassis box.
    const float d = (m - (chassisBox.centre.y - chassisBox.halfExtents.y)) * 0.5f;
    if (d > 0.0f) {
        chassisCollisionBox.centre.y += d;
        chassisCollisionBox.halfExtents.y -= d;
    }
}

void CarDefinition::ScanMarkers() {
    if (chassisMeshes.empty()) return;
    for (const MeshMarker& marker : chassisMeshes.front()->Markers()) {
        // Marker names are compared in upper case, and the direction runs from the marker's first
        // point to its second. A later marker with the same name overwrites an earlier one, and
        // unknown names are ignored.
        const SharedString n = Upper(marker.name);
        const Vector3 &a = marker.first, &b = marker.second;
        const Vector3 direction = (b - a).Normalized();
        if (n == "MISSILE") {
            missilePoint = a;
            missileDirection = direction;
            continue;
        }
        bool rocket = false;
        for (int32_t r = 0; r < kRocketMounts && !rocket; ++r) {
            // "ROCKET_1" goes to mount 0, "ROCKET_2" to mount 1, and so on up to kRocketMounts.
            if (n == SharedString::Format("ROCKET_%d", int(r + 1))) {
                rocketMounts[r] = {a, direction};
                rocket = true;
            }
        }
        if (rocket) continue;
        if (n == "FLAMER") {
            flamerPoint = a;
            flamerDirection = direction;
        } else if (n == "CHAINGUN") {
            chaingunPointA = a;
            chaingunPointB = b;
        } else if (n == "GRENADE") {
            grenadePoint = a;
        } else if (n == "BOOST") {
            boostPoint = a;
        } else if (n == "DRIVER") {
            driverPoint = a;
        } else if (n == "DOORPOS2") {
            doorPoint2 = a;
        } else if (n == "DOORPOS3") {
            doorPoint3 = a;
        }
        // DOORPOS1: the first door point comes from the file.
    }
}

void CarDefinition::BuildShadowHulls() {
    // There is one hull per chassis model, so the hulls' indices follow chassisMeshes.
    shadowHulls.assign(chassisMeshes.size(), ShadowHull{});
    if (shadowMesh) {
        std::vector<Vector3> points;
        // A dedicated shadow model gives one hull, merged at a fine tolerance and shared by every
        // chassis model.
        GatherHullPoints(PointsOf(shadowMesh), Vector3(), 0.0001f, points);
        const ShadowHull hull = MakeShadowHull(points);
        for (ShadowHull& h : shadowHulls) h = hull;
        return;
    }
    for (size_t k = 0; k < chassisMeshes.size(); ++k) {
        std::vector<Vector3> points;
        // Without a shadow model, each hull combines chassis model k, the first door model and the
        // four wheel models placed at their wheel points, merged at 0.1.
        GatherHullPoints(PointsOf(chassisMeshes[k]), Vector3(), 0.1f, points);
        if (!doorMeshes.empty()) GatherHullPoints(PointsOf(doorMeshes.front()), Vector3(), 0.1f, points);
        for (int32_t i = 0; i < kWheels; ++i)
            GatherHullPoints(PointsOf(i < 2 ? frontWheelMesh : backWheelMesh), wheelPoints[i], 0.1f, points);
        shadowHulls[k] = MakeShadowHull(points);
    }
}

// The copy shares every mesh pointer but does not own them, so only the catalogued original
// deletes the meshes.
CarDefinition::CarDefinition(const CarDefinition& other)
    : name(other.name),
      displayName(other.displayName),
      chassisMeshes(other.chassisMeshes),
      shadowHulls(other.shadowHulls),
      doorMeshes(other.doorMeshes),
      frontWheelMesh(other.frontWheelMesh),
      backWheelMesh(other.backWheelMesh),
      shadowMesh(other.shadowMesh),
      riderMeshChick(other.riderMeshChick),
      riderMeshPolice(other.riderMeshPolice),
      riderMeshHermes(other.riderMeshHermes),
      riderMeshTony(other.riderMeshTony),
      driverPoint(other.driverPoint),
      handling(other.handling),
      frontAxleCentre(other.frontAxleCentre),
      backAxleCentre(other.backAxleCentre),
      wheelCentre(other.wheelCentre),
      doorPoint1(other.doorPoint1),
      doorPoint2(other.doorPoint2),
      doorPoint3(other.doorPoint3),
      chassisBox(other.chassisBox),
      chassisCollisionBox(other.chassisCollisionBox),
      haloListA(other.haloListA),
      haloListB(other.haloListB),
      haloListC(other.haloListC),
      missilePoint(other.missilePoint),
      missileDirection(other.missileDirection),
      flamerPoint(other.flamerPoint),
      flamerDirection(other.flamerDirection),
      chaingunPointA(other.chaingunPointA),
      chaingunPointB(other.chaingunPointB),
      grenadePoint(other.grenadePoint),
      boostPoint(other.boostPoint),
      nameFlags(other.nameFlags),
      menuImage(other.menuImage ? other.menuImage->Share() : nullptr),
      valid(other.valid),
      fileDamaged(other.fileDamaged),
      ownsMeshes_(false) {
    std::copy(std::begin(other.wheelPoints), std::end(other.wheelPoints), std::begin(wheelPoints));
    std::copy(std::begin(other.wheelRadii), std::end(other.wheelRadii), std::begin(wheelRadii));
    std::copy(std::begin(other.rocketMounts), std::end(other.rocketMounts), std::begin(rocketMounts));
    std::copy(std::begin(other.cameras), std::end(other.cameras), std::begin(cameras));
}

CarDefinition::~CarDefinition() {
    delete menuImage;
    if (!ownsMeshes_) return;
    for (D3D8Mesh* m : chassisMeshes) delete m;
    for (D3D8Mesh* m : doorMeshes) delete m;
    for (D3D8Mesh* m : {frontWheelMesh, backWheelMesh, shadowMesh, riderMeshChick, riderMeshPolice, riderMeshHermes,
                        riderMeshTony})
        delete m;
}

bool CarDefinition::BuiltBy(const RenderFacility* facility) const {
    // Null meshes never match.
    auto by = [facility](const D3D8Mesh* m) { return m && m->MadeBy(facility); };
    for (const std::vector<D3D8Mesh*>* list : {&chassisMeshes, &doorMeshes})
        for (const D3D8Mesh* m : *list)
            if (by(m)) return true;
    for (const D3D8Mesh* m : {frontWheelMesh, backWheelMesh, shadowMesh, riderMeshChick, riderMeshPolice,
                              riderMeshHermes, riderMeshTony})
        if (by(m)) return true;
    return false;
}

void CarDefinition::LoadAll() {
    CarCatalogue& catalogue = CarCatalogue::Instance();
    // The models go with the renderer that built them: the catalogue lets them go first and is
    // built again, with the renderer of the time, on the next call.
    static std::once_flag listening;
    // The listener is registered once for the life of the program, whatever the number of LoadAll
    // calls.
    std::call_once(listening, [] {
        MeshFactory::Instance().AddDisconnectListener([](const RenderFacility* facility) {
            CarCatalogue& cars = CarCatalogue::Instance();
            for (const CarDefinition* d : cars.Entries())
                if (d->BuiltBy(facility)) {
                    cars.Release();
                    return;
                }
        });
    });
    // A filled catalogue is left alone. An empty one is rebuilt, so when there are no car files
    // every call scans the folder again.
    if (catalogue.Count() != 0) return;
    for (const SharedString& n : CarCatalogue::FileNames()) catalogue.Add(new CarDefinition(n));
}
