// The soak tool end to end: a few players for a few seconds against the real
// server it starts itself. Its report must show the server and the players:
// a line per interval with the resident size and descriptors read from
// /proc, sessions played to their close, none closed by the server, and a
// clean stop.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct SoakRun {
  int exitCode = -1;
  std::string output;
};

SoakRun runSoak(const std::string& arguments) {
  SoakRun run;
  const std::string command = std::string(BRIM_SOAK_BINARY) + " " + arguments + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  const int status = ::pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The report's interval lines: those that start with the seconds.
std::vector<std::vector<double>> intervalLines(const std::string& output) {
  std::vector<std::vector<double>> lines;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<double> values;
    double v;
    while (fields >> v) values.push_back(v);
    if (values.size() == 14) lines.push_back(values);
  }
  return lines;
}

TEST(Soak, AFewPlayersPlayWholeSessionsAndTheServerIsWatched) {
  const SoakRun run = runSoak("--server " BRIM_SERVER_BINARY " --players 3 --minutes 0.4 --interval 6 --robot-delay 1");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const auto lines = intervalLines(run.output);
  ASSERT_GE(lines.size(), 3u) << run.output;
  int64_t done = 0;
  for (const auto& l : lines) {
    EXPECT_GT(l[1], 1.0) << "resident MB\n" << run.output;
    EXPECT_GT(l[2], 3.0) << "descriptors\n" << run.output;
    EXPECT_EQ(l[10], 0) << "closed by the server\n" << run.output;
    done += static_cast<int64_t>(l[9]);
  }
  EXPECT_GE(done, 3) << run.output;
  EXPECT_NE(run.output.find("# server stopped with exit code 0"), std::string::npos) << run.output;
}

TEST(Soak, ABadCommandLineIsRefused) {
  for (const char* arguments : {"", "--players 3", "--server x --attach 1 --port 2", "--server x --players 0",
                                "--server x --minutes 100000", "--server x --bogus 1"}) {
    EXPECT_EQ(runSoak(arguments).exitCode, 2) << arguments;
  }
}

}  // namespace
