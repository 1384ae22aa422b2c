// Side by side: our equalizer, compressor, limiter and master kernels, and the meters they run,
// against the installed LV2 plug-ins a Linux user would pick instead, on the same signal in one
// process: pink noise at -12 dBFS RMS, 48 kHz stereo, 512-frame blocks, FTZ/DAZ, pinned to one
// core. Every contender runs once per rep, in turn, so drifts of clock or cache hit all alike; a
// figure is the best of the reps, in ns per stereo frame. Prints three Markdown tables: the jobs,
// the meters the compressor and limiter run that their peers do not, and each stage's gain
// reduction in our master chain beside the peers', to show that the peers work as it does. The
// master chain is timed against the peers' multiband compressor alone and against a chain of
// peers, one for each of its stages that a peer has (not the imager and the dither).
//
// Usage: ostrel-peers-bench [--reps N] [--seconds S] [--cpu N] [--only TEXT] [--ports URI...]
// --only times just the jobs whose title contains TEXT (the meter rows then show what they can).
// A peer that is not installed shows as "not installed"; its ratio is left out.
#include <sched.h>
#include <xmmintrin.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "CompressorKernel.h"
#include "KMCompressor.h"
#include "KMLimiter.h"
#include "KMQ.h"
#include "LimiterKernel.h"
#include "LoudnessMeter.h"
#include "Lv2Peer.h"
#include "MasterKernel.h"
#include "QBandDesign.h"
#include "QKernel.h"
#include "QParams.h"
#include "QelMidSideMeter.h"
#include "TruePeakMeter.h"

namespace {

using ostrel::bench::Lv2Peer;
using ostrel::bench::Lv2World;

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

const std::string kLsp = "http://lsp-plug.in/plugins/lv2/";
const std::string kX42 = "http://gareus.org/oss/lv2/";

float dbToGain(double db) { return float(std::pow(10.0, db / 20.0)); }

// Pink noise by a sum of first-order filters over white noise (a fixed seed per channel), scaled
// to -12 dBFS RMS.
std::vector<float> pinkNoise(size_t frames, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> v(frames);
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    for (size_t i = 0; i < frames; ++i) {
        const double w = u(rng);
        b0 = 0.99886 * b0 + w * 0.0555179;
        b1 = 0.99332 * b1 + w * 0.0750759;
        b2 = 0.96900 * b2 + w * 0.1538520;
        b3 = 0.86650 * b3 + w * 0.3104856;
        b4 = 0.55000 * b4 + w * 0.5329522;
        b5 = -0.7616 * b5 - w * 0.0168980;
        v[i] = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
        b6 = w * 0.115926;
    }
    double sum = 0;
    for (double x : v) sum += x * x;
    const double scale = std::pow(10.0, -12.0 / 20.0) / std::sqrt(sum / double(frames));
    std::vector<float> out(frames);
    for (size_t i = 0; i < frames; ++i) out[i] = float(v[i] * scale);
    return out;
}

using Run = std::function<void(const float* l, const float* r, float* ol, float* orr, int n)>;

struct Contender {
    std::string label;  // peers: "LSP `x`"; ours: empty
    Run run;            // empty when not available
    std::string missing;
    double best = std::numeric_limits<double>::infinity();
};

struct Job {
    std::string title;
    Contender ours, peer;
};

struct Signal {
    std::vector<float> l, r, ol, orr;
    size_t frames() const { return l.size(); }
};

double timeOnce(Contender& c, Signal& s)
{
    const size_t n = s.frames();
    const auto t0 = std::chrono::steady_clock::now();
    for (size_t at = 0; at + kBlock <= n; at += kBlock)
        c.run(s.l.data() + at, s.r.data() + at, s.ol.data() + at, s.orr.data() + at, kBlock);
    const auto t1 = std::chrono::steady_clock::now();
    const double ns = std::chrono::duration<double, std::nano>(t1 - t0).count();
    return ns / double(n - n % kBlock);
}

std::string figure(double ns)
{
    if (!std::isfinite(ns)) return "-";
    char b[32];
    std::snprintf(b, sizeof b, ns < 10 ? "%.1f" : "%.0f", ns);
    return b;
}

std::string ratio(double ours, double peer)
{
    if (!std::isfinite(ours) || !std::isfinite(peer) || peer <= 0) return "-";
    char b[32];
    std::snprintf(b, sizeof b, "%.2f", ours / peer);
    return b;
}

// --- our contenders ------------------------------------------------------------------------

template <class K>
Run kernelRun(std::shared_ptr<K> k)
{
    return [k](const float* l, const float* r, float* ol, float* orr, int n) {
        const float* in[2] = {l, r};
        float* out[2] = {ol, orr};
        k->process(in, out, 2, n);
    };
}

struct Bell {
    float hz, db, q;
};
constexpr Bell kBells[8] = {{60, 3, 1},    {150, -2, 1},  {400, 2, 1},   {1000, -3, 1},
                            {2500, 2, 1},  {5000, -2, 1}, {9000, 3, 1},  {14000, -1, 1}};

Run ourEqualizer()
{
    using namespace ostrel::q;
    auto k = std::make_shared<Kernel>();
    k->prepare(kRate, 2, kBlock);
    for (int b = 0; b < 8; ++b) {
        k->setParameter(KMQBandAddress(b, KMQBandEnabled), 1);
        k->setParameter(KMQBandAddress(b, KMQBandType), float(kBell));
        k->setParameter(KMQBandAddress(b, KMQBandFreq), kBells[b].hz);
        k->setParameter(KMQBandAddress(b, KMQBandGain), kBells[b].db);
        k->setParameter(KMQBandAddress(b, KMQBandQ), kBells[b].q);
    }
    return kernelRun(k);
}

std::shared_ptr<ostrel::compressor::Kernel> ourCompressorKernel()
{
    auto k = std::make_shared<ostrel::compressor::Kernel>();
    k->setParameter(KMCompressorParamStyle, 0);  // Clean: RMS detector
    k->setParameter(KMCompressorParamThreshold, -20);
    k->setParameter(KMCompressorParamRatio, 4);
    k->setParameter(KMCompressorParamKnee, 6);
    k->setParameter(KMCompressorParamAttack, 10);    // ms
    k->setParameter(KMCompressorParamRelease, 100);  // ms
    k->prepare(kRate, 2, kBlock);
    return k;
}

std::shared_ptr<ostrel::limiter::Kernel> ourLimiterKernel(int oversampling, bool isp)
{
    auto k = std::make_shared<ostrel::limiter::Kernel>();
    k->setParameter(KMLimiterParamGain, 6);  // dB: limiting all the time
    k->setParameter(KMLimiterParamCeiling, -1);
    k->setParameter(KMLimiterParamRelease, 100);  // ms
    k->setParameter(KMLimiterParamIsp, isp ? 1.f : 0.f);
    k->setParameter(KMLimiterParamOversampling, float(oversampling));  // 0 off, 3 = 8x
    k->prepare(kRate, 2, kBlock);
    return k;
}

// Every module on and working: equalizer bands, Glue in mid/side with lookahead, multiband
// compressing in mid/side with widths, imager with width, balance, mid/side gains and mono bass,
// limiter with 4x oversampling and ISP, dither with noise shaping (master_kernel_bench's setting).
std::shared_ptr<ostrel::master::Kernel> ourMaster() {
    auto k = std::make_shared<ostrel::master::Kernel>();
    k->prepare(kRate, 2, kBlock);
    const struct {
        uint32_t address;
        float value;
    } settings[] = {
        {1100, 1}, {1101, 4}, {1102, 30}, {1108, 1}, {1109, 0}, {1110, 400}, {1111, -2},
        {1156, 1}, {1157, 2}, {1158, 10000}, {1159, 2},
        {13, 1}, {2000, -24}, {2001, 2}, {2011, 2},
        {103, 1}, {110, -30}, {120, -30}, {130, -30}, {140, -30}, {117, 80}, {147, 130},
        {160, 3}, {161, 10}, {162, -1}, {163, 1}, {164, 1}, {165, 120},
        {3000, 6}, {3006, 1}, {3020, 2},
        {7, 1}, {8, 1},
    };
    for (const auto& s : settings) k->setParameter(s.address, s.value);
    return k;
}

// The compressor's and limiter's extra meters, alone, on the same signal.
Run ourLoudness()
{
    auto m = std::make_shared<ostrel::dsp::LoudnessMeter>();
    m->prepare(kRate);
    return [m](const float* l, const float* r, float*, float*, int n) { m->process(l, r, n); };
}

Run ourTruePeak()
{
    auto m = std::make_shared<ostrel::dsp::TruePeakMeter>();
    m->prepare(kRate);
    return [m](const float* l, const float* r, float*, float*, int n) { m->process(l, r, n); };
}

Run ourMidSide()
{
    auto m = std::make_shared<QelMidSideMeter>();
    return [m](const float* l, const float* r, float*, float*, int n) {
        m->publish(l, r, n, kRate, 1.f);
    };
}

// --- peers -----------------------------------------------------------------------------------

struct PeerSpec {
    std::string uri, label;
    std::vector<std::pair<std::string, float>> settings;
};

// The peer set and activated, owned by `keep`; null when it is missing (`why` says why).
Lv2Peer* instance(Lv2World& world, const PeerSpec& spec,
                  std::vector<std::unique_ptr<Lv2Peer>>& keep, std::string& why) {
    auto p = Lv2Peer::create(world, spec.uri, kRate, kBlock, why);
    if (!p) return nullptr;
    for (const auto& [symbol, value] : spec.settings)
        if (!p->set(symbol, value))
            std::fprintf(stderr, "peers bench: %s has no control %s\n", spec.uri.c_str(),
                         symbol.c_str());
    p->activate();
    keep.push_back(std::move(p));
    return keep.back().get();
}

Contender peer(Lv2World& world, const PeerSpec& spec, std::vector<std::unique_ptr<Lv2Peer>>& keep) {
    Contender c;
    c.label = spec.label;
    Lv2Peer* p = instance(world, spec, keep, c.missing);
    if (p)
        c.run = [p](const float* l, const float* r, float* ol, float* orr, int n) {
            p->run(l, r, ol, orr, n);
        };
    return c;
}

// Peers in series, each on the output of the one before, the last into the job's output.
Contender peerChain(Lv2World& world, const std::string& label, const std::vector<PeerSpec>& specs,
                    std::vector<std::unique_ptr<Lv2Peer>>& keep, std::vector<Lv2Peer*>& stages) {
    Contender c;
    c.label = label;
    for (const PeerSpec& spec : specs) {
        std::string why;
        Lv2Peer* p = instance(world, spec, keep, why);
        if (!p) {
            c.missing = spec.uri.substr(spec.uri.find_last_of("/#") + 1) + " " + why;
            return c;
        }
        stages.push_back(p);
    }
    // Two buffer pairs taken in turn, so that no peer runs in place.
    auto between = std::make_shared<std::vector<float>>(4 * kBlock);
    c.run = [stages, between](const float* l, const float* r, float* ol, float* orr, int n) {
        const float *inL = l, *inR = r;
        for (size_t k = 0; k < stages.size(); ++k) {
            float* pair = between->data() + 2 * kBlock * (k & 1);
            const bool last = k + 1 == stages.size();
            float* outL = last ? ol : pair;
            float* outR = last ? orr : pair + kBlock;
            stages[k]->run(inL, inR, outL, outR, n);
            inL = outL;
            inR = outR;
        }
    };
    return c;
}

PeerSpec lspEqualizer()
{
    PeerSpec s{kLsp + "para_equalizer_x16_stereo", "LSP `para_equalizer_x16_stereo`, same bells",
               {{"mode", 0}, {"fft", 0}}};
    for (int b = 0; b < 16; ++b) {
        const std::string i = std::to_string(b);
        s.settings.push_back({"ft_" + i, b < 8 ? 1.f : 0.f});  // Bell, or off
        if (b >= 8) continue;
        s.settings.push_back({"fm_" + i, 0});  // RLC, bilinear transform
        s.settings.push_back({"s_" + i, 0});
        s.settings.push_back({"f_" + i, kBells[b].hz});
        s.settings.push_back({"g_" + i, dbToGain(kBells[b].db)});
        s.settings.push_back({"q_" + i, kBells[b].q});
    }
    return s;
}

PeerSpec lspCompressor()
{
    return {kLsp + "compressor_stereo", "LSP `compressor_stereo`",
            {{"sct", 0}, {"scm", 1}, {"cm", 0}, {"al", dbToGain(-20)}, {"cr", 4},
             {"kn", dbToGain(-6)}, {"at", 10}, {"rt", 100}}};
}

PeerSpec x42Limiter()
{
    return {kX42 + "dpl#stereo", "x42 `dpl`",
            {{"gain", 6}, {"threshold", -1}, {"release", 0.1f}, {"truepeak", 0}}};
}

PeerSpec lspLimiter8x()
{
    // Full x8 (3 lobes): oversampled detection and processing, its best interpolation.
    return {kLsp + "limiter_stereo", "LSP `limiter_stereo`, 8x",
            {{"g_in", dbToGain(6)}, {"th", dbToGain(-1)}, {"ovs", 20}, {"alr", 0}, {"lk", 2}}};
}

// The master chain's settings (ourMaster) as the peers spell them. Its multiband: crossovers at
// 120, 1000 and 6000 Hz; every band at -30 dB, 2:1, 10 ms attack, 150 ms release, a peak detector
// and no lookahead; mid and side compressed apart.
constexpr float kCrossovers[3] = {120, 1000, 6000};

// LSP's multiband compressor has up to eight bands: band 0 always, band k (1..7) when its split
// `cbe_k` is on, from `sf_k` up. With splits 2, 4 and 6 on, its four bands are 0, 2, 4 and 6, and
// they carry the band settings; bands 1, 3, 5 and 7 do not exist. `suffix` is "" for the stereo
// variant, "m" and "s" for the mid and side halves of the mid/side one.
void lspMultibandBands(PeerSpec& s, const std::string& suffix, float detectorSource) {
    constexpr int kSplits[3] = {2, 4, 6};
    for (int k = 0; k < 3; ++k) {
        const std::string i = std::to_string(kSplits[k]) + suffix;
        s.settings.push_back({"cbe_" + i, 1});
        s.settings.push_back({"sf_" + i, kCrossovers[k]});
    }
    for (int b : {0, 2, 4, 6}) {
        const std::string i = std::to_string(b) + suffix;
        s.settings.push_back({"ce_" + i, 1});
        s.settings.push_back({"al_" + i, dbToGain(-30)});
        s.settings.push_back({"cr_" + i, 2});
        s.settings.push_back({"at_" + i, 10});
        s.settings.push_back({"rt_" + i, 150});
        s.settings.push_back({"scm_" + i, 0});  // Peak
        s.settings.push_back({"scs_" + i, detectorSource});
    }
}

// Classic mode: the bands split by crossover filters, compressed and summed, as ours; no
// sidechain boost and no spectrum analysis (ours has neither in the kernel).
PeerSpec lspMultibandStereo() {
    PeerSpec s{kLsp + "mb_compressor_stereo",
               "LSP `mb_compressor_stereo`, 4 bands, alone",
               {{"mode", 0}, {"envb", 0}, {"ife_l", 0}, {"ofe_l", 0}, {"ife_r", 0}, {"ofe_r", 0}}};
    lspMultibandBands(s, "", 5);  // the louder channel, as ours in stereo
    return s;
}

PeerSpec lspMultibandMidSide() {
    PeerSpec s{kLsp + "mb_compressor_ms",
               "",
               {{"mode", 0}, {"envb", 0}, {"ife_m", 0}, {"ofe_m", 0}, {"ife_s", 0}, {"ofe_s", 0}}};
    lspMultibandBands(s, "m", 0);  // Middle
    lspMultibandBands(s, "s", 1);  // Side
    return s;
}

// The chain's equalizer: a 24 dB/octave low cut at 30 Hz, a -2 dB bell at 400 Hz, a +2 dB high
// shelf at 10 kHz, Q 1.
PeerSpec lspChainEqualizer() {
    PeerSpec s{kLsp + "para_equalizer_x16_stereo", "", {{"mode", 0}, {"fft", 0}}};
    const struct {
        float type, hz, db, slope;
    } bands[3] = {{2, 30, 0, 1}, {1, 400, -2, 0}, {3, 10000, 2, 0}};  // Hi-pass x2, Bell, Hi-shelf
    for (int b = 0; b < 16; ++b) {
        const std::string i = std::to_string(b);
        s.settings.push_back({"ft_" + i, b < 3 ? bands[b].type : 0.f});
        if (b >= 3) continue;
        s.settings.push_back({"fm_" + i, 0});  // RLC, bilinear transform
        s.settings.push_back({"s_" + i, bands[b].slope});
        s.settings.push_back({"f_" + i, bands[b].hz});
        s.settings.push_back({"g_" + i, dbToGain(bands[b].db)});
        s.settings.push_back({"q_" + i, 1});
    }
    return s;
}

// The chain's Glue: mid and side apart, RMS detector, -24 dB 2:1, knee 6, 10 ms / 100 ms, 2 ms
// lookahead.
PeerSpec lspChainGlue() {
    PeerSpec s{kLsp + "compressor_ms", "", {}};
    for (const auto& [half, source] : {std::pair{"m", 0.f}, std::pair{"s", 1.f}}) {
        const std::string h = half;
        s.settings.insert(s.settings.end(), {{"sct_" + h, 0},
                                             {"scm_" + h, 1},
                                             {"scs_" + h, source},
                                             {"sla_" + h, 2},
                                             {"cm_" + h, 0},
                                             {"al_" + h, dbToGain(-24)},
                                             {"cr_" + h, 2},
                                             {"kn_" + h, dbToGain(-6)},
                                             {"at_" + h, 10},
                                             {"rt_" + h, 100}});
    }
    return s;
}

// The chain's limiter: +6 dB into a -1 dB ceiling, 4x oversampled detection and processing,
// 2 ms lookahead.
PeerSpec lspChainLimiter() {
    return {kLsp + "limiter_stereo",
            "",
            {{"g_in", dbToGain(6)}, {"th", dbToGain(-1)}, {"ovs", 16}, {"alr", 0}, {"lk", 2}}};
}

PeerSpec x42Loudness() { return {kX42 + "meters#EBUr128", "x42 EBU R128 meter", {}}; }
PeerSpec x42TruePeak() { return {kX42 + "meters#dBTPstereo", "x42 dBTP meter", {}}; }

void pinToOneCore(int requested)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return;
    int cpu = requested;
    if (cpu < 0)
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &set)) cpu = c;  // the last one allowed
    if (cpu < 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (sched_setaffinity(0, sizeof one, &one) == 0) std::printf("pinned to CPU %d\n", cpu);
}

void printRow(const std::string& title, const Contender& ours, const Contender& peer)
{
    const std::string value = peer.missing.empty() ? figure(peer.best) : peer.missing;
    if (peer.label.empty())
        std::printf("| %s | %s | - | - |\n", title.c_str(), figure(ours.best).c_str());
    else
        std::printf("| %s | %s | %s: %s | %s |\n", title.c_str(), figure(ours.best).c_str(),
                    peer.label.c_str(), value.c_str(),
                    ratio(ours.best, peer.best).c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    int reps = 5, cpu = -1;
    double seconds = 2.0;
    std::vector<std::string> portsOf;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--reps" && i + 1 < argc) {
            reps = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--seconds" && i + 1 < argc) {
            seconds = std::max(0.1, std::atof(argv[++i]));
        } else if (a == "--cpu" && i + 1 < argc) {
            cpu = std::atoi(argv[++i]);
        } else if (a == "--only" && i + 1 < argc) {
            only = argv[++i];
        } else if (a == "--ports") {
            while (i + 1 < argc) portsOf.push_back(argv[++i]);
        } else {
            std::fprintf(stderr,
                         "usage: %s [--reps N] [--seconds S] [--cpu N] [--only TEXT] [--ports URI...]\n",
                         argv[0]);
            return 2;
        }
    }

    Lv2World world;
    if (!portsOf.empty()) {
        for (const std::string& uri : portsOf) {
            std::string why;
            auto p = Lv2Peer::create(world, uri, kRate, kBlock, why);
            std::printf("== %s%s\n", uri.c_str(), p ? "" : (": " + why).c_str());
            if (p) p->listPorts();
        }
        return 0;
    }

    pinToOneCore(cpu);
    _mm_setcsr(_mm_getcsr() | 0x8040u);  // FTZ | DAZ, for the peers as for us

    const size_t frames = size_t(seconds * kRate) / kBlock * kBlock;
    Signal s{pinkNoise(frames, 1), pinkNoise(frames, 2), std::vector<float>(frames),
             std::vector<float>(frames)};

    std::vector<std::unique_ptr<Lv2Peer>> peers;
    auto compressorWithMeters = ourCompressorKernel();
    auto limiterWithMeters = ourLimiterKernel(0, false);

    std::vector<Job> jobs;
    jobs.push_back({"equalizer, 8 bells, steady", {"", ourEqualizer(), ""},
                    peer(world, lspEqualizer(), peers)});
    jobs.push_back({"compressor, RMS, −20 dB 4:1, knee 6", {"", kernelRun(compressorWithMeters), ""},
                    peer(world, lspCompressor(), peers)});
    jobs.push_back({"limiter 1×, no true peak, ceiling −1 dB (with its meters)",
                    {"", kernelRun(limiterWithMeters), ""}, peer(world, x42Limiter(), peers)});
    jobs.push_back({"limiter 8× with inter-sample peaks", {"", kernelRun(ourLimiterKernel(3, true)), ""},
                    peer(world, lspLimiter8x(), peers)});
    auto master = ourMaster();
    const size_t masterJob = jobs.size();
    jobs.push_back({"master chain, every module on",
                    {"", kernelRun(master), ""},
                    peer(world, lspMultibandStereo(), peers)});
    Lv2Peer* multibandAlone = jobs.back().peer.run ? peers.back().get() : nullptr;
    std::vector<Lv2Peer*> chain;  // equalizer, Glue, multiband, limiter, meter
    jobs.push_back({"master chain, every module on, against a chain",
                    {"", kernelRun(master), ""},
                    peerChain(world,
                              "LSP equalizer → LSP compressor M/S → LSP multiband M/S → LSP "
                              "limiter 4× → x42 EBU R128 meter",
                              {lspChainEqualizer(), lspChainGlue(), lspMultibandMidSide(),
                               lspChainLimiter(), x42Loudness()},
                              peers, chain)});
    const size_t mainJobs = jobs.size();
    jobs.push_back({"loudness meter", {"", ourLoudness(), ""}, peer(world, x42Loudness(), peers)});
    jobs.push_back({"true-peak meter", {"", ourTruePeak(), ""}, peer(world, x42TruePeak(), peers)});
    jobs.push_back({"mid/side publish", {"", ourMidSide(), ""}, {}});
    auto compressorBare = ourCompressorKernel();
    compressorBare->setAnalysisMeters(false);
    auto limiterBare = ourLimiterKernel(0, false);
    limiterBare->setAnalysisMeters(false);
    jobs.push_back({"compressor without its meters", {"", kernelRun(compressorBare), ""}, {}});
    jobs.push_back({"limiter 1× without its meters", {"", kernelRun(limiterBare), ""}, {}});

    for (Job& j : jobs)
        if (!only.empty() && j.title.find(only) == std::string::npos) j.ours.run = j.peer.run = {};

    // Settle: glides, smoothers and meters reach their steady state before timing.
    for (Job& j : jobs)
        for (Contender* c : {&j.ours, &j.peer})
            if (c->run) timeOnce(*c, s);
    for (int rep = 0; rep < reps; ++rep)
        for (Job& j : jobs)
            for (Contender* c : {&j.ours, &j.peer})
                if (c->run) c->best = std::min(c->best, timeOnce(*c, s));

    std::printf("\nns per stereo frame, best of %d reps of %.1f s, 48 kHz, %d-frame blocks\n\n",
                reps, double(frames) / kRate, kBlock);
    std::printf("| job | ours | best peer | ratio |\n|---|---|---|---|\n");
    for (size_t i = 0; i < mainJobs; ++i) printRow(jobs[i].title, jobs[i].ours, jobs[i].peer);

    // Meters the compressor and limiter compute and their peers do not: the compressor runs a
    // loudness meter and two mid/side publishes, the limiter also a true-peak meter. Their cost
    // is the kernel with them less the kernel without them.
    const Job& loud = jobs[mainJobs];
    const Job& tp = jobs[mainJobs + 1];
    const Job& ms = jobs[mainJobs + 2];
    const Job& compressorAlone = jobs[mainJobs + 3];
    const Job& limiterAlone = jobs[mainJobs + 4];
    const auto cost = [](double with, double without) {
        return std::isfinite(with) && std::isfinite(without) ? std::max(0.0, with - without)
                                                             : std::numeric_limits<double>::infinity();
    };
    Contender compressorMeters{"", {}, "", cost(jobs[1].ours.best, compressorAlone.ours.best)};
    Contender limiterMeters{"", {}, "", cost(jobs[2].ours.best, limiterAlone.ours.best)};
    std::printf("\n| meters apart | ours | peer | ratio |\n|---|---|---|---|\n");
    printRow("compressor without its loudness and mid/side meters", compressorAlone.ours,
             jobs[1].peer);
    printRow("compressor's loudness and mid/side meters", compressorMeters, loud.peer);
    printRow("limiter 1× without its loudness, true-peak and mid/side meters", limiterAlone.ours,
             jobs[2].peer);
    printRow("limiter's loudness, true-peak and mid/side meters", limiterMeters, loud.peer);
    printRow("loudness meter alone", loud.ours, loud.peer);
    printRow("true-peak meter alone", tp.ours, tp.peer);
    printRow("one mid/side publish", ms.ours, ms.peer);

    // That the peers work as our chain does: each stage's gain reduction over one more block,
    // ours (the deepest in the block) beside the peers' own meters.
    if (jobs[masterJob].ours.run) {
        master->readMeters();
        for (Job* j : {&jobs[masterJob], &jobs[masterJob + 1]})
            for (Contender* c : {&j->ours, &j->peer})
                if (c->run) c->run(s.l.data(), s.r.data(), s.ol.data(), s.orr.data(), kBlock);
        const KMMasterMeters m = master->readMeters();
        const auto db = [](const Lv2Peer* p, const char* symbol) {
            const float g = p ? p->output(symbol) : std::nanf("");
            return std::isfinite(g) && g > 0 ? 20 * std::log10(g) : std::nanf("");
        };
        const auto cell = [](float v) {
            if (!std::isfinite(v)) return std::string("-");
            char b[32];
            std::snprintf(b, sizeof b, "%.1f", double(v));
            return std::string(b);
        };
        const auto row = [&](const char* who, const std::vector<float>& v) {
            std::printf("| %s |", who);
            for (float x : v) std::printf(" %s |", cell(x).c_str());
            std::printf("\n");
        };
        std::printf(
            "\n| gain reduction in one block, dB | Glue | band 1 | band 2 | band 3 | band 4 | "
            "limiter |\n|---|---|---|---|---|---|---|\n");
        row("ours (mid or side, the deeper)", {m.glueGrDb, m.bandGrDb[0], m.bandGrDb[1],
                                               m.bandGrDb[2], m.bandGrDb[3], m.limiterGrDb});
        // LSP's bands 0, 2, 4 and 6 are the four (lspMultibandBands).
        const Lv2Peer* glue = chain.size() == 5 ? chain[1] : nullptr;
        const Lv2Peer* multiband = chain.size() == 5 ? chain[2] : nullptr;
        const Lv2Peer* limiter = chain.size() == 5 ? chain[3] : nullptr;
        const auto deeper = [&](const Lv2Peer* p, const char* a, const char* b) {
            return std::fmin(db(p, a), db(p, b));
        };
        row("peers' chain (mid or side, the deeper)",
            {deeper(glue, "rlm_m", "rlm_s"), deeper(multiband, "rlm_0m", "rlm_0s"),
             deeper(multiband, "rlm_2m", "rlm_2s"), deeper(multiband, "rlm_4m", "rlm_4s"),
             deeper(multiband, "rlm_6m", "rlm_6s"), deeper(limiter, "grlm_l", "grlm_r")});
        row("LSP multiband alone",
            {std::nanf(""), db(multibandAlone, "rlm_0"), db(multibandAlone, "rlm_2"),
             db(multibandAlone, "rlm_4"), db(multibandAlone, "rlm_6"), std::nanf("")});
        // Every band of the peers' multiband compressors is set to compress here; one that does
        // not is missed by the settings.
        bool idle = false;
        for (const char* band : {"rlm_0", "rlm_2", "rlm_4", "rlm_6"})
            idle = idle || (multibandAlone && !(db(multibandAlone, band) < -0.1f));
        for (const char* band :
             {"rlm_0m", "rlm_2m", "rlm_4m", "rlm_6m", "rlm_0s", "rlm_2s", "rlm_4s", "rlm_6s"})
            idle = idle || (multiband && !(db(multiband, band) < -0.1f));
        if (idle)
            std::fprintf(stderr,
                         "peers bench: a band of a peer's multiband compressor does not compress: "
                         "its settings miss it\n");
    }
    return 0;
}
