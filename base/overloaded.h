// One visitor for std::visit made of several lambdas, one per alternative.
//
// Threads: a type; no state of its own.
#pragma once

namespace quilmar::base {

template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace quilmar::base
