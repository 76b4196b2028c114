/*
 * Maps engine paths onto the disk by splitting them into components and building the on-disk
 * directory one matched component at a time. Each component is tried first with a direct lstat.
 * Only when that fails is it compared against a sorted listing, kept in a mutex-guarded map keyed
 * by directory path. A cached listing is reused while its directory's nanosecond modification time
 * and inode are unchanged. The functions here that create, rename or remove an entry drop the
 * cached listing of its directory, so the next lookup rereads it. Opening, atomic replacement and
 * wildcard listing all resolve their directories through ResolveDirs.
 */
#include "platform/sys/Paths.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {
namespace {

// Three-way comparison of upper-cased bytes; when the common prefix is equal, the shorter string
// sorts first, e.g. "ab" before "ABC". Names that differ only in case compare as 0.
int FoldCompare(const std::string& a, const std::string& b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        int ca = std::toupper(static_cast<unsigned char>(a[i]));
        int cb = std::toupper(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return 0;
}

// Strict weak order for listings: folded order first, then raw bytes. "README" and "readme" fold
// equal and then sort "README" first because 'R' is below 'r', so the first folded match is always
// the same one.
bool ListingLess(const std::string& a, const std::string& b) {
    int c = FoldCompare(a, b);
    if (c != 0) return c < 0;
    return a < b;
}

struct DirListing {
    int64_t mtimeNs = -1;
    ino_t inode = 0;
    std::vector<std::string> names; // sorted by ListingLess
};

// Held only around cache lookups and stores, never across opendir and readdir. Two threads may
// therefore read the same directory at once, and the later store wins.
std::mutex g_cacheLock;
std::map<std::string, DirListing> g_cache;

// Sorted entry names of a directory, cached while its modification time is unchanged.
bool ReadDir(const std::string& dir, std::vector<std::string>& out) {
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // Seconds and the sub-second part are combined so that a change within the same second still
    // differs from the cached time.
    int64_t mtime = int64_t(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    {
        std::lock_guard<std::mutex> g(g_cacheLock);
        auto it = g_cache.find(dir);
        // Both values must match: a directory removed and recreated at the same path gets a new
        // inode even if its time coincides.
        if (it != g_cache.end() && it->second.mtimeNs == mtime && it->second.inode == st.st_ino) {
            out = it->second.names;
            return true;
        }
    }
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        // The dot entries are dropped, so they never match a component or a wildcard.
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end(), ListingLess);
    std::lock_guard<std::mutex> g(g_cacheLock);
    // operator[] creates the entry when absent. The stat taken before the read is stored, so a
    // change made during the read leaves a newer time for the next stat to see, forcing a reread.
    DirListing& l = g_cache[dir];
    l.mtimeNs = mtime;
    l.inode = st.st_ino;
    l.names = names;
    out = std::move(names);
    return true;
}

void Invalidate(const std::string& dir) {
    std::lock_guard<std::mutex> g(g_cacheLock);
    g_cache.erase(dir);
}

// Backslashes become slashes, then empty components (from doubled or trailing slashes) and "." are
// dropped, while ".." is kept. Example: "\data\.\Maps\\x.bin" gives absolute true and {data, Maps,
// x.bin}.
std::vector<std::string> SplitComponents(const std::string& path, bool& absolute) {
    std::string p = path;
    std::replace(p.begin(), p.end(), '\\', '/');
    absolute = !p.empty() && p[0] == '/';
    std::vector<std::string> parts;
    size_t i = 0;
    // The <= lets the text after the last slash, or the whole string when there is none, be taken
    // as the final component.
    while (i <= p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        std::string c = p.substr(i, j - i);
        if (!c.empty() && c != ".") parts.push_back(c);
        i = j + 1;
    }
    return parts;
}

// An empty dir stands for the current directory, so the name stays relative; at the root no slash
// is doubled.
std::string Join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    if (dir == "/") return "/" + name;
    return dir + "/" + name;
}

// Matches one component in a directory; exact match first, else the first folded match.
bool MatchComponent(const std::string& dir, const std::string& comp, std::string& found) {
    // ReadDir needs a real path, so the relative base becomes ".".
    std::string real = dir.empty() ? "." : dir;
    struct stat st {};
    std::string direct = Join(dir, comp);
    // ".." is passed through without a lookup; the file system itself resolves the directory
    // above.
    if (comp == "..") { found = comp; return true; }
    // lstat lets an exact spelling win without reading the directory, even when it is a dangling
    // symbolic link.
    if (lstat(direct.c_str(), &st) == 0) { found = comp; return true; }
    std::vector<std::string> names;
    if (!ReadDir(real, names)) return false;
    for (const std::string& n : names) {
        // Among several case variants the listing order decides: with "Foo" and "foo" on disk, a
        // request for "FOO" gets "Foo".
        if (FoldCompare(n, comp) == 0) { found = n; return true; }
    }
    return false;
}

// Resolves every directory component; returns false when one is missing.
bool ResolveDirs(const std::vector<std::string>& parts, size_t count, bool absolute, std::string& dir) {
    // Starts from "/" for absolute paths and empty for relative ones. count excludes components
    // that the callers match themselves (they pass all but the last).
    dir.assign(absolute ? 1 : 0, '/');  // "/" or empty
    for (size_t i = 0; i < count; ++i) {
        std::string found;
        if (!MatchComponent(dir, parts[i], found)) return false;
        dir = Join(dir, found);
    }
    return true;
}

} // namespace

std::string ResolveExisting(const std::string& path) {
    bool absolute = false;
    auto parts = SplitComponents(path, absolute);
    // A path made only of separators or "." components names the root or the current directory.
    if (parts.empty()) return absolute ? "/" : ".";
    std::string dir;
    if (!ResolveDirs(parts, parts.size() - 1, absolute, dir)) return {};
    std::string found;
    if (!MatchComponent(dir, parts.back(), found)) return {};
    return Join(dir, found);
}

std::string ResolveFile(const std::string& path) {
    std::string r = ResolveExisting(path);
    if (r.empty()) return r;
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file counts as a file here.
    if (stat(r.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return r;
}

std::string ResolveForWrite(const std::string& path) {
    bool absolute = false;
    auto parts = SplitComponents(path, absolute);
    if (parts.empty()) return {};
    std::string dir;
    if (!ResolveDirs(parts, parts.size() - 1, absolute, dir)) return {};
    std::string found;
    if (MatchComponent(dir, parts.back(), found)) return Join(dir, found);
    // A new file keeps the caller's spelling of its last component inside the resolved directory.
    return Join(dir, parts.back());
}

std::FILE* OpenFile(const std::string& path, const char* mode) {
    // Only 'w' and 'a' count as writing; "r+" takes the read path and must find an existing
    // regular file.
    bool writing = mode && (std::strchr(mode, 'w') || std::strchr(mode, 'a'));
    if (writing) {
        std::string target = ResolveForWrite(path);
        if (target.empty()) return nullptr;
        std::FILE* f = std::fopen(target.c_str(), mode);
        if (f) {
            size_t slash = target.rfind('/');
            // The directory may have gained an entry, so its listing is dropped. The parent comes
            // from the last slash: "." for a bare name and "/" for an entry at the root.
            Invalidate(slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash)));
        }
        return f;
    }
    std::string target = ResolveFile(path);
    if (target.empty()) return nullptr;
    return std::fopen(target.c_str(), mode);
}

namespace {

// "step path: reason" from errno.
bool Failed(std::string& error, const char* step, const std::string& path) {
    // errno is copied before building the string, which could change it.
    const int code = errno;
    error = std::string(step) + " " + path + ": " + std::strerror(code);
    return false;
}

// Loops over short writes and retries on EINTR. A write of zero bytes is turned into EIO, so errno
// still describes the failure for Failed.
bool WriteAll(int fd, const uint8_t* bytes, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        bytes += n;
        size -= size_t(n);
    }
    return true;
}

// The order is: write the temporary, fsync it, close it, rename it over the target, then fsync the
// directory. Every failure before the rename unlinks the temporary and leaves the target as it
// was.
bool Replace(const std::string& path, const void* data, size_t size, std::string& error, bool perProcess) {
    const std::string target = ResolveForWrite(path);
    if (target.empty()) {
        errno = ENOENT;
        return Failed(error, "cannot resolve", path);
    }
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    // With perProcess the pid keeps the names apart, e.g. "cache.bin.4211.tmp"; otherwise the
    // temporary is always "cache.bin.tmp".
    const std::string temp = perProcess ? target + "." + std::to_string(::getpid()) + ".tmp" : target + ".tmp";

    // The new file keeps the old one's permission bits.
    mode_t mode = 0644;
    struct stat old {};
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type bits. The
    // process umask still applies to the mode given to open.
    if (::stat(target.c_str(), &old) == 0) mode = old.st_mode & 07777;

    // O_TRUNC empties a temporary left behind by an earlier interrupted run.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return Failed(error, "cannot create", temp);
    // The temporary is a new entry in the directory, so the directory's listing is dropped at
    // once.
    Invalidate(dir);
    // Records the error before close and unlink can overwrite errno, then restores it for the
    // caller.
    auto abandon = [&](const char* step) {
        Failed(error, step, temp);
        const int saved = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        Invalidate(dir);
        errno = saved;
        return false;
    };
    if (!WriteAll(fd, static_cast<const uint8_t*>(data), size)) return abandon("cannot write");
    if (::fsync(fd) != 0) return abandon("cannot sync");
    // A failing close can report a deferred write error, so the temporary is discarded rather than
    // renamed.
    if (::close(fd) != 0) {
        Failed(error, "cannot close", temp);
        ::unlink(temp.c_str());
        Invalidate(dir);
        return false;
    }
    // rename replaces the target in one step. The temporary was created beside the target, so both
    // lie in the same directory.
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        Failed(error, "cannot rename over", target);
        ::unlink(temp.c_str());
        Invalidate(dir);
        return false;
    }
    Invalidate(dir);
    // The rename lasts once the directory is on disk. The new content is already in place for
    // this run, so a failure here is reported but cannot bring the old file back.
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return Failed(error, "cannot open directory", dir);
    const bool synced = ::fsync(dirFd) == 0;
    if (!synced) Failed(error, "cannot sync directory", dir);
    ::close(dirFd);
    return synced;
}

} // namespace

bool ReplaceFile(const std::string& path, const void* data, size_t size, std::string& error) {
    return Replace(path, data, size, error, false);
}

bool ReplaceSharedFile(const std::string& path, const void* data, size_t size, std::string& error) {
    return Replace(path, data, size, error, true);
}

std::vector<uint8_t> ReadWholeFile(const std::string& path, size_t limit) {
    std::vector<uint8_t> bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return bytes;
    if (std::fseek(f, 0, SEEK_END) == 0) {
        const long length = std::ftell(f);
        // A length of zero, or one over limit, reads nothing; a short fread shrinks the vector to
        // the bytes actually read.
        if (length > 0 && size_t(length) <= limit && std::fseek(f, 0, SEEK_SET) == 0) {
            bytes.resize(size_t(length));
            bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
        }
    }
    std::fclose(f);
    return bytes;
}

// Greedy matching with one backtrack point: star marks the last '*' and resume the name byte where
// it began. On a mismatch the star absorbs one more byte and matching restarts after it. Example:
// "*.B?N" against "map.bin" retries until the star has absorbed "map", then matches ".bin".
bool WildcardMatch(const char* pattern, const char* name) {
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name) {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == '?' ||
                   std::toupper(static_cast<unsigned char>(*pattern)) ==
                       std::toupper(static_cast<unsigned char>(*name))) {
            ++pattern;
            ++name;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    return *pattern == 0;
}

std::vector<std::string> ListMatching(const std::string& pattern) {
    bool absolute = false;
    auto parts = SplitComponents(pattern, absolute);
    if (parts.empty()) return {};
    std::string dir;
    if (!ResolveDirs(parts, parts.size() - 1, absolute, dir)) return {};
    std::vector<std::string> names;
    // The ReadDir order is kept, and the pattern is tested against each on-disk spelling.
    if (!ReadDir(dir.empty() ? "." : dir, names)) return {};
    std::vector<std::string> out;
    for (const std::string& n : names)
        if (WildcardMatch(parts.back().c_str(), n.c_str())) out.push_back(n);
    return out;
}

} // namespace plat
