#pragma once
// What a failed test that ran the real program, or played the game headless, prints so that its
// failure explains itself: the program's last log lines and where its last frame's picture is.
// A test's own folder is removed when it ends, so the picture is kept in the failures folder:
// $METROFARE_FAILURES, or "failures" in the folder the test program started in. The variable is
// set for every program a test program starts, so a player process's pictures land there too.
#include <cstddef>
#include <string>

namespace testing_support {

// The last `count` lines of a program's log; of each run of a page's per-frame
// "ENGINE: Using <page> for" lines only the first and the last are kept.
std::string LogTail(const std::string& log, size_t count = 60);

// Where the page shown changed, the last `changes` times: each change's "Using" line with the
// `before` lines that came before it (what made the page change).
std::string PageChanges(const std::string& log, size_t changes = 10, size_t before = 6);

// The failures folder (created when missing).
std::string FailureFolder();

// A path in the failures folder for a picture of the running test: its suite and name, then
// `what` (the program's part: "host", "player"), then a number that makes it new.
std::string FailurePicturePath(const std::string& what, const std::string& extension);

// Copies a picture written into a test's own folder to the failures folder; the kept path, or
// empty when there is no picture at `path`.
std::string KeepPicture(const std::string& path, const std::string& what);

// Prints who failed, its page changes, the log's tail and the picture's path (or that there is
// none) to the standard output, which CTest shows for a failed test; the whole log is kept in
// the failures folder.
void PrintFailureReport(const std::string& who, const std::string& log, const std::string& picture);

} // namespace testing_support
