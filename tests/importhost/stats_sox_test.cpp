// importhost stats against sox's stats effect on the same files: each level
// figure that both print (DC offset, Min level, Max level, Pk lev dB, RMS lev
// dB), for every column, must agree to the precision sox prints. The files
// are written here with the AIFF writer, with integer samples of known values,
// so that sox's dither plays no part. Skips where sox is missing, and under
// Windows (sox is a Linux program there).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "aiff_writer.h"
#include "support/plugin.h"
#include "support/temp_dir.h"

namespace aiff_test {
namespace {

namespace fs = std::filesystem;

constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 44100.0;
constexpr uint32_t kFrames = 44100;

#if defined(_WIN32)
TEST(StatsCommand, AgreesWithSox) { GTEST_SKIP() << "sox is a Linux program"; }
#else
// What the command printed on stdout, and whether it exited with 0.
bool Capture(const std::string& command, std::string& out) {
  out.clear();
  FILE* pipe = popen((command + " 2>&1 </dev/null").c_str(), "r");
  if (pipe == nullptr) return false;
  char chunk[4096];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, got);
  return pclose(pipe) == 0;
}

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// A table in sox's stats layout: a label, then one value per column. Only the
// rows whose values are all numbers (or -inf/inf) are kept.
std::map<std::string, std::vector<double> > ParseTable(const std::string& text) {
  std::map<std::string, std::vector<double> > rows;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string word;
    std::string label;
    std::vector<double> values;
    bool numbers = true;
    while (words >> word) {
      if (word == "-inf" || word == "inf") {
        values.push_back(word[0] == '-' ? -std::numeric_limits<double>::infinity()
                                        : std::numeric_limits<double>::infinity());
        continue;
      }
      char* end = nullptr;
      const double value = std::strtod(word.c_str(), &end);
      if (end != word.c_str() && *end == '\0') {
        values.push_back(value);
      } else if (values.empty()) {
        label += (label.empty() ? "" : " ") + word;
      } else {
        numbers = false;
      }
    }
    if (numbers && !values.empty()) rows[label] = values;
  }
  return rows;
}

struct Signal {
  const char* name;
  int16_t channels;
  int16_t bits;
  // The integer sample of (frame, channel), as the writer takes it.
  std::function<int32_t(uint32_t, uint32_t)> sample;
};

int32_t Round(double value) { return static_cast<int32_t>(std::lround(value)); }

TEST(StatsCommand, AgreesWithSox) {
  std::string ignored;
  if (!Capture("command -v sox", ignored)) GTEST_SKIP() << "sox is not installed";
  const double minus6 = std::pow(10.0, -6.0 / 20.0);
  // The figures the issue names, in 16-bit, plus 24- and 8-bit files so that
  // each integer width is scaled as sox scales it.
  const std::array<Signal, 7> signals = {{
      {"full-scale square", 2, 16,
       [](uint32_t f, uint32_t c) {
         const bool high = (f / 50) % 2 == c;
         return high ? 32767 : -32768;
       }},
      {"-6 dBFS sine", 1, 16,
       [&](uint32_t f, uint32_t) {
         return Round(32767.0 * minus6 * std::sin(2.0 * kPi * 1000.0 * f / kRate));
       }},
      {"silence", 2, 16, [](uint32_t, uint32_t) { return 0; }},
      {"DC offset", 1, 16,
       [](uint32_t f, uint32_t) {
         return 8192 + Round(4000.0 * std::sin(2.0 * kPi * 440.0 * f / kRate));
       }},
      {"one dead channel", 2, 16,
       [](uint32_t f, uint32_t c) {
         return c == 1 ? 0 : Round(23000.0 * std::sin(2.0 * kPi * 440.0 * f / kRate));
       }},
      {"24-bit, DC offset and a quiet channel", 3, 24,
       [](uint32_t f, uint32_t c) {
         const double tone = std::sin(2.0 * kPi * 100.0 * (c + 1) * f / kRate);
         return c == 2 ? Round(-300000.0 + 1000.0 * tone) : Round(8388607.0 * 0.7 * tone);
       }},
      {"8-bit full scale", 1, 8, [](uint32_t f, uint32_t) { return f % 2 ? 127 : -128; }},
  }};
  const fs::path importhost = ExecutableDir() / "importhost";
  for (const Signal& signal : signals) {
    SCOPED_TRACE(signal.name);
    std::vector<int32_t> samples;
    for (uint32_t f = 0; f < kFrames; ++f) {
      for (uint32_t c = 0; c < static_cast<uint32_t>(signal.channels); ++c) {
        samples.push_back(signal.sample(f, c));
      }
    }
    const fs::path file = TempPath("stats.aif");
    aiffwriter::WriteFile(file, aiffwriter::AiffBuilder("AIFF")
                                    .Comm(signal.channels, kFrames, signal.bits, kRate)
                                    .Ssnd(aiffwriter::EncodeBigEndian(
                                        samples, static_cast<uint32_t>(signal.bits / 8)))
                                    .Build());
    std::string ours;
    std::string theirs;
    ASSERT_TRUE(Capture(Quoted(importhost) + " stats " + Quoted(file), ours)) << ours;
    ASSERT_TRUE(Capture("sox " + Quoted(file) + " -n stats", theirs)) << theirs;
    const auto our_rows = ParseTable(ours);
    const auto sox_rows = ParseTable(theirs);
    // Decimals sox prints for each figure.
    const std::array<std::pair<const char*, int>, 5> figures = {{{"DC offset", 6},
                                                                 {"Min level", 6},
                                                                 {"Max level", 6},
                                                                 {"Pk lev dB", 2},
                                                                 {"RMS lev dB", 2}}};
    for (const auto& [label, decimals] : figures) {
      SCOPED_TRACE(label);
      ASSERT_EQ(our_rows.count(label), 1u) << ours;
      ASSERT_EQ(sox_rows.count(label), 1u) << theirs;
      const std::vector<double>& mine = our_rows.at(label);
      const std::vector<double>& sox = sox_rows.at(label);
      ASSERT_EQ(mine.size(), sox.size()) << ours << theirs;
      // Both round to the same digits; at a rounding edge they may differ by
      // one unit of the last.
      const double unit = std::pow(10.0, -decimals);
      for (std::size_t i = 0; i < sox.size(); ++i) {
        if (std::isinf(sox[i])) {
          EXPECT_EQ(mine[i], sox[i]) << "column " << i;
        } else {
          EXPECT_NEAR(mine[i], sox[i], unit * 1.001) << "column " << i << "\n" << ours << theirs;
        }
      }
    }
  }
}
#endif

}  // namespace
}  // namespace aiff_test
