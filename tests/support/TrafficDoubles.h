#pragma once
// Stand-ins for what the traffic library reports to the game.
#include <vector>

#include "game/traffic/StreetEvents.h"

namespace testing_support {

// Keeps every pedestrian hit reported, with the car that hit it.
class RecordingStreetEvents : public StreetEvents {
public:
    void OnPedestrianHit(Vehicle* hitter, Pedestrian& pedestrian) override { hits.push_back({hitter, &pedestrian}); }
    struct Hit {
        Vehicle* hitter;
        Pedestrian* pedestrian;
    };
    std::vector<Hit> hits;
};

} // namespace testing_support
