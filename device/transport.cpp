#include "device/transport.h"

#include <algorithm>
#include <asio.hpp>
#include <optional>
#include <thread>

#ifndef _WIN32
#include <csignal>
#endif

#include "device/pramo.h"
#include "device/protocol.h"

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

EmbeddedConnector embeddedConnector = nullptr;

std::string inSeconds(std::chrono::milliseconds duration) {
  return std::to_string(duration.count() / 1000) + " s";
}

class TcpTransport : public Transport {
 public:
  // Connects within Pramo::connectTimeout; returns false and sets `error` when that fails.
  // `lookupPending` then tells whether the name lookup is still running.
  bool connect(const protocol::Endpoint& endpoint, std::string& error, bool& lookupPending);

  int exchange(const std::string& request, std::string& reply, std::string& error) override;

 private:
  // Runs the handlers until none is left (true) or `deadline` passes (false).
  bool runUntil(Clock::time_point deadline);
  // Closes the socket and runs the handlers of the operations that ends.
  void abandon();
  // Reads on until received_ holds a whole reply or maxReplyLength bytes.
  void readReply();
  // Keeps the first failure of an exchange and closes the socket, which ends the other operation.
  void fail(const asio::error_code& error);

  asio::io_context io_;
  tcp::socket socket_{io_};
  char chunk_[512];
  std::string received_;  // the reply as it arrives
  asio::error_code failure_;
};

bool TcpTransport::connect(const protocol::Endpoint& endpoint, std::string& error,
                           bool& lookupPending) {
  const auto deadline = Clock::now() + Pramo::connectTimeout;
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
  if (!finished)
    error = "no connection to " + address + " within " + inSeconds(Pramo::connectTimeout);
  else if (lookupError)
    error = "cannot find the device " + endpoint.host + " (" + lookupError.message() + ")";
  else if (connectError == asio::error::connection_refused)
    error = "connection refused by " + address;
  else if (connectError)
    error = "cannot connect to " + address + " (" + connectError.message() + ")";
  return finished && !lookupError && !connectError;
}

int TcpTransport::exchange(const std::string& request, std::string& reply, std::string& error) {
  try {
    failure_.clear();
    received_.clear();
    asio::async_write(socket_, asio::buffer(request),
                      [this](const asio::error_code& result, std::size_t) {
                        if (result) fail(result);
                      });
    readReply();
    if (!runUntil(Clock::now() + Pramo::replyTimeout)) {
      abandon();
      error = "the device did not answer within " + inSeconds(Pramo::replyTimeout);
      return Pramo::timedOut;
    }
    if (failure_) {
      error = failure_ == asio::error::eof
                  ? "the device closed the connection"
                  : "the connection to the device failed (" + failure_.message() + ")";
      return Pramo::connectionClosed;
    }
  } catch (const std::exception& e) {
    error = std::string("the connection to the device failed (") + e.what() + ")";
    return Pramo::connectionClosed;
  }
  return takeReply(std::move(received_), reply, error);
}

bool TcpTransport::runUntil(Clock::time_point deadline) {
  io_.restart();
  io_.run_until(deadline);
  return io_.stopped();
}

void TcpTransport::abandon() {
  asio::error_code ignored;
  socket_.close(ignored);
  io_.restart();
  io_.run();
}

void TcpTransport::readReply() {
  const std::size_t room = protocol::maxReplyLength - received_.size();
  if (protocol::replyLength(received_) != 0 || room == 0) return;
  socket_.async_read_some(asio::buffer(chunk_, std::min(room, sizeof chunk_)),
                          [this](const asio::error_code& result, std::size_t length) {
                            received_.append(chunk_, length);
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

int takeReply(std::string bytes, std::string& reply, std::string& error) {
  const std::size_t length = protocol::replyLength(bytes);
  if (length == 0 && bytes.size() < protocol::maxReplyLength) {
    error = "the device sent an incomplete reply";
    return Pramo::badReply;
  }
  if (length == 0 || length > protocol::maxReplyLength) {
    error = "the device sent a reply longer than " + std::to_string(protocol::maxReplyLength) +
            " bytes";
    return Pramo::badReply;
  }
  if (length < bytes.size()) {
    error = "the device sent more than one reply";
    return Pramo::badReply;
  }
  reply = std::move(bytes);
  return 0;
}

std::unique_ptr<Transport> connectTcp(const std::string& host, int port, std::string& error) {
  try {
    auto transport = std::make_unique<TcpTransport>();
    bool lookupPending = false;
    if (transport->connect({host, port}, error, lookupPending)) return transport;
    if (lookupPending) {
      // A name lookup cannot be cut short, and the io_context waits for it as it ends; so it
      // ends on a thread of its own, which takes no signal, as asio's own threads take none.
#ifndef _WIN32
      sigset_t all;
      sigset_t previous;
      sigfillset(&all);
      pthread_sigmask(SIG_SETMASK, &all, &previous);
#endif
      std::thread([abandoned = std::move(transport)]() mutable { abandoned.reset(); }).detach();
#ifndef _WIN32
      pthread_sigmask(SIG_SETMASK, &previous, nullptr);
#endif
    }
  } catch (const std::exception& e) {
    error = "cannot connect to " + protocol::formatAddress({host, port}) + " (" + e.what() + ")";
  }
  return nullptr;
}

void setEmbeddedConnector(EmbeddedConnector connector) {
  embeddedConnector = connector;
}

std::unique_ptr<Transport> connectEmbedded() {
  return embeddedConnector ? embeddedConnector() : nullptr;
}
