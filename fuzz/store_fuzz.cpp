// Any bytes as the progress store's file: it opens (or is moved aside), reads, takes writes and
// flushes without crashing, and a second open of what it left reads the writes back.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/core/log.h"
#include "platform/prefs/store.h"

namespace {

std::filesystem::path scratch() {
    // Memory-backed when there is one: every flush syncs to the disk.
    const std::filesystem::path base =
        std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    return base / ("hoopvale-fuzz-store-" + std::to_string(getpid()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    hv::Log::get().setStderr(false);
    static const std::filesystem::path dir = scratch();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir, ec);
    const auto file = dir / "prefs.sqlite";
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    bool flushed = false;
    {
        hv::PrefStore s(file);
        (void)s.getInt("TotalCoins", 0);
        (void)s.getString("TotalCoins", "");
        (void)s.getInt("firstland", 0);
        s.setInt("TotalCoins", 77);
        s.setString("firstland", "x");
        flushed = s.flush();
    }
    // What a store took and saved, it gives back.
    if (flushed && hv::PrefStore(file).getInt("TotalCoins", 0) != 77) std::abort();
    std::filesystem::remove_all(dir, ec);
    return 0;
}
