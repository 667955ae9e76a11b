#include <asio.hpp>
#include <csignal>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

#include "common/display.h"
#include "common/number.h"
#include "device/enip.h"
#include "device/objects.h"
#include "device/protocol.h"
#include "generator/eds_creator.h"
#include "program/command_line.h"
#include "sim/enip_server.h"
#include "sim/log_writer.h"
#include "sim/shape.h"
#include "sim/simulator.h"

namespace {

const std::string program = "pramo-sim";

// What the command line asks for, as the option table fills it.
struct Options {
  std::string listen = "127.0.0.1:" + std::to_string(defaultTcpPort);
  std::optional<std::string> objects;  // --objects FILE
  std::optional<std::string> enip;     // --enip IP[:PORT]
  int ioPort = enip::defaultIoPort;
  std::size_t maxSessions = EnipServer::defaultMaxSessions;
  std::size_t maxConnections = EnipServer::defaultMaxConnections;
  int delay = 0;  // ms
};

// The option table: each option, its help, and the field of `options` it fills.
command_line::Program commandLine(Options& options) {
  using command_line::Option;
  command_line::Program described{
      program,
      "Simulated Pramo device: serves object values over the CiA 309-3 ASCII protocol.",
      +[] {
        return "The object file has one section per object, named by its index and\n"
               "subindex in hex, with the value in ParameterValue (or else DefaultValue):\n"
               "  [4C00sub28]\n"
               "  ParameterValue=11000000000000000000000000000000000011100001\n"
               "  [44F1sub2]\n"
               "  ParameterValue=\"Raw ADC  \"\n"
               "and, for EtherNet/IP, the identity the device reports (each key optional):\n"
               "  [Identity]\n"
               "  VendorID=65001\n"
               "  DeviceType=0x2B\n"
               "  ProductCode=7\n"
               "  Revision=2.3\n"
               "  SerialNumber=0x00C0FFEE\n"
               "  ProductName=\"Pramo Measuring Amplifier\"\n"
               "Objects it leaves out keep the built-in values. CiA 306's other sections\n"
               "and keys are skipped; one that neither knows is skipped with a warning.\n\n"
               "With --enip it takes the template pieces as pramo-eds does, to be the\n"
               "adapter that the file written from its selection describes, with the\n"
               "identity of their [Device] under the object file's, and logs\n"
               "each connection's open, close, timeout and refusal on stdout (lines\n"
               "that nobody reads are dropped and counted, never waited for); the\n"
               "last O->T data reads back as hex digits at object " +
               hex(EnipServer::outputDataIndex, 4) + " sub " +
               std::to_string(EnipServer::outputDataSubindex) +
               ".\n\n"
               "Closes a connection on which nothing comes or goes for " +
               std::to_string(Simulator::defaultIdleTimeout.count()) +
               " s, or whose\nrequest line is not whole " +
               std::to_string(Simulator::defaultRequestTimeout.count()) +
               " s after it began.\nRuns until SIGINT or SIGTERM and exits 0; exits 2 when it "
               "cannot start or fails.";
      },
      {}};
  std::vector<Option>& table = described.options;
  table.push_back({"--listen", &options.listen,
                   "IP address or localhost, and port to listen on; port 0\ntakes a free one, "
                   "printed at start",
                   "IP:PORT"});
  table.back().showsDefault = true;
  table.push_back({"--objects", &options.objects,
                   "EDS/DCF style file whose [XXXXsubYY] values add to the\nbuilt-in objects",
                   "FILE"});
  table.push_back({"--enip", &options.enip,
                   +[] {
                     return "also be an EtherNet/IP adapter on this IP and TCP\nand UDP port (" +
                            std::to_string(enip::defaultPort) +
                            " when none is given; 0 takes a free\none, printed at start), sized "
                            "as the EDS file written\nfrom its selection declares; off by default";
                   },
                   "IP[:PORT]"});
  table.push_back({"--io-port", &options.ioPort,
                   "UDP port of the class 1 I/O on the --enip IP; 0 takes\na free one, which "
                   "the Forward Open reply names",
                   "PORT"});
  table.back().range = {{0, 65535}};
  table.back().showsDefault = true;
  table.push_back(
      {"--max-sessions", &options.maxSessions, "EtherNet/IP sessions open at once", "N"});
  table.back().showsDefault = true;
  table.push_back({"--max-connections", &options.maxConnections,
                   "connections open at once: the one I/O connection\n(the output assembly has "
                   "one exclusive owner) and\nclass 3 connections for connected messages",
                   "N"});
  table.back().showsDefault = true;
  table.push_back({"--delay", &options.delay,
                   "wait this long before each CiA 309-3 answer, as a device\n"
                   "behind a slow network does",
                   "MS"});
  table.back().range = {{0, 60000}};
  table.back().showsDefault = true;
  return described;
}

// Says `failure` on stderr; the exit code of a simulator that cannot start.
int cannotStart(const Failure& failure) {
  std::cerr << program << ": " << display::escaped(failure.message) << '\n';
  return command_line::failureCode;
}

// Lets go of `signals` and ignores SIGINT and SIGTERM from then on. The set, once gone, gives
// them back their default action, which ends the process by the signal, not with 0; one that
// comes before they are ignored waits, blocked, and is then discarded.
void ignoreStopSignals(asio::signal_set& signals) {
#ifndef _WIN32
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
#endif
  signals.clear();
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGTERM, SIG_IGN);
#ifndef _WIN32
  pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
#endif
}

// Serves until a signal asks it to stop; returns the exit code. What a server throws goes up.
int serve(const Options& options, const protocol::Endpoint& listen,
          const std::optional<protocol::Endpoint>& enipAt) {
  // Both servers on this thread, until a signal stops them: their connections end first, then
  // the state that these use. The context outlives both.
  asio::io_context context;
  Simulator simulator;
  simulator.setDelay(std::chrono::milliseconds(options.delay));
  // The adapter takes the template pieces as pramo-eds does, to be the device that the file
  // written from its selection describes, with the identity they declare unless the object file
  // gives another.
  Pieces pieces;
  const Failure noPieces = enipAt ? readTemplatePieces(pieces) : Failure{};
  if (enipAt && !noPieces) takeDeclaredIdentity(pieces, simulator);
  std::vector<std::string> warnings;
  if (options.objects)
    if (const Failure failure = simulator.loadObjects(*options.objects, &warnings))
      return cannotStart(failure);
  for (const std::string& warning : warnings)
    std::cerr << program << ": warning: " << display::escaped(warning) << '\n';
  asio::signal_set signals(context, SIGINT, SIGTERM);
  int port = 0;
  if (const Failure failure = simulator.listen(context, listen.host, listen.port, port))
    return cannotStart(failure);
  std::cout << "listening on " << protocol::formatAddress({listen.host, port}) << std::endl;
  std::optional<LogWriter> log;
  EnipServer enipServer(simulator);
  if (enipAt) {
    adapter::Shape shape;
    Failure unshaped = noPieces;
    if (!unshaped)
      unshaped = adapterShape(
          simulator.object(objects::selectionIndex, objects::selectionSubindex).value_or(""),
          pieces, shape);
    if (unshaped)
      std::cerr << program << ": warning: " << display::escaped(unshaped.message)
                << "; no I/O connection can be opened\n";
    else
      enipServer.setAdapter(shape, options.maxConnections, options.ioPort);
    enipServer.setMaxSessions(options.maxSessions);
    log.emplace(LogWriter::standardOutput);
    enipServer.setLog([&log](const std::string& line) { log->line(line); });
    int enipPort = 0;
    if (const Failure failure = enipServer.listen(context, enipAt->host, enipAt->port, enipPort))
      return cannotStart(failure);
    std::cout << "EtherNet/IP on " << protocol::formatAddress({enipAt->host, enipPort});
    if (!unshaped)
      // The sizes a scanner's user types come first; the Forward Open's, which hold the sequence
      // count and the run/idle header too, only marked as such.
      std::cout << ", I/O on UDP port " << enipServer.ioPort() << "; input "
                << shape.toOriginator.dataBytes << " bytes (assembly "
                << shape.toOriginator.instance << "), output " << shape.toTarget.dataBytes
                << " bytes (assembly " << shape.toTarget.instance << "), RPI " << shape.rpiMin
                << " to " << shape.rpiMax << " us; on the wire, not to be typed: T->O "
                << shape.toOriginator.size << " bytes, O->T " << shape.toTarget.size << " bytes";
    std::cout << std::endl;
  }
  signals.async_wait([&](const asio::error_code&, int) {
    // One signal stops it; those that follow are ignored to the end, as `timeout` and a
    // terminal send one to the process and another to its group.
    ignoreStopSignals(signals);
    enipServer.stop();
    simulator.stop();
  });
  context.run();
  return 0;
}

int run(int argc, char** argv) {
  Options options;
  command_line::Program line = commandLine(options);
  if (const auto code = command_line::parse(line, argc, argv)) return *code;
  // As `--objects "$FILE"` gives with FILE unset, which means a file, not none.
  if (options.objects && options.objects->empty())
    return command_line::usageError(program, "option '--objects' given an empty file name");
  const auto listen = protocol::parseAddress(options.listen, defaultTcpPort, true);
  if (!listen)
    return command_line::usageError(
        program, "--listen \"" + display::escaped(options.listen) + "\" is not IP:PORT");
  std::optional<protocol::Endpoint> enipAt;
  if (options.enip) {
    enipAt = protocol::parseAddress(*options.enip, enip::defaultPort, true);
    if (!enipAt)
      return command_line::usageError(
          program, "--enip \"" + display::escaped(*options.enip) + "\" is not IP[:PORT]");
  }
  return serve(options, *listen, enipAt);
}

}  // namespace

int main(int argc, char** argv) {
  return command_line::lastResort(program, [&] { return run(argc, argv); });
}
