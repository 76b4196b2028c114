/*
 * Gives hailing pedestrians a priced ride and a spinning, bobbing symbol overhead whose colour
 * shows how far the destination is. The base class sets colour, allowance and price when placed,
 * runs the arrival test while riding and hands each riding frame to the kind's RideStep. The kinds
 * differ in how they price a ride and in how it fails. The network kind also reads and writes its
 * state as a pedestrian record, and gets out by itself when those records stop arriving during a
 * ride.
 */
#include "game/traffic/CurrencyPedestrian.h"

#include <algorithm>
#include <cmath>

#include "engine/core/EngineServices.h"
#include "engine/render/Mesh.h"
#include "engine/render/MatrixStack.h"
#include "engine/render/MeshFactory.h"
#include "engine/render/RenderFacility.h"
#include "engine/render/ShaderTypes.h"
#include "game/traffic/PedestrianRecord.h"
#include "game/vehicles/Vehicle.h"
#include "game/world/GameSession.h"
#include "game/world/LevelData.h"
#include "game/world/World.h"
#include "platform/sys/Random.h"

namespace {

// Packs four byte values into one word, alpha in the top byte and blue in the bottom one, the
// layout FaderColour returns.
uint32_t ColourBytes(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return a << 24 | r << 16 | g << 8 | b; }

}  // namespace

CurrencyPedestrianBase::CurrencyPedestrianBase(PedestrianType& type_, PedestrianSite& site_)
    : HailingPedestrian(type_, site_) {
    // A random start phase, so symbols placed together do not spin and bob in step.
    bobClock = RandomFloat(0.0f, 1.0f);
    // The symbol mesh is only loaded where a renderer exists; mesh and fader may both stay null,
    // and Draw checks each.
    if (site.world && site.world->engine.renderer) {
        currencyMesh.reset(MeshFactory::Instance().GetByName(SharedString(kModel), true));
        if (currencyMesh) fader = currencyMesh->GetShaderVars(SharedString("Fader"));
    }
}

CurrencyPedestrianBase::~CurrencyPedestrianBase() = default;

uint32_t CurrencyPedestrianBase::FaderColour(float distance) {
    // The distance as a share of kFarDistance, clamped at 1. Below half, red rises from 0 with
    // green full (green to yellow); above it green falls (yellow to red). For 3750, t is 0.25, red
    // is 127 and the colour is 0xFF7FFF00.
    const float t = std::min(distance * (1.0f / kFarDistance), 1.0f);
    if (t < 0.5f) return ColourBytes(255, uint32_t(2.0f * t * 255.0f), 255, 0);
    return ColourBytes(255, 255, uint32_t((1.0f - 2.0f * (t - 0.5f)) * 255.0f), 0);
}

float CurrencyPedestrianBase::DestinationDistance() const {
    const DropPoint* to = Destination();
    return to ? (to->position - GetPosition()).Length() : 0.0f;
}

void CurrencyPedestrianBase::OnAdded(ObjectQuadTree& tree) {
    Pedestrian::OnAdded(tree);
    const float d = DestinationDistance();
    const float x = d * (1.0f / kFarDistance);
    faderColour = FaderColour(d);
    // The tariff is loaded again here, with fresh random draws, because the network kind's price
    // depends on it. A destination 15000 away gives x 1 and an allowance of 100 seconds.
    LoadFareTariff();
    timeAllowance = std::pow(x, 0.7f) * 100.0f;
    price = PlacedPrice(x);
    priceCopy = price;
    ForgetDrawnFrame();
}

void CurrencyPedestrianBase::FailRide() {
    // Clears both the car's single-passenger slot and its passenger list first, so the car keeps
    // no pointer to it. cab stays set through Arrive, so when boarding is allowed it is put out at
    // the car's door, and is cleared only afterwards.
    Vehicle* car = cab;
    if (car) {
        if (car->cab.passenger == this) car->cab.passenger = nullptr;
        std::erase(car->cab.passengers, static_cast<Passenger*>(this));
        car->OpenDoor();
    }
    HailingPedestrian::Arrive(false);
    cab = nullptr;
    // With no destination left the symbol is no longer drawn, and the single-player kind wants no
    // cab.
    destinations.clear();
}

void CurrencyPedestrianBase::Update(ObjectQuadTree& tree, const Camera* camera, float dt) {
    HailingPedestrian::Update(tree, camera, dt);
    bobClock += dt;
    // Outside a ride the flag is reset, so each new ride must leave the zone again before it can
    // be delivered.
    if (!cab || !Riding()) {
        rideLeftDestination = false;
        return;
    }
    timeAllowance -= dt;
    if (const DropPoint* to = Destination()) {
        const bool inside = to->Contains(GetPosition());
        // A ride that boarded inside its destination's zone is delivered only after it has been
        // outside once and come back.
        if (inside && rideLeftDestination) cab->DeliverPassenger(false);
        if (!inside) rideLeftDestination = true;
    }
    // Checked again because the delivery above may have ended the ride without a car.
    if (!cab) return;
    RideStep(dt);
}

Matrix4 CurrencyPedestrianBase::SymbolMatrix() const {
    // Spins about the vertical axis at 4 radians a second and sits 16 units above the pedestrian,
    // bobbing 4 up and down at 10 radians a second; at bobClock 0 it is exactly 16 above,
    // unturned.
    Matrix4 m = Quaternion(Vector3(0.0f, 1.0f, 0.0f), bobClock * 4.0f).ToMatrix();
    const Vector3 at = GetPosition() + Vector3(0.0f, 16.0f + 4.0f * std::sin(bobClock * 10.0f), 0.0f);
    m.Translate(at.x, at.y, at.z);
    return m;
}

void CurrencyPedestrianBase::Draw(ObjectQuadTree& tree, const Camera& camera) {
    Pedestrian::Draw(tree, camera);
    // No symbol once dead, inside the car, without a destination, or without a mesh.
    if (state == Dead || state == InCab || destinations.empty() || !currencyMesh) return;
    RenderFacility* renderer = site.world ? site.world->engine.renderer : nullptr;
    MatrixStack* stack = renderer ? renderer->GetMatrixStack() : nullptr;
    if (!stack) return;
    if (fader) fader->textureFactor = faderColour;
    // Push saves the caller's matrix because Load replaces the top one; Pop restores it after the
    // render.
    stack->Push();
    stack->Load(SymbolMatrix());
    currencyMesh->Render();
    stack->Pop();
}

// ---------------------------------------------------------------------------------------------
// The network kind

CurrencyPedestrian::CurrencyPedestrian(PedestrianType& type_, PedestrianSite& site_)
    : CurrencyPedestrianBase(type_, site_) {
    looksForCabs = false;
    largestState = kStateSize;
}

// Network price: x to the power 0.875, times the tariff, times 300. With x 1 and tariff 1 that is
// 300.
int32_t CurrencyPedestrian::PlacedPrice(float x) const { return int32_t(std::pow(x, 0.875f) * tariff * 300.0f); }

bool CurrencyPedestrian::Board(Vehicle& car) {
    car.network.flagWord &= ~VehicleNetwork::NetworkCarFlag;
    const float x = DestinationDistance() / kFarDistance;
    // Allowance and price are worked out again from the distance at boarding, not at placement. At
    // 7500 away x is 0.5 and the allowance about 61.6 seconds.
    timeAllowance = std::pow(x, 0.7f) * 100.0f;
    price = PlacedPrice(x);
    return HailingPedestrian::Board(car);
}

void CurrencyPedestrian::RideStep(float) {
    // The network kind fails the ride as soon as the allowance goes negative.
    if (timeAllowance < 0.0f) FailRide();
}

int32_t CurrencyPedestrian::WriteState(uint8_t* buffer, int32_t capacity) {
    // A null or short buffer is left untouched and the needed size returned, so a caller can ask
    // for the size first.
    if (!buffer || capacity < kStateSize) return kStateSize;
    WritePedestrianRecord(buffer, Record());
    return kStateSize;
}

void CurrencyPedestrian::ReadState(const uint8_t* data, int32_t size) {
    PedestrianRecord r;
    // A record that fails the check, including one with a state above kHighestState, changes
    // nothing and does not reset the age.
    if (!ReadPedestrianRecord(data, size, uint32_t(kHighestState), r)) return;
    TakeRecord(r);
    // Resetting the age shows that records still arrive; Update counts it up toward
    // kRemoteRideSilence.
    recordAge_ = 0.0f;
}

void CurrencyPedestrian::Update(ObjectQuadTree& tree, const Camera* camera, float dt) {
    CurrencyPedestrianBase::Update(tree, camera, dt);
    // Negative steps are ignored, so the age only grows between records.
    recordAge_ += std::max(dt, 0.0f);
    // No car of this machine carries it, yet the records left it riding and have stopped.
    if (Riding() && !cab && recordAge_ > kRemoteRideSilence) StepOut();
}

// ---------------------------------------------------------------------------------------------
// The single-player kind

LocalCurrencyPedestrian::LocalCurrencyPedestrian(PedestrianType& type_, PedestrianSite& site_)
    : CurrencyPedestrianBase(type_, site_) {}

// Single-player price: x to the power 0.875, times 200. For x 0.25 that is about 59.
int32_t LocalCurrencyPedestrian::PlacedPrice(float x) const { return int32_t(std::pow(x, 0.875f) * 200.0f); }

bool LocalCurrencyPedestrian::Board(Vehicle& car) {
    if (!mayBoard) return false;
    // The distance is the destination's before a drop run takes it away.
    const float d = DestinationDistance();
    // In the drop-run game the destination list is emptied at boarding, which is why the distance
    // was read first.
    if (site.world && site.world->session.gameType == kDropRunGameType) {
        car.network.flagWord &= ~VehicleNetwork::NetworkCarFlag;
        destinations.clear();
    }
    // Here x is the distance over 10000, and the allowance uses its square root. At 2500 away x is
    // 0.25, the allowance 50 seconds and the price 59.
    const float x = d * 0.0001f;
    timeAllowance = std::sqrt(x) * 100.0f;
    price = PlacedPrice(x);
    drained = 0.0f;
    return HailingPedestrian::Board(car);
}

void LocalCurrencyPedestrian::RideStep(float dt) {
    // Once spent, the allowance is held at 0 and the price drains at kDrainPerSecond. At 0.016
    // seconds a frame, 0.16 is added each frame; after seven frames drained is 1.12, so one unit
    // comes off the price and 0.12 is kept.
    if (timeAllowance <= 0.0f) {
        timeAllowance = 0.0f;
        // Whole units come off as they add up: a frame's share alone is less than one.
        drained += kDrainPerSecond * dt;
        const float whole = std::floor(drained);
        price -= int32_t(whole);
        drained -= whole;
        // A price at or below 0 ends the ride as a failure.
        if (price <= 0) FailRide();
    }
}

void LocalCurrencyPedestrian::Arrive(bool) {
    // The argument is ignored: every arrival is judged and reported as a success. Only the voice
    // differs: fine while allowance remains, bad once it is spent.
    HailingArrive(true);
    PlayVoice(timeAllowance > 0.0f ? PedestrianType::DropFine : PedestrianType::DropBad);
    destinations.clear();
}
