/*
 * Turns a mesh file name into a drawable mesh and keeps one cache entry per load. Get upper-cases
 * the name and checks that some loader's extension matches it. It then finds the file as given or
 * in searchDirectories, returns a clone of a remembered mesh for shared requests, and otherwise
 * lets the loader fill a MeshRecord that Build hands to the connected facility. The cache is read
 * and changed only under cacheLock_, and facility_ is atomic so Connect and Disconnect can swap
 * it. Every failure ends in CreateDefault, so a caller always gets a mesh.
 */
#include "engine/render/MeshFactory.h"

#include "engine/core/Debugger.h"
#include "engine/core/FileStream.h"
#include "engine/render/Mesh.h"
#include "engine/render/D3D8RenderFacility.h"
#include "engine/render/D3D8TextureManager.h"
#include "engine/render/EnvironmentCube.h"
#include "engine/render/RenderBuffers.h"
#include "engine/render/RenderFacility.h"
#include "engine/render/TextureFactory.h"
#include "engine/render/ZkmFormat.h"

namespace {

// Stored by the first Instance call so the static ForgetMesh can reach the factory without
// creating it; before that it is null and ForgetMesh does nothing.
std::atomic<MeshFactory*> g_instance{nullptr};

// Upper-cases a Clone, so the string the caller passed keeps its case.
SharedString Upper(const SharedString& s) {
    SharedString copy = s.Clone();
    copy.ToUpper();
    return copy;
}

// Textures from the texture factory; the cube, made on first use, from the facility's texture
// manager on the device's thread.
class FactoryTextures : public zkm::TextureSource {
public:
    explicit FactoryTextures(RenderFacility* facility) : facility_(facility) {}
    TextureHandle* Load(const SharedString& name, bool share) override {
        return KeepMeshTexture(TextureFactory::Instance().GetByName(name, share));
    }
    TextureHandle* EnvironmentCube() override {
        if (!::EnvironmentCube::Global() && facility_) {
            auto make = [this] {
                D3D8TextureManager* manager = facility_->GetTextureManager();
                // Global is checked again here because make may run later on the device thread,
                // and a cube set in the meantime must not be replaced.
                if (manager && !::EnvironmentCube::Global())
                    ::EnvironmentCube::SetGlobal(manager->CreateEnvironmentCube(::EnvironmentCube::kSize));
            };
            if (OnDeviceThread()) make();
            else RunOnDeviceThread(make);
        }
        ::EnvironmentCube* cube = ::EnvironmentCube::Global();
        // With no facility, no texture manager or a failed creation the cube stays unset and null
        // is returned.
        return cube ? cube->Handle() : nullptr;
    }

private:
    RenderFacility* facility_;
};

}  // namespace

bool MeshLoaderZKM::Load(MeshRecord& record, RenderFacility* facility) {
    FactoryTextures textures(facility);
    return zkm::ReadMesh(record, textures);
}

// Handles count as the same texture when their Get values are equal. For a match the earlier
// handle wins and the new one is deleted, unless the caller passed that very handle back. The lock
// and list are made on first use and never deleted.
TextureHandle* KeepMeshTexture(TextureHandle* handle) {
    if (!handle) return nullptr;
    static auto* lock = new Mutex();
    static auto* kept = new std::vector<TextureHandle*>();
    std::lock_guard<Mutex> guard(*lock);
    for (TextureHandle* k : *kept) {
        if (k->Get() == handle->Get()) {
            if (k != handle) delete handle;
            return k;
        }
    }
    kept->push_back(handle);
    return handle;
}

// Directories are searched from the last added, so "." is tried after every directory appended
// later.
MeshFactory::MeshFactory() { searchDirectories.push_back(SharedString(".")); }

MeshFactory& MeshFactory::Instance() {
    static MeshFactory* instance = [] {
        auto* f = new MeshFactory();  // lives for the process
        g_instance.store(f);
        return f;
    }();
    return *instance;
}

void MeshFactory::Connect(RenderFacility* facility) { facility_.store(facility); }

void MeshFactory::Disconnect(const RenderFacility* facility) {
    for (const Listener& listener : disconnectListeners_) listener.call(facility);
    RenderFacility* expected = const_cast<RenderFacility*>(facility);
    // Clears facility_ only if it still holds the departing facility, so one connected in the
    // meantime stays.
    facility_.compare_exchange_strong(expected, nullptr);
    std::lock_guard<Mutex> guard(cacheLock_);
    // Entries with a null mesh, or a mesh built by another facility, are kept.
    std::erase_if(cache_, [&](const Entry& e) {
        const RenderFacility* built = e.mesh ? e.mesh->Facility() : nullptr;
        return built && built == facility;
    });
}

uint64_t MeshFactory::AddDisconnectListener(std::function<void(const RenderFacility*)> listener) {
    disconnectListeners_.push_back(Listener{nextListener_, std::move(listener)});
    // Numbers start at 1 and only grow, so a removed number is never handed out again.
    return nextListener_++;
}

void MeshFactory::RemoveDisconnectListener(uint64_t number) {
    std::erase_if(disconnectListeners_, [number](const Listener& l) { return l.number == number; });
}

void MeshFactory::ForgetMesh(const D3D8Mesh* mesh) {
    MeshFactory* f = g_instance.load();
    if (!f || !mesh) return;
    std::lock_guard<Mutex> guard(f->cacheLock_);
    std::erase_if(f->cache_, [&](const Entry& e) { return e.mesh == mesh; });
}

MeshLoader* MeshFactory::FindLoader(const SharedString& name) {
    // The match is case-sensitive, so Get passes the upper-cased name to meet the ".ZKM"
    // extension.
    for (MeshLoader* loader : loaders)
        for (const SharedString& ext : loader->extensions)
            if (name.EndsWith(ext)) return loader;
    return nullptr;
}

D3D8Mesh* MeshFactory::Build(MeshRecord& record, bool shiny) {
    RenderFacility* facility = facility_.load();
    D3D8Mesh* mesh = nullptr;
    if (facility) mesh = shiny ? facility->CreateShinyMesh(record) : facility->CreateMesh(record);
    // With no facility, or one that returns null (as NullRenderFacility does), an InertMesh built
    // from the record is returned instead, so the result is never null.
    return mesh ? mesh : new InertMesh(record);
}

D3D8Mesh* MeshFactory::Get(const SharedString& name, const int* kind, bool share, bool environmentStage1) {
    Debugger& log = Debugger::Instance();
    const SharedString key = Upper(name);
    // The ZKM loader is added on the first Get only, even when several threads call at once.
    std::call_once(loaderOnce_, [this] { loaders.push_back(new MeshLoaderZKM()); });
    if (!FindLoader(key)) {
        log.Message("MESHFACTORY: No available loader could be found for %s", key.c_str());
        return CreateDefault();
    }
    SharedString path;
    if (FileExists(key)) {
        path = key;
    } else {
        // For "car.zkm" with directories ".", "DATA" this tries "DATA\CAR.ZKM" first, then
        // ".\CAR.ZKM". The loop stops at the first file found, and the post-decrement lets index 0
        // be tried.
        for (size_t i = searchDirectories.size(); i-- > 0 && path.IsEmpty();) {
            const SharedString candidate = SharedString::Format("%s\\%s", searchDirectories[i].c_str(), key.c_str());
            if (FileExists(candidate)) path = candidate;
        }
    }
    if (path.IsEmpty()) {
        log.Message("MESHFACTORY: %s could not be found in one of the available directories", key.c_str());
        return CreateDefault();
    }
    const SharedString cacheKey = Upper(path);
    // Unshared requests never look in the cache but still add an entry below, so one key can have
    // several entries; a lookup takes the first.
    if (share) {
        D3D8Mesh* cached = nullptr;
        {
            std::lock_guard<Mutex> guard(cacheLock_);
            for (const Entry& e : cache_)
                if (e.key == cacheKey) {
                    cached = e.mesh;
                    break;
                }
        }
        // The clone is made after the lock is released.
        if (cached) return cached->Clone();
    }
    MeshRecord record;
    record.name = path;
    record.share = share ? 1 : 0;
    record.environmentStage1 = environmentStage1 ? 1 : 0;
    MeshLoader* loader = FindLoader(record.name);
    log.Log(3, "MESHFACTORY: Loading %s", record.name.c_str());
    // False both when no loader matches the full path and when the loader fails.
    const bool read = loader && loader->Load(record, facility_.load());
    log.Log(3, "MESHFACTORY: %s loaded", record.name.c_str());
    if (!read) return CreateDefault();
    // A null kind builds an ordinary mesh.
    D3D8Mesh* mesh = Build(record, kind && *kind == kMeshShiny);
    std::lock_guard<Mutex> guard(cacheLock_);
    cache_.push_back({cacheKey, mesh});
    return mesh;
}

D3D8Mesh* MeshFactory::GetByName(const SharedString& name, bool share, bool environmentStage1) {
    const int ordinary = kMeshOrdinary;
    return Get(name, &ordinary, share, environmentStage1);
}

D3D8Mesh* MeshFactory::CreateDefaultFor(uint32_t) { return CreateDefault(); }

D3D8Mesh* MeshFactory::CreateDefault() {
    MeshRecord record = DefaultMeshRecord();
    return Build(record, false);
}

void MeshFactory::Remove(const SharedString& name) {
    std::lock_guard<Mutex> guard(cacheLock_);
    for (auto it = cache_.begin(); it != cache_.end(); ++it)
        if (it->key.EndsWith(name)) {
            cache_.erase(it);
            return;
        }
}

void MeshFactory::Release(D3D8Mesh* mesh) {
    std::lock_guard<Mutex> guard(cacheLock_);
    for (auto it = cache_.begin(); it != cache_.end(); ++it)
        if (it->mesh == mesh) {
            // The facility releases the mesh only when the cache knew it; with no facility
            // connected, the entry is just dropped.
            if (RenderFacility* facility = facility_.load()) facility->ReleaseMesh(mesh);
            cache_.erase(it);
            return;
        }
}

size_t MeshFactory::CachedCount() {
    std::lock_guard<Mutex> guard(cacheLock_);
    return cache_.size();
}

SharedString MeshFactory::CachedKey(size_t index) {
    std::lock_guard<Mutex> guard(cacheLock_);
    // An out-of-range index gives an empty string here and null in CachedMesh.
    return index < cache_.size() ? cache_[index].key : SharedString("");
}

D3D8Mesh* MeshFactory::CachedMesh(size_t index) {
    std::lock_guard<Mutex> guard(cacheLock_);
    return index < cache_.size() ? cache_[index].mesh : nullptr;
}

void MeshFactory::ClearForTests() {
    std::lock_guard<Mutex> guard(cacheLock_);
    // The remembered meshes themselves are not released.
    cache_.clear();
}
