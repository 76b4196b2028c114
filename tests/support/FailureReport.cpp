#include "tests/support/FailureReport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace testing_support {

namespace {

constexpr const char* kFolderVariable = "METROFARE_FAILURES";

// Fixed before any test changes the working directory, and handed to the programs the tests
// start through the environment.
struct FailureFolderSetting {
    FailureFolderSetting() {
        if (std::getenv(kFolderVariable)) return;
        std::error_code error;
        const std::filesystem::path here = std::filesystem::current_path(error);
        if (!error) setenv(kFolderVariable, (here / "failures").c_str(), 0);
    }
} g_failureFolder;

// A file name's characters: letters, digits, '.', '-' and '_'; anything else becomes '_'.
std::string FileName(const std::string& text) {
    std::string name = text;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') c = '_';
    return name;
}

} // namespace

namespace {

// The log's lines, each run of a page's per-frame "ENGINE: Using <page> for" lines cut to its
// first and last line; `pages` gets the index of each line where the page shown changed.
std::vector<std::string> ShortLines(const std::string& log, std::vector<size_t>* pages = nullptr) {
    static const std::string kUsing = "ENGINE: Using ";
    std::vector<std::string> lines;
    std::string page, lastPage;
    bool runTail = false; // the last line kept ends a run of the page's lines
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        start = end + 1;
        const size_t at = line.find(kUsing);
        if (at == std::string::npos) {
            page.clear();
            runTail = false;
        } else {
            const std::string name = line.substr(at, line.find(" for ", at) - at);
            if (name == page && runTail) {
                lines.back() = line;
                continue;
            }
            runTail = name == page;
            page = name;
            if (pages && name != lastPage) pages->push_back(lines.size());
            lastPage = name;
        }
        lines.push_back(line);
    }
    return lines;
}

} // namespace

std::string LogTail(const std::string& log, size_t count) {
    const std::vector<std::string> lines = ShortLines(log);
    const size_t first = lines.size() > count ? lines.size() - count : 0;
    std::string tail;
    for (size_t i = first; i < lines.size(); ++i) tail += lines[i] + "\n";
    return tail;
}

std::string PageChanges(const std::string& log, size_t changes, size_t before) {
    std::vector<size_t> pages;
    const std::vector<std::string> lines = ShortLines(log, &pages);
    std::string out;
    size_t shownTo = 0; // lines before this one were printed already
    for (size_t n = pages.size() > changes ? pages.size() - changes : 0; n < pages.size(); ++n) {
        const size_t at = pages[n];
        size_t from = std::max(at > before ? at - before : 0, shownTo);
        if (from > shownTo || (n > 0 && shownTo == 0)) out += "  ...\n";
        for (size_t i = from; i <= at; ++i) out += "  " + lines[i] + "\n";
        shownTo = at + 1;
    }
    return out;
}

std::string FailureFolder() {
    const char* set = std::getenv(kFolderVariable);
    const std::filesystem::path folder = set && *set ? std::filesystem::path(set) : std::filesystem::path("failures");
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return std::filesystem::absolute(folder, error).string();
}

std::string FailurePicturePath(const std::string& what, const std::string& extension) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string stem = FileName((test ? std::string(test->test_suite_name()) + "." + test->name() : "test") + "." + what);
    const std::filesystem::path folder = FailureFolder();
    for (int n = 0;; ++n) {
        const std::filesystem::path path = folder / (stem + (n ? "." + std::to_string(n) : "") + extension);
        std::error_code error;
        if (!std::filesystem::exists(path, error)) return path.string();
    }
}

std::string KeepPicture(const std::string& path, const std::string& what) {
    std::error_code error;
    if (path.empty() || !std::filesystem::is_regular_file(path, error)) return {};
    const std::string kept = FailurePicturePath(what, std::filesystem::path(path).extension().string());
    if (!std::filesystem::copy_file(path, kept, error)) return {};
    return kept;
}

void PrintFailureReport(const std::string& who, const std::string& log, const std::string& picture) {
    // The whole log is kept beside the picture; the output shows how the program came to the page
    // it ended on (what a lost page change needs) and its last lines.
    const std::string kept = FailurePicturePath(who, ".log");
    if (std::FILE* file = std::fopen(kept.c_str(), "wb")) {
        std::fwrite(log.data(), 1, log.size(), file);
        std::fclose(file);
        std::printf("%s: its whole log: %s\n", who.c_str(), kept.c_str());
    }
    const std::string changes = PageChanges(log);
    if (!changes.empty())
        std::printf("%s: the pages it showed, each with the lines before it:\n%s", who.c_str(), changes.c_str());
    const std::string tail = LogTail(log);
    std::printf("%s: the program's last log lines (one \"Using\" line a page at each end of its run):\n%s", who.c_str(),
                tail.empty() ? "(no log)\n" : tail.c_str());
    if (picture.empty()) std::printf("%s: no picture of its last frame was written\n", who.c_str());
    else std::printf("%s: its last frame's picture: %s\n", who.c_str(), picture.c_str());
    std::fflush(stdout);
}

} // namespace testing_support
