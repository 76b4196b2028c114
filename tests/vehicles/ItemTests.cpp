// Car items: the special list's rules, pools, and the special event's wire format and its
// receiver.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "game/vehicles/CarItem.h"
#include "game/vehicles/ItemEvents.h"
#include "game/vehicles/ItemPool.h"
#include "game/vehicles/PlayerController.h"
#include "tests/support/VehicleTestSupport.h"

using namespace vehicle_test;

namespace {

// A special that counts its starts and stops.
class Counting : public CarSpecial {
public:
    // Start and Stop only count their calls, so a test can tell exactly how many received events
    // or uses reached this special.
    void Start() override { ++starts; }
    void Stop() override { ++stops; }
    int starts = 0;
    int stops = 0;
};

// Takes an item from the pool, which builds one when it has none free, and sets the exclusive byte
// to 1 or 0.
CarItem* Make(ItemPool& pool, bool exclusive = false) {
    CarItem* item = pool.Take();
    item->exclusive = exclusive ? 1 : 0;
    return item;
}

} // namespace

// Trace: own goes in first, then cannon goes in front of it; the exclusive jump goes to the front;
// the second jump replaces the first, which goes back to the jumps pool with no owner; a plain
// cannon then lands at index 1, behind the exclusive.
TEST_F(VehicleTest, TheSpecialListKeepsItsOrder) {
    Vehicle* car = flat.AddCar(taxi);
    ItemPool jumps([] { return new Counting; });
    ItemPool cannons([] { return new Counting; });
    auto* own = new Counting;
    // Marked permanent and not pooled, this is the car's own special, which none of the later
    // pickups push out.
    own->permanent = 1;
    own->pooled = 0;
    car->AddSpecial(own);
    CarItem* cannon = Make(cannons);
    car->AddSpecial(cannon);
    EXPECT_EQ(car->items.specials, (std::vector<CarItem*>{cannon, own})) << "the newest pickup goes first";
    CarItem* jump = Make(jumps, true);
    car->AddSpecial(jump);
    EXPECT_EQ(car->items.specials.front(), jump);
    CarItem* secondJump = Make(jumps, true);
    car->AddSpecial(secondJump);
    EXPECT_EQ(car->items.specials, (std::vector<CarItem*>{secondJump, cannon, own})) << "an exclusive replaces the last";
    EXPECT_TRUE(jumps.Holds(jump));
    EXPECT_EQ(jump->owner, nullptr);
    CarItem* anotherCannon = Make(cannons);
    car->AddSpecial(anotherCannon);
    EXPECT_EQ(car->items.specials[1], anotherCannon) << "second behind an exclusive";
    EXPECT_EQ(anotherCannon->owner, car);

    // Used up: a pooled item goes back to its pool, a permanent one is never removed by itself.
    static_cast<CarSpecial*>(anotherCannon)->UsedUp();
    // Using up the pooled cannon put it back in the cannons pool.
    EXPECT_TRUE(cannons.Holds(anotherCannon));
    // The permanent special stays as the list's last entry after UsedUp.
    own->UsedUp();
    EXPECT_EQ(car->items.specials.back(), own);
    // A respawn strips every special but the car's own, wherever it sits.
    car->items.specials = {cannon, own, secondJump};
    // From {cannon, own, secondJump} only own is left, although it sat in the middle; the other
    // two go back to their own pools.
    car->Respawn(false);
    EXPECT_EQ(car->items.specials, (std::vector<CarItem*>{own}));
    EXPECT_TRUE(cannons.Holds(cannon));
    EXPECT_TRUE(jumps.Holds(secondJump));
}

TEST_F(VehicleTest, APermanentSpecialTakesTheFirstPlaceWhateverHeldIt) {
    // The list before, by name; the permanent newcomer replaces the first entry (which goes back
    // to its pool, or is destroyed when it has none) and leaves the rest where they were.
    struct Case {
        // Names in a case: "own" gets the permanent byte, "jump" the exclusive byte, any other
        // name stays a plain pooled item.
        std::vector<const char*> before;
        std::vector<const char*> after;
    };
    // For example {"jump", "cannon", "own"} becomes {"new", "cannon", "own"}: the jump at the
    // front is replaced whatever its kind, and the rest keep their places.
    const Case cases[] = {
        {{}, {"new"}},
        {{"own"}, {"new"}},
        {{"cannon", "own"}, {"new", "own"}},
        {{"jump", "cannon", "own"}, {"new", "cannon", "own"}},
    };
    for (const Case& c : cases) {
        Vehicle* car = flat.AddCar(taxi);
        ItemPool pool([] { return new Counting; });
        std::map<std::string, CarItem*> byName;
        std::vector<CarItem*> before;
        for (const char* name : c.before) {
            // Every starting item comes from the one pool, so pool.Holds can show afterwards that
            // the replaced entry went back to it.
            CarItem* item = pool.Take();
            if (std::string(name) == "own") item->permanent = 1;
            if (std::string(name) == "jump") item->exclusive = 1;
            byName[name] = item;
            before.push_back(item);
        }
        // The list and the owners are set directly, so AddSpecial's ordering rules do not shape
        // the starting list.
        car->items.specials = before;
        // Setting the owner makes the later check, that the replaced entry's owner is cleared to
        // nullptr, a real change.
        for (CarItem* item : before) item->owner = car;
        // The newcomer is built outside the pool, so it is told apart from the pooled entries by
        // its pointer alone.
        auto* fresh = new Counting;
        fresh->permanent = 1;
        fresh->pooled = 0;
        byName["new"] = fresh;
        car->AddSpecial(fresh);
        std::vector<CarItem*> expected;
        for (const char* name : c.after) expected.push_back(byName[name]);
        EXPECT_EQ(car->items.specials, expected) << c.before.size() << " before";
        EXPECT_EQ(fresh->owner, car);
        // With an empty list there is nothing to replace, so only the list and the newcomer's
        // owner are checked.
        if (!before.empty()) {
            EXPECT_TRUE(pool.Holds(before.front())) << "the replaced entry goes back to its pool";
            EXPECT_EQ(before.front()->owner, nullptr);
        }
        // The car goes before its pool.
        std::erase_if(flat.context.ownedVehicles, [car](const std::unique_ptr<Vehicle>& v) { return v.get() == car; });
    }
}

// Take resets the active byte and the permanent flag that were set before the item was returned.
TEST(ItemPools, TakingFromAPoolClearsTheActiveByteAndThePermanentFlag) {
    ItemPool pool([] { return new Counting; });
    CarItem* item = pool.Take();
    item->active = 1;
    item->permanent = 1;
    pool.Return(item);
    CarItem* again = pool.Take();
    ASSERT_EQ(again, item);
    EXPECT_EQ(again->active, 0);
    EXPECT_EQ(again->permanent, 0);
    pool.Return(again);
}

TEST(ItemPools, TakeReturnAndPreload) {
    int made = 0;
    ItemPool pool([&made] {
        ++made;
        return new Counting;
    });
    CarItem* a = pool.Take();
    EXPECT_EQ(made, 1) << "an empty pool builds";
    a->permanent = 1;
    // Attaching to no car puts the item back in its pool, even with permanent set; a second Attach
    // does not add it again.
    a->Attach(nullptr);
    EXPECT_EQ(pool.Size(), 1u);
    a->Attach(nullptr);
    EXPECT_EQ(pool.Size(), 1u) << "never twice";
    // The pool hands back the same item without calling the factory, so made stays 1.
    CarItem* again = pool.Take();
    EXPECT_EQ(again, a);
    EXPECT_EQ(again->permanent, 0) << "the taker's copy is not the car's own";
    EXPECT_EQ(made, 1);
    pool.Return(again);
    pool.Preload();
    EXPECT_EQ(pool.Size(), 2u);
    // A pool built without a factory has nothing to build from, and Take returns nullptr.
    ItemPool none;
    EXPECT_EQ(none.Take(), nullptr);
}

// Frame: byte 0 is the code 39, then playerId low byte first (0x01020304 gives 04 03 02 01), on as
// four bytes, and index -1 as FF FF FF FF. Decode takes the 15 bytes after the code byte; 14
// bytes, a negative size or a null pointer all fail.
TEST(ItemEvents, SpecialEventBytesAndTheirChecks) {
    SpecialEvent e;
    e.playerId = 0x01020304;
    e.on = 1;
    e.index = -1;
    uint8_t frame[SpecialEvent::FrameSize];
    EncodeSpecialEvent(e, frame);
    const uint8_t expected[16] = {39, 0, 0, 0, 4, 3, 2, 1, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(frame, expected, 16), 0);
    SpecialEvent back;
    ASSERT_TRUE(DecodeSpecialEvent(frame + 1, 15, back));
    EXPECT_EQ(back.playerId, e.playerId);
    EXPECT_EQ(back.on, 1);
    EXPECT_EQ(back.index, -1);
    EXPECT_FALSE(DecodeSpecialEvent(frame + 1, 14, back)) << "short";
    EXPECT_FALSE(DecodeSpecialEvent(frame + 1, -1, back));
    EXPECT_FALSE(DecodeSpecialEvent(nullptr, 15, back));
    // Among codes 30 to 44, only 34 to 39 report a nonzero frame size.
    for (uint8_t c = 30; c < 45; ++c) {
        const int32_t size = ItemFrameSize(c);
        EXPECT_EQ(size != 0, c >= 34 && c <= 39) << int(c);
    }
}

TEST_F(VehicleTest, AReceivedSpecialEventStartsItOnlyOnAKnownRemoteCarsListedSpecial) {
    Vehicle* remote = flat.AddCar(taxi, 0.0f, 0.0f);
    Vehicle* local = flat.AddCar(taxi, 200.0f, 0.0f);
    remote->network.networkPlayerId = 7;
    local->network.networkPlayerId = 9;
    PlayerController player(flat.context);
    player.camera = &flat.camera;
    player.AttachVehicle(local);
    auto* remoteSpecial = new Counting;
    remoteSpecial->pooled = 0;
    remote->AddSpecial(remoteSpecial);
    auto* localSpecial = new Counting;
    localSpecial->pooled = 0;
    local->AddSpecial(localSpecial);
    ItemEventChannels channels(flat.context);
    // Each send encodes a full frame and hands the receiver everything after the code byte; size
    // defaults to the 15 bytes a whole event needs.
    auto send = [&](int32_t player, int32_t on, int32_t index, int32_t size = 15) {
        SpecialEvent e{player, on, index};
        uint8_t frame[16];
        EncodeSpecialEvent(e, frame);
        channels.Receiver(SpecialChannel).Receive(frame + 1, size);
    };
    send(7, 1, 0);
    EXPECT_EQ(remoteSpecial->starts, 1);
    send(7, 0, 0);
    EXPECT_EQ(remoteSpecial->stops, 1);
    // Each of these events must be ignored, so the start and stop counts below are unchanged.
    send(7, 1, 1);   // past the list
    send(7, 1, -1);  // not found on the sender
    send(8, 1, 0);   // nobody
    send(9, 1, 0);   // the local car's own echo
    send(7, 1, 0, 14);
    EXPECT_EQ(remoteSpecial->starts, 1);
    EXPECT_EQ(localSpecial->starts, 0);
    // Using a special without a network game only starts it.
    localSpecial->Use();
    EXPECT_EQ(localSpecial->starts, 1);
    // The local special is the only entry in its car's list, so its index is 0.
    EXPECT_EQ(localSpecial->IndexInOwner(), 0);
}
