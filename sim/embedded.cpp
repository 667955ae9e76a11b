#include "sim/embedded.h"

#include "device/transport.h"

namespace {

// Hands every request to embeddedSimulator(), one session per connection.
class EmbeddedTransport : public Transport {
 public:
  EmbeddedTransport() : session_(embeddedSimulator().beginSession()) {}
  ~EmbeddedTransport() override { embeddedSimulator().endSession(session_); }

  int exchange(const std::string& request, std::string& reply, std::string& error) override {
    std::string_view line = request;
    line.remove_suffix(2);  // CR LF
    return takeReply(embeddedSimulator().answer(session_, line), reply, error);
  }

 private:
  const std::size_t session_;
};

}  // namespace

Simulator& embeddedSimulator() {
  static Simulator simulator;
  return simulator;
}

void useEmbeddedSimulator() {
  setEmbeddedConnector(
      []() -> std::unique_ptr<Transport> { return std::make_unique<EmbeddedTransport>(); });
}
