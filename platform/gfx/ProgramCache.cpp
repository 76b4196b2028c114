/*
 * Turns a map of linked program binaries, keyed by the texts of their two shaders, into a byte
 * image and back. The image is an 8-byte tag, the driver's name, a program count, then each
 * program's key, format and binary; every length and integer is a little-endian 32-bit value. Read
 * replaces the map only once the whole image has parsed and the driver matches, and Save writes
 * programs in key order. Both Read and Put cap the map at kMostPrograms entries.
 */
#include "platform/gfx/ProgramCache.h"

#include <algorithm>
#include <cstring>

#include "platform/sys/Paths.h"

namespace gfx {

namespace {

constexpr char kTag[8] = {'M', 'F', 'G', 'L', 'P', 'R', 'G', '1'};

std::string g_file;

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    // Low byte first whatever the host's order: 0x01020304 is written 04 03 02 01, the order
    // Reader::U32 reads back.
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

void PutBytes(std::vector<uint8_t>& out, const void* data, size_t size) {
    // Each blob is a 32-bit length followed by its bytes, the layout Reader::Bytes expects.
    PutU32(out, uint32_t(size));
    const auto* p = static_cast<const uint8_t*>(data);
    out.insert(out.end(), p, p + size);
}

// Bounds-checked reads over the kept bytes; a read past the end fails every later one.
struct Reader {
    const uint8_t* p;
    size_t left;
    bool ok = true;

    uint32_t U32() {
        if (!ok || left < 4) {
            ok = false;
            return 0;
        }
        const uint32_t v = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
        p += 4;
        left -= 4;
        return v;
    }
    const uint8_t* Bytes(size_t& size) {
        size = U32();
        // The length is checked against the bytes left, so a damaged length fails the read instead
        // of pointing past the buffer.
        if (!ok || size > left) {
            ok = false;
            return nullptr;
        }
        const uint8_t* at = p;
        p += size;
        left -= size;
        return at;
    }
};

}  // namespace

std::string ProgramCache::Key(const std::string& vertexText, const std::string& fragmentText) {
    std::string key;
    key.reserve(vertexText.size() + 1 + fragmentText.size());
    key += vertexText;
    key += '\0';  // never part of a shader's text
    key += fragmentText;
    return key;
}

bool ProgramCache::Read(const uint8_t* bytes, size_t size, const std::string& driver, std::string& why) {
    // Cleared first, so any refused file leaves the cache empty rather than half filled.
    programs_.clear();
    if (size > kLargestFile) {
        why = "larger than any kept file";
        return false;
    }
    if (size < sizeof kTag || std::memcmp(bytes, kTag, sizeof kTag) != 0) {
        why = "not a program file";
        return false;
    }
    Reader r{bytes + sizeof kTag, size - sizeof kTag};
    size_t driverSize = 0;
    const uint8_t* driverText = r.Bytes(driverSize);
    const uint32_t count = r.U32();
    if (!r.ok || count > kMostPrograms) {
        why = "damaged head";
        return false;
    }
    const bool sameDriver = driverSize == driver.size() && std::memcmp(driverText, driver.data(), driverSize) == 0;
    // Programs gather here and replace programs_ only after every entry and the trailing-bytes
    // check have passed.
    std::unordered_map<std::string, ProgramBinary> read;
    for (uint32_t i = 0; i < count; ++i) {
        size_t keySize = 0, binarySize = 0;
        const uint8_t* key = r.Bytes(keySize);
        const uint32_t format = r.U32();
        const uint8_t* binary = r.Bytes(binarySize);
        if (!r.ok || binarySize == 0) {
            why = "damaged program " + std::to_string(i);
            return false;
        }
        // Another driver's entries are still parsed, so a damaged file is refused rather than
        // reported as foreign.
        if (!sameDriver) continue;
        // A key that appears twice keeps its later entry.
        ProgramBinary& b = read[std::string(reinterpret_cast<const char*>(key), keySize)];
        b.format = format;
        b.bytes.assign(binary, binary + binarySize);
    }
    if (r.left != 0) {
        why = "bytes after the last program";
        return false;
    }
    if (!sameDriver) {
        why = "made by another driver";
        return true;
    }
    programs_ = std::move(read);
    return true;
}

std::vector<uint8_t> ProgramCache::Save(const std::string& driver) const {
    // Written in key order, so the same programs always give the same bytes.
    std::vector<const std::pair<const std::string, ProgramBinary>*> order;
    order.reserve(programs_.size());
    for (const auto& p : programs_) order.push_back(&p);
    // Pointers are sorted, so the binaries themselves are not copied.
    std::sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->first < b->first; });
    std::vector<uint8_t> out(kTag, kTag + sizeof kTag);
    PutBytes(out, driver.data(), driver.size());
    PutU32(out, uint32_t(order.size()));
    for (const auto* p : order) {
        PutBytes(out, p->first.data(), p->first.size());
        PutU32(out, p->second.format);
        PutBytes(out, p->second.bytes.data(), p->second.bytes.size());
    }
    return out;
}

const ProgramBinary* ProgramCache::Find(const std::string& key) const {
    auto it = programs_.find(key);
    return it == programs_.end() ? nullptr : &it->second;
}

void ProgramCache::Put(const std::string& key, ProgramBinary binary) {
    // Empty binaries are never kept; at kMostPrograms entries only an existing key may be
    // replaced, so with 4096 kept a new key is dropped.
    if (binary.bytes.empty() || (programs_.size() >= kMostPrograms && !programs_.count(key))) return;
    programs_[key] = std::move(binary);
}

std::vector<uint8_t> ProgramCache::ReadFile(const std::string& path) {
    // Files larger than kLargestFile come back empty, and Read would refuse them anyway.
    return plat::ReadWholeFile(path, kLargestFile);
}

void SetProgramCacheFile(const std::string& path) { g_file = path; }
const std::string& ProgramCacheFile() { return g_file; }

}  // namespace gfx
