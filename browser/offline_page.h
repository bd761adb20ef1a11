// The pages of our own that the window shows instead of the browser's: when
// the play page cannot be reached (it retries by itself, with growing
// pauses, and at once when the network comes back), and when the browser
// stopped working too often to start it again by itself. Both are built
// into the program and shown as data: documents, so they need nothing from
// the network or the disk.
//
// Threads: pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace quilmar::browser {

inline constexpr std::string_view kOfflineTitle = "QUILMAR";
inline constexpr std::string_view kUnreachableHeading = "The QUILMAR service cannot be reached";
inline constexpr std::string_view kUnreachableText =
    "Check your connection to the internet. QUILMAR tries again by itself.";
inline constexpr std::string_view kRetryingText = "Trying again in";
inline constexpr std::string_view kStillUnreachableText = "Still cannot be reached.";
inline constexpr std::string_view kStoppedHeading = "QUILMAR stopped working";
inline constexpr std::string_view kStoppedText =
    "The page stopped unexpectedly several times in a row.";
inline constexpr std::string_view kRetryButton = "Retry";

struct OfflinePage {
  enum class Kind {
    kUnreachable,  // retries by itself
    kStopped,      // waits for the user
  };
  Kind kind = Kind::kUnreachable;
  // What Retry loads.
  std::string retry_address;
  // How many times in a row the address could not be reached (1 on the
  // first failure). The page tries again after 2 s, 4 s, 8 s … at most a
  // minute, counting on from here.
  unsigned attempt = 1;
  // The browser's error code, shown small; may be empty.
  std::string error;
};

[[nodiscard]] std::string offline_page_html(const OfflinePage& page);
// The page as a data: address the browser can navigate to.
[[nodiscard]] std::string offline_page_address(const OfflinePage& page);

}  // namespace quilmar::browser
