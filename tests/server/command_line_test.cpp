// Reading of option values and the folder cut of the program's path.
#include "server/command_line.h"

#include <gtest/gtest.h>

namespace {

// Each case pins a rule of leadingNumber: leading spaces and a sign are accepted, reading stops at
// the first non-digit, text with no digits gives 0, and overflow clamps to INT32_MAX or INT32_MIN.
TEST(CommandLineValues, NumbersReadLikeAtoi) {
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {
      {"1433", 1433},
      {"-1", -1},
      {"+7", 7},
      {"12abc", 12},
      {"abc", 0},
      {"", 0},
      {"  42", 42},
      {"99999999999999999999", INT32_MAX},
      {"-99999999999999999999", INT32_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(leadingNumber(c.text), c.value) << c.text;
}

TEST(CommandLineValues, PortIsTakenAsSixteenBitsAndLaterPairsWin) {
  const char* argv[] = {"prog", "--port", "70000", "--web-port", "-1", "--port", "65537", "--data", "d"};
  const auto line = parseCommandLine(9, argv);
  ASSERT_TRUE(line);
  // The later pair wins, and its 65537 is cut to 16 bits, so 65537 - 65536 = 1; the earlier 70000
  // would have given 4464.
  EXPECT_EQ(line->port, 1);
  EXPECT_EQ(line->webPort, -1);
  EXPECT_EQ(line->dataDir, "d");
  EXPECT_TRUE(line->propertiesPath.empty());
}

// Either '/' or '\\' counts as a separator, and a name with neither yields ".".
TEST(CommandLineValues, FolderOfCutsBeforeTheLastSeparator) {
  EXPECT_EQ(folderOf("/opt/brim/bin/brimwhirl-server"), "/opt/brim/bin");
  EXPECT_EQ(folderOf("C:\\brim\\server.exe"), "C:\\brim");
  EXPECT_EQ(folderOf("brimwhirl-server"), ".");
}

}  // namespace
