#include "sim/embedded.h"

#include <string_view>

#include "common/strings.h"
#include "device/protocol.h"

namespace {

// Hands every request to embeddedSimulator(), one session per connection.
class EmbeddedTransport : public Transport {
 public:
  EmbeddedTransport() : session_(embeddedSimulator().beginSession()) {}
  ~EmbeddedTransport() override { embeddedSimulator().endSession(session_); }

  TransportError exchange(const std::string& request, std::string& reply) override {
    notify(TraceEvent::sent, request);
    std::string_view line = request;
    line.remove_suffix(2);  // CR LF
    std::string answer = embeddedSimulator().answer(session_, line);
    notify(TraceEvent::received, answer);
    return takeReply(std::move(answer), reply);
  }

 private:
  const std::size_t session_;
};

// Answers encapsulation requests as the simulated device's EtherNet/IP side: ListIdentity with
// embeddedSimulator()'s identity, every other command with "invalid or unsupported command".
class EmbeddedEnipTransport : public Transport {
 public:
  TransportError exchange(const std::string& request, std::string& reply) override {
    notify(TraceEvent::sent, request);
    const auto message = enip::decodeMessage(request);
    enip::Header header = message.value.header;
    std::string answer;
    if (header.command == enip::listIdentity) {
      answer = enip::listIdentityReply(header, embeddedSimulator().identity());
    } else {
      header.status = enip::invalidCommand;
      answer = enip::encodeMessage(header, {});
    }
    notify(TraceEvent::received, answer);
    return takeReply(std::move(answer), reply, enipFraming);
  }
};

// What is said of `address`, which nearSimulator() takes for a slip.
std::string slipFor(const std::string& address) {
  return "cannot find the device " + address + ": did you mean '" + simulatorAddress +
         "'? (a host of that name is reached by its full name or IP address)";
}

}  // namespace

Simulator& embeddedSimulator() {
  static Simulator simulator;
  return simulator;
}

bool nearSimulator(const std::string& address) {
  const auto endpoint = protocol::parseAddress(address, defaultTcpPort);
  if (!endpoint) return false;
  const std::string host = strings::lowercase(endpoint->host);
  const std::string_view wanted = simulatorAddress;
  if (protocol::withoutBlanks(address) == wanted) return false;
  if (host.size() >= 3 && wanted.substr(0, host.size()) == host) return true;
  constexpr std::size_t slips = 2;
  return strings::editDistance(host, wanted, slips) <= slips;
}

Connector embeddedOrTcpConnector(TcpDeadlines deadlines) {
  return [deadlines](const std::string& address,
                     std::unique_ptr<Transport>& transport) -> TransportError {
    if (nearSimulator(address)) return {TransportError::connectFailed, slipFor(address)};
    if (protocol::withoutBlanks(address) != simulatorAddress) {
      TransportError error = connectTcp(address, transport, deadlines);
      if (error.kind == TransportError::badAddress)
        error.message = notAnAddress(address, addressForms);
      return error;
    }
    transport = std::make_unique<EmbeddedTransport>();
    return {};
  };
}

IdentityReader embeddedOrTcpIdentityReader(int port, TcpDeadlines deadlines) {
  return [tcp = tcpIdentityReader(port, deadlines)](const std::string& address,
                                                    const std::optional<enip::Identity>& described,
                                                    const TraceObserver& observer) {
    if (nearSimulator(address)) return failed<enip::Identity>(slipFor(address));
    if (protocol::withoutBlanks(address) != simulatorAddress)
      return tcp(address, described, observer);
    if (described) {
      enip::Identity identity = embeddedSimulator().identity();
      identity.vendorId = described->vendorId;
      identity.deviceType = described->deviceType;
      identity.productCode = described->productCode;
      identity.majorRevision = described->majorRevision;
      identity.minorRevision = described->minorRevision;
      identity.productName = described->productName;
      embeddedSimulator().setIdentity(identity);
    }
    return readIdentity(
        [](const std::string&, std::unique_ptr<Transport>& transport) {
          transport = std::make_unique<EmbeddedEnipTransport>();
          return TransportError{};
        },
        simulatorAddress, observer);
  };
}
