#pragma once
// Rebuilding a complete SFNT font file (TrueType or CFF OpenType) from its tables, so nanovg can
// load one face of any font file from memory, optionally with the Avenir adjustment that lines
// the face up with the system font. Pure functions, no I/O.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

struct QelSfntTable {
    uint32_t tag = 0;  // four characters, big-endian ('head' = 0x68656164)
    std::vector<uint8_t> data;
};

// Renders an Avenir face at `scale` of its size with the system font's vertical metrics
// (`ascent`, `descent`, `leading` per unit of font size).
struct QelAvenirMatch {
    double scale = 0.95;
    double ascent = 0, descent = 0, leading = 0;
};

constexpr uint32_t qelSfntTag(const char t[5]) {
    return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 |
           uint32_t(uint8_t(t[2])) << 8 | uint32_t(uint8_t(t[3]));
}

// The OpenType table checksum: the sum modulo 2^32 of the data read as big-endian 32-bit words,
// the last word padded with zero bytes.
uint32_t qelSfntChecksum(const uint8_t* data, size_t length);

// The font file for `tables` (sorted by tag here), or nothing when the list is empty or holds
// neither a 'glyf' nor a 'CFF ' table. With `match`, units-per-em in 'head' (when it is at least
// 54 bytes) becomes min(round(upem / scale), 16384) and 'hhea' (at least 36 bytes, after such a
// 'head') gets the matched ascender, descender and line gap; head's checksum adjustment stays.
std::optional<std::vector<uint8_t>> qelSfntBuild(std::vector<QelSfntTable> tables,
                                                 const QelAvenirMatch* match);
