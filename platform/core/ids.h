// Plain identifiers of engine objects and scenes: a slot index plus a generation, so a stale id
// never reaches a newer occupant of the same slot.
#pragma once

#include <cstdint>

namespace hv {

struct ObjectId {
    uint32_t index = UINT32_MAX;
    uint32_t generation = 0;
    constexpr bool valid() const { return index != UINT32_MAX; }
    constexpr bool operator==(const ObjectId&) const = default;
};

struct SceneId {
    uint32_t value = 0;  // 0: none
    constexpr bool valid() const { return value != 0; }
    constexpr bool operator==(const SceneId&) const = default;
};

}  // namespace hv
