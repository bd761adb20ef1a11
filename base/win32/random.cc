#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "base/random.h"

namespace quilmar::base {

namespace {

// ProcessPrng (bcryptprimitives.dll) is what the system's own RNG users call
// on Windows 10+: it cannot fail and needs no algorithm handle. Older
// systems and Wine lack it, so BCryptGenRandom is the fallback.
using ProcessPrngFn = BOOL(WINAPI*)(PBYTE, SIZE_T);

ProcessPrngFn process_prng() {
  static const ProcessPrngFn fn = [] {
    HMODULE module = LoadLibraryW(L"bcryptprimitives.dll");
    if (module == nullptr) return ProcessPrngFn{};
    // Kept loaded for the life of the process, as the pointer is cached.
    return reinterpret_cast<ProcessPrngFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "ProcessPrng")));
  }();
  return fn;
}

}  // namespace

Status fill_random(std::span<std::uint8_t> out) {
  if (out.empty()) return {};
  if (auto fn = process_prng(); fn != nullptr) {
    if (fn(out.data(), out.size())) return {};
  }
  // BCryptGenRandom takes a ULONG length, so large requests go in chunks.
  std::size_t filled = 0;
  while (filled < out.size()) {
    const auto chunk = static_cast<ULONG>(
        std::min<std::size_t>(out.size() - filled, std::numeric_limits<ULONG>::max()));
    const NTSTATUS status =
        BCryptGenRandom(nullptr, out.data() + filled, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) {
      char code[16];
      std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
      return Error(std::string("BCryptGenRandom failed with NTSTATUS ") + code)
          .wrap("cannot read random bytes");
    }
    filled += chunk;
  }
  return {};
}

}  // namespace quilmar::base
