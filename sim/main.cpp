#include <chrono>
#include <csignal>
#include <exception>
#include <iostream>
#include <string>
#include <thread>

#include "common/display.h"
#include "device/pramo.h"
#include "device/protocol.h"
#include "program/command_line.h"
#include "sim/simulator.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int) {
  stopRequested = 1;
}

// Serves until a signal asks it to stop; returns the exit code. Rethrows what ended the server.
int serve(int argc, char** argv) {
  CLI::App app{"Simulated Pramo device: serves object values over the CiA 309-3 ASCII protocol.",
               "pramo-sim"};
  std::string listenAddress = "127.0.0.1:" + std::to_string(defaultTcpPort);
  std::string objectFile;
  app.add_option("--listen", listenAddress,
                 "IP address or localhost, and port to listen on; port 0\ntakes a free one, "
                 "printed at start")
      ->option_text("IP:PORT")
      ->capture_default_str();
  const auto* objects =
      app.add_option("--objects", objectFile,
                     "EDS/DCF style file whose [XXXXsubYY] values add to the\nbuilt-in objects")
          ->option_text("FILE");
  app.footer("Closes a connection on which nothing comes or goes for " +
             std::to_string(Simulator::defaultIdleTimeout.count()) +
             " s, or whose\nrequest line is not whole " +
             std::to_string(Simulator::defaultRequestTimeout.count()) +
             " s after it began.\nRuns until SIGINT or SIGTERM and exits 0; exits 2 when it "
             "cannot start or fails.");
  if (const auto code = command_line::parse(app, argc, argv)) return *code;
  // As `--objects "$FILE"` gives with FILE unset, which means a file, not none.
  if (*objects && objectFile.empty())
    return command_line::usageError(app.get_name(), "option '--objects' given an empty file name");

  const auto endpoint = protocol::parseAddress(listenAddress, defaultTcpPort, true);
  if (!endpoint) {
    return command_line::usageError(
        app.get_name(), "--listen \"" + display::escaped(listenAddress) + "\" is not IP:PORT");
  }
  Simulator simulator;
  if (const Failure failure = *objects ? simulator.loadObjects(objectFile) : Failure{}) {
    std::cerr << "pramo-sim: " << display::escaped(failure.message) << '\n';
    return command_line::failureCode;
  }
  std::signal(SIGINT, requestStop);
  std::signal(SIGTERM, requestStop);
  int port = 0;
  if (const Failure failure = simulator.listen(endpoint->host, endpoint->port, port)) {
    std::cerr << "pramo-sim: " << display::escaped(failure.message) << '\n';
    return command_line::failureCode;
  }
  std::cout << "listening on " << protocol::formatAddress({endpoint->host, port}) << std::endl;
  while (!stopRequested && !simulator.failure())
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (const std::exception_ptr failure = simulator.failure()) std::rethrow_exception(failure);
  simulator.stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return command_line::lastResort("pramo-sim", [&] { return serve(argc, argv); });
}
