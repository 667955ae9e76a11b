#include "device/transport.h"

#include <algorithm>
#include <asio.hpp>
#include <cerrno>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#endif

#include "common/display.h"
#include "device/protocol.h"

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket noSocket = INVALID_SOCKET;
int lastSocketError() {
  return WSAGetLastError();
}
void closeSocket(Socket socket) {
  closesocket(socket);
}
constexpr int wouldBlock = WSAEWOULDBLOCK;
constexpr int dontWait = 0;  // the socket does not block
constexpr int inProgress = WSAEWOULDBLOCK;
constexpr int interrupted = WSAEINTR;
#else
using Socket = int;
constexpr Socket noSocket = -1;
int lastSocketError() {
  return errno;
}
void closeSocket(Socket socket) {
  ::close(socket);
}
constexpr int wouldBlock = EAGAIN;
constexpr int dontWait = MSG_DONTWAIT;
constexpr int inProgress = EINPROGRESS;
constexpr int interrupted = EINTR;
#endif

// takeReply of `bytes`, whose first whole reply is `length` long as `framing` frames it.
TransportError takeFramed(std::string_view bytes, std::size_t length, std::string& reply,
                          const Framing& framing) {
  if (length == 0 && bytes.size() < framing.maxReplyLength)
    return {TransportError::badReply, "the device sent an incomplete reply"};
  if (length == 0 || length > framing.maxReplyLength)
    return {TransportError::badReply, "the device sent a reply longer than " +
                                          std::to_string(framing.maxReplyLength) + " bytes"};
  reply.assign(bytes.data(), length);
  // With more bytes after it, for the caller to judge what the device answered.
  if (length < bytes.size())
    return {TransportError::badReply, "the device sent more than one reply"};
  return {};
}

#ifndef _WIN32
// Sets the socket's timeout `option` (SO_SNDTIMEO, SO_RCVTIMEO) for a wait of `wait`, which a
// poll then ends: the system keeps a long timeout coarsely, up to an eighth of it and a tick or
// two late, and so it is set short by as much, for the wait to end on time. False where it
// cannot be set, and for a wait too short for it, which as a timeout of 0 would last for ever.
bool setTimeout(Socket socket, int option, std::chrono::milliseconds wait) {
  using std::chrono::microseconds;
  const microseconds early = microseconds(wait) * 7 / 8 - std::chrono::milliseconds(20);
  if (early.count() <= 0) return false;
  const timeval timeout{static_cast<time_t>(early.count() / 1000000),
                        static_cast<suseconds_t>(early.count() % 1000000)};
  return ::setsockopt(socket, SOL_SOCKET, option, &timeout, sizeof timeout) == 0;
}
#endif

// An error of the sockets, worded as the system words it.
asio::error_code socketError(int code) {
  return {code, asio::system_category()};
}

// "" when a wait of `wait` that ended unmet at `deadline` ended about on time; else that the
// program woke long past it, as after a stop (Ctrl+Z): the device is not to be blamed alone.
std::string heldUp(Clock::time_point deadline, std::chrono::milliseconds wait) {
  const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - deadline);
  if (late < std::max(wait, std::chrono::milliseconds(100))) return "";
  return " while this program was held up (stopped, as by Ctrl+Z, or not run) until " +
         durationText(late) + " past that; try again";
}

// Waits until `socket` can be read (or, with `writing`, written or its connect has failed), or
// `deadline` passes; true when it can. A deadline that passed while the program was held up, as
// by Ctrl+Z, still takes what came meanwhile.
bool waitFor(Socket socket, bool writing, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    const int wait = static_cast<int>(std::max<long long>(0, left.count()));
#ifdef _WIN32
    // select, as WSAPoll does not report a failed connect on every Windows.
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(socket, &ready);
    FD_SET(socket, &failed);
    timeval timeout{wait / 1000, wait % 1000 * 1000};
    const int count = ::select(0, writing ? nullptr : &ready, writing ? &ready : nullptr,
                               writing ? &failed : nullptr, &timeout);
#else
    pollfd watched{socket, static_cast<short>(writing ? POLLOUT : POLLIN), 0};
    const int count = ::poll(&watched, 1, wait);
#endif
    if (count > 0) return true;
    if (count == 0 && wait == 0) return false;
    if (count < 0 && lastSocketError() != interrupted) return true;  // the next call says why
  }
}

// A TCP channel on a socket of its own, its deadlines kept by waiting for the socket or, where the
// system offers it, by the socket's receive timeout: then an exchange takes a send and a receive
// alone, else a send, a wait and a receive.
class TcpTransport : public Transport {
 public:
  TcpTransport(TcpDeadlines deadlines, const Framing& framing)
      : deadlines_(deadlines), framing_(framing) {}
  ~TcpTransport() override { close(); }
  TcpTransport(const TcpTransport&) = delete;
  TcpTransport& operator=(const TcpTransport&) = delete;

  // Connects to the first of `endpoints` that takes the connection before `deadline`; the error
  // is that of the last one tried, or timedOut when the deadline passed.
  asio::error_code connect(const std::vector<tcp::endpoint>& endpoints, Clock::time_point deadline);

  TransportError send(const std::string& request) override;
  TransportError receive(std::string& reply) override;

 private:
  // The end of a connect that succeeded: the socket made to wait in recv where it can.
  asio::error_code connected();
  void close();
  // The closed error of a failed send or receive, the socket closed.
  TransportError fail(int code);

  TcpDeadlines deadlines_;
  const Framing framing_;
  Socket socket_ = noSocket;
  // Whether the socket blocks: its receive timeout, once connected, ends before the reply
  // deadline (setTimeout).
  bool blocking_ = false;
  // The reply as a receive takes it in, room for the longest; not cleared, as each byte is
  // written before it is read.
  std::unique_ptr<char[]> chunk_{new char[framing_.maxReplyLength]};
};

asio::error_code TcpTransport::connect(const std::vector<tcp::endpoint>& endpoints,
                                       Clock::time_point deadline) {
  asio::error_code error = asio::error::host_not_found;
  for (const tcp::endpoint& to : endpoints) {
    close();
#ifdef _WIN32
    socket_ = ::socket(to.protocol().family(), SOCK_STREAM, IPPROTO_TCP);
    u_long nonBlocking = 1;
    if (socket_ != noSocket && ioctlsocket(socket_, FIONBIO, &nonBlocking) != 0) close();
#else
    // Blocking, with what is left of the deadline for the timeout that connect keeps, so that a
    // connect takes one call rather than a call, a wait and a look at its outcome; non-blocking
    // where too little time is left or the timeout cannot be set.
    socket_ = ::socket(to.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    blocking_ = socket_ != noSocket &&
                setTimeout(socket_, SO_SNDTIMEO,
                           std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
    if (socket_ != noSocket && !blocking_ && ::fcntl(socket_, F_SETFL, O_NONBLOCK) != 0) close();
#endif
    if (socket_ == noSocket) {
      error = socketError(lastSocketError());
      continue;
    }
    if (::connect(socket_, to.data(), static_cast<int>(to.size())) == 0) return connected();
    // Else still under way, as begun, past its timeout or after a signal, unless it failed.
    if (lastSocketError() != inProgress && lastSocketError() != interrupted) {
      error = socketError(lastSocketError());
      continue;
    }
    if (!waitFor(socket_, true, deadline)) {
      close();
      return asio::error::timed_out;
    }
    int code = 0;
    socklen_t length = sizeof code;
    if (::getsockopt(socket_, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &length) != 0)
      code = lastSocketError();
    if (code == 0) return connected();
    error = socketError(code);
  }
  close();
  return error;
}

asio::error_code TcpTransport::connected() {
#ifndef _WIN32
  // Blocking just while a receive timeout ends the wait of a recv before the reply deadline. (On
  // Windows, where a socket whose receive timed out is of no further use, it stays non-blocking.)
  const bool timed = setTimeout(socket_, SO_RCVTIMEO, deadlines_.reply);
  if (timed != blocking_ && ::fcntl(socket_, F_SETFL, timed ? 0 : O_NONBLOCK) == 0)
    blocking_ = timed;
  if (blocking_ && !timed) {  // a receive would wait for ever
    const int code = lastSocketError();
    close();
    return socketError(code);
  }
#endif
  return {};
}

TransportError TcpTransport::send(const std::string& request) {
  notify(TraceEvent::sent, request);
  const auto deadline = Clock::now() + deadlines_.reply;
#ifdef _WIN32
  constexpr int flags = 0;
#else
  constexpr int flags = MSG_NOSIGNAL | dontWait;  // a closed peer is an error, not a signal
#endif
  for (std::size_t sent = 0; sent < request.size();) {
    const auto done =
        ::send(socket_, request.data() + sent, static_cast<int>(request.size() - sent), flags);
    if (done >= 0) {
      sent += static_cast<std::size_t>(done);
    } else if (lastSocketError() == wouldBlock) {
      if (!waitFor(socket_, true, deadline)) return fail(static_cast<int>(std::errc::timed_out));
    } else if (lastSocketError() != interrupted) {
      return fail(lastSocketError());
    }
  }
  return {};
}

TransportError TcpTransport::receive(std::string& reply) {
  std::size_t received = 0;
  const auto bytes = [&] { return std::string_view(chunk_.get(), received); };
  const auto deadline = Clock::now() + deadlines_.reply;
  // Each read takes all that has arrived, so that the observer sees a piece as it came.
  std::size_t length = 0;
  // The first recv of a socket that blocks waits itself, until shortly before the deadline; any
  // later one (after a piece, the timeout or a signal) only once the socket can be read.
  for (bool inRecv = blocking_;
       (length = framing_.replyLength(bytes())) == 0 && received < framing_.maxReplyLength;
       inRecv = false) {
    if (socket_ == noSocket) return fail(static_cast<int>(std::errc::not_connected));
    if (!inRecv && !waitFor(socket_, false, deadline)) {
      const std::string late = heldUp(deadline, deadlines_.reply);
      close();
      const std::string wait = durationText(deadlines_.reply);
      notify(TraceEvent::noReply, wait);
      // A device that began its reply did answer; saying it did not would send the user to
      // check the address rather than the device.
      if (received != 0)
        return {TransportError::timedOut, "the device's reply was not whole within " + wait + " (" +
                                              std::to_string(received) +
                                              (received == 1 ? " byte" : " bytes") + " came)" +
                                              late};
      return {
          TransportError::timedOut,
          (late.empty() ? "the device did not answer within " : "no reply within ") + wait + late};
    }
    const auto got =
        ::recv(socket_, chunk_.get() + received,
               static_cast<int>(framing_.maxReplyLength - received), inRecv ? 0 : dontWait);
    if (got > 0) {
      received += static_cast<std::size_t>(got);
      notify(TraceEvent::received, bytes().substr(received - static_cast<std::size_t>(got)));
    }
    if (got == 0) return fail(0);
    if (got < 0 && lastSocketError() != wouldBlock && lastSocketError() != interrupted)
      return fail(lastSocketError());
  }
  return takeFramed(bytes(), length, reply, framing_);
}

void TcpTransport::close() {
  if (socket_ != noSocket) closeSocket(socket_);
  socket_ = noSocket;
}

TransportError TcpTransport::fail(int code) {
  close();
  if (code == 0) return {TransportError::closed, "the device closed the connection"};
  return {TransportError::closed,
          "the connection to the device failed (" + socketError(code).message() + ")"};
}

// A name lookup, which cannot be cut short: its io_context waits for it as it ends.
struct Lookup {
  asio::io_context io;
  tcp::resolver resolver{io};
};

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

TransportError takeReply(std::string_view bytes, std::string& reply, const Framing& framing) {
  return takeFramed(bytes, framing.replyLength(bytes), reply, framing);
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
  const auto deadline = Clock::now() + deadlines.connect;
  const std::string shown = protocol::formatAddress(*endpoint);
  const auto failed = [](std::string message) {
    return TransportError{TransportError::connectFailed, std::move(message)};
  };
  const auto late = [&] {
    return failed("no connection to " + shown + " within " + durationText(deadlines.connect) +
                  heldUp(deadline, deadlines.connect));
  };
  try {
    std::vector<tcp::endpoint> endpoints;
    asio::error_code notNumeric;
    const asio::ip::address numeric = asio::ip::make_address(endpoint->host, notNumeric);
    if (!notNumeric) {
      // A numeric address needs no lookup, and so none of the resolver's thread.
      endpoints.emplace_back(numeric, static_cast<unsigned short>(endpoint->port));
    } else {
      auto lookup = std::make_unique<Lookup>();
      asio::error_code lookupError;
      bool pending = true;
      lookup->resolver.async_resolve(
          endpoint->host, std::to_string(endpoint->port), tcp::resolver::numeric_service,
          [&](const asio::error_code& result, const tcp::resolver::results_type& found) {
            pending = false;
            lookupError = result;
            for (const auto& entry : found) endpoints.push_back(entry.endpoint());
          });
      lookup->io.run_until(deadline);
      // A deadline that passed while the program was held up, as by Ctrl+Z, ends run_until
      // before it ran the handlers of what came meanwhile.
      while (!lookup->io.stopped() && lookup->io.poll() > 0) {
      }
      if (pending) {
        // The io_context waits for the lookup as it ends; so it ends on a thread of its own,
        // which takes no signal, as asio's own threads take none. Its handler, which writes
        // here, is never run.
#ifndef _WIN32
        sigset_t all;
        sigset_t previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
#endif
        std::thread([abandoned = std::move(lookup)]() mutable { abandoned.reset(); }).detach();
#ifndef _WIN32
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
#endif
        return late();
      }
      if (lookupError) return failed(lookupFailure(endpoint->host, lookupError));
    }
    auto tcp = std::make_unique<TcpTransport>(deadlines, framing);
    const asio::error_code error = tcp->connect(endpoints, deadline);
    if (error == asio::error::timed_out) return late();
    if (error == asio::error::connection_refused) return failed("connection refused by " + shown);
    if (error) return failed("cannot connect to " + shown + " (" + error.message() + ")");
    transport = std::move(tcp);
    return {};
  } catch (const std::exception& e) {
    return failed("cannot connect to " + shown + " (" + e.what() + ")");
  }
}
