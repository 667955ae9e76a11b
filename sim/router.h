#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "device/enip.h"
#include "sim/adapter.h"
#include "sim/cip.h"
#include "sim/network_interface.h"

// The adapter's message router and the objects it routes to: the Identity object (instance 1),
// the TCP/IP Interface and Ethernet Link objects (instance 1) of the interface it was reached on,
// and, with an adapter, the assemblies of its shape and the connection manager. Pure: the reply
// is a function of the request and of the device's state handed in, so that the router is tested
// without a socket.
namespace cip {

// The device's state as one request sees it.
struct RouteContext {
  enip::Identity identity;
  // The adapter's shape; none: no assembly and no connection manager answers.
  const adapter::Shape* shape = nullptr;
  std::chrono::microseconds elapsed{};  // since the adapter started, for the input data
  std::string_view output;              // the last O->T data; empty before the first
  // The connection manager's reply to a Forward Open, Large Forward Open or Forward Close.
  std::function<std::string(const Request& request)> connectionManager;
  // The interface the request reached, asked only when an object needs it; none when unknown.
  std::function<std::optional<NetworkInterface>()> networkInterface;
};

// The reply to one unconnected message router request.
std::string route(std::string_view request, const RouteContext& context);

}  // namespace cip
