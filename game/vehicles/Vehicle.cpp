// A car's construction, its set-up in the physics world and the quadtree and its removal (its
// items: VehicleItems.cpp).
#include "game/vehicles/Vehicle.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <new>

#include <sanitizer/asan_interface.h>

#include "engine/audio/AudioDevice.h"
#include "engine/core/Debugger.h"
#include "engine/core/EngineServices.h"
#include "engine/core/FileStream.h"
#include "engine/render/Mesh.h"
#include "engine/render/TextureFactory.h"
#include "game/vehicles/CarDefinition.h"
#include "game/vehicles/CarItem.h"
#include "game/vehicles/Passenger.h"
#include "game/vehicles/ChaseCamera.h"
#include "game/vehicles/Explosion.h"
#include "game/vehicles/Projectiles.h"
#include "game/vehicles/Gunfire.h"
#include "game/vehicles/ShadowVolumeRenderer.h"
#include "game/vehicles/Specials.h"
#include "game/vehicles/VehicleContext.h"
#include "game/vehicles/VehicleDriver.h"
#include "game/vehicles/VehicleResources.h"
#include "game/vehicles/VehicleSnapshot.h"
#include "game/world/Decals.h"
#include "game/world/ParticleBatch.h"
#include "game/world/ParticleSystem.h"
#include "game/world/TextureLayer.h"
#include "game/world/World.h"
#include "platform/sys/Random.h"

namespace {

// The body's centre of mass in the chassis frame.
const Vector3 CentreOfMass(0.0f, -10.0f, 0.0f);
using vehicles_detail::WheelMass;

// Builds the car's own folder path, e.g. "Engine.wav" becomes "Vehicles\<name>\Engine.wav".
SharedString CarFile(const CarDefinition& d, const char* file) {
    return SharedString::Format("Vehicles\\%s\\%s", d.name.c_str(), file);
}

} // namespace

// Unlike the specials' helper, this works without a device: the voice leaves its parent and is
// deleted directly. The pointer is always nulled.
void ReleaseVoice(AudioDevice* sound, AudioVoice*& voice) {
    if (!voice) return;
    if (voice->Parent()) voice->Parent()->RemoveChild(voice);
    if (sound) {
        sound->ReleaseVoice(voice);
    } else {
        delete voice;
    }
    voice = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Shared resources

VehicleResources::VehicleResources(RenderFacility* facility_, AudioDevice* sound_) : facility(facility_), sound(sound_) {
    if (sound) {
        // Each bank collects every file matching "Audio\Crash<n>*.WAV". ListFiles yields bare
        // names, which are joined back onto the folder. A bank whose files all fail to load stays
        // empty.
        for (int32_t bank = 0; bank < CrashBanks; ++bank) {
            const SharedString pattern = SharedString::Format("Audio\\Crash%d*.WAV", bank);
            for (const SharedString& file : ListFiles(pattern, true)) {
                const SharedString path = SharedString::Format("Audio\\%s", file.c_str());
                if (AudioVoice* v = sound->CreateSound(path, true)) crashBanks[size_t(bank)].push_back(v);
            }
        }
        for (const SharedString& file : ListFiles(SharedString("Audio\\bullethit_impact*.WAV"), true)) {
            // Stops once BulletHitVoices voices are loaded, even if more files match.
            if (bulletHits.size() >= BulletHitVoices) break;
            const SharedString path = SharedString::Format("Audio\\%s", file.c_str());
            if (AudioVoice* v = sound->CreateSound(path, false)) bulletHits.push_back(v);
        }
    }
    // Both branches make an owner, so skidMarks is never null. SharedVehicleResources relies on
    // this when it registers it.
    skidMarks = facility ? std::make_unique<DecalOwner>(facility, SharedString("Skid.ZKT"),
                                                         TextureLayer{SharedString("Modulate"), 1, 6, 7})
                         : std::make_unique<DecalOwner>();
    // The shadow renderer and halo batch are made even without a renderer. Only the textures below
    // need one.
    shadows = std::make_unique<ShadowVolumeRenderer>(facility);
    haloBatch = std::make_unique<ParticleBatch>(facility, HaloCapacity, false);
    haloBatch->SetMaterial({TextureLayer{SharedString("Add"), 1, 6, 1}, TextureLayer{SharedString("Modulate"), 1, 6, 7}});
    if (facility) {
        TextureFactory& textures = TextureFactory::Instance();
        // Headlights and reverse lights load the same texture name as two separate handles, and
        // the destructor deletes each once.
        headlightTexture = textures.GetByName(SharedString("Halo02.ZKT"), true);
        brakeLightTexture = textures.GetByName(SharedString("Halo01.ZKT"), true);
        reverseLightTexture = textures.GetByName(SharedString("Halo02.ZKT"), true);
        bubbleTexture = textures.GetByName(SharedString("Bubble.ZKT"), true);
    }
}

VehicleResources::~VehicleResources() {
    for (auto& bank : crashBanks) {
        for (AudioVoice*& v : bank) ReleaseVoice(sound, v);
    }
    for (AudioVoice*& v : bulletHits) ReleaseVoice(sound, v);
    delete headlightTexture;
    delete brakeLightTexture;
    delete reverseLightTexture;
    delete bubbleTexture;
}

// A bank number out of range, or a bank with no voices, plays nothing. Otherwise a random voice of
// that bank plays once.
void VehicleResources::PlayCrash(int32_t bank) {
    if (bank < 0 || bank >= CrashBanks) return;
    auto& voices = crashBanks[size_t(bank)];
    if (voices.empty()) return;
    voices[size_t(plat::EngineRand()) % voices.size()]->Play(false);
}

// Cycles through the voices in order. Reducing the index before use keeps it in range, e.g. with
// three voices it plays 0, 1, 2, 0.
void VehicleResources::PlayBulletHit() {
    if (bulletHits.empty()) return;
    nextBulletHit %= bulletHits.size();
    bulletHits[nextBulletHit++]->Play(false);
}

VehicleResources& SharedVehicleResources(VehicleContext& context) {
    // Made once per context. The skid decals are registered with the world's decals only at that
    // moment, and only if the world has decals.
    if (!context.resources) {
        context.resources = std::make_unique<VehicleResources>(context.engine.renderer, context.engine.sound);
        if (context.world.decals) context.world.decals->Register(context.resources->skidMarks.get());
    }
    return *context.resources;
}

VehicleContext::VehicleContext(World& world_, GameSession& session_)
    : world(world_), session(session_), engine(world_.engine) {}

float VehicleContext::GroupVolume(SoundGroup group) const {
    // Returns full volume when the context has no groups or no group of that kind.
    const VolumeGroup* g = soundGroups ? soundGroups[group] : nullptr;
    return g ? g->GetEffectiveVolume() : 1.0f;
}

VehicleContext::~VehicleContext() {
    pendingController.reset();
    // Cars go before the pools their items return to and the resources they share.
    ownedVehicles.clear();
    itemPools.Clear();
    specials.reset();
    guns.reset();
    projectiles.reset();
    explosions.reset();
    resources.reset();
}

// ---------------------------------------------------------------------------------------------
// Where cars live

namespace {

// Fixed slots for cars in blocks of kSlots, each block one allocation made when no block has
// a free slot and given back when its last car goes. A slot starts with the block it belongs
// to. A free slot is poisoned for the address sanitizer, as freed heap memory would be.
class CarStore {
public:
    // Picks the first block with a free slot, or adds one. A free slot keeps its free-list link in
    // its first pointer after the head, so the slot is unpoisoned before the link is read. The
    // returned address is past the head, which keeps the block pointer.
    void* Take() {
        std::lock_guard<std::mutex> lock(mutex_);
        Block* block = blocks_;
        while (block && !block->free) block = block->next;
        if (!block) block = AddBlock();
        char* slot = block->free;
        ASAN_UNPOISON_MEMORY_REGION(slot, kSlotBytes);
        block->free = *reinterpret_cast<char**>(slot + kHead);
        ++block->live;
        return slot + kHead;
    }
    // The block is found through the pointer stored in the head. The freed slot is pushed onto
    // that block's list and the car's area poisoned. A block with no live car left is released at
    // once.
    void Give(void* p) {
        std::lock_guard<std::mutex> lock(mutex_);
        char* slot = static_cast<char*>(p) - kHead;
        Block* block = *reinterpret_cast<Block**>(slot);
        *reinterpret_cast<char**>(slot + kHead) = block->free;
        block->free = slot;
        ASAN_POISON_MEMORY_REGION(slot + kHead, kSlotBytes - kHead);
        if (--block->live == 0) RemoveBlock(block);
    }

private:
    static constexpr size_t kAlign = 64;
    // The head holds the block pointer and is rounded up to 64 bytes, so each car begins 64 bytes
    // into its slot. For example, 8 + 16 rounds up to 64. The slot size is rounded the same way,
    // e.g. 64 + 3000 gives 3072.
    static constexpr size_t kHead = (sizeof(void*) + alignof(Vehicle) + kAlign - 1) / kAlign * kAlign;
    static constexpr size_t kSlotBytes = (kHead + sizeof(Vehicle) + kAlign - 1) / kAlign * kAlign;
    static constexpr size_t kSlots = 32;
    struct Block {
        Block* next = nullptr;
        Block* prev = nullptr;
        char* free = nullptr;
        size_t live = 0;
        // The first kAlign bytes hold the Block record and the slots follow back to back. Since
        // the memory and every slot size are multiples of 64, each slot starts 64-aligned.
        char* Slot(size_t i) { return reinterpret_cast<char*>(this) + kAlign + i * kSlotBytes; }
    };
    static_assert(sizeof(Block) <= kAlign);

    Block* AddBlock() {
        // One aligned allocation holds the header and all 32 slots. RemoveBlock frees it with the
        // matching aligned delete.
        void* memory = ::operator new(kAlign + kSlots * kSlotBytes, std::align_val_t(kAlign));
        Block* block = new (memory) Block;
        // Filling from the last slot down leaves slot 0 at the front of the free list, so cars are
        // handed out in address order. The head, and the link just after it, stay unpoisoned for
        // Take and Give.
        for (size_t i = kSlots; i-- > 0;) {
            char* slot = block->Slot(i);
            *reinterpret_cast<Block**>(slot) = block;
            *reinterpret_cast<char**>(slot + kHead) = block->free;
            block->free = slot;
            ASAN_POISON_MEMORY_REGION(slot + kHead + sizeof(char*), kSlotBytes - kHead - sizeof(char*));
        }
        block->next = blocks_;
        if (blocks_) blocks_->prev = block;
        blocks_ = block;
        return block;
    }
    void RemoveBlock(Block* block) {
        (block->prev ? block->prev->next : blocks_) = block->next;
        if (block->next) block->next->prev = block->prev;
        // The whole block is unpoisoned before it is freed, so the sanitizer sees no poisoned
        // memory.
        ASAN_UNPOISON_MEMORY_REGION(block, kAlign + kSlots * kSlotBytes);
        block->~Block();
        ::operator delete(static_cast<void*>(block), std::align_val_t(kAlign));
    }

    // Serialises Take and Give on the shared free lists.
    std::mutex mutex_;
    Block* blocks_ = nullptr;
};

// Never destroyed, as the wrapper arena: a car held by a static object may go after every
// static is gone.
CarStore& Cars() {
    static CarStore* store = new CarStore;
    return *store;
}

} // namespace

// Only an object of exactly Vehicle's size uses the store, so the size check sends a larger type
// made from a car to the heap.
void* Vehicle::operator new(size_t size) {
    // A type made from a car with a size of its own takes the heap as usual.
    return size == sizeof(Vehicle) ? Cars().Take() : ::operator new(size);
}

void Vehicle::operator delete(void* p, size_t size) noexcept {
    // A null pointer is ignored. The size picks the same source new used.
    if (!p) return;
    if (size == sizeof(Vehicle)) {
        Cars().Give(p);
    } else {
        ::operator delete(p);
    }
}

// ---------------------------------------------------------------------------------------------
// Construction and removal

std::unique_ptr<Vehicle> Vehicle::Create(VehicleContext& context, const CarDefinition* definition) {
    // A null or invalid definition makes no car. The log names the definition, or says it is
    // missing.
    if (!definition || !definition->IsValid()) {
        Debugger::Instance().Log(1, "VEHICLE: No car can be made from %s",
                                 definition ? definition->name.c_str() : "a missing definition");
        return nullptr;
    }
    return std::make_unique<Vehicle>(context, *definition);
}

Vehicle::Vehicle(VehicleContext& context_, const CarDefinition& definition_)
    : context(context_), definition(&definition_), damage(*this) {
    itemFlags = UpdateEachFrame | Culled | TreeDrawn | Transparent;
    largestState = vehicle_snapshot::Size;
    effects.riderMesh = definition_.riderMeshChick;
    body.localBounds = definition_.chassisBox;
}

Vehicle::~Vehicle() {
    // Out of the tree and the world first: their removal hooks need the whole car.
    if (tree_) tree_->Remove(this);
    // The second check skips OnRemoved when RemoveObject has already cleared physics_, and
    // OnRemoved itself ignores any other world.
    if (physics_) physics_->RemoveObject(this);
    if (physics_) OnRemoved(*physics_);

    SetWeapon(nullptr);
    ClearItems(false);
    // The list is swapped out first, so the Attach(nullptr) calls cannot touch the vector being
    // walked. Items not pooled, or without a pool, are deleted here; this includes the horn and
    // the siren.
    std::vector<CarItem*> rest;
    rest.swap(items.specials);
    for (CarItem* item : rest) {
        item->Attach(nullptr);
        if (!item->pooled || !item->pool) delete item;
    }
    // The controller is unhooked only if it still points at this car.
    if (controller && controller->vehicle == this) controller->vehicle = nullptr;
    // No rider keeps a car that is gone.
    if (cab.passenger) cab.passenger->cab = nullptr;
    for (Passenger* rider : cab.passengers)
        if (rider) rider->cab = nullptr;
    // The object channel keeps raw pointers: a car of a network game leaves it first.
    context.world.objectChannel.Forget(this);

    // Nothing of the game may keep naming a car that is gone.
    if (context.chaseCamera && context.chaseCamera->target == this) context.chaseCamera->target = nullptr;
    // Other cars may still name this one as attacker or killer. Those links, the watched slots and
    // the reference slots are cleared. Reference slots are nulled rather than removed.
    std::erase(context.vehicles, this);
    for (Vehicle* other : context.vehicles) {
        if (other->damage.lastAttacker == this) other->damage.lastAttacker = nullptr;
        if (other->damage.killer == this) other->damage.killer = nullptr;
    }
    std::erase_if(context.watchedPlayerCars, [this](Vehicle** slot) { return *slot == this; });
    for (Vehicle** slot : context.carReferences)
        if (*slot == this) *slot = nullptr;
    if (context.localDriver && context.localDriver->vehicle == this) context.localDriver->vehicle = nullptr;
}

// Returns the first car with that id, skipping null entries, or null when none matches.
Vehicle* Vehicle::FindByNetworkPlayerId(VehicleContext& context, int32_t id) {
    for (Vehicle* v : context.vehicles) {
        if (v && v->network.networkPlayerId == id) return v;
    }
    return nullptr;
}

const CarCamera& Vehicle::CameraRecord(uint32_t index) const {
    // An index past the last camera is clamped to it, e.g. any index of kPerCar or more returns
    // the last record.
    return definition->cameras[std::min<uint32_t>(index, CarCamera::kPerCar - 1)];
}

vehicles_detail::DriveHandling Vehicle::Handling() const { return vehicles_detail::HandlingOf(definition->handling); }

// ---------------------------------------------------------------------------------------------
// Physics set-up

void Vehicle::OnAdded(PhysicsWorld& world) {
    // The damage state is reset on every add, so a car placed again starts with no crash, attacker
    // or pending damage.
    physics_ = &world;
    damage.crashTimer = 0.0f;
    damage.crashDamage = 0.0f;
    damage.lastAttacker = nullptr;
    damage.lastAttackerTimer = 0.0f;
    damage.ForgetPending();
    VehicleResources& shared = SharedVehicleResources(context);

    const BoundingBox& box = definition->chassisCollisionBox;
    body.chassisBox = std::make_unique<BoxGeom>(box.halfExtents);
    // The box, wheel geoms, joints and space are all made fresh on each add, so the switches
    // tracking them are reset to match.
    respawn.chassisBoxOff = 0; // a new box starts switched on
    for (int32_t i = 0; i < 4; ++i) body.wheelGeoms[size_t(i)] = std::make_unique<SphereGeom>(definition->wheelRadii[i]);
    body.fastWheels = false; // new geoms start without FastWheelFlag
    body.jointsAttached = false;
    // NaN compares unequal to every value, itself included, so no tuning value can match the
    // stored one.
    body.suspensionErp = std::numeric_limits<float>::quiet_NaN();
    body.space = std::make_unique<PhysicsSpace>();

    auto chassis = std::make_unique<OffsetRigidBody>(world);
    chassis->SetCentreOfMass(CentreOfMass);
    // The body's origin is its centre of mass at (0,-10,0), so the box is offset to stay where the
    // definition puts it. For example, a box centre of (0,5,0) gives an offset of (0,15,0). The
    // mass is set from a quarter of the handling's mass over the local bounds.
    body.chassisBox->SetOffset(box.centre - CentreOfMass);
    chassis->SetBoxMass(definition->handling.massValue * 0.25f, body.localBounds.halfExtents);
    chassis->SetGeom(body.chassisBox.get());
    body.chassisBox->SetSurface(&shared.chassisSurface);
    body.space->Add(body.chassisBox.get());
    body.chassisBody = std::move(chassis);

    for (int32_t i = 0; i < 4; ++i) {
        SurfaceMaterial& surface = body.wheelSurfaces[size_t(i)];
        surface = SurfaceMaterial(std::numeric_limits<float>::infinity());
        SphereGeom& geom = *body.wheelGeoms[size_t(i)];
        geom.SetSurface(&surface);
        auto wheel = std::make_unique<RigidBody>(world);
        wheel->SetMass(WheelMass);
        drive.wheelMasses[size_t(i)] = WheelMass;
        const D3D8Mesh* mesh = i < 2 ? definition->frontWheelMesh : definition->backWheelMesh;
        // The inertia radius is a third of the wheel mesh's radius, or of the definition's wheel
        // radius without a mesh. For example, 12 gives 4. A radius that is not positive falls back
        // to 1.
        const float radius = mesh ? mesh->Radius() / 3.0f : definition->wheelRadii[i] / 3.0f;
        wheel->SetSphereInertia(radius > 0.0f ? radius : 1.0f);
        wheel->SetGeom(&geom);
        wheel->SetPosition(definition->wheelPoints[i] - Vector3(0.0f, 10.0f, 0.0f));
        body.space->Add(&geom);
        body.wheelBodies[size_t(i)] = std::move(wheel);
        auto joint = std::make_unique<Hinge2Joint>(world);
        joint->SetBodies(body.chassisBody.get(), body.wheelBodies[size_t(i)].get());
        body.wheelJoints[size_t(i)] = std::move(joint);
    }
    // Runs after every wheel body and joint exists, since it reads each wheel's position as its
    // joint's anchor.
    AttachJoints();

    body.space->AddToWorld(world);
    body.chassisBody->Enable();
    for (auto& wheel : body.wheelBodies) wheel->Enable();
    // The space and the chassis box both get the car's category and collide bits.
    body.space->SetCategoryBits(VehicleBody::CarCategory);
    body.space->SetCollideBits(VehicleBody::CarCollide);
    body.chassisBox->SetCategoryBits(VehicleBody::CarCategory);
    body.chassisBox->SetCollideBits(VehicleBody::CarCollide);
    body.chassisBox->SetOwner(this);
    // What fires from the car's space (a cannon shell) names the car too.
    body.space->SetOwner(this);
    // Damage listens on the chassis and on all four wheel geoms.
    body.chassisBox->listeners.push_back(&damage);
    damage.ownGeom = body.chassisBox.get();
    // The wheels name no owner: their weight on the road is no impact on a wall, and nothing
    // that asks a geom's owner (the kill plane, wall damage, instigators) means a wheel.
    for (auto& geom : body.wheelGeoms) {
        geom->listeners.push_back(&damage);
        geom->SetCategoryBits(0);
        geom->SetCollideBits(VehicleBody::WheelCollide);
    }
    for (int32_t i = 0; i < 4; ++i) body.lastWheelTurn[size_t(i)] = Quaternion();
}

void Vehicle::AttachJoints() {
    // Run after every step: with all four attached (the usual case) there is nothing to do.
    if (body.jointsAttached) return;
    // Once every joint is attached, the flag makes later calls return at once.
    if (std::all_of(body.wheelJoints.begin(), body.wheelJoints.end(), [](const auto& j) { return j->IsAttached(); })) {
        body.jointsAttached = true;
        return;
    }
    const Matrix4 turn = GetOrientation().ToMatrix();
    // The car's up axis and axle are read from rows 1 and 0 of its turn matrix, and the roll axis
    // is their cross product.
    const Vector3 up(turn.m[1][0], turn.m[1][1], turn.m[1][2]);
    const Vector3 axle(turn.m[0][0], turn.m[0][1], turn.m[0][2]);
    for (int32_t i = 0; i < 4; ++i) {
        Hinge2Joint& j = *body.wheelJoints[size_t(i)];
        if (j.IsAttached()) continue;
        j.Attach();
        j.SetAnchor(body.wheelBodies[size_t(i)]->GetPosition());
        j.SetAxes(up, axle);
        j.LockSteering();
        j.SetRollLock(vehicles_detail::RollLockTorquePerMass * definition->handling.massValue);
        j.SetRollAxis(Vector3::Cross(axle, up));
        // For example, a suspension tuning of 0.6 gives 0.6 × 0.75 + 0.05 = 0.5.
        j.SetSuspensionErp(drive.tuning.suspension * 0.75f + 0.05f);
        body.suspensionErp = std::numeric_limits<float>::quiet_NaN();
    }
    body.rollLockTurn = std::numeric_limits<float>::quiet_NaN();
    body.jointsAttached = true;
}

void Vehicle::DetachJoints() {
    // Clearing the flag makes the next AttachJoints look at every joint again.
    body.jointsAttached = false;
    for (auto& j : body.wheelJoints) {
        if (j && j->IsAttached()) j->Detach();
    }
}

// Anything that may still name the chassis box or the space (explosions, projectiles, shots)
// forgets it before those geoms are destroyed. Joints go before the bodies they connect, and geoms
// leave the space before the space leaves the world. physics_ is cleared last.
void Vehicle::OnRemoved(PhysicsWorld& world) {
    if (physics_ != &world) return;
    ClearItems(true);
    // Explosions still growing stop naming the chassis that is about to go.
    if (context.explosions) {
        context.explosions->ForgetOwner(body.chassisBox.get());
        context.explosions->ForgetOwner(body.space.get());
    }
    // Projectiles in flight stop naming it as their owner or target.
    if (context.projectiles) context.projectiles->ForgetGeom(body.chassisBox.get());
    // Shots in flight forget the geoms that are about to go.
    if (context.guns) {
        context.guns->ForgetGeom(body.chassisBox.get());
        context.guns->ForgetGeom(body.space.get());
    }
    for (auto& j : body.wheelJoints) j.reset();
    body.jointsAttached = false;
    body.fastWheels = false;
    if (body.chassisBox) std::erase(body.chassisBox->listeners, static_cast<CollisionListener*>(&damage));
    for (auto& g : body.wheelGeoms) {
        if (g) std::erase(g->listeners, static_cast<CollisionListener*>(&damage));
    }
    if (body.space) {
        if (body.chassisBox) body.space->Remove(body.chassisBox.get());
        for (auto& g : body.wheelGeoms) {
            if (g) body.space->Remove(g.get());
        }
        body.space->RemoveFromWorld(world);
    }
    body.chassisBody.reset();
    for (auto& b : body.wheelBodies) b.reset();
    body.chassisBox.reset();
    for (auto& g : body.wheelGeoms) g.reset();
    body.space.reset();
    damage.ownGeom = nullptr;
    damage.ForgetPending();
    physics_ = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Quadtree set-up

void Vehicle::OnAdded(ObjectQuadTree& tree) {
    tree_ = &tree;
    VehicleResources& shared = SharedVehicleResources(context);
    const auto makeHalos = [](std::vector<VehicleEffects::Halo>& list, const std::vector<HaloPoint>& points) {
        list.clear();
        for (const HaloPoint& p : points) list.push_back(VehicleEffects::Halo{p.position, nullptr, 0.0f});
    };
    makeHalos(effects.headlights, definition->haloListA);
    makeHalos(effects.brakeLights, definition->haloListB);
    makeHalos(effects.reverseLights, definition->haloListC);
    effects.haloGroups.clear();
    // Sized once before binding, because each halo keeps a pointer into this vector. For example,
    // 2 head, 2 brake and 1 reverse light give five groups, indices 0 to 4.
    effects.haloGroups.resize(effects.headlights.size() + effects.brakeLights.size() + effects.reverseLights.size());
    size_t next = 0;
    const auto bind = [&](std::vector<VehicleEffects::Halo>& list, TextureHandle* texture) {
        for (VehicleEffects::Halo& h : list) {
            ParticleGroup& g = effects.haloGroups[next++];
            // Each halo is one 5 by 5 quad and starts with alpha 0, so it is invisible until lit.
            g.quads.assign(1, ParticleQuad{0.0f, 0.0f, 1.0f, 1.0f, -2.5f, -2.5f, 5.0f, 5.0f});
            g.texture = texture;
            g.layer = 0;
            g.colour[3] = 0.0f;
            g.flags = ParticleGroup::kVisible | ParticleGroup::kFrustumTested;
            g.radius = 3.6f;
            h.particle = &g;
        }
    };
    bind(effects.headlights, shared.headlightTexture);
    bind(effects.brakeLights, shared.brakeLightTexture);
    bind(effects.reverseLights, shared.reverseLightTexture);

    if (AudioDevice* sound = context.engine.sound) {
        const auto voice = [&](const SharedString& name, float minimum, float maximum) {
            // A sound that fails to load stays null; every later use checks it.
            AudioVoice* v = sound->CreateSound(name, true);
            if (!v) return v;
            v->SetDistances(minimum, maximum);
            if (context.effectsVolume) context.effectsVolume->AttachChild(v);
            return v;
        };
        sounds.launchVoice = voice(SharedString("Audio\\Accel.wav"), 50.0f, 250.0f);
        sounds.burningVoice = voice(SharedString("Audio\\Fire.wav"), 50.0f, 250.0f);
        sounds.engineVoice = voice(CarFile(*definition, "Engine.wav"), 50.0f, 250.0f);
        sounds.skidVoice = voice(CarFile(*definition, "Slip.wav"), 50.0f, 250.0f);
        sounds.gearVoice = voice(CarFile(*definition, "Gear.wav"), 50.0f, 200.0f);
        sounds.doorVoice = voice(CarFile(*definition, "Door.wav"), 50.0f, 200.0f);
        // The engine loops at full volume and the skid loop starts silent.
        if (sounds.engineVoice) {
            sounds.engineVoice->SetVolume(1.0f);
            sounds.engineVoice->Play(true);
        }
        if (sounds.skidVoice) {
            sounds.skidVoice->SetVolume(0.0f);
            sounds.skidVoice->Play(true);
        }
    }
    MakeOwnSpecial();
}

// Runs only while the car has no specials. For example, "police2" becomes "POLICE2" and gets a
// siren, "rallyzz" takes a boost from its pool, and any other name gets a horn. The result is
// marked permanent, so the kinds' Update never ends it. A pool that yields nothing is logged and
// the car goes without.
void Vehicle::MakeOwnSpecial() {
    if (!items.specials.empty()) return;
    SharedString upper(definition->name.c_str());
    upper.ToUpper();
    const std::string_view name(upper.c_str());
    CarItem* own = nullptr;
    if (name.starts_with("POLICE")) {
        items.ownSpecial = VehicleItems::OwnSpecial::Siren;
        own = new CopSirenSpecial(context, CarFile(*definition, "Horn.wav"));
    } else if (name.size() >= 2 && name.ends_with("ZZ")) {
        items.ownSpecial = VehicleItems::OwnSpecial::Boost;
        own = context.itemPools[ItemKind::Boost].Take();
    } else {
        items.ownSpecial = VehicleItems::OwnSpecial::Horn;
        own = new HornSpecial(context, CarFile(*definition, "Horn.wav"));
    }
    if (!own) {
        Debugger::Instance().Log(1, "VEHICLE: %s has no %s", definition->name.c_str(), OwnSpecialName());
        return;
    }
    own->permanent = 1;
    AddSpecial(own);
}

void Vehicle::OnRemoved(ObjectQuadTree& tree) {
    // Ignores a tree this car is not in. Halo pointers are nulled before their groups are cleared,
    // and the two looping voices are stopped before all six are released.
    if (tree_ != &tree) return;
    for (auto* list : {&effects.headlights, &effects.brakeLights, &effects.reverseLights}) {
        for (VehicleEffects::Halo& h : *list) h.particle = nullptr;
    }
    effects.haloGroups.clear();
    if (sounds.engineVoice) sounds.engineVoice->Stop();
    if (sounds.skidVoice) sounds.skidVoice->Stop();
    AudioDevice* sound = context.engine.sound;
    ReleaseVoice(sound, sounds.launchVoice);
    ReleaseVoice(sound, sounds.engineVoice);
    ReleaseVoice(sound, sounds.skidVoice);
    ReleaseVoice(sound, sounds.gearVoice);
    ReleaseVoice(sound, sounds.doorVoice);
    ReleaseVoice(sound, sounds.burningVoice);
    tree_ = nullptr;
}
