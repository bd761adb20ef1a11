/*
 * Tests the dispatcher through both transports against recording web views. Scheme requests go
 * through ipc_scheme_handler and come back as converted HTTP answers. Posted messages go through
 * bridge_message_handler and come back as scripts recorded on the web view. The fixture wires a
 * dispatcher whose grant allows the echo family, whose diagnostics land in a vector, and whose
 * clock is a field the tests advance by hand. Separate tests cover origin classification, channel
 * queue ids, header numbers, message parsing and JSON string escaping.
 */
#include "bridge/dispatcher.h"

#include <gtest/gtest.h>

#include <chrono>

#include "bridge/bridge_test_support.h"
#include "bridge/header_number.h"
#include "bridge/message_transport.h"
#include "bridge/scheme_transport.h"
#include "bridge/texts.h"

namespace quilmar::bridge {
namespace {

using browser::ConvertedResponse;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The RFC 32 example bytes twice: the key reads "HelloWorldHelloWorld".
const InvokeKey kKey = InvokeKey::from_bytes({0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B, 0x86,
                                              0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B});
// Valid headers and messages carry this text, and the wrong-key tests check that no diagnostic
// line ever contains it.
constexpr std::string_view kKeyText = "HelloWorldHelloWorld";
// Every scheme answer in these tests ends with these two headers, after its own.
constexpr std::string_view kCors =
    "Access-Control-Allow-Origin: *\nAccess-Control-Expose-Headers: Shell-Response\n";

// The empty grant table of this program, except that the test family
// `echo` is granted so that replies other than refusals can be seen.
GrantCheck echo_granted() {
  // Calls outside plugin:echo| fall through to the program's empty table. Granted echo calls
  // report app permissions off, so the dispatcher still enforces nothing extra for them.
  auto table = grant_check_over(std::make_shared<GrantTable>(GrantTable::empty()));
  return [table](std::string_view command, std::string_view window, std::string_view webview,
                 const Origin& origin) {
    if (command.starts_with("plugin:echo|")) return GrantDecision{true, false};
    return table(command, window, webview, origin);
  };
}

// echo|json answers with the payload; echo|bytes with as many bytes "x" as
// the payload says.
bool echo_family(std::string_view family, std::string_view command, BridgeRequest& request,
                 const ReplyFn& reply) {
  // Returning false for other families or commands lets the dispatcher answer with not found.
  if (family != "echo") return false;
  if (command == "json") {
    // A body sent without a JSON content type arrives as Bytes and is echoed back as bytes rather
    // than JSON.
    if (auto* bytes = std::get_if<Bytes>(&request.payload)) {
      reply(Reply::bytes(bytes->data));
    } else {
      reply(Reply::json(json_text(std::get<nlohmann::json>(request.payload))));
    }
    return true;
  }
  if (command == "bytes") {
    // The payload must be a JSON number here; the rows send small counts such as 3, 2 and 1024.
    const auto n = std::get<nlohmann::json>(request.payload).get<std::size_t>();
    reply(Reply::bytes(std::string(n, 'x')));
    return true;
  }
  return false;
}

class DispatcherTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so diagnostics_, now_ and directory_ exist before the
  // dispatcher and webview_ need them. The lambdas read the fields at each call, so tests can
  // change now_ later.
  DispatcherTest()
      : dispatcher_({kKey,
                     echo_granted(),
                     {},
                     echo_family,
                     [this](std::string_view line) { diagnostics_.emplace_back(line); }},
                    [this] { return now_; }),
        webview_(directory_.add("main")) {}

  // Builds a scheme request, runs a fresh transport handler over the fixture's dispatcher and
  // directory, and returns what the responder captured. An empty result means no answer was
  // delivered, as happens for a wrong key.
  std::optional<ConvertedResponse> post(std::string_view method, std::string_view address,
                                        const Headers& headers, std::string body,
                                        std::string_view webview_id = "main") {
    browser::SchemeRequest request;
    request.method = base::Method::parse(method).value();
    request.url = base::parse_url(address).value();
    // Each header must be accepted by the request's header list, so a bad row fails here rather
    // than in a confusing answer.
    for (const auto& [name, value] : headers) EXPECT_TRUE(request.headers.append(name, value));
    request.body = std::move(body);
    auto slot = std::make_shared<std::optional<ConvertedResponse>>();
    ipc_scheme_handler(dispatcher_, directory_)(webview_id, std::move(request),
                                                testing::capturing_responder(slot));
    return *slot;
  }

  // Clears the recorded scripts first, so the result holds only the scripts this message produced.
  std::vector<std::string> post_message(std::string_view text,
                                        std::string_view document = "https://quilmar.xyz/play/") {
    webview_->scripts.clear();
    bridge_message_handler(dispatcher_, directory_)(
        "main", browser::bridge_message_request(document, text).value());
    return webview_->scripts;
  }

  std::vector<std::string> diagnostics_;
  std::chrono::steady_clock::time_point now_;  // the diagnostics' clock
  Dispatcher dispatcher_;
  testing::FakeDirectory directory_;
  std::shared_ptr<testing::RecordingWebview> webview_;
};

// Valid headers of a call from the play page, with some replaced (an empty
// value removes the header).
Headers call_headers(const Headers& changes = {}) {
  Headers headers = {{"Content-Type", "application/json"},
                     {"Shell-Invoke-Key", std::string(kKeyText)},
                     {"Origin", "https://quilmar.xyz"},
                     {"Shell-Callback", "1"},
                     {"Shell-Error", "2"}};
  // Each change removes every header of that name, then adds the new value unless it is empty. For
  // example, {"Shell-Callback", ""} leaves the callback header out.
  for (const auto& change : changes) {
    std::erase_if(headers, [&](const auto& h) { return h.first == change.first; });
    if (!change.second.empty()) headers.push_back(change);
  }
  return headers;
}

// Refusals and command errors come back with status 200 and Shell-Response: error; only calls that
// fail to decode get a 500 with plain text.
ConvertedResponse error_reply(std::string_view json) {
  return {200, "OK", "Shell-Response: error\nContent-Type: application/json\n" + std::string(kCors),
          std::string(json)};
}
ConvertedResponse ok_reply(std::string_view type, std::string_view body) {
  return {200, "OK",
          "Shell-Response: ok\nContent-Type: " + std::string(type) + "\n" + std::string(kCors),
          std::string(body)};
}
ConvertedResponse text_answer(int status, std::string_view phrase, std::string_view body) {
  return {status, std::string(phrase), "Content-Type: text/plain\n" + std::string(kCors),
          std::string(body)};
}
ConvertedResponse malformed(std::string_view text) {
  return text_answer(500, "Internal Server Error", text);
}

TEST_F(DispatcherTest, SchemeTransportAnswers) {
  struct Case {
    const char* name;
    std::string_view method;
    std::string_view address;
    Headers headers;
    std::string body;
    ConvertedResponse expected;
    std::string_view webview = "main";
  };
  const std::string refusal = "\"Command plugin:window|close not allowed by ACL\"";
  // Rows run in order on one dispatcher, and no row stores a channel item, so both fetch rows find
  // nothing. A bare command is refused from the remote origin but not found from the local one,
  // since only the remote origin brings the grant into play. The decode rows show the order of
  // checks: the content type is parsed first, the key is checked before the callback, and support
  // for the type is checked only after both ids.
  const Case cases[] = {
      {"refused by the grant check", "POST", "ipc://localhost/plugin%3Awindow%7Cclose",
       call_headers(), "", error_reply(refusal)},
      {"no prefix, remote page: refused", "POST", "ipc://localhost/greet", call_headers(), "",
       error_reply("\"Command greet not allowed by ACL\"")},
      {"no prefix, local page: not found", "POST", "ipc://localhost/greet",
       call_headers({{"Origin", "http://shell.localhost"}}), "",
       error_reply("\"Command greet not found\"")},
      {"family without a bar: refused whole", "POST", "ipc://localhost/plugin%3Awindow",
       call_headers(), "", error_reply("\"Command plugin:window not allowed by ACL\"")},
      {"granted but unknown family command", "POST", "ipc://localhost/plugin%3Aecho%7Cnope%7Cx",
       call_headers(), "", error_reply("\"Command nope not found\"")},
      {"invalid UTF-8 in the command", "POST", "ipc://localhost/x%FF", call_headers(), "",
       error_reply("\"Command x\xEF\xBF\xBD not allowed by ACL\"")},
      {"channel fetch without id", "POST", "ipc://localhost/plugin%3A__SHELL_CHANNEL__%7Cfetch",
       call_headers(), "", error_reply("\"missing channel id header\"")},
      {"channel fetch of nothing", "POST", "ipc://localhost/plugin%3A__SHELL_CHANNEL__%7Cfetch",
       call_headers({{"Shell-Channel-Id", "5"}}), "", error_reply("\"data not found\"")},
      {"OPTIONS",
       "OPTIONS",
       "ipc://localhost/anything",
       {},
       "",
       {200, "OK", "Access-Control-Allow-Headers: *\n" + std::string(kCors), ""}},
      {"GET", "GET", "ipc://localhost/anything", call_headers(), "",
       text_answer(405, "Method Not Allowed", kOnlyPostAndOptions)},
      {"lower-case post is another method", "post", "ipc://localhost/x", call_headers(), "",
       text_answer(405, "Method Not Allowed", kOnlyPostAndOptions)},
      {"no such web view", "POST", "ipc://localhost/x", call_headers(), "", malformed(kNoWebview),
       "gone"},
      // Payloads, seen through the granted echo family.
      {"empty JSON body is {}", "POST", "ipc://localhost/plugin%3Aecho%7Cjson", call_headers(), "",
       ok_reply("application/json", "{}")},
      {"JSON body", "POST", "ipc://localhost/plugin%3Aecho%7Cjson", call_headers(), "[1, \"a\"]",
       ok_reply("application/json", "[1,\"a\"]")},
      {"type compared without case", "POST", "ipc://localhost/plugin%3Aecho%7Cjson",
       call_headers({{"Content-Type", "Application/JSON"}}), "7",
       ok_reply("application/json", "7")},
      {"no content type: raw bytes", "POST", "ipc://localhost/plugin%3Aecho%7Cjson",
       call_headers({{"Content-Type", ""}}), std::string("\0{\xFF", 3),
       ok_reply("application/octet-stream", std::string("\0{\xFF", 3))},
      {"callback id with plus", "POST", "ipc://localhost/plugin%3Aecho%7Cjson",
       call_headers({{"Shell-Callback", "+7"}, {"Shell-Error", "4294967295"}}), "",
       ok_reply("application/json", "{}")},
      // Decode failures, each in its turn.
      {"unparsable content type", "POST", "ipc://localhost/x",
       call_headers({{"Content-Type", "json"}, {"Shell-Invoke-Key", ""}}), "",
       malformed(kUnknownContentType)},
      {"text/plain", "POST", "ipc://localhost/x", call_headers({{"Content-Type", "text/plain"}}),
       "", malformed("content type text/plain is not implemented")},
      {"JSON with a parameter", "POST", "ipc://localhost/x",
       call_headers({{"Content-Type", "application/json; charset=UTF-8"}}), "",
       malformed("content type application/json;charset=UTF-8 is not implemented")},
      {"no key before no callback", "POST", "ipc://localhost/x",
       call_headers({{"Shell-Invoke-Key", ""}, {"Shell-Callback", ""}}), "",
       malformed(kMissingInvokeKey)},
      {"no Origin", "POST", "ipc://localhost/x", call_headers({{"Origin", ""}}), "",
       malformed(kMissingOrigin)},
      {"Origin not a URL", "POST", "ipc://localhost/x", call_headers({{"Origin", "quilmar.xyz"}}),
       "", malformed(kOriginNotUrl)},
      {"no callback id", "POST", "ipc://localhost/x", call_headers({{"Shell-Callback", ""}}), "",
       malformed(kMissingCallback)},
      {"callback id over 32 bits", "POST", "ipc://localhost/x",
       call_headers({{"Shell-Callback", "4294967296"}}), "", malformed(kCallbackNotNumber)},
      {"negative callback id", "POST", "ipc://localhost/x",
       call_headers({{"Shell-Callback", "-1"}}), "", malformed(kCallbackNotNumber)},
      {"no error id", "POST", "ipc://localhost/x", call_headers({{"Shell-Error", ""}}), "",
       malformed(kMissingError)},
      {"error id not a number", "POST", "ipc://localhost/x", call_headers({{"Shell-Error", "0x1"}}),
       "", malformed(kErrorNotNumber)},
      {"other content type after the ids", "POST", "ipc://localhost/x",
       call_headers({{"Content-Type", "image/png"}, {"Shell-Error", ""}}), "",
       malformed(kMissingError)},
  };
  for (const Case& c : cases) {
    const auto answer = post(c.method, c.address, c.headers, c.body, c.webview);
    ASSERT_TRUE(answer.has_value()) << c.name;
    EXPECT_EQ(*answer, c.expected) << c.name;
  }

  // The JSON reader's own description for a body that does not parse.
  const auto answer = post("POST", "ipc://localhost/x", call_headers(), "{");
  // A JSON body that does not parse is still a decoded call with the right key, so it gets a 500
  // answer rather than silence.
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 500);
  EXPECT_TRUE(answer->body.starts_with("[json.exception.parse_error")) << answer->body;
  // No row above carried a wrong key, so no mismatch line was written.
  EXPECT_TRUE(diagnostics_.empty());
}

TEST_F(DispatcherTest, WrongInvokeKeyIsNeverAnsweredAndNeverPrinted) {
  for (std::string_view key : {"HelloWorldHelloWorlD", "short", ""}) {
    diagnostics_.clear();
    // Advancing a full interval each round means no line is suppressed, so every key writes its
    // own line.
    now_ += kMismatchLineInterval;
    Headers headers = call_headers({{"Shell-Invoke-Key", std::string(key)}});
    // call_headers drops a header whose new value is empty, so the empty key is added back here to
    // test a key that is present but empty.
    if (key.empty()) headers.emplace_back("Shell-Invoke-Key", "");
    EXPECT_FALSE(post("POST", "ipc://localhost/plugin%3Awindow%7Cclose", headers, "").has_value())
        << key;
    ASSERT_EQ(diagnostics_.size(), 1u) << key;
    EXPECT_EQ(diagnostics_[0], invoke_key_mismatch_line(key.size()));
    // Whatever key arrives, the line must not contain the run's key text.
    EXPECT_EQ(diagnostics_[0].find(kKeyText), std::string::npos);
  }

  // Its body is not even read: a body that does not parse, which the right
  // key gets an answer for, gets none with a wrong one.
  diagnostics_.clear();
  now_ += kMismatchLineInterval;
  EXPECT_FALSE(post("POST", "ipc://localhost/x", call_headers({{"Shell-Invoke-Key", "short"}}), "{")
                   .has_value());
  EXPECT_EQ(diagnostics_.size(), 1u);

  diagnostics_.clear();
  now_ += kMismatchLineInterval;
  // The message transport applies the same check: a wrong key in a posted message produces no
  // script and one line.
  const std::string message = R"({"cmd":"plugin:window|close","callback":1,"error":2,)"
                              R"("payload":{},"__SHELL_INVOKE_KEY__":"HelloWorldHelloWorlD"})";
  EXPECT_TRUE(post_message(message).empty());
  EXPECT_EQ(diagnostics_.size(), 1u);
}

TEST_F(DispatcherTest, WrongKeyLinesAreAtMostOnePerSecondAndCountWhatTheyLeftOut) {
  const Headers wrong = call_headers({{"Shell-Invoke-Key", "short"}});
  auto call = [&] {
    EXPECT_FALSE(post("POST", "ipc://localhost/plugin%3Awindow%7Cclose", wrong, "").has_value());
  };
  // A page calling in a loop: one line, then silence within the second.
  for (int i = 0; i < 1000; ++i) call();
  EXPECT_EQ(diagnostics_, std::vector<std::string>{invoke_key_mismatch_line(5)});
  // One millisecond short of the interval, this call is suppressed as well, bringing the count to
  // 1000.
  now_ += kMismatchLineInterval - std::chrono::milliseconds(1);
  call();
  EXPECT_EQ(diagnostics_.size(), 1u);
  // The next line tells how many were left out.
  now_ += std::chrono::milliseconds(1);
  call();
  ASSERT_EQ(diagnostics_.size(), 2u);
  EXPECT_EQ(diagnostics_[1], invoke_key_mismatch_line(5, 1000));
  EXPECT_TRUE(diagnostics_[1].ends_with("(1000 more such calls since the last line)"))
      << diagnostics_[1];
  // The count was reset when the last line was written, so this line carries no suppressed tail.
  now_ += kMismatchLineInterval;
  call();
  EXPECT_EQ(diagnostics_.back(), invoke_key_mismatch_line(5));
}

// A posted call with the given members; `rest` goes in before the key.
std::string message(std::string_view cmd, std::string_view payload = "{}",
                    std::string_view options = R"({"customProtocolIpcBlocked":true})") {
  // Builds a posted call with callback 1, error 2 and the valid key as the last member. By default
  // the options block the custom-protocol channel.
  return R"({"cmd":")" + std::string(cmd) + R"(","callback":1,"error":2,"payload":)" +
         std::string(payload) + R"(,"options":)" + std::string(options) +
         R"(,"__SHELL_INVOKE_KEY__":")" + std::string(kKeyText) + "\"}";
}

// The script a reply becomes: the callback id followed by the value as JavaScript text.
std::string run(std::uint32_t id, std::string_view value) {
  return "window.__SHELL_INTERNALS__.runCallback(" + std::to_string(id) + ", " +
         std::string(value) + ")";
}

// The script sent in place of a stored reply. It makes the page fetch item data_id through the
// channel command and passes the response to callback 1.
std::string fetch_script(std::uint32_t data_id) {
  return "window.__SHELL_INTERNALS__.invoke('plugin:__SHELL_CHANNEL__|fetch', null, { headers: "
         "{ 'Shell-Channel-Id': '" +
         std::to_string(data_id) +
         "' } }).then((response) => window.__SHELL_INTERNALS__.runCallback(1, response))"
         ".catch(console.error)";
}

// A JSON object text of exactly `size` bytes holding a quote and a backslash.
std::string json_of_size(std::size_t size) {
  // The head is 14 bytes, including the escaped backslash, and the tail is 2, so x padding fills
  // the rest. For example, a size of 20 gives 14 + 4 + 2.
  const std::string head = R"({"a":"it's \\ )";
  return head + std::string(size - head.size() - 2, 'x') + "\"}";
}

TEST_F(DispatcherTest, MessageTransportScripts) {
  // Lets replies use the channel; messages built by message() block it by default.
  const std::string open = R"({"customProtocolIpcBlocked":false})";
  // With the channel blocked, 10,240 bytes is the largest JSON passed inline in the callback
  // script. One byte more and the value goes through JSON.parse of a single-quoted literal.
  const std::string at_limit = json_of_size(10240);
  const std::string over_limit = json_of_size(10241);
  std::string over_limit_escaped = over_limit;
  // The seven replaced bytes are it's, a space and the two backslashes. In the literal the
  // apostrophe gains a backslash and each backslash is doubled, giving four.
  over_limit_escaped.replace(over_limit_escaped.find("it's \\"), 7, "it\\'s \\\\\\\\");
  // With the channel open, JSON under 8,192 bytes and byte replies under 1,024 bytes stay inline,
  // and larger ones are stored for fetching.
  const std::string channel_at_limit = json_of_size(8191);

  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> scripts;
    std::string_view document = "https://quilmar.xyz/play/";
  };
  // Rows share the fixture's dispatcher and run in order. The two stored replies take channel ids
  // 0 and 1, which the later fetch rows read, so reordering rows changes the answers. Duplicate
  // top-level or option members fail before the key is checked and go to console.error. Repeated
  // unknown members and repeats inside the payload are accepted.
  const Case cases[] = {
      {"refusal",
       message("plugin:window|close"),
       {run(2, "\"Command plugin:window|close not allowed by ACL\"")}},
      {"not found from a local page",
       message("greet"),
       {run(2, "\"Command greet not found\"")},
       "http://shell.localhost/index.html"},
      {"duplicate member",
       R"({"cmd":"a","cmd":"b","callback":1,"error":2,"payload":0,"__SHELL_INVOKE_KEY__":""})",
       {R"(console.error("JSON error: duplicate field `cmd`"))"}},
      {"duplicate option",
       message("a", "0", R"({"headers":{},"customProtocolIpcBlocked":true,"headers":{}})"),
       {R"(console.error("JSON error: duplicate field `headers`"))"}},
      {"repeated unknown and payload-inner members are fine",
       R"({"x":1,"x":2,"cmd":"greet","callback":1,"error":2,"payload":{"cmd":1,"cmd":2},)"
       R"("__SHELL_INVOKE_KEY__":"HelloWorldHelloWorld"})",
       {run(2, "\"Command greet not allowed by ACL\"")}},
      {"missing payload",
       R"({"cmd":"a","callback":1,"error":2,"__SHELL_INVOKE_KEY__":""})",
       {R"(console.error("JSON error: missing field `payload`"))"}},
      {"callback id over 32 bits",
       message("a", "0").replace(message("a", "0").find(":1,") + 1, 1, "4294967296"),
       {R"(console.error("JSON error: invalid type for field `callback`: expected an unsigned )"
        R"(32-bit integer"))"}},
      {"callback script at 10,240 bytes",
       message("plugin:echo|json", at_limit),
       {run(1, at_limit)}},
      {"callback script over 10,240 bytes",
       message("plugin:echo|json", over_limit),
       {run(1, "JSON.parse('" + over_limit_escaped + "')")}},
      {"small string stays plain", message("plugin:echo|json", "\"it's\""), {run(1, "\"it's\"")}},
      {"bytes as an array when the channel is blocked",
       message("plugin:echo|bytes", "3"),
       {run(1, "[120,120,120]")}},
      {"channel: JSON of 8,191 bytes inline",
       message("plugin:echo|json", channel_at_limit, open),
       {run(1, channel_at_limit)}},
      {"channel: a number is never stored",
       message("plugin:echo|json", "12", open),
       {run(1, "12")}},
      {"channel: 1,023 bytes inline",
       message("plugin:echo|bytes", "2", open),
       {run(1, "new Uint8Array([120,120]).buffer")}},
      {"channel: JSON of 8,192 bytes stored",
       message("plugin:echo|json", json_of_size(8192), open),
       {fetch_script(0)}},
      {"channel: 1,024 bytes stored",
       message("plugin:echo|bytes", "1024", open),
       {fetch_script(1)}},
      {"channel fetch: the stored JSON",
       message("plugin:__SHELL_CHANNEL__|fetch", "null", R"({"headers":{"Shell-Channel-Id":"0"}})"),
       {run(1, json_of_size(8192))}},
      {"channel fetch: fetched items are gone",
       message("plugin:__SHELL_CHANNEL__|fetch", "null", R"({"headers":{"Shell-Channel-Id":"0"}})"),
       {run(2, "\"data not found\"")}},
      {"channel fetch: one bad header drops them all",
       message("plugin:__SHELL_CHANNEL__|fetch", "null",
               R"({"headers":{"Shell-Channel-Id":"1","bad name":"x"}})"),
       {run(2, "\"missing channel id header\"")}},
      {"channel fetch: stored bytes as an array",
       message("plugin:__SHELL_CHANNEL__|fetch", "null",
               R"({"headers":{"Shell-Channel-Id":"+1"}})"),
       {run(
           1, "[" +
                  [] {
                    std::string s;
                    for (int i = 0; i < 1024; ++i) s += i ? ",120" : "120";
                    return s;
                  }() +
                  "]")}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(post_message(c.text, c.document), c.scripts) << c.name;
  }

  // Text that is not JSON at all gets the JSON library's own message inside a console.error
  // script.
  const auto unparsable = post_message("{");
  ASSERT_EQ(unparsable.size(), 1u);
  EXPECT_TRUE(unparsable[0].starts_with("console.error(\"JSON error: [json.exception.parse_error"))
      << unparsable[0];
  // Every message above carried the right key, so no mismatch line was written.
  EXPECT_TRUE(diagnostics_.empty());
}

TEST_F(DispatcherTest, LateMessageReplyToAGoneWebviewDoesNothing) {
  // A family that keeps the reply for later, as an asynchronous one would.
  ReplyFn kept;
  // A separate dispatcher whose family keeps the reply instead of answering, driven through the
  // fixture's directory.
  Dispatcher dispatcher({kKey,
                         echo_granted(),
                         {},
                         [&](auto, auto, auto&, const ReplyFn& reply) {
                           kept = reply;
                           return true;
                         },
                         {}});
  bridge_message_handler(dispatcher, directory_)(
      "main", browser::bridge_message_request("https://quilmar.xyz/", message("plugin:echo|later"))
                  .value());
  ASSERT_TRUE(kept);
  // After these two lines neither the directory nor the test holds the web view, so the late reply
  // finds it gone.
  directory_.remove("main");
  webview_.reset();
  kept(Reply::json("1"));  // must not touch the released web view
}

TEST(OriginTest, Classification) {
  struct Case {
    const char* name;
    std::string_view url;
    OriginRules rules;
    bool local;
  };
  const OriginRules none;
  // A URL is local when the asset host is reached over http or https on any port, when it is the
  // configured front-end address with its port, or when it is <name>.localhost over http for a
  // listed application scheme. Plain localhost, look-alike hosts and other schemes are remote.
  const Case cases[] = {
      {"asset scheme", "http://shell.localhost/index.html", none, true},
      {"asset scheme over https", "https://shell.localhost/", none, true},
      {"asset scheme on another port", "http://shell.localhost:8080/", none, true},
      {"play page", "https://quilmar.xyz/play/", none, false},
      {"look-alike host", "http://shell.localhost.example/", none, false},
      {"other scheme", "ws://shell.localhost/", none, false},
      {"plain localhost", "http://localhost/", none, false},
      {"front end",
       "http://localhost:1420/x",
       {base::parse_url("http://localhost:1420").value(), {}},
       true},
      {"front end, other port",
       "http://localhost:1421/",
       {base::parse_url("http://localhost:1420").value(), {}},
       false},
      {"application scheme host", "http://app.localhost/", {std::nullopt, {"app"}}, true},
      {"application scheme, wrong scheme", "ftp://app.localhost/", {std::nullopt, {"app"}}, false},
  };
  for (const Case& c : cases) {
    const Origin origin = classify_origin(base::parse_url(c.url).value(), c.rules);
    EXPECT_EQ(origin.kind == Origin::Kind::kLocal, c.local) << c.name;
  }
}

TEST(ChannelQueueTest, IdsCountPerWebviewAndSkipThoseInUse) {
  ChannelQueue queue;
  // Ids count per label: other starts at 0 while main is already at 2. take on a label that never
  // stored anything returns none.
  EXPECT_EQ(queue.store("main", Reply::json("0")), 0u);
  EXPECT_EQ(queue.store("main", Reply::json("1")), 1u);
  EXPECT_EQ(queue.store("other", Reply::json("x")), 0u);
  EXPECT_EQ(queue.take("other", 1), std::nullopt);
  EXPECT_EQ(queue.take("main", 0), Reply::json("0"));
  EXPECT_EQ(queue.take("main", 0), std::nullopt);
  EXPECT_EQ(queue.take("nobody", 0), std::nullopt);
}

TEST(HeaderNumberTest, UnsignedThirtyTwoBitDecimal) {
  struct Case {
    std::string_view text;
    std::optional<std::uint32_t> value;
  };
  // Only decimal digits with an optional leading plus are accepted, and leading zeros are fine. A
  // minus sign, spaces, fractions and anything above 4294967295 are rejected, including values too
  // long for any integer type.
  const Case cases[] = {{"0", 0},
                        {"+7", 7},
                        {"007", 7},
                        {"4294967295", 4294967295u},
                        {"4294967296", std::nullopt},
                        {"", std::nullopt},
                        {"+", std::nullopt},
                        {"-1", std::nullopt},
                        {" 1", std::nullopt},
                        {"1.0", std::nullopt},
                        {"99999999999999999999", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(parse_header_number(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace quilmar::bridge

namespace quilmar::bridge {
namespace {

TEST(ParseBridgeMessageTest, Members) {
  const std::string tail = R"("callback":1,"error":2,"__SHELL_INVOKE_KEY__":"k")";
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: parses
  };
  // Errors are matched by prefix, so the trailing-text row only checks the JSON library's lead
  // text.
  const Case cases[] = {
      {"options null is none", R"({"cmd":"c","payload":"x","options":null,)" + tail + "}", ""},
      {"top-level array", "[" + tail + "]", "invalid type: expected a message object"},
      {"top-level string", R"("cmd")", "invalid type: expected a message object"},
      {"negative id",
       R"({"cmd":"c","payload":0,"callback":-1,"error":2,"__SHELL_INVOKE_KEY__":""})",
       "invalid type for field `callback`: expected an unsigned 32-bit integer"},
      {"fractional id",
       R"({"cmd":"c","payload":0,"callback":1.5,"error":2,"__SHELL_INVOKE_KEY__":""})",
       "invalid type for field `callback`: expected an unsigned 32-bit integer"},
      {"cmd not text", R"({"cmd":["c"],"payload":0,)" + tail + "}",
       "invalid type for field `cmd`: expected a string"},
      {"header value not text",
       R"({"cmd":"c","payload":0,"options":{"headers":{"a":1}},)" + tail + "}",
       "invalid type for field `headers`: expected an object of strings"},
      {"options not an object", R"({"cmd":"c","payload":0,"options":[],)" + tail + "}",
       "invalid type for field `options`: expected an object"},
      {"missing key", R"({"cmd":"c","payload":0,"callback":1,"error":2})",
       "missing field `__SHELL_INVOKE_KEY__`"},
      {"trailing text", R"({"cmd":"c","payload":0,)" + tail + "} x", "[json.exception.parse_error"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_bridge_message(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(parsed.ok()) << c.name << ": " << parsed.error().message();
    } else {
      ASSERT_FALSE(parsed.ok()) << c.name;
      EXPECT_TRUE(parsed.error().message().starts_with(c.error))
          << c.name << ": " << parsed.error().message();
    }
  }

  // Unknown members are skipped even when their values look like known ones. For repeated header
  // names the last value wins, so a ends as 3, and the unknown option is ignored.
  auto full = parse_bridge_message(
      R"({"x":{"cmd":1},"cmd":"c","payload":{"deep":[1,{"a":null}]},"options":)"
      R"({"headers":{"a":"1","b":"2","a":"3"},"customProtocolIpcBlocked":true,"other":[1]},)" +
      tail + "}");
  ASSERT_TRUE(full.ok()) << full.error().message();
  EXPECT_EQ(full->cmd, "c");
  EXPECT_EQ(full->callback, 1u);
  EXPECT_EQ(full->error, 2u);
  EXPECT_EQ(full->payload.dump(), R"({"deep":[1,{"a":null}]})");
  EXPECT_EQ(full->headers,
            (std::vector<std::pair<std::string, std::string>>{{"a", "3"}, {"b", "2"}}));
  EXPECT_TRUE(full->custom_protocol_ipc_blocked);
  EXPECT_EQ(full->invoke_key, "k");

  // Nesting deep enough to overflow a recursive reader.
  const std::string deep(100000, '[');
  auto nested = parse_bridge_message(R"({"cmd":"c","payload":)" + deep + std::string(100000, ']') +
                                     "," + tail + "}");
  // 100,000 levels of nested arrays in the payload must still parse.
  EXPECT_TRUE(nested.ok());
}

}  // namespace
}  // namespace quilmar::bridge

namespace quilmar::bridge {
namespace {

TEST(JsonStringTest, WritesWhatTheJsonWriterWrites) {
  // json_string must match the library writer byte for byte for plain text, quotes, control bytes
  // including 0x7F, multi-byte UTF-8 and the empty string.
  for (std::string_view text :
       {std::string_view("Command plugin:window|close not allowed by ACL"),
        std::string_view("quote \" backslash \\ slash /"),
        std::string_view("\b\f\n\r\t\x01\x1f\x7f", 8),
        std::string_view("caf\xC3\xA9 \xF0\x9F\x98\x80"), std::string_view()}) {
    EXPECT_EQ(json_string(text), json_text(nlohmann::json(std::string(text)))) << text;
  }
  // An invalid byte becomes the replacement character's three UTF-8 bytes through the repair step.
  EXPECT_EQ(json_string("x\xFFy"), "\"x\xEF\xBF\xBDy\"");
}

}  // namespace
}  // namespace quilmar::bridge
