#include "services/sound/SystemSounds.hpp"

#include <canberra.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace duzuruz {

namespace {

using Clock = std::chrono::steady_clock;

// After a stall, feedback for a moment long past would only confuse.
constexpr auto kStaleAfter = std::chrono::seconds(1);
constexpr size_t kMaxQueued = 8;
constexpr auto kShutdownWait = std::chrono::milliseconds(500);

struct ContextDeleter {
    void operator()(ca_context* context) const { ca_context_destroy(context); }
};
using ContextPtr = std::unique_ptr<ca_context, ContextDeleter>;

// Null when libcanberra cannot even allocate one. A failed open is no reason to give the context up:
// libcanberra opens it again on each play, so a sound server that starts later is still found.
ContextPtr openContext() {
    ca_context* raw = nullptr;
    if (ca_context_create(&raw) != CA_SUCCESS) {
        return nullptr;
    }
    ContextPtr context(raw);
    ca_context_change_props(raw, CA_PROP_APPLICATION_NAME, "Vadavuv Kivo", nullptr);
    ca_context_open(raw);
    return context;
}

int playOn(ca_context* context, SystemSound sound) {
    const std::string event(SystemSounds::eventId(sound));
    // "volatile" lets the server keep the decoded sample, so the next play of it starts sooner.
    return ca_context_play(context, 0, CA_PROP_EVENT_ID, event.c_str(), CA_PROP_CANBERRA_CACHE_CONTROL,
                           "volatile", nullptr);
}

}  // namespace

struct SystemSounds::Player {
    struct Request {
        SystemSound sound;
        Clock::time_point askedAt;
    };

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Request> queue;
    bool stopping = false;
    bool finished = false;
    std::thread worker;
};

SystemSounds::SystemSounds() {
    try {
        auto player = std::make_shared<Player>();
        player->worker = std::thread(&SystemSounds::run, player);
        player_ = std::move(player);
    } catch (const std::exception&) {
        // No thread, no sounds: silence is the documented fallback.
        player_.reset();
    }
}

SystemSounds::~SystemSounds() {
    if (!player_) {
        return;
    }
    bool finished = false;
    {
        std::unique_lock lock(player_->mutex);
        player_->stopping = true;
        player_->changed.notify_all();
        finished = player_->changed.wait_for(lock, kShutdownWait, [this] { return player_->finished; });
    }
    if (finished) {
        player_->worker.join();
    } else {
        // Stuck on a server that does not answer; the worker owns its share of the state and ends when it
        // gets an answer or the process ends.
        player_->worker.detach();
    }
}

void SystemSounds::run(const std::shared_ptr<Player>& player) {
    ContextPtr context = openContext();
    std::unique_lock lock(player->mutex);
    while (true) {
        player->changed.wait(lock, [&] { return player->stopping || !player->queue.empty(); });
        if (player->stopping) {
            break;
        }
        const Player::Request request = player->queue.front();
        player->queue.pop_front();
        if (!context || Clock::now() - request.askedAt > kStaleAfter) {
            continue;
        }
        lock.unlock();
        const int result = playOn(context.get(), request.sound);
        // A context whose server went away (restarted, crashed) stays broken; a fresh one finds the server
        // that is there now.
        if (result == CA_ERROR_STATE || result == CA_ERROR_DISCONNECTED) {
            context = openContext();
            if (context) {
                playOn(context.get(), request.sound);
            }
        }
        lock.lock();
    }
    lock.unlock();
    context.reset();
    lock.lock();
    player->finished = true;
    player->changed.notify_all();
}

void SystemSounds::play(SystemSound sound) noexcept {
    if (!player_) {
        return;
    }
    try {
        std::lock_guard lock(player_->mutex);
        if (player_->queue.size() == kMaxQueued) {
            player_->queue.pop_front();
        }
        player_->queue.push_back({sound, Clock::now()});
        player_->changed.notify_all();
    } catch (const std::exception&) {
        // A sound is never worth an error.
    }
}

std::string_view SystemSounds::eventId(SystemSound sound) {
    switch (sound) {
        case SystemSound::pop:
            return "message-new-instant";
        case SystemSound::tink:
            return "complete";
        case SystemSound::basso:
            return "dialog-error";
    }
    return {};
}

std::string_view SystemSounds::name(SystemSound sound) {
    switch (sound) {
        case SystemSound::pop:
            return "Pop";
        case SystemSound::tink:
            return "Tink";
        case SystemSound::basso:
            return "Basso";
    }
    return {};
}

}  // namespace duzuruz
