#pragma once
// Linked GL programs kept between runs as the driver's own binaries: the first shader compile
// of a process costs the GL compiler's set-up (several milliseconds on a software rasteriser),
// and a program taken back from its binary needs no compile at all. Each program is kept under
// the full text of its two shaders, and the whole file under the driver that made it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace gfx {

struct ProgramBinary {
    uint32_t format = 0;
    std::vector<uint8_t> bytes;
};

class ProgramCache {
public:
    // The key of a program: its vertex and fragment shaders' texts.
    static std::string Key(const std::string& vertexText, const std::string& fragmentText);

    // Takes the programs of a kept file made by `driver`. A damaged file is refused whole
    // (false, `why` says what is wrong); a file of another driver is taken as empty (true,
    // `why` says so), since its binaries would be refused one by one.
    bool Read(const uint8_t* bytes, size_t size, const std::string& driver, std::string& why);
    std::vector<uint8_t> Save(const std::string& driver) const;

    const ProgramBinary* Find(const std::string& key) const;
    void Put(const std::string& key, ProgramBinary binary);
    void Erase(const std::string& key) { programs_.erase(key); }
    size_t Size() const { return programs_.size(); }

    // Limits of a kept file: larger files, texts or binaries are not programs of this device.
    static constexpr size_t kLargestFile = 64u << 20;
    static constexpr size_t kMostPrograms = 4096;
    // A kept file's bytes; none when it is missing, unreadable or larger than any kept file.
    static std::vector<uint8_t> ReadFile(const std::string& path);

private:
    std::unordered_map<std::string, ProgramBinary> programs_;
};

// The file the GL device keeps its programs in (none by default: nothing is read or written).
void SetProgramCacheFile(const std::string& path);
const std::string& ProgramCacheFile();

}  // namespace gfx
