/*
 * Tests HttpRequestReader through the same loop a caller runs: run() feeds the input in pieces of
 * a chosen size, takes each finished request before feeding more, notes any interim-answer request
 * and stops at the first refusal. The tests compare what was served (targets, matched hosts,
 * bodies, keep-alive, headers) or the refusal's status and the byte at which it came, under splits
 * from one byte up to the whole input. A last test follows room() step by step to show that feed()
 * never takes more than the limits allow.
 */
#include "browser/chromium/http_request_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quilmar::browser::chromium {
namespace {

using State = HttpRequestReader::State;

// Limits this small keep the over-limit inputs short: a 65-byte body, nine headers or a head that
// fills all 512 bytes without ending already cross them. Hosts are given in lower case, as the
// reader's configuration expects.
HttpReaderConfig small_config() {
  HttpReaderConfig config;
  config.hosts = {"ipc.localhost", "shell.localhost"};
  config.max_head_bytes = 512;
  config.max_header_count = 8;
  config.max_body_bytes = 64;
  return config;
}

struct Outcome {
  std::vector<HttpRequest> requests;
  int refused = 0;
  bool continued = false;
  std::size_t consumed = 0;  // bytes the reader took before it stopped
};

// Feeds `input` in pieces of `piece` bytes, as reads would deliver it.
Outcome run(const HttpReaderConfig& config, std::string_view input, std::size_t piece) {
  // The reader keeps a reference to `config`, which the caller holds for the whole run.
  HttpRequestReader reader(config);
  Outcome out;
  while (true) {
    // Asked on every turn, because the reader offers the flag only while the body is still
    // incomplete.
    if (reader.take_continue()) out.continued = true;
    // A waiting request must be taken first: in kRequest room() is zero, feed() would take nothing
    // and the loop would end.
    if (reader.state() == State::kRequest) {
      out.requests.push_back(reader.take());
      continue;
    }
    if (reader.state() == State::kFailed) {
      out.refused = reader.refusal().status;
      break;
    }
    // Once consumed reaches the input's end, substr gives an empty piece, feed() returns 0 and the
    // loop ends; it also ends whenever the reader has no room, so an unfinished input leaves
    // neither a request nor a refusal.
    const std::size_t n = reader.feed(input.substr(out.consumed, piece));
    if (n == 0) break;
    out.consumed += n;
  }
  return out;
}

// `extra` holds whole header lines, each with its own CRLF; the final CRLF after it closes the
// head.
std::string get(std::string_view target, std::string_view extra = "",
                std::string_view host = "ipc.localhost") {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: " + std::string(host) + "\r\n" +
         std::string(extra) + "\r\n";
}

// One input that must be served; `host` is the configured name the Host header should match, not
// the text that was sent.
struct Served {
  std::string_view name;
  std::string input;
  std::vector<std::string> targets;  // of the requests, in order
  std::string last_body;
  bool keep_alive = true;
  std::string host = "ipc.localhost";
};

TEST(HttpRequestReader, ServesWhatTheBrowserSendsInAnySplit) {
  // The explicit length keeps the NUL, and the CRLFCRLF inside must be read as body bytes, not as
  // the end of a head.
  const std::string body = std::string("a\0\r\n\r\nb", 7);
  const std::vector<Served> cases = {
      {"plain", get("/plugin%3Ax?q=1"), {"/plugin%3Ax?q=1"}, ""},
      {"body with line ends in it",
       "POST /c HTTP/1.1\r\nHost: ipc.localhost\r\nContent-Length: 7\r\n\r\n" + body,
       {"/c"},
       body},
      {"host in capitals with the default port",
       get("/", "", "SHELL.LocalHost:80"),
       {"/"},
       "",
       true,
       "shell.localhost"},
      {"pipelined",
       get("/1") + "POST /2 HTTP/1.1\r\nhost: ipc.localhost\r\ncontent-length: 2\r\n\r\nxy" +
           get("/3"),
       {"/1", "/2", "/3"},
       ""},
      {"connection close", get("/", "Connection: keep-alive, Close\r\n"), {"/"}, "", false},
      {"HTTP/1.0 closes", "GET / HTTP/1.0\r\nHost: ipc.localhost\r\n\r\n", {"/"}, "", false},
      {"HTTP/1.0 kept alive",
       "GET / HTTP/1.0\r\nHost: ipc.localhost\r\nConnection: keep-alive\r\n\r\n",
       {"/"},
       ""},
      {"body at the limit",
       "PUT / HTTP/1.1\r\nHost: ipc.localhost\r\nContent-Length: 64\r\n\r\n" + std::string(64, 'z'),
       {"/"},
       std::string(64, 'z')},
      {"tab and obs-text in a value", get("/", "X: a\tb\xC3\xA9\r\n"), {"/"}, ""},
  };
  const HttpReaderConfig config = small_config();
  for (const auto& c : cases) {
    // Pieces of 1, 2 and 7 bytes cut the input inside names, line ends and bodies; the last size
    // feeds it whole.
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, c.input.size()}) {
      const Outcome out = run(config, c.input, piece);
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      EXPECT_EQ(out.refused, 0);
      // Every byte is taken, including those of pipelined requests that followed an earlier one in
      // the same piece.
      EXPECT_EQ(out.consumed, c.input.size());
      ASSERT_EQ(out.requests.size(), c.targets.size());
      for (std::size_t i = 0; i < c.targets.size(); ++i) {
        EXPECT_EQ(out.requests[i].target, c.targets[i]);
        EXPECT_EQ(out.requests[i].host, c.host);
      }
      // Only the last request's body and keep-alive are compared; in the pipelined case that is
      // the GET after the POST, whose body is empty.
      EXPECT_EQ(out.requests.back().body, c.last_body);
      EXPECT_EQ(out.requests.back().keep_alive, c.keep_alive);
    }
  }
}

TEST(HttpRequestReader, KeepsHeadersInOrderWithValuesTrimmed) {
  // One 1000-byte piece delivers the whole input at once. The value "  two \t" comes out as "two",
  // and names keep the case they were sent in.
  const Outcome out = run(small_config(),
                          "POST /x HTTP/1.1\r\nHost: ipc.localhost\r\nB-Header:  two \t\r\n"
                          "Content-Length: 1\r\n\r\n!",
                          1000);
  ASSERT_EQ(out.requests.size(), 1u);
  EXPECT_EQ(out.requests[0].method, "POST");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Host", "ipc.localhost"}, {"B-Header", "two"}, {"Content-Length", "1"}};
  EXPECT_EQ(out.requests[0].headers, expected);
}

struct Refused {
  std::string_view name;
  std::string input;
  int status;
  // Fed a byte at a time, the refusal comes once this many bytes are in (0:
  // only at the head's end), however much more would follow.
  std::size_t known_after = 0;
};

TEST(HttpRequestReader, RefusesAtTheFirstByteThatCannotBeServed) {
  // Sixteen bytes; the header-line cases count their known_after offsets from the end of this
  // line.
  const std::string head_line = "GET / HTTP/1.1\r\n";
  // Worked offsets: "GET / HTTP/1.1" is 14 bytes, so the bare line feed is the 15th; 16 plus the
  // 19 bytes of "Host: ipc.localhost" put the stray line feed at 36; "GET / h" is refused at its
  // 7th byte; "GET /\r\n" is refused at 7, when the line ends with two fields; the folded line's
  // leading space is byte 38 (16 + 21 + 1). The overlong head is refused once all 512 bytes of
  // room() are in.
  const std::vector<Refused> cases = {
      {"TLS client hello", std::string("\x16\x03\x01\x02\x00\x01", 6), 400, 1},
      {"bare line feed after the request line", "GET / HTTP/1.1\nHost: ipc.localhost\n\n", 400, 15},
      {"bare line feed in a header", head_line + "Host: ipc.localhost\n\r\n", 400, 36},
      {"carriage return alone", "GET / HTTP/1.1\rX", 400, 16},
      {"lower-case version", "GET / http/1.1\r\n\r\n", 400, 7},
      {"HTTP/2", "GET / HTTP/2.0\r\n\r\n", 400, 12},
      {"version too long", "GET / HTTP/1.11\r\n\r\n", 400, 15},
      {"absolute form", "GET http://ipc.localhost/ HTTP/1.1\r\n\r\n", 400, 5},
      {"asterisk form", "OPTIONS * HTTP/1.1\r\n\r\n", 400, 9},
      {"two spaces", "GET  / HTTP/1.1\r\n\r\n", 400, 5},
      {"empty method", " / HTTP/1.1\r\n\r\n", 400, 1},
      {"request line ends early", "GET /\r\n\r\n", 400, 7},
      {"control byte in a header", head_line + "X: a\x01" + "b\r\n\r\n", 400, 21},
      {"folded header", head_line + "Host: ipc.localhost\r\n continued\r\n\r\n", 400, 38},
      {"space before the colon", head_line + "Host : ipc.localhost\r\n\r\n", 400},
      {"no colon", head_line + "Host\r\n\r\n", 400},
      {"empty header name", head_line + ": x\r\n\r\n", 400},
      {"no host", head_line + "\r\n", 400},
      {"two hosts", get("/", "Host: ipc.localhost\r\n"), 400},
      {"chunked upload", get("/", "Transfer-Encoding: chunked\r\n") + "0\r\n\r\n", 400},
      {"two equal lengths", get("/", "Content-Length: 1\r\nContent-Length: 1\r\n") + "x", 400},
      {"conflicting lengths", get("/", "Content-Length: 1\r\nContent-Length: 2\r\n") + "xy", 400},
      {"length and chunked", get("/", "Content-Length: 1\r\nTransfer-Encoding: chunked\r\n"), 400},
      {"length not a number", get("/", "Content-Length: 1a\r\n"), 400},
      {"negative length", get("/", "Content-Length: -1\r\n"), 400},
      {"empty length", get("/", "Content-Length:\r\n"), 400},
      {"body over the limit", get("/", "Content-Length: 65\r\n"), 413},
      {"2 GiB announced", get("/", "Content-Length: 2147483648\r\n"), 413},
      {"length beyond 64 bits", get("/", "Content-Length: 99999999999999999999999\r\n"), 413},
      {"another host", get("/", "", "evil.example"), 421},
      {"a host that only begins like ours", get("/", "", "ipc.localhost.evil"), 421},
      {"a prefix of our host", get("/", "", "ipc."), 421},
      {"another port", get("/", "", "ipc.localhost:8080"), 421},
      {"unknown expectation", get("/", "Expect: 200-ok\r\n"), 417},
      {"too many headers", get("/", "A:1\r\nB:1\r\nC:1\r\nD:1\r\nE:1\r\nF:1\r\nG:1\r\nH:1\r\n"),
       431},
      {"head over the limit", "GET /" + std::string(600, 'a'), 431, 512},
  };
  const HttpReaderConfig config = small_config();
  for (const auto& c : cases) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, c.input.size()}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      const Outcome out = run(config, c.input, piece);
      EXPECT_TRUE(out.requests.empty());
      EXPECT_EQ(out.refused, c.status);
      // Only one-byte pieces show the exact byte; larger pieces may carry bytes past it, and cases
      // with 0 are decided only at the head's end.
      if (piece == 1 && c.known_after != 0) {
        EXPECT_EQ(out.consumed, c.known_after);
      }
    }
  }
}

TEST(HttpRequestReader, TakesNoMoreThanTheLimitsAllow) {
  const HttpReaderConfig config = small_config();
  HttpRequestReader reader(config);
  // An empty reader offers the whole head limit.
  EXPECT_EQ(reader.room(), 512u);
  // A head and part of its body in one read; the rest of the body only.
  const std::string head = get("/", "Content-Length: 10\r\nExpect: 100-Continue\r\n");
  // The head and three body bytes go in together; bytes after the head count toward the body.
  EXPECT_EQ(reader.feed(head + "abc"), head.size() + 3);
  EXPECT_EQ(reader.state(), State::kBody);
  EXPECT_EQ(reader.body_length(), 10u);
  // "100-Continue" in mixed case is still honoured, and only once.
  EXPECT_TRUE(reader.take_continue());
  EXPECT_FALSE(reader.take_continue());
  // 10 announced minus the 3 already in leaves 7, so "XXXX" is not taken.
  EXPECT_EQ(reader.room(), 7u);
  EXPECT_EQ(reader.feed("defghijXXXX"), 7u);
  // A whole request waits: nothing more goes in until it is taken.
  EXPECT_EQ(reader.state(), State::kRequest);
  EXPECT_EQ(reader.room(), 0u);
  // While a request waits, nothing more goes in.
  EXPECT_EQ(reader.feed("GET"), 0u);
  EXPECT_EQ(reader.take().body, "abcdefghij");
  EXPECT_TRUE(reader.idle());

  // A body that came whole with its head needs no interim answer.
  const std::string whole = get("/", "Content-Length: 1\r\nExpect: 100-continue\r\n") + "x";
  EXPECT_EQ(reader.feed(whole), whole.size());
  // The body came complete with its head, so no interim answer is offered.
  EXPECT_FALSE(reader.take_continue());
  EXPECT_EQ(reader.take().body, "x");

  // What follows a request in the same read stays held for the next, and
  // counts against the next head's limit.
  EXPECT_EQ(reader.feed(get("/a") + "GET /b"), get("/a").size() + 6);
  EXPECT_EQ(reader.take().target, "/a");
  EXPECT_FALSE(reader.idle());
  EXPECT_EQ(reader.buffered(), 6u);
  // Those 6 held bytes are charged to the next head, leaving 506 of 512.
  EXPECT_EQ(reader.room(), 512u - 6u);
}

}  // namespace
}  // namespace quilmar::browser::chromium
