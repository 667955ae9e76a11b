// Whole runs against the embedded simulator with the project's template pieces and arbitrary
// selection and name texts: every run must succeed, and its file must pass the checker; a
// warning is no failure.
#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "checker/eds_checker.h"
#include "device/objects.h"
#include "generator/eds_creator.h"
#include "sim/embedded.h"
#include "tests/work_dir.h"

namespace {

// The embedded device answers at once; these only bound a run that went wrong.
constexpr TcpDeadlines deadlines{std::chrono::seconds(1), std::chrono::seconds(1)};

class NoStatus : public StatusBox {
 public:
  void setText(const std::string& text) override { last = text; }
  std::string last;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static const fixtures::WorkDir work("fuzz-run");  // all runs write here; removed at exit
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  Simulator& device = embeddedSimulator();
  device.setObject(objects::selectionIndex, objects::selectionSubindex,
                   input.ConsumeRandomLengthString(64));
  for (const int subindex : objects::nameSubindices)
    device.setObject(objects::namesIndex, subindex, input.ConsumeRandomLengthString(64));
  NoStatus status;
  if (EDSCreator(embeddedOrTcpConnector(deadlines)).create_eds(simulatorAddress, status).outcome !=
      Outcome::success) {
    std::fprintf(stderr, "run failed: %s\n", status.last.c_str());
    std::abort();
  }
  const auto problems = eds::checkFile(eds_paths::edsFile);
  if (const eds::Problem* fault = problems.firstFault()) {
    std::fprintf(stderr, "line %d: %s\n", fault->line, fault->message.c_str());
    std::abort();
  }
  return 0;
}
