// UTS #46 through ICU's uidna.
#include "base/idna.h"

#include <unicode/uidna.h>

#include <cstdint>
#include <memory>
#include <string>

namespace quilmar::base {

namespace {

struct UidnaCloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};
using UidnaPtr = std::unique_ptr<UIDNA, UidnaCloser>;

// ICU always reports the hyphen and length errors; the URL Standard wants
// the hyphen ones never and the length ones only when strict.
constexpr std::uint32_t kHyphenErrors =
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
constexpr std::uint32_t kLengthErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

// One converter per option set, made on first use. uidna_nameToASCII is
// documented as thread-safe on a shared UIDNA.
const UIDNA* converter(bool be_strict, UErrorCode& status) {
  auto make = [](std::uint32_t options) {
    UErrorCode open_status = U_ZERO_ERROR;
    UidnaPtr idna(uidna_openUTS46(options, &open_status));
    if (U_FAILURE(open_status)) idna.reset();
    return idna;
  };
  constexpr std::uint32_t kCommon = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                    UIDNA_NONTRANSITIONAL_TO_ASCII |
                                    UIDNA_NONTRANSITIONAL_TO_UNICODE;
  static const UidnaPtr lenient = make(kCommon);
  static const UidnaPtr strict = make(kCommon | UIDNA_USE_STD3_RULES);
  const UIDNA* idna = be_strict ? strict.get() : lenient.get();
  if (idna == nullptr) status = U_INTERNAL_PROGRAM_ERROR;
  return idna;
}

}  // namespace

Result<std::string> uts46_to_ascii(std::string_view domain, bool be_strict) {
  // ICU measures in int32_t; a longer name is no domain anyone can use.
  if (domain.size() > 0xFFFFFF) return Error("IDNA: domain name too long");
  UErrorCode status = U_ZERO_ERROR;
  const UIDNA* idna = converter(be_strict, status);
  if (idna == nullptr) return Error("IDNA: ICU could not open a UTS #46 converter");

  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  auto run = [&] {
    status = U_ZERO_ERROR;
    return uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                  out.data(), static_cast<int32_t>(out.size()), &info, &status);
  };
  int32_t length = run();
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(length), '\0');
    info = UIDNA_INFO_INITIALIZER;
    length = run();
  }
  if (U_FAILURE(status)) return Error(std::string("IDNA: ") + u_errorName(status));

  std::uint32_t errors = info.errors & ~kHyphenErrors;
  if (!be_strict) errors &= ~kLengthErrors;
  if (errors != 0)
    return Error("IDNA: invalid domain name (UTS #46 errors " + std::to_string(errors) + ")");
  out.resize(static_cast<std::size_t>(length));
  return out;
}

}  // namespace quilmar::base
