// The exception of a size limit met in code without an error path.
#pragma once
#include <stdexcept>

namespace rarare {

// Its text is the message of the Limit error it becomes at the module
// boundary. Any other std::length_error is a container asked for more than it
// can hold.
struct LimitExceeded : std::length_error {
  using std::length_error::length_error;
};

}  // namespace rarare
