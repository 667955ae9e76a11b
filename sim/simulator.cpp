#include "sim/simulator.h"

#include <algorithm>
#include <asio.hpp>
#include <charconv>
#include <filesystem>
#include <limits>
#include <optional>
#include <sstream>

#include "common/number.h"
#include "common/strings.h"
#include "common/text_file.h"
#include "device/objects.h"
#include "device/protocol.h"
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

std::optional<int> hexNumber(std::string_view digits, std::size_t maxDigits) {
  unsigned value = 0;
  const char* end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, value, 16);
  if (digits.empty() || digits.size() > maxDigits || error != std::errc() || stop != end)
    return std::nullopt;
  return static_cast<int>(value);
}

// Whether a section names an object, as "4C00sub28" does: hex digits, "sub", then anything.
bool namesObject(std::string_view lowerSection) {
  const std::size_t sub = lowerSection.find("sub");
  return sub != 0 && sub != std::string_view::npos &&
         lowerSection.find_first_not_of("0123456789abcdef") == sub;
}

// The object that a section naming one stands for, when it is one that can be served.
std::optional<Simulator::ObjectKey> objectOfSection(std::string_view lowerSection) {
  const std::size_t sub = lowerSection.find("sub");
  const auto index = hexNumber(lowerSection.substr(0, sub), 4);
  const auto subindex = hexNumber(lowerSection.substr(sub + 3), 2);
  if (!index || !subindex) return std::nullopt;
  return Simulator::ObjectKey{*index, *subindex};
}

std::string withoutQuotes(std::string_view value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    value = value.substr(1, value.size() - 2);
  return std::string(value);
}

struct FileObjects {
  std::map<Simulator::ObjectKey, std::string> parameterValues;
  std::map<Simulator::ObjectKey, std::string> defaultValues;
  enip::Identity identity;            // the keys of [Identity] over the simulator's own
  std::vector<std::string> warnings;  // each with its line number
};

// The keys of a CiA 306 object section, which the simulator knows and skips but for the two
// values it serves.
constexpr std::string_view objectKeys[] = {
    "parametername", "objecttype", "datatype",     "accesstype",     "defaultvalue", "pdomapping",
    "lowlimit",      "highlimit",  "objflags",     "parametervalue", "denotation",   "subnumber",
    "compactsubobj", "uploadfile", "downloadfile", "srdomapping",    "invertedsrad", "paramrefd",
};

// The sections of a CiA 306 file that name no object; skipped.
constexpr std::string_view otherSections[] = {
    "fileinfo",        "deviceinfo",          "dummyusage",         "comments", "mandatoryobjects",
    "optionalobjects", "manufacturerobjects", "devicecomissioning", "tools",
};

// Sets the key `field` of an [Identity] section to `value`; fails when the value is wrong, and
// says in `unknown` that the key is none of the section's.
Failure setIdentityKey(enip::Identity& identity, const std::string& field, std::string_view value,
                       bool& unknown) {
  const struct {
    const char* key;
    std::uint16_t enip::Identity::*member;
  } words[] = {{"vendorid", &enip::Identity::vendorId},
               {"devicetype", &enip::Identity::deviceType},
               {"productcode", &enip::Identity::productCode}};
  unknown = false;
  for (const auto& word : words) {
    if (field != word.key) continue;
    const auto number = decimalOrHex(value, 0xFFFF);
    if (!number) return Failure{"the value is no number from 0 to 65535 (or 0xFFFF)"};
    identity.*word.member = static_cast<std::uint16_t>(*number);
    return {};
  }
  if (field == "serialnumber") {
    const auto number = decimalOrHex(value, 0xFFFFFFFF);
    if (!number)
      return Failure{"the serial number is no number from 0 to 4294967295 (or 0xFFFFFFFF)"};
    identity.serialNumber = *number;
  } else if (field == "revision") {
    const std::size_t dot = value.find('.');
    const auto major = decimalOrHex(value.substr(0, dot), 0xFF);
    const auto minor =
        dot == std::string_view::npos ? std::nullopt : decimalOrHex(value.substr(dot + 1), 0xFF);
    if (!major || !minor) return Failure{"the revision is not MAJOR.MINOR, each from 0 to 255"};
    identity.majorRevision = static_cast<std::uint8_t>(*major);
    identity.minorRevision = static_cast<std::uint8_t>(*minor);
  } else if (field == "productname") {
    std::string name = withoutQuotes(value);
    if (name.size() > enip::maxProductNameLength)
      return Failure{"the product name is " + std::to_string(name.size()) +
                     " bytes long, more than " + std::to_string(enip::maxProductNameLength)};
    identity.productName = std::move(name);
  } else {
    unknown = true;
  }
  return {};
}

// The values of an object file's "[XXXXsubYY]" sections and its [Identity] over `identity`; or
// a failure "LINE: what is wrong" for the first line that is neither a section head, a
// "key=value" entry, a ';' comment nor blank, or that names an object or holds a value that
// cannot be served. A section or key that none of CiA 306, the objects or [Identity] knows is a
// warning.
Result<FileObjects> readObjectFile(std::istream& in, const enip::Identity& identity) {
  Result<FileObjects> read;
  FileObjects& objects = read.value;
  objects.identity = identity;
  enum { object, identitySection, other, unknown } section = other;
  std::optional<Simulator::ObjectKey> key;
  int number = 0;
  const auto fail = [&](std::string fault) {
    return failed<FileObjects>(std::to_string(number) + ": " + fault);
  };
  const auto warn = [&](const std::string& text) {
    objects.warnings.push_back(std::to_string(number) + ": " + text);
  };
  for (std::string line; std::getline(in, line);) {
    if (++number == 1 && line.rfind(text_file::byteOrderMark, 0) == 0)
      line.erase(0, text_file::byteOrderMark.size());
    const std::string_view text = strings::trimmed(line);
    if (text.empty() || text.front() == ';') continue;
    if (text.front() == '[') {
      if (text.back() != ']') return fail("not a line of an object file");
      const std::string name = strings::lowercase(text.substr(1, text.size() - 2));
      key.reset();
      const std::size_t digits = name.find_first_not_of("0123456789abcdef");
      const std::string_view rest = std::string_view(name).substr(std::min(digits, name.size()));
      if (namesObject(name)) {
        key = objectOfSection(name);
        if (!key)
          return fail(std::string(text) +
                      " names no object that can be served: the index has 1 to 4 hex digits, the "
                      "subindex 1 or 2");
        section = object;
      } else if (name == "identity") {
        section = identitySection;
      } else if ((digits != 0 && (rest.empty() || rest == "name" || rest == "value")) ||
                 std::find(std::begin(otherSections), std::end(otherSections), name) !=
                     std::end(otherSections)) {
        section = other;
      } else {
        section = unknown;
        warn("the section " + std::string(text) +
             " is neither an object ([4C00sub28]), [Identity] nor one of CiA 306; skipped");
      }
      continue;
    }
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) return fail("not a line of an object file");
    const std::string field = strings::lowercase(strings::trimmed(text.substr(0, equals)));
    const std::string_view raw = strings::trimmed(text.substr(equals + 1));
    if (section == identitySection) {
      bool unknownKey = false;
      if (Failure wrong = setIdentityKey(objects.identity, field, raw, unknownKey))
        return fail(std::move(wrong.message));
      if (unknownKey)
        warn("the key " + std::string(strings::trimmed(text.substr(0, equals))) +
             " is none of [Identity]'s (VendorID, DeviceType, ProductCode, Revision, "
             "SerialNumber, ProductName); skipped");
      continue;
    }
    if (section != object) continue;
    if (field != "parametervalue" && field != "defaultvalue") {
      if (std::find(std::begin(objectKeys), std::end(objectKeys), field) == std::end(objectKeys))
        warn("the key " + std::string(strings::trimmed(text.substr(0, equals))) +
             " is none of CiA 306; skipped (the value is ParameterValue= or DefaultValue=)");
      continue;
    }
    std::string value = withoutQuotes(raw);
    if (protocol::formatValue(std::numeric_limits<unsigned>::max(), value).size() >
        protocol::maxReplyLength)
      return fail("the value is too long for a reply of at most " +
                  std::to_string(protocol::maxReplyLength) + " bytes");
    auto& values = field == "parametervalue" ? objects.parameterValues : objects.defaultValues;
    values[*key] = std::move(value);
  }
  return read;
}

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
