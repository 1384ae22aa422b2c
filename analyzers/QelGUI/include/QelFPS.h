#pragma once
// Frame-rate average: the mean of the instantaneous rates 1/dt over at least `interval` seconds,
// reported once per interval. Not thread-safe; one averager per caller.
#include <cstdint>
#include <memory>

#include "QelGUIExport.h"

struct QELGUI_API QelFPS {
    float interval;      // seconds per report
    float rateSum = 0;   // sum of instantaneous rates in the current interval
    int32_t readings = 0;
    float remaining;     // seconds left in the interval
    double lastTime = 0; // time of the previous reading, seconds
    bool hasLastTime = false;

    explicit QelFPS(float intervalSeconds) : interval(intervalSeconds), remaining(intervalSeconds) {}

    // One reading at time t (seconds). The first reading only starts the clock. A reading that is
    // not later than the previous one (dt <= 0), whose rate 1/dt overflows, or whose time is not
    // finite gives no rate and is skipped, so the average never holds an infinity. When the interval is used up, *out becomes the mean rate
    // and a new interval starts; otherwise *out is left as it was.
    void getFPS(double t, float* out);
};

// The averager as an object for interface code: interval 0.3 s.
class QELGUI_API QelFPSWrapper {
public:
    QelFPSWrapper();
    ~QelFPSWrapper();
    QelFPSWrapper(const QelFPSWrapper&) = delete;
    QelFPSWrapper& operator=(const QelFPSWrapper&) = delete;

    // The report of one reading at time t: 0 unless the reading completes an interval.
    float get_fps(double t);

    QelFPS& fps() { return *fps_; }

private:
    std::unique_ptr<QelFPS> fps_;
};
