/*
 * Turns the --vnc value into VncOptions, changing them only once both the address and the port
 * have passed, and tells loopback addresses apart.
 */
#include "gui/vnc_options.h"

#include <arpa/inet.h>

#include <stdexcept>

namespace kiv {

namespace {

uint16_t parse_port(const std::string& text, const std::string& whole) {
  // More than five characters cannot be a port, which also keeps v far from overflowing; "0" gives
  // port 0, the automatic choice.
  bool ok = !text.empty() && text.size() <= 5;
  uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') ok = false;
    if (ok) v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  if (!ok || v > 65535)
    throw std::invalid_argument("--vnc needs [ADDR:]PORT with a port from 0 to 65535, not '" +
                                whole + "'");
  return static_cast<uint16_t>(v);
}

}  // namespace

void parse_vnc_endpoint(const std::string& text, VncOptions* options) {
  size_t colon = text.rfind(':');
  std::string address = colon == std::string::npos ? "127.0.0.1" : text.substr(0, colon);
  in_addr parsed{};
  if (inet_pton(AF_INET, address.c_str(), &parsed) != 1)
    throw std::invalid_argument(
        "--vnc needs an IPv4 address such as 127.0.0.1 or 0.0.0.0 before "
        "the port, not '" +
        address + "'");
  options->port = parse_port(colon == std::string::npos ? text : text.substr(colon + 1), text);
  options->address = address;
  options->enabled = true;
}

bool is_loopback_address(const std::string& address) {
  in_addr parsed{};
  if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) return false;
  return (ntohl(parsed.s_addr) >> 24) == 127;
}

}  // namespace kiv
