/*
 * Turns a POST to the ipc scheme into a BridgeRequest and answers it over HTTP. The handler
 * answers OPTIONS preflights itself and refuses other methods with 405. It then finds the web
 * view, decodes headers and body through decode_scheme_request, and passes the request to the
 * dispatcher with a callback that turns the Reply into a 200 response. One OriginCache is shared
 * by every call of a handler, and every answer, errors included, carries the cross-origin headers
 * that answer adds.
 */
#include "bridge/scheme_transport.h"

#include <memory>

#include "base/media_type.h"
#include "base/percent_encoding.h"
#include "bridge/header_number.h"
#include "bridge/texts.h"

namespace quilmar::bridge {
namespace {

constexpr std::string_view kJsonType = "application/json";
constexpr std::string_view kBytesType = "application/octet-stream";
constexpr std::string_view kTextType = "text/plain";

// A header the page must send as text.
base::Result<std::string_view> required_text(const base::HeaderList& headers, std::string_view name,
                                             std::string_view missing, std::string_view not_text) {
  // Missing and non-text values get separate error texts, both supplied by the caller, so each
  // header keeps its own page-visible wording.
  const auto value = headers.get(name);
  if (!value) return base::Error(std::string(missing));
  if (!is_header_text(*value)) return base::Error(std::string(not_text));
  return *value;
}

base::Result<std::uint32_t> required_id(const base::HeaderList& headers, std::string_view name,
                                        std::string_view missing, std::string_view not_text,
                                        std::string_view not_number) {
  auto text = required_text(headers, name, missing, not_text);
  if (!text) return text.error();
  // The number is read only after the text check, so a header that fails both checks reports the
  // not-text error.
  const auto id = parse_header_number(*text);
  if (!id) return base::Error(std::string(not_number));
  return *id;
}

enum class BodyKind { kBytes, kJson, kOther };

struct ContentType {
  BodyKind kind = BodyKind::kBytes;
  std::string text;  // the parsed media type, for the "not implemented" text
};

base::Result<ContentType> content_type(const base::HeaderList& headers) {
  const auto value = headers.get("Content-Type");
  // A missing or non-text Content-Type is not an error: ContentType{} defaults the body to raw
  // bytes.
  if (!value || !is_header_text(*value)) return ContentType{};
  auto type = base::MediaType::parse(*value);
  if (!type) return base::Error(std::string(kUnknownContentType));
  // The parser lower-cases type and subtype; any parameter (a charset, say)
  // makes the type match neither of ours.
  const std::string essence = type->essence();
  BodyKind kind = BodyKind::kOther;
  // For example, Application/JSON is lowered and read as a JSON body, while application/json;
  // charset=utf-8 becomes kOther and is refused later with the parsed type in the text.
  if (type->parameters().empty() && essence == kBytesType) kind = BodyKind::kBytes;
  if (type->parameters().empty() && essence == kJsonType) kind = BodyKind::kJson;
  return ContentType{kind, type->to_string()};
}

base::Result<nlohmann::json> parse_json(std::string_view text) {
  // A parse failure comes back as an error carrying the library's message rather than as an
  // exception.
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return base::Error(e.what());
  }
}

browser::SchemeResponse text_response(std::uint16_t status, std::string_view body) {
  return {status, {{"Content-Type", std::string(kTextType)}}, std::string(body)};
}

// Every answer of the ipc scheme may be read by any page.
void answer(browser::Responder& responder, browser::SchemeResponse response) {
  response.headers.emplace_back("Access-Control-Allow-Origin", "*");
  response.headers.emplace_back("Access-Control-Expose-Headers", std::string(kResponseHeader));
  responder.respond(std::move(response));
}

browser::SchemeResponse reply_response(Reply reply) {
  browser::SchemeResponse response;
  response.status = 200;
  // The status is 200 for errors too: the page tells the outcome by this header, and error replies
  // carry the JSON content type.
  response.headers.emplace_back(kResponseHeader, reply.is_error() ? kResponseError : kResponseOk);
  response.headers.emplace_back("Content-Type",
                                reply.kind == Reply::Kind::kBytes ? kBytesType : kJsonType);
  response.body = std::move(reply.data);
  return response;
}

}  // namespace

base::Result<base::Url> OriginCache::parse(std::string_view text) {
  // A hit needs a stored URL and identical text; a failed parse leaves the previous entry in
  // place.
  if (url_ && text == text_) return *url_;
  auto url = base::parse_url(text);
  if (!url) return url;
  text_ = std::string(text);
  url_ = *url;
  return url;
}

base::Result<BridgeRequest> decode_scheme_request(browser::SchemeRequest request,
                                                  OriginCache* origins, const InvokeKey* run_key) {
  BridgeRequest out;
  // One leading slash is dropped before percent-decoding, so /plugin%3Apath gives the command
  // plugin:path.
  const std::string path =
      request.url.has_opaque_path ? request.url.opaque_path : request.url.pathname();
  out.command =
      base::percent_decode_to_text(std::string_view(path).substr(path.starts_with('/') ? 1 : 0));

  // An unparsable Content-Type fails before any header check, but an unsupported one is reported
  // only after both ids have been read.
  auto type = content_type(request.headers);
  if (!type) return type.error();

  auto key = required_text(request.headers, kInvokeKeyHeader, kMissingInvokeKey, kInvokeKeyNotText);
  if (!key) return key.error();
  out.invoke_key = std::string(*key);

  auto origin = required_text(request.headers, "Origin", kMissingOrigin, kOriginNotText);
  if (!origin) return origin.error();
  // Without a cache, every call parses the header afresh.
  auto origin_url = origins ? origins->parse(*origin) : base::parse_url(*origin);
  if (!origin_url) return base::Error(std::string(kOriginNotUrl));
  out.origin_url = std::move(origin_url).value();

  auto success = required_id(request.headers, kCallbackHeader, kMissingCallback, kCallbackNotText,
                             kCallbackNotNumber);
  if (!success) return success.error();
  out.success_id = *success;
  auto error =
      required_id(request.headers, kErrorHeader, kMissingError, kErrorNotText, kErrorNotNumber);
  if (!error) return error.error();
  out.error_id = *error;

  switch (type->kind) {
    case BodyKind::kBytes:
      out.payload = Bytes{std::move(request.body)};
      break;
    case BodyKind::kJson:
      // An empty JSON body becomes an empty object, and so does any body whose key does not match
      // the run key, which is then never parsed.
      if (request.body.empty() || (run_key != nullptr && !run_key->matches(out.invoke_key))) {
        out.payload = nlohmann::json::object();
      } else {
        auto json = parse_json(request.body);
        if (!json) return json.error();
        out.payload = std::move(json).value();
      }
      break;
    case BodyKind::kOther: {
      std::string text(kContentTypeLead);
      text.append(type->text).append(kContentTypeTail);
      return base::Error(std::move(text));
    }
  }

  out.headers = std::move(request.headers);
  // This transport always leaves the channel allowed.
  out.channel_allowed = true;
  return out;
}

browser::SchemeHandler ipc_scheme_handler(Dispatcher& dispatcher, WebviewDirectory& webviews) {
  // The cache lives as long as the returned handler, since the lambda holds it by shared_ptr.
  auto origins = std::make_shared<OriginCache>();
  return
      [&dispatcher, &webviews, origins](std::string_view webview_id, browser::SchemeRequest request,
                                        browser::Responder responder) {
        const auto standard = request.method.standard();
        if (standard == base::StandardMethod::kOptions) {
          // The preflight allows any request header; answer adds the origin headers.
          answer(responder, {200, {{"Access-Control-Allow-Headers", "*"}}, ""});
          return;
        }
        if (standard != base::StandardMethod::kPost) {
          answer(responder, text_response(405, kOnlyPostAndOptions));
          return;
        }
        // The web view is looked up before decoding, so a call for an unknown id never has its
        // body parsed.
        const std::shared_ptr<PageWebview> webview = webviews.find(webview_id);
        if (!webview) {
          answer(responder, text_response(500, kNoWebview));
          return;
        }
        auto decoded = decode_scheme_request(std::move(request), origins.get(), &dispatcher.key());
        if (!decoded) {
          // Decoding errors reach the page as a 500 response whose plain-text body is the error's
          // text.
          answer(responder, text_response(500, decoded.error().message()));
          return;
        }
        // The reply may come later and from another thread; the responder
        // travels with it and answers at most once.
        auto shared = std::make_shared<browser::Responder>(std::move(responder));
        // The dispatcher receives the decoded request and the web view; its reply is answered
        // through the shared responder.
        dispatcher.dispatch(std::move(decoded).value(), *webview, [shared](Reply reply) {
          answer(*shared, reply_response(std::move(reply)));
        });
      };
}

}  // namespace quilmar::bridge
