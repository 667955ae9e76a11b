#include "sim/simulator.h"

#include <asio.hpp>
#include <filesystem>
#include <limits>
#include <sstream>

#include "common/text_file.h"
#include "device/objects.h"
#include "device/protocol.h"
#include "sim/object_file.h"
#include "sim/tcp_server.h"

namespace {

namespace fs = std::filesystem;
using asio::ip::tcp;

constexpr std::uint32_t objectDoesNotExist = 0x06020000;
constexpr unsigned syntaxError = 101;
// A request line longer than this, its line end included, ends the connection.
constexpr std::size_t maxRequestLength = 256;

// The request lines of a connection: each through its LF, a CR before it taken off later.
std::size_t lineLength(std::string_view bytes) {
  const std::size_t end = bytes.find('\n');
  return end == std::string_view::npos ? 0 : end + 1;
}
const Framing lineFraming = {lineLength, maxRequestLength, defaultTcpPort};

}  // namespace

// One connection's request lines, each answered as the faults set say.
class Simulator::Lines final : public Responder {
 public:
  explicit Lines(Simulator& simulator)
      : Responder(timeoutsOf(simulator)),
        simulator_(simulator),
        session_(simulator.beginSession()) {}

  std::string answer(std::string_view request) override {
    {
      std::lock_guard lock(simulator_.mutex_);
      if (simulator_.mute_) return {};
    }
    ++served_;
    request.remove_suffix(1);  // LF
    if (!request.empty() && request.back() == '\r') request.remove_suffix(1);
    return simulator_.answer(session_, request);
  }

  bool closing() const override {
    std::lock_guard lock(simulator_.mutex_);
    return simulator_.closeAfter_ >= 0 && served_ >= simulator_.closeAfter_;
  }

  Pacing pacing() const override {
    std::lock_guard lock(simulator_.mutex_);
    return {simulator_.delay_, simulator_.splitGap_};
  }

  void ended() override { simulator_.endSession(session_); }

 private:
  static Timeouts timeoutsOf(Simulator& simulator) {
    std::lock_guard lock(simulator.mutex_);
    return {simulator.idleTimeout_, simulator.requestTimeout_};
  }

  Simulator& simulator_;
  const std::size_t session_;
  int served_ = 0;
};

// The TCP server, on a context of the caller's or on a thread of its own.
struct Simulator::Server {
  Server(Simulator& simulator, asio::io_context& context)
      : tcp(context, lineFraming,
            [&simulator](const tcp::socket&) { return std::make_unique<Lines>(simulator); }) {}

  // Ends the thread before what it serves.
  ~Server() {
    if (thread) thread->stop();
  }

  std::unique_ptr<ServerThread> thread;  // none on the caller's context
  TcpServer tcp;
};

Simulator::Simulator() {
  identity_.status = 0x0030;  // extended device status 3: no I/O connection established
  identity_.serialNumber = 1;
  identity_.state = 3;  // operational
  std::string selection(objects::channelCount, '0');
  for (int channel : {2, 3, 29, 30, 35, 36, 37, 38, 40, 41, 42, 43}) selection[channel] = '1';
  objects_[{objects::selectionIndex, objects::selectionSubindex}] = selection;

  const char* values[] = {"ADC counts", "Field value",      "Gross weight",
                          "Net weight", "Minimum",          "Maximum",
                          "Peak value", "Captured value 1", "Captured value 2"};
  int subindex = 2;
  for (const char* value : values)
    objects_[{objects::namesIndex, subindex++}] = std::string(value) + "  ";
  for (int n = 1; n <= 6; ++n) {
    objects_[{objects::namesIndex, 10 + n}] = "Pramo bus " + std::to_string(n) + "  ";
    objects_[{objects::namesIndex, 21 + n}] = "Calculated value " + std::to_string(n) + "  ";
  }
}

Simulator::~Simulator() {
  stop();
  server_.reset();
}

void Simulator::setObject(int index, int subindex, std::string value) {
  std::lock_guard lock(mutex_);
  objects_[{index, subindex}] = std::move(value);
}

std::optional<std::string> Simulator::object(int index, int subindex) const {
  std::lock_guard lock(mutex_);
  const auto found = objects_.find({index, subindex});
  if (found == objects_.end()) return std::nullopt;
  return found->second;
}

Failure Simulator::loadObjects(const std::string& path, std::vector<std::string>* warnings) {
  // Bounded, and checked to be a regular file before it is opened, as a FIFO would wait for a
  // writer.
  const Result<std::string> file = text_file::read(fs::u8path(path));
  if (!file) return {"the object file " + path + " " + file.failure.message};
  std::istringstream in(file.value);
  Result<FileObjects> read = readObjectFile(in, identity());
  if (!read) return {path + ":" + read.failure.message};
  FileObjects& objects = read.value;
  if (warnings)
    for (const std::string& warning : objects.warnings) warnings->push_back(path + ":" + warning);
  // Takes only the default values of objects that have no parameter value.
  objects.parameterValues.merge(objects.defaultValues);
  std::lock_guard lock(mutex_);
  for (auto& [key, value] : objects.parameterValues) objects_[key] = std::move(value);
  identity_ = std::move(objects.identity);
  return {};
}

enip::Identity Simulator::identity() const {
  std::lock_guard lock(mutex_);
  return identity_;
}

void Simulator::setIdentity(const enip::Identity& identity) {
  std::lock_guard lock(mutex_);
  identity_ = identity;
}

void Simulator::setAbort(int index, int subindex, std::uint32_t code) {
  std::lock_guard lock(mutex_);
  aborts_[{index, subindex}] = code;
}

void Simulator::setRawReply(int index, int subindex, std::string bytes) {
  std::lock_guard lock(mutex_);
  rawReplies_[{index, subindex}] = std::move(bytes);
}

void Simulator::setDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  delay_ = delay;
}

void Simulator::setSplit(std::chrono::milliseconds gap) {
  std::lock_guard lock(mutex_);
  splitGap_ = gap;
}

void Simulator::setCloseAfter(int requests) {
  std::lock_guard lock(mutex_);
  closeAfter_ = requests;
}

void Simulator::setMute(bool mute) {
  std::lock_guard lock(mutex_);
  mute_ = mute;
}

void Simulator::setIdleTimeout(std::chrono::milliseconds timeout) {
  std::lock_guard lock(mutex_);
  idleTimeout_ = timeout;
}

void Simulator::setRequestTimeout(std::chrono::milliseconds timeout) {
  std::lock_guard lock(mutex_);
  requestTimeout_ = timeout;
}

void Simulator::setRecording(bool on) {
  std::lock_guard lock(mutex_);
  recording_ = on;
}

std::string Simulator::answer(std::size_t session, std::string_view requestLine) {
  const auto request = protocol::parseRead(requestLine);
  if (!request) {
    const unsigned sequence = protocol::takeSequence(requestLine).value_or(0);
    return protocol::formatGatewayError(sequence, syntaxError);
  }
  const ObjectKey key{request->index, request->subindex};
  std::lock_guard lock(mutex_);
  if (recording_ && session < sessions_.size()) sessions_[session].reads.push_back(key);
  if (const auto raw = rawReplies_.find(key); raw != rawReplies_.end()) return raw->second;
  if (const auto code = aborts_.find(key); code != aborts_.end())
    return protocol::formatAbort(request->sequence, code->second);
  if (const auto value = objects_.find(key); value != objects_.end())
    return protocol::formatValue(request->sequence, value->second);
  return protocol::formatAbort(request->sequence, objectDoesNotExist, "object does not exist");
}

Failure Simulator::listen(const std::string& host, int port, int& bound) {
  auto thread = std::make_unique<ServerThread>();
  if (Failure failure = listen(thread->context(), host, port, bound)) return failure;
  server_->thread = std::move(thread);
  server_->thread->start();
  return {};
}

Failure Simulator::listen(asio::io_context& context, const std::string& host, int port,
                          int& bound) {
  stop();
  server_.reset();
  auto server = std::make_unique<Server>(*this, context);
  if (Failure failure = server->tcp.listen(host, port, bound)) return failure;
  server_ = std::move(server);
  return {};
}

void Simulator::stop() {
  if (!server_) return;
  if (server_->thread) server_->thread->stop();
  server_->tcp.stop();
}

std::vector<Simulator::Session> Simulator::sessions() const {
  std::lock_guard lock(mutex_);
  return sessions_;
}

std::size_t Simulator::beginSession() {
  std::lock_guard lock(mutex_);
  if (!recording_) return std::numeric_limits<std::size_t>::max();
  sessions_.emplace_back();
  return sessions_.size() - 1;
}

void Simulator::endSession(std::size_t session) {
  std::lock_guard lock(mutex_);
  if (session < sessions_.size()) sessions_[session].closedByClient = true;
}
