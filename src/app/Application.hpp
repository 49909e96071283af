#pragma once

#include <iosfwd>

namespace duzuruz {

// The dictation program itself: runs until quit, SIGINT or SIGTERM. Needs an X11 desktop session.
int runApplication(std::ostream& out, std::ostream& err);

}  // namespace duzuruz
