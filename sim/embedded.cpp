#include "sim/embedded.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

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

}  // namespace

Simulator& embeddedSimulator() {
  static Simulator simulator;
  return simulator;
}

bool nearSimulator(const std::string& address) {
  const auto endpoint = protocol::parseAddress(address, defaultTcpPort);
  if (!endpoint) return false;
  std::string host = endpoint->host;
  for (char& ch : host) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  const std::string_view wanted = simulatorAddress;
  if (protocol::withoutBlanks(address) == wanted) return false;
  if (host.size() >= 3 && wanted.substr(0, host.size()) == host) return true;
  // The edit distance, one row at a time.
  std::vector<std::size_t> row(wanted.size() + 1);
  for (std::size_t j = 0; j < row.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= host.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= wanted.size(); ++j) {
      const std::size_t above = row[j];
      row[j] =
          std::min({above + 1, row[j - 1] + 1, diagonal + (host[i - 1] == wanted[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row.back() <= 2;
}

TransportError connectEmbeddedOrTcp(const std::string& address,
                                    std::unique_ptr<Transport>& transport) {
  if (nearSimulator(address))
    return {TransportError::connectFailed,
            "cannot find the device " + address + ": did you mean '" + simulatorAddress +
                "'? (a host of that name is reached by its full name or IP address)"};
  if (protocol::withoutBlanks(address) != simulatorAddress) return connectTcp(address, transport);
  transport = std::make_unique<EmbeddedTransport>();
  return {};
}
