#include "sim/embedded.h"

#include <gtest/gtest.h>

#include <string>

#include "device/pramo.h"
#include "fixtures.h"

namespace {

// A Pramo on the "simulator" address, the embedded device recording what it serves.
class EmbeddedTest : public testing::Test {
 protected:
  void SetUp() override {
    embeddedSimulator().setRecording(true);
    ASSERT_EQ(pramo.Connect(simulatorAddress), 0) << pramo.lastError();
  }

  // The text read, or "result N" when the read fails.
  std::string read(int index, int subindex) {
    char text[50];
    const int result = pramo.SDORead(index, subindex, text, 49);
    return result == 0 ? text : "result " + std::to_string(result);
  }

  Pramo pramo{embeddedOrTcpConnector(fixtures::loopbackDeadlines)};
};

TEST_F(EmbeddedTest, ServesBuiltInObjects) {
  std::string selection(44, '0');
  for (int channel : {2, 3, 29, 30, 35, 36, 37, 38, 40, 41, 42, 43}) selection[channel] = '1';
  EXPECT_EQ(read(0x4C00, 40), selection);
  for (int subindex = 1; subindex <= 28; ++subindex) {
    const std::string name = read(0x44F1, subindex);
    const bool hasName = (subindex >= 2 && subindex <= 16) || (subindex >= 22 && subindex <= 27);
    if (!hasName) {
      EXPECT_EQ(name, "result " + std::to_string(0x06020000)) << subindex;
      continue;
    }
    ASSERT_GT(name.size(), 2u) << subindex;
    EXPECT_EQ(name.substr(name.size() - 2), "  ") << subindex;
    EXPECT_NE(name[name.size() - 3], ' ') << subindex;
  }
  EXPECT_EQ(read(0x44F1, 11), "Pramo bus 1  ");

  const std::size_t session = embeddedSimulator().sessions().size() - 1;
  EXPECT_EQ(embeddedSimulator().sessions()[session].reads.size(), 30u);
  pramo.Disconnect();
  EXPECT_TRUE(embeddedSimulator().sessions()[session].closedByClient);
}

TEST_F(EmbeddedTest, RefusesIncompleteReply) {
  embeddedSimulator().setRawReply(0x2000, 1, "[1] \"cut sho");
  EXPECT_EQ(read(0x2000, 1), "result " + std::to_string(Pramo::badReply));
  EXPECT_EQ(pramo.lastError(), "the device sent an incomplete reply");
  EXPECT_EQ(read(0x4C00, 40), "result " + std::to_string(Pramo::notConnected));
}

// Only the one address is the embedded device's; the connector hands every other to TCP.
TEST(EmbeddedConnectorTest, OtherAddressesGoOverTcp) {
  fixtures::LoopbackDevice device;
  device.sim.setObject(0x4C00, 40, "over TCP");
  Pramo pramo(embeddedOrTcpConnector(fixtures::loopbackDeadlines));
  ASSERT_EQ(pramo.Connect(device.address().c_str()), 0) << pramo.lastError();
  char text[50];
  EXPECT_EQ(pramo.SDORead(0x4C00, 40, text, 49), 0);
  EXPECT_STREQ(text, "over TCP");
  EXPECT_EQ(device.sim.sessions().size(), 1u);
  EXPECT_EQ(pramo.Connect("simulator two"), Pramo::badAddress);
  EXPECT_EQ(pramo.lastError(),
            "\"simulator two\" is not a device address: HOST, HOST:PORT, [IPv6]:PORT or simulator");
}

// Blanks around the address are dropped, as for every other address.
TEST(EmbeddedConnectorTest, BlanksAroundSimulatorAreDropped) {
  embeddedSimulator().setRecording(true);
  for (const char* address :
       {" simulator", "simulator ", "\tsimulator", "simulator\t", " \t simulator \t "}) {
    SCOPED_TRACE(address);
    EXPECT_FALSE(nearSimulator(address));
    Pramo pramo(embeddedOrTcpConnector(fixtures::loopbackDeadlines));
    const std::size_t before = embeddedSimulator().sessions().size();
    ASSERT_EQ(pramo.Connect(address), 0) << pramo.lastError();
    char text[50];
    EXPECT_EQ(pramo.SDORead(0x44F1, 11, text, 49), 0);
    EXPECT_STREQ(text, "Pramo bus 1  ");
    EXPECT_EQ(embeddedSimulator().sessions().size(), before + 1);
  }
}

// A slip for "simulator" fails without a lookup and asks whether it was meant; an address near it
// in no such way goes on to TCP.
TEST(EmbeddedAddress, NearMissesAskWhetherSimulatorWasMeant) {
  for (const char* address : {"Simulator", "SIMULATOR", "simulater", "simualtor", "smulator", "sim",
                              "simu", "simulator:60000", "simulators"}) {
    SCOPED_TRACE(address);
    EXPECT_TRUE(nearSimulator(address));
    std::unique_ptr<Transport> transport;
    const TransportError error =
        embeddedOrTcpConnector(fixtures::loopbackDeadlines)(address, transport);
    EXPECT_EQ(error.kind, TransportError::connectFailed);
    const std::string asked = std::string("cannot find the device ") + address +
                              ": did you mean 'simulator'? (a host of that name is reached by "
                              "its full name or IP address)";
    EXPECT_EQ(error.message, asked);
    EXPECT_FALSE(transport);
    // As the identity of such a device is asked, by --check FILE --ip.
    const auto identity = embeddedOrTcpIdentityReader(
        enip::defaultPort, fixtures::loopbackDeadlines)(address, {})();
    EXPECT_EQ(identity.failure.message, asked);
  }
  for (const char* address : {"simulator", "si", "stimulation", "localhost", "127.0.0.1",
                              "[::1]:60000", "sim ulator", ""}) {
    SCOPED_TRACE(address);
    EXPECT_FALSE(nearSimulator(address));
  }
}

}  // namespace
