/*
 * Maps a mission keyword to a game-kind number and a kind number to its fixed row of settings.
 * Both lookups are linear searches over small constant tables.
 */
#include "game/play/GameKinds.h"

namespace {

// One row per kind number; kinds without a row, such as 13, get none.
const KindRow kRows[] = {
    {0, PedestrianObject::Controller, ModeKind::FareMission, true, 0, false, false},
    {8, PedestrianObject::Manager, ModeKind::SpeedBomb, true, 8, true, false},
    {9, PedestrianObject::Controller, ModeKind::DropRun, true, 9, true, false},
    {10, PedestrianObject::Controller, ModeKind::FareMission, true, 10, false, false},
    {11, PedestrianObject::None, ModeKind::None, false, -1, false, false},
    {12, PedestrianObject::Manager, ModeKind::FreeDrive, true, 12, false, false},
    {14, PedestrianObject::Manager, ModeKind::Checkpoint, true, 14, false, true},
    {15, PedestrianObject::Manager, ModeKind::Checkpoint, true, 14, false, true},
    {16, PedestrianObject::Manager, ModeKind::FareRace, true, 16, false, true},
    {17, PedestrianObject::NetController, ModeKind::Team, true, 14, false, true},
};

} // namespace

// An unrecognised keyword gives 0, the same kind as "CAB".
int32_t KindFromKeyword(const SharedString& keyword) {
    static const struct {
        const char* word;
        int32_t kind;
    } kWords[] = {{"CAB", 0}, {"BONUS1", 8}, {"BONUS2", 9}, {"BONUS3", 10}, {"BONUS4", 11}, {"BONUS5", 12}};
    for (const auto& w : kWords)
        if (keyword == w.word) return w.kind;
    return 0;
}

// Returns a pointer into the static table, valid for the program's life; null when no row has the
// kind.
const KindRow* FindKindRow(int32_t kind) {
    for (const KindRow& row : kRows)
        if (row.kind == kind) return &row;
    return nullptr;
}
