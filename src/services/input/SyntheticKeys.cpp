/*
 * Keeps a mutex-guarded, time-ordered queue of announced injected key events: expect appends one
 * stamped now, and consume removes the oldest entry with a matching keycode and direction. Both
 * prune first.
 */
#include "services/input/SyntheticKeys.hpp"

#include <algorithm>
#include <deque>
#include <mutex>

namespace duzuruz::SyntheticKeys {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kStale = std::chrono::seconds(5);

struct Pending {
    int keycode;
    bool press;
    Clock::time_point sentAt;
};

std::mutex mutex;
std::deque<Pending> pending;

void dropStale(Clock::time_point now) {
    // Entries are appended in time order, so stale ones sit at the front and pruning stops at the
    // first fresh one.
    while (!pending.empty() && now - pending.front().sentAt > kStale) {
        pending.pop_front();
    }
}

}  // namespace

void expect(int keycode, bool press) {
    std::lock_guard lock(mutex);
    const auto now = Clock::now();
    dropStale(now);
    pending.push_back({keycode, press, now});
}

bool consume(int keycode, bool press) {
    std::lock_guard lock(mutex);
    dropStale(Clock::now());
    const auto it = std::find_if(pending.begin(), pending.end(),
                                 [&](const Pending& p) { return p.keycode == keycode && p.press == press; });
    if (it == pending.end()) {
        return false;
    }
    pending.erase(it);
    return true;
}

}  // namespace duzuruz::SyntheticKeys
