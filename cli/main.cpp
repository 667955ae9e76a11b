#include <CLI/CLI.hpp>
#include <iostream>
#include <string>

#include "generator/eds_creator.h"

namespace {

// Each status text of the run on a line of its own.
class TerminalStatus : public StatusBox {
 public:
  void setText(const std::string& text) override { std::cout << text << std::endl; }
};

constexpr int badArguments = 2;

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Reads the channel selection and value names of a Pramo device and writes its EtherNet/IP "
      "EDS file Output/Pramo.eds in the working directory, which must hold the Resources folder.\n"
      "Exit codes: 0 written, 1 connection failed, 2 any other failure.",
      "pramo-eds"};
  app.failure_message(CLI::FailureMessage::help);
  std::string ip;
  app.add_option("--ip", ip, "device address: HOST, HOST:PORT, [IPv6]:PORT, or 'simulator'")
      ->required();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : badArguments;
  }
  TerminalStatus status;
  EDSCreator creator;
  return static_cast<int>(creator.create_eds(ip.c_str(), status));
}
