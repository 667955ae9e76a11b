#include <chrono>
#include <csignal>
#include <iostream>
#include <string>
#include <thread>

#include "device/pramo.h"
#include "device/protocol.h"
#include "sim/command_line.h"
#include "sim/simulator.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int) {
  stopRequested = 1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Simulated Pramo device: serves object values over the CiA 309-3 ASCII protocol.",
               "pramo-sim"};
  std::string listenAddress = "127.0.0.1:" + std::to_string(Pramo::defaultPort);
  std::string objectFile;
  app.add_option("--listen", listenAddress,
                 "IP address and port to listen on; port 0 takes a free\none, printed at start")
      ->option_text("IP:PORT")
      ->capture_default_str();
  app.add_option("--objects", objectFile,
                 "EDS/DCF style file whose [XXXXsubYY] values add to the\nbuilt-in objects")
      ->option_text("FILE");
  app.footer("Runs until SIGINT or SIGTERM and exits 0; exits 2 when it cannot start.");
  if (const auto code = command_line::parse(app, argc, argv)) return *code;

  const auto endpoint = protocol::parseAddress(listenAddress, Pramo::defaultPort, true);
  if (!endpoint) {
    return command_line::usageError(app.get_name(),
                                    "--listen \"" + listenAddress + "\" is not IP:PORT");
  }
  Simulator simulator;
  std::string error;
  if (!objectFile.empty() && !simulator.loadObjects(objectFile, error)) {
    std::cerr << "pramo-sim: " << error << '\n';
    return 2;
  }
  std::signal(SIGINT, requestStop);
  std::signal(SIGTERM, requestStop);
  const int port = simulator.listen(endpoint->host, endpoint->port, error);
  if (port == 0) {
    std::cerr << "pramo-sim: " << error << '\n';
    return 2;
  }
  std::cout << "listening on " << protocol::formatAddress({endpoint->host, port}) << std::endl;
  while (!stopRequested) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  simulator.stop();
  return 0;
}
