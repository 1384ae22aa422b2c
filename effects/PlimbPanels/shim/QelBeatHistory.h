#pragma once
// Beat history: the musical position of each column of a scrolling display, kept beside the
// column's values so that a beat grid can be drawn under them later, and the bar labels such a
// grid places. Plain records; the user interface thread writes and reads them.
#include <cstdint>

// The musical position of one column. `bar` is not-a-number when there was no transport
// position for it.
struct QelBeatStamp {
    double bar = 0;
    int8_t numerator = 4;
    int8_t denominator = 4;
};

// A ring of stamps owned by whoever fills it: `capacity` is a power of two (0 when the memory
// could not be had), stamp n of `total` lies at n & (capacity - 1).
struct QelBeatTrack {
    QelBeatStamp* stamps = nullptr;
    uint32_t capacity = 0;
    uint64_t total = 0;  // stamps ever written
};

// One bar line's label of a beat grid: its x in points and its bar number.
struct QelBeatLabel {
    float x = 0;
    int32_t bar = 0;
};
