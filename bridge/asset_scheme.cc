#include "bridge/asset_scheme.h"

#include <array>
#include <utility>

#include "base/percent_encoding.h"
#include "bridge/texts.h"

namespace quilmar::bridge {
namespace {

constexpr std::string_view kAddressStart = "shell://localhost";
constexpr std::string_view kIndex = "index.html";

void note(const AssetDiagnostics& diagnostics, DiagnosticLevel level, std::string_view text) {
  if (diagnostics) diagnostics(level, text);
}

// Only the text is folded to lower case, so tails must be given in lower case, as every entry in
// kTypes is.
bool ends_with_ignoring_case(std::string_view text, std::string_view tail) {
  if (text.size() < tail.size()) return false;
  text = text.substr(text.size() - tail.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != tail[i]) return false;
  }
  return true;
}

}  // namespace

std::string window_origin(const base::Url& start, bool secure_schemes) {
  // A data: address has an opaque origin, written "null".
  if (start.scheme == "data") return "null";
  if (start.scheme != "http" && start.scheme != "https") {
    // Any other non-HTTP scheme becomes a localhost subdomain under the served prefix: scheme
    // "app" gives the prefix followed by "://app.localhost".
    std::string origin(browser::served_prefix(secure_schemes));
    origin.append("://").append(start.scheme).append(".localhost");
    return origin;
  }
  if (!start.host || start.host->empty()) return "null";
  std::string origin = start.scheme + "://" + *start.host;
  if (start.port) origin.append(":").append(std::to_string(*start.port));
  return origin;
}

AssetLookup look_up_asset(const AssetTable& assets, std::string_view path,
                          const AssetDiagnostics& diagnostics) {
  // Only one trailing slash is dropped, and decoding comes after, so an encoded %2F stays in the
  // key.
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string key = base::percent_decode_to_text(path);
  // Drops the leading slash, and an empty path means index.html. For example, "/docs/" gives the
  // key "docs", tried as docs, docs.html, docs/index.html and finally index.html.
  key = key.empty() ? std::string(kIndex) : key.substr(1);

  const std::array<std::string, 4> candidates = {key, key + ".html", key + "/index.html",
                                                 std::string(kIndex)};
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (i != 0) {
      note(diagnostics, DiagnosticLevel::kDebug,
           "Asset `" + key + "` not found; fallback to " + candidates[i]);
    }
    // get answers nothing when the key is absent, and an error result for a damaged entry.
    if (auto found = assets.get(candidates[i])) {
      if (!*found) {
        // Damaged compressed bytes: as good as missing, but say so.
        note(diagnostics, DiagnosticLevel::kError, found->error().message());
        // A damaged entry stops the search, so later fallbacks, index.html included, are not
        // tried.
        return {key, std::nullopt};
      }
      // The key returned is the candidate that matched, so the media type follows docs.html rather
      // than docs.
      return {candidates[i], std::move(*found).value()};
    }
  }
  note(diagnostics, DiagnosticLevel::kError, std::string(kAssetNotFoundLead) + key);
  return {key, std::nullopt};
}

std::string_view asset_media_type(std::string_view key, std::string_view content) {
  struct Extension {
    std::string_view tail;
    std::string_view type;
  };
  static constexpr Extension kTypes[] = {
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"},
      {".wasm", "application/wasm"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain"},
      {".mp3", "audio/mpeg"},
      {".mp4", "video/mp4"},
  };
  for (const Extension& e : kTypes) {
    if (ends_with_ignoring_case(key, e.tail)) return e.type;
  }
  // No telling name: a document that opens like HTML is served as HTML.
  const std::size_t start = content.find_first_not_of(" \t\r\n");
  // Leading whitespace is skipped before looking for '<'.
  if (start != std::string_view::npos && content.substr(start).starts_with("<")) return "text/html";
  return "application/octet-stream";
}

browser::SchemeHandler asset_scheme_handler(const AssetTable& assets, AssetSchemeSettings settings,
                                            AssetDiagnostics diagnostics) {
  return [&assets, settings = std::move(settings), diagnostics = std::move(diagnostics)](
             std::string_view, browser::SchemeRequest request, browser::Responder responder) {
    std::string address = request.url.serialize();
    // Query and fragment are cut off before the path is taken.
    address = address.substr(0, address.find_first_of("?#"));
    // An address without this exact lead leaves an empty path, which serves index.html.
    const std::string_view path = std::string_view(address).starts_with(kAddressStart)
                                      ? std::string_view(address).substr(kAddressStart.size())
                                      : std::string_view();

    AssetLookup found = look_up_asset(assets, path, diagnostics);
    browser::SchemeResponse response;
    if (!found.data) {
      // A missing asset is answered with 500 and the not-found text, still carrying the allowed
      // origin.
      response.status = 500;
      response.headers = {{"Content-Type", "text/plain"},
                          {"Access-Control-Allow-Origin", settings.window_origin}};
      response.body = std::string(kAssetNotFoundLead) + found.key;
      responder.respond(std::move(response));
      return;
    }
    const std::string_view type = asset_media_type(found.key, *found.data);
    response.status = 200;
    // Configured headers go first, and origin and type are appended after them, so both copies
    // appear if the settings also name one.
    for (const auto& [name, value] : settings.headers) response.headers.emplace_back(name, value);
    response.headers.emplace_back("Access-Control-Allow-Origin", settings.window_origin);
    response.headers.emplace_back("Content-Type", std::string(type));
    // The policy is attached only to responses typed text/html, including content sniffed as HTML.
    if (settings.csp && type == "text/html") {
      response.headers.emplace_back("Content-Security-Policy", *settings.csp);
    }
    response.body = std::move(*found.data);
    responder.respond(std::move(response));
  };
}

}  // namespace quilmar::bridge
