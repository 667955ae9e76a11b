#include "device/identity.h"

#include "device/protocol.h"

namespace {

// The whole first message, or its declared length once that is over the bound.
std::size_t wholeMessageLength(std::string_view bytes) {
  const std::size_t length = enip::messageLength(bytes);
  return length <= bytes.size() || length > enip::maxMessageLength ? length : 0;
}

}  // namespace

const Framing enipFraming = {wholeMessageLength, enip::maxMessageLength, enip::defaultPort};

std::optional<std::string> enipAddress(const std::string& address, int port) {
  const auto endpoint = protocol::parseAddress(address, defaultTcpPort);
  if (!endpoint) return std::nullopt;
  return protocol::formatAddress({endpoint->host, port});
}

enip::Decoded<enip::Identity> askIdentity(Transport& transport) {
  std::string reply;
  if (const TransportError error = transport.exchange(enip::listIdentityRequest(), reply)) {
    enip::Decoded<enip::Identity> none;
    none.error = error.message;
    // Bytes that are no reply to this request are that, however many follow them.
    if (error.kind == TransportError::badReply && !reply.empty()) {
      const enip::Header header = enip::decodeHeader(reply);
      if (header.command != enip::listIdentity)
        none.error = "the device sent a reply to command " + enip::hex(header.command, 4) +
                     ", not ListIdentity";
    }
    return none;
  }
  return enip::decodeListIdentityReply(reply);
}

enip::Decoded<enip::Identity> readIdentity(const Connector& connector, const std::string& address,
                                           const TraceObserver& observer) {
  const auto notify = [&](TraceEvent::Kind kind, std::string_view bytes = {}) {
    if (observer) observer({kind, bytes});
  };
  enip::Decoded<enip::Identity> identity;
  notify(TraceEvent::connecting, address);
  std::unique_ptr<Transport> transport;
  if (const TransportError error = connector(address, transport)) {
    notify(TraceEvent::notConnected, error.message);
    identity.error = error.message;
    return identity;
  }
  notify(TraceEvent::connected);
  transport->observe(observer);
  identity = askIdentity(*transport);
  if (!identity) notify(TraceEvent::failed, identity.error);
  transport.reset();
  notify(TraceEvent::closed);
  if (!identity) identity.error = address + ": " + identity.error;
  return identity;
}

IdentityReader tcpIdentityReader(int port, TcpDeadlines deadlines) {
  return [port, deadlines](const std::string& address, const std::optional<enip::Identity>&,
                           const TraceObserver& observer) {
    enip::Decoded<enip::Identity> none;
    const auto at = enipAddress(address, port);
    if (!at) {
      none.error = '"' + address + "\" is not a device address";
      return none;
    }
    return readIdentity(tcpConnector(deadlines, enipFraming), *at, observer);
  };
}
