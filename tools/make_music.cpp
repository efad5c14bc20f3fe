// hoopvale-music OUT.wav: renders the music loop once, at build time, into the compressed file
// the game streams (IMA ADPCM in a WAV file). hoopvale-music --report prints the loudness of
// every clip and of the loop instead: the figures the effects and the music are mixed to.
#include <cmath>
#include <cstdio>
#include <cstring>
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

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--report") == 0) {
        report();
        return 0;
    }
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: hoopvale-music OUT.wav | --report\n");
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
