#pragma once
#include <stdexcept>

namespace vexa {

// A directory document that cannot be taken as a whole; what was read before the fault stays.
class DirectoryError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

} // namespace vexa
