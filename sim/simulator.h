#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/failure.h"
#include "device/enip.h"
#include "sim/object_file.h"

namespace asio {
class io_context;
}

// A simulated Pramo device: a table of object values served over the device protocol. It runs
// embedded in the process (sim/embedded.h), or as a TCP server on a thread of its own that
// serves several clients at once. Tests set faults and read back what it served.
class Simulator {
 public:
  using ObjectKey = ::ObjectKey;

  // A connection on which nothing has come or gone for this long is closed.
  static constexpr std::chrono::seconds defaultIdleTimeout{60};
  // A connection whose request line is not whole this long after its first byte came is closed,
  // so that a trickle of bytes cannot hold it.
  static constexpr std::chrono::seconds defaultRequestTimeout{10};

  // What one connection did, in order: the reads it served, and whether the client closed it.
  struct Session {
    std::vector<ObjectKey> reads;
    bool closedByClient = false;
  };

  // Starts with the built-in objects: a selection that fills both assemblies, and a name
  // text for every value that has one.
  Simulator();
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  void setObject(int index, int subindex, std::string value);
  // The value of an object; none when the simulator has no such object.
  std::optional<std::string> object(int index, int subindex) const;
  // Adds the objects of a CiA 306 (EDS/DCF) style file, a readable regular file named in UTF-8
  // by `path`: one section "[4C00sub28]" per object, its value in ParameterValue or else
  // DefaultValue, and an [Identity] section whose VendorID, DeviceType, ProductCode, Revision
  // (MAJOR.MINOR), SerialNumber and ProductName replace those of identity(); other sections are
  // skipped. Fails, naming the line where there is one, when the file cannot be read (not a
  // regular file, or over the reader's 16 MiB), holds a line of no such file, or names an object
  // or a value that cannot be served (a value too long for one reply, an identity value out of
  // range); nothing is added then. Each section and key that neither CiA 306 nor this simulator
  // knows adds a "PATH:LINE: ..." to `warnings`.
  Failure loadObjects(const std::string& path, std::vector<std::string>* warnings = nullptr);

  // What the EtherNet/IP side says of the device in a ListIdentity reply. At first it names no
  // vendor, type, product or revision, serial number 1, operational with no I/O connection: who
  // the device is comes from its set-up (the template's identity, sim/shape.h, or an object
  // file's [Identity]).
  enip::Identity identity() const;
  void setIdentity(const enip::Identity& identity);

  // Faults. Delay, split, close-after and mute act on TCP connections only.
  void setAbort(int index, int subindex, std::uint32_t code);    // answer with an SDO abort
  void setRawReply(int index, int subindex, std::string bytes);  // send these bytes verbatim
  void setDelay(std::chrono::milliseconds delay);                // wait before every answer
  void setSplit(std::chrono::milliseconds gap);  // send half of every answer, the rest this later
  void setCloseAfter(int requests);  // close each connection after serving this many; -1: never
  void setMute(bool mute);           // accept requests but never answer
  // Replaces defaultIdleTimeout for the TCP connections accepted from now on.
  void setIdleTimeout(std::chrono::milliseconds timeout);
  // Replaces defaultRequestTimeout for the TCP connections accepted from now on.
  void setRequestTimeout(std::chrono::milliseconds timeout);
  // Keeps the record that sessions() returns, from now on; off at first, so that a server that
  // runs for long keeps nothing per connection or request.
  void setRecording(bool on);

  // The whole reply (CR LF included) to one request line without its CR LF, recorded as a read
  // of `session` when the line is a read request.
  std::string answer(std::size_t session, std::string_view requestLine);

  // Listens on host:port, host an IP address or "localhost", which is 127.0.0.1 (port 0: an
  // ephemeral one), and serves on a thread of its own until stop(). Sets `bound` to the port it
  // listens on, or 0 when it fails.
  Failure listen(const std::string& host, int port, int& bound);
  // The same, served on `context`, which the caller runs; stop() then on its thread.
  Failure listen(asio::io_context& context, const std::string& host, int port, int& bound);
  // Ends every connection and stops listening.
  void stop();

  // The connections served while recording, in the order they were accepted; the embedded
  // device counts as one connection per Connect.
  std::vector<Session> sessions() const;
  // Starts a session and returns its number, which names no record when not recording; used by
  // the server and the embedded device.
  std::size_t beginSession();
  // Records that the client closed `session`.
  void endSession(std::size_t session);

 private:
  class Lines;
  struct Server;

  mutable std::mutex mutex_;
  std::map<ObjectKey, std::string> objects_;
  std::map<ObjectKey, std::uint32_t> aborts_;
  std::map<ObjectKey, std::string> rawReplies_;
  std::chrono::milliseconds delay_{0};
  std::chrono::milliseconds splitGap_{0};
  int closeAfter_ = -1;
  bool mute_ = false;
  std::chrono::milliseconds idleTimeout_ = defaultIdleTimeout;
  std::chrono::milliseconds requestTimeout_ = defaultRequestTimeout;
  bool recording_ = false;
  std::vector<Session> sessions_;
  enip::Identity identity_;
  std::unique_ptr<Server> server_;
};
