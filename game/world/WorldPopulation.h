#pragma once
class World;
class Camera;
struct Vector3;

// The traffic and the pedestrians as the world sees them: drawn after the placed objects.
class WorldPopulation {
public:
    virtual ~WorldPopulation() = default;
    virtual void Draw(World& world, const Camera& camera) = 0;
    // Whether one of its cars stands within `reach` of the point (on the ground plane): a car
    // put back there would land on it.
    virtual bool CarWithin(const Vector3& /*at*/, float /*reach*/) const { return false; }
};
