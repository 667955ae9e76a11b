#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "scanner.h"
#include "sim/router.h"
#include "sim/simulator.h"

namespace {

using namespace std::chrono_literals;
using scanner::bytes;

enip::Identity testIdentity() {
  enip::Identity identity = Simulator().identity();
  identity.vendorId = 0x1234;
  identity.deviceType = 0x2B;
  identity.productCode = 0x0507;
  identity.majorRevision = 2;
  identity.minorRevision = 9;
  identity.serialNumber = 0xC0FFEE01;
  identity.status = 0;
  identity.productName = "Pramo X";
  return identity;
}

// The explicit messages of the message router: the Identity object's attributes, the assemblies'
// data, and the general statuses of what is not there; padded and packed paths alike.
TEST(CipRouterTest, AnswersExplicitMessages) {
  const adapter::Shape shape = fixtures::shippedShape(*Simulator().object(0x4C00, 40));
  cip::RouteContext context;
  context.identity = testIdentity();
  context.shape = &shape;
  const struct {
    const char* what;
    std::string request;
    std::string reply;  // service | 0x80, 0, status, 0, data
  } cases[] = {
      {"vendor", bytes({0x0E, 3, 0x20, 0x01, 0x24, 0x01, 0x30, 0x01}),
       bytes({0x8E, 0, 0, 0, 0x34, 0x12})},
      {"device type, packed 16-bit instance",
       bytes({0x0E, 4, 0x20, 0x01, 0x25, 0x01, 0x00, 0x30, 0x02, 0x00}),
       bytes({0x8E, 0, 0, 0, 0x2B, 0})},
      {"product code, padded 16-bit instance",
       bytes({0x0E, 4, 0x20, 0x01, 0x25, 0x00, 0x01, 0x00, 0x30, 0x03}),
       bytes({0x8E, 0, 0, 0, 0x07, 0x05})},
      {"revision", bytes({0x0E, 3, 0x20, 0x01, 0x24, 0x01, 0x30, 0x04}),
       bytes({0x8E, 0, 0, 0, 2, 9})},
      {"serial number", bytes({0x0E, 3, 0x20, 0x01, 0x24, 0x01, 0x30, 0x06}),
       bytes({0x8E, 0, 0, 0, 0x01, 0xEE, 0xFF, 0xC0})},
      {"product name", bytes({0x0E, 3, 0x20, 0x01, 0x24, 0x01, 0x30, 0x07}),
       bytes({0x8E, 0, 0, 0, 7}) + "Pramo X"},
      {"all attributes", bytes({0x01, 2, 0x20, 0x01, 0x24, 0x01}),
       bytes({0x81, 0, 0, 0, 0x34, 0x12, 0x2B, 0, 0x07, 0x05, 2, 9}) + std::string(2, '\0') +
           bytes({0x01, 0xEE, 0xFF, 0xC0, 7}) + "Pramo X"},
      {"output assembly data", bytes({0x0E, 3, 0x20, 0x04, 0x24, 0x65, 0x30, 0x03}),
       bytes({0x8E, 0, 0, 0}) + std::string(24, '\0')},
      {"configuration assembly data", bytes({0x0E, 3, 0x20, 0x04, 0x24, 0x66, 0x30, 0x03}),
       bytes({0x8E, 0, 0, 0})},
      {"attribute 8", bytes({0x0E, 3, 0x20, 0x01, 0x24, 0x01, 0x30, 0x08}),
       bytes({0x8E, 0, 0x14, 0})},
      {"instance 2", bytes({0x0E, 3, 0x20, 0x01, 0x24, 0x02, 0x30, 0x01}),
       bytes({0x8E, 0, 0x05, 0})},
      {"class 0x64", bytes({0x0E, 3, 0x20, 0x64, 0x24, 0x01, 0x30, 0x01}),
       bytes({0x8E, 0, 0x05, 0})},
      {"assembly 103", bytes({0x0E, 3, 0x20, 0x04, 0x24, 0x67, 0x30, 0x03}),
       bytes({0x8E, 0, 0x05, 0})},
      {"input assembly size", bytes({0x0E, 3, 0x20, 0x04, 0x24, 0x64, 0x30, 0x04}),
       bytes({0x8E, 0, 0, 0, 42, 0})},
      {"output assembly size", bytes({0x0E, 3, 0x20, 0x04, 0x24, 0x65, 0x30, 0x04}),
       bytes({0x8E, 0, 0, 0, 24, 0})},
      {"configuration assembly size", bytes({0x0E, 3, 0x20, 0x04, 0x24, 0x66, 0x30, 0x04}),
       bytes({0x8E, 0, 0, 0, 0, 0})},
      {"assembly attribute 5", bytes({0x0E, 3, 0x20, 0x04, 0x24, 0x64, 0x30, 0x05}),
       bytes({0x8E, 0, 0x14, 0})},
      {"no interface known", bytes({0x0E, 3, 0x20, 0xF5, 0x24, 0x01, 0x30, 0x01}),
       bytes({0x8E, 0, 0x05, 0})},
      {"Set_Attribute_Single", bytes({0x10, 3, 0x20, 0x01, 0x24, 0x01, 0x30, 0x01, 0}),
       bytes({0x90, 0, 0x08, 0})},
      {"a bad segment", bytes({0x0E, 1, 0x7F, 0x01}), bytes({0x8E, 0, 0x04, 0})},
      {"a path longer than the request", bytes({0x0E, 9, 0x20, 0x01}), bytes({0x8E, 0, 0x13, 0})},
      {"no request", "", bytes({0x80, 0, 0x13, 0})},
      {"a reply, not a request", bytes({0x8E, 0, 0, 0}), bytes({0x8E, 0, 0x13, 0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(cip::route(c.request, context), c.reply);
  }
  const std::string input =
      cip::route(bytes({0x0E, 3, 0x20, 0x04, 0x24, 0x64, 0x30, 0x03}), context);
  EXPECT_EQ(input.substr(0, 4), bytes({0x8E, 0, 0, 0}));
  EXPECT_EQ(input.size(), 4u + shape.toOriginator.dataBytes);
}

// The TCP/IP Interface and Ethernet Link objects of the interface a request reached, as an
// engineering tool's property pages read them.
TEST(CipRouterTest, AnswersForTheInterface) {
  NetworkInterface network;
  network.address = 0xC0A8'0132;  // 192.168.1.50
  network.mask = 0xFFFF'FF00;
  network.gateway = 0xC0A8'0101;
  network.mac = {0x02, 0x00, 0x5E, 0x10, 0x20, 0x30};
  network.speedMbps = 100;
  network.up = network.fullDuplex = network.duplexKnown = true;
  network.hostName = "plc-sim";
  cip::RouteContext context;
  context.networkInterface = [&]() -> std::optional<NetworkInterface> { return network; };
  const std::string configuration =
      bytes({0x32, 0x01, 0xA8, 0xC0, 0, 0xFF, 0xFF, 0xFF, 0x01, 0x01, 0xA8, 0xC0}) +
      std::string(8, '\0') + bytes({0, 0});
  const std::string name = bytes({7, 0}) + "plc-sim" + bytes({0});  // padded to even
  const struct {
    const char* what;
    std::string request, reply;
  } cases[] = {
      {"status", bytes({0x0E, 3, 0x20, 0xF5, 0x24, 0x01, 0x30, 0x01}),
       bytes({0x8E, 0, 0, 0, 1, 0, 0, 0})},
      {"configuration capability", bytes({0x0E, 3, 0x20, 0xF5, 0x24, 0x01, 0x30, 0x02}),
       bytes({0x8E, 0, 0, 0, 0, 0, 0, 0})},
      {"physical link", bytes({0x0E, 3, 0x20, 0xF5, 0x24, 0x01, 0x30, 0x04}),
       bytes({0x8E, 0, 0, 0, 2, 0, 0x20, 0xF6, 0x24, 0x01})},
      {"interface configuration", bytes({0x0E, 3, 0x20, 0xF5, 0x24, 0x01, 0x30, 0x05}),
       bytes({0x8E, 0, 0, 0}) + configuration},
      {"host name", bytes({0x0E, 3, 0x20, 0xF5, 0x24, 0x01, 0x30, 0x06}),
       bytes({0x8E, 0, 0, 0}) + name},
      {"TCP/IP all", bytes({0x01, 2, 0x20, 0xF5, 0x24, 0x01}),
       bytes({0x81, 0, 0, 0, 1, 0, 0, 0}) + std::string(8, '\0') +
           bytes({2, 0, 0x20, 0xF6, 0x24, 0x01}) + configuration + name},
      {"TCP/IP attribute 7", bytes({0x0E, 3, 0x20, 0xF5, 0x24, 0x01, 0x30, 0x07}),
       bytes({0x8E, 0, 0x14, 0})},
      {"TCP/IP instance 2", bytes({0x0E, 3, 0x20, 0xF5, 0x24, 0x02, 0x30, 0x01}),
       bytes({0x8E, 0, 0x05, 0})},
      {"interface speed", bytes({0x0E, 3, 0x20, 0xF6, 0x24, 0x01, 0x30, 0x01}),
       bytes({0x8E, 0, 0, 0, 100, 0, 0, 0})},
      {"interface flags: up, full duplex, negotiated",
       bytes({0x0E, 3, 0x20, 0xF6, 0x24, 0x01, 0x30, 0x02}), bytes({0x8E, 0, 0, 0, 0x0F, 0, 0, 0})},
      {"physical address", bytes({0x0E, 3, 0x20, 0xF6, 0x24, 0x01, 0x30, 0x03}),
       bytes({0x8E, 0, 0, 0, 0x02, 0x00, 0x5E, 0x10, 0x20, 0x30})},
      {"Ethernet Link all", bytes({0x01, 2, 0x20, 0xF6, 0x24, 0x01}),
       bytes({0x81, 0, 0, 0, 100, 0, 0, 0, 0x0F, 0, 0, 0, 0x02, 0x00, 0x5E, 0x10, 0x20, 0x30})},
      {"Set_Attribute_Single", bytes({0x10, 3, 0x20, 0xF6, 0x24, 0x01, 0x30, 0x01, 0}),
       bytes({0x90, 0, 0x08, 0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(cip::route(c.request, context), c.reply);
  }
  // A link whose driver reports no speed or duplex, as loopback's: up, negotiation not attempted.
  network = NetworkInterface{};
  network.up = true;
  EXPECT_EQ(cip::route(bytes({0x0E, 3, 0x20, 0xF6, 0x24, 0x01, 0x30, 0x02}), context),
            bytes({0x8E, 0, 0, 0, 0x11, 0, 0, 0}));
}

// The output assembly reads back the last O->T data, and the input assembly's object channels
// echo its queries, as the I/O connection carries them.
TEST(CipRouterTest, AssembliesFollowTheOutputData) {
  const adapter::Shape shape = fixtures::shippedShape(*Simulator().object(0x4C00, 40));
  cip::RouteContext context;
  context.shape = &shape;
  std::string output(shape.toTarget.dataBytes, '\0');
  for (std::size_t n = 0; n < output.size(); ++n) output[n] = static_cast<char>(n + 1);
  context.output = output;
  context.elapsed = 1500ms;
  EXPECT_EQ(cip::route(bytes({0x0E, 3, 0x20, 0x04, 0x24, 0x65, 0x30, 0x03}), context),
            bytes({0x8E, 0, 0, 0}) + output);
  EXPECT_EQ(cip::route(bytes({0x0E, 3, 0x20, 0x04, 0x24, 0x64, 0x30, 0x03}), context),
            bytes({0x8E, 0, 0, 0}) + adapter::inputData(shape, 1500ms, output));
}

// The connection manager's services go to the connection manager the context names, whatever
// their data; its other services, another instance, and an adapter without a shape are refused
// by the router.
TEST(CipRouterTest, HandsConnectionServicesToTheConnectionManager) {
  const adapter::Shape shape = fixtures::shippedShape(*Simulator().object(0x4C00, 40));
  std::vector<int> handed;
  cip::RouteContext context;
  context.shape = &shape;
  context.connectionManager = [&](const cip::Request& request) {
    handed.push_back(request.service);
    return std::string("managed");
  };
  const struct {
    const char* what;
    std::string request;
    std::string reply;
  } cases[] = {
      {"Forward Open", bytes({0x54, 2, 0x20, 0x06, 0x24, 0x01, 1, 2, 3}), "managed"},
      {"Large Forward Open", bytes({0x5B, 2, 0x20, 0x06, 0x24, 0x01}), "managed"},
      {"Forward Close", bytes({0x4E, 2, 0x20, 0x06, 0x24, 0x01}), "managed"},
      {"Get_Attribute_Single", bytes({0x0E, 3, 0x20, 0x06, 0x24, 0x01, 0x30, 0x01}),
       bytes({0x8E, 0, 0x08, 0})},
      {"instance 2", bytes({0x54, 2, 0x20, 0x06, 0x24, 0x02}), bytes({0xD4, 0, 0x05, 0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(cip::route(c.request, context), c.reply);
  }
  EXPECT_EQ(handed, (std::vector<int>{0x54, 0x5B, 0x4E}));

  context.shape = nullptr;
  for (const std::string& request : {bytes({0x54, 2, 0x20, 0x06, 0x24, 0x01}),
                                     bytes({0x0E, 3, 0x20, 0x04, 0x24, 0x65, 0x30, 0x03})})
    EXPECT_EQ(cip::route(request, context).substr(2, 1), bytes({0x05}));
  EXPECT_EQ(handed.size(), 3u);
}

}  // namespace
