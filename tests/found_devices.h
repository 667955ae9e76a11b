#pragma once

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include "device/discovery.h"
#include "ui/window.h"

namespace fixtures {

// What a search of a network of three devices finds: a Pramo, another adapter whose name would
// steer a terminal, and one that answered with an error status.
inline discovery::Result foundDevices() {
  discovery::Result result;
  result.searched = {"eth0 (10.9.0.255)"};
  discovery::Device pramo;
  pramo.address = 0x0A09000B;  // 10.9.0.11
  pramo.port = 44818;
  enip::Identity identity;
  identity.socketAddress = pramo.address;
  identity.serialNumber = 0x00C0FFEE;
  identity.productName = "Pramo Measuring Amplifier";
  pramo.identity = identity;
  pramo.deviceProtocol = true;
  discovery::Device other = pramo;
  other.address = 0x0A09000C;  // 10.9.0.12
  other.identity->serialNumber = 0x12345678;
  other.identity->productName = "Drive\x1b[31m";
  other.deviceProtocol = false;
  discovery::Device refusing;
  refusing.address = 0x0A09000D;  // 10.9.0.13
  refusing.port = 44818;
  refusing.status = enip::unsupportedProtocol;
  result.devices = {pramo, other, refusing};
  return result;
}

// The rows the devices window shows for foundDevices().
inline const std::vector<window::DeviceRow>& foundRows() {
  static const std::vector<window::DeviceRow> rows = {
      {"10.9.0.11", "Pramo Measuring Amplifier", "0x00C0FFEE", "yes"},
      {"10.9.0.12", "Drive<0x1B>[31m", "0x12345678", "no"},
      {"10.9.0.13", "(no identity: unsupported encapsulation protocol version)", "", "no"}};
  return rows;
}

// A search that finds foundDevices() once it is let go, counting how often it was begun; the
// view's thread waits in it meanwhile.
class HeldSearch {
 public:
  window::Search search() {
    return [state = state_] {
      ++state->begun;
      state->gate.wait_for(std::chrono::seconds(5));  // a view that waits in it fails, not hangs
      return foundDevices();
    };
  }
  void letGo() { state_->release.set_value(); }
  int begun() const { return state_->begun; }

 private:
  struct State {
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<int> begun{0};
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace fixtures
