/*
 * Packs raw font tables into one file in memory: a header, a directory, then the table bytes, each
 * padded to four. With an Avenir match, the em size and vertical metrics are rewritten first, so
 * the directory's checksums cover the changed bytes. The list comes in by value, so the caller's
 * tables stay as they were.
 */
#include "QelSfnt.h"

#include <algorithm>
#include <cmath>

namespace {

// No bounds check: the caller must know that at + 1 lies inside the data.
uint16_t read16(const std::vector<uint8_t>& d, size_t at) {
    return uint16_t(d[at] << 8 | d[at + 1]);
}

void write16(std::vector<uint8_t>& d, size_t at, int value) {
    const uint16_t v = uint16_t(int16_t(value));
    d[at] = uint8_t(v >> 8);
    d[at + 1] = uint8_t(v);
}

void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v >> 16);
    put16(out, v & 0xFFFF);
}

}  // namespace

uint32_t qelSfntChecksum(const uint8_t* data, size_t length) {
    uint32_t sum = 0;
    for (size_t i = 0; i < length; i += 4) {
        uint32_t word = 0;
        // Bytes past the end count as zero: 0 0 0 1 2 sums the words 0x00000001 and 0x02000000.
        for (size_t k = 0; k < 4; ++k) word = word << 8 | (i + k < length ? data[i + k] : 0);
        sum += word;
    }
    return sum;
}

std::optional<std::vector<uint8_t>> qelSfntBuild(std::vector<QelSfntTable> tables,
                                                 const QelAvenirMatch* match) {
    if (tables.empty()) return std::nullopt;
    // Tag order also puts head before hhea, so the new em size is known when hhea is reached.
    std::stable_sort(tables.begin(), tables.end(),
                     [](const QelSfntTable& a, const QelSfntTable& b) { return a.tag < b.tag; });

    if (match) {
        int unitsPerEm = 0;  // the rewritten value; 0 while head was not adjusted
        for (auto& t : tables) {
            if (t.tag == qelSfntTag("head") && t.data.size() >= 54) {
                // A larger em draws the same outlines smaller: 1000 units at scale 0.95 become
                // 1053.
                const long scaled = std::lround(double(read16(t.data, 18)) / match->scale);
                unitsPerEm = int(std::min<long>(scaled, 16384));
                write16(t.data, 18, unitsPerEm);
            } else if (t.tag == qelSfntTag("hhea") && t.data.size() >= 36 && unitsPerEm >= 1) {
                const double u = unitsPerEm;
                write16(t.data, 4, int(std::lround(match->ascent * u)));
                write16(t.data, 6, -int(std::lround(match->descent * u)));
                write16(t.data, 8, int(std::lround(match->leading * u)));
            }
        }
    }

    auto has = [&](const char* tag) {
        return std::any_of(tables.begin(), tables.end(),
                           [&](const QelSfntTable& t) { return t.tag == qelSfntTag(tag); });
    };
    uint32_t version;
    if (has("glyf"))
        version = 0x00010000;
    else if (has("CFF "))
        version = 0x4F54544F;  // 'OTTO': CFF outlines
    else
        return std::nullopt;

    const uint32_t n = uint32_t(tables.size());
    uint32_t e = 0;
    while ((2u << e) <= n) ++e;  // the largest e with 2^e <= n
    // Ten tables give e = 3, a search range of 128 and a remainder of 160 - 128 = 32.
    const uint32_t searchRange = 16u << e;

    std::vector<uint8_t> out;
    put32(out, version);
    put16(out, n);
    put16(out, searchRange);
    put16(out, e);
    put16(out, 16 * n - searchRange);
    uint32_t offset = 12 + 16 * n;
    for (const auto& t : tables) {
        put32(out, t.tag);
        put32(out, qelSfntChecksum(t.data.data(), t.data.size()));
        put32(out, offset);
        put32(out, uint32_t(t.data.size()));
        // The recorded length is unpadded but the offset moves by the padded one (5 bytes take 8),
        // matching the zero fill below.
        offset += (uint32_t(t.data.size()) + 3) & ~3u;
    }
    for (const auto& t : tables) {
        out.insert(out.end(), t.data.begin(), t.data.end());
        out.resize((out.size() + 3) & ~size_t(3), 0);
    }
    return out;
}
