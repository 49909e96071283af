#pragma once

#include <chrono>

namespace duzuruz {

// The key events this program is about to inject, so that its key watchers can tell its own shortcuts apart
// from the user's typing: every XTest event arrives from the same virtual device, whoever sent it.
namespace SyntheticKeys {

void expect(int keycode, bool press);
// True (and forgotten) when this event was one we announced. Announcements go stale after a few seconds.
bool consume(int keycode, bool press);

}  // namespace SyntheticKeys
}  // namespace duzuruz
