#include "device/transport.h"

#include <algorithm>
#include <asio.hpp>
#include <optional>
#include <thread>

#ifndef _WIN32
#include <csignal>
#endif

#include "common/display.h"
#include "device/protocol.h"

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// "" when a wait of `wait` that ended unmet at `deadline` ended about on time; else that the
// program woke long past it, as after a stop (Ctrl+Z): the device is not to be blamed alone.
std::string heldUp(Clock::time_point deadline, std::chrono::milliseconds wait) {
  const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - deadline);
  if (late < std::max(wait, std::chrono::milliseconds(100))) return "";
  return " while this program was held up (stopped, as by Ctrl+Z, or not run) until " +
         durationText(late) + " past that; try again";
}

class TcpTransport : public Transport {
 public:
  TcpTransport(TcpDeadlines deadlines, const Framing& framing)
      : deadlines_(deadlines), framing_(framing) {}

  // Connects within the connect deadline. `lookupPending` tells, after a failure, whether the
  // name lookup is still running.
  TransportError connect(const protocol::Endpoint& endpoint, bool& lookupPending);

  TransportError exchange(const std::string& request, std::string& reply) override;

 private:
  // Runs the handlers until none is left (true) or `deadline` passes (false); those ready when
  // it passes still run.
  bool runUntil(Clock::time_point deadline);
  // Closes the socket and runs the handlers of the operations that ends.
  void abandon();
  // Reads on until received_ holds a whole reply or maxReplyLength bytes; each read takes all
  // that has arrived, so that the observer sees a piece as it came, however long.
  void readReply();
  // Keeps the first failure of an exchange and closes the socket, which ends the other operation.
  void fail(const asio::error_code& error);

  TcpDeadlines deadlines_;
  const Framing framing_;
  asio::io_context io_;
  tcp::socket socket_{io_};
  std::string received_;  // the reply as it arrives
  asio::error_code failure_;
};

TransportError TcpTransport::connect(const protocol::Endpoint& endpoint, bool& lookupPending) {
  const auto deadline = Clock::now() + deadlines_.connect;
  asio::error_code lookupError;
  asio::error_code connectError;
  const auto connected = [&](const asio::error_code& result, auto&&...) { connectError = result; };
  std::optional<tcp::resolver> resolver;
  asio::error_code notNumeric;
  const asio::ip::address numeric = asio::ip::make_address(endpoint.host, notNumeric);
  lookupPending = bool(notNumeric);
  if (!notNumeric) {
    // A numeric address needs no lookup, and so none of the resolver's thread.
    socket_.async_connect({numeric, static_cast<unsigned short>(endpoint.port)}, connected);
  } else {
    resolver.emplace(io_);
    resolver->async_resolve(endpoint.host, std::to_string(endpoint.port),
                            tcp::resolver::numeric_service,
                            [&](const asio::error_code& lookupResult, const auto& endpoints) {
                              lookupPending = false;
                              lookupError = lookupResult;
                              if (!lookupResult) asio::async_connect(socket_, endpoints, connected);
                            });
  }
  const bool finished = runUntil(deadline);
  if (!finished && !lookupPending) abandon();
  const std::string address = protocol::formatAddress(endpoint);
  const auto failed = [](std::string message) {
    return TransportError{TransportError::connectFailed, std::move(message)};
  };
  if (!finished)
    return failed("no connection to " + address + " within " + durationText(deadlines_.connect) +
                  heldUp(deadline, deadlines_.connect));
  if (lookupError) return failed(lookupFailure(endpoint.host, lookupError));
  if (connectError == asio::error::connection_refused)
    return failed("connection refused by " + address);
  if (connectError)
    return failed("cannot connect to " + address + " (" + connectError.message() + ")");
  return {};
}

TransportError TcpTransport::exchange(const std::string& request, std::string& reply) {
  try {
    failure_.clear();
    received_.clear();
    notify(TraceEvent::sent, request);
    asio::async_write(socket_, asio::buffer(request),
                      [this](const asio::error_code& result, std::size_t) {
                        if (result) fail(result);
                      });
    readReply();
    const auto deadline = Clock::now() + deadlines_.reply;
    if (!runUntil(deadline)) {
      const std::string late = heldUp(deadline, deadlines_.reply);
      abandon();
      const std::string wait = durationText(deadlines_.reply);
      notify(TraceEvent::noReply, wait);
      // A device that began its reply did answer; saying it did not would send the user to
      // check the address rather than the device.
      if (!received_.empty())
        return {TransportError::timedOut, "the device's reply was not whole within " + wait + " (" +
                                              std::to_string(received_.size()) +
                                              (received_.size() == 1 ? " byte" : " bytes") +
                                              " came)" + late};
      return {
          TransportError::timedOut,
          (late.empty() ? "the device did not answer within " : "no reply within ") + wait + late};
    }
    if (failure_)
      return {TransportError::closed,
              failure_ == asio::error::eof
                  ? "the device closed the connection"
                  : "the connection to the device failed (" + failure_.message() + ")"};
  } catch (const std::exception& e) {
    return {TransportError::closed,
            std::string("the connection to the device failed (") + e.what() + ")"};
  }
  return takeReply(std::move(received_), reply, framing_);
}

bool TcpTransport::runUntil(Clock::time_point deadline) {
  io_.restart();
  io_.run_until(deadline);
  // A deadline that passed while the program was held up, as by Ctrl+Z, ends run_until before it
  // ran the handlers of what came meanwhile: those ready now run, and those they make ready.
  while (!io_.stopped() && io_.poll() > 0) {
  }
  return io_.stopped();
}

void TcpTransport::abandon() {
  asio::error_code ignored;
  socket_.close(ignored);
  io_.restart();
  io_.run();
}

void TcpTransport::readReply() {
  const std::size_t had = received_.size();
  const std::size_t room = framing_.maxReplyLength - had;
  if (framing_.replyLength(received_) != 0 || room == 0) return;
  received_.resize(had + room);
  socket_.async_read_some(asio::buffer(&received_[had], room),
                          [this, had](const asio::error_code& result, std::size_t length) {
                            received_.resize(had + length);
                            if (length > 0)
                              notify(TraceEvent::received, std::string_view(received_).substr(had));
                            if (result)
                              fail(result);
                            else
                              readReply();
                          });
}

void TcpTransport::fail(const asio::error_code& error) {
  if (!failure_) failure_ = error;
  asio::error_code ignored;
  socket_.close(ignored);
}

}  // namespace

std::string notAnAddress(const std::string& address, const char* forms) {
  return '"' + display::excerpt(address) + "\" is not a device address: " + forms;
}

std::string lookupFailure(const std::string& host, const std::error_code& error) {
  const std::string device = "cannot find the device " + display::excerpt(host);
  if (error == asio::error::host_not_found)
    return device + ": no host has that name; check the name, or give the device's IP address";
  if (error == asio::error::host_not_found_try_again)
    return device +
           ": the name service did not answer; try again later, or give the device's IP address";
  return device + " (" + error.message() + ")";
}

const Framing deviceFraming = {protocol::replyLength, protocol::maxReplyLength, defaultTcpPort};

TransportError takeReply(std::string bytes, std::string& reply, const Framing& framing) {
  const std::size_t length = framing.replyLength(bytes);
  if (length == 0 && bytes.size() < framing.maxReplyLength)
    return {TransportError::badReply, "the device sent an incomplete reply"};
  if (length == 0 || length > framing.maxReplyLength)
    return {TransportError::badReply, "the device sent a reply longer than " +
                                          std::to_string(framing.maxReplyLength) + " bytes"};
  if (length < bytes.size()) {
    reply = bytes.substr(0, length);  // for the caller to judge what the device answered
    return {TransportError::badReply, "the device sent more than one reply"};
  }
  reply = std::move(bytes);
  return {};
}

std::string durationText(std::chrono::milliseconds duration) {
  if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " s";
  return std::to_string(duration.count()) + " ms";
}

Connector tcpConnector(TcpDeadlines deadlines, const Framing& framing) {
  return [deadlines, framing](const std::string& address, std::unique_ptr<Transport>& transport) {
    return connectTcp(address, transport, deadlines, framing);
  };
}

TransportError connectTcp(const std::string& address, std::unique_ptr<Transport>& transport,
                          TcpDeadlines deadlines, const Framing& framing) {
  const auto endpoint = protocol::parseAddress(address, framing.defaultPort);
  if (!endpoint) return {TransportError::badAddress, notAnAddress(address, tcpAddressForms)};
  try {
    auto tcp = std::make_unique<TcpTransport>(deadlines, framing);
    bool lookupPending = false;
    TransportError error = tcp->connect(*endpoint, lookupPending);
    if (!error) {
      transport = std::move(tcp);
      return error;
    }
    if (lookupPending) {
      // A name lookup cannot be cut short, and the io_context waits for it as it ends; so it
      // ends on a thread of its own, which takes no signal, as asio's own threads take none.
#ifndef _WIN32
      sigset_t all;
      sigset_t previous;
      sigfillset(&all);
      pthread_sigmask(SIG_SETMASK, &all, &previous);
#endif
      std::thread([abandoned = std::move(tcp)]() mutable { abandoned.reset(); }).detach();
#ifndef _WIN32
      pthread_sigmask(SIG_SETMASK, &previous, nullptr);
#endif
    }
    return error;
  } catch (const std::exception& e) {
    return {TransportError::connectFailed,
            "cannot connect to " + protocol::formatAddress(*endpoint) + " (" + e.what() + ")"};
  }
}
