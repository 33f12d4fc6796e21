#pragma once
// Blocking resolution of host, port and protocol texts for the socket layer. Failures raise
// ESocketException with the texts below; "%s" is the text given, "%d" the socket error number.

#include <cstdint>
#include <string>
#include <string_view>

namespace brastovel::net {

// True when text, after leading blanks, is exactly four decimal groups of at most 255 separated by
// three dots (each dot followed by a digit), optionally followed by blanks.
bool WSocketIsDottedIP(std::string_view text);

// The IPv4 address (network byte order) of a dotted address or host name (first address found).
// "WSocketResolveHost: '%s' Invalid Hostname." (empty or longer than 256 characters),
// "WSocketResolveHost: '%s' Invalid IP address." (a dotted address that does not convert),
// "WSocketResolveHost: Cannot convert host address '%s', Error #%d".
std::uint32_t WSocketResolveHost(std::string_view text);

// The port number (host byte order) of a decimal number (leading digits count) or a service name
// looked up for proto. "WSocketResolvePort: Invalid Port.", "WSocketResolvePort: Invalid Proto.",
// "WSocketResolvePort: Cannot convert port '%s', Error #%d".
std::uint16_t WSocketResolvePort(std::string_view port, std::string_view proto);

// The protocol number of a number or a protocol name ("tcp" -> 6, "udp" -> 17).
// "WSocketResolveProto: Invalid Protocol.", "WSocketResolveProto: Cannot convert protocol '%s', Error #%d".
int WSocketResolveProto(std::string_view proto);

// The dotted form of an IPv4 address in network byte order.
std::string WSocketDottedAddr(std::uint32_t networkOrder);

// The local host name (gethostname); "Winsock.GetHostName failed" on failure.
std::string LocalHostName();

}  // namespace brastovel::net
