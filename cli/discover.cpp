#include "cli/discover.h"

#include <algorithm>

#include "checker/eds_layout.h"
#include "common/display.h"
#include "common/number.h"
#include "device/transport.h"

namespace {

// The fields of a device, as both forms print them.
struct Fields {
  std::string address, identityAddress, name, vendor, type, productCode, revision, serial, status,
      state, deviceProtocol, answer;
};

Fields fieldsOf(const discovery::Device& device) {
  Fields fields;
  fields.address = discovery::addressText(device.address) + ':' + std::to_string(device.port);
  fields.deviceProtocol = device.deviceProtocol ? "open" : "closed";
  if (device.status != enip::success) {
    fields.answer =
        "status " + hex(device.status, 8) + " (" + enip::statusText(device.status) + ")";
    return fields;
  }
  if (!device.identity) {
    fields.answer = display::escaped(device.error);
    return fields;
  }
  const enip::Identity& identity = *device.identity;
  const std::string said =
      discovery::addressText(identity.socketAddress) + ':' + std::to_string(identity.socketPort);
  if (said != fields.address || identity.socketFamily != enip::afInet)
    fields.identityAddress = identity.socketFamily == enip::afInet
                                 ? said
                                 : "family " + std::to_string(identity.socketFamily);
  fields.name = display::escaped(identity.productName);
  fields.vendor = std::to_string(identity.vendorId);
  fields.type = hex(identity.deviceType, 2);
  fields.productCode = std::to_string(identity.productCode);
  fields.revision =
      std::to_string(identity.majorRevision) + '.' + std::to_string(identity.minorRevision);
  fields.serial = hex(identity.serialNumber, 8);
  fields.status = hex(identity.status, 4);
  fields.state = stateText(identity.state);
  return fields;
}

}  // namespace

std::string stateText(std::uint8_t state) {
  static const char* const names[] = {"nonexistent",
                                      "self-testing",
                                      "standby",
                                      "operational",
                                      "major recoverable fault",
                                      "major unrecoverable fault"};
  if (state < sizeof names / sizeof *names) return names[state];
  if (state == 0xFF) return "state not said";
  return "state " + hex(state, 2);
}

void printDevices(std::ostream& out, const discovery::Result& result) {
  for (const discovery::Device& device : result.devices) {
    const Fields f = fieldsOf(device);
    std::string line = f.address;
    line.resize(std::max<std::size_t>(line.size() + 1, 22), ' ');
    if (!f.identityAddress.empty()) line += "(identity: " + f.identityAddress + ") ";
    if (device.identity) {
      const std::string_view typeName = enip::deviceTypeName(device.identity->deviceType);
      line += '"' + f.name + "\", vendor " + f.vendor + ", type " + f.type +
              (typeName.empty() ? "" : " " + std::string(typeName)) + ", product code " +
              f.productCode + ", revision " + f.revision + ", serial " + f.serial + ", status " +
              f.status + ", " + f.state;
    } else {
      line += "no identity: " + f.answer;
    }
    line += "; CiA 309-3 port " + std::to_string(defaultTcpPort) + ' ' + f.deviceProtocol;
    if (discovery::isPramo(device)) line += " (Pramo)";
    out << line << '\n';
  }
}

void printDevicesCsv(std::ostream& out, const discovery::Result& result) {
  out << "address,identity_address,product_name,vendor,device_type,product_code,revision,"
         "serial_number,status,state,cia309_port,pramo,answer\r\n";
  for (const discovery::Device& device : result.devices) {
    const Fields f = fieldsOf(device);
    std::string row;
    for (const std::string* field :
         {&f.address, &f.identityAddress, &f.name, &f.vendor, &f.type, &f.productCode, &f.revision,
          &f.serial, &f.status, &f.state, &f.deviceProtocol})
      row += eds::csvField(*field) + ',';
    row += std::string(discovery::isPramo(device) ? "yes" : "no") + ',' + eds::csvField(f.answer);
    out << row << "\r\n";
  }
}
