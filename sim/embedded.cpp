#include "sim/embedded.h"

#include <string_view>

#include "common/strings.h"
#include "device/protocol.h"
#include "sim/encapsulation.h"

namespace {

// A channel to a peer in this process: send() makes the answer, which receive() hands on once,
// framed as `framing` frames the peer's replies.
class InProcessTransport : public Transport {
 public:
  explicit InProcessTransport(const Framing& framing) : framing_(framing) {}

  TransportError receive(std::string& reply) override {
    notify(TraceEvent::received, answer_);
    const std::string answer = std::move(answer_);  // a second receive finds none
    return takeReply(answer, reply, framing_);
  }

 protected:
  std::string answer_;  // to the request sent

 private:
  const Framing& framing_;
};

// Hands every request to embeddedSimulator(), one session per connection.
class EmbeddedTransport : public InProcessTransport {
 public:
  EmbeddedTransport()
      : InProcessTransport(deviceFraming), session_(embeddedSimulator().beginSession()) {}
  ~EmbeddedTransport() override { embeddedSimulator().endSession(session_); }

  TransportError send(const std::string& request) override {
    notify(TraceEvent::sent, request);
    std::string_view line = request;
    line.remove_suffix(2);  // CR LF
    answer_ = embeddedSimulator().answer(session_, line);
    return {};
  }

 private:
  const std::size_t session_;
};

// Answers encapsulation requests as the simulated device's EtherNet/IP side answers those that
// need no session, ListIdentity with embeddedSimulator()'s identity; every other command with
// "invalid or unsupported command", as no session is kept here.
class EmbeddedEnipTransport : public InProcessTransport {
 public:
  EmbeddedEnipTransport() : InProcessTransport(enipFraming) {}

  TransportError send(const std::string& request) override {
    notify(TraceEvent::sent, request);
    const auto message = enip::decodeMessage(request);
    if (auto listed = listingReply(message.value, embeddedSimulator().identity())) {
      answer_ = std::move(*listed);
    } else {
      enip::Header header = message.value.header;
      header.status = enip::invalidCommand;
      answer_ = enip::encodeMessage(header, {});
    }
    return {};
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
                                                    const TraceObserver& observer) {
    if (nearSimulator(address)) return answered(failed<enip::Identity>(slipFor(address)));
    if (protocol::withoutBlanks(address) != simulatorAddress) return tcp(address, observer);
    return askIdentity(
        [](const std::string&, std::unique_ptr<Transport>& transport) {
          transport = std::make_unique<EmbeddedEnipTransport>();
          return TransportError{};
        },
        simulatorAddress, observer);
  };
}
