// importhost scan: will this archive import? Every AIFF file under the
// paths given goes through the plug-in as the host takes it in (scan_file.h),
// on all cores: one plug-in, loaded once, serves --jobs worker threads, each
// with its own file contexts. The walk (scan_walk.h) lists the files first;
// the workers take them in path order, and the main thread writes each
// result out in that order as soon as every file before it is done, so the
// output is the same whatever the threads did. It ends with the summary
// (scan_summary.h) and, with --html, the report (scan_report.h).
//
// Ctrl-C (SIGINT), SIGTERM and SIGHUP stop the workers: the summary of what
// was done is printed, the report is not written (an old one stays), and the
// run ends by the same signal. A second request ends it at once.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include <CLI/CLI.hpp>

#include "command.h"
#include "command_output.h"
#include "commands.h"
#include "foundation_control/control.h"
#include "host.h"
#include "json_text.h"
#include "output_file.h"
#include "scan_file.h"
#include "scan_record.h"
#include "scan_report.h"
#include "scan_summary.h"
#include "scan_walk.h"
#include "text.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#define IMPORTHOST_ISATTY(fd) _isatty(fd)
#else
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#define IMPORTHOST_ISATTY(fd) isatty(fd)
#endif

namespace importhost {
namespace {

constexpr char kCommand[] = "scan";

struct ScanOptions {
  std::vector<std::string> paths;
  unsigned jobs = 0;
  bool json = false;
  bool headers_only = false;
  bool multiple_sequences = false;
  bool follow = false;
  bool timings = false;
  bool progress = false;
  bool no_progress = false;
  std::string html;
};

// --- Requests to stop --------------------------------------------------------

#if defined(_WIN32)
constexpr int kStopSignals[] = {SIGINT, SIGTERM};
using Prior = void (*)(int);
#else
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
using Prior = struct sigaction;
#endif
constexpr std::size_t kStopCount = std::size(kStopSignals);

std::atomic<int> g_stop_signal{0};
Prior g_prior[kStopCount];
bool g_taken[kStopCount];
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

void RestorePrior() {
  for (std::size_t i = 0; i < kStopCount; ++i) {
    if (!g_taken[i]) continue;
#if defined(_WIN32)
    std::signal(kStopSignals[i], g_prior[i]);
#else
    sigaction(kStopSignals[i], &g_prior[i], nullptr);
#endif
  }
}

extern "C" void OnStopRequest(int number) {
  int none = 0;
  if (!g_stop_signal.compare_exchange_strong(none, number)) {
    // A second request: end the run now, as it would have ended before.
    RestorePrior();
    std::raise(number);
    return;
  }
#if defined(_WIN32)
  std::signal(number, OnStopRequest);
#endif
}

// Takes the requests to stop over for as long as it lives, except those that
// whoever started the run ignores (nohup).
class StopRequests {
 public:
  StopRequests() {
    for (std::size_t i = 0; i < kStopCount; ++i) {
#if defined(_WIN32)
      g_prior[i] = std::signal(kStopSignals[i], OnStopRequest);
      g_taken[i] = g_prior[i] != SIG_ERR;
      if (g_prior[i] == SIG_IGN) {
        std::signal(kStopSignals[i], SIG_IGN);
        g_taken[i] = false;
      }
#else
      struct sigaction action {};
      action.sa_handler = OnStopRequest;
      sigemptyset(&action.sa_mask);
      sigaction(kStopSignals[i], nullptr, &g_prior[i]);
      g_taken[i] = g_prior[i].sa_handler != SIG_IGN;
      if (g_taken[i]) sigaction(kStopSignals[i], &action, nullptr);
#endif
    }
  }
  ~StopRequests() { RestorePrior(); }
  StopRequests(const StopRequests&) = delete;
  StopRequests& operator=(const StopRequests&) = delete;

  bool requested() const { return g_stop_signal.load() != 0; }

  std::string Name() const {
    switch (g_stop_signal.load()) {
      case SIGINT:
        return "SIGINT";
      case SIGTERM:
        return "SIGTERM";
      default:
        return "SIGHUP";
    }
  }

  // Ends the run by the signal that asked it to stop, as the handlers
  // before the scan would have (removing any temporary file).
  int Finish() const {
    const int number = g_stop_signal.load();
    RestorePrior();
    std::raise(number);
    return 128 + number;
  }
};

// --- Progress ------------------------------------------------------------------

// The width of the terminal on stderr, or 0 when it is none.
std::size_t TerminalColumns() {
#if defined(_WIN32)
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
#else
  winsize size{};
  if (ioctl(2, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
#endif
}

// One line on stderr, redrawn at most ten times a second and cleared at the
// end; on a terminal it is cut to its width, so that it never wraps.
class ProgressLine {
 public:
  explicit ProgressLine(bool shown) : shown_(shown) {}
  ~ProgressLine() { Clear(); }

  bool shown() const { return shown_; }

  void Show(const std::string& text, bool now = false) {
    if (!shown_) return;
    const auto time = std::chrono::steady_clock::now();
    if (!now && drawn_ && time - last_ < std::chrono::milliseconds(100)) return;
    last_ = time;
    drawn_ = true;
    const std::size_t columns = TerminalColumns();
    std::string shown = text;
    if (columns > 1 && shown.size() >= columns) shown.resize(columns - 1);
    std::string line = "\r" + shown;
    if (shown.size() < width_) line += std::string(width_ - shown.size(), ' ');
    width_ = shown.size();
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  }

  void Clear() {
    if (!shown_ || !drawn_) return;
    std::fputs(("\r" + std::string(width_, ' ') + "\r").c_str(), stderr);
    std::fflush(stderr);
    drawn_ = false;
    width_ = 0;
  }

 private:
  bool shown_;
  bool drawn_ = false;
  std::size_t width_ = 0;
  std::chrono::steady_clock::time_point last_;
};

std::string Elapsed(double seconds) {
  const auto whole = static_cast<long long>(seconds);
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                  whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  }
  return text;
}

// --- The scan ------------------------------------------------------------------

// The records, and who has claimed, finished and written out which.
struct WorkQueue {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t next = 0;     // the next record to claim
  std::size_t written = 0;  // records written out, in order
  std::vector<uint8_t> done;
  std::unordered_map<std::size_t, std::string> lines;  // JSON lines not yet written
  // Records a worker may run ahead of the writing, so that the lines
  // waiting for a slow file stay few.
  std::size_t window = 0;
  bool stopping = false;
  // What a worker threw (a failed allocation): the run ends with it, as
  // every command's does, once the other workers have stopped.
  std::exception_ptr failure;
};

void Work(FileScanner scanner, std::vector<ScanRecord>& records, WorkQueue& queue) {
  for (;;) {
    std::size_t index = 0;
    {
      std::unique_lock<std::mutex> lock(queue.mutex);
      queue.changed.wait(lock, [&] {
        return queue.stopping || queue.next >= records.size() ||
               queue.next < queue.written + queue.window;
      });
      if (queue.stopping || queue.next >= records.size()) return;
      index = queue.next++;
    }
    try {
      std::string line;
      const bool complete = scanner.Scan(records[index], line);
      const std::lock_guard<std::mutex> lock(queue.mutex);
      if (!complete) return;
      queue.done[index] = 1;
      if (!line.empty()) queue.lines.emplace(index, std::move(line));
      queue.changed.notify_all();
    } catch (...) {
      const std::lock_guard<std::mutex> lock(queue.mutex);
      if (!queue.failure) queue.failure = std::current_exception();
      queue.stopping = true;
      queue.changed.notify_all();
      return;
    }
  }
}

// The worker threads, stopped and joined however the scan ends (also when
// a thread cannot be started).
class Workers {
 public:
  Workers(WorkQueue& queue, std::atomic<bool>& stop) : queue_(queue), stop_(stop) {}
  ~Workers() { StopAndJoin(); }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // False when the system would start no more threads: the scan goes on
  // with those it has, and fails only without any.
  bool Start(FileScanner scanner, std::vector<ScanRecord>& records) {
    try {
      threads_.emplace_back(Work, scanner, std::ref(records), std::ref(queue_));
    } catch (const std::system_error& error) {
      if (threads_.empty()) {
        throw std::runtime_error("cannot start a worker thread: " + error.code().message());
      }
      return false;
    }
    return true;
  }
  unsigned count() const { return static_cast<unsigned>(threads_.size()); }

  void StopAndJoin() {
    {
      const std::lock_guard<std::mutex> lock(queue_.mutex);
      queue_.stopping = true;
      stop_.store(true);
    }
    queue_.changed.notify_all();
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

 private:
  WorkQueue& queue_;
  std::atomic<bool>& stop_;
  std::vector<std::thread> threads_;
};

// The listed file that the report would replace, or records.size().
std::size_t ListedReport(const std::string& report, const std::vector<ScanRecord>& records) {
#if defined(_WIN32)
  const std::filesystem::path name = PathFromUtf8(report).filename();
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (records[i].kind == ScanRecord::Kind::kFile &&
        PathFromUtf8(records[i].path).filename() == name && SameFile(records[i].path, report)) {
      return i;
    }
  }
#else
  struct stat info {};
  if (stat(report.c_str(), &info) != 0) return records.size();
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (records[i].kind == ScanRecord::Kind::kFile &&
        records[i].device == static_cast<uint64_t>(info.st_dev) &&
        records[i].inode == static_cast<uint64_t>(info.st_ino)) {
      return i;
    }
  }
#endif
  return records.size();
}

std::filesystem::path SpoolFolder(const OutputFile& report, const std::string& path) {
  if (report.kind() == OutputFile::Kind::kReplace) {
    const std::filesystem::path folder = PathFromUtf8(path).parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
  }
  std::error_code ignored;
  return std::filesystem::temp_directory_path(ignored);
}

int RunScan(const Plugin& plugin, const ScanOptions& options) {
  if (!options.html.empty() && options.json && IsStandardOutputName(options.html)) {
    return UsageFailure(kCommand, "--html to standard output and --json cannot share it");
  }
  foundation_control::SetMultipleSequences(options.multiple_sequences);
  const StopRequests stop_requests;
  const auto started = std::chrono::steady_clock::now();
  const auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  };
  ProgressLine progress(!options.no_progress && (options.progress || IMPORTHOST_ISATTY(2) != 0));

  TextTable texts;
  WalkCounts counts;
  std::vector<ScanRecord> records;
  Walk(options.paths, options.follow, texts, records, counts, [&](std::size_t listed) {
    progress.Show("scan: listing, " + std::to_string(listed) +
                  (listed == 1 ? " entry" : " entries") + " so far");
    return !stop_requests.requested();
  });
  ScanSummary summary(options.paths, counts, texts, options.timings);
  // Stopped: the summary of what was done, then the end by the signal.
  const auto interrupted = [&] {
    summary.SetInterrupted(stop_requests.Name(), records.size());
    if (options.json) {
      std::cout << JsonLine(summary.Json()) << "\n";
    } else {
      summary.PrintText(std::cout);
    }
    std::cout.flush();
    return stop_requests.Finish();
  };
  if (stop_requests.requested()) {
    progress.Clear();
    return interrupted();
  }

  // The report is checked before any file is read.
  OutputFile report;
  PictureSpool spool;
  if (!options.html.empty()) {
    // An old report among the files is left out: it is about to be
    // replaced. An AIFF file is never replaced by a report.
    if (const std::size_t listed = ListedReport(options.html, records); listed < records.size()) {
      if (BeginsAsAiff(records[listed].path)) {
        return UsageFailure(kCommand, "the report " + Quoted(options.html) +
                                          " would replace an AIFF file that is scanned");
      }
      records.erase(records.begin() + static_cast<std::ptrdiff_t>(listed));
    }
    progress.Clear();
    OutputRequest request;
    request.path = options.html;
    request.what = "an HTML report";
    request.binary = false;
    if (const int opened = OpenOutput(kCommand, request, report); opened != kExitSuccess) {
      return opened;
    }
    std::string error;
    if (!spool.Open(SpoolFolder(report, options.html), error)) return Failure(kCommand, error);
  }

  const ScanSettings settings{options.follow,       options.multiple_sequences,
                              options.headers_only, options.json,
                              options.timings,      !options.html.empty()};
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> bytes_imported{0};
  const ScanShared shared{plugin, settings,      texts, options.html.empty() ? nullptr : &spool,
                          stop,   bytes_imported};

  // Before the workers start: from then on a record is theirs until done.
  uint64_t total_bytes = 0;
  for (const ScanRecord& record : records) total_bytes += record.bytes;
  WorkQueue queue;
  queue.done.assign(records.size(), 0);
  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  const unsigned jobs = options.jobs != 0 ? options.jobs : processors;
  queue.window = std::size_t{256} + std::size_t{16} * jobs;
  const auto workers_wanted =
      static_cast<unsigned>(std::clamp<std::size_t>(records.size(), 1, jobs));
  Workers workers(queue, stop);
  for (unsigned i = 0; i < workers_wanted && workers.Start(FileScanner(shared), records); ++i) {
  }

  uint64_t done_bytes = 0;
  uint64_t failures = 0;
  const auto show_progress = [&](bool now) {
    const double seconds = elapsed();
    const uint64_t imported = bytes_imported.load(std::memory_order_relaxed);
    std::string text =
        "scan: " + std::to_string(queue.written) + "/" + std::to_string(records.size()) +
        " files, " + SizeText(imported) + ", " +
        SizeText(static_cast<uint64_t>(static_cast<double>(imported) / std::max(seconds, 1e-3))) +
        "/s, " + Elapsed(seconds);
    if (done_bytes > 0 && total_bytes > done_bytes) {
      text += ", " +
              Elapsed(seconds * static_cast<double>(total_bytes - done_bytes) /
                      static_cast<double>(done_bytes)) +
              " left";
    }
    if (failures > 0) text += ", " + std::to_string(failures) + " failed";
    progress.Show(text, now);
  };
  // At once: the files are being scanned.
  show_progress(true);
  std::vector<std::string> batch;
  for (;;) {
    batch.clear();
    bool finished = false;
    {
      std::unique_lock<std::mutex> lock(queue.mutex);
      queue.changed.wait_for(lock, std::chrono::milliseconds(100), [&] {
        return queue.written == records.size() || queue.done[queue.written] != 0 ||
               queue.failure != nullptr || stop_requests.requested();
      });
      const std::size_t before = queue.written;
      while (queue.written < records.size() && queue.done[queue.written] != 0) {
        const ScanRecord& record = records[queue.written];
        if (const auto line = queue.lines.find(queue.written); line != queue.lines.end()) {
          batch.push_back(std::move(line->second));
          queue.lines.erase(line);
        }
        summary.Add(record);
        done_bytes += record.bytes;
        if (IsFailure(record.verdict)) ++failures;
        ++queue.written;
      }
      if (queue.written != before) queue.changed.notify_all();
      finished = queue.written == records.size() || queue.failure != nullptr;
    }
    for (const std::string& line : batch) std::cout << line << "\n";
    if (finished || stop_requests.requested()) break;
    show_progress(false);
  }
  workers.StopAndJoin();
  progress.Clear();
  if (queue.failure) std::rethrow_exception(queue.failure);
  summary.SetTiming(elapsed(), bytes_imported.load(), workers.count());

  if (stop_requests.requested()) {
    report.Discard();
    return interrupted();
  }

  int status = summary.ExitStatus();
  if (!options.html.empty()) {
    std::string error;
    summary.SetReport(options.html);
    if (!WriteReport(
            report, records, summary, texts, spool, [&] { return stop_requests.requested(); },
            error) ||
        !report.Commit(error)) {
      summary.SetReport("");
      Failure(kCommand, error);
      status = kExitFailure;
    }
  }
  if (options.json) {
    std::cout << JsonLine(summary.Json()) << "\n";
  } else {
    summary.PrintText(options.html.empty() ? std::cout : ReportStream(report));
  }
  if (progress.shown() && !options.timings) {
    std::cerr << "importhost: scan: " << summary.TimingText() << "\n";
  }
  return status;
}

}  // namespace

CommandRun DefineScan(CLI::App& app) {
  auto options = std::make_shared<ScanOptions>();
  app.add_option("PATH", options->paths,
                 "the files and folders to scan; folders are walked recursively")
      ->required()
      ->check(InputName())
      ->type_name("");
  app.add_option("-j,--jobs", options->jobs,
                 "worker threads, each with its own files (default: the number of processors)")
      ->check(WholeNumberIn(1, 1024))
      ->type_name("N");
  app.add_flag("--json", options->json,
               "print JSON Lines instead of the summary table: one object per file, then one "
               "summary object");
  app.add_option("--html", options->html,
                 "also write a self-contained HTML report (replaced only when it is complete)")
      ->check(ExactName())
      ->type_name("REPORT.html");
  app.add_flag("--headers-only", options->headers_only,
               "open and describe each file and count its frames, without importing its audio");
  app.add_flag("--multiple-sequences", options->multiple_sequences,
               "switch the host's multiple-sequences feature on: a file of more than two "
               "channels is described, and imported, as mono streams");
  app.add_flag("--follow", options->follow,
               "follow symlinks inside the folders (each file is scanned once; loops are "
               "reported)");
  app.add_flag("--timings", options->timings,
               "add the time each file took, the slowest files and the throughput (the output "
               "then differs from run to run)");
  app.add_flag("--progress", options->progress,
               "show the progress line on stderr even when it is not a terminal");
  app.add_flag("--no-progress", options->no_progress, "never show the progress line");
  app.footer(
      "Finds AIFF files by their content (FORM, a size, AIFF or AIFC in the first 12 bytes),\n"
      "and takes each through the plug-in as the host does: open (selector 39), get-info\n"
      "(37) for every stream, and unless --headers-only, every frame imported (25) and\n"
      "measured as 'stats' measures it. Each file gets one verdict:\n"
      "  imports                every frame it describes imports\n"
      "  imports but truncated  it holds fewer frames than it describes\n"
      "  refused                the plug-in will not open, describe or decode it: its\n"
      "                         result and the reason in words\n"
      "  unreadable             it cannot be read (with the system's reason), or it\n"
      "                         changed while it was scanned\n"
      "  not AIFF               a file named .aif, .aiff or .aifc (or named on the command\n"
      "                         line) that is not an AIFF file\n"
      "  symlink loop           with --follow, a symlink that leads back into itself\n"
      "Other files are counted as skipped, having read at most their first 12 bytes;\n"
      "FIFOs, sockets and devices are never opened. Symlinks named on the command line\n"
      "are followed, those inside folders only with --follow.\n"
      "\n"
      "Results come in the byte-wise order of the paths whatever --jobs is, and without\n"
      "--timings two scans of the same files print the same bytes. The summary gives\n"
      "files, size and audio by verdict, the failures grouped by reason, and what was\n"
      "skipped. JSON fields per file: those of 'info --json', then verdict (imports,\n"
      "truncated, refused, unreadable, not_aiff, loop), reason, bytes, levels (overall and\n"
      "per_channel, as 'stats --json' gives them), silent, and with --timings time (s).\n"
      "\n"
      "For scan, exit status 0 means that every AIFF file imports whole; 1 that a file is\n"
      "truncated, refused or unreadable, or the report cannot be written. Ctrl-C\n"
      "stops the scan, prints the summary of what was done, keeps any old report, and\n"
      "the run ends by the signal.");
  return [options](Plugin& plugin) { return RunScan(plugin, *options); };
}

}  // namespace importhost
