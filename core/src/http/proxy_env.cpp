/*
 * Picks the HTTP client's proxy and its no-proxy list from environment variables. Each proxy
 * candidate is checked by parsing it with curl's URL API. proxy_from_env walks the names in a
 * fixed priority and keeps the first value that is_usable_proxy_url accepts, so a malformed or
 * empty value is skipped and the search goes on.
 */
#include "proxy_env.hpp"

#include <cstdlib>
#include <memory>

#include <curl/curl.h>

namespace tavra {

bool is_usable_proxy_url(std::string_view url) {
  if (url.empty()) return false;
  std::string text(url);
  // curl takes a bare "host:port" as an http proxy; so do we.
  if (text.find("://") == std::string::npos) text = "http://" + text;

  // curl_url_cleanup frees the handle on every return path; a null handle from curl_url counts as
  // unusable.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return false;
  }
  char* scheme = nullptr;
  char* host = nullptr;
  bool ok = curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK;
  if (ok) {
    const std::string_view s(scheme);
    ok = (s == "http" || s == "https" || s == "socks4" || s == "socks4a" || s == "socks5" || s == "socks5h") &&
         host[0] != '\0';
  }
  curl_free(scheme);
  curl_free(host);
  return ok;
}

ProxySettings proxy_from_env(const EnvLookup& env) {
  // An empty lookup falls back to getenv: an unset variable gives nullopt, but a variable set to
  // an empty string still gives a value.
  const EnvLookup lookup = env ? env : EnvLookup([](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  });

  ProxySettings settings;
  for (const char* name : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
    const auto value = lookup(name);
    if (value && is_usable_proxy_url(*value)) {
      settings.proxy = *value;
      break;
    }
  }
  for (const char* name : {"NO_PROXY", "no_proxy"}) {
    const auto value = lookup(name);
    // An empty NO_PROXY is passed over, so an empty upper-case variable lets the lower-case one
    // apply.
    if (value && !value->empty()) {
      settings.no_proxy = *value;
      break;
    }
  }
  return settings;
}

}  // namespace tavra
