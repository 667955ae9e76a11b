#pragma once

#include <ostream>
#include <string>

#include "device/discovery.h"

// --discover: the devices a search found, for people and for scripts.

// One line per device, in the order found: its address (the identity's socket address beside it
// where that differs), then its identity or the status it answered with, then whether it takes
// CiA 309-3 connections. Every text of a device shows escaped.
void printDevices(std::ostream& out, const discovery::Result& result);
// The same as CSV (RFC 4180, CR LF line ends), a header row first.
void printDevicesCsv(std::ostream& out, const discovery::Result& result);
// The words for an identity's state attribute: "operational", "state 0x07".
std::string stateText(std::uint8_t state);
