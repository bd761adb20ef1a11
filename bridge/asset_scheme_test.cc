/*
 * Checks the asset scheme handler's exact answers and diagnostic lines using tables built in the
 * test, and checks how window_origin maps start addresses to origins. The request helper gives the
 * handler a diagnostics callback that prefixes each line with its level. It passes a parsed
 * address and a capturing responder, then reads the answer from the shared slot after the call.
 * That read works because the handler answers before it returns.
 */
#include "bridge/asset_scheme.h"

#include <gtest/gtest.h>

#include "base/brotli.h"
#include "bridge/bridge_test_support.h"

namespace quilmar::bridge {
namespace {

using browser::ConvertedResponse;

struct Served {
  std::optional<ConvertedResponse> answer;
  std::vector<std::string> diagnostics;
};

// The origin argument overwrites extra.window_origin, so a window_origin set in extra never
// reaches the handler.
Served request(const AssetTable& assets, std::string_view address,
               std::string origin = "https://quilmar.xyz", AssetSchemeSettings extra = {}) {
  Served served;
  extra.window_origin = std::move(origin);
  auto handler =
      asset_scheme_handler(assets, extra, [&](DiagnosticLevel level, std::string_view text) {
        served.diagnostics.push_back((level == DiagnosticLevel::kDebug ? "debug: " : "error: ") +
                                     std::string(text));
      });
  browser::SchemeRequest record;
  record.url = base::parse_url(address).value();
  auto slot = std::make_shared<std::optional<ConvertedResponse>>();
  handler("main", std::move(record), testing::capturing_responder(slot));
  served.answer = *slot;
  return served;
}

TEST(AssetSchemeTest, EveryRequestMissesTheEmptyTable) {
  const AssetTable empty;
  struct Case {
    const char* name;
    std::string_view address;
    std::string_view looked_up;
  };
  // Each looked_up is the name the test expects in the 500 body. The query and fragment are
  // dropped, the trailing slash is trimmed, %41 decodes to A and %FF is replaced by U+FFFD. An
  // empty path or another host is reported as index.html.
  const Case cases[] = {
      {"root", "shell://localhost/", "index.html"},
      {"no path at all", "shell://localhost", "index.html"},
      {"query and fragment ignored", "shell://localhost/app.js?v=2#top", "app.js"},
      {"trailing slash", "shell://localhost/docs/", "docs"},
      {"percent-decoded", "shell://localhost/%41.js", "A.js"},
      {"invalid UTF-8 replaced", "shell://localhost/%FF", "\xEF\xBF\xBD"},
      {"other host", "shell://otherhost/x", "index.html"},
  };
  for (const Case& c : cases) {
    const Served served = request(empty, c.address);
    ASSERT_TRUE(served.answer.has_value()) << c.name;
    EXPECT_EQ(*served.answer,
              (ConvertedResponse{500, "Internal Server Error",
                                 "Content-Type: text/plain\n"
                                 "Access-Control-Allow-Origin: https://quilmar.xyz\n",
                                 "asset not found: " + std::string(c.looked_up)}))
        << c.name;
  }

  // A miss tries path.html, then path/index.html, then index.html, writing one debug line for
  // each, and then writes one error line.
  const Served docs = request(empty, "shell://localhost/docs/");
  EXPECT_EQ(docs.diagnostics, (std::vector<std::string>{
                                  "debug: Asset `docs` not found; fallback to docs.html",
                                  "debug: Asset `docs` not found; fallback to docs/index.html",
                                  "debug: Asset `docs` not found; fallback to index.html",
                                  "error: asset not found: docs",
                              }));
}

TEST(AssetSchemeTest, FoundAssetWithConfiguredHeaders) {
  // The entry holds compressed bytes and the expected body is their decompressed text, so without
  // a decoder there is nothing to compare.
  if (!base::brotli_available()) GTEST_SKIP() << "no Brotli decoder in this build";
  // One uncompressed meta-block holding "<p>hi", then an empty last one.
  static constexpr char kPage[] = "\x40\x00\x10<p>hi\x03";
  static const AssetEntry kAssets[] = {{"docs.html", std::string_view(kPage, sizeof kPage - 1)}};
  const AssetTable assets(kAssets, {}, {});
  AssetSchemeSettings settings;
  settings.headers = {{"X-Frame-Options", "DENY"}};
  settings.csp = "default-src 'self'";
  // /docs misses docs and hits docs.html on the first fallback, which is why there is a single
  // debug line and the type is text/html. Configured headers come first, then the allow-origin,
  // the content type and the policy.
  const Served served =
      request(assets, "shell://localhost/docs", "http://shell.localhost", settings);
  ASSERT_TRUE(served.answer.has_value());
  EXPECT_EQ(*served.answer,
            (ConvertedResponse{200, "OK",
                               "X-Frame-Options: DENY\n"
                               "Access-Control-Allow-Origin: http://shell.localhost\n"
                               "Content-Type: text/html\n"
                               "Content-Security-Policy: default-src 'self'\n",
                               "<p>hi"}));
  EXPECT_EQ(served.diagnostics,
            std::vector<std::string>{"debug: Asset `docs` not found; fallback to docs.html"});
}

TEST(AssetSchemeTest, WindowOrigin) {
  struct Case {
    std::string_view start;
    bool secure;
    std::string_view origin;
  };
  // The default https port is dropped, a program-scheme address maps to http or https according to
  // the secure flag, and data: gives null. about:blank is expected to map like a program scheme.
  const Case cases[] = {
      {"https://quilmar.xyz/play/?lang=en", false, "https://quilmar.xyz"},
      {"http://127.0.0.1:8000/", false, "http://127.0.0.1:8000"},
      {"https://quilmar.xyz:443/", false, "https://quilmar.xyz"},
      {"data:text/html,hi", false, "null"},
      {"shell://localhost/index.html", false, "http://shell.localhost"},
      {"shell://localhost/index.html", true, "https://shell.localhost"},
      {"about:blank", false, "http://about.localhost"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(window_origin(base::parse_url(c.start).value(), c.secure), c.origin) << c.start;
  }
}

}  // namespace
}  // namespace quilmar::bridge
