// ostrel-host as a user runs it, with a small gain plug-in whose gain switches at each event.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "HostRender.h"
#include "PropertyList.h"
#include "TempDir.h"

namespace {

// Runs the ostrel-host program with whole command lines and checks its exit status, its captured
// output and the files it writes. Each run is a process of its own, so a setting carries over from
// one to the next only through a saved state file. The plug-ins' paths come from environment
// variables that have to be set before the tests start, and sound and state files live in a
// temporary folder for each test. Since the input is constant, an output sample directly shows the
// gain in force at its frame.
ostrel::testing::HostRun run(const std::string& args) { return ostrel::testing::runOstrelHostCapturing(args); }

// The variable has to be set, as a std::string cannot be built from the null that getenv returns
// for a missing one.
std::string plugin() { return std::getenv("OSTREL_TEST_PLUGIN"); }

// Despite the name, a constant 0.25 in every channel, so a gain of 3 reads back as 0.75. Zero
// frames give a file with no audio. ASSERT_TRUE needs a void function and on failure leaves this
// helper, not the test that called it.
void writeRamp(const std::string& path, int channels, int frames) {
    ASSERT_TRUE(ostrel::testing::writeSoundFile(path, std::vector<float>(size_t(frames) * channels, 0.25f),
                                                channels, 44100));
}

// Samples come back interleaved: in a stereo file, channel c of frame f is at 2 * f + c.
std::vector<float> readAll(const std::string& path, SF_INFO* info) { return ostrel::testing::readSoundFile(path, info); }

}  // namespace

TEST(Host, ListsParamsAndPresetsOfAPlugin) {
    // The broken extension dies in its own process; the others are still listed.
    auto list = run("list");
    // A plug-in that crashes while loading is reported but does not turn the listing into a
    // failure.
    EXPECT_EQ(list.status, 0);
    EXPECT_NE(list.out.find("OstrelTestCrashExtension.so: crashed while loading (signal 6)"), std::string::npos)
        << list.out;
    EXPECT_NE(list.out.find("Ostrel: Test Gain\taufx Tgan Ostl"), std::string::npos) << list.out;
    EXPECT_EQ(run("params TestGain").status, 0);  // found by name on the search path
    auto params = run("params " + plugin());
    EXPECT_EQ(params.status, 0);
    // Tab-separated fields: address, identifier, name, range, unit and current value.
    EXPECT_NE(params.out.find("0\tgain\t\"Gain\"\t0..4\tgeneric\t= 1 (x1.00) ramp"), std::string::npos) << params.out;
    EXPECT_NE(params.out.find("values: 0 Clean, 1 Dirty"), std::string::npos);
    auto presets = run("presets " + plugin());
    EXPECT_EQ(presets.out, "0\tUnity\t(current)\n1\tDouble\n");
}

TEST(Host, EventsLandOnTheirFrameAcrossBlocksAndStateRoundTrips) {
    ostrel::testing::TempDir dir;
    const std::string in = (dir / "in.wav").string();
    writeRamp(in, 2, 3000);
    // Block 256: frame 1000 is inside the fourth block; the ramp event applies at 2000.
    auto r = run("render " + plugin() + " " + in + " " + (dir / "out.aiff").string() +
                 " --block 256 --preset 1 --event 1000:gain=3 --event 2000:0=0.5:64 --set mode=Dirty"
                 " --state-out " + (dir / "state.json").string() + " --format pcm24 --tempo 90 --meter 7/8"
                 " --playing --midi-clock");
    // The gain is addressed once by identifier and once by its address 0, and passes through 2
    // (the preset), 3 and 0.5.
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("latency: 0 samples"), std::string::npos);
    SF_INFO info{};
    auto y = readAll((dir / "out.aiff").string(), &info);
    ASSERT_EQ(info.frames, 3000);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_AIFF);
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_24);
    // Frame 999 is the last before the first event: 0.25 * 2 = 0.5. A change applied at the start
    // of the block, at frame 768, would already give 0.75 here.
    EXPECT_NEAR(y[2 * 999 + 1], 0.5f, 1e-4);    // preset "Double"
    EXPECT_NEAR(y[2 * 1000 + 1], 0.75f, 1e-4);  // gain 3 from frame 1000 on
    EXPECT_NEAR(y[2 * 1999], 0.75f, 1e-4);
    // 0.25 * 0.5 in the very frame of the event: this plug-in takes the new gain at once, although
    // the event asks for a ramp of 64 frames.
    EXPECT_NEAR(y[2 * 2000], 0.125f, 1e-4);

    auto state = ostrel::au::readPlistFile((dir / "state.json").string());
    ASSERT_TRUE(state);
    // The state is saved after the render, so it holds the last event's gain and not the preset's.
    // Its keys are the parameter addresses as text, and mode Dirty is stored as 1.
    EXPECT_EQ((*state)["OstrelMusicParameters"]["0"].toDouble(), 0.5);
    EXPECT_EQ((*state)["OstrelMusicParameters"]["1"].toDouble(), 1.0);
    // The saved state restores gain 0.5 in a fresh process.
    auto again = run("render " + plugin() + " " + in + " " + (dir / "again.wav").string() +
                     " --state-in " + (dir / "state.json").string());
    ASSERT_EQ(again.status, 0) << again.out;
    auto z = readAll((dir / "again.wav").string(), &info);
    // The first frame already has the restored gain, with no event or preset given. Without
    // --format, a WAV output is written as float.
    EXPECT_NEAR(z[0], 0.125f, 1e-6);
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT);
}

TEST(Host, BadArgumentsAndFilesGetAClearMessage) {
    ostrel::testing::TempDir dir;
    const std::string in = (dir / "in.wav").string(), out = (dir / "out.wav").string();
    writeRamp(in, 2, 100);
    writeRamp((dir / "six.wav").string(), 6, 100);
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // host reads it.
    std::ofstream(dir / "bad.json") << "{ not json";
    // The equalizer's identity (aufx OstQ Ostl), not the gain plug-in's.
    std::ofstream(dir / "other.json") << R"({"type": 1635083896, "subtype": 1332966481, "manufacturer": 1332966508})";
    struct Case {
        std::string args;
        // 2 stands for a command line that cannot be understood, 1 for one that is well formed but
        // fails on the plug-in, a value or a file. So "5:gain" gives 2, while "10:gain=inf" gives
        // 1, since judging the value takes the parameter.
        int status;
        const char* message;
    } cases[] = {
        {"", 2, "usage:"},
        {"frobnicate", 2, "unknown command frobnicate"},
        {"render " + plugin() + " " + in, 2, "render needs PLUGIN IN OUT"},
        {"render " + plugin() + " " + in + " " + out + " --block 0", 2, "--block needs"},
        {"render " + plugin() + " " + in + " " + out + " --event 5:gain", 2, "bad --event"},
        {"render " + plugin() + " " + in + " " + out + " --event x:gain=1", 2, "bad --event"},
        {"render " + plugin() + " " + in + " " + out + " --meter 7/0", 2, "--meter needs"},
        {"render " + plugin() + " " + in + " " + out + " --bogus", 2, "unknown option --bogus"},
        {"render " + plugin() + " " + in + " " + out + " --set volume=2", 1, "no parameter volume"},
        {"render " + plugin() + " " + in + " " + out + " --set mode=Fuzzy", 1, "is not a value of Mode"},
        {"render " + plugin() + " " + in + " " + out + " --preset 7", 1, "no preset 7"},
        {"render " + plugin() + " " + in + " " + out + " --state-in " + (dir / "bad.json").string(), 1, "cannot read state"},
        {"render " + plugin() + " " + in + " " + out + " --state-in " + (dir / "other.json").string(), 1,
         "holds the state of another plug-in (aufx OstQ Ostl), not of this one (aufx Tgan Ostl)"},
        {"render " + plugin() + " " + in + " " + out + " --set gain=nan", 1,
         "\"nan\" is not a value of Gain (a number from 0 to 4)"},
        {"render " + plugin() + " " + in + " " + out + " --set 0=abc", 1, "\"abc\" is not a value of Gain"},
        {"render " + plugin() + " " + in + " " + out + " --event 10:gain=inf", 1, "\"inf\" is not a value of Gain"},
        {"render " + plugin() + " " + (dir / "six.wav").string() + " " + out, 1, "has 6 channels"},
        {"render " + plugin() + " " + (dir / "none.wav").string() + " " + out, 1, "cannot read"},
        {"render " + plugin() + " " + in + " " + (dir / "out.mp3").string(), 1, "cannot tell the output type"},
        {"render nosuch " + in + " " + out, 1, "no plug-in named nosuch"},
        {"params " + in, 1, "cannot load plug-in"},
    };
    for (const auto& c : cases) {
        auto r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.args << "\n" << r.out;
    }
    // Checked once after the loop: none of the refused renders may have created the output.
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(Host, SaysWhenThereIsNothingToShowOrRender) {
    ostrel::testing::TempDir dir;
    // The scope has no presets.
    auto presets = run(std::string("presets ") + std::getenv("OSTREL_SCOPE_PLUGIN"));
    EXPECT_EQ(presets.status, 0);
    // Compared as a whole, so nothing else may be printed; having no presets counts as success.
    EXPECT_EQ(presets.out, "the plug-in has no presets\n");
    const std::string empty = (dir / "empty.wav").string(), out = (dir / "out.wav").string();
    writeRamp(empty, 2, 0);
    auto r = run("render " + plugin() + " " + empty + " " + out);
    // An empty input is no error: the host warns, exits with 0 and still writes an output file,
    // which has no frames.
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("ostrel-host: " + empty + " holds no audio: " + out + " is empty"), std::string::npos) << r.out;
    SF_INFO info{};
    readAll(out, &info);
    EXPECT_EQ(info.frames, 0);
}
