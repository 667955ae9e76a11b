#include <CLI/CLI.hpp>
#include <chrono>
#include <csignal>
#include <iostream>
#include <string>
#include <thread>

#include "device/pramo.h"
#include "device/protocol.h"
#include "sim/simulator.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int) {
  stopRequested = 1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Simulated Pramo device: serves object values over the CiA 309-3 ASCII protocol."};
  std::string listenAddress = "127.0.0.1:" + std::to_string(Pramo::defaultPort);
  std::string objectFile;
  app.add_option("--listen", listenAddress,
                 "IP address and port to listen on; port 0 takes a free one")
      ->capture_default_str();
  app.footer("Runs until SIGINT or SIGTERM and exits 0; exits 2 when it cannot start.");
  app.add_option("--objects", objectFile,
                 "EDS/DCF style file whose [XXXXsubYY] values add to the built-in objects");
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return 2;
  }

  const auto endpoint = protocol::parseAddress(listenAddress, Pramo::defaultPort, true);
  if (!endpoint) {
    std::cerr << "pramo-sim: --listen \"" << listenAddress << "\" is not IP:PORT\n";
    return 2;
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
