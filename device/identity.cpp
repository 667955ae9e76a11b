#include "device/identity.h"

#include "common/number.h"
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

IdentityAnswer answered(Result<enip::Identity> identity) {
  return [identity = std::move(identity)] { return identity; };
}

IdentityAnswer askIdentity(const Connector& connector, const std::string& address,
                           const TraceObserver& observer) {
  const auto notify = [observer](TraceEvent::Kind kind, std::string_view bytes = {}) {
    if (observer) observer({kind, bytes});
  };
  notify(TraceEvent::connecting, address);
  std::unique_ptr<Transport> transport;
  if (const TransportError error = connector(address, transport)) {
    notify(TraceEvent::notConnected, error.message);
    return answered(failed<enip::Identity>(error.message));
  }
  notify(TraceEvent::connected);
  transport->observe(observer);
  TransportError error = transport->send(enip::listIdentityRequest());
  // A function is copied, and so holds the channel shared.
  return [address, notify, error = std::move(error),
          asked = std::shared_ptr<Transport>(std::move(transport))]() mutable {
    std::string reply;
    if (!error) error = asked->receive(reply);
    Result<enip::Identity> identity =
        error ? failed<enip::Identity>(error.message) : enip::decodeListIdentityReply(reply);
    // Bytes that are no reply to this request are that, however many follow them.
    if (error.kind == TransportError::badReply && !reply.empty()) {
      const enip::Header header = enip::decodeHeader(reply);
      if (header.command != enip::listIdentity)
        identity = failed<enip::Identity>("the device sent a reply to command " +
                                          hex(header.command, 4) + ", not ListIdentity");
    }
    if (!identity) notify(TraceEvent::failed, identity.failure.message);
    asked.reset();
    notify(TraceEvent::closed);
    if (!identity) identity.failure.message = address + ": " + identity.failure.message;
    return identity;
  };
}

IdentityReader tcpIdentityReader(int port, TcpDeadlines deadlines) {
  return [port, deadlines](const std::string& address, const TraceObserver& observer) {
    const auto at = enipAddress(address, port);
    if (!at) return answered(failed<enip::Identity>('"' + address + "\" is not a device address"));
    return askIdentity(tcpConnector(deadlines, enipFraming), *at, observer);
  };
}
