#include "sim/embedded.h"

namespace {

// Hands every request to embeddedSimulator(), one session per connection.
class EmbeddedTransport : public Transport {
 public:
  EmbeddedTransport() : session_(embeddedSimulator().beginSession()) {}
  ~EmbeddedTransport() override { embeddedSimulator().endSession(session_); }

  TransportError exchange(const std::string& request, std::string& reply) override {
    std::string_view line = request;
    line.remove_suffix(2);  // CR LF
    return takeReply(embeddedSimulator().answer(session_, line), reply);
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
