// "Domain to ASCII" as the WHATWG URL Standard defines it, over UTS #46
// processing that each platform supplies (ICU on POSIX, the system's IDN
// functions on Windows).
//
// Threads: pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace quilmar::base {

// The URL Standard's "domain to ASCII" of `domain` (UTF-8): UTS #46 ToASCII
// with CheckHyphens=false, CheckBidi=true, CheckJoiners=true,
// UseSTD3ASCIIRules=be_strict, Transitional_Processing=false,
// VerifyDnsLength=be_strict and IgnoreInvalidPunycode=false; then an empty
// result or one holding a forbidden domain code point fails. ASCII input
// without an "xn--" label is only lowercased when not strict.
[[nodiscard]] Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict);

// The platform's UTS #46 ToASCII with the options above; the piece that
// base/posix/idna.cc and base/win32/idna.cc implement.
[[nodiscard]] Result<std::string> uts46_to_ascii(std::string_view domain, bool be_strict);

}  // namespace quilmar::base
