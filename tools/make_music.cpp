// hoopvale-music OUT.wav: renders the music loop once, at build time, into the compressed file
// the game streams (IMA ADPCM in a WAV file). hoopvale-music --effects DIR renders every effect
// into DIR/NAME.wav (32-bit float: the very samples the code makes, read on first use).
// hoopvale-music --float OUT.wav renders the loop as 32-bit float samples instead (the source
// the browser build encodes its own compressed copy from).
// hoopvale-music --report prints the loudness of every clip and of the loop instead: the
// figures the effects and the music are mixed to.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/audio/clips.h"
#include "platform/audio/dsp.h"
#include "platform/audio/music.h"
#include "platform/audio/wav.h"

namespace {

void report() {
    const hv::ClipLibrary& lib = hv::ClipLibrary::get();
    lib.prepareMusic({});
    lib.waitUntilReady();
    std::printf("%-8s %8s %12s %12s %9s\n", "clip", "seconds", "loudest 400", "integrated", "peak");
    for (const auto& c : lib.clips()) {
        const auto s = c->decoded();
        const auto l = hv::dsp::measureLoudness(s, hv::kSampleRate, c->name == "Music");
        std::printf("%-8s %8.2f %9.1f LUFS %7.1f LUFS %6.2f dBFS\n", c->name.c_str(), c->seconds(),
                    l.momentaryMax, l.integrated, 20 * std::log10(l.peak));
    }
}

int effects(const std::filesystem::path& dir) {
    // Made afresh by the code (never read back from an earlier build's files).
    for (const auto& c : hv::ClipLibrary::get().clips()) {
        if (c->name == "Music") continue;
        const auto file = dir / (c->name + ".wav");
        const hv::AudioClip made = hv::synthEffect(c->name);
        if (std::string err = hv::writeFloatWav(file, made.samples, hv::kSampleRate);
            !err.empty()) {
            std::fprintf(stderr, "hoopvale-music: %s\n", err.c_str());
            return 1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--report") == 0) {
        report();
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--effects") == 0) return effects(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--float") == 0) {
        if (std::string err = hv::writeFloatWav(argv[2], hv::synthMusic().samples, hv::kSampleRate);
            !err.empty()) {
            std::fprintf(stderr, "hoopvale-music: %s\n", err.c_str());
            return 1;
        }
        return 0;
    }
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(
            stderr, "usage: hoopvale-music OUT.wav | --float OUT.wav | --effects DIR | --report\n");
        return 2;
    }
    const hv::AudioClip music = hv::synthMusic();
    const std::string err =
        hv::writeAdpcmWav(argv[1], hv::packAdpcm(music.samples, hv::kSampleRate));
    if (!err.empty()) {
        std::fprintf(stderr, "hoopvale-music: %s\n", err.c_str());
        return 1;
    }
    return 0;
}
