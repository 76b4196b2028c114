#pragma once
// The 3-D car carousel of the single-player page: every car of the car catalogue stands on a
// ring, cars the chosen mission does not offer show as spinning question marks, a camera of its
// own glides to the current car, which turns by itself or with the keys or a mouse drag, and the
// whole is drawn into a rectangle of the menu screen.
//
// With an empty catalogue the view holds no models: selecting, turning, input and drawing do
// nothing. With no car unlocked the selection stays where it is.
//
// The cars' names and count come from the catalogue's file list at once; the catalogue itself
// (meshes, shadow hulls, pictures) is loaded, and the ring placed, when first needed: the first
// Models, Current, Update or Render. Building the page reads no car.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/Camera.h"
#include "engine/core/EngineServices.h"
#include "engine/core/Math.h"
#include "engine/core/SharedString.h"

class CarDefinition;
class D3D8Mesh;
class MenuScreen;

class CarSelectView {
public:
    // flags bits.
    static constexpr uint8_t kDragging = 1u << 0;
    static constexpr uint8_t kAutoTurn = 1u << 1;
    static constexpr uint8_t kRingBuilt = 1u << 2;
    // The ring's radius and the camera's height above it.
    static constexpr float kRingRadius = 100.0f;
    static constexpr float kCameraHeight = 10.0f;
    static constexpr float kFarPlane = 500.0f;
    // How fast the camera glides (a share of the way per second, capped at all of it).
    static constexpr float kGlideRate = 4.0f;
    static constexpr float kDragTurn = 0.001f;

    struct Model {
        // The catalogue entry's name, known before the catalogue is loaded.
        SharedString name;
        // The entry; null until the ring is placed.
        CarDefinition* definition = nullptr;
        // The chosen mission does not offer the car.
        uint8_t locked = 1;
        // Where the camera stands to look at the car, and how it is turned.
        Vector3 cameraPosition;
        Quaternion cameraOrientation;
        // The car's place on the ring and its turn about the vertical.
        Vector3 position;
        float yaw = 0.0f;
    };

    // Takes the catalogue's names and builds the ring (placed at first need). The rectangle is
    // the part of the menu screen the view draws into (right and bottom edges outside). The
    // engine's services outlive it.
    CarSelectView(const EngineServices& engine, const Rect& screenRect);
    ~CarSelectView();
    CarSelectView(const CarSelectView&) = delete;
    CarSelectView& operator=(const CarSelectView&) = delete;

    // One model per catalogue car, placed on the ring at first need (the locks of the models
    // that already existed are kept); with loadBase the turntable "Models\CarSelect.ZKM" is loaded, when the
    // tree has it. The question mark "Models\Questionmark.ZKM" is always loaded. The two meshes
    // are read at the first draw (or HasBaseModel), so a view built ahead of its page reads none.
    void Load(bool loadBase);
    // Locks every model, then unlocks the cars the mission's texts name (compared upper-cased
    // with the models' names):
    // the count at 9990010 + 100 x mission, the names after it.
    void SetMission(int32_t mission);

    // The lowest unlocked index; none unlocked leaves the index.
    void SelectFirstUnlocked();
    // The next / previous unlocked model, wrapping; after one round without one the index stays.
    void SelectNext();
    void SelectPrevious();
    // The current car's yaw += / -= the frame time.
    void TurnLeft();
    void TurnRight();

    // Mouse dragging: a click released inside the rectangle starts it (and takes the page's
    // navigation and mouse selection away), the next press ends it; meanwhile the current car
    // turns by -sign(dx) x dx^2 x 0.001 for the mouse's horizontal movement dx.
    void HandleInput(MenuScreen& page);
    // The auto-turn, the camera's glide toward the current car and the question marks' spin.
    void Update();
    // Draws the ring (every model when the turntable is there, else only the current one) with
    // the view's camera. Between the menu's 2-D draws: the camera's push flushes them first.
    void Render();

    int32_t ModelCount() const { return int32_t(models_.size()); }
    // The models, on the placed ring (the catalogue is loaded first when it has not been).
    std::vector<Model>& Models() {
        Place();
        return models_;
    }
    bool IsUnlocked(int32_t index) const;
    // A model's catalogue name (the folder of its car's files); empty outside the models.
    SharedString ModelName(int32_t index) const {
        return index >= 0 && index < ModelCount() ? models_[size_t(index)].name : SharedString();
    }
    // Whether the current index names a model; it is asked without placing the ring.
    bool HasCurrent() const { return current >= 0 && current < ModelCount(); }
    // The current model, on the placed ring; null without any.
    const Model* Current();
    // The current index when it names a model.
    void SetCurrent(int32_t index);
    bool AutoTurn() const { return (flags & kAutoTurn) != 0; }
    void SetAutoTurn(bool on);
    bool HasBaseModel() {
        LoadMeshes();
        return baseModel_ != nullptr;
    }

    int32_t current = 0;
    uint8_t flags = kAutoTurn;
    Camera camera;
    Rect rect;

private:
    void Step(int32_t direction);
    void DrawModel(const Model& model);
    void LoadMeshes();
    // Loads the catalogue and places the models on the ring, once per Load.
    void Place();

    const EngineServices& engine_;
    std::unique_ptr<D3D8Mesh> baseModel_;
    std::unique_ptr<D3D8Mesh> questionMark_;
    bool meshesDue_ = false;  // Load asked for the meshes and they are not read yet
    bool loadBase_ = false;
    std::vector<Model> models_;
    bool placed_ = false;
};
