#pragma once

#include <iosfwd>

namespace duzuruz {

struct InterfaceHooks;

// The dictation program itself: runs until quit, SIGINT or SIGTERM. Needs an X11 desktop session. Without
// hooks it runs with no window (the dictation key alone).
int runApplication(std::ostream& out, std::ostream& err, const InterfaceHooks* hooks = nullptr);

}  // namespace duzuruz
