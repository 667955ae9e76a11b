#pragma once

#include <memory>
#include <string>

// The byte channel below Pramo: it carries one request and brings back one whole reply.
class Transport {
 public:
  virtual ~Transport() = default;

  // Sends `request` and stores the first whole reply (through its closing CR LF) in `reply`.
  // Returns 0 or a negative Pramo::Error; `error` then says what went wrong.
  virtual int exchange(const std::string& request, std::string& reply, std::string& error) = 0;
};

// Opens a TCP connection to host:port within Pramo::connectTimeout. Returns null and sets
// `error` when that fails.
std::unique_ptr<Transport> connectTcp(const std::string& host, int port, std::string& error);

// A transport that hands every request to the process's embedded simulated device.
std::unique_ptr<Transport> connectEmbedded();
