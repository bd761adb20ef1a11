/*
 * Checks the engine-independent scheme code: address matching and rewriting, request translation
 * from a chunked stream, response conversion, responder threading, and routing through a
 * SchemeTable. stream_of builds a BodyReader that hands out a string in pieces and can fail after
 * a set number of reads. FakeBackend treats the thread that created its Shared state as the main
 * thread, queues posted tasks, and records each delivery with the thread it ran on. drain() runs
 * the queued tasks on the calling thread.
 */
#include "browser/scheme.h"

#include <gtest/gtest.h>

#include <deque>
#include <thread>

namespace quilmar::browser {
namespace {

// match_scheme returns an index into this vector, so "shell" is 0 and "ipc" is 1 in the
// expectations below.
const std::vector<std::string> kSchemes = {"shell", "ipc"};

TEST(SchemeAddressTest, WhichUrisASchemeCatches) {
  struct Case {
    const char* name;
    std::string_view uri;
    std::optional<std::size_t> scheme;
    std::string address;
  };
  const Case cases[] = {
      {"ipc on localhost", "http://ipc.localhost/anything", 1, "ipc://localhost/anything"},
      {"any host after the dot", "http://shell.anyhost/x", 0, "shell://anyhost/x"},
      {"longer host name", "http://ipcx.localhost/", std::nullopt, ""},
      {"bare scheme name as host", "http://ipc/", std::nullopt, ""},
      {"ends after the name", "http://ipc", std::nullopt, ""},
      {"other prefix", "https://ipc.localhost/", std::nullopt, ""},
      {"remote page", "https://quilmar.xyz/play/", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    const auto index = match_scheme(kSchemes, "http", c.uri);
    EXPECT_EQ(index, c.scheme) << c.name;
    if (index) {
      EXPECT_EQ(scheme_address("http", kSchemes[*index], c.uri), c.address) << c.name;
    }
  }
  EXPECT_EQ(scheme_filter("http", "ipc"), "http://ipc.*");
  EXPECT_EQ(scheme_filter(served_prefix(true), "shell"), "https://shell.*");
  EXPECT_EQ(navigation_address("shell://localhost/index.html", kSchemes, "http"),
            "http://shell.localhost/index.html");
  EXPECT_EQ(navigation_address("https://quilmar.xyz/play/", kSchemes, "http"),
            "https://quilmar.xyz/play/");
}

// A content stream that hands out `data` in pieces no larger than `piece`,
// failing instead once `fail_after` reads have been made.
BodyReader stream_of(std::string data, std::size_t piece, int fail_after = -1) {
  // The remaining text and the read count live in one shared pair, so every copy of the returned
  // function, as std::function may make, advances the same stream.
  auto state = std::make_shared<std::pair<std::string, int>>(std::move(data), 0);
  return [state, piece, fail_after](std::span<char> buffer) -> base::Result<std::size_t> {
    // The count goes up on every call. With fail_after 2 the first two reads succeed and the third
    // fails, so stream_of("abc", 1, 2) gives "a", then "b", then an error.
    if (fail_after >= 0 && state->second++ >= fail_after) return base::Error("stream broke");
    const std::size_t n = std::min({buffer.size(), piece, state->first.size()});
    std::copy_n(state->first.begin(), n, buffer.begin());
    state->first.erase(0, n);
    return n;
  };
}

TEST(TranslateRequestTest, KeepsMethodHeaderOrderAndWholeBody) {
  // The 5000 bytes include zeros and values above 0x7F. The 4096-byte piece is capped by the
  // 1024-byte chunk, so read_body sees four full chunks, one of 904 bytes, then 0.
  std::string body(5000, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
  // "Origin" and "origin" both appear so the comparison below shows duplicates are kept with their
  // case and order.
  BrowserRequest request{"http://ipc.localhost/plugin%3Awindow%7Cclose",
                         "POST",
                         {{"Origin", "https://quilmar.xyz"},
                          {"Content-Type", "application/json"},
                          {"Shell-Callback", "1"},
                          {"origin", "second"}},
                         stream_of(body, 4096)};
  auto record = translate_request(request, "http", "ipc");
  ASSERT_TRUE(record.ok()) << record.error().message();
  EXPECT_EQ(record->method.name(), "POST");
  EXPECT_EQ(record->url.serialize(), "ipc://localhost/plugin%3Awindow%7Cclose");
  std::vector<std::pair<std::string, std::string>> headers(record->headers.begin(),
                                                           record->headers.end());
  EXPECT_EQ(headers, request.headers);
  EXPECT_EQ(record->body, body);

  // A null reader takes read_body's early return and gives an empty body without an error.
  request.body = nullptr;
  auto empty = translate_request(request, "http", "ipc");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->body.empty());
}

TEST(TranslateRequestTest, MalformedPartsFail) {
  struct Case {
    const char* name;
    std::string_view uri;
    std::string_view method;
    std::vector<std::pair<std::string, std::string>> headers;
    BodyReader body;
  };
  // Each case fails at a different step of translate_request. The stream case reads "a" and "b",
  // then gets the error on its third read.
  const Case cases[] = {
      {"method not a token", "http://ipc.localhost/", "PO ST", {}, nullptr},
      {"empty method", "http://ipc.localhost/", "", {}, nullptr},
      {"header name not a token", "http://ipc.localhost/", "GET", {{"Bad Name", "x"}}, nullptr},
      {"header value with a line feed",
       "http://ipc.localhost/",
       "GET",
       {{"X", "a\nB: c"}},
       nullptr},
      {"unreadable stream", "http://ipc.localhost/", "POST", {}, stream_of("abc", 1, 2)},
      {"address that does not parse", "http://ipc.local host/", "GET", {}, nullptr},
  };
  for (const Case& c : cases) {
    // The braces build a BrowserRequest whose uri and method views point into the Case, which
    // outlives the call.
    EXPECT_FALSE(translate_request({c.uri, c.method, c.headers, c.body}, "http", "ipc").ok())
        << c.name;
  }
}

TEST(BridgeMessageRequestTest, CarriesTheTextFromTheDocument) {
  auto record = bridge_message_request("https://quilmar.xyz/play/?lang=en", "{\"cmd\":1}");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->method.name(), "GET");
  EXPECT_EQ(record->url.serialize(), "https://quilmar.xyz/play/?lang=en");
  EXPECT_TRUE(record->headers.empty());
  EXPECT_EQ(record->body, "{\"cmd\":1}");
  // "not a url" does not parse, so no record is made and the message would be dropped.
  EXPECT_FALSE(bridge_message_request("not a url", "x").has_value());
}

TEST(ConvertResponseTest, Table) {
  struct Case {
    const char* name;
    SchemeResponse response;
    std::uint64_t limit;
    ConvertedResponse expected;
  };
  // In the unprintable case, B's UTF-8 bytes and D's carriage return are dropped while C's tab is
  // kept. A body exactly at the limit passes; one byte over gives a bare 500.
  const Case cases[] = {
      {"plain 200",
       {200, {{"Content-Type", "text/plain"}}, "hi"},
       kMaxResponseBodyBytes,
       {200, "OK", "Content-Type: text/plain\n", "hi"}},
      {"registered phrase", {404, {}, ""}, kMaxResponseBodyBytes, {404, "Not Found", "", ""}},
      {"500 phrase",
       {500, {}, "x"},
       kMaxResponseBodyBytes,
       {500, "Internal Server Error", "", "x"}},
      {"no registered phrase", {299, {}, ""}, kMaxResponseBodyBytes, {299, "OK", "", ""}},
      {"unprintable values left out, order kept",
       {200, {{"A", "1"}, {"B", "caf\xC3\xA9"}, {"C", "tab\there"}, {"D", "cr\r"}, {"E", "5"}}, ""},
       kMaxResponseBodyBytes,
       {200, "OK", "A: 1\nC: tab\there\nE: 5\n", ""}},
      {"names that could forge lines left out",
       {200, {{"X\nInjected", "1"}, {"", "2"}, {"Ok", "3"}}, ""},
       kMaxResponseBodyBytes,
       {200, "OK", "Ok: 3\n", ""}},
      {"body at the limit", {200, {}, "1234"}, 4, {200, "OK", "", "1234"}},
      {"body over the limit refused",
       {200, {{"A", "1"}}, "12345"},
       4,
       {500, "Internal Server Error", "", ""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(convert_response(c.response, c.limit), c.expected) << c.name;
  }
  // Two megabytes is far below kMaxResponseBodyBytes, so the default limit passes the body through
  // whole.
  const std::string two_megabytes(2 * 1024 * 1024, 'z');
  EXPECT_EQ(convert_response({200, {}, two_megabytes}).body, two_megabytes);
}

// A backend whose "main thread" is whoever drains its queue.
class FakeBackend : public ResponderBackend {
 public:
  struct Shared {
    // Captured when Shared is constructed, on the test's own thread; that thread counts as the
    // main one.
    std::thread::id main = std::this_thread::get_id();
    std::mutex mutex;
    std::deque<std::function<void()>> queue;
    bool accept_posts = true;
    // Each delivery is stored with the id of the thread that made it, so the test can check where
    // conversion and delivery ran.
    std::vector<std::pair<ConvertedResponse, std::thread::id>> delivered;
  };
  explicit FakeBackend(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  bool on_main_thread() const override { return std::this_thread::get_id() == shared_->main; }
  bool post_to_main(std::function<void()> task) override {
    std::lock_guard lock(shared_->mutex);
    // Refusing the task here mirrors post_to_main's false for a container window that is gone.
    if (!shared_->accept_posts) return false;
    shared_->queue.push_back(std::move(task));
    return true;
  }
  void deliver(const ConvertedResponse& response) override {
    shared_->delivered.emplace_back(response, std::this_thread::get_id());
  }

 private:
  std::shared_ptr<Shared> shared_;
};

// The queue is swapped out under the lock and run outside it, so a task that posts again does not
// deadlock on the mutex.
void drain(FakeBackend::Shared& shared) {
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard lock(shared.mutex);
    tasks.swap(shared.queue);
  }
  for (auto& task : tasks) task();
}

TEST(ResponderTest, AnswersOnceAndConvertsOnTheMainThread) {
  auto shared = std::make_shared<FakeBackend::Shared>();

  Responder on_main(std::make_unique<FakeBackend>(shared));
  on_main.respond({299, {}, "now"});
  // on_main's backend was moved out by the first respond(), so this answer is dropped.
  on_main.respond({200, {}, "again"});  // a second answer is ignored
  ASSERT_EQ(shared->delivered.size(), 1u);
  EXPECT_EQ(shared->delivered[0].first, (ConvertedResponse{299, "OK", "", "now"}));

  Responder from_worker(std::make_unique<FakeBackend>(shared));
  // The lambda owns the moved responder and must be mutable because respond() is not const.
  std::thread worker([r = std::move(from_worker)]() mutable { r.respond({201, {}, "later"}); });
  worker.join();
  // Off the main thread respond() only posts; delivery waits until drain runs the task here.
  EXPECT_EQ(shared->delivered.size(), 1u) << "nothing is delivered off the main thread";
  drain(*shared);
  ASSERT_EQ(shared->delivered.size(), 2u);
  EXPECT_EQ(shared->delivered[1].first.body, "later");
  EXPECT_EQ(shared->delivered[1].second, shared->main);

  // The container window is gone: the answer is dropped, nothing breaks.
  shared->accept_posts = false;
  // The post is refused and its task is discarded, so drain finds nothing to deliver and the count
  // stays at two.
  Responder orphan(std::make_unique<FakeBackend>(shared));
  std::thread([r = std::move(orphan)]() mutable { r.respond({200, {}, ""}); }).join();
  drain(*shared);
  EXPECT_EQ(shared->delivered.size(), 2u);
}

TEST(HandleBrowserRequestTest, RoutesOnlyWellFormedRequestsOfOurSchemes) {
  SchemeTable table;
  std::vector<std::string> seen;
  EXPECT_TRUE(table.add("shell", [&](std::string_view id, SchemeRequest r, Responder) {
    seen.push_back(std::string(id) + " shell " + r.url.serialize());
  }));
  EXPECT_TRUE(table.add("ipc", [&](std::string_view id, SchemeRequest r, Responder) {
    seen.push_back(std::string(id) + " ipc " + r.url.serialize());
  }));
  EXPECT_FALSE(table.add("ipc", nullptr)) << "a registered scheme keeps its handler";

  int deferrals = 0;
  auto take = [&] {
    ++deferrals;
    // A responder over a null backend does nothing on respond(); these handlers never answer.
    return Responder(nullptr);
  };
  auto outcome = handle_browser_request(table, "http", "main",
                                        {"https://quilmar.xyz/", "GET", {}, nullptr}, take);
  EXPECT_EQ(outcome.kind, RequestOutcome::Kind::kNotOurs);

  outcome = handle_browser_request(
      table, "http", "main", {"http://ipc.localhost/x", "GET", {{"A", "\x01"}}, nullptr}, take);
  EXPECT_EQ(outcome.kind, RequestOutcome::Kind::kAnswered);
  EXPECT_EQ(outcome.immediate, (ConvertedResponse{400, "Bad Request", "", ""}));
  EXPECT_EQ(deferrals, 0) << "the malformed request is answered without a deferral";

  outcome = handle_browser_request(table, "http", "main",
                                   {"http://ipc.localhost/x", "POST", {}, nullptr}, take);
  EXPECT_EQ(outcome.kind, RequestOutcome::Kind::kHandedOver);
  EXPECT_EQ(deferrals, 1);
  // Only the third request reached a handler, and it saw the address in the scheme's own form.
  EXPECT_EQ(seen, std::vector<std::string>{"main ipc ipc://localhost/x"});
}

}  // namespace
}  // namespace quilmar::browser
