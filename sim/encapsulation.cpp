#include "sim/encapsulation.h"

namespace {

// ListServices: the communications service, which carries CIP over TCP and class 0/1 over UDP.
constexpr std::uint16_t cipOverTcp = 1 << 5, classZeroOneOverUdp = 1 << 8;
constexpr std::size_t registerSessionLength = 4;

std::string refuse(enip::Header header, enip::Status status, std::string_view data = {}) {
  header.status = status;
  return enip::encodeMessage(header, data);
}

}  // namespace

bool discarded(const enip::Header& header) {
  return header.options != 0;
}

std::optional<std::string> listingReply(const enip::Message& request,
                                        const enip::Identity& identity) {
  switch (request.header.command) {
    case enip::listIdentity:
      return enip::listIdentityReply(request.header, identity);
    case enip::listServices: {
      std::string service;
      enip::putLittle(service, enip::protocolVersion, 2);
      enip::putLittle(service, cipOverTcp | classZeroOneOverUdp, 2);
      service += std::string("Communications\0\0", 16);
      return enip::encodeMessage(request.header,
                                 enip::encodeItems({{enip::servicesItem, service}}));
    }
    case enip::listInterfaces:
      return enip::encodeMessage(request.header, enip::encodeItems({}));
    default:
      return std::nullopt;
  }
}

EncapsulationSession::EncapsulationSession(SessionTable& table, Listing listing, Route route,
                                           Connected connected)
    : table_(table),
      listing_(std::move(listing)),
      route_(std::move(route)),
      connected_(std::move(connected)) {}

EncapsulationSession::~EncapsulationSession() {
  if (session_) --table_.open;
}

std::string EncapsulationSession::answer(const enip::Message& request) {
  const enip::Header& header = request.header;
  if (discarded(header)) return {};
  if (const auto listed = listing_(request)) return *listed;
  switch (header.command) {
    case enip::nop:
      return {};
    case enip::registerSession:
      return registerSession(request);
    case enip::unregisterSession:
      if (!session_ || header.session != session_)
        return refuse(header, enip::invalidSessionHandle);
      ended_ = true;
      return {};
    case enip::sendRRData:
    case enip::sendUnitData:
      if (!session_ || header.session != session_)
        return refuse(header, enip::invalidSessionHandle);
      return header.command == enip::sendRRData ? sendRRData(request) : sendUnitData(request);
    default:
      return refuse(header, enip::invalidCommand);
  }
}

std::string EncapsulationSession::registerSession(const enip::Message& request) {
  enip::Header header = request.header;
  if (request.data.size() != registerSessionLength) return refuse(header, enip::invalidLength);
  enip::Reader in(request.data);
  const std::uint16_t version = in.little(2);
  const std::uint16_t options = in.little(2);
  std::string supported;
  enip::putLittle(supported, enip::protocolVersion, 2);
  enip::putLittle(supported, 0, 2);
  if (version != enip::protocolVersion) return refuse(header, enip::unsupportedProtocol, supported);
  if (session_ || options != 0) return refuse(header, enip::incorrectData, supported);
  if (table_.open >= table_.max) return refuse(header, enip::insufficientMemory, supported);
  ++table_.open;
  session_ = table_.next++;
  if (table_.next == 0) table_.next = 1;
  header.session = session_;
  return enip::encodeMessage(header, supported);
}

// A connected message on a connection that the session did not open gets no reply, as
// SendUnitData has none to say so; a malformed one is refused.
std::string EncapsulationSession::sendUnitData(const enip::Message& request) {
  enip::Reader in(request.data);
  in.little(4);  // interface handle
  in.little(2);  // timeout
  const auto items = enip::decodeItems(in.rest());
  if (!in.ok() || !items || items.value.size() != 2 ||
      items.value[0].type != enip::connectedAddressItem || items.value[0].data.size() != 4 ||
      items.value[1].type != enip::connectedDataItem || items.value[1].data.size() < 2)
    return refuse(request.header, enip::incorrectData);
  enip::Reader address(items.value[0].data), data(items.value[1].data);
  const std::uint32_t id = address.little(4);
  const auto count = static_cast<std::uint16_t>(data.little(2));
  const auto answered = connected_(id, count, data.rest(), session_);
  if (!answered) return {};
  std::string to, item;
  enip::putLittle(to, answered->toOriginatorId, 4);
  enip::putLittle(item, count, 2);
  std::string reply(6, '\0');  // interface handle and timeout, 0
  reply += enip::encodeItems(
      {{enip::connectedAddressItem, to}, {enip::connectedDataItem, item + answered->reply}});
  return enip::encodeMessage(request.header, reply);
}

std::string EncapsulationSession::sendRRData(const enip::Message& request) {
  enip::Reader in(request.data);
  in.little(4);  // interface handle: CIP
  in.little(2);  // timeout
  if (!in.ok()) return refuse(request.header, enip::invalidLength);
  const auto items = enip::decodeItems(in.rest());
  if (!items || items.value.size() < 2 || items.value[0].type != enip::nullAddressItem ||
      !items.value[0].data.empty() || items.value[1].type != enip::unconnectedDataItem)
    return refuse(request.header, enip::incorrectData);
  std::vector<enip::Item> reply{{enip::nullAddressItem, {}}, {enip::unconnectedDataItem, {}}};
  reply[1].data = route_(items.value[1].data, items.value, session_, reply);
  std::string data(6, '\0');  // interface handle and timeout, 0
  return enip::encodeMessage(request.header, data + enip::encodeItems(reply));
}
