#pragma once
// The smallest of the last `window` values pushed (of all pushed since the last restart while
// there are fewer), by the van Herk / Gil-Werman scheme: the stream is cut into blocks of
// `window` values; a window ending at position p of a block is the block's running minimum up to
// p and the previous block's minimum from p + 1 to its end, which is computed backwards once the
// block is complete. Three comparisons per value whatever the data, no data-dependent loop; the
// result is exactly the minimum. prepare() allocates; the rest runs on the render thread.
#include <algorithm>
#include <cmath>
#include <vector>

namespace ostrel::dsp {

class SlidingMinimum {
public:
    // Room for windows up to maxWindow values; restarts with a window of 1.
    void prepare(int maxWindow)
    {
        capacity_ = std::max(1, maxWindow);
        block_.assign(size_t(capacity_), 0.f);
        suffix_.assign(size_t(capacity_) + 1, HUGE_VALF);
        restart(1);
    }

    // Forgets every value and takes a window of 1 .. capacity values.
    void restart(int window)
    {
        window_ = std::clamp(window, 1, capacity_);
        at_ = 0;
        prefix_ = HUGE_VALF;
        std::fill(suffix_.begin(), suffix_.begin() + window_ + 1, HUGE_VALF);
    }

    int window() const { return window_; }

    // The state push() works on, for a loop that keeps it in registers: take it with cursor(),
    // push through it, and hand it back with store() before the instance is used again.
    struct Cursor {
        float* block;
        float* suffix;
        int window, at;
        float prefix;

        // Adds a value and returns the minimum of the window that ends with it.
        float push(float v)
        {
            prefix = at == 0 ? v : std::min(prefix, v);
            block[at] = v;
            const float m = std::min(suffix[at + 1], prefix);
            if (++at == window) {
                float s = HUGE_VALF;
                for (int i = window - 1; i >= 0; --i) suffix[i] = s = std::min(block[i], s);
                at = 0;
            }
            return m;
        }
    };

    Cursor cursor() { return {block_.data(), suffix_.data(), window_, at_, prefix_}; }
    void store(const Cursor& c)
    {
        at_ = c.at;
        prefix_ = c.prefix;
    }

    // Adds a value and returns the minimum of the window that ends with it.
    float push(float v)
    {
        Cursor c = cursor();
        const float m = c.push(v);
        store(c);
        return m;
    }

    // Takes over another instance's values (same capacity). Render thread.
    void copyFrom(const SlidingMinimum& o)
    {
        window_ = o.window_;
        at_ = o.at_;
        prefix_ = o.prefix_;
        std::copy(o.block_.begin(), o.block_.begin() + window_, block_.begin());
        std::copy(o.suffix_.begin(), o.suffix_.begin() + window_ + 1, suffix_.begin());
    }

    // Whether the next pushes give the same minima as in `o`.
    bool sameAs(const SlidingMinimum& o) const
    {
        if (window_ != o.window_ || at_ != o.at_ || (at_ > 0 && prefix_ != o.prefix_)) return false;
        return std::equal(block_.begin(), block_.begin() + at_, o.block_.begin()) &&
               std::equal(suffix_.begin() + at_ + 1, suffix_.begin() + window_ + 1,
                          o.suffix_.begin() + at_ + 1);
    }

private:
    std::vector<float> block_;   // the current block's values
    std::vector<float> suffix_;  // the previous block's minima from each position to its end
    int capacity_ = 1, window_ = 1, at_ = 0;
    float prefix_ = HUGE_VALF;  // the current block's running minimum
};

}  // namespace ostrel::dsp
