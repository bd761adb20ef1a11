// Random bytes from the operating system's CSPRNG, for tokens that pages
// must not guess (invoke keys, nonces).
//
// Threads: any thread.
#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"

namespace quilmar::base {

// Fills all of `out` or fails; never returns partly filled output as success.
Status fill_random(std::span<std::uint8_t> out);

}  // namespace quilmar::base
