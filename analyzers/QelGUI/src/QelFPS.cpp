#include "QelFPS.h"

#include <cmath>

void QelFPS::getFPS(double t, float* out) {
    if (!std::isfinite(t)) return;
    if (!hasLastTime) {
        hasLastTime = true;
        lastTime = t;
        return;
    }
    const float dt = float(t - lastTime);
    lastTime = t;
    const float rate = 1 / dt;
    // No rate from a repeated or earlier time, nor from one so close that 1/dt overflows.
    if (!(dt > 0) || !std::isfinite(rate)) return;
    remaining -= dt;
    rateSum += rate;
    readings += 1;
    if (remaining <= 0) {
        *out = rateSum / float(readings);
        remaining = interval;
        rateSum = 0;
        readings = 0;
    }
}

QelFPSWrapper::QelFPSWrapper() : fps_(std::make_unique<QelFPS>(0.3f)) {}
QelFPSWrapper::~QelFPSWrapper() = default;

float QelFPSWrapper::get_fps(double t) {
    float out = 0;
    fps_->getFPS(t, &out);
    return out;
}
