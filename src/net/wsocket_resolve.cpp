/*
 * Checks and resolves host, port and protocol texts for the socket layer, turning each failure
 * into an ESocketException whose text Quoted or CannotConvert builds. Dotted IPv4 text is
 * recognised by its own scanner before inet_addr converts it, and only other host names go to
 * getaddrinfo. Numeric ports and protocols are read from their leading digits, and only names go
 * to the reentrant service and protocol databases. Host addresses come back in network byte order
 * and ports in host byte order.
 */
#include "net/wsocket_resolve.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <string>

#include "net/wsocket_error.h"

namespace brastovel::net {

namespace {

constexpr std::size_t kMaxHostLength = 256;
constexpr std::size_t kMaxNameLength = 32;  // ports and protocols must be shorter
constexpr std::size_t kHostNameBuffer = 64;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Drops every byte up to and including the space, so CR, LF and other control bytes go too;
// SkipBlanks drops only space and tab.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
    return text;
}

std::string_view SkipBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    return text;
}

// Reads one decimal group of a dotted address; false when it is missing or above 255.
bool ReadGroup(std::string_view& text) {
    if (text.empty() || !IsDigit(text.front())) return false;
    unsigned value = 0;
    while (!text.empty() && IsDigit(text.front())) {
        value = value * 10 + static_cast<unsigned>(text.front() - '0');
        // The check runs after each digit, so "256" fails on its last digit and a long run of
        // digits cannot overflow value.
        if (value > 255) return false;
        text.remove_prefix(1);
    }
    return true;
}

// The number formed by the leading digits; false when it exceeds 16 bits.
bool LeadingNumber(std::string_view text, unsigned long& value) {
    value = 0;
    for (const char c : text) {
        if (!IsDigit(c)) break;
        value = value * 10 + static_cast<unsigned long>(c - '0');
        // The check runs after each digit, so "65536" fails and longer runs cannot overflow. The
        // first non-digit ends the number, so "80x" yields 80.
        if (value > 0xFFFF) return false;
    }
    return true;
}

[[noreturn]] void Fail(std::string text) {
    throw ESocketException(text);
}

std::string Quoted(std::string_view function, std::string_view text, std::string_view what) {
    // The result reads as function: 'text' what, with the caller's untrimmed text.
    return std::string(function) + ": '" + std::string(text) + "' " + std::string(what);
}

std::string CannotConvert(std::string_view function, std::string_view what, std::string_view text,
                          int error) {
    return std::string(function) + ": Cannot convert " + std::string(what) + " '" + std::string(text) +
           "', Error #" + std::to_string(error);
}

}  // namespace

bool WSocketIsDottedIP(std::string_view text) {
    text = SkipBlanks(text);
    for (int group = 0; group < 4; ++group) {
        if (group > 0) {
            if (text.empty() || text.front() != '.') return false;
            text.remove_prefix(1);
        }
        if (!ReadGroup(text)) return false;
    }
    return SkipBlanks(text).empty();
}

std::uint32_t WSocketResolveHost(std::string_view text) {
    // The length limit applies to the untrimmed text, so padding counts toward the 256 characters.
    if (text.empty() || text.size() > kMaxHostLength)
        Fail(Quoted("WSocketResolveHost", text, "Invalid Hostname."));
    const std::string host(Trim(text));
    if (WSocketIsDottedIP(host)) {
        const in_addr_t address = ::inet_addr(host.c_str());
        if (address == INADDR_NONE && host != "255.255.255.255")
            Fail(Quoted("WSocketResolveHost", text, "Invalid IP address."));
        return address;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* list = nullptr;
    const int result = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
    // errno is passed along because WSocketErrorFromResolver takes it as the errno that goes with
    // EAI_SYSTEM.
    if (result != 0 || list == nullptr)
        Fail(CannotConvert("WSocketResolveHost", "host address", host,
                           WSocketErrorFromResolver(result, errno)));
    // Because the hints ask only for AF_INET, ai_addr is a sockaddr_in. Only the first result is
    // used, and its address is already in network order.
    const std::uint32_t address = reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(list);
    return address;
}

std::uint16_t WSocketResolvePort(std::string_view port, std::string_view proto) {
    if (port.empty() || port.size() >= kMaxNameLength) Fail("WSocketResolvePort: Invalid Port.");
    if (proto.empty() || proto.size() >= kMaxNameLength) Fail("WSocketResolvePort: Invalid Proto.");
    // Only spaces and tabs are skipped before the digit test, and a leading digit makes the port
    // numeric whatever follows it.
    const std::string_view digits = SkipBlanks(port);
    if (!digits.empty() && IsDigit(digits.front())) {
        unsigned long value = 0;
        if (!LeadingNumber(digits, value)) Fail("WSocketResolvePort: Invalid Port.");
        // LeadingNumber has capped value at 0xFFFF, so the narrowing loses nothing.
        return static_cast<std::uint16_t>(value);
    }
    const std::string name(Trim(port));
    const std::string protocol(Trim(proto));
    servent entry{};
    servent* found = nullptr;
    std::array<char, 1024> buffer{};
    ::getservbyname_r(name.c_str(), protocol.c_str(), &entry, buffer.data(), buffer.size(), &found);
    // The failure always reports WSANO_DATA, whatever the lookup itself returned.
    if (found == nullptr) Fail(CannotConvert("WSocketResolvePort", "port", port, WSANO_DATA));
    // s_port holds the port in network order inside an int, so ntohs gives the host-order number.
    return ntohs(static_cast<std::uint16_t>(found->s_port));
}

int WSocketResolveProto(std::string_view proto) {
    if (proto.empty() || proto.size() >= kMaxNameLength) Fail("WSocketResolveProto: Invalid Protocol.");
    const std::string name(Trim(proto));
    // The digit test comes after the full Trim, so " 6" counts as protocol 6.
    if (!name.empty() && IsDigit(name.front())) {
        unsigned long value = 0;
        if (!LeadingNumber(name, value)) Fail("WSocketResolveProto: Invalid Protocol.");
        return static_cast<int>(value);
    }
    protoent entry{};
    protoent* found = nullptr;
    std::array<char, 1024> buffer{};
    ::getprotobyname_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
    if (found == nullptr) Fail(CannotConvert("WSocketResolveProto", "protocol", proto, WSANO_DATA));
    return found->p_proto;
}

std::string WSocketDottedAddr(std::uint32_t networkOrder) {
    in_addr address{};
    address.s_addr = networkOrder;
    std::array<char, INET_ADDRSTRLEN> text{};
    ::inet_ntop(AF_INET, &address, text.data(), text.size());
    return text.data();
}

std::string LocalHostName() {
    std::array<char, kHostNameBuffer> name{};
    // Passing one byte less than the zeroed array keeps its last byte zero, so the result stays
    // terminated even if gethostname truncates the name.
    if (::gethostname(name.data(), name.size() - 1) != 0)
        throw ESocketException("Winsock.GetHostName failed");
    return name.data();
}

}  // namespace brastovel::net
