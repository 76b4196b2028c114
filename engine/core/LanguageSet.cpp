/*
 * Loads language files into a shared table of key-to-text entries that it guards with that table's
 * lock, and picks which file to load. LanguageSet reads one file: a header check, a version that
 * chooses plain or inverted strings, a header text, a name and then counted key/text entries
 * merged into the table. LanguageCatalog scans the Misc folder with ReadName, records the paths
 * and names it can read, loads one through LoadPath and keeps the first failing path in failure_.
 */
#include "engine/core/LanguageSet.h"

#include "engine/core/Debugger.h"
#include "engine/core/FileStream.h"

LanguageSet::LanguageSet(LanguageTexts* texts) : texts_(texts), name_("None"), header_("") {}

// Entries are merged into the shared table rather than replacing it, so keys absent from this file
// keep their earlier texts. A load that fails partway still keeps the entries read before the
// failure.
bool LanguageSet::Load(const SharedString& path, LanguageTexts* texts) {
    texts_ = texts;
    name_ = SharedString("");
    header_ = SharedString("");
    FileReader in(path);
    uint32_t version = 0;
    int header = in.CheckZK2Header(version);
    Debugger& log = Debugger::Instance();
    if (header == 1) {
        log.Message("Failed loading language set %s", path.c_str());
        return false;
    }
    if (header == 2) {
        log.Message("%s is NOT a ZKL file", path.c_str());
        return false;
    }
    if (version != kPlainVersion && version != kInvertedVersion) {
        log.Message("%s is of an unsupported version", path.c_str());
        return false;
    }
    const bool inverted = version == kInvertedVersion;
    // The version decides once which string reader every string in the file goes through.
    auto readString = [&]() { return inverted ? in.ReadInvertedString() : in.ReadString(); };
    auto fail = [&]() {
        log.Message("Failed loading language set %s", path.c_str());
        return false;
    };
    header_ = readString();
    name_ = readString();
    // A string length that does not fit in the file has failed the reader.
    if (in.Failed()) return fail();
    int32_t count = in.ReadI32();
    // A count cut off by the file's end is no count of none.
    if (in.Position() > in.Length()) return fail();
    // Each entry takes at least 8 bytes (key and length): a larger count cannot be real, but
    // the entries that are in the file are still read.
    bool countTooLarge = count > 0 && int64_t(count) * 8 > int64_t(in.Remaining());
    // For example, a count of 5 with 20 bytes left gives 5 * 8 = 40 > 20, so only 20 / 8 = 2
    // entries are tried; those entries are kept, but the load still reports failure.
    if (countTooLarge) count = in.Remaining() / 8;
    {
        std::lock_guard<Mutex> g(texts_->lock);
        for (int32_t i = 0; i < count; ++i) {
            int32_t key = in.ReadI32();
            SharedString text = readString();
            if (in.Failed()) break;
            auto it = texts_->entries.find(key);
            // An existing entry is overwritten by assigning into it, so the map keeps the same
            // stored string object for that key.
            if (it == texts_->entries.end()) texts_->entries.emplace(key, text);
            else it->second.Assign(text.c_str(), text.Length());
        }
    }
    if (countTooLarge || in.Failed()) return fail();
    return true;
}

// Reads only the header and name, leaving the text table untouched, so a folder scan can list
// files without loading them.
bool LanguageSet::ReadName(const SharedString& path, SharedString& outName) {
    FileReader in(path);
    uint32_t version = 0;
    if (in.CheckZK2Header(version) != 0) return false;
    if (version != kPlainVersion && version != kInvertedVersion) return false;
    const bool inverted = version == kInvertedVersion;
    SharedString header = inverted ? in.ReadInvertedString() : in.ReadString();
    SharedString name = inverted ? in.ReadInvertedString() : in.ReadString();
    if (in.Failed()) return false;
    outName = name;
    return true;
}

// A missing key is logged, then stored as an "Undefined key" text; a later request for the same
// key finds that entry and is not logged again.
const SharedString& LanguageSet::GetString(int32_t key) {
    std::lock_guard<Mutex> g(texts_->lock);
    auto it = texts_->entries.find(key);
    if (it != texts_->entries.end()) return it->second;
    Debugger::Instance().Message("ENGINE: Requested key %d is not in language", key);
    return texts_->entries.emplace(key, SharedString::Format("Undefined key %d", key)).first->second;
}

// Unlike GetString, a missing key adds nothing to the table and logs nothing.
bool LanguageSet::FindString(int32_t key, SharedString& out) {
    std::lock_guard<Mutex> g(texts_->lock);
    auto it = texts_->entries.find(key);
    if (it == texts_->entries.end()) return false;
    out = it->second;
    return true;
}

void LanguageCatalog::FindAndLoadDefault() {
    Debugger& log = Debugger::Instance();
    // Found again (a later program start in the process): the lists are this tree's alone.
    paths_.clear();
    names_.clear();
    std::vector<SharedString> files = ListFiles(SharedString("Misc\\*.ZKL"), false);
    int32_t chosen = -1;
    for (const SharedString& file : files) {
        SharedString path = SharedString::Format("Misc\\%s", file.c_str());
        path.ToUpper();
        SharedString name;
        if (!LanguageSet::ReadName(path, name)) {
            // Once, naming the file: otherwise only the texts missing from it would tell.
            log.Message("Failed loading language set %s", path.c_str());
            if (failure_.IsEmpty()) failure_ = path;
            continue;
        }
        paths_.push_back(path);
        names_.push_back(name);
        log.Log(3, "ENGINE: Found language %s", name.c_str());
        SharedString upperFile = file.Clone();
        upperFile.ToUpper();
        // The first readable file whose uppercased name begins with DEFAULT is chosen; a later
        // match does not replace it.
        if (chosen < 0 && upperFile.StartsWith(SharedString("DEFAULT"))) chosen = int32_t(paths_.size()) - 1;
    }
    if (paths_.empty()) return;
    // Without a DEFAULT file, the first readable file in listing order is loaded.
    if (chosen < 0) chosen = 0;
    LoadPath(paths_[size_t(chosen)]);
}

// A successful load clears the recorded failure; a failed one records this path only if no failure
// is recorded yet.
void LanguageCatalog::LoadPath(const SharedString& path) {
    // A set that fails logs its own reason.
    if (current_.Load(path, texts_)) failure_ = SharedString("");
    else if (failure_.IsEmpty()) failure_ = path;
    Debugger::Instance().Log(3, "ENGINE: Language = %s", current_.Name().c_str());
}

// Names are compared after uppercasing copies of both, so the match ignores case and the stored
// names are left unchanged.
bool LanguageCatalog::SelectByName(const SharedString& name) {
    SharedString wanted = name.Clone();
    wanted.ToUpper();
    for (size_t i = 0; i < names_.size(); ++i) {
        SharedString found = names_[i].Clone();
        found.ToUpper();
        if (found == wanted) {
            LoadPath(paths_[i]);
            return true;
        }
    }
    return false;
}
