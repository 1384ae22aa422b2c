#pragma once
// The equalizer panel's spectrum analyser: on the main thread it pulls the newest frames of the
// kernel's output or input tap through the panel context, windows them (periodic Hann),
// transforms them, smooths the magnitudes (instant rise, a fall per 1/120 s) with an optional
// peak hold falling 12 dB per second, and draws the result behind the equalizer's curves.
//
// A Spectrum is sized once per size change (updateSpectrum rebuilds it when `size` differs from
// its window); after that nothing here allocates, as long as the display curves are drawn at the
// same number of points. Frames the tap has not moved (same frames, same split flag) are not
// analysed again. Main thread only.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "PanelContext.h"
#include "PelmarFft.h"
#include "QGraph.h"
#include "nanovg.h"

namespace ostrel::app::panels::q {

inline constexpr float kSpectrumStartDb = -96;

// A display outline cut into pieces: points x, y (graph points) and where each piece starts; piece
// k runs from starts[k] to starts[k + 1], both included.
struct Outline {
    std::vector<float> x, y;
    std::vector<size_t> starts;
    std::vector<float> points, cuts;  // scratch: the outline's own y, the cuts in device pixels
};

// One analyser state; the panel sets size, release, hold, tilt and floor every frame.
struct Spectrum {
    int size = 2048;                 // FFT length N: 1024, 2048 or 4096
    float release = 0.92f;           // fall factor per 1/120 s
    bool hold = false;               // peak hold on
    double lastTime = 0;             // context seconds of the last analysis (0: none yet)
    std::vector<float> peak;         // N/2, held peak, dB
    std::vector<float> window;       // N, periodic Hann
    std::vector<float> left, right;  // N each, the newest tap frames
    std::vector<float> magnitude;    // N/2, smoothed linear magnitude of (L + R) / 2
    std::vector<float> level;        // N/2, the same in dB
    std::vector<float> frame;        // N, windowed transform input
    std::vector<float> re, im;       // N/2 + 1 each, transform output
    std::shared_ptr<pelmar::dsp::Fft> fft;
    uint64_t hash = 0;                                 // change hash of the last analysed frames
    bool valid = false;                                // an analysis exists
    bool steady = false;                               // the last analysis left nothing falling
    std::vector<float> magnitudeLeft, magnitudeRight;  // N/2 each, split analysis
    std::vector<float> levelLeft, levelRight;          // N/2 each, dB
    bool split = false;                                // the last analysis was split
    std::vector<float> outlineCurve, leftCurve, rightCurve, peakCurve;  // display points
    Outline outline;            // the drawn outline's pieces
    double sampleRate = 44100;  // of the last analysis
    float tilt = 0;             // display tilt, dB per octave about 1 kHz
    float floor = -96;          // lowest displayed level, dB
};

// Analyses the newest frames of the output tap (output true) or the input tap; returns the
// frames the tap delivered (0: none, and the state is left as it was), whether or not it analysed.
size_t updateSpectrum(PanelContext& ctx, Spectrum& spectrum, bool output, bool split);

// Resamples a dB curve of N/2 bins onto `points` log-spaced frequencies from lowHz to highHz into
// out (-96 where there is nothing to show), tilted about 1 kHz and held to the state's floor.
void spectrumCurveInto(const Spectrum& spectrum, const std::vector<float>& levels, int points,
                       double lowHz, double highHz, std::vector<float>& out);
// The same for the summed level curve, into a new vector.
std::vector<float> spectrumCurve(const Spectrum& spectrum, int points, double lowHz, double highHz);

// Draws a valid state into the layout's graph: a gradient fill under the outline and its line
// (the left and right curves when split is asked for and the last analysis was split), the held
// peak for the output state. faint: the input state, drawn lighter. Fill and lines come in pieces
// across the graph, so that the frame comparer repaints only the pieces that moved.
void drawSpectrum(NVGcontext* vg, const Layout& layout, Spectrum& spectrum, bool faint, bool split);

}  // namespace ostrel::app::panels::q
