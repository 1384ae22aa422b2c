/*
 * Checks through a LogCapture that a line arrives formatted with its names and level, and that one
 * below the minimum is dropped.
 */
#include "Log.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

using namespace ostrel::log;

TEST(Log, FormatsWithSubsystemCategoryAndLevel) {
    LogCapture capture;
    // Overrides whatever OSTREL_LOG_LEVEL set.
    setMinimumLevel(Level::Info);
    Logger logger("com.ostrel.test", "Engine");
    logger.info("opened %d of %s", 2, "devices");
    logger.debug("dropped below the minimum level");
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].subsystem, "com.ostrel.test");
    EXPECT_EQ(lines[0].category, "Engine");
    EXPECT_EQ(lines[0].level, Level::Info);
    EXPECT_EQ(lines[0].message, "opened 2 of devices");
}
