// Shared by the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace hv::fuzz {

inline std::string_view text(const uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace hv::fuzz
