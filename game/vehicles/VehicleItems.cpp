// A car's items: its one weapon and its specials, the car's own special first, an exclusive one
// next; an item taken off the car goes back to its pool or is destroyed.
#include <algorithm>

#include "game/vehicles/CarItem.h"
#include "game/vehicles/Vehicle.h"

namespace {

// Takes the item off its car: a pooled item goes back to its pool, which then owns it; any other
// is destroyed.
void Drop(CarItem* item) {
    item->Attach(nullptr);
    if (!item->pooled || !item->pool) delete item;
}

} // namespace

void Vehicle::ClearItems(bool keepPermanent) {
    if (items.weapon) SetWeapon(nullptr);
    for (size_t i = 0; i < items.specials.size();) {
        CarItem* item = items.specials[i];
        if (item->permanent && keepPermanent) {
            ++i;
            continue;
        }
        items.specials.erase(items.specials.begin() + ptrdiff_t(i));
        Drop(item);
    }
}

void Vehicle::SetWeapon(CarItem* item) {
    if (items.weapon == item) return;
    CarItem* old = items.weapon;
    items.weapon = item;
    if (old) Drop(old);
    if (item) item->Attach(this);
}

void Vehicle::AddSpecial(CarItem* item) {
    if (!item) return;
    if (item->permanent) {
        // The car's own special takes the first place, replacing whatever held it.
        if (!items.specials.empty()) {
            CarItem* old = items.specials.front();
            items.specials.erase(items.specials.begin());
            Drop(old);
        }
        items.specials.insert(items.specials.begin(), item);
        item->Attach(this);
        return;
    }
    if (item->exclusive) {
        const auto it = std::find_if(items.specials.begin(), items.specials.end(), [](CarItem* s) { return s->exclusive; });
        if (it != items.specials.end()) {
            CarItem* old = *it;
            items.specials.erase(it);
            Drop(old);
        }
    }
    const bool behind = !items.specials.empty() && items.specials.front()->exclusive;
    items.specials.insert(items.specials.begin() + (behind ? 1 : 0), item);
    item->Attach(this);
}

void Vehicle::RemoveSpecial(CarItem* item) {
    const auto it = std::find(items.specials.begin(), items.specials.end(), item);
    if (it == items.specials.end()) return;
    items.specials.erase(it);
    Drop(item);
}

bool Vehicle::ItemsAllow() {
    bool allow = true;
    for (CarItem* s : items.specials) allow = s->DrawOverlay() && allow;
    if (items.weapon) allow = items.weapon->DrawOverlay() && allow;
    return allow;
}

const char* Vehicle::OwnSpecialName() const {
    switch (items.ownSpecial) {
    case VehicleItems::OwnSpecial::Siren: return "siren";
    case VehicleItems::OwnSpecial::Boost: return "boost";
    case VehicleItems::OwnSpecial::Horn: return "horn";
    default: return "none";
    }
}
