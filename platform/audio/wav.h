// Sound files: the music's compressed form (IMA ADPCM in a WAV file, 4 bits a sample in blocks
// that decode on their own, so playback may start anywhere and any player opens it), and the
// plain float WAV the effects are rendered into at build time and --audio-out writes while a
// run goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace hv {

struct PackedAudio {
    static constexpr int kBlockAlign = 1024;                         // bytes a block
    static constexpr int kBlockSamples = (kBlockAlign - 4) * 2 + 1;  // 2041
    int rate = 0;
    std::size_t frames = 0;
    std::vector<uint8_t> data;  // the blocks, back to back (the last may be short), in memory
    // Or, opened by openAdpcmWav(), the blocks stay in the file and each is read as it is
    // decoded: `dataBytes` of them from `dataOffset` on.
    int fd = -1;
    uint64_t dataOffset = 0;
    std::size_t dataBytes = 0;

    PackedAudio() = default;
    ~PackedAudio();
    PackedAudio(PackedAudio&& o) noexcept;
    PackedAudio& operator=(PackedAudio&& o) noexcept;
    PackedAudio(const PackedAudio&) = delete;
    PackedAudio& operator=(const PackedAudio&) = delete;

    std::size_t blocks() const { return (frames + kBlockSamples - 1) / kBlockSamples; }
    std::size_t bytes() const { return fd >= 0 ? dataBytes : data.size(); }
    // Decodes block `b` into `out` (kBlockSamples samples, fewer for the last block). A block
    // the file no longer holds decodes to silence. Safe from any thread.
    void decodeBlock(std::size_t b, std::vector<float>& out) const;
};

PackedAudio packAdpcm(const std::vector<float>& samples, int rate);
// These return an error message, empty on success. readAdpcmWav holds every block in memory;
// openAdpcmWav checks the file the same way but leaves the blocks in it, read as played.
std::string writeAdpcmWav(const std::filesystem::path& file, const PackedAudio& a);
std::string readAdpcmWav(const std::filesystem::path& file, PackedAudio& out);
std::string openAdpcmWav(const std::filesystem::path& file, PackedAudio& out);
// A mono 32-bit float WAV file, every sample as stored (`rate` gets its sample rate).
std::string writeFloatWav(const std::filesystem::path& file, const std::vector<float>& samples,
                          int rate);
std::string readFloatWav(const std::filesystem::path& file, std::vector<float>& out, int& rate);

// A mono 32-bit float WAV file written as samples arrive; the sizes are filled in on close.
class WavWriter {
  public:
    WavWriter() = default;
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    std::string open(const std::filesystem::path& file, int rate);
    void write(const float* s, std::size_t n);
    std::string close();  // an error message, empty on success

  private:
    std::FILE* f_ = nullptr;
    std::filesystem::path path_;
    uint64_t bytes_ = 0;
    bool failed_ = false;
};

}  // namespace hv
