// Bounds on scene and project values that keep the physics library inside what it handles:
// past them its float arithmetic overflows or its internal checks abort the process.
#pragma once

namespace hv {

// Positions (metres) and rotations (degrees) an object may be given.
constexpr float kWorldBound = 10000.f;
constexpr float kMaxRotation = 1e6f;
// An object's scale, and the scale it ends up with under its parents.
constexpr float kMaxScale = 1000.f;
// Collider radii, box sides and polygon coordinates (metres, before scaling).
constexpr float kMaxShapeSize = 1000.f;
// Each component of the gravity (m/s²).
constexpr float kMaxGravity = 1000.f;
// The smallest area a polygon or box may enclose once scaled (m²).
constexpr float kMinShapeArea = 1e-4f;

}  // namespace hv
