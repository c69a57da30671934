#pragma once
// The proxy the HTTP client uses, from the usual environment variables.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavra {

struct ProxySettings {
  std::string proxy;     // proxy URL; empty = connect directly
  std::string no_proxy;  // hosts reached directly (curl's NOPROXY syntax); empty = none
};

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The first of ALL_PROXY, all_proxy, HTTPS_PROXY, https_proxy, HTTP_PROXY, http_proxy that holds
// a usable proxy URL names the proxy, whatever the scheme of the request; NO_PROXY, else
// no_proxy, lists the hosts reached directly. `env` defaults to the process environment.
ProxySettings proxy_from_env(const EnvLookup& env = {});

// A proxy URL that can be used: http, https, socks4, socks4a, socks5 or socks5h (http when no
// scheme is given), with a host.
bool is_usable_proxy_url(std::string_view url);

}  // namespace tavra
