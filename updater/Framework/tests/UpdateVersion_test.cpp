/*
 * Checks the sign that compareVersions returns for pairs of version texts. Each pair is compared
 * both ways round, so an order that holds in one direction only is caught.
 */
#include <gtest/gtest.h>

#include "UpdateVersion.h"

namespace ostrel::update {
namespace {

struct Case {
    const char* older;
    const char* newer;
};

TEST(UpdateVersion, OrdersAsPeopleReadThem) {
    // Numbers compare by value, so 1.9 is older than 1.10, and a suffix marks an earlier stage:
    // 1.1b1 is older than 1.1. The last pair does not fit in 64 bits.
    const Case cases[] = {
        {"1.0", "1.1"},      {"1.9", "1.10"},     {"1.0", "1.0.1"},    {"1.0.9", "1.1b1"},
        {"1.1b1", "1.1"},    {"1.1a2", "1.1b1"},  {"1.1-beta", "1.1"}, {"1.1b2", "1.1b10"},
        {"1.1b1", "1.1.1"},  {"0.9", "10"},       {"2.0 (12)", "2.0 (13)"},
        {"99999999999999999999", "100000000000000000000"},
    };
    for (const auto& c : cases) {
        EXPECT_LT(compareVersions(c.older, c.newer), 0) << c.older << " < " << c.newer;
        EXPECT_GT(compareVersions(c.newer, c.older), 0) << c.newer << " > " << c.older;
    }
}

TEST(UpdateVersion, SameVersionWrittenDifferently) {
    // Missing zeros at the end, leading zeros, letter case and the kind of separator make no
    // difference.
    const Case cases[] = {{"1.0", "1.0"}, {"1.0", "1.0.0"}, {"1.01", "1.1"}, {"1.0B1", "1.0b1"}, {"1-2", "1.2"}, {"", ""}};
    for (const auto& c : cases) {
        EXPECT_EQ(compareVersions(c.older, c.newer), 0) << c.older << " == " << c.newer;
        EXPECT_EQ(compareVersions(c.newer, c.older), 0) << c.newer << " == " << c.older;
    }
}

}  // namespace
}  // namespace ostrel::update
