#pragma once
// ostrel::dsp::KernelParams: a kernel's parameter values by address (0 .. Slots - 1, at most 32)
// over its KMParamInfo table, with the host's linear ramps.
//
// Threads: set() and get() on any thread; ramp() and update() on the render thread, which alone
// owns `current`; construction never while rendering. Lock-free and allocation-free. Values are
// clamped to their row on the way in (NaN takes the row's default); addresses without a row are
// ignored and read as 0.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>

#include "KMParamInfo.h"

namespace ostrel::dsp {

template <int Slots, const KMParamInfo* (*Lookup)(uint32_t)>
struct KernelParams {
    static_assert(Slots > 0 && Slots <= 32, "one change bit per address");

    std::atomic<float> target[Slots];  // the last value set, any thread
    float current[Slots];              // the value in use, render thread
    float step[Slots];                 // per frame while a ramp runs
    uint32_t rampLeft[Slots];          // frames of the ramp still to run
    uint32_t rampMask = 0;             // addresses whose ramp runs, render thread
    std::atomic<uint32_t> changeMask{0};

    // Every address at its row's default.
    KernelParams() noexcept {
        for (int a = 0; a < Slots; ++a) {
            const KMParamInfo* row = Lookup(uint32_t(a));
            const float v = row ? row->defaultValue : 0.f;
            target[a].store(v, std::memory_order_relaxed);
            current[a] = v;
            step[a] = 0.f;
            rampLeft[a] = 0;
        }
    }

    static float sanitise(uint32_t address, float value) noexcept {
        const KMParamInfo* row = Lookup(address);
        if (!row) return 0.f;
        if (std::isnan(value)) return row->defaultValue;
        return std::min(row->maxValue, std::max(row->minValue, value));
    }

    // Stores the value and flags the address; update() takes it up at once, ending any ramp.
    void set(uint32_t address, float value) noexcept {
        if (!Lookup(address)) return;
        target[address].store(sanitise(address, value), std::memory_order_relaxed);
        changeMask.fetch_or(1u << address, std::memory_order_acq_rel);
    }

    float get(uint32_t address) const noexcept {
        if (!Lookup(address)) return 0.f;
        return target[address].load(std::memory_order_relaxed);
    }

    // Render thread: a linear ramp to `value` over `frames` when `continuous`, else the value at
    // once. True when the value was taken at once (whatever the caller derived from it is stale);
    // false also for an address without a row.
    bool ramp(uint32_t address, float value, uint32_t frames, bool continuous) noexcept {
        if (!Lookup(address)) return false;
        const float v = sanitise(address, value);
        target[address].store(v, std::memory_order_relaxed);
        changeMask.fetch_and(~(1u << address), std::memory_order_acq_rel);
        if (continuous && frames > 0) {
            step[address] = (v - current[address]) / float(frames);
            rampLeft[address] = frames;
            rampMask |= 1u << address;
            return false;
        }
        current[address] = v;
        rampLeft[address] = 0;
        rampMask &= ~(1u << address);
        return true;
    }

    // Render thread, once a slice of `frames` frames: takes up values set since the last call and
    // advances running ramps (a ramp lands exactly on its target). True when any value changed.
    bool update(int frames) noexcept {
        // Nothing set and no ramp running: every value is where it was (a relaxed look first
        // keeps the read-modify-write off the common path).
        uint32_t mask = changeMask.load(std::memory_order_relaxed);
        if (mask == 0 && rampMask == 0) return false;
        if (mask != 0) mask = changeMask.exchange(0, std::memory_order_acq_rel);
        bool changed = false;
        uint32_t ramping = 0;
        const uint32_t n = uint32_t(std::max(frames, 0));
        for (uint32_t a = 0; a < uint32_t(Slots); ++a) {
            if (mask & (1u << a)) rampLeft[a] = 0;
            const float t = target[a].load(std::memory_order_relaxed);
            if (rampLeft[a] > 0) {
                const uint32_t advance = std::min(n, rampLeft[a]);
                const bool ends = rampLeft[a] <= n;
                current[a] += float(advance) * step[a];
                rampLeft[a] -= advance;
                if (ends) {
                    current[a] = t;
                    rampLeft[a] = 0;
                }
                current[a] = sanitise(a, current[a]);
                changed = true;
                if (rampLeft[a] > 0) ramping |= 1u << a;
            } else if (current[a] != t || std::isnan(current[a]) || std::isnan(t)) {
                current[a] = t;
                changed = true;
            }
        }
        rampMask = ramping;
        return changed;
    }
};

}  // namespace ostrel::dsp
