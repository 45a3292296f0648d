#pragma once

#include <string>

namespace net {

// One way to reach a URL: directly, through an HTTP or SOCKS proxy, or as an
// auto-configuration script says.
struct NetProxyEntry {
    enum class Type { None, HTTP, HTTPS, SOCKS, AutoConfigurationURL };
    Type type = Type::None;
    std::string host;
    int port = 0;
    std::string autoConfigurationURL;
    // Credentials written in the proxy's address ("http://user:pass@host:port",
    // "socks5://user:pass@host:port").
    std::string username;
    std::string password;
};

// "None", "HTTP", "HTTPS", "SOCKS" or "AutoConfigurationURL".
const char* proxyTypeName(NetProxyEntry::Type type);

}  // namespace net
