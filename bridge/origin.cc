#include "bridge/origin.h"

namespace quilmar::bridge {

Origin classify_origin(const base::Url& url, const OriginRules& rules) {
  // The asset scheme's base address, in the page's own security level.
  const bool secure = url.scheme == "https";
  const std::string_view base_scheme = secure ? "https" : "http";
  constexpr std::string_view kAssetHost = "shell.localhost";
  const std::string_view host = url.host ? std::string_view(*url.host) : std::string_view();

  if (url.scheme == base_scheme && host == kAssetHost) return Origin::local();

  // Without a front-end address the base address stands in, and the check
  // above already covers every URL that would match it.
  if (rules.frontend) {
    const base::Url& f = *rules.frontend;
    if (f.scheme == url.scheme && f.host == url.host && f.port == url.port) return Origin::local();
  }

  if (url.scheme == base_scheme && !host.empty()) {
    const std::string_view first_label = host.substr(0, host.find('.'));
    for (const std::string& scheme : rules.app_schemes) {
      if (scheme == first_label) return Origin::local();
    }
  }
  return Origin::remote(url);
}

}  // namespace quilmar::bridge
