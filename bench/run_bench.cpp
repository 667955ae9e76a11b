// A generation run against the simulated device on loopback, next to its floor (the run's
// round trips alone on one connection, and the writing of its file alone), also with a delay
// of 1 ms per reply; and the time a run takes to report a dead device.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <asio.hpp>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifdef __linux__
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>
#endif

#include "bench/summary.h"
#include "checker/eds_checker.h"
#include "generator/eds_creator.h"
#include "program/command_line.h"
#include "sim/simulator.h"
#include "tests/work_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Google Benchmark's argument names its row.
constexpr const char* delayArgument = "delay_ms";

using fixtures::readFile;

// The programs' own, as the dead-device rows measure what a user waits.
constexpr TcpDeadlines deadlines = command_line::deviceDeadlines;

// The last status text of a run and when it was shown.
class TimedStatus : public StatusBox {
 public:
  void setText(const std::string& shown) override {
    text = shown;
    at = Clock::now();
  }
  std::string text;
  Clock::time_point at;
};

// A simulated device on an ephemeral loopback port.
class Device {
 public:
  explicit Device(milliseconds delay = {}) {
    int port = 0;
    if (const Failure failure = sim.listen("127.0.0.1", 0, port))
      error = failure.message;
    else
      address_ = "127.0.0.1:" + std::to_string(port);
    sim.setDelay(delay);
  }
  ~Device() { sim.stop(); }

  // Null when the device could not listen; `error` then says why.
  const char* address() const { return address_.empty() ? nullptr : address_.c_str(); }

  Simulator sim;
  std::string error;

 private:
  std::string address_;
};

// What one run against the simulated device reads and writes.
struct Reference {
  std::vector<Simulator::ObjectKey> reads;
  std::string file;   // Output/Pramo.eds
  std::string error;  // why there is no reference
};

const Reference& reference() {
  static const Reference taken = [] {
    Reference ref;
    Device device;
    device.sim.setRecording(true);
    TimedStatus status;
    if (!device.address()) ref.error = device.error;
    if (!device.address() ||
        EDSCreator(tcpConnector(deadlines)).create_eds(device.address(), status).outcome !=
            Outcome::success) {
      if (ref.error.empty()) ref.error = "the reference run failed: " + status.text;
      return ref;
    }
    ref.reads = device.sim.sessions().at(0).reads;
    ref.file = readFile(eds_paths::edsFile);
    return ref;
  }();
  return taken;
}

// The run's reads, in its order; false when one fails.
bool readAll(Pramo& pramo) {
  for (const auto& [index, subindex] : reference().reads)
    if (!pramo.read(index, subindex)) return false;
  return true;
}

// The run's file, byte for byte and in one write, as a run writes it; at the end the file and its
// folder flushed to the disk, as a run does before it reports success. False when writing fails.
bool writeFile(const fs::path& path) {
  const std::string& file = reference().file;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(file.data(), static_cast<std::streamsize>(file.size()));
  out.close();
  const int written = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  const int folder = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool flushed = written >= 0 && folder >= 0 && ::fsync(written) == 0 && ::fsync(folder) == 0;
  for (const int fd : {written, folder})
    if (fd >= 0) ::close(fd);
  return out && flushed;
}

double secondsBetween(Clock::time_point begin, Clock::time_point end) {
  return std::chrono::duration<double>(end - begin).count();
}

// The whole press (a new generator: connect, reads, file, check, rename) is the time of the
// row. Each iteration then measures its floor, so that both share the machine's state: the
// same reads on one open connection, and the same file writes into a new file.
void BM_Run(benchmark::State& state) {
  if (!reference().error.empty()) {
    state.SkipWithError(reference().error.c_str());
    return;
  }
  Device device(milliseconds(state.range(0)));
  Pramo open(tcpConnector(deadlines));
  if (!device.address() || open.Connect(device.address()) != 0) {
    state.SkipWithError(device.address() ? open.lastError().c_str() : device.error.c_str());
    return;
  }
  const fs::path floorFile = eds_paths::outputDir / "floor.eds";
  double runs = 0, reads = 0, writes = 0;
  for (auto _ : state) {
    // A written file that is truncated costs more on ext4, which writes its blocks out at
    // close; the run writes a new file.
    std::error_code ignored;
    fs::remove(floorFile, ignored);
    TimedStatus status;
    const auto pressed = Clock::now();
    const Outcome outcome =
        EDSCreator(tcpConnector(deadlines)).create_eds(device.address(), status).outcome;
    const auto ran = Clock::now();
    const bool readOk = readAll(open);
    const auto read = Clock::now();
    const bool written = writeFile(floorFile);
    const auto wrote = Clock::now();
    std::string why;
    if (outcome != Outcome::success)
      why = status.text;
    else if (!readOk)
      why = "floor: " + open.lastError();
    else if (!written)
      why = "floor: writing " + floorFile.string() + " failed";
    if (!why.empty()) {
      state.SkipWithError(why.c_str());
      break;
    }
    state.SetIterationTime(secondsBetween(pressed, ran));
    runs += secondsBetween(pressed, ran);
    reads += secondsBetween(ran, read);
    writes += secondsBetween(read, wrote);
  }
  if (runs == 0) return;
  using benchmark::Counter;
  state.counters["reads_ms"] = Counter(reads * 1e3, Counter::kAvgIterations);
  state.counters["file_ms"] = Counter(writes * 1e3, Counter::kAvgIterations);
  state.counters["floor_ms"] = Counter((reads + writes) * 1e3, Counter::kAvgIterations);
  state.counters["ratio"] = runs / (reads + writes);
}

enum class DeadDevice { refusingPort, muteDevice, silentHost };

// Runs `measure` on a thread of its own, in a network namespace of its own whose loopback
// drops the SYNs to defaultTcpPort. Returns why it could not.
std::string inSilentNamespace(const std::function<void()>& measure) {
#ifdef __linux__
  if (geteuid() != 0) return "needs root, for a network namespace with a dropping rule";
  std::string why;
  // The namespace is the thread's, and so are the commands it runs.
  std::thread([&] {
    if (unshare(CLONE_NEWNET) != 0) {
      why = std::string("cannot make a network namespace: ") + std::strerror(errno);
      return;
    }
    const std::string commands[] = {
        "ip link set lo up",
        "nft 'add table ip bench; add chain ip bench out { type filter hook output priority 0; };"
        " add rule ip bench out tcp dport " +
            std::to_string(defaultTcpPort) + " tcp flags syn drop'"};
    for (const std::string& command : commands)
      if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
        why = "failed in the new network namespace: " + command;
        return;
      }
    measure();
  }).join();
  return why;
#else
  (void)measure;
  return "needs Linux, for a network namespace with a dropping rule";
#endif
}

// From the press to the failure text.
void BM_DeadDevice(benchmark::State& state, DeadDevice dead) {
  for (auto _ : state) {
    TimedStatus status;
    Clock::time_point pressed;
    const auto press = [&](const char* address) {
      pressed = Clock::now();
      EDSCreator(tcpConnector(deadlines)).create_eds(address, status);
    };
    std::string why;
    if (dead == DeadDevice::refusingPort) {
      // Bound and not listening: the port is taken and refuses.
      asio::io_context io;
      asio::ip::tcp::acceptor bound(io, asio::ip::tcp::v4());
      bound.bind({asio::ip::address_v4::loopback(), 0});
      press(("127.0.0.1:" + std::to_string(bound.local_endpoint().port())).c_str());
    } else if (dead == DeadDevice::muteDevice) {
      Device device;
      device.sim.setMute(true);
      if (device.address()) press(device.address());
      why = device.error;
    } else {
      why = inSilentNamespace([&] { press("127.0.0.1"); });
    }
    const bool connected = dead == DeadDevice::muteDevice;
    if (why.empty() && status.text.rfind(connected ? failurePrefix : connectionFailedText, 0) != 0)
      why = "the run ended with \"" + status.text + '"';
    if (!why.empty()) {
      state.SkipWithError(why.c_str());
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(status.at - pressed).count());
  }
}

// The run's self-check alone: the reader, layout and checker over the run's file, in memory.
// Its instructions a byte: valgrind --tool=callgrind on --benchmark_filter=BM_CheckRunFile.
void BM_CheckRunFile(benchmark::State& state) {
  const std::string& file = reference().file;
  if (file.empty()) {
    state.SkipWithError(reference().error.c_str());
    return;
  }
  for (auto _ : state) {
    const eds::Problems problems = eds::check(file);
    benchmark::DoNotOptimize(problems.firstFault());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}

BENCHMARK(BM_CheckRunFile)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Run)
    ->ArgName(delayArgument)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DeadDevice, refusing_port, DeadDevice::refusingPort)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DeadDevice, mute_device, DeadDevice::muteDevice)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DeadDevice, silent_host, DeadDevice::silentHost)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// --bound=N, the program's own option: a figure above N times its target fails the program.
std::optional<double> takeBound(int& argc, char** argv) {
  constexpr std::string_view option = "--bound=";
  std::optional<double> bound;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument.substr(0, option.size()) == option)
      bound = std::strtod(argv[i] + option.size(), nullptr);
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  return bound;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<double> bound = takeBound(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const fixtures::WorkDir work("bench");
  benchmark::AddCustomContext("build_type", PRAMO_BUILD_TYPE);
  benchmark::AddCustomContext("work_dir", work.path().string());
  if (reference().error.empty()) {
    benchmark::AddCustomContext("reads_per_run", std::to_string(reference().reads.size()));
  }

  const auto limit = [](milliseconds timeout) {
    return std::chrono::duration<double>(timeout).count() + 0.2;
  };
  SummaryReporter reporter({{"whole run", "BM_Run/delay_ms:0", 1.3},
                            {"whole run, 1 ms per reply", "BM_Run/delay_ms:1", 1.1}},
                           {{"refusing port, to \"Connection failed!\"",
                             "BM_DeadDevice/refusing_port", limit(deadlines.connect)},
                            {"mute device, to \"EDS file creation failed: \"",
                             "BM_DeadDevice/mute_device", limit(deadlines.reply)},
                            {"silent host, to \"Connection failed!\"", "BM_DeadDevice/silent_host",
                             limit(deadlines.connect)}},
                           bound);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.failed() ? 1 : 0;
}
