// The WHATWG URL Standard (https://url.spec.whatwg.org/), as the conformance
// data in shared/testdata/wpt/urltestdata.json exercises it. Step comments
// name the standard's own terms so that a reader can follow it alongside.
#include "base/url.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "base/idna.h"
#include "base/percent_encoding.h"
#include "base/utf8.h"

namespace quilmar::base {

namespace {

constexpr char32_t kEof = static_cast<char32_t>(-1);

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex_digit(char32_t c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_alphanumeric(char32_t c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }
int hex_value(char32_t c) {
  if (is_ascii_digit(c)) return static_cast<int>(c - '0');
  return static_cast<int>(ascii_lower(c) - 'a') + 10;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(static_cast<unsigned char>(x)) ==
                  ascii_lower(static_cast<unsigned char>(y));
         });
}

bool is_forbidden_host_code_point(char32_t c) {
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
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}
// "Starts with a Windows drive letter", over code points.
bool starts_with_windows_drive_letter(std::u32string_view s) {
  if (s.size() < 2 || !is_ascii_alpha(s[0]) || (s[1] != ':' && s[1] != '|')) return false;
  if (s.size() == 2) return true;
  const char32_t c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool is_single_dot_segment(std::string_view s) {
  return s == "." || equals_ignoring_ascii_case(s, "%2e");
}
bool is_double_dot_segment(std::string_view s) {
  return s == ".." || equals_ignoring_ascii_case(s, ".%2e") ||
         equals_ignoring_ascii_case(s, "%2e.") || equals_ignoring_ascii_case(s, "%2e%2e");
}

// --- Hosts -----------------------------------------------------------------

std::vector<std::string_view> split_on_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// The IPv4 number parser. Values too large for 32 bits saturate just past
// them: every caller only compares against limits at or below 2^32.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  if (input.empty()) return 0;
  constexpr std::uint64_t kSaturated = std::uint64_t{1} << 33;
  std::uint64_t value = 0;
  for (const char ch : input) {
    const auto c = static_cast<unsigned char>(ch);
    unsigned digit = 0;
    if (radix == 16 && is_ascii_hex_digit(c)) {
      digit = static_cast<unsigned>(hex_value(c));
    } else if (is_ascii_digit(c) && static_cast<unsigned>(c - '0') < radix) {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    value = std::min(value * radix + digit, kSaturated);
  }
  return value;
}

bool ends_in_a_number(std::string_view input) {
  std::vector<std::string_view> parts = split_on_dots(input);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) {
        return is_ascii_digit(static_cast<unsigned char>(c));
      })) {
    return true;
  }
  return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = split_on_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return Error("IPv4 address has more than four parts");
  std::vector<std::uint64_t> numbers;
  for (const std::string_view part : parts) {
    const std::optional<std::uint64_t> number = parse_ipv4_number(part);
    if (!number) return Error("IPv4 address has a non-numeric part");
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return Error("IPv4 address part out of range");
  }
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return Error("IPv4 address out of range");
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));

  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out.push_back('.');
  }
  return out;
}

Result<std::string> parse_ipv6(std::u32string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  auto at = [&](std::size_t i) { return i < input.size() ? input[i] : kEof; };
  const Error invalid("invalid IPv6 address");

  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return invalid;
    pointer += 2;
    compress = ++piece_index;
  }
  while (at(pointer) != kEof) {
    if (piece_index == 8) return invalid;
    if (at(pointer) == ':') {
      if (compress) return invalid;
      ++pointer;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && is_ascii_hex_digit(at(pointer))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(pointer)));
      ++pointer;
      ++length;
    }
    if (at(pointer) == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0) return invalid;
      pointer -= static_cast<std::size_t>(length);
      if (piece_index > 6) return invalid;
      int numbers_seen = 0;
      while (at(pointer) != kEof) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return invalid;
          }
        }
        if (!is_ascii_digit(at(pointer))) return invalid;
        while (is_ascii_digit(at(pointer))) {
          const unsigned number = at(pointer) - '0';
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
      if (at(pointer) == kEof) return invalid;
    } else if (at(pointer) != kEof) {
      return invalid;
    }
    address[piece_index++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return invalid;
  }

  // The IPv6 serialiser: the first longest run of two or more zero pieces
  // becomes "::".
  std::optional<std::size_t> skip;
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_length) {
      skip = i;
      best_length = j - i;
    }
    i = (j == i) ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (skip == i) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (address[i] >> shift) & 0xF;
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

Result<std::string> parse_opaque_host(std::string_view input) {
  for (const char c : input) {
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) {
      return Error("opaque host contains a forbidden code point");
    }
  }
  return percent_encode(input, PercentEncodeSet::kC0Control);
}

// --- The basic URL parser ----------------------------------------------------

bool is_c0_control_or_space(char32_t c) { return c <= 0x20; }

// The code points of `input` with ASCII tab and newline removed, and, for a
// fresh parse, leading and trailing C0 controls and spaces trimmed too.
std::u32string preprocess(std::string_view input, bool trim) {
  std::u32string text = decode_utf8(input);
  if (trim) {
    const auto first = std::find_if_not(text.begin(), text.end(), is_c0_control_or_space);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), is_c0_control_or_space).base();
    text = first < last ? std::u32string(first, last) : std::u32string();
  }
  std::erase_if(text, [](char32_t c) { return c == '\t' || c == '\n' || c == '\r'; });
  return text;
}

std::size_t count_code_points(std::string_view utf8) {
  return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

bool includes_credentials(const Url& url) { return !url.username.empty() || !url.password.empty(); }

void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 &&
      is_normalized_windows_drive_letter(url.path[0])) {
    return;
  }
  if (!url.path.empty()) url.path.pop_back();
}

void strip_trailing_spaces(std::string& s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
}

class BasicParser {
 public:
  BasicParser(std::u32string input, Url& url, const Url* base,
              std::optional<UrlParserState> state_override)
      : input_(std::move(input)),
        url_(url),
        base_(base),
        override_(state_override),
        state_(state_override.value_or(UrlParserState::kSchemeStart)) {}

  Status run();

 private:
  // What one state step asks of the main loop.
  enum class Step { kContinue, kReturn };
  using StepResult = Result<Step>;

  StepResult step(char32_t c);
  [[nodiscard]] char32_t at(std::size_t i) const { return i < input_.size() ? input_[i] : kEof; }
  [[nodiscard]] bool remaining_starts_with(char32_t c) const { return at(pointer_ + 1) == c; }
  void back_up() { --pointer_; }  // "decrease pointer by 1"; wraps before the loop's increment
  [[nodiscard]] bool special() const { return is_special_scheme(url_.scheme); }
  [[nodiscard]] bool is_special_slash(char32_t c) const {
    return c == '/' || (special() && c == '\\');
  }
  [[nodiscard]] bool base_is_file() const { return base_ != nullptr && base_->scheme == "file"; }
  void append_buffer(char32_t c) { append_utf8(buffer_, c); }
  void start_query(UrlParserState next = UrlParserState::kQuery) {
    url_.query = "";
    state_ = next;
  }
  void start_fragment() {
    url_.fragment = "";
    state_ = UrlParserState::kFragment;
  }

  StepResult scheme_start(char32_t c);
  StepResult scheme(char32_t c);
  StepResult no_scheme(char32_t c);
  StepResult relative(char32_t c);
  StepResult authority(char32_t c);
  StepResult host(char32_t c);
  StepResult port(char32_t c);
  StepResult file(char32_t c);
  StepResult file_slash(char32_t c);
  StepResult file_host(char32_t c);
  StepResult path_start(char32_t c);
  StepResult path(char32_t c);
  StepResult opaque_path(char32_t c);
  StepResult query(char32_t c);

  std::u32string input_;
  Url& url_;
  const Url* base_;
  std::optional<UrlParserState> override_;
  UrlParserState state_;
  std::string buffer_;  // UTF-8
  std::size_t pointer_ = 0;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

Status BasicParser::run() {
  for (;; ++pointer_) {
    const char32_t c = at(pointer_);
    StepResult result = step(c);
    if (!result) return result.error();
    if (*result == Step::kReturn) return {};
    // "If after a run pointer points to the EOF code point": a state that
    // backed up at EOF sees it again in its next state.
    if (pointer_ == input_.size()) return {};
  }
}

BasicParser::StepResult BasicParser::step(char32_t c) {
  using S = UrlParserState;
  switch (state_) {
    case S::kSchemeStart:
      return scheme_start(c);
    case S::kScheme:
      return scheme(c);
    case S::kNoScheme:
      return no_scheme(c);
    case S::kSpecialRelativeOrAuthority:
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
        state_ = special() ? S::kSpecialAuthorityIgnoreSlashes : S::kAuthority;
      } else {
        url_.username = base_->username;
        url_.password = base_->password;
        url_.host = base_->host;
        url_.port = base_->port;
        state_ = S::kPath;
        back_up();
      }
      return Step::kContinue;
    case S::kSpecialAuthoritySlashes:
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
      if (c != kEof) {
        std::string code_point;
        append_utf8(code_point, c);
        percent_encode_append(*url_.fragment, code_point, PercentEncodeSet::kFragment);
      }
      return Step::kContinue;
  }
  return Error("unknown parser state");
}

BasicParser::StepResult BasicParser::scheme_start(char32_t c) {
  if (is_ascii_alpha(c)) {
    append_buffer(ascii_lower(c));
    state_ = UrlParserState::kScheme;
  } else if (!override_) {
    state_ = UrlParserState::kNoScheme;
    back_up();
  } else {
    return Error("scheme must start with an ASCII letter");
  }
  return Step::kContinue;
}

BasicParser::StepResult BasicParser::scheme(char32_t c) {
  if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
    append_buffer(ascii_lower(c));
    return Step::kContinue;
  }
  if (c == ':') {
    if (override_) {
      // A setter may not move a URL between special and not special, nor give
      // a file URL's scheme to a URL with credentials or a port.
      if (special() != is_special_scheme(buffer_)) return Step::kReturn;
      if ((includes_credentials(url_) || url_.port) && buffer_ == "file") return Step::kReturn;
      if (url_.scheme == "file" && url_.host && url_.host->empty()) return Step::kReturn;
    }
    url_.scheme = std::move(buffer_);
    buffer_.clear();
    if (override_) {
      if (url_.port && url_.port == default_port(url_.scheme)) url_.port.reset();
      return Step::kReturn;
    }
    if (url_.scheme == "file") {
      state_ = UrlParserState::kFile;
    } else if (special() && base_ != nullptr && base_->scheme == url_.scheme) {
      state_ = UrlParserState::kSpecialRelativeOrAuthority;
    } else if (special()) {
      state_ = UrlParserState::kSpecialAuthoritySlashes;
    } else if (remaining_starts_with('/')) {
      state_ = UrlParserState::kPathOrAuthority;
      ++pointer_;
    } else {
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
    pointer_ = static_cast<std::size_t>(-1);
    return Step::kContinue;
  }
  return Error("invalid code point in scheme");
}

BasicParser::StepResult BasicParser::no_scheme(char32_t c) {
  if (base_ == nullptr || (base_->has_opaque_path && c != '#')) {
    return Error("relative URL without a base");
  }
  if (base_->has_opaque_path) {
    url_.scheme = base_->scheme;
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

BasicParser::StepResult BasicParser::relative(char32_t c) {
  url_.scheme = base_->scheme;
  if (is_special_slash(c)) {
    state_ = UrlParserState::kRelativeSlash;
    return Step::kContinue;
  }
  url_.username = base_->username;
  url_.password = base_->password;
  url_.host = base_->host;
  url_.port = base_->port;
  url_.path = base_->path;
  url_.query = base_->query;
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

BasicParser::StepResult BasicParser::authority(char32_t c) {
  if (c == '@') {
    if (at_sign_seen_) buffer_.insert(0, "%40");
    at_sign_seen_ = true;
    for (std::size_t i = 0; i < buffer_.size(); ++i) {
      if (buffer_[i] == ':' && !password_token_seen_) {
        password_token_seen_ = true;
        continue;
      }
      percent_encode_append(password_token_seen_ ? url_.password : url_.username,
                            std::string_view(buffer_).substr(i, 1), PercentEncodeSet::kUserinfo);
    }
    buffer_.clear();
  } else if (c == kEof || c == '?' || c == '#' || is_special_slash(c)) {
    if (at_sign_seen_ && buffer_.empty()) return Error("credentials without a host");
    pointer_ -= count_code_points(buffer_) + 1;
    buffer_.clear();
    state_ = UrlParserState::kHost;
  } else {
    append_buffer(c);
  }
  return Step::kContinue;
}

BasicParser::StepResult BasicParser::host(char32_t c) {
  if (override_ && url_.scheme == "file") {
    back_up();
    state_ = UrlParserState::kFileHost;
  } else if (c == ':' && !inside_brackets_) {
    if (buffer_.empty()) return Error("missing host");
    if (override_ == UrlParserState::kHostname) return Error("hostname may not carry a port");
    Result<std::string> parsed = parse_host(buffer_, !special());
    if (!parsed) return parsed.error();
    url_.host = std::move(parsed).value();
    buffer_.clear();
    state_ = UrlParserState::kPort;
  } else if (c == kEof || c == '?' || c == '#' || is_special_slash(c)) {
    back_up();
    if (special() && buffer_.empty()) return Error("missing host");
    if (override_ && buffer_.empty() && (includes_credentials(url_) || url_.port)) {
      return Error("cannot clear the host of a URL with credentials or a port");
    }
    Result<std::string> parsed = parse_host(buffer_, !special());
    if (!parsed) return parsed.error();
    url_.host = std::move(parsed).value();
    buffer_.clear();
    state_ = UrlParserState::kPathStart;
    if (override_) return Step::kReturn;
  } else {
    if (c == '[') inside_brackets_ = true;
    if (c == ']') inside_brackets_ = false;
    append_buffer(c);
  }
  return Step::kContinue;
}

BasicParser::StepResult BasicParser::port(char32_t c) {
  if (is_ascii_digit(c)) {
    append_buffer(c);
    return Step::kContinue;
  }
  if (c == kEof || c == '?' || c == '#' || is_special_slash(c) || override_) {
    if (!buffer_.empty()) {
      std::uint32_t value = 0;
      for (const char digit : buffer_) {
        value = value * 10 + static_cast<std::uint32_t>(digit - '0');
        if (value > 65535) return Error("port out of range");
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
    if (override_) return Error("port must start with a digit");
    state_ = UrlParserState::kPathStart;
    back_up();
    return Step::kContinue;
  }
  return Error("invalid code point in port");
}

BasicParser::StepResult BasicParser::file(char32_t c) {
  url_.scheme = "file";
  url_.host = "";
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
      if (!starts_with_windows_drive_letter(std::u32string_view(input_).substr(pointer_))) {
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

BasicParser::StepResult BasicParser::file_slash(char32_t c) {
  if (c == '/' || c == '\\') {
    state_ = UrlParserState::kFileHost;
    return Step::kContinue;
  }
  if (base_is_file()) {
    url_.host = base_->host;
    if (!starts_with_windows_drive_letter(std::u32string_view(input_).substr(pointer_)) &&
        !base_->path.empty() && is_normalized_windows_drive_letter(base_->path[0])) {
      url_.path.push_back(base_->path[0]);
    }
  }
  state_ = UrlParserState::kPath;
  back_up();
  return Step::kContinue;
}

BasicParser::StepResult BasicParser::file_host(char32_t c) {
  if (c != kEof && c != '/' && c != '\\' && c != '?' && c != '#') {
    append_buffer(c);
    return Step::kContinue;
  }
  back_up();
  if (!override_ && is_windows_drive_letter(buffer_)) {
    // "file:C|" style: the buffer is the path's first segment, not a host.
    state_ = UrlParserState::kPath;
  } else if (buffer_.empty()) {
    url_.host = "";
    if (override_) return Step::kReturn;
    state_ = UrlParserState::kPathStart;
  } else {
    Result<std::string> parsed = parse_host(buffer_, !special());
    if (!parsed) return parsed.error();
    url_.host = *parsed == "localhost" ? std::string() : std::move(parsed).value();
    if (override_) return Step::kReturn;
    buffer_.clear();
    state_ = UrlParserState::kPathStart;
  }
  return Step::kContinue;
}

BasicParser::StepResult BasicParser::path_start(char32_t c) {
  if (special()) {
    state_ = UrlParserState::kPath;
    if (c != '/' && c != '\\') back_up();
  } else if (!override_ && c == '?') {
    start_query();
  } else if (!override_ && c == '#') {
    start_fragment();
  } else if (c != kEof) {
    state_ = UrlParserState::kPath;
    if (c != '/') back_up();
  } else if (override_ && !url_.host) {
    url_.path.emplace_back();
  }
  return Step::kContinue;
}

BasicParser::StepResult BasicParser::path(char32_t c) {
  const bool slash = is_special_slash(c);
  if (!(c == kEof || slash || (!override_ && (c == '?' || c == '#')))) {
    std::string code_point;
    append_utf8(code_point, c);
    percent_encode_append(buffer_, code_point, PercentEncodeSet::kPath);
    return Step::kContinue;
  }
  if (is_double_dot_segment(buffer_)) {
    shorten_path(url_);
    if (!slash) url_.path.emplace_back();
  } else if (is_single_dot_segment(buffer_)) {
    if (!slash) url_.path.emplace_back();
  } else {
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

BasicParser::StepResult BasicParser::opaque_path(char32_t c) {
  // This version of the conformance data drops the spaces that end an
  // opaque path, wherever the path ends.
  if (c == '?' || c == '#' || c == kEof) strip_trailing_spaces(url_.opaque_path);
  if (c == '?') {
    start_query();
  } else if (c == '#') {
    start_fragment();
  } else if (c != kEof) {
    std::string code_point;
    append_utf8(code_point, c);
    percent_encode_append(url_.opaque_path, code_point, PercentEncodeSet::kC0Control);
  }
  return Step::kContinue;
}

BasicParser::StepResult BasicParser::query(char32_t c) {
  if ((!override_ && c == '#') || c == kEof) {
    percent_encode_append(*url_.query, buffer_,
                          special() ? PercentEncodeSet::kSpecialQuery : PercentEncodeSet::kQuery);
    buffer_.clear();
    if (c == '#') start_fragment();
  } else {
    append_buffer(c);
  }
  return Step::kContinue;
}

}  // namespace

// --- Public entry points --------------------------------------------------------

bool is_special_scheme(std::string_view scheme) { return default_port(scheme) || scheme == "file"; }

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

Result<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']') return Error("unclosed IPv6 address");
    return parse_ipv6(decode_utf8(input.substr(1, input.size() - 2)));
  }
  if (is_opaque) return parse_opaque_host(input);
  if (input.empty()) return Error("empty host");
  Result<std::string> ascii_domain =
      domain_to_ascii(repair_utf8(percent_decode(input)), /*be_strict=*/false);
  if (!ascii_domain) return ascii_domain;
  if (ends_in_a_number(*ascii_domain)) return parse_ipv4(*ascii_domain);
  return ascii_domain;
}

Result<Url> parse_url(std::string_view input, const Url* base) {
  Url url;
  BasicParser parser(preprocess(input, /*trim=*/true), url, base, std::nullopt);
  Status status = parser.run();
  if (!status) return status.error().wrap("invalid URL");
  return url;
}

Status parse_url_with_override(std::string_view input, Url& url, UrlParserState state_override) {
  BasicParser parser(preprocess(input, /*trim=*/false), url, nullptr, state_override);
  return parser.run();
}

void set_url_username(Url& url, std::string_view username) {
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
