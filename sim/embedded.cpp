#include "sim/embedded.h"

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

}  // namespace

Simulator& embeddedSimulator() {
  static Simulator simulator;
  return simulator;
}

TransportError connectEmbeddedOrTcp(const std::string& address,
                                    std::unique_ptr<Transport>& transport) {
  if (address != simulatorAddress) return connectTcp(address, transport);
  transport = std::make_unique<EmbeddedTransport>();
  return {};
}
