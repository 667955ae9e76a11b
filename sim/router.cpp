#include "sim/router.h"

#include <cstdint>

namespace cip {

namespace {

constexpr std::uint32_t identityAttributes = 7;

std::string identityAttribute(const enip::Identity& identity, std::uint32_t attribute) {
  std::string out;
  switch (attribute) {
    case 1:
      enip::putLittle(out, identity.vendorId, 2);
      break;
    case 2:
      enip::putLittle(out, identity.deviceType, 2);
      break;
    case 3:
      enip::putLittle(out, identity.productCode, 2);
      break;
    case 4:
      enip::putLittle(out, identity.majorRevision, 1);
      enip::putLittle(out, identity.minorRevision, 1);
      break;
    case 5:
      enip::putLittle(out, identity.status, 2);
      break;
    case 6:
      enip::putLittle(out, identity.serialNumber, 4);
      break;
    case 7: {
      const std::string name = identity.productName.substr(0, enip::maxProductNameLength);
      enip::putLittle(out, name.size(), 1);
      out += name;
      break;
    }
  }
  return out;
}

// An object of one instance whose attributes 1 to `count` are `attribute(n)`: each alone, or all
// in turn.
template <typename Attribute>
std::string attributeObject(std::uint8_t service, std::uint32_t instance,
                            std::optional<std::uint32_t> asked, std::uint32_t count,
                            const Attribute& attribute) {
  if (instance != 1) return reply(service, pathDestinationUnknown);
  if (service == getAttributesAll) {
    std::string all;
    for (std::uint32_t n = 1; n <= count; ++n) all += attribute(n);
    return reply(service, success, {}, all);
  }
  if (service != getAttributeSingle) return reply(service, serviceNotSupported);
  if (!asked || *asked < 1 || *asked > count) return reply(service, attributeNotSupported);
  return reply(service, success, {}, attribute(*asked));
}

// A STRING of the TCP/IP Interface object: a 16-bit length, the characters, a pad to even.
std::string paddedString(const std::string& text) {
  std::string out;
  enip::putLittle(out, text.size(), 2);
  out += text;
  if (text.size() % 2) out += '\0';
  return out;
}

constexpr std::uint32_t tcpIpAttributes = 6, ethernetLinkAttributes = 3;

std::string tcpIpAttribute(const NetworkInterface& network, std::uint32_t attribute) {
  std::string out;
  switch (attribute) {
    case 1:
      enip::putLittle(out, 1, 4);  // status: a valid configuration, from storage
      break;
    case 2:  // configuration capability: neither BOOTP, DHCP, DNS nor settable
    case 3:  // configuration control: the stored configuration
      enip::putLittle(out, 0, 4);
      break;
    case 4:  // the physical link: Ethernet Link instance 1, a path of 2 words
      enip::putLittle(out, 2, 2);
      out += {0x20, static_cast<char>(ethernetLinkClass), 0x24, 0x01};
      break;
    case 5:  // address, mask, gateway, two name servers, the domain name
      for (const std::uint32_t value : {network.address, network.mask, network.gateway, 0u, 0u})
        enip::putLittle(out, value, 4);
      out += paddedString("");
      break;
    case 6:
      out += paddedString(network.hostName);
      break;
  }
  return out;
}

std::string ethernetLinkAttribute(const NetworkInterface& network, std::uint32_t attribute) {
  std::string out;
  switch (attribute) {
    case 1:
      enip::putLittle(out, network.speedMbps, 4);
      break;
    case 2: {
      // Link up, full duplex, and the negotiation status: 3 negotiated, 4 not attempted.
      const std::uint32_t negotiation = network.duplexKnown ? 3 : 4;
      enip::putLittle(out, (network.up ? 1 : 0) | (network.fullDuplex ? 2 : 0) | negotiation << 2,
                      4);
      break;
    }
    case 3:
      out.append(network.mac.begin(), network.mac.end());
      break;
  }
  return out;
}

std::string assemblyObject(std::uint8_t service, std::uint32_t instance,
                           std::optional<std::uint32_t> attribute, const RouteContext& context) {
  if (!context.shape) return reply(service, pathDestinationUnknown);
  const adapter::Shape& shape = *context.shape;
  std::string data;
  if (instance == shape.toOriginator.instance)
    data = adapter::inputData(shape, context.elapsed, context.output);
  else if (instance == shape.toTarget.instance)
    data = context.output.empty() ? std::string(shape.toTarget.dataBytes, '\0')
                                  : std::string(context.output);
  else if (instance != shape.configInstance)
    return reply(service, pathDestinationUnknown);
  if (service != getAttributeSingle) return reply(service, serviceNotSupported);
  if (attribute == 4u) {  // the data's size in bytes, which tools read to check a connection
    std::string size;
    enip::putLittle(size, data.size(), 2);
    return reply(service, success, {}, size);
  }
  if (attribute != 3u) return reply(service, attributeNotSupported);
  return reply(service, success, {}, data);
}

}  // namespace

std::string route(std::string_view bytes, const RouteContext& context) {
  const auto request = parseRequest(bytes);
  if (!request) return reply(bytes.empty() ? 0 : bytes[0] & 0x7F, notEnoughData);
  const std::uint8_t service = request->service;
  const auto path = parsePath(request->path);
  if (!path || !path->classId) return reply(service, pathSegmentError);
  const auto instance = path->instance.value_or(0);
  switch (*path->classId) {
    case identityClass:
      return attributeObject(
          service, instance, path->attribute, identityAttributes,
          [&](std::uint32_t n) { return identityAttribute(context.identity, n); });
    case tcpIpInterfaceClass:
    case ethernetLinkClass: {
      const auto network = context.networkInterface ? context.networkInterface() : std::nullopt;
      if (!network) return reply(service, pathDestinationUnknown);
      if (*path->classId == tcpIpInterfaceClass)
        return attributeObject(service, instance, path->attribute, tcpIpAttributes,
                               [&](std::uint32_t n) { return tcpIpAttribute(*network, n); });
      return attributeObject(service, instance, path->attribute, ethernetLinkAttributes,
                             [&](std::uint32_t n) { return ethernetLinkAttribute(*network, n); });
    }
    case assemblyClass:
      return assemblyObject(service, instance, path->attribute, context);
    case connectionManagerClass:
      if (instance != 1 || !context.shape || !context.connectionManager)
        return reply(service, pathDestinationUnknown);
      if (service == forwardOpen || service == largeForwardOpen || service == forwardClose)
        return context.connectionManager(*request);
      return reply(service, serviceNotSupported);
    default:
      return reply(service, pathDestinationUnknown);
  }
}

}  // namespace cip
