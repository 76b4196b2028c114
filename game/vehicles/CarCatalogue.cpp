/*
 * Holds the catalogue's single list of car definitions and answers lookups on it by index, by name
 * ignoring case, by name-flag bit, and by identity. The list only grows through Add and empties
 * all at once through Release. The name helpers work from the file listing alone, so names are
 * available before any definition is built.
 */
#include "game/vehicles/CarCatalogue.h"

#include <algorithm>

#include "engine/core/FileStream.h"
#include "game/vehicles/CarDefinition.h"

// The function-local static is built on first use, and its entries stay alive until Release.
CarCatalogue& CarCatalogue::Instance() {
    // The definitions outlive every user; the list itself is released at exit.
    static CarCatalogue catalogue;
    return catalogue;
}

std::vector<SharedString> CarCatalogue::FileNames() { return ListFiles(SharedString("Vehicles\\*.VQC"), true); }

SharedString CarCatalogue::EntryName(const SharedString& fileName) {
    // Drops the last four characters, the ".VQC" extension. For example, "CAB.VQC" (7 characters)
    // gives "CAB". A name shorter than four characters gives an empty string.
    return SharedString(fileName.c_str(), std::max(fileName.Length() - 4, 0));
}

std::vector<SharedString> CarCatalogue::EntryNames() const {
    std::vector<SharedString> names;
    // When definitions are built, their own names are used; otherwise the names come from the file
    // listing without loading anything.
    if (!entries_.empty()) {
        for (const CarDefinition* d : entries_) names.push_back(d->name);
        return names;
    }
    for (const SharedString& file : FileNames()) names.push_back(EntryName(file));
    return names;
}

CarDefinition* CarCatalogue::At(int32_t index) const {
    return index >= 0 && index < Count() ? entries_[size_t(index)] : nullptr;
}

CarDefinition* CarCatalogue::FindByName(const SharedString& name) const {
    // Both names are upper-cased copies, so neither the argument nor the stored name is changed.
    // The first match in entry order wins.
    SharedString wanted(name.c_str(), name.Length());
    wanted.ToUpper();
    for (CarDefinition* d : entries_) {
        SharedString n(d->name.c_str(), d->name.Length());
        n.ToUpper();
        if (n == wanted) return d;
    }
    return nullptr;
}

CarDefinition* CarCatalogue::FindByFlag(uint32_t bit) const {
    for (CarDefinition* d : entries_)
        if (d->nameFlags & bit) return d;
    return nullptr;
}

int32_t CarCatalogue::IndexOf(const CarDefinition* definition) const {
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i] == definition) return int32_t(i);
    return -1;
}

int32_t CarCatalogue::NextValidIndex(int32_t from, int32_t step) const {
    const int32_t n = Count();
    if (n == 0) return -1;
    step = step < 0 ? -1 : 1;
    // Brings `from` into 0..n-1 first, so negative or large starts work. For example, with n = 5
    // and from = 7, i starts at 2 and the loop tries 3, 4, 0, 1 and finally 2.
    int32_t i = ((from % n) + n) % n;
    for (int32_t tried = 0; tried < n; ++tried) {
        i = (i + step + n) % n;
        if (entries_[size_t(i)]->IsValid()) return i;
    }
    return -1;
}

// Deletes every definition, and each one that owns its models deletes them too. Pointers
// previously handed out by At or FindByName dangle afterwards.
void CarCatalogue::Release() {
    for (CarDefinition* d : entries_) delete d;
    entries_.clear();
}
