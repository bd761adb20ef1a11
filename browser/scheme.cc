/*
 * Maps the program's own schemes onto served http(s) addresses and back. It turns an intercepted
 * browser request into a SchemeRequest for the matching handler, and turns the handler's
 * SchemeResponse into the browser's form. In handle_browser_request, match_scheme picks the table
 * index, and translate_request builds the record with read_body and scheme_address. The handler
 * then gets a Responder, whose respond() runs convert_response and delivery on the main thread.
 */
#include "browser/scheme.h"

namespace quilmar::browser {
namespace {

constexpr std::string_view kSchemeSeparator = "://";

bool is_printable_value(std::string_view value) {
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    // Tab and bytes 0x20 to 0x7E pass. Any other control byte, CR and LF included, or any byte
    // above 0x7E such as a UTF-8 byte, rejects the whole value.
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
  }
  return true;
}

}  // namespace

std::string_view served_prefix(bool secure) { return secure ? "https" : "http"; }

std::string scheme_filter(std::string_view prefix, std::string_view scheme) {
  std::string filter(prefix);
  filter.append(kSchemeSeparator).append(scheme).append(".*");
  return filter;
}

std::optional<std::size_t> match_scheme(std::span<const std::string> schemes,
                                        std::string_view prefix, std::string_view uri) {
  if (!uri.starts_with(prefix)) return std::nullopt;
  uri.remove_prefix(prefix.size());
  if (!uri.starts_with(kSchemeSeparator)) return std::nullopt;
  uri.remove_prefix(kSchemeSeparator.size());
  for (std::size_t i = 0; i < schemes.size(); ++i) {
    const std::string& name = schemes[i];
    // The host must be exactly the name plus a dot and more: "ipcx." and a
    // bare "ipc" are other hosts.
    if (uri.size() > name.size() && uri.starts_with(name) && uri[name.size()] == '.') return i;
  }
  return std::nullopt;
}

std::string scheme_address(std::string_view prefix, std::string_view scheme, std::string_view uri) {
  const std::size_t served = prefix.size() + kSchemeSeparator.size() + scheme.size() + 1;
  std::string address(scheme);
  address.append(kSchemeSeparator).append(uri.substr(std::min(served, uri.size())));
  return address;
}

std::string navigation_address(std::string_view address, std::span<const std::string> schemes,
                               std::string_view prefix) {
  for (const std::string& name : schemes) {
    if (address.size() > name.size() + kSchemeSeparator.size() && address.starts_with(name) &&
        address.substr(name.size()).starts_with(kSchemeSeparator)) {
      std::string served(prefix);
      served.append(kSchemeSeparator)
          .append(name)
          .append(".")
          .append(address.substr(name.size() + kSchemeSeparator.size()));
      return served;
    }
  }
  return std::string(address);
}

base::Result<std::string> read_body(const BodyReader& reader) {
  std::string body;
  if (!reader) return body;
  // A reader result of 0 ends the loop. The std::min below caps a reported count at the chunk
  // size, so a larger count never reads past the chunk.
  char chunk[kBodyChunkBytes];
  while (true) {
    auto got = reader(std::span<char>(chunk, sizeof chunk));
    if (!got) return got.error().wrap("cannot read the request body");
    if (*got == 0) return body;
    body.append(chunk, std::min(*got, sizeof chunk));
  }
}

base::Result<SchemeRequest> translate_request(const BrowserRequest& request,
                                              std::string_view prefix, std::string_view scheme) {
  // Steps run in order (method, each header, body, address) and the first failure returns at once,
  // so the body is not read when the method or a header is invalid.
  auto method = base::Method::parse(request.method);
  if (!method) return method.error().wrap("invalid request method");

  base::HeaderList headers;
  for (const auto& [name, value] : request.headers) {
    if (auto added = headers.append(name, value); !added) {
      return added.error().wrap("invalid request header");
    }
  }

  auto body = read_body(request.body);
  if (!body) return body.error();

  auto url = base::parse_url(scheme_address(prefix, scheme, request.uri));
  if (!url) return url.error().wrap("invalid request address");

  return SchemeRequest{std::move(method).value(), std::move(url).value(), std::move(headers),
                       std::move(body).value()};
}

std::optional<SchemeRequest> bridge_message_request(std::string_view document_address,
                                                    std::string_view text) {
  auto url = base::parse_url(document_address);
  if (!url) return std::nullopt;
  return SchemeRequest{
      base::Method(base::StandardMethod::kGet), std::move(url).value(), {}, std::string(text)};
}

ConvertedResponse convert_response(SchemeResponse response, std::uint64_t body_limit) {
  // The size check comes first, so an oversized body yields a bare 500 with no header lines,
  // whatever headers the handler set.
  if (response.body.size() > body_limit) {
    return ConvertedResponse{500, "Internal Server Error", "", ""};
  }
  ConvertedResponse out;
  out.status = response.status;
  out.reason_phrase =
      std::string(base::reason_phrase(response.status).value_or(kDefaultReasonPhrase));
  for (const auto& [name, value] : response.headers) {
    // A bad header is skipped on its own; the remaining ones keep their order.
    if (!base::is_valid_header_name(name) || !is_printable_value(value)) continue;
    out.header_lines.append(name).append(": ").append(value).append("\n");
  }
  out.body = std::move(response.body);
  return out;
}

ConvertedResponse bad_request_response() {
  return ConvertedResponse{kBadRequestStatus, std::string(kBadRequestPhrase), "", ""};
}

void Responder::respond(SchemeResponse response) {
  // Moving backend_ out first marks the responder used at once, so any later respond() finds it
  // null and returns without delivering.
  std::unique_ptr<ResponderBackend> backend = std::move(backend_);
  if (!backend) return;
  if (backend->on_main_thread()) {
    backend->deliver(convert_response(std::move(response)));
    return;
  }
  // std::function wants a copyable task; share the pieces instead of
  // copying a body that may be megabytes long.
  auto shared_backend = std::shared_ptr<ResponderBackend>(std::move(backend));
  auto shared_response = std::make_shared<SchemeResponse>(std::move(response));
  shared_backend->post_to_main([shared_backend, shared_response] {
    shared_backend->deliver(convert_response(std::move(*shared_response)));
  });
}

bool SchemeTable::add(std::string name, SchemeHandler handler) {
  // A duplicate name adds nothing and keeps the earlier handler, so names_ and handlers_ stay the
  // same length with matching indexes.
  for (const std::string& existing : names_) {
    if (existing == name) return false;
  }
  names_.push_back(std::move(name));
  handlers_.push_back(std::move(handler));
  return true;
}

RequestOutcome handle_browser_request(const SchemeTable& table, std::string_view prefix,
                                      std::string_view webview_id, const BrowserRequest& request,
                                      const std::function<Responder()>& take_deferral) {
  const auto index = match_scheme(table.names(), prefix, request.uri);
  // take_deferral is reached only after translation succeeds, so a malformed request is answered
  // at once and never takes the event's deferral.
  if (!index) return {};
  auto record = translate_request(request, prefix, table.names()[*index]);
  if (!record) return {RequestOutcome::Kind::kAnswered, bad_request_response()};
  table.handler (*index)(webview_id, std::move(record).value(), take_deferral());
  return {RequestOutcome::Kind::kHandedOver, {}};
}

}  // namespace quilmar::browser
