// Where --vnc serves the program's window: an IPv4 address and a port, and
// the file that holds the viewers' password, if any.
#pragma once

#include <cstdint>
#include <string>

namespace kiv {

struct VncOptions {
  bool enabled = false;
  std::string address = "127.0.0.1";  // dotted IPv4; the default keeps viewers on this machine
  uint16_t port = 0;                  // 0: the first free port from 5900 on
  std::string password_file;          // empty: no password
};

// Parses the value of --vnc, [ADDR:]PORT, into `options` (and enables it).
// Throws std::invalid_argument with a one-line message naming the fault.
void parse_vnc_endpoint(const std::string& text, VncOptions* options);

// Whether an IPv4 address (dotted) lies in 127.0.0.0/8, this machine's own.
bool is_loopback_address(const std::string& address);

}  // namespace kiv
