#pragma once
// The demo tree that tests play on, written once for every test process of a build: the
// generator's tree lies beside it as "<generator>.tree" and each test copies it into its own
// working directory. A tree that another build of the generator wrote is written again. Processes take turns on
// a lock file beside the tree: one writes while the others wait for it.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "tests/support/ProgramRun.h"

namespace testing_support {

// The shared tree of `demoBinary`, written now unless this build of the generator wrote it;
// empty when the generator failed, with what it said on the standard error stream.
inline std::string SharedDemoTree(const std::string& demoBinary) {
    namespace fs = std::filesystem;
    const std::string tree = demoBinary + ".tree";
    const std::string stamp = tree + ".written";
    const int lock = open((tree + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0) {
        std::fprintf(stderr, "cannot open the lock of the demo tree %s\n", tree.c_str());
        return {};
    }
    flock(lock, LOCK_EX);
    // The stamp beside the tree holds the time of the generator that wrote it.
    std::error_code error;
    const fs::file_time_type generatorTime = fs::last_write_time(demoBinary, error);
    const std::string generatorStamp = std::to_string(generatorTime.time_since_epoch().count());
    std::string stamped;
    std::getline(std::ifstream(stamp), stamped);
    const bool fresh = !error && stamped == generatorStamp && fs::is_directory(tree, error);
    std::string result = tree;
    if (!fresh) {
        // Written aside and moved into place, so no copy ever starts from half a tree.
        const std::string aside = tree + ".new";
        const std::string output = tree + ".out";
        std::error_code ignored;
        fs::remove(stamp, ignored);
        fs::remove_all(aside, ignored);
        fs::create_directories(aside, ignored);
        const int status = WaitForExit(StartProgram(demoBinary.c_str(), {aside}, output.c_str()), kDemoTreeBound);
        if (status == 0) {
            fs::remove_all(tree, ignored);
            fs::rename(aside, tree, error);
            if (!error) std::ofstream(stamp) << generatorStamp << "\n";
        }
        if (status != 0 || error) {
            std::ifstream said(output);
            const std::string text((std::istreambuf_iterator<char>(said)), std::istreambuf_iterator<char>());
            std::fprintf(stderr, "metrofare-demo ended with status %d (%s):\n%s\n", status, error.message().c_str(),
                         text.c_str());
            fs::remove_all(aside, ignored);
            result.clear();
        }
    }
    flock(lock, LOCK_UN);
    close(lock);
    return result;
}

// The demo tree of `demoBinary` copied into `dir`; false (with the reason on the standard error
// stream) when it could not be written or copied.
inline bool CopyDemoTree(const std::string& demoBinary, const std::string& dir) {
    const std::string tree = SharedDemoTree(demoBinary);
    if (tree.empty()) return false;
    std::error_code error;
    std::filesystem::copy(tree, dir,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing, error);
    if (error) std::fprintf(stderr, "copying the demo tree %s failed: %s\n", tree.c_str(), error.message().c_str());
    return !error;
}

} // namespace testing_support
