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

// Takes `bytes` as the reply when they are one whole reply, no longer than
// protocol::maxReplyLength. Returns 0, or Pramo::badReply and sets `error`.
int takeReply(std::string bytes, std::string& reply, std::string& error);

// Makes a transport to a simulated device inside the process.
using EmbeddedConnector = std::unique_ptr<Transport> (*)();
// Puts `connector` behind Pramo's simulatorAddress, which no connector (null) leaves unserved.
// Set it at program start, before any connection.
void setEmbeddedConnector(EmbeddedConnector connector);
// A transport from the connector set, or null when none is.
std::unique_ptr<Transport> connectEmbedded();
