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

std::string identityObject(std::uint8_t service, std::uint32_t instance,
                           std::optional<std::uint32_t> attribute, const enip::Identity& identity) {
  if (instance != 1) return reply(service, pathDestinationUnknown);
  if (service == getAttributesAll) {
    std::string all;
    for (std::uint32_t n = 1; n <= identityAttributes; ++n) all += identityAttribute(identity, n);
    return reply(service, success, {}, all);
  }
  if (service != getAttributeSingle) return reply(service, serviceNotSupported);
  if (!attribute || *attribute < 1 || *attribute > identityAttributes)
    return reply(service, attributeNotSupported);
  return reply(service, success, {}, identityAttribute(identity, *attribute));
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
      return identityObject(service, instance, path->attribute, context.identity);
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
