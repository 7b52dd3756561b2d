#pragma once

namespace quorvane {

// Storage whose destructor never runs. Constant-initialised, an object in it exists before any
// other static initialiser and outlives every thread, which may still use it while the process
// runs its exit handlers.
template <typename T>
union NeverDestroyed {
  constexpr NeverDestroyed() : value() {}
  ~NeverDestroyed() {}
  T value;
};

}  // namespace quorvane
