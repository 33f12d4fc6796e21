#pragma once
// Socket error numbers as the original platform's socket library gives them, their descriptions,
// and the mapping from errno and resolver codes onto them.

#include <stdexcept>
#include <string>
#include <string_view>

namespace brastovel::net {

inline constexpr int WSAEINTR = 10004;
inline constexpr int WSAEBADF = 10009;
inline constexpr int WSAEACCES = 10013;
inline constexpr int WSAEFAULT = 10014;
inline constexpr int WSAEINVAL = 10022;
inline constexpr int WSAEMFILE = 10024;
inline constexpr int WSAEWOULDBLOCK = 10035;
inline constexpr int WSAEINPROGRESS = 10036;
inline constexpr int WSAENOTSOCK = 10038;
inline constexpr int WSAEADDRINUSE = 10048;
inline constexpr int WSAEADDRNOTAVAIL = 10049;
inline constexpr int WSAENETUNREACH = 10051;
inline constexpr int WSAECONNABORTED = 10053;
inline constexpr int WSAECONNRESET = 10054;
inline constexpr int WSAENOBUFS = 10055;
inline constexpr int WSAENOTCONN = 10057;
inline constexpr int WSAESHUTDOWN = 10058;
inline constexpr int WSAETIMEDOUT = 10060;
inline constexpr int WSAECONNREFUSED = 10061;
inline constexpr int WSAEHOSTUNREACH = 10065;
inline constexpr int WSANOTINITIALISED = 10093;
inline constexpr int WSAHOST_NOT_FOUND = 11001;
inline constexpr int WSATRY_AGAIN = 11002;
inline constexpr int WSANO_RECOVERY = 11003;
inline constexpr int WSANO_DATA = 11004;
// The flag-based wait of TCustomSyncWSocket ended without its flag.
inline constexpr int WSocketSyncTimeout = 12001;

// The English description of a socket error number, "Not a WinSock error" for unknown numbers.
// The clients build their connection-failure replies from it:
// "500 " + WSocketErrorDesc(e) + " (Winsock error #" + e + ")".
std::string_view WSocketErrorDesc(int error);

// The socket error number for an errno value (ECONNREFUSED -> 10061 ...). 0 stays 0; a value
// without a counterpart becomes 20000 + errno, which describes itself as "Not a WinSock error".
int WSocketErrorFromErrno(int errnoValue);

// The socket error number for a getaddrinfo / getnameinfo result (EAI_NONAME -> 11001 ...);
// systemError is the errno that goes with EAI_SYSTEM.
int WSocketErrorFromResolver(int eaiCode, int systemError);

// The exception of the socket layer: message text only (Windows-1251).
class ESocketException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace brastovel::net
