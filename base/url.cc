// The WHATWG URL Standard (https://url.spec.whatwg.org/), as the conformance
// data in shared/testdata/wpt/urltestdata.json exercises it. Function and
// state names follow the standard's own terms.
//
// The parser reads UTF-8 bytes rather than code points: every decision the
// standard makes is on an ASCII code point, and percent-encoding the bytes of
// a code point one by one gives what encoding the code point would. Input
// that is not valid UTF-8 is repaired (U+FFFD) before parsing, so that this
// holds.
#include "base/url.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#include "base/idna.h"
#include "base/percent_encoding.h"
#include "base/utf8.h"

namespace quilmar::base {

namespace {

// A byte of input, or kEof past its end.
constexpr int kEof = -1;

bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex_digit(int c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_alphanumeric(int c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
int ascii_lower(int c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }
// Callers check is_ascii_hex_digit first; 'F' lowers to 'f' and gives 15.
int hex_value(int c) { return is_ascii_digit(c) ? c - '0' : ascii_lower(c) - 'a' + 10; }
// Casting through unsigned char keeps bytes 0x80..0xFF at 128..255, so no input byte can equal
// kEof.
int byte_at(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // The size check comes first, so std::equal never reads past the end of b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(static_cast<unsigned char>(x)) ==
                  ascii_lower(static_cast<unsigned char>(y));
         });
}

bool is_forbidden_host_code_point(int c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// --- Windows drive letters and dot segments ---------------------------------

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(byte_at(s, 0)) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  // A drive letter counts only when followed by the end or by a path, query or fragment delimiter:
  // "C:/x" and "C:" qualify, "C:x" does not.
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

bool is_single_dot_segment(std::string_view s) {
  return s == "." || equals_ignoring_ascii_case(s, "%2e");
}
bool is_double_dot_segment(std::string_view s) {
  // Any mix of "." and case-insensitive "%2e": "..", ".%2E", "%2e." and "%2E%2e".
  return s == ".." || equals_ignoring_ascii_case(s, ".%2e") ||
         equals_ignoring_ascii_case(s, "%2e.") || equals_ignoring_ascii_case(s, "%2e%2e");
}

// --- Hosts -----------------------------------------------------------------

// The IPv4 number parser. Values too large for 32 bits saturate just past
// them: every caller only compares against limits at or below 2^32.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  // "0x" alone leaves an empty string, which the loop turns into 0; a lone "0" stays decimal.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  constexpr std::uint64_t kSaturated = std::uint64_t{1} << 33;
  std::uint64_t value = 0;
  for (const char ch : input) {
    const int c = static_cast<unsigned char>(ch);
    unsigned digit = 0;
    // In base 8, '8' and '9' fail the radix test below and make the whole part invalid, so "09" is
    // not a number.
    if (radix == 16 && is_ascii_hex_digit(c)) {
      digit = static_cast<unsigned>(hex_value(c));
    } else if (is_ascii_digit(c) && static_cast<unsigned>(c - '0') < radix) {
      digit = static_cast<unsigned>(c - '0');
    } else {
      return std::nullopt;
    }
    // Capping at 2^33 keeps value * 16 + digit far below 2^64, and every capped value still
    // exceeds the largest limit any caller uses, 2^32.
    value = std::min(value * radix + digit, kSaturated);
  }
  return value;
}

bool ends_in_a_number(std::string_view input) {
  // One trailing dot is ignored, so "1.2.3.4." is judged by "4".
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  const std::size_t dot = input.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  if (!last.empty() &&
      std::all_of(last.begin(), last.end(), [](char c) { return is_ascii_digit(c); })) {
    return true;
  }
  // The last label also counts when it is a hex or octal number such as "0x1f". "com" and an empty
  // label fail, so "example.com" and "a.." stay domains.
  return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view input) {
  // The size check keeps a lone "." whole, so it fails below as having an empty part.
  if (!input.empty() && input.back() == '.' && input.size() > 1) input.remove_suffix(1);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  // The condition is <= so that a part after a final dot, even an empty one, is still read. At
  // least one part is always read, so count is never zero below.
  for (std::size_t start = 0; start <= input.size();) {
    const std::size_t dot = std::min(input.find('.', start), input.size());
    // Checked before the fifth part is parsed, so "1.2.3.4.5" fails without reading the 5.
    if (count == numbers.size()) return Error("IPv4 address has more than four parts");
    const std::optional<std::uint64_t> number = parse_ipv4_number(input.substr(start, dot - start));
    if (!number) return Error("IPv4 address has a non-numeric part");
    numbers[count++] = *number;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return Error("IPv4 address part out of range");
  }
  if (numbers[count - 1] >= std::uint64_t{1} << (8 * (5 - count))) {
    return Error("IPv4 address out of range");
  }
  std::uint64_t address = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));

  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out.push_back('.');
  }
  return out;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces becomes "::".
  std::optional<std::size_t> compress;
  // Starting at 1 with a strict > means only runs of two or more qualify, and the first of equally
  // long runs wins.
  std::size_t longest = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > longest) {
      compress = i;
      longest = j - i;
    }
    i = (j == i) ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (compress == i) {
      // At index 0 no separator has been written yet, so both colons are needed; elsewhere the
      // previous piece already ended with one. i then lands on the run's last piece and the loop's
      // increment steps past it, so a run that ends at piece 7 leaves the text ending in "::".
      out += i == 0 ? "::" : ":";
      i += longest - 1;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (address[i] >> shift) & 0xF;
      // Leading zero digits are dropped but the last digit always prints, so a zero piece outside
      // the run prints "0".
      if (digit != 0 || started || shift == 0) {
        out.push_back(kHex[digit]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

Result<std::string> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  auto at = [&](std::size_t i) { return i < input.size() ? byte_at(input, i) : kEof; };
  const Error invalid("invalid IPv6 address");

  // Only "::" may start an address; a single leading colon is invalid. The pieces that follow are
  // written from index 1 and moved to the end below, so "::1" becomes [0,0,0,0,0,0,0,1].
  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return invalid;
    pointer += 2;
    compress = ++piece_index;
  }
  while (at(pointer) != kEof) {
    // A ninth piece is invalid, as is anything after a full eight.
    if (piece_index == 8) return invalid;
    if (at(pointer) == ':') {
      // A second "::" is invalid. The first colon of a pair is consumed after the piece before it,
      // so this branch only ever sees the second one.
      if (compress) return invalid;
      ++pointer;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four hex digits make a piece; a fifth is left unread and fails below as an
    // unexpected byte.
    while (length < 4 && is_ascii_hex_digit(at(pointer))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(pointer)));
      ++pointer;
      ++length;
    }
    if (at(pointer) == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0) return invalid;
      // The hex digits just read are reread as the first decimal number of an IPv4 part;
      // piece_index above 6 leaves no room for its two pieces.
      pointer -= length;
      if (piece_index > 6) return invalid;
      int numbers_seen = 0;
      while (at(pointer) != kEof) {
        if (numbers_seen > 0) {
          if (at(pointer) != '.' || numbers_seen >= 4) return invalid;
          ++pointer;
        }
        if (!is_ascii_digit(at(pointer))) return invalid;
        std::optional<unsigned> ipv4_piece;
        while (is_ascii_digit(at(pointer))) {
          const auto number = static_cast<unsigned>(at(pointer) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return invalid;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return invalid;
          ++pointer;
        }
        address[piece_index] =
            static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return invalid;
      break;
    }
    if (at(pointer) == ':') {
      ++pointer;
      // A colon at the very end, as in "1:", is invalid.
      if (at(pointer) == kEof) return invalid;
    } else if (at(pointer) != kEof) {
      return invalid;
    }
    address[piece_index++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // The pieces written after the compression point are swapped to the end of the address, last
    // one first, which leaves zeros where "::" stood.
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    // Without "::", fewer than eight pieces is invalid.
    return invalid;
  }
  return serialize_ipv6(address);
}

Result<std::string> parse_opaque_host(std::string_view input) {
  // Forbidden code points fail outright; everything else is kept and encoded with the C0 control
  // percent-encode set.
  if (std::any_of(input.begin(), input.end(), [](char c) {
        return is_forbidden_host_code_point(static_cast<unsigned char>(c));
      })) {
    return Error("opaque host contains a forbidden code point");
  }
  return percent_encode(input, PercentEncodeSet::kC0Control);
}

// --- The basic URL parser ----------------------------------------------------

// True when every byte of `s` lies in 0x20..0x7F, the usual case for a URL,
// which then needs no copy. Eight bytes at a time: a byte is out of range
// when its high bit is set, or when subtracting 0x20 borrows.
bool is_plain_printable_ascii(std::string_view s) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighBits = 0x8080808080808080;
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, s.data() + i, 8);
    // Subtracting 0x20 from each byte borrows in every byte below 0x20, and & ~word discards bytes
    // whose high bit was already set; OR-ing in word itself catches bytes at 0x80 and up. A borrow
    // can only spill upward from a byte that is already out of range, so the yes/no answer is
    // exact. memcpy avoids an unaligned load.
    if (((word | ((word - 0x20 * kOnes) & ~word)) & kHighBits) != 0) return false;
  }
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c >= 0x80) return false;
  }
  return true;
}

// The input with ASCII tab and newline removed and, for a fresh parse,
// leading and trailing C0 controls and spaces trimmed; invalid UTF-8 becomes
// U+FFFD. A view of `input` itself when nothing needs changing, which is the
// common case; otherwise the text is built in `storage`.
std::string_view preprocess(std::string_view input, bool trim, std::string& storage) {
  if (trim) {
    // <= 0x20 covers all C0 controls and the space.
    auto is_c0_control_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    const auto first = std::find_if_not(input.begin(), input.end(), is_c0_control_or_space);
    const auto last = std::find_if_not(input.rbegin(), input.rend(), is_c0_control_or_space).base();
    // When every byte is trimmed, first is not before last and the input becomes empty.
    input = first < last ? input.substr(static_cast<std::size_t>(first - input.begin()),
                                        static_cast<std::size_t>(last - first))
                         : std::string_view();
  }
  // With no byte below 0x20 there is no tab, LF or CR, and with no byte from 0x80 up the UTF-8 is
  // trivially valid, so the view is returned as it is.
  if (is_plain_printable_ascii(input)) return input;
  const bool ascii = std::all_of(input.begin(), input.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // Other C0 controls are left for later states to encode; only tab, LF and CR force a copy.
  if (ascii && input.find_first_of("\t\n\r") == std::string_view::npos) return input;
  // Repair runs before the erase, so invalid bytes become U+FFFD first.
  storage = ascii ? std::string(input) : repair_utf8(input);
  std::erase_if(storage, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
  return storage;
}

bool includes_credentials(const Url& url) { return !url.username.empty() || !url.password.empty(); }

void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 &&
      is_normalized_windows_drive_letter(url.path[0])) {
    return;
  }
  if (!url.path.empty()) url.path.pop_back();
}

// Threads: one parse, on the caller's thread.
class BasicParser {
 public:
  // special_ comes from the URL's existing scheme, which matters for setters that start past the
  // scheme state.
  BasicParser(std::string_view input, Url& url, const Url* base,
              std::optional<UrlParserState> state_override)
      : input_(input),
        url_(url),
        base_(base),
        override_(state_override),
        state_(state_override.value_or(UrlParserState::kSchemeStart)),
        special_(is_special_scheme(url.scheme)) {}

  Status run();

 private:
  // What one state step asks of the main loop.
  enum class Step { kContinue, kReturn, kFail };

  Step step(int c);
  Step fail(Error error) {
    error_ = std::move(error);
    return Step::kFail;
  }
  [[nodiscard]] int at(std::size_t i) const {
    return i < input_.size() ? byte_at(input_, i) : kEof;
  }
  [[nodiscard]] bool remaining_starts_with(int c) const { return at(pointer_ + 1) == c; }
  // "Decrease pointer by 1"; at 0 it wraps, and the loop's increment undoes that.
  void back_up() { --pointer_; }
  // The first position after the pointer whose byte `stops` accepts, or the
  // end of input: the current byte, which the caller has already found
  // ordinary, and those after it form a run that a state can take whole.
  // Starting past the pointer guarantees progress.
  template <typename Stops>
  [[nodiscard]] std::size_t run_end(Stops stops) const {
    std::size_t end = pointer_ + 1;
    while (end < input_.size() && !stops(byte_at(input_, end))) ++end;
    return end;
  }
  // Takes the run up to `end`: the loop's increment lands on `end` next.
  std::string_view take_run(std::size_t end) {
    const std::string_view run = input_.substr(pointer_, end - pointer_);
    pointer_ = end - 1;
    return run;
  }
  [[nodiscard]] bool is_special_slash(int c) const { return c == '/' || (special_ && c == '\\'); }
  [[nodiscard]] bool base_is_file() const { return base_ != nullptr && base_->scheme == "file"; }
  void set_scheme(std::string scheme) {
    url_.scheme = std::move(scheme);
    special_ = is_special_scheme(url_.scheme);
  }
  void start_query() {
    url_.query.emplace();
    state_ = UrlParserState::kQuery;
  }
  void start_fragment() {
    url_.fragment.emplace();
    state_ = UrlParserState::kFragment;
  }
  void copy_authority_from_base() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
  }
  Step set_host_from_buffer();

  Step scheme_start(int c);
  Step scheme(int c);
  Step no_scheme(int c);
  Step relative(int c);
  Step authority(int c);
  Step host(int c);
  Step port(int c);
  Step file(int c);
  Step file_slash(int c);
  Step file_host(int c);
  Step path_start(int c);
  Step path(int c);
  Step opaque_path(int c);
  Step query(int c);
  Step fragment(int c);

  std::string_view input_;
  Url& url_;
  const Url* base_;
  // Set only for setter parses, where many states stop after their own component with kReturn.
  std::optional<UrlParserState> override_;
  UrlParserState state_;
  // Cached is_special_scheme of url_.scheme. set_scheme keeps the two in step, so the scheme is
  // never assigned directly.
  bool special_;
  // Collects the scheme, credentials, host, port or path segment being read; it is cleared
  // whenever one is committed.
  std::string buffer_;
  std::size_t pointer_ = 0;
  // Set at the first '@' in the authority, so a later '@' is kept as "%40" in the credentials.
  bool at_sign_seen_ = false;
  // True between '[' and ']', so the colons of an IPv6 address do not start the port.
  bool inside_brackets_ = false;
  // Set at the first ':' in the credentials; everything after it, later colons included, goes to
  // the password.
  bool password_token_seen_ = false;
  // Filled by fail() and returned by run().
  Error error_{std::string()};
};

Status BasicParser::run() {
  for (;; ++pointer_) {
    // Each step sees one byte, or kEof once pointer_ reaches the end.
    switch (step(at(pointer_))) {
      case Step::kFail:
        return error_;
      case Step::kReturn:
        return {};
      case Step::kContinue:
        break;
    }
    // "If after a run pointer points to the EOF code point": a state that
    // backed up at EOF sees it again in its next state.
    if (pointer_ == input_.size()) return {};
  }
}

BasicParser::Step BasicParser::step(int c) {
  using S = UrlParserState;
  switch (state_) {
    case S::kSchemeStart:
      return scheme_start(c);
    case S::kScheme:
      return scheme(c);
    case S::kNoScheme:
      return no_scheme(c);
    case S::kSpecialRelativeOrAuthority:
      // With "//", the first slash is this byte, and ++pointer_ plus the loop's increment skip the
      // second.
      if (c == '/' && remaining_starts_with('/')) {
        state_ = S::kSpecialAuthorityIgnoreSlashes;
        ++pointer_;
      } else {
        state_ = S::kRelative;
        back_up();
      }
      return Step::kContinue;
    case S::kPathOrAuthority:
      if (c == '/') {
        state_ = S::kAuthority;
      } else {
        state_ = S::kPath;
        back_up();
      }
      return Step::kContinue;
    case S::kRelative:
      return relative(c);
    case S::kRelativeSlash:
      if (is_special_slash(c)) {
        // Non-special URLs go straight to the authority state after the second slash.
        state_ = special_ ? S::kSpecialAuthorityIgnoreSlashes : S::kAuthority;
      } else {
        // "/path" against a base keeps the base's authority and replaces the path.
        copy_authority_from_base();
        state_ = S::kPath;
        back_up();
      }
      return Step::kContinue;
    case S::kSpecialAuthoritySlashes:
      // The state changes whatever the byte, so missing slashes are tolerated; the next state
      // skips any run of '/' and '\'.
      state_ = S::kSpecialAuthorityIgnoreSlashes;
      if (c == '/' && remaining_starts_with('/')) {
        ++pointer_;
      } else {
        back_up();
      }
      return Step::kContinue;
    case S::kSpecialAuthorityIgnoreSlashes:
      if (c != '/' && c != '\\') {
        state_ = S::kAuthority;
        back_up();
      }
      return Step::kContinue;
    case S::kAuthority:
      return authority(c);
    case S::kHost:
    // Both states share one handler; only the port check in host() tells the hostname setter
    // apart.
    case S::kHostname:
      return host(c);
    case S::kPort:
      return port(c);
    case S::kFile:
      return file(c);
    case S::kFileSlash:
      return file_slash(c);
    case S::kFileHost:
      return file_host(c);
    case S::kPathStart:
      return path_start(c);
    case S::kPath:
      return path(c);
    case S::kOpaquePath:
      return opaque_path(c);
    case S::kQuery:
      return query(c);
    case S::kFragment:
      return fragment(c);
  }
  return fail(Error("unknown parser state"));
}

BasicParser::Step BasicParser::scheme_start(int c) {
  if (is_ascii_alpha(c)) {
    buffer_.push_back(static_cast<char>(ascii_lower(c)));
    state_ = UrlParserState::kScheme;
  } else if (!override_) {
    state_ = UrlParserState::kNoScheme;
    back_up();
  } else {
    return fail(Error("scheme must start with an ASCII letter"));
  }
  return Step::kContinue;
}

BasicParser::Step BasicParser::scheme(int c) {
  if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
    buffer_.push_back(static_cast<char>(ascii_lower(c)));
    return Step::kContinue;
  }
  if (c == ':') {
    if (override_) {
      // A setter may not move a URL between special and not special, nor give
      // a file URL's scheme to a URL with credentials or a port.
      if (special_ != is_special_scheme(buffer_)) return Step::kReturn;
      if ((includes_credentials(url_) || url_.port) && buffer_ == "file") return Step::kReturn;
      // A file URL with an empty host keeps its scheme.
      if (url_.scheme == "file" && url_.host && url_.host->empty()) return Step::kReturn;
    }
    // A moved-from string has unspecified contents, so the buffer is cleared before reuse.
    set_scheme(std::move(buffer_));
    buffer_.clear();
    if (override_) {
      if (url_.port && url_.port == default_port(url_.scheme)) url_.port.reset();
      return Step::kReturn;
    }
    if (url_.scheme == "file") {
      state_ = UrlParserState::kFile;
    } else if (special_ && base_ != nullptr && base_->scheme == url_.scheme) {
      state_ = UrlParserState::kSpecialRelativeOrAuthority;
    } else if (special_) {
      state_ = UrlParserState::kSpecialAuthoritySlashes;
    } else if (remaining_starts_with('/')) {
      state_ = UrlParserState::kPathOrAuthority;
      // Steps past the first '/' so that the path-or-authority state judges the second one.
      ++pointer_;
    } else {
      // Neither "//" nor special, so "mailto:x" takes an opaque path.
      url_.has_opaque_path = true;
      url_.opaque_path.clear();
      url_.path.clear();
      state_ = UrlParserState::kOpaquePath;
    }
    return Step::kContinue;
  }
  if (!override_) {
    // Not a scheme after all: start over from the first code point.
    buffer_.clear();
    state_ = UrlParserState::kNoScheme;
    // -1 wraps to 0 at the loop's increment, so the whole input is read again as a relative
    // reference.
    pointer_ = static_cast<std::size_t>(-1);
    return Step::kContinue;
  }
  return fail(Error("invalid code point in scheme"));
}

BasicParser::Step BasicParser::no_scheme(int c) {
  // A base with an opaque path accepts only a fragment-only reference, such as "#x" against
  // "mailto:a".
  if (base_ == nullptr || (base_->has_opaque_path && c != '#')) {
    return fail(Error("relative URL without a base"));
  }
  if (base_->has_opaque_path) {
    set_scheme(base_->scheme);
    url_.has_opaque_path = true;
    url_.opaque_path = base_->opaque_path;
    url_.query = base_->query;
    start_fragment();
  } else {
    state_ = base_->scheme == "file" ? UrlParserState::kFile : UrlParserState::kRelative;
    back_up();
  }
  return Step::kContinue;
}

BasicParser::Step BasicParser::relative(int c) {
  set_scheme(base_->scheme);
  if (is_special_slash(c)) {
    state_ = UrlParserState::kRelativeSlash;
    return Step::kContinue;
  }
  copy_authority_from_base();
  url_.path = base_->path;
  url_.query = base_->query;
  // A "?" replaces the base's query with a new one and a "#" keeps it. Any other byte drops the
  // query and the base path's last segment. At kEof the base is copied without its fragment, so ""
  // resolves to the base minus its fragment.
  if (c == '?') {
    start_query();
  } else if (c == '#') {
    start_fragment();
  } else if (c != kEof) {
    url_.query.reset();
    shorten_path(url_);
    state_ = UrlParserState::kPath;
    back_up();
  }
  return Step::kContinue;
}

BasicParser::Step BasicParser::authority(int c) {
  if (c == '@') {
    if (at_sign_seen_) buffer_.insert(0, "%40");
    at_sign_seen_ = true;
    std::string_view credentials = buffer_;
    if (!password_token_seen_) {
      // Only the first ':' splits; once the password has begun, all further text goes to it.
      const std::size_t colon = credentials.find(':');
      percent_encode_append(url_.username, credentials.substr(0, colon),
                            PercentEncodeSet::kUserinfo);
      if (colon == std::string_view::npos) {
        credentials = {};
      } else {
        password_token_seen_ = true;
        credentials.remove_prefix(colon + 1);
      }
    }
    percent_encode_append(url_.password, credentials, PercentEncodeSet::kUserinfo);
    buffer_.clear();
  } else if (c == kEof || c == '?' || c == '#' || is_special_slash(c)) {
    if (at_sign_seen_ && buffer_.empty()) return fail(Error("credentials without a host"));
    // Reread the buffered text as the host.
    pointer_ -= buffer_.size() + 1;
    buffer_.clear();
    state_ = UrlParserState::kHost;
  } else {
    buffer_.append(take_run(run_end(
        [this](int b) { return b == '@' || b == '?' || b == '#' || is_special_slash(b); })));
  }
  return Step::kContinue;
}

BasicParser::Step BasicParser::set_host_from_buffer() {
  // Non-special schemes get an opaque host.
  Result<std::string> parsed = parse_host(buffer_, !special_);
  if (!parsed) return fail(parsed.error());
  url_.host = std::move(parsed).value();
  buffer_.clear();
  return Step::kContinue;
}

BasicParser::Step BasicParser::host(int c) {
  // A host setter on a file URL goes to the file host state, which treats "localhost" and drive
  // letters specially.
  if (override_ && url_.scheme == "file") {
    back_up();
    state_ = UrlParserState::kFileHost;
  } else if (c == ':' && !inside_brackets_) {
    if (buffer_.empty()) return fail(Error("missing host"));
    if (override_ == UrlParserState::kHostname) return fail(Error("hostname may not carry a port"));
    if (set_host_from_buffer() == Step::kFail) return Step::kFail;
    state_ = UrlParserState::kPort;
  } else if (c == kEof || c == '?' || c == '#' || is_special_slash(c)) {
    back_up();
    if (special_ && buffer_.empty()) return fail(Error("missing host"));
    if (override_ && buffer_.empty() && (includes_credentials(url_) || url_.port)) {
      return fail(Error("cannot clear the host of a URL with credentials or a port"));
    }
    if (set_host_from_buffer() == Step::kFail) return Step::kFail;
    state_ = UrlParserState::kPathStart;
    // A setter stops once the host is set.
    if (override_) return Step::kReturn;
  } else if (c == '[' || c == ']') {
    // Brackets stay in the buffer for parse_host, which checks and strips them.
    inside_brackets_ = c == '[';
    buffer_.push_back(static_cast<char>(c));
  } else {
    buffer_.append(take_run(run_end([this](int b) {
      return b == ':' || b == '[' || b == ']' || b == '?' || b == '#' || is_special_slash(b);
    })));
  }
  return Step::kContinue;
}

BasicParser::Step BasicParser::port(int c) {
  if (is_ascii_digit(c)) {
    buffer_.push_back(static_cast<char>(c));
    return Step::kContinue;
  }
  // A setter ends the port at any non-digit, so "8080abc" sets 8080.
  if (c == kEof || c == '?' || c == '#' || is_special_slash(c) || override_) {
    if (!buffer_.empty()) {
      std::uint32_t value = 0;
      for (const char digit : buffer_) {
        // Checked after each digit, so value never exceeds 655359 and cannot overflow. "65536"
        // fails on its last digit, while "0080" reads as 80.
        value = value * 10 + static_cast<std::uint32_t>(digit - '0');
        if (value > 65535) return fail(Error("port out of range"));
      }
      const auto port = static_cast<std::uint16_t>(value);
      if (port == default_port(url_.scheme)) {
        url_.port.reset();
      } else {
        url_.port = port;
      }
      buffer_.clear();
      if (override_) return Step::kReturn;
    }
    // Reached by a setter only when no digit came first.
    if (override_) return fail(Error("port must start with a digit"));
    state_ = UrlParserState::kPathStart;
    back_up();
    return Step::kContinue;
  }
  return fail(Error("invalid code point in port"));
}

BasicParser::Step BasicParser::file(int c) {
  set_scheme("file");
  // A file URL always has a host, empty unless a later state sets one.
  url_.host.emplace();
  if (c == '/' || c == '\\') {
    state_ = UrlParserState::kFileSlash;
  } else if (base_is_file()) {
    url_.host = base_->host;
    url_.path = base_->path;
    url_.query = base_->query;
    if (c == '?') {
      start_query();
    } else if (c == '#') {
      start_fragment();
    } else if (c != kEof) {
      url_.query.reset();
      if (!starts_with_windows_drive_letter(input_.substr(pointer_))) {
        shorten_path(url_);
      } else {
        url_.path.clear();
      }
      state_ = UrlParserState::kPath;
      back_up();
    }
  } else {
    state_ = UrlParserState::kPath;
    back_up();
  }
  return Step::kContinue;
}

BasicParser::Step BasicParser::file_slash(int c) {
  if (c == '/' || c == '\\') {
    state_ = UrlParserState::kFileHost;
    return Step::kContinue;
  }
  if (base_is_file()) {
    url_.host = base_->host;
    if (!starts_with_windows_drive_letter(input_.substr(pointer_)) && !base_->path.empty() &&
        is_normalized_windows_drive_letter(base_->path[0])) {
      url_.path.push_back(base_->path[0]);
    }
  }
  state_ = UrlParserState::kPath;
  back_up();
  return Step::kContinue;
}

BasicParser::Step BasicParser::file_host(int c) {
  if (c != kEof && c != '/' && c != '\\' && c != '?' && c != '#') {
    buffer_.push_back(static_cast<char>(c));
    return Step::kContinue;
  }
  back_up();
  if (!override_ && is_windows_drive_letter(buffer_)) {
    // "file:C|" and the like: the buffer is the path's first segment, and the
    // path state takes it over as it is.
    state_ = UrlParserState::kPath;
  } else if (buffer_.empty()) {
    url_.host.emplace();
    if (override_) return Step::kReturn;
    state_ = UrlParserState::kPathStart;
  } else {
    if (set_host_from_buffer() == Step::kFail) return Step::kFail;
    // "localhost" as a file host means the empty host.
    if (url_.host == "localhost") url_.host.emplace();
    if (override_) return Step::kReturn;
    state_ = UrlParserState::kPathStart;
  }
  return Step::kContinue;
}

BasicParser::Step BasicParser::path_start(int c) {
  if (special_) {
    state_ = UrlParserState::kPath;
    // Special URLs always go to the path state, and a leading slash or backslash is consumed here.
    if (c != '/' && c != '\\') back_up();
  } else if (!override_ && c == '?') {
    start_query();
  } else if (!override_ && c == '#') {
    start_fragment();
  } else if (c != kEof) {
    state_ = UrlParserState::kPath;
    if (c != '/') back_up();
  } else if (override_ && !url_.host) {
    // A path setter given empty input on a URL with no host leaves a single empty segment.
    url_.path.emplace_back();
  }
  return Step::kContinue;
}

BasicParser::Step BasicParser::path(int c) {
  auto ends_segment = [this](int b) {
    // Setter parses take '?' and '#' as path text.
    return b == kEof || is_special_slash(b) || (!override_ && (b == '?' || b == '#'));
  };
  if (!ends_segment(c)) {
    // The run is taken whole, since nothing in it ends a segment.
    percent_encode_append(buffer_, take_run(run_end(ends_segment)), PercentEncodeSet::kPath);
    return Step::kContinue;
  }
  const bool slash = is_special_slash(c);
  if (is_double_dot_segment(buffer_)) {
    shorten_path(url_);
    if (!slash) url_.path.emplace_back();
  } else if (is_single_dot_segment(buffer_)) {
    if (!slash) url_.path.emplace_back();
  } else {
    // Only the first segment of a file path is a drive letter, and "C|" is stored as "C:".
    if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_)) {
      buffer_[1] = ':';
    }
    url_.path.push_back(std::move(buffer_));
  }
  buffer_.clear();
  if (c == '?') start_query();
  if (c == '#') start_fragment();
  return Step::kContinue;
}

BasicParser::Step BasicParser::opaque_path(int c) {
  if (c == '?' || c == '#' || c == kEof) {
    // This version of the conformance data drops the spaces that end an
    // opaque path, wherever the path ends.
    std::string& path = url_.opaque_path;
    // For an all-space path find_last_not_of gives npos, and npos + 1 is 0, so the whole path is
    // erased.
    path.erase(path.find_last_not_of(' ') + 1);
    if (c == '?') start_query();
    if (c == '#') start_fragment();
    return Step::kContinue;
  }
  // The run stops just before '?' or '#', which then end the path on the next step.
  percent_encode_append(url_.opaque_path,
                        take_run(run_end([](int b) { return b == '?' || b == '#'; })),
                        PercentEncodeSet::kC0Control);
  return Step::kContinue;
}

BasicParser::Step BasicParser::query(int c) {
  if (!override_ && c == '#') {
    start_fragment();
  } else if (c != kEof) {
    // Query text before "#" (or to the end, for the setter) is encoded as a
    // whole; code points never straddle the run's end, which is ASCII.
    const std::size_t end = override_ ? input_.size() : run_end([](int b) { return b == '#'; });
    percent_encode_append(*url_.query, take_run(end),
                          special_ ? PercentEncodeSet::kSpecialQuery : PercentEncodeSet::kQuery);
  }
  return Step::kContinue;
}

BasicParser::Step BasicParser::fragment(int c) {
  if (c != kEof) {
    // A fragment runs to the end of input, with any later '#' bytes included.
    percent_encode_append(*url_.fragment, take_run(input_.size()), PercentEncodeSet::kFragment);
  }
  return Step::kContinue;
}

}  // namespace

// --- Public entry points -------------------------------------------------------

bool is_special_scheme(std::string_view scheme) {
  // The special schemes are the five with a default port, plus "file".
  return default_port(scheme).has_value() || scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

Result<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    // "[" alone fails here. "[]" reaches parse_ipv6 with empty text and fails there for want of
    // eight pieces.
    if (input.back() != ']') return Error("unclosed IPv6 address");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  // Opaque hosts are checked before emptiness, so a non-special URL may have an empty host.
  if (is_opaque) return parse_opaque_host(input);
  if (input.empty()) return Error("empty host");
  // Percent-decoding and UTF-8 repair cost a copy only when they can change
  // something.
  std::string decoded;
  std::string_view domain = input;
  if (input.find('%') != std::string_view::npos) {
    // Repair follows decoding because decoded bytes need not be valid UTF-8.
    decoded = repair_utf8(percent_decode(input));
    domain = decoded;
  } else if (std::any_of(input.begin(), input.end(),
                         [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    decoded = repair_utf8(input);
    domain = decoded;
  }
  Result<std::string> ascii_domain = domain_to_ascii(domain, /*be_strict=*/false);
  if (ascii_domain && ends_in_a_number(*ascii_domain)) return parse_ipv4(*ascii_domain);
  return ascii_domain;
}

Result<Url> parse_url(std::string_view input, const Url* base) {
  Url url;
  // storage must outlive the parser, whose input may be a view into it.
  std::string storage;
  BasicParser parser(preprocess(input, /*trim=*/true, storage), url, base, std::nullopt);
  Status status = parser.run();
  // A failed parse discards the partly filled url.
  if (!status) return status.error().wrap("invalid URL");
  return url;
}

Status parse_url_with_override(std::string_view input, Url& url, UrlParserState state_override) {
  using S = UrlParserState;
  switch (state_override) {
    case S::kSchemeStart:
    case S::kHost:
    case S::kHostname:
    case S::kPort:
    case S::kPathStart:
    case S::kOpaquePath:
    case S::kQuery:
    case S::kFragment:
      break;
    default:
      // The other states assume a base URL or earlier states' work.
      return Error("not a state that setters start in");
  }
  std::string storage;
  // There is no base, which is why the switch above admits only states that need none; setter
  // input is not trimmed.
  BasicParser parser(preprocess(input, /*trim=*/false, storage), url, nullptr, state_override);
  return parser.run();
}

void set_url_username(Url& url, std::string_view username) {
  // URLs with no host, an empty host or the file scheme cannot carry credentials, so the setter
  // does nothing.
  if (!url.host || url.host->empty() || url.scheme == "file") return;
  url.username = percent_encode(username, PercentEncodeSet::kUserinfo);
}

void set_url_password(Url& url, std::string_view password) {
  if (!url.host || url.host->empty() || url.scheme == "file") return;
  url.password = percent_encode(password, PercentEncodeSet::kUserinfo);
}

bool Url::is_special() const { return is_special_scheme(scheme); }

std::string Url::serialize(bool exclude_fragment) const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (includes_credentials(*this)) {
      out += username;
      // The ':' is written only with a non-empty password; an empty username with a password gives
      // "//:pw@".
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!has_opaque_path && path.size() > 1 && path[0].empty()) {
    out += "/.";
  }
  out += pathname();
  if (query) out += "?" + *query;
  if (!exclude_fragment && fragment) out += "#" + *fragment;
  return out;
}

std::string Url::origin() const {
  if (scheme == "blob") {
    // The origin of the URL that the path names, when that is http(s).
    Result<Url> inner = parse_url(pathname());
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
    return "null";
  }
  if (scheme == "ftp" || scheme == "http" || scheme == "https" || scheme == "ws" ||
      scheme == "wss") {
    // host_with_port shows only non-default ports, since the parser drops default ones.
    return scheme + "://" + host_with_port();
  }
  return "null";
}

std::string Url::protocol() const { return scheme + ":"; }

std::string Url::host_with_port() const {
  if (!host) return {};
  if (!port) return *host;
  return *host + ":" + std::to_string(*port);
}

std::string Url::hostname() const { return host.value_or(std::string()); }

std::string Url::port_text() const { return port ? std::to_string(*port) : std::string(); }

std::string Url::pathname() const {
  if (has_opaque_path) return opaque_path;
  std::string out;
  for (const std::string& segment : path) out.append("/").append(segment);
  return out;
}

std::string Url::search() const {
  if (!query || query->empty()) return {};
  return "?" + *query;
}

std::string Url::hash() const {
  if (!fragment || fragment->empty()) return {};
  return "#" + *fragment;
}

}  // namespace quilmar::base
