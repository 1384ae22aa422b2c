// The `.take.json` reader, and its agreement with the suite's two sidecar writers.
//
// Sidecar text: whatever decodes must survive the rewrite an application makes (star, rename):
// encodeTakeMeta, then decodeTakeMeta again, gives the same take.
// An input that starts with byte 1: the rest describes a sidecar as the recorder writes it (names
// of folder entries, valid UTF-8 as the writer's contract asks; any numbers); sidecarText of it
// must decode to the same take, within the printed precision.
#include <cmath>

#include "FuzzSupport.h"
#include "TakeFormat.h"
#include "TakeMeta.h"

using namespace ostrel::recorder;
using ostrel::fuzz::FuzzInput;

namespace {

void checkRewrite(const TakeMeta& meta, const char* what) {
    const std::string text = encodeTakeMeta(meta);
    const auto again = decodeTakeMeta(text);
    OSTREL_FUZZ_CHECK(again, "rewrite-unreadable", "%s: the rewritten sidecar does not decode:\n%s",
                      what, text.c_str());
    OSTREL_FUZZ_CHECK(*again == meta, "rewrite-differs",
                      "%s: the rewritten sidecar decodes to another take:\n%s", what, text.c_str());
}

// A name as the writer gets it: a folder entry's name, valid UTF-8.
std::string writerName(FuzzInput& in) {
    std::string name = ostrel::fuzz::entryName(in.text());
    if (!ostrel::fuzz::isValidUtf8(name)) {
        for (char& c : name)
            if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    }
    return name;
}

bool near(double decoded, double written, double precision) {
    if (!std::isfinite(written)) return true;  // the writer's replacement value is checked apart
    return std::fabs(decoded - written) <= precision + 1e-12 * std::fabs(written);
}

void checkWriter(FuzzInput& in) {
    Sidecar s;
    s.name = writerName(in);
    s.created = in.rawDouble();
    s.sampleRate = in.rawDouble();
    s.frames = in.u64() >> 1;  // below 2^63, as a file's frame count always is
    s.aiff = in.flag();
    s.source = writerName(in);
    s.recovered = in.flag();
    const int tracks = int(in.below(5));
    for (int i = 0; i < tracks; ++i) {
        SidecarTrack t;
        t.file = writerName(in);
        t.label = writerName(in);
        t.channels = 1 + int(in.below(2));
        t.peakDb = in.rawDouble();
        t.lufs = in.rawDouble();
        t.peaks = peakFileName(i + 1);
        s.tracks.push_back(std::move(t));
    }
    const std::string text = sidecarText(s);
    const auto meta = decodeTakeMeta(text);
    OSTREL_FUZZ_CHECK(meta, "written-unreadable",
                      "a sidecar the recorder writes does not decode:\n%s", text.c_str());
    OSTREL_FUZZ_CHECK(
        meta->name == s.name && meta->source == s.source && meta->frames == int64_t(s.frames) &&
            meta->format == (s.aiff ? "aiff" : "wav") && meta->tracks.size() == s.tracks.size(),
        "written-differs", "a written sidecar reads back with other names or sizes:\n%s",
        text.c_str());
    OSTREL_FUZZ_CHECK(
        near(meta->created, s.created, 0.0005) && near(meta->sampleRate, s.sampleRate, 0.5),
        "written-differs", "a written sidecar reads back with another time or rate:\n%s",
        text.c_str());
    for (size_t i = 0; i < s.tracks.size(); ++i) {
        const SidecarTrack& w = s.tracks[i];
        const TakeTrackMeta& r = meta->tracks[i];
        OSTREL_FUZZ_CHECK(r.file == w.file && r.label == w.label && r.peaks == w.peaks &&
                              r.channels == w.channels && near(r.peakDb, w.peakDb, 0.005) &&
                              near(r.lufs, w.lufs, 0.005),
                          "written-differs",
                          "track %zu of a written sidecar reads back otherwise:\n%s", i,
                          text.c_str());
    }
    checkRewrite(*meta, "recorder sidecar");
}

void writeSeeds(const ostrel::fuzz::fs::path& folder) {
    Sidecar s;
    s.name = "2025-03-07 21.04.55 Take 3";
    s.created = 1741381495.25;
    s.sampleRate = 48000;
    s.frames = 480000;
    s.source = "OstrelRecorder";
    s.tracks = {{s.name + " - Vocal.wav", "Vocal", 1, -3.25, -18.5, ".peaks-1"},
                {s.name + " - Keys.wav", "Keys", 2, -200.0, -200.0, ".peaks-2"}};
    ostrel::fuzz::writeSeed(folder, "recorded", sidecarText(s));
    s.recovered = true;
    s.aiff = true;
    s.tracks.resize(1);
    ostrel::fuzz::writeSeed(folder, "recovered", sidecarText(s));

    TakeMeta m;
    m.name = "Night Session";
    m.created = 1741381495.0;
    m.sampleRate = 44100;
    m.frames = 22050;
    m.format = "wav";
    m.bitDepth = 24;
    m.source = "Ostrel Recorder";
    m.starred = true;
    m.tracks = {{"Night Session.wav", "In 1+2", 2, -0.5, -14.0, ".peaks-1"}};
    ostrel::fuzz::writeSeed(folder, "rewritten", encodeTakeMeta(m));

    ostrel::fuzz::InputWriter w;
    w.byte(1)
        .text("2025-03-07 21.04.55 Take 3")
        .rawDouble(1741381495.25)
        .rawDouble(48000)
        .u64(960000);
    w.byte(0).text("OstrelRecorder").byte(1).byte(2);
    w.text("2025-03-07 21.04.55 Take 3 - In 1.wav")
        .text("In 1")
        .byte(0)
        .rawDouble(-6.0)
        .rawDouble(-23.0);
    w.text("2025-03-07 21.04.55 Take 3 - In 2.wav")
        .text("In 2")
        .byte(1)
        .rawDouble(-1e300)
        .rawDouble(0.0);
    ostrel::fuzz::writeSeed(folder, "writer", w.out);
}

void run(FuzzInput& in) {
    if (in.remaining() > 0 && in.bytes(1) == std::string(1, '\1')) {
        checkWriter(in);
        return;
    }
    // Anything else is sidecar text, first byte included.
    if (auto meta = decodeTakeMeta(in.whole())) checkRewrite(*meta, "decoded sidecar");
}

}  // namespace

OSTREL_FUZZ_TARGET(run, writeSeeds)
