/*
 * Shows the catalogue's cars as a ring of models that one camera glides around, locking the cars
 * the chosen mission does not offer. Load takes only the catalogue's names. Place attaches each
 * car's definition and computes its ring spot and camera pose the first time one is needed, and
 * LoadMeshes reads the turntable and question-mark meshes at the first draw. Update, HandleInput
 * and the Turn methods change only the current model's yaw and the camera. Render and DrawModel
 * then compose each car's world matrix from its yaw and ring position.
 */
#include "game/frontend/CarSelectView.h"

#include <algorithm>

#include "engine/core/FileStream.h"
#include "engine/core/InputDevice.h"
#include "engine/core/MenuScreen.h"
#include "engine/render/Mesh.h"
#include "engine/render/MatrixStack.h"
#include "engine/render/MeshFactory.h"
#include "engine/render/RenderFacility.h"
#include "game/vehicles/CarCatalogue.h"
#include "game/vehicles/CarDefinition.h"

namespace {

constexpr const char* kBaseModel = "Models\\CarSelect.ZKM";
constexpr const char* kQuestionMark = "Models\\Questionmark.ZKM";
// The camera starts tilted and glides level as it reaches its first car.
constexpr float kStartPitch = -0.5f;
// The single-player block of a mission and the offered cars in it.
constexpr int32_t kMissionBlock = 9990000;
constexpr int32_t kMissionStride = 100;
constexpr int32_t kCarCountText = 10;

SharedString Upper(SharedString text) {
    SharedString copy = text.Clone();
    copy.ToUpper();
    return copy;
}

// The camera's turn for looking along -d from outside the ring: its axes are right (d.z, 0,
// -d.x), up and forward d.
Quaternion LookingInward(const Vector3& d) {
    // Row i holds the i-th coordinate of right, up and d, so the three axes become the matrix's
    // columns; for d = (0, 0, -1), right is (-1, 0, 0).
    Matrix4 axes;
    const Vector3 right(d.z, 0.0f, -d.x), up(0.0f, 1.0f, 0.0f);
    for (int i = 0; i < 3; ++i) {
        axes.m[i][0] = right[i];
        axes.m[i][1] = up[i];
        axes.m[i][2] = d[i];
    }
    return Quaternion(axes);
}

// Moving by -centre, turning and moving back spins the car about its chassis box centre rather
// than its model origin; the last translation then carries it to its ring place.
Matrix4 WorldOf(const CarSelectView::Model& model) {
    const Vector3 c = model.definition ? model.definition->chassisBox.centre : Vector3();
    const Vector3& p = model.position;
    return Matrix4::Translation(-c.x, -c.y, -c.z) * Matrix4::RotationY(model.yaw) * Matrix4::Translation(c.x, c.y, c.z) *
           Matrix4::Translation(p.x, p.y, p.z);
}

} // namespace

CarSelectView::CarSelectView(const EngineServices& engine, const Rect& screenRect) : rect(screenRect), engine_(engine) {
    camera.SetFarPlane(kFarPlane);
    camera.SetViewport(rect);
    camera.orientation.PreRotateX(kStartPitch);
    camera.orientationDirty = 1;
    flags = kAutoTurn;
    Load(true);
}

CarSelectView::~CarSelectView() = default;

// Runs once per Load because meshesDue_ is cleared first. A null base model makes Render draw only
// the current car.
void CarSelectView::LoadMeshes() {
    if (!meshesDue_) return;
    meshesDue_ = false;
    MeshFactory& meshes = MeshFactory::Instance();
    baseModel_.reset(loadBase_ && FileExists(SharedString(kBaseModel)) ? meshes.GetByName(SharedString(kBaseModel), true)
                                                                       : nullptr);
    questionMark_.reset(meshes.GetByName(SharedString(kQuestionMark), true));
}

// Dropping both meshes here makes the next LoadMeshes read them again. Resizing keeps the existing
// models' locks, and models added by the resize start locked.
void CarSelectView::Load(bool loadBase) {
    baseModel_.reset();
    questionMark_.reset();
    loadBase_ = loadBase;
    meshesDue_ = true;

    const std::vector<SharedString> names = CarCatalogue::Instance().EntryNames();
    models_.resize(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        models_[i].name = names[i];
        models_[i].definition = nullptr;
        models_[i].yaw = 0.0f;
    }
    placed_ = false;
    // With an empty catalogue, 0 is still out of range, so HasCurrent stays false.
    if (current < 0 || current >= ModelCount()) current = 0;
    flags |= kRingBuilt;
}

void CarSelectView::Place() {
    if (placed_) return;
    placed_ = true;
    if (models_.empty()) return;
    CarDefinition::LoadAll();
    const std::vector<CarDefinition*>& cars = CarCatalogue::Instance().Entries();
    // With 4 models the step is -π/2, so model i sits at a turn of -iπ/2 and model 0 at (0, 0,
    // -100).
    const float step = -TwoPi / float(models_.size());
    for (size_t i = 0; i < models_.size(); ++i) {
        Model& model = models_[i];
        // The files may have changed since the names were taken: a model keeps its place and
        // shows no car when its entry is not the one it named.
        CarDefinition* car = i < cars.size() ? cars[i] : nullptr;
        model.definition = car && car->name == model.name ? car : nullptr;
        const Vector3 d = Matrix4::RotationY(float(i) * step).TransformNormal(Vector3(0.0f, 0.0f, -1.0f));
        model.position = d * kRingRadius;
        // WorldOf keeps the chassis centre at centre + position, so this puts that centre on the
        // ring in z.
        if (model.definition) model.position.z -= model.definition->chassisBox.centre.z;
        D3D8Mesh* body = !model.definition || model.definition->chassisMeshes.empty()
                             ? nullptr
                             : model.definition->chassisMeshes.front();
        const float size = body ? body->Radius() : 0.0f;
        // The camera backs off by 1.5 times the first chassis mesh's radius: a radius of 4 puts it
        // 106 out and 10 up. A model with no car gets a camera exactly at the ring radius.
        model.cameraPosition = d * (kRingRadius + 1.5f * size) + Vector3(0.0f, kCameraHeight, 0.0f);
        model.cameraOrientation = LookingInward(d);
    }
}

void CarSelectView::SetMission(int32_t mission) {
    for (Model& model : models_) model.locked = 1;
    // Mission 2 reads its count at 9990210 and its names at 9990211 onward. A count of 0 or a
    // non-number text leaves every model locked.
    const int32_t base = kMissionBlock + kMissionStride * mission;
    const int32_t count = engine_.Text(base + kCarCountText).ToInt();
    for (int32_t k = 1; k <= count; ++k) {
        const SharedString offered = Upper(engine_.Text(base + kCarCountText + k));
        for (Model& model : models_)
            if (Upper(model.name) == offered) model.locked = 0;
    }
}

bool CarSelectView::IsUnlocked(int32_t index) const {
    return index >= 0 && index < ModelCount() && !models_[size_t(index)].locked;
}

const CarSelectView::Model* CarSelectView::Current() {
    if (!HasCurrent()) return nullptr;
    Place();
    return &models_[size_t(current)];
}

void CarSelectView::SetCurrent(int32_t index) {
    if (index >= 0 && index < ModelCount()) current = index;
}

void CarSelectView::SetAutoTurn(bool on) {
    if (on) flags |= kAutoTurn;
    else flags &= uint8_t(~kAutoTurn);
}

void CarSelectView::SelectFirstUnlocked() {
    for (int32_t i = 0; i < ModelCount(); ++i)
        if (IsUnlocked(i)) {
            current = i;
            return;
        }
}

void CarSelectView::Step(int32_t direction) {
    const int32_t n = ModelCount();
    int32_t i = current;
    for (int32_t tries = 0; tries < n; ++tries) {
        // The second modulo keeps the index non-negative: n = 5, i = 0, direction -1 gives 4. With
        // n = 0 the loop never runs, so no modulo by zero happens.
        i = ((i + direction) % n + n) % n;
        if (IsUnlocked(i)) {
            current = i;
            return;
        }
    }
}

void CarSelectView::SelectNext() { Step(1); }
void CarSelectView::SelectPrevious() { Step(-1); }

void CarSelectView::TurnLeft() {
    if (current >= 0 && current < ModelCount()) models_[size_t(current)].yaw += engine_.FrameTime();
}

void CarSelectView::TurnRight() {
    if (current >= 0 && current < ModelCount()) models_[size_t(current)].yaw -= engine_.FrameTime();
}

void CarSelectView::HandleInput(MenuScreen& page) {
    InputDevice* input = engine_.input;
    if (!input || models_.empty()) return;
    if (!(flags & kDragging)) {
        // The bounds exclude the right and bottom edges. A release starts the drag and a later
        // press ends it, so one click cannot both start and end it.
        const Point2i* cursor = input->GetCursorPosition();
        if (cursor && input->MouseReleased(0) && cursor->x >= rect.left && cursor->x < rect.right &&
            cursor->y >= rect.top && cursor->y < rect.bottom) {
            flags |= kDragging;
            page.EnableNavigation(false);
            page.EnableMouse(false);
        }
    } else if (input->MousePressed(0)) {
        flags &= uint8_t(~kDragging);
        page.EnableNavigation(true);
        page.EnableMouse(true);
    }
    if (!(flags & kDragging) || current < 0 || current >= ModelCount()) return;
    const MouseState* mouse = input->GetMouseState();
    const float dx = mouse ? mouse->x : 0.0f;
    float& yaw = models_[size_t(current)].yaw;
    // The movement is squared but keeps its sign: dx = 10 lowers the yaw by 0.1 and dx = -10
    // raises it by 0.1, so small moves turn the car finely.
    yaw -= (dx > 0.0f ? 1.0f : dx < 0.0f ? -1.0f : 0.0f) * dx * dx * kDragTurn;
    // Adds back the frame time that Update subtracts for the auto-turn, so a dragged car turns
    // only with the mouse when both run in a frame.
    if (AutoTurn()) yaw += engine_.FrameTime();
}

void CarSelectView::Update() {
    if (models_.empty()) return;
    Place();
    const float dt = engine_.FrameTime();
    if (current >= 0 && current < ModelCount()) {
        Model& shown = models_[size_t(current)];
        if (AutoTurn()) shown.yaw -= dt;
        // The camera covers a share of the remaining gap each frame: dt = 0.1 moves it 0.4 of the
        // way, and any dt of 0.25 or more lands it on the target.
        const float t = Clamp(kGlideRate * dt, 0.0f, 1.0f);
        camera.position += (shown.cameraPosition - camera.position) * t;
        camera.orientation = camera.orientation.Slerp(shown.cameraOrientation, t);
        camera.positionDirty = 1;
        camera.orientationDirty = 1;
    }
    for (Model& model : models_)
        if (model.locked) model.yaw += dt;
}

void CarSelectView::Render() {
    RenderFacility* renderer = engine_.renderer;
    MatrixStack* stack = renderer ? renderer->GetMatrixStack() : nullptr;
    if (!stack || models_.empty()) return;
    Place();
    LoadMeshes();
    camera.Apply();
    // The state push comes before the matrix push and is popped after it, so the two stay nested.
    renderer->PushState(&camera);
    stack->Push();
    stack->LoadIdentity();
    if (baseModel_) baseModel_->Render();
    if (baseModel_) {
        for (const Model& model : models_) DrawModel(model);
    } else if (const Model* shown = Current()) {
        DrawModel(*shown);
    }
    stack->Pop();
    renderer->PopState();
}

void CarSelectView::DrawModel(const Model& model) {
    // Dereferences without a check, relying on Render having already checked the renderer and its
    // stack.
    MatrixStack& stack = *engine_.renderer->GetMatrixStack();
    stack.Push();
    stack.Load(WorldOf(model));
    const CarDefinition* car = model.definition;
    if (model.locked || !car) {
        if (questionMark_) questionMark_->Render();
    } else {
        for (int32_t i = 0; i < CarDefinition::kWheels; ++i) {
            const Vector3& w = car->wheelPoints[i];
            Matrix4 local = Matrix4::Translation(w.x, w.y, w.z);
            // The right wheels' model faces the other way.
            if (i == 1 || i == 3) local = Matrix4::RotationY(Pi) * local;
            // Wheels 0 and 1 use the front mesh and 2 and 3 the back mesh; each is placed at its
            // wheel point in the car's frame.
            RenderMeshAt(stack, i < 2 ? car->frontWheelMesh : car->backWheelMesh, local);
        }
        if (!car->chassisMeshes.empty() && car->chassisMeshes.front()) car->chassisMeshes.front()->Render();
    }
    stack.Pop();
}
