/*
 * Builds the page shown when the site cannot be reached, or when it has stopped, as one
 * self-contained HTML document with its style and script inline, and returns it as a data:
 * address. The page's settings and texts go into the script as one JSON object, and the script
 * tries the address with fetch before navigating to it. Only the unreachable kind retries by
 * itself on a growing countdown; the stopped kind retries only on a button press or when the
 * network comes back.
 */
#include "browser/offline_page.h"

#include <nlohmann/json.hpp>

#include "base/percent_encoding.h"

namespace quilmar::browser {

namespace {

// JSON text that is safe inside a <script> element: no "</script>" and no
// "<!--" can be spelt with "<" written as an escape.
std::string script_json(const nlohmann::json& value) {
  // Compact output with non-ASCII kept as UTF-8. The replace handler puts a replacement character
  // where the text is not valid UTF-8, instead of throwing.
  const std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '<') {
      out += "\\u003c";
    } else {
      out += c;
    }
  }
  return out;
}

// The colours come in a light and a dark set, chosen by the page's prefers-color-scheme.
constexpr std::string_view kStyle = R"CSS(
:root { color-scheme: light dark; --fg: #1d2330; --muted: #5b6478; --accent: #2f6fe4; --bg: #f4f6fa; }
@media (prefers-color-scheme: dark) {
  :root { --fg: #e8ebf2; --muted: #9aa3b5; --accent: #6b9cff; --bg: #12151c; }
}
html, body { height: 100%; margin: 0; }
body { display: flex; align-items: center; justify-content: center; background: var(--bg);
       color: var(--fg); font: 16px/1.5 system-ui, -apple-system, "Segoe UI", sans-serif; }
main { max-width: 32rem; padding: 2rem; text-align: center; }
h1 { font-size: 1.5rem; font-weight: 600; margin: 0 0 .75rem; }
p { margin: 0 0 1.5rem; color: var(--muted); }
button { font: inherit; padding: .6rem 2rem; border: 0; border-radius: .4rem; cursor: pointer;
         background: var(--accent); color: #fff; }
button:focus-visible { outline: 3px solid var(--fg); outline-offset: 2px; }
#status, #error { font-size: .85rem; margin-top: 1rem; min-height: 1.3em; }
)CSS";

// Tries the address with a request of its own first and navigates only
// once it answers: a navigation that fails would show the browser's error
// page for a moment. Pauses grow as the program's own do; the network
// coming back tries at once.
constexpr std::string_view kScript = R"JS(
const status = document.getElementById('status');
document.getElementById('error').textContent = config.error;
let attempt = config.attempt;
let timer = 0;
let trying = false;
const pause = (n) => Math.min(2 ** Math.min(Math.max(n, 1), 6), 60);
function schedule() {
  if (!config.automatic) return;
  let left = pause(attempt);
  clearTimeout(timer);
  const tick = () => {
    if (left <= 0) return retry();
    status.textContent = config.retrying + ' ' + left + ' s';
    left -= 1;
    timer = setTimeout(tick, 1000);
  };
  tick();
}
function retry(byUser) {
  if (trying) return;
  trying = true;
  clearTimeout(timer);
  status.textContent = '';
  fetch(config.address, { mode: 'no-cors', cache: 'no-store', credentials: 'omit' })
    .then(() => location.replace(config.address), () => {
      trying = false;
      attempt += 1;
      if (byUser === true) status.textContent = config.still;
      if (config.automatic) setTimeout(schedule, byUser === true ? 2000 : 0);
    });
}
document.getElementById('retry').addEventListener('click', () => retry(true));
addEventListener('online', retry);
schedule();
)JS";

}  // namespace

std::string offline_page_html(const OfflinePage& page) {
  const bool unreachable = page.kind == OfflinePage::Kind::kUnreachable;
  // "attempt" seeds the script's countdown of min(2^clamp(attempt, 1, 6), 60) seconds: attempt 0
  // or 1 waits 2 s, attempt 3 waits 8 s, and 6 or more waits 60. "automatic" is true only for the
  // unreachable kind; without it a failed retry schedules nothing.
  const nlohmann::json config = {{"address", page.retry_address},
                                 {"automatic", unreachable},
                                 {"attempt", page.attempt},
                                 {"retrying", kRetryingText},
                                 {"still", kStillUnreachableText},
                                 {"error", page.error}};
  // The heading and text are chosen by kind. The constant texts are appended as they are, while
  // the page-specific values (address, error) reach the page only through the escaped JSON.
  std::string html;
  html.append("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>")
      .append(kOfflineTitle)
      .append("</title><style>")
      .append(kStyle)
      .append("</style></head><body><main><h1>")
      .append(unreachable ? kUnreachableHeading : kStoppedHeading)
      .append("</h1><p>")
      .append(unreachable ? kUnreachableText : kStoppedText)
      .append("</p><button id=\"retry\" autofocus>")
      .append(kRetryButton)
      .append(
          "</button><div id=\"status\"></div><div id=\"error\"></div></main><script>const config "
          "= ")
      .append(script_json(config))
      .append(";")
      .append(kScript)
      .append("</script></body></html>");
  return html;
}

// Percent-encoded with the component set, so the whole document travels inside the one address
// after the comma.
std::string offline_page_address(const OfflinePage& page) {
  return "data:text/html;charset=utf-8," +
         base::percent_encode(offline_page_html(page), base::PercentEncodeSet::kComponent);
}

}  // namespace quilmar::browser
