// importhost stats: level figures of a file's audio as the plug-in delivers
// it, in the layout and the terms of `sox FILE -n stats` where a figure means
// the same thing. The whole file is read once (audio_pass.h).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "audio_pass.h"
#include "command.h"
#include "commands.h"
#include "host.h"
#include "json_text.h"
#include "level_stats.h"
#include "numbers.h"

namespace importhost {
namespace {

// Measures a file in one streaming pass and prints the figures as a table or as one JSON object.
// DefineStats binds the options and returns the closure that calls RunStats, which opens an
// AudioPass, sizes a LevelStats from the shape it finds, and feeds it each block as it is read.
// PrintText and PrintJson then take their figures from that same LevelStats, so they may run only
// after the read is complete. The exit status comes from the pass, not from the levels measured.
struct StatsOptions {
  std::string input;
  bool json = false;
};

// Decides whether the table has NaN and Inf rows. The JSON carries both counts whatever the
// format.
bool IsFloat(uint32_t format) {
  return format == kFormatFloat32Little || format == kFormatFloat64Little ||
         format == kFormatFloat32Big;
}

const char* const kFiguresHelp =
    "Reads the whole audio of FILE once through the plug-in (selector 25, 4096-frame\n"
    "requests) and prints, per channel and overall, as sox's stats effect names them:\n"
    "  DC offset    the mean of the samples (overall: the channel offset of the\n"
    "               largest magnitude, as sox gives it)\n"
    "  Min level    the smallest sample; Max level: the largest (full scale is +-1)\n"
    "  Pk lev dB    the peak, the largest magnitude, in dBFS: 20 log10(peak)\n"
    "  RMS lev dB   the root mean square in dBFS (overall: over all samples)\n"
    "and, which sox does not give:\n"
    "  Clip count   samples at or beyond full scale: -1 and below, and the largest\n"
    "               value of the sample width and above (1.0 for float samples)\n"
    "  NaN count    NaN samples (float files only)\n"
    "  Inf count    infinite samples (float files only)\n"
    "  Num samples  frames per channel; Length s: their duration\n"
    "NaN and infinite samples take no part in the levels. Float samples beyond full\n"
    "scale are taken as they are: a peak above 0 dBFS is reported, not clipped.\n"
    "Silence has a level of -inf dB (\"-Infinity\" in JSON).";

// The column names sox uses.
std::string ChannelName(uint32_t channel, uint32_t channels) {
  // The index counts from 0 and the names from 1: of three channels, index 0 is Ch1. Mono does not
  // come through here, as PrintText gives it no header row.
  if (channels == 2) return channel == 0 ? "Left" : "Right";
  return "Ch" + std::to_string(channel + 1);
}

std::string Fixed(double value, int decimals) {
  // The C library may print infinity as inf or as infinity, so it is spelled out here to keep the
  // table the same on every platform. Silence arrives as -inf dB.
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// One row: the label, then each value right-aligned in 10 columns, the first
// ending at column 20, as sox lays out its table.
void PrintRow(const std::string& label, const std::vector<std::string>& values) {
  std::string line = label;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Padding is worked out from the line so far, not from a fixed field width. "Pk lev dB" (9)
    // and "-6.00" (5) use 14 of 20 columns, so 6 spaces go between; a second "-6.00" then has 25
    // of 30 used and gets 5. A value too wide for its column still gets one space, and later
    // columns fall back into line if there is room.
    const std::size_t end = 20 + 10 * i;
    const std::size_t used = line.size() + values[i].size();
    line += std::string(used < end ? end - used : 1, ' ') + values[i];
  }
  std::cout << line << "\n";
}

// `frames`: the frames measured, fewer than described in a truncated file.
void PrintText(const AudioShape& shape, int64_t frames, const LevelStats& stats) {
  std::vector<LevelFigures> columns;
  // Overall comes first, then the channels in order, and the header names below must keep to the
  // same order. Mono shows its one channel alone, since an overall column would only repeat it.
  if (shape.channels > 1) columns.push_back(stats.Overall());
  for (uint32_t c = 0; c < shape.channels; ++c) columns.push_back(stats.Channel(c));
  // Each row passes a lambda of its own type, hence the auto parameter. It is called once per
  // column, so a row has exactly as many values as there are columns.
  const auto row = [&](const std::string& label, auto text_of) {
    std::vector<std::string> values;
    for (const LevelFigures& figures : columns) values.push_back(text_of(figures));
    PrintRow(label, values);
  };
  if (shape.channels > 1) {
    std::vector<std::string> names = {"Overall"};
    for (uint32_t c = 0; c < shape.channels; ++c) names.push_back(ChannelName(c, shape.channels));
    PrintRow("", names);
  }
  row("DC offset", [](const LevelFigures& f) { return Fixed(f.dc_offset, 6); });
  // No level without a finite sample: "-" where JSON has null.
  row("Min level",
      [](const LevelFigures& f) { return f.finite > 0 ? Fixed(f.min_level, 6) : "-"; });
  row("Max level",
      [](const LevelFigures& f) { return f.finite > 0 ? Fixed(f.max_level, 6) : "-"; });
  row("Pk lev dB", [](const LevelFigures& f) { return Fixed(f.peak_db, 2); });
  row("RMS lev dB", [](const LevelFigures& f) { return Fixed(f.rms_db, 2); });
  row("Clip count", [](const LevelFigures& f) { return std::to_string(f.clip_count); });
  if (IsFloat(shape.format)) {
    row("NaN count", [](const LevelFigures& f) { return std::to_string(f.nan_count); });
    row("Inf count", [](const LevelFigures& f) { return std::to_string(f.inf_count); });
  }
  PrintRow("Num samples", {std::to_string(frames)});
  // When no duration can be given the row is left out, where the JSON has null.
  if (const std::optional<double> seconds = Seconds(frames, shape.rate)) {
    PrintRow("Length s", {Fixed(*seconds, 3)});
  }
}

// An ordered_json keeps its keys in the order they are set here, so moving a line changes the
// output.
nlohmann::ordered_json JsonFigures(const LevelFigures& f) {
  nlohmann::ordered_json out;
  out["dc_offset"] = f.dc_offset;
  // No level without a finite sample.
  out["min_level"] =
      f.finite > 0 ? nlohmann::ordered_json(f.min_level) : nlohmann::ordered_json(nullptr);
  out["max_level"] =
      f.finite > 0 ? nlohmann::ordered_json(f.max_level) : nlohmann::ordered_json(nullptr);
  out["peak"] = f.peak;
  // A silent channel has a peak of 0 and a level of -inf, which a JSON number cannot express, so
  // both dB figures go through JsonNumber while the linear ones are stored directly.
  out["pk_lev_db"] = JsonNumber(f.peak_db);
  out["rms"] = f.rms;
  out["rms_lev_db"] = JsonNumber(f.rms_db);
  out["clip_count"] = f.clip_count;
  out["nan_count"] = f.nan_count;
  out["inf_count"] = f.inf_count;
  out["samples"] = f.samples;
  return out;
}

void PrintJson(const std::string& path, const AudioShape& shape, int64_t frames,
               const LevelStats& stats) {
  nlohmann::ordered_json out;
  out["path"] = path;
  out["sample_rate"] = JsonNumber(shape.rate);
  out["channels"] = shape.channels;
  out["frames"] = shape.frames;
  out["frames_present"] = frames;
  // shape.frames is what the file describes and frames what it holds: with 44100 described and
  // 40000 held at 44100 Hz, this is true and the duration is about 0.907 s, not 1 s.
  out["truncated"] = frames < shape.frames;
  // Of the frames measured.
  const std::optional<double> seconds = Seconds(frames, shape.rate);
  out["duration"] = seconds ? JsonNumber(*seconds) : nlohmann::ordered_json(nullptr);
  // Written for mono too, unlike the table's overall column.
  out["overall"] = JsonFigures(stats.Overall());
  nlohmann::ordered_json channels = nlohmann::ordered_json::array();
  for (uint32_t c = 0; c < shape.channels; ++c) channels.push_back(JsonFigures(stats.Channel(c)));
  out["per_channel"] = channels;
  std::cout << JsonLine(out) << "\n";
}

int RunStats(const Plugin& plugin, const StatsOptions& options) {
  AudioPass pass(plugin, "stats", options.input);
  if (const int opened = pass.Open(); opened != kExitSuccess) return opened;
  const AudioShape& shape = pass.shape();
  // The upper clip limit depends on the sample format, since the largest integer sample lies just
  // below 1.0 while float samples count as clipped from 1.0 on. The shape is asked for only after
  // Open has succeeded.
  LevelStats stats(shape.channels, PositiveFullScale(static_cast<int32_t>(shape.format)));
  // A truncated file is measured over the frames it holds.
  const int64_t frames = pass.frames_present();
  const int read = pass.Read(
      0, shape.frames,
      [&](int64_t, uint32_t count, const float* const* channels) {
        // Each channel has its own array of count samples, and the figures build up from block to
        // block, so the audio need not be held in memory as a whole.
        for (uint32_t c = 0; c < shape.channels; ++c) stats.Add(c, channels[c], count);
      },
      "reading");
  // No figures have been printed yet, so a failed read leaves no partial table or JSON object
  // behind.
  if (read != kExitSuccess) return read;
  if (options.json) {
    PrintJson(options.input, shape, frames, stats);
  } else {
    PrintText(shape, frames, stats);
  }
  // The figures are already out when Finish settles the exit status, so its result cannot hold
  // them back.
  return pass.Finish("the figures are of those");
}

}  // namespace

CommandRun DefineStats(CLI::App& app) {
  auto options = std::make_shared<StatsOptions>();
  app.footer(kFiguresHelp);
  app.add_option("FILE", options->input, "the AIFF or AIFF-C file to measure")
      ->required()
      ->check(InputName())
      ->type_name("");
  app.add_flag("--json", options->json,
               "print one JSON object: path, sample_rate, channels, frames, frames_present, "
               "truncated, duration (of the frames present), and the "
               "figures (dc_offset, min_level, max_level, peak, pk_lev_db, rms, rms_lev_db, "
               "clip_count, nan_count, inf_count, samples) under overall and per_channel");
  // Shares ownership of the options that the parser writes into, so that they outlive this
  // function.
  return [options](Plugin& plugin) { return RunStats(plugin, *options); };
}

}  // namespace importhost
