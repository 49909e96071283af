#pragma once

#include <string>

namespace duzuruz {

// A fresh random (version 4) UUID as 36 upper-case hyphenated characters.
std::string newUuid();

}  // namespace duzuruz
