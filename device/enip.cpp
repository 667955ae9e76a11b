#include "device/enip.h"

#include <algorithm>

#include "common/number.h"

namespace enip {

namespace {

struct StatusName {
  std::uint32_t status;
  const char* text;
};

constexpr StatusName statusNames[] = {
    {success, "success"},
    {invalidCommand, "invalid or unsupported command"},
    {insufficientMemory, "insufficient memory"},
    {incorrectData, "poorly formed or incorrect data"},
    {invalidSessionHandle, "invalid session handle"},
    {invalidLength, "invalid length"},
    {unsupportedProtocol, "unsupported encapsulation protocol version"},
};

struct DeviceTypeName {
  std::uint16_t type;
  const char* name;
};

// The device profiles of CIP, named as engineering tools name them.
constexpr DeviceTypeName deviceTypeNames[] = {
    {0x00, "Generic Device"},
    {0x02, "AC Drive"},
    {0x03, "Motor Overload"},
    {0x04, "Limit Switch"},
    {0x05, "Inductive Proximity Switch"},
    {0x06, "Photoelectric Sensor"},
    {0x07, "General Purpose Discrete I/O"},
    {0x09, "Resolver"},
    {0x0C, "Communications Adapter"},
    {0x0E, "Programmable Logic Controller"},
    {0x10, "Position Controller"},
    {0x13, "DC Drive"},
    {0x15, "Contactor"},
    {0x16, "Motor Starter"},
    {0x17, "Soft Start"},
    {0x18, "Human-Machine Interface"},
    {0x1A, "Mass Flow Controller"},
    {0x1B, "Pneumatic Valve"},
    {0x1C, "Vacuum Pressure Gauge"},
    {0x22, "Encoder"},
    {0x23, "Safety Discrete I/O Device"},
    {0x25, "CIP Motion Drive"},
    {0x2B, "Generic Device (keyable)"},
    {0x2C, "Managed Switch"},
};

}  // namespace

std::string statusText(std::uint32_t status) {
  for (const StatusName& name : statusNames)
    if (name.status == status) return name.text;
  return "status " + hex(status, 8);
}

std::string encodeHeader(const Header& header) {
  std::string out;
  out.reserve(headerLength);
  putLittle(out, header.command, 2);
  putLittle(out, header.length, 2);
  putLittle(out, header.session, 4);
  putLittle(out, header.status, 4);
  for (std::uint8_t byte : header.context) out += static_cast<char>(byte);
  putLittle(out, header.options, 4);
  return out;
}

Header decodeHeader(std::string_view bytes) {
  Reader in(bytes.substr(0, headerLength));
  Header header;
  header.command = static_cast<std::uint16_t>(in.little(2));
  header.length = static_cast<std::uint16_t>(in.little(2));
  header.session = in.little(4);
  header.status = in.little(4);
  for (std::uint8_t& byte : header.context) byte = static_cast<std::uint8_t>(in.little(1));
  header.options = in.little(4);
  return header;
}

std::size_t messageLength(std::string_view bytes) {
  if (bytes.size() < headerLength) return 0;
  return headerLength + decodeHeader(bytes).length;
}

std::string encodeMessage(Header header, std::string_view data) {
  header.length = static_cast<std::uint16_t>(std::min<std::size_t>(data.size(), 0xFFFF));
  return encodeHeader(header).append(data.substr(0, header.length));
}

Result<Message> decodeMessage(std::string_view bytes) {
  Result<Message> message;
  if (bytes.size() < headerLength) {
    message.failure.message = "the message is " + std::to_string(bytes.size()) +
                              " bytes long, shorter than its " + std::to_string(headerLength) +
                              "-byte header";
    return message;
  }
  message.value.header = decodeHeader(bytes);
  const std::size_t declared = headerLength + message.value.header.length;
  if (declared > maxMessageLength)
    message.failure.message = "the message declares " + std::to_string(declared) +
                              " bytes, more than " + std::to_string(maxMessageLength);
  else if (declared != bytes.size())
    message.failure.message = "the header declares " + std::to_string(message.value.header.length) +
                              " bytes of data, and " + std::to_string(bytes.size() - headerLength) +
                              " came";
  else
    message.value.data = std::string(bytes.substr(headerLength));
  return message;
}

std::string encodeItems(const std::vector<Item>& items) {
  std::string out;
  putLittle(out, static_cast<std::uint32_t>(items.size()), 2);
  for (const Item& item : items) {
    const std::string_view data = std::string_view(item.data).substr(0, 0xFFFF);
    putLittle(out, item.type, 2);
    putLittle(out, static_cast<std::uint32_t>(data.size()), 2);
    out.append(data);
  }
  return out;
}

Result<std::vector<Item>> decodeItems(std::string_view data) {
  Result<std::vector<Item>> items;
  Reader in(data);
  const std::uint32_t count = in.little(2);
  if (!in.ok()) {
    items.failure.message = "the item list has no item count";
    return items;
  }
  for (std::uint32_t n = 0; n < count; ++n) {
    Item item;
    item.type = static_cast<std::uint16_t>(in.little(2));
    const std::uint32_t length = in.little(2);
    if (!in.ok() || length > in.left()) {
      items.failure.message = "item " + std::to_string(n + 1) + " of " + std::to_string(count) +
                              (in.ok() ? " declares " + std::to_string(length) + " bytes, and " +
                                             std::to_string(in.left()) + " are left"
                                       : " is cut short in its type or length");
      return items;
    }
    item.data = std::string(in.bytes(length));
    items.value.push_back(std::move(item));
  }
  if (in.left() != 0)
    items.failure.message =
        std::to_string(in.left()) + " bytes follow the last of " + std::to_string(count) + " items";
  return items;
}

void putSocketAddress(std::string& out, const SocketAddress& address) {
  putBig(out, address.family, 2);
  putBig(out, address.port, 2);
  putBig(out, address.address, 4);
  out.append(8, '\0');
}

SocketAddress readSocketAddress(Reader& in) {
  SocketAddress address;
  address.family = static_cast<std::uint16_t>(in.big(2));
  address.port = static_cast<std::uint16_t>(in.big(2));
  address.address = in.big(4);
  in.bytes(8);
  return address;
}

bool Identity::operator==(const Identity& other) const {
  return protocolVersion == other.protocolVersion && socketFamily == other.socketFamily &&
         socketPort == other.socketPort && socketAddress == other.socketAddress &&
         vendorId == other.vendorId && deviceType == other.deviceType &&
         productCode == other.productCode && majorRevision == other.majorRevision &&
         minorRevision == other.minorRevision && status == other.status &&
         serialNumber == other.serialNumber && productName == other.productName &&
         state == other.state;
}

std::string encodeIdentity(const Identity& identity) {
  std::string out;
  putLittle(out, identity.protocolVersion, 2);
  putSocketAddress(out, {identity.socketFamily, identity.socketPort, identity.socketAddress});
  putLittle(out, identity.vendorId, 2);
  putLittle(out, identity.deviceType, 2);
  putLittle(out, identity.productCode, 2);
  putLittle(out, identity.majorRevision, 1);
  putLittle(out, identity.minorRevision, 1);
  putLittle(out, identity.status, 2);
  putLittle(out, identity.serialNumber, 4);
  const std::string_view name = std::string_view(identity.productName).substr(0, 0xFF);
  putLittle(out, static_cast<std::uint32_t>(name.size()), 1);
  out.append(name);
  putLittle(out, identity.state, 1);
  return out;
}

Result<Identity> decodeIdentity(std::string_view data) {
  Result<Identity> decoded;
  Identity& identity = decoded.value;
  Reader in(data);
  identity.protocolVersion = static_cast<std::uint16_t>(in.little(2));
  const SocketAddress socket = readSocketAddress(in);
  identity.socketFamily = socket.family;
  identity.socketPort = socket.port;
  identity.socketAddress = socket.address;
  identity.vendorId = static_cast<std::uint16_t>(in.little(2));
  identity.deviceType = static_cast<std::uint16_t>(in.little(2));
  identity.productCode = static_cast<std::uint16_t>(in.little(2));
  identity.majorRevision = static_cast<std::uint8_t>(in.little(1));
  identity.minorRevision = static_cast<std::uint8_t>(in.little(1));
  identity.status = static_cast<std::uint16_t>(in.little(2));
  identity.serialNumber = in.little(4);
  const std::uint32_t nameLength = in.little(1);
  if (!in.ok()) {
    decoded.failure.message = "the identity is " + std::to_string(data.size()) +
                              " bytes long, cut short before its product name";
    return decoded;
  }
  if (nameLength > maxProductNameLength) {
    decoded.failure.message = "the product name declares " + std::to_string(nameLength) +
                              " bytes, more than " + std::to_string(maxProductNameLength);
    return decoded;
  }
  identity.productName = std::string(in.bytes(nameLength));
  identity.state = static_cast<std::uint8_t>(in.little(1));
  if (!in.ok())
    decoded.failure.message = "the identity is " + std::to_string(data.size()) +
                              " bytes long, cut short in its product name or state";
  else if (in.left() != 0)
    decoded.failure.message = std::to_string(in.left()) + " bytes follow the identity's state";
  return decoded;
}

std::string listIdentityRequest(const std::array<std::uint8_t, 8>& context) {
  Header header;
  header.command = listIdentity;
  header.context = context;
  return encodeHeader(header);
}

std::uint16_t maxReplyDelay(const std::array<std::uint8_t, 8>& context) {
  const auto asked = static_cast<std::uint16_t>(context[0] | context[1] << 8);
  return asked == 0 ? defaultMaxReplyDelay : std::max(asked, minMaxReplyDelay);
}

void setMaxReplyDelay(std::array<std::uint8_t, 8>& context, std::uint16_t milliseconds) {
  context[0] = static_cast<std::uint8_t>(milliseconds & 0xFF);
  context[1] = static_cast<std::uint8_t>(milliseconds >> 8);
}

std::string listIdentityReply(const Header& request, const Identity& identity) {
  Header header = request;
  header.status = success;
  return encodeMessage(header, encodeItems({{identityItemType, encodeIdentity(identity)}}));
}

Result<Identity> decodeListIdentityReply(std::string_view bytes) {
  Result<Identity> identity;
  const auto message = decodeMessage(bytes);
  if (!message) {
    identity.failure = message.failure;
    return identity;
  }
  const Header& header = message.value.header;
  if (header.command != listIdentity) {
    identity.failure.message =
        "the reply is to command " + hex(header.command, 4) + ", not ListIdentity";
    return identity;
  }
  if (header.status != success) {
    identity.failure.message = "the device answered " + statusText(header.status);
    return identity;
  }
  const auto items = decodeItems(message.value.data);
  if (!items) {
    identity.failure = items.failure;
    return identity;
  }
  if (items.value.empty()) {
    identity.failure.message = "the reply holds 0 items, not one identity";
    return identity;
  }
  // Newer adapters add items after the identity (CIP Security's 0x0086, for one); what they say
  // is no part of the identity, and a reader that refused them would lose the identity itself.
  if (items.value[0].type != identityItemType) {
    identity.failure.message = "the reply's first item is of type " + hex(items.value[0].type, 4) +
                               ", not an identity (" + hex(identityItemType, 4) + ")";
    return identity;
  }
  return decodeIdentity(items.value[0].data);
}

std::string_view deviceTypeName(std::uint16_t deviceType) {
  for (const DeviceTypeName& name : deviceTypeNames)
    if (name.type == deviceType) return name.name;
  return {};
}

}  // namespace enip
