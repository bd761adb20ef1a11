// The program's own schemes as the browser sees them: each scheme s is
// served on plain http(s) under a host of its own (http://s.localhost/...),
// and every intercepted browser request is turned into a request record for
// the scheme's handler; the handler answers through a one-shot responder,
// whose answer is turned back into what the browser needs.
//
// This file holds the engine-independent half: addresses and filters, the
// request record, the response conversion and the responder contract. The
// engines feed it their requests and implement ResponderBackend.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/http.h"
#include "base/url.h"

namespace quilmar::browser {

// The host under which pages request program schemes.
inline constexpr std::string_view kSchemeHost = "localhost";
// The answer to a request the browser hands us in a form we cannot read.
inline constexpr int kBadRequestStatus = 400;
inline constexpr std::string_view kBadRequestPhrase = "Bad Request";
// The phrase of a status that has no registered one.
inline constexpr std::string_view kDefaultReasonPhrase = "OK";
// The runtime takes a body's length as an unsigned 32-bit number.
inline constexpr std::uint64_t kMaxResponseBodyBytes = 0xFFFFFFFFu;
// Request bodies are read from the browser's stream in pieces of this size.
inline constexpr std::size_t kBodyChunkBytes = 1024;

// ---- Addresses -------------------------------------------------------------
// Threads: pure functions; any thread.

// "http", or "https" when the web view serves its schemes securely.
[[nodiscard]] std::string_view served_prefix(bool secure);

// The browser filter that catches scheme `scheme`: prefix://scheme.*
[[nodiscard]] std::string scheme_filter(std::string_view prefix, std::string_view scheme);

// The first of `schemes` whose served form `uri` is in: it starts with
// prefix + "://" + name and the next character is ".". None when no scheme
// matches; the browser then loads the address as usual.
[[nodiscard]] std::optional<std::size_t> match_scheme(std::span<const std::string> schemes,
                                                      std::string_view prefix,
                                                      std::string_view uri);

// `uri` (which match_scheme gave to `scheme`) in the scheme's own form:
// http://ipc.localhost/x becomes ipc://localhost/x.
[[nodiscard]] std::string scheme_address(std::string_view prefix, std::string_view scheme,
                                         std::string_view uri);

// The address to navigate to for `address`: for s://rest with s one of
// `schemes`, prefix://s.rest; any other address unchanged.
[[nodiscard]] std::string navigation_address(std::string_view address,
                                             std::span<const std::string> schemes,
                                             std::string_view prefix);

// ---- Requests --------------------------------------------------------------

// What a scheme handler receives.
// Threads: a plain value; one thread at a time.
struct SchemeRequest {
  base::Method method{base::StandardMethod::kGet};
  base::Url url;  // in the scheme's own form, e.g. ipc://localhost/x
  base::HeaderList headers;
  std::string body;  // bytes; empty when the request has no content
};

// Reads a request body from the browser's stream: fills the buffer it is
// given and returns how many bytes it wrote; 0 means the end.
using BodyReader = std::function<base::Result<std::size_t>(std::span<char> buffer)>;

// An intercepted request as the engine hands it over.
// Threads: the main thread, inside the browser's event.
struct BrowserRequest {
  std::string_view uri;
  std::string_view method;
  // Header names and values in the order the browser lists them.
  std::vector<std::pair<std::string, std::string>> headers;
  // Empty when the request has no content stream.
  BodyReader body;
};

// Reads the whole body in kBodyChunkBytes pieces into one buffer.
[[nodiscard]] base::Result<std::string> read_body(const BodyReader& reader);

// The request record for `request`, intercepted for `scheme`. Fails on an
// invalid method, header name or value, an unreadable body or an address
// that does not parse; the caller then answers 400 without a handler.
[[nodiscard]] base::Result<SchemeRequest> translate_request(const BrowserRequest& request,
                                                            std::string_view prefix,
                                                            std::string_view scheme);

// The record for a message the page posted through window.ipc: GET, the
// sending document's address, the text as body, no headers. None when the
// address does not parse; the message is then dropped.
[[nodiscard]] std::optional<SchemeRequest> bridge_message_request(std::string_view document_address,
                                                                  std::string_view text);

// ---- Responses -------------------------------------------------------------

// What a scheme handler answers. Header values are not checked here: the
// conversion leaves out the ones the browser could not take.
struct SchemeResponse {
  std::uint16_t status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// A response in the form the browser's response factory takes.
struct ConvertedResponse {
  int status = 200;
  std::string reason_phrase;
  // "name: value" lines, each ended by a single line feed.
  std::string header_lines;
  // No content stream when empty.
  std::string body;

  friend bool operator==(const ConvertedResponse&, const ConvertedResponse&) = default;
};

// Status with its reason phrase ("OK" for a status without one), header
// lines without the headers that hold a byte other than tab or visible
// ASCII (or whose name is no token, which could forge further lines), and
// the body. A body longer than `body_limit` cannot be handed to the runtime:
// it is refused with 500 and no body.
[[nodiscard]] ConvertedResponse convert_response(SchemeResponse response,
                                                 std::uint64_t body_limit = kMaxResponseBodyBytes);

// The 400 "Bad Request" answer: for a request that cannot be translated and
// for a response the runtime cannot create. No header lines and no body; the
// failure's text is not a header line, and the page has no use for it.
[[nodiscard]] ConvertedResponse bad_request_response();

// ---- Responders ------------------------------------------------------------

// The engine's half of a responder: the event's deferral and arguments.
class ResponderBackend {
 public:
  virtual ~ResponderBackend() = default;
  // Threads: any thread.
  [[nodiscard]] virtual bool on_main_thread() const = 0;
  // Threads: any thread. Runs `task` on the main thread later; false when
  // it cannot be posted (the container window is gone), and the answer is
  // then never delivered.
  virtual bool post_to_main(std::function<void()> task) = 0;
  // Threads: main thread. Creates the browser response (falling back to
  // bad_request_response() when the runtime cannot), sets it and completes
  // the deferral. Does nothing when the web view has gone meanwhile.
  virtual void deliver(const ConvertedResponse& response) = 0;
};

// The one-shot answer to one request.
// Threads: may be moved to and used on any thread, once; a second respond()
// does nothing. The conversion and delivery always run on the main thread.
// A responder dropped without an answer leaves the request open for good,
// which is what a bridge call with a wrong invoke key must get.
class Responder {
 public:
  explicit Responder(std::unique_ptr<ResponderBackend> backend) : backend_(std::move(backend)) {}
  Responder(Responder&&) = default;
  Responder& operator=(Responder&&) = default;

  void respond(SchemeResponse response);
  [[nodiscard]] bool used() const { return backend_ == nullptr; }

 private:
  std::unique_ptr<ResponderBackend> backend_;
};

// ---- The scheme table -------------------------------------------------------

using SchemeHandler =
    std::function<void(std::string_view webview_id, SchemeRequest request, Responder responder)>;

// The schemes of one web view and their handlers.
// Threads: filled on the main thread while the web view is prepared;
// read-only afterwards.
class SchemeTable {
 public:
  // Adds `name` unless it is there already; says whether it was added.
  bool add(std::string name, SchemeHandler handler);
  [[nodiscard]] std::span<const std::string> names() const { return names_; }
  [[nodiscard]] const SchemeHandler& handler(std::size_t index) const { return handlers_[index]; }

 private:
  std::vector<std::string> names_;
  std::vector<SchemeHandler> handlers_;
};

// What became of an intercepted browser request.
struct RequestOutcome {
  enum class Kind {
    kNotOurs,    // no scheme matches: let the browser load it
    kAnswered,   // malformed: answer `immediate` now, without a deferral
    kHandedOver  // the handler has it and answers through the responder
  };
  Kind kind = Kind::kNotOurs;
  ConvertedResponse immediate;
};

// Handling one web-resource request, on the main thread inside the
// browser's event. `take_deferral` is called only when a handler gets the
// request; it builds the responder from the event's deferral.
RequestOutcome handle_browser_request(const SchemeTable& table, std::string_view prefix,
                                      std::string_view webview_id, const BrowserRequest& request,
                                      const std::function<Responder()>& take_deferral);

}  // namespace quilmar::browser
