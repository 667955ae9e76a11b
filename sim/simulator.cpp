#include "sim/simulator.h"

#include <asio.hpp>
#include <cctype>
#include <charconv>
#include <fstream>
#include <optional>
#include <thread>

#include "device/protocol.h"

namespace {

using asio::ip::tcp;

constexpr std::uint32_t objectDoesNotExist = 0x06020000;
constexpr unsigned syntaxError = 101;
// More unanswered request bytes than this end the connection.
constexpr std::size_t maxRequestLength = 256;

std::string lowercase(std::string_view text) {
  std::string lower(text);
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return lower;
}

std::optional<int> hexNumber(std::string_view digits, std::size_t maxDigits) {
  unsigned value = 0;
  const char* end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, value, 16);
  if (digits.empty() || digits.size() > maxDigits || error != std::errc() || stop != end)
    return std::nullopt;
  return static_cast<int>(value);
}

// The object a section such as "4C00sub28" stands for.
std::optional<Simulator::ObjectKey> objectOfSection(std::string_view section) {
  const std::string lower = lowercase(section);
  const std::size_t sub = lower.find("sub");
  if (sub == std::string::npos) return std::nullopt;
  const auto index = hexNumber(std::string_view(lower).substr(0, sub), 4);
  const auto subindex = hexNumber(std::string_view(lower).substr(sub + 3), 2);
  if (!index || !subindex) return std::nullopt;
  return Simulator::ObjectKey{*index, *subindex};
}

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string withoutQuotes(std::string_view value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    value = value.substr(1, value.size() - 2);
  return std::string(value);
}

struct FileObjects {
  std::map<Simulator::ObjectKey, std::string> parameterValues;
  std::map<Simulator::ObjectKey, std::string> defaultValues;
};

// Reads the values of an object file's "[XXXXsubYY]" sections. Returns the number of the first
// line that is neither a section head, a "key=value" entry, a ';' comment nor blank; 0 when
// there is none.
int readObjectFile(std::istream& in, FileObjects& objects) {
  std::optional<Simulator::ObjectKey> key;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    if (++number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);  // UTF-8 mark
    const std::string_view text = trimmed(line);
    if (text.empty() || text.front() == ';') continue;
    if (text.front() == '[') {
      if (text.back() != ']') return number;
      key = objectOfSection(text.substr(1, text.size() - 2));
      continue;
    }
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) return number;
    const std::string field = lowercase(trimmed(text.substr(0, equals)));
    const std::string value = withoutQuotes(trimmed(text.substr(equals + 1)));
    if (key && field == "parametervalue") objects.parameterValues[*key] = value;
    if (key && field == "defaultvalue") objects.defaultValues[*key] = value;
  }
  return 0;
}

}  // namespace

// The TCP server: an acceptor and its connections, all served on one thread.
struct Simulator::Server {
  // One client connection; it answers one request at a time and lives as long as a handler
  // of its own is pending.
  class Connection : public std::enable_shared_from_this<Connection> {
   public:
    Connection(Simulator& simulator, tcp::socket socket)
        : simulator_(simulator),
          socket_(std::move(socket)),
          timer_(socket_.get_executor()),
          session_(simulator.beginSession()) {}

    // Answers the next whole request line, or reads on for one.
    void serveNext() {
      std::chrono::milliseconds delay;
      bool mute;
      {
        std::lock_guard lock(simulator_.mutex_);
        if (simulator_.closeAfter_ >= 0 && served_ >= simulator_.closeAfter_) return close();
        delay = simulator_.delay_;
        mute = simulator_.mute_;
      }
      const std::size_t end = pending_.find('\n');
      if (end == std::string::npos) return read();
      std::string_view line(pending_.data(), end);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (mute) {
        pending_.erase(0, end + 1);
        return serveNext();
      }
      reply_ = simulator_.answer(session_, line);
      pending_.erase(0, end + 1);
      ++served_;
      if (delay.count() == 0) return write();  // a timer would add a reactor pass to every reply
      timer_.expires_after(delay);
      timer_.async_wait([self = shared_from_this()](const asio::error_code& error) {
        if (!error) self->write();
      });
    }

   private:
    void read() {
      socket_.async_read_some(
          asio::buffer(chunk_),
          [self = shared_from_this()](const asio::error_code& error, std::size_t length) {
            if (error) return self->onError(error);
            self->pending_.append(self->chunk_, length);
            if (self->pending_.size() > maxRequestLength) return self->close();
            self->serveNext();
          });
    }

    void write() {
      asio::async_write(socket_, asio::buffer(reply_),
                        [self = shared_from_this()](const asio::error_code& error, std::size_t) {
                          if (error) return self->onError(error);
                          self->serveNext();
                        });
    }

    void onError(const asio::error_code& error) {
      if (error != asio::error::operation_aborted) simulator_.endSession(session_);
    }

    void close() {
      asio::error_code ignored;
      socket_.shutdown(tcp::socket::shutdown_both, ignored);
      socket_.close(ignored);
    }

    Simulator& simulator_;
    tcp::socket socket_;
    asio::steady_timer timer_;
    const std::size_t session_;
    int served_ = 0;
    char chunk_[256];
    std::string pending_;
    std::string reply_;
  };

  explicit Server(Simulator& simulator) : simulator(simulator) {}

  void accept() {
    acceptor.async_accept([this](const asio::error_code& error, tcp::socket socket) {
      if (error) return;
      std::make_shared<Connection>(simulator, std::move(socket))->serveNext();
      accept();
    });
  }

  Simulator& simulator;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;
};

Simulator::Simulator() {
  std::string selection(44, '0');
  for (int channel : {2, 3, 29, 30, 35, 36, 37, 38, 40, 41, 42, 43}) selection[channel] = '1';
  objects_[{0x4C00, 40}] = selection;

  const char* values[] = {"ADC counts", "Field value",      "Gross weight",
                          "Net weight", "Minimum",          "Maximum",
                          "Peak value", "Captured value 1", "Captured value 2"};
  int subindex = 2;
  for (const char* value : values) objects_[{0x44F1, subindex++}] = std::string(value) + "  ";
  for (int n = 1; n <= 6; ++n) {
    objects_[{0x44F1, 10 + n}] = "Pramo bus " + std::to_string(n) + "  ";
    objects_[{0x44F1, 21 + n}] = "Calculated value " + std::to_string(n) + "  ";
  }
}

Simulator::~Simulator() {
  stop();
}

void Simulator::setObject(int index, int subindex, std::string value) {
  std::lock_guard lock(mutex_);
  objects_[{index, subindex}] = std::move(value);
}

bool Simulator::loadObjects(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read the object file " + path;
    return false;
  }
  FileObjects file;
  if (const int line = readObjectFile(in, file)) {
    error = path + ":" + std::to_string(line) + ": not a line of an object file";
    return false;
  }
  // Takes only the default values of objects that have no parameter value.
  file.parameterValues.merge(file.defaultValues);
  std::lock_guard lock(mutex_);
  for (auto& [key, value] : file.parameterValues) objects_[key] = std::move(value);
  return true;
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

void Simulator::setCloseAfter(int requests) {
  std::lock_guard lock(mutex_);
  closeAfter_ = requests;
}

void Simulator::setMute(bool mute) {
  std::lock_guard lock(mutex_);
  mute_ = mute;
}

std::string Simulator::answer(std::size_t session, std::string_view requestLine) {
  const auto request = protocol::parseRead(requestLine);
  if (!request) {
    const unsigned sequence = protocol::takeSequence(requestLine).value_or(0);
    return protocol::formatGatewayError(sequence, syntaxError);
  }
  const ObjectKey key{request->index, request->subindex};
  std::lock_guard lock(mutex_);
  if (session < sessions_.size()) sessions_[session].reads.push_back(key);
  if (const auto raw = rawReplies_.find(key); raw != rawReplies_.end()) return raw->second;
  if (const auto code = aborts_.find(key); code != aborts_.end())
    return protocol::formatAbort(request->sequence, code->second);
  if (const auto value = objects_.find(key); value != objects_.end())
    return protocol::formatValue(request->sequence, value->second);
  return protocol::formatAbort(request->sequence, objectDoesNotExist, "object does not exist");
}

int Simulator::listen(const std::string& host, int port, std::string& error) {
  stop();
  auto server = std::make_unique<Server>(*this);
  asio::error_code failure;
  tcp::resolver resolver(server->io);
  const auto endpoints = resolver.resolve(
      host, std::to_string(port),
      tcp::resolver::passive | tcp::resolver::numeric_host | tcp::resolver::numeric_service,
      failure);
  if (!failure) {
    const tcp::endpoint endpoint = *endpoints.begin();
    server->acceptor.open(endpoint.protocol(), failure);
#ifndef _WIN32
    // Lets a restarted simulator take its port back at once; on Windows this option would let
    // two servers share the port instead.
    if (!failure) server->acceptor.set_option(tcp::acceptor::reuse_address(true), failure);
#endif
    if (!failure) server->acceptor.bind(endpoint, failure);
    if (!failure) server->acceptor.listen(asio::socket_base::max_listen_connections, failure);
  }
  const int localPort = failure ? 0 : server->acceptor.local_endpoint(failure).port();
  if (failure) {
    error = "cannot listen on " + protocol::formatAddress({host, port}) + ": " + failure.message();
    return 0;
  }
  server->accept();
  server->thread = std::thread([&io = server->io] { io.run(); });
  server_ = std::move(server);
  return localPort;
}

void Simulator::stop() {
  if (!server_) return;
  server_->io.stop();
  server_->thread.join();
  server_.reset();
}

std::vector<Simulator::Session> Simulator::sessions() const {
  std::lock_guard lock(mutex_);
  return sessions_;
}

std::size_t Simulator::beginSession() {
  std::lock_guard lock(mutex_);
  sessions_.emplace_back();
  return sessions_.size() - 1;
}

void Simulator::endSession(std::size_t session) {
  std::lock_guard lock(mutex_);
  if (session < sessions_.size()) sessions_[session].closedByClient = true;
}

Simulator& embeddedSimulator() {
  static Simulator simulator;
  return simulator;
}
