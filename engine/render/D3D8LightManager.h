#pragma once
// The render facility's light manager: keeps the lights it makes in lists, hands each its
// device light index and sends their records to the device.
#include <cstdint>
#include <vector>

#include "engine/core/Math.h"
#include "engine/render/LightManager.h"
#include "platform/gfx/GfxTypes.h"

namespace gfx { class Device; }
class D3D8RenderFacility;

class D3D8LightManager final : public LightManager {
public:
    explicit D3D8LightManager(gfx::Device& device) : device_(device) {}
    ~D3D8LightManager() override;
    void ApplyLights() override;
    void UpdateLights() override;
    D3D8DirectionalLight* CreateDirectionalLight() override;
    D3D8PointLight* CreatePointLight() override;
    D3D8SpotLight* CreateSpotLight() override;
    // Sets every listed light on a freshly reset device again.
    void RestoreLights();
    // Sends every listed light whose values changed (before a draw).
    void ApplyDirtyLights();
    void SetMaxActiveLights(uint32_t n) { maxActiveLights = n; }

    gfx::Device& Device() { return device_; }
    const std::vector<D3D8Light*>& DirectionalLights() const { return directionalLights; }
    const std::vector<D3D8Light*>& SpotLights() const { return spotLights; }

private:
    friend class D3D8Light;
    void Unlist(D3D8Light* light);
    gfx::Device& device_;
    uint32_t reserved = 0;
    uint32_t nextIndex = 0;
    uint32_t maxActiveLights = 8;
    std::vector<D3D8Light*> directionalLights;
    std::vector<D3D8Light*> otherLights;  // never filled
    std::vector<D3D8Light*> spotLights;
    // Every light made here and not yet deleted, so the manager can let go of them all.
    std::vector<D3D8Light*> created;
};
