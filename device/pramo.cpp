#include "device/pramo.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/number.h"
#include "device/protocol.h"

Pramo::Pramo(Connector connector) : connector_(std::move(connector)) {}
Pramo::~Pramo() = default;

int Pramo::Connect(const char* ip) {
  Disconnect();
  if (!ip) return fail(badAddress, "no device address was given");
  notify(TraceEvent::connecting, ip);
  if (TransportError error = connector_(ip, transport_)) {
    transport_.reset();
    const int result = fail(std::move(error));
    notify(TraceEvent::notConnected, lastError_);
    return result;
  }
  transport_->observe(observer_);
  notify(TraceEvent::connected);
  return 0;
}

Pramo::Read Pramo::read(int index, int subindex) {
  if (index < 0 || index > 0xFFFF || subindex < 0 || subindex > 0xFF)
    return {fail(badArgument, "object index " + std::to_string(index) + " or subindex " +
                                  std::to_string(subindex) + " is out of range"),
            {}};
  if (!transport_) return {fail(notConnected, "there is no connection to the device"), {}};

  const unsigned sequence = ++sequence_;
  protocol::formatRead({sequence, index, subindex}, request_);
  TransportError error = transport_->send(request_);
  if (!error && meanwhile_ && !std::exchange(meanwhile_, nullptr)()) {
    close();
    return {fail(cancelled, "the read was ended before the device answered"), {}};
  }
  if (!error) error = transport_->receive(reply_);
  auto parsed = error ? std::nullopt : protocol::parseReply(reply_);
  if (error || !parsed || parsed->sequence != sequence) {
    const bool timedOut = error.kind == TransportError::timedOut;
    const int result =
        error ? fail(std::move(error))
        : !parsed
            ? fail(badReply, "the device sent a malformed reply")
            : fail(badReply, "the device answered request " + std::to_string(sequence) +
                                 " with the reply to request " + std::to_string(parsed->sequence));
    // The channel said so itself, with its deadline.
    if (!timedOut) notify(TraceEvent::failed, lastError_);
    close();
    return {result, {}};
  }

  switch (parsed->kind) {
    case protocol::Reply::value:
      return {0, std::move(parsed->text)};
    case protocol::Reply::abort: {
      std::string message = "the device answered with SDO abort code " + hex(parsed->code, 8);
      if (!parsed->text.empty()) message += " (" + parsed->text + ")";
      return {fail(static_cast<int>(parsed->code), std::move(message)), {}};
    }
    case protocol::Reply::gatewayError:
      break;
  }
  return {fail(gatewayError,
               "the gateway refused the request with error " + std::to_string(parsed->code)),
          {}};
}

int Pramo::SDORead(int index, int subindex, char* buffer, int size) {
  if (!buffer || size < 0) return fail(badArgument, "there is no room for the value read");
  const Read read = this->read(index, subindex);
  const std::size_t length = std::min(read.value.size(), static_cast<std::size_t>(size));
  std::memcpy(buffer, read.value.data(), length);
  buffer[length] = '\0';
  return read.result;
}

int Pramo::Disconnect() {
  close();
  sequence_ = 0;
  return 0;
}

void Pramo::notify(TraceEvent::Kind kind, std::string_view bytes) const {
  if (observer_) observer_({kind, bytes});
}

void Pramo::close() {
  if (!transport_) return;
  transport_.reset();
  notify(TraceEvent::closed);
}

int Pramo::fail(int result, std::string message) {
  lastError_ = std::move(message);
  return result;
}

int Pramo::fail(TransportError error) {
  const Error result = [kind = error.kind] {
    switch (kind) {
      case TransportError::badAddress:
        return badAddress;
      case TransportError::timedOut:
        return timedOut;
      case TransportError::closed:
        return connectionClosed;
      case TransportError::badReply:
        return badReply;
      case TransportError::none:
      case TransportError::connectFailed:
        break;
    }
    return connectFailed;
  }();
  return fail(result, std::move(error.message));
}
