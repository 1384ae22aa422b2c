// Every plug-in's parameter table keeps the contract of KMParamInfo.h: rows found again through
// their addresses, no row where there is no address, defaults inside their ranges, value texts
// that match their counts. The rows whose values matter to users and stored files are checked by
// each plug-in's own table test.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "KMCompressor.h"
#include "KMLimiter.h"
#include "KMMaster.h"
#include "KMParamInfo.h"
#include "KMQ.h"
#include "KMShaper.h"

namespace {

struct Table {
    const char* name;
    int count;
    const KMParamInfo* (*at)(int index);
    const KMParamInfo* (*forAddress)(uint32_t address);
    uint32_t addressLimit;  // no row at this address or any above it
};

const Table kTables[] = {
    {"Q", int(KMQParamCountGet()), [](int i) { return KMQParamInfoAt(uint32_t(i)); },
     KMQParamInfoForAddress, KMQBandAddress(KMQBandCount, 0)},
    {"Compressor", KMCompressorParamCountGet(),
     [](int i) { return KMCompressorParamInfoAt(uint32_t(i)); }, KMCompressorParamInfoForAddress,
     KMCompressorAddressLimit},
    {"Limiter", KMLimiterParamCountGet(), [](int i) { return KMLimiterParamInfoAt(uint32_t(i)); },
     KMLimiterParamInfoForAddress, KMLimiterAddressLimit},
    {"Master", KMMasterParamCountGet(),
     [](int i) -> const KMParamInfo* { return KMMasterParamInfoAt(i); },
     [](uint32_t a) -> const KMParamInfo* { return KMMasterParamInfoForAddress(a); },
     KMMasterAddressLimit},
    {"Shaper", KMShaperParamCountGet(), [](int i) { return KMShaperParamInfoAt(uint32_t(i)); },
     // The shaper's address is its row's index.
     [](uint32_t a) { return KMShaperParamInfoAt(a); }, KMShaperAddressLimit},
};

void PrintTo(const Table& t, std::ostream* os) { *os << t.name; }

class KMParamTables : public ::testing::TestWithParam<Table> {};

std::vector<std::string> valueTexts(const char* list) {
    std::vector<std::string> out(1);
    for (const char* c = list; *c; ++c) {
        if (*c == ',')
            out.emplace_back();
        else
            out.back() += *c;
    }
    return out;
}

TEST_P(KMParamTables, EveryRowIsFoundAgainThroughItsAddressAndNoOtherAddressHasOne) {
    const Table& t = GetParam();
    ASSERT_GT(t.count, 0);
    EXPECT_EQ(t.at(t.count), nullptr);
    EXPECT_EQ(t.at(t.count + 1000), nullptr);

    std::set<uint32_t> addresses;
    std::set<std::string> identifiers;
    for (int i = 0; i < t.count; ++i) {
        const KMParamInfo* row = t.at(i);
        ASSERT_NE(row, nullptr) << t.name << " row " << i;
        EXPECT_TRUE(addresses.insert(row->address).second) << t.name << " " << row->address;
        ASSERT_NE(row->identifier, nullptr) << t.name << " " << row->address;
        ASSERT_NE(row->name, nullptr) << t.name << " " << row->address;
        EXPECT_STRNE(row->identifier, "") << t.name << " " << row->address;
        EXPECT_STRNE(row->name, "") << t.name << " " << row->address;
        EXPECT_TRUE(identifiers.insert(row->identifier).second) << t.name << " " << row->identifier;
        EXPECT_LT(row->address, t.addressLimit) << t.name << " " << row->identifier;
        EXPECT_EQ(t.forAddress(row->address), row) << t.name << " " << row->identifier;
    }
    for (uint32_t a = 0; a < t.addressLimit + 1000; ++a) {
        if (addresses.count(a)) continue;
        EXPECT_EQ(t.forAddress(a), nullptr) << t.name << " " << a;
    }
    EXPECT_EQ(t.forAddress(UINT32_MAX), nullptr) << t.name;
}

TEST_P(KMParamTables, DefaultsLieInsideTheirRangesAndFlagsAreBooleans) {
    const Table& t = GetParam();
    const std::set<uint32_t> units = {
        KMParamUnitGeneric,      KMParamUnitIndexed,        KMParamUnitBoolean,  KMParamUnitPercent,
        KMParamUnitHertz,        KMParamUnitMidiNoteNumber, KMParamUnitDecibels, KMParamUnitDegrees,
        KMParamUnitMilliseconds, KMParamUnitRatio,
    };
    for (int i = 0; i < t.count; ++i) {
        const KMParamInfo* row = t.at(i);
        ASSERT_NE(row, nullptr);
        EXPECT_TRUE(std::isfinite(row->minValue) && std::isfinite(row->maxValue) &&
                    std::isfinite(row->defaultValue))
            << t.name << " " << row->identifier;
        EXPECT_LT(row->minValue, row->maxValue) << t.name << " " << row->identifier;
        EXPECT_LE(row->minValue, row->defaultValue) << t.name << " " << row->identifier;
        EXPECT_LE(row->defaultValue, row->maxValue) << t.name << " " << row->identifier;
        EXPECT_TRUE(units.count(row->unit)) << t.name << " " << row->identifier << " " << row->unit;
        EXPECT_LE(row->logarithmic, 1u) << t.name << " " << row->identifier;
        EXPECT_LE(row->inPresets, 1u) << t.name << " " << row->identifier;
        // A logarithmic control needs a range above 0.
        if (row->logarithmic) {
            EXPECT_GT(row->minValue, 0.f) << t.name << " " << row->identifier;
        }
        if (row->unit == KMParamUnitBoolean) {
            EXPECT_TRUE(row->minValue == 0.f && row->maxValue == 1.f)
                << t.name << " " << row->identifier;
        }
    }
}

TEST_P(KMParamTables, ValueTextsNameEveryIndexOfTheirRange) {
    const Table& t = GetParam();
    for (int i = 0; i < t.count; ++i) {
        const KMParamInfo* row = t.at(i);
        ASSERT_NE(row, nullptr);
        if (row->valueCount == 0) {
            EXPECT_EQ(row->valueStrings, nullptr) << t.name << " " << row->identifier;
            continue;
        }
        ASSERT_NE(row->valueStrings, nullptr) << t.name << " " << row->identifier;
        const std::vector<std::string> texts = valueTexts(row->valueStrings);
        EXPECT_EQ(int(texts.size()), row->valueCount) << t.name << " " << row->identifier;
        for (const std::string& text : texts)
            EXPECT_FALSE(text.empty()) << t.name << " " << row->identifier;
        EXPECT_EQ(row->unit, uint32_t(KMParamUnitIndexed)) << t.name << " " << row->identifier;
        EXPECT_EQ(row->minValue, 0.f) << t.name << " " << row->identifier;
        EXPECT_EQ(row->maxValue + 1.f, float(row->valueCount)) << t.name << " " << row->identifier;
        EXPECT_EQ(row->defaultValue, std::round(row->defaultValue))
            << t.name << " " << row->identifier;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryTable, KMParamTables, ::testing::ValuesIn(kTables),
                         [](const ::testing::TestParamInfo<Table>& p) {
                             return std::string(p.param.name);
                         });

}  // namespace
