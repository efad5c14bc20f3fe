/*
 * Converts float samples to 4-bit ADPCM blocks and back, and reads and writes the WAV files that
 * hold either form. The encoder runs the decoder's own step after each code, so both sides carry
 * the same predictor and step index through a block. The ADPCM readers fill a local PackedAudio
 * and move it to the caller once the checks pass; one with an open descriptor decodes straight
 * from the file, one without it decodes from memory. The float writer puts down a header with zero
 * sizes, appends samples, and goes back to fill the sizes in on close, so close() has to come
 * last.
 */
#include "platform/audio/wav.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <utility>

namespace hv {

namespace {

// Quantiser step sizes, growing by roughly a tenth per entry. The valid indexes are 0 to 88, which
// is why each index taken from a file or computed from a code is clamped to that range.
constexpr int kStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Change of step index for each code: small magnitudes (0 to 3) shrink the step by one entry,
// large ones (4 to 7) grow it by 2 to 8. The sign bit makes no difference, so the two halves are
// equal.
constexpr int kIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

// One step of the codec: the predictor and step index after `code`.
void decodeNibble(int code, int& predictor, int& index) {
    // The low three bits of the code add up fractions of the step, plus an eighth that is there
    // for rounding. With index 8 the step is 16, so code 5 gives 2 + 16 + 4 = 22 and moves the
    // index to 12.
    const int step = kStepTable[index];
    int diff = step >> 3;
    if (code & 4) diff += step;
    if (code & 2) diff += step >> 1;
    if (code & 1) diff += step >> 2;
    predictor += (code & 8) ? -diff : diff;
    // Both clamps are part of the codec's state: encoder and decoder must saturate alike or they
    // drift apart for the rest of the block.
    predictor = std::clamp(predictor, -32768, 32767);
    index = std::clamp(index + kIndexTable[code], 0, 88);
}

// Picks the code by successive subtraction of the step, its half and its quarter. For sample 25,
// predictor 0 and index 8 (step 16): 25 takes bit 4 and leaves 9, 9 takes bit 2 and leaves 1, so
// the code is 6. Decoding it gives 26, and the next difference is measured from 26, not 25, so
// rounding errors do not pile up.
int encodeNibble(int sample, int& predictor, int& index) {
    const int step = kStepTable[index];
    int diff = sample - predictor;
    int code = 0;
    if (diff < 0) {
        code = 8;
        diff = -diff;
    }
    if (diff >= step) {
        code |= 4;
        diff -= step;
    }
    if (diff >= step >> 1) {
        code |= 2;
        diff -= step >> 1;
    }
    if (diff >= step >> 2) code |= 1;
    decodeNibble(code, predictor, index);  // track what the decoder will see
    return code;
}

// Out-of-range samples saturate instead of wrapping. The scale is symmetric, so -1 becomes -32767
// and -32768 is not produced; 0.5 rounds to 16384.
int16_t toPcm(float s) {
    return static_cast<int16_t>(std::lround(std::clamp(s, -1.f, 1.f) * 32767.f));
}

// WAV fields are little-endian, so the low byte goes first whatever the host's order. Bits above
// the lowest 16 are dropped.
void put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
    put16(b, v & 0xffff);
    put16(b, v >> 16);
}
// The tag must have at least four characters; its terminating null is not written.
void putTag(std::vector<uint8_t>& b, const char* tag) {
    b.insert(b.end(), tag, tag + 4);
}
uint32_t get16(const uint8_t* p) {
    return static_cast<uint32_t>(p[0] | (p[1] << 8));
}
// The caller guarantees four readable bytes. get16 returns an unsigned value, so shifting the
// upper half by 16 cannot overflow a signed int.
uint32_t get32(const uint8_t* p) {
    return get16(p) | (get16(p + 2) << 16);
}

}  // namespace

// The object owns its descriptor; -1 means there is none to close.
PackedAudio::~PackedAudio() {
    if (fd >= 0) ::close(fd);
}

// The source's descriptor becomes -1, so just one of the two objects closes it. The source keeps
// its rate and frames but no longer its blocks, so it must not be decoded afterwards.
PackedAudio::PackedAudio(PackedAudio&& o) noexcept
    : rate(o.rate),
      frames(o.frames),
      data(std::move(o.data)),
      fd(std::exchange(o.fd, -1)),
      dataOffset(o.dataOffset),
      dataBytes(o.dataBytes) {}

PackedAudio& PackedAudio::operator=(PackedAudio&& o) noexcept {
    // Without this test, assigning an object to itself would close the descriptor it is about to
    // keep.
    if (this != &o) {
        if (fd >= 0) ::close(fd);
        rate = o.rate;
        frames = o.frames;
        data = std::move(o.data);
        fd = std::exchange(o.fd, -1);
        dataOffset = o.dataOffset;
        dataBytes = o.dataBytes;
    }
    return *this;
}

// A block past the end gives an empty `out`. The descriptor path uses pread, which leaves the
// shared file position alone, so concurrent calls do not disturb one another as long as each has
// its own `out`.
void PackedAudio::decodeBlock(std::size_t b, std::vector<float>& out) const {
    const std::size_t first = b * kBlockSamples;
    const std::size_t count =
        first < frames ? std::min<std::size_t>(kBlockSamples, frames - first) : 0;
    out.resize(count);
    if (count == 0) return;
    const uint8_t* p = nullptr;
    uint8_t buf[kBlockAlign];
    if (fd >= 0) {
        // Read from the file: a block is a kilobyte, and the system's cache holds the file.
        const std::size_t at = b * kBlockAlign;
        // The limit keeps a short last block from running on into whatever follows the data chunk.
        const std::size_t want =
            at < dataBytes ? std::min<std::size_t>(kBlockAlign, dataBytes - at) : 0;
        std::size_t got = 0;
        while (got < want) {
            const ssize_t n =
                ::pread(fd, buf + got, want - got, static_cast<off_t>(dataOffset + at + got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        // The first sample sits in the 4-byte header and the other count - 1 take half a byte
        // each, rounded up, which equals count / 2. A full block needs 4 + 1020 = 1024 bytes, and
        // a block of 2 samples needs 5.
        if (got < 4 + (count - 1 + 1) / 2) {
            std::fill(out.begin(), out.end(), 0.f);
            return;
        }
        p = buf;
    } else {
        // Nothing is checked here: `data` must hold the blocks that `frames` promises.
        p = data.data() + b * kBlockAlign;
    }
    // The cast to int16_t brings back the sign that get16 drops. The index byte can be as high as
    // 255 in a damaged file, and the clamp keeps the table lookup in bounds.
    int predictor = static_cast<int16_t>(get16(p));
    int index = std::clamp<int>(p[2], 0, 88);
    out[0] = static_cast<float>(predictor) / 32767.f;
    for (std::size_t i = 1; i < count; ++i) {
        const uint8_t byte = p[4 + (i - 1) / 2];
        // The low half of a byte holds the earlier sample: samples 1 and 2 share byte 4, low half
        // first.
        const int code = (i - 1) % 2 ? byte >> 4 : byte & 0xf;
        decodeNibble(code, predictor, index);
        out[i] = static_cast<float>(predictor) / 32767.f;
    }
}

// Empty input gives no blocks and zero frames, which openAdpcmWav refuses once written to a file.
PackedAudio packAdpcm(const std::vector<float>& samples, int rate) {
    PackedAudio a;
    a.rate = rate;
    a.frames = samples.size();
    // The index lives outside the loop and carries over between blocks, so a loud passage need not
    // climb from the smallest step again at each block start.
    int index = 0;
    for (std::size_t first = 0; first < samples.size(); first += PackedAudio::kBlockSamples) {
        const std::size_t count =
            std::min<std::size_t>(PackedAudio::kBlockSamples, samples.size() - first);
        int predictor = toPcm(samples[first]);
        // Every block starts exactly on its first sample, with the step the last one reached.
        std::vector<uint8_t> block(PackedAudio::kBlockAlign, 0);
        block[0] = static_cast<uint8_t>(predictor & 0xff);
        block[1] = static_cast<uint8_t>((predictor >> 8) & 0xff);
        block[2] = static_cast<uint8_t>(index);
        for (std::size_t i = 1; i < count; ++i) {
            const int code = encodeNibble(toPcm(samples[first + i]), predictor, index);
            // Two codes are ORed into one byte, which relies on the block having been zeroed.
            block[4 + (i - 1) / 2] |= static_cast<uint8_t>((i - 1) % 2 ? code << 4 : code);
        }
        // Whole blocks keep their full size so that block b starts at b * kBlockAlign; the last
        // one is cut to what it uses. 100 samples take 4 + 50 = 54 bytes.
        const std::size_t used = count == PackedAudio::kBlockSamples ? PackedAudio::kBlockAlign
                                                                     : 4 + (count - 1 + 1) / 2;
        a.data.insert(a.data.end(), block.begin(), block.begin() + static_cast<long>(used));
    }
    return a;
}

// The blocks come from `a.data`, so the audio must be held in memory rather than behind a
// descriptor.
std::string writeAdpcmWav(const std::filesystem::path& file, const PackedAudio& a) {
    std::vector<uint8_t> b;
    putTag(b, "RIFF");
    // Counts what follows this field: the WAVE tag, the format chunk, the fact chunk, the data
    // header and the blocks with their padding. That is 52 bytes plus the data.
    put32(b, static_cast<uint32_t>(4 + 8 + 20 + 8 + 4 + 8 + a.data.size() + a.data.size() % 2));
    putTag(b, "WAVE");
    putTag(b, "fmt ");
    put32(b, 20);
    put16(b, 0x11);  // IMA ADPCM
    put16(b, 1);
    put32(b, static_cast<uint32_t>(a.rate));
    // Average bytes per second, rounded down: at 44100 Hz, 44100 * 1024 / 2041 gives 22125. The
    // product is formed in 64 bits so that it cannot overflow first.
    put32(b, static_cast<uint32_t>(static_cast<uint64_t>(a.rate) * PackedAudio::kBlockAlign /
                                   PackedAudio::kBlockSamples));
    put16(b, PackedAudio::kBlockAlign);
    put16(b, 4);
    // Size of the extra format data: the two bytes of samples per block that follow.
    put16(b, 2);
    put16(b, PackedAudio::kBlockSamples);
    putTag(b, "fact");
    put32(b, 4);
    put32(b, static_cast<uint32_t>(a.frames));
    putTag(b, "data");
    put32(b, static_cast<uint32_t>(a.data.size()));
    b.insert(b.end(), a.data.begin(), a.data.end());
    // Chunks start on even offsets. The padding byte counts in the RIFF size but not in the data
    // chunk's own length.
    if (a.data.size() % 2) b.push_back(0);
    std::error_code ec;
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    out.close();
    // The stream is tested after close(), so a failed open, write or final flush all end up here.
    // A directory that could not be created shows up as a failed open.
    return out ? std::string() : "cannot write " + file.string();
}

namespace {

// The file's bytes in one read (a stream read byte by byte costs more than the rest of a start).
std::string slurp(const std::filesystem::path& file, std::size_t limit, std::vector<uint8_t>& b) {
    const std::string name = file.string();
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) return name + ": " + ec.message();
    if (size > limit) return name + ": too large";
    std::ifstream in(file, std::ios::binary);
    b.resize(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
    if (!in || static_cast<std::size_t>(in.gcount()) != b.size()) return name + ": cannot read it";
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) || std::memcmp(b.data() + 8, "WAVE", 4))
        return name + ": not a WAV file";
    return {};
}

// Calls `chunk(tag, body, length)` for every chunk; an error when one runs past the end.
template <class F>
std::string chunks(const std::string& name, const std::vector<uint8_t>& b, F&& chunk) {
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const uint8_t* c = b.data() + at;
        const uint32_t len = get32(c + 4);
        // The loop condition guarantees at + 8 <= size, so the subtraction cannot wrap below zero.
        if (len > b.size() - at - 8) return name + ": a chunk runs past the end";
        if (std::string err = chunk(c, c + 8, len); !err.empty()) return name + ": " + err;
        at += 8 + len + (len % 2);
    }
    return {};
}

}  // namespace

namespace {

// Reads `n` bytes at `at`; false when the file holds fewer.
bool readAt(int fd, uint64_t at, void* to, std::size_t n) {
    auto* p = static_cast<uint8_t*>(to);
    while (n > 0) {
        const ssize_t r = ::pread(fd, p, n, static_cast<off_t>(at));
        if (r < 0 && errno == EINTR) continue;
        // Zero means the end of the file came before `n` bytes were read. Short reads go round
        // again.
        if (r <= 0) return false;
        p += r;
        at += static_cast<uint64_t>(r);
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

}  // namespace

std::string openAdpcmWav(const std::filesystem::path& file, PackedAudio& out) {
    const std::string name = file.string();
    // Everything is gathered in a local object: an early return closes the descriptor through its
    // destructor and leaves `out` untouched.
    PackedAudio a;
    a.fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (a.fd < 0) return name + ": " + std::strerror(errno);
    struct stat st {};
    if (::fstat(a.fd, &st) != 0) return name + ": " + std::strerror(errno);
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size > (64u << 20)) return name + ": too large";
    uint8_t head[12];
    if (size < 12 || !readAt(a.fd, 0, head, 12) || std::memcmp(head, "RIFF", 4) ||
        std::memcmp(head + 8, "WAVE", 4))
        return name + ": not a WAV file";
    // The chunks one after the other, their heads only; the blocks stay where they are.
    bool fmt = false, fact = false, data = false;
    for (uint64_t at = 12; at + 8 <= size;) {
        uint8_t c[8];
        if (!readAt(a.fd, at, c, 8)) return name + ": cannot read it";
        const uint32_t len = get32(c + 4);
        if (len > size - at - 8) return name + ": a chunk runs past the end";
        uint8_t body[20];
        if (!std::memcmp(c, "fmt ", 4)) {
            // decodeBlock relies on fixed block sizes, so other ADPCM layouts are refused here.
            // The byte rate is not checked.
            if (len < 20 || !readAt(a.fd, at + 8, body, 20) || get16(body) != 0x11 ||
                get16(body + 2) != 1 || get16(body + 12) != PackedAudio::kBlockAlign ||
                get16(body + 14) != 4 || get16(body + 18) != PackedAudio::kBlockSamples)
                return name + ": not mono IMA ADPCM in 1024-byte blocks";
            a.rate = static_cast<int>(get32(body + 4));
            fmt = true;
        } else if (!std::memcmp(c, "fact", 4) && len >= 4) {
            if (!readAt(a.fd, at + 8, body, 4)) return name + ": cannot read it";
            a.frames = get32(body);
            fact = true;
        } else if (!std::memcmp(c, "data", 4)) {
            a.dataOffset = at + 8;
            a.dataBytes = len;
            data = true;
        }
        at += 8 + uint64_t{len} + (len % 2);
    }
    if (!fmt || !fact || !data) return name + ": missing its format, length or data";
    // Every block but the last is whole, and the last holds what the length says.
    const std::size_t blocks = a.blocks();
    const std::size_t lastSamples =
        a.frames - (blocks ? (blocks - 1) * PackedAudio::kBlockSamples : 0);
    // Mirrors the sizes packAdpcm produces. 5000 frames make 3 blocks with 918 samples in the
    // last, so at least 2 * 1024 + 4 + 459 = 2511 bytes are needed. More data than that is
    // accepted.
    const std::size_t need =
        blocks ? (blocks - 1) * PackedAudio::kBlockAlign + 4 + lastSamples / 2 : 0;
    if (a.frames == 0 || a.dataBytes < need) return name + ": shorter than its length";
    out = std::move(a);
    return {};
}

std::string readAdpcmWav(const std::filesystem::path& file, PackedAudio& out) {
    PackedAudio a;
    if (std::string err = openAdpcmWav(file, a); !err.empty()) return err;
    a.data.resize(a.dataBytes);
    if (!readAt(a.fd, a.dataOffset, a.data.data(), a.data.size()))
        return file.string() + ": cannot read it";
    ::close(a.fd);
    // Clearing the descriptor switches decodeBlock to the in-memory blocks and keeps the
    // destructor from closing the number a second time.
    a.fd = -1;
    out = std::move(a);
    return {};
}

std::string writeFloatWav(const std::filesystem::path& file, const std::vector<float>& samples,
                          int rate) {
    std::error_code ec;
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
    WavWriter w;
    if (std::string err = w.open(file, rate); !err.empty()) return err;
    w.write(samples.data(), samples.size());
    return w.close();
}

std::string readFloatWav(const std::filesystem::path& file, std::vector<float>& out, int& rate) {
    const std::string name = file.string();
    std::vector<uint8_t> b;
    if (std::string err = slurp(file, 64u << 20, b); !err.empty()) return err;
    bool fmt = false, data = false;
    std::vector<float> s;
    int r = 0;
    std::string err = chunks(name, b, [&](const uint8_t* c, const uint8_t* body, uint32_t len) {
        if (!std::memcmp(c, "fmt ", 4)) {
            // Accepts format 3 (IEEE float), one channel, 32 bits. The fields used end at byte 16,
            // so a longer format chunk is fine.
            if (len < 16 || get16(body) != 3 || get16(body + 2) != 1 || get16(body + 14) != 32)
                return std::string("not mono 32-bit float");
            r = static_cast<int>(get32(body + 4));
            fmt = true;
        } else if (!std::memcmp(c, "data", 4)) {
            if (len % 4) return std::string("its samples do not fill whole floats");
            s.resize(len / 4);
            // Copied rather than cast, since a chunk body need not be aligned for floats.
            std::memcpy(s.data(), body, len);
            data = true;
        }
        return std::string();
    });
    if (!err.empty()) return err;
    if (!fmt || !data) return name + ": missing its format or data";
    out = std::move(s);
    rate = r;
    return {};
}

// Closes the handle without filling in the sizes; they stay zero unless close() ran.
WavWriter::~WavWriter() {
    if (f_) std::fclose(f_);
}

std::string WavWriter::open(const std::filesystem::path& file, int rate) {
    path_ = file;
    f_ = std::fopen(file.string().c_str(), "wb");
    if (!f_) return "cannot write " + file.string() + ": " + std::strerror(errno);
    std::vector<uint8_t> h;
    putTag(h, "RIFF");
    put32(h, 0);
    putTag(h, "WAVE");
    putTag(h, "fmt ");
    put32(h, 16);
    put16(h, 3);  // IEEE float
    put16(h, 1);
    put32(h, static_cast<uint32_t>(rate));
    put32(h, static_cast<uint32_t>(rate * 4));
    put16(h, 4);
    put16(h, 32);
    putTag(h, "data");
    put32(h, 0);
    // A failed header write is remembered, not returned: write() then does nothing and close()
    // reports it.
    failed_ = std::fwrite(h.data(), 1, h.size(), f_) != h.size();
    return {};
}

void WavWriter::write(const float* s, std::size_t n) {
    if (!f_ || failed_) return;
    // A WAV file counts its bytes in 32 bits: a run longer than that (hours) stops there.
    constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max() - 64;
    // Samples beyond the limit are dropped without an error. The 64 bytes held back leave room for
    // the 36 that close() adds, so both sizes fit in 32 bits.
    n = std::min<uint64_t>(n, (kMax - bytes_) / 4);
    static_assert(sizeof(float) == 4);
    if (n && std::fwrite(s, 4, n, f_) != n) failed_ = true;
    bytes_ += 4 * n;
}

std::string WavWriter::close() {
    if (!f_) return {};
    std::vector<uint8_t> v;
    // The header is 44 bytes, with the RIFF size at offset 4 and the data size at offset 40. After
    // 100 samples they become 436 and 400.
    put32(v, static_cast<uint32_t>(36 + bytes_));
    put32(v, static_cast<uint32_t>(bytes_));
    if (!failed_) {
        failed_ = std::fseek(f_, 4, SEEK_SET) != 0 || std::fwrite(v.data(), 1, 4, f_) != 4 ||
                  std::fseek(f_, 40, SEEK_SET) != 0 || std::fwrite(v.data() + 4, 1, 4, f_) != 4;
    }
    // fclose stands first so that it runs even after an earlier failure; it also flushes buffered
    // samples, so its result counts.
    failed_ = std::fclose(f_) != 0 || failed_;
    f_ = nullptr;
    return failed_ ? "cannot write " + path_.string() : std::string();
}

}  // namespace hv
