#include "services/accessibility/AccessibilityBus.hpp"

#include "core/Log.hpp"
#include "core/text/Unicode.hpp"
#include "services/x11/X11Display.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <atspi/atspi.h>
#include <dbus/dbus.h>
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace duzuruz {

namespace {

using Clock = std::chrono::steady_clock;

// A tree walk gives up after this many objects or this long: huge documents must not hold delivery up.
constexpr int kMaxVisitedObjects = 4000;
constexpr auto kWalkDeadline = std::chrono::milliseconds(1500);
// The longest one call may wait for an application: libatspi's own default, but without the grace it gives
// applications in their first fifteen seconds on the bus, which let one stopped there hold every call up
// for that long.
constexpr int kCallTimeoutMs = 800;

struct GObjectUnref {
    void operator()(void* object) const {
        if (object) {
            g_object_unref(object);
        }
    }
};
template <class T>
using GRef = std::unique_ptr<T, GObjectUnref>;

// Collects a GError and frees it.
class GErrorHolder {
  public:
    ~GErrorHolder() {
        if (error_) {
            g_error_free(error_);
        }
    }
    GError** out() { return &error_; }
    explicit operator bool() const { return error_ != nullptr; }
    std::string message() const { return error_ ? error_->message : ""; }

  private:
    GError* error_ = nullptr;
};

std::string takeString(gchar* text) {
    std::string s = text ? text : "";
    g_free(text);
    return s;
}

bool hasState(AtspiAccessible* object, AtspiStateType state) {
    GRef<AtspiStateSet> states(atspi_accessible_get_state_set(object));
    return states && atspi_state_set_contains(states.get(), state);
}

// Whether a D-Bus server at this address accepts a connection.
bool answers(const std::string& address) {
    GErrorHolder error;
    GRef<GDBusConnection> connection(g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out()));
    if (connection) {
        g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
    }
    return connection != nullptr;
}

std::optional<std::string> addressFromSessionBus() {
    GErrorHolder error;
    gchar* session = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out());
    if (!session) {
        return std::nullopt;
    }
    GRef<GDBusConnection> bus(g_dbus_connection_new_for_address_sync(
        session,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out()));
    g_free(session);
    if (!bus) {
        return std::nullopt;
    }
    GVariant* reply = g_dbus_connection_call_sync(bus.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                                  "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, error.out());
    g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
    if (!reply) {
        return std::nullopt;
    }
    const gchar* address = nullptr;
    g_variant_get(reply, "(&s)", &address);
    std::optional<std::string> result;
    if (address && *address) {
        result = address;
    }
    g_variant_unref(reply);
    return result;
}

std::optional<std::string> addressFromXRoot() {
    auto display = X11Display::open();
    if (!display) {
        return std::nullopt;
    }
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<std::string> result;
    if (XGetWindowProperty(display->get(), display->root(), display->atom("AT_SPI_BUS"), 0, 1024, False,
                           XA_STRING, &type, &format, &count, &after, &data) == Success &&
        data && format == 8 && count > 0) {
        result = std::string(reinterpret_cast<char*>(data), count);
    }
    if (data) {
        XFree(data);
    }
    return result;
}

// libatspi aborts the process when it cannot reach the bus it looks up (its environment variable, then the
// X root window's property, then the session bus), so every address it might pick must answer first.
bool busAnswers() {
    if (const char* address = std::getenv("AT_SPI_BUS_ADDRESS"); address && *address) {
        return answers(address);
    }
    const auto fromSession = addressFromSessionBus();
    if (!fromSession || !answers(*fromSession)) {
        return false;
    }
    const auto fromRoot = addressFromXRoot();
    return !fromRoot || *fromRoot == *fromSession || answers(*fromRoot);
}

}  // namespace

bool AccessibilityBus::isReachable() {
    return busAnswers();
}

struct AccessibilityBus::Worker {
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    std::thread thread;
    // Worker thread only:
    bool connected = false;
    Clock::time_point lastAttempt{};

    ~Worker() {
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }

    // Always queued, never run on the caller's thread: g_main_context_invoke would run the job right
    // there while the worker has not yet taken the context. The jobs pass through a queue of our own, so
    // the hand-over is ordered by a mutex that race detectors see (GLib's own locking they cannot).
    void post(std::function<void()> job) {
        {
            std::lock_guard lock(jobsMutex);
            jobs.push_back(std::move(job));
        }
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(
            source,
            [](gpointer data) -> gboolean {
                static_cast<Worker*>(data)->runNextJob();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        g_source_attach(source, context);
        g_source_unref(source);
    }

    // One source per job: each runs the oldest job waiting.
    void runNextJob() {
        std::function<void()> job;
        {
            std::lock_guard lock(jobsMutex);
            if (jobs.empty()) {
                return;
            }
            job = std::move(jobs.front());
            jobs.pop_front();
        }
        job();
    }

    std::mutex jobsMutex;
    std::deque<std::function<void()>> jobs;

    // Connects on first use, and again later if the bus was not there yet.
    bool ensureConnected() {
        if (connected) {
            return true;
        }
        const auto now = Clock::now();
        if (lastAttempt != Clock::time_point{} && now - lastAttempt < std::chrono::seconds(5)) {
            return false;
        }
        lastAttempt = now;
        if (!busAnswers()) {
            return false;
        }
        // atspi_init hooks the bus onto the default main context, which Qt's thread iterates; move it onto
        // ours at once.
        const int status = atspi_init();
        atspi_set_main_context(context);
        atspi_set_timeout(kCallTimeoutMs, 0);
        connected = status == 0 || status == 1;
        if (!connected) {
            log::info("Vadavuv Kivo accessibility bus could not be initialised");
        }
        return connected;
    }

    void run() {
        g_main_context_push_thread_default(context);
        g_main_loop_run(loop);
        if (connected) {
            atspi_exit();
        }
        g_main_context_pop_thread_default(context);
    }
};

class AccessibleElement {
  public:
    AccessibleElement(AtspiAccessible* object, std::weak_ptr<AccessibilityBus::Worker> worker)
        : object_(object), worker_(std::move(worker)) {}
    ~AccessibleElement() {
        // The reference goes back on the thread that owns the library; once that thread is gone the
        // process is ending and the object is left to it.
        if (auto worker = worker_.lock()) {
            worker->post([object = object_] { g_object_unref(object); });
        }
    }
    AccessibleElement(const AccessibleElement&) = delete;
    AccessibleElement& operator=(const AccessibleElement&) = delete;
    AtspiAccessible* get() const { return object_; }

  private:
    AtspiAccessible* object_;
    std::weak_ptr<AccessibilityBus::Worker> worker_;
};

namespace {

struct Walk {
    int visited = 0;
    Clock::time_point deadline;
    bool exhausted() const { return visited > kMaxVisitedObjects || Clock::now() > deadline; }
};

// Depth first through what is showing; the application object itself is never "showing". With
// `activeWindowOnly` only the application's active top-level window is searched.
AtspiAccessible* findFocused(AtspiAccessible* node, bool isApplication, bool activeWindowOnly, Walk& walk) {
    ++walk.visited;
    if (walk.exhausted()) {
        return nullptr;
    }
    GRef<AtspiStateSet> states(atspi_accessible_get_state_set(node));
    if (!states) {
        return nullptr;
    }
    if (!isApplication) {
        if (atspi_state_set_contains(states.get(), ATSPI_STATE_FOCUSED)) {
            return static_cast<AtspiAccessible*>(g_object_ref(node));
        }
        if (!atspi_state_set_contains(states.get(), ATSPI_STATE_SHOWING) ||
            atspi_state_set_contains(states.get(), ATSPI_STATE_MANAGES_DESCENDANTS)) {
            return nullptr;
        }
    }
    GErrorHolder error;
    const int count = atspi_accessible_get_child_count(node, error.out());
    for (int i = 0; i < count && !error && !walk.exhausted(); ++i) {
        GErrorHolder childError;
        GRef<AtspiAccessible> child(atspi_accessible_get_child_at_index(node, i, childError.out()));
        if (!child) {
            if (childError && childError.message().find("NoReply") != std::string::npos) {
                return nullptr;  // a hung application: do not wait for each child in turn
            }
            continue;
        }
        if (isApplication && activeWindowOnly && !hasState(child.get(), ATSPI_STATE_ACTIVE)) {
            continue;
        }
        if (AtspiAccessible* found = findFocused(child.get(), false, false, walk)) {
            return found;
        }
    }
    return nullptr;
}

std::optional<FocusedElement> focusedElementOf(std::optional<int> pid,
                                               const std::shared_ptr<AccessibilityBus::Worker>& worker) {
    GRef<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop) {
        return std::nullopt;
    }
    GErrorHolder error;
    const int apps = atspi_accessible_get_child_count(desktop.get(), error.out());
    Walk walk{0, Clock::now() + kWalkDeadline};
    const int ownPid = static_cast<int>(::getpid());
    for (int i = 0; i < apps && !walk.exhausted(); ++i) {
        GRef<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
        if (!app) {
            continue;
        }
        GErrorHolder pidError;
        const int appPid = static_cast<int>(atspi_accessible_get_process_id(app.get(), pidError.out()));
        if (pidError || appPid == ownPid || (pid && appPid != *pid)) {
            continue;
        }
        // States come from libatspi's cache, which the state-change events that our loop dispatches keep
        // current. Turning the cache off is no option: its event handlers would then make calls of their
        // own from inside the D-Bus dispatch and deadlock.
        // Without the active window's process id, an application in the background that still reports a
        // focused field must not take the text: only the active window counts.
        GRef<AtspiAccessible> found(findFocused(app.get(), true, !pid, walk));
        if (!found) {
            continue;
        }
        FocusedElement result;
        result.isTerminal = atspi_accessible_get_role(found.get(), nullptr) == ATSPI_ROLE_TERMINAL;
        result.toolkit = takeString(atspi_accessible_get_toolkit_name(app.get(), nullptr));
        result.element = std::make_shared<AccessibleElement>(found.release(), worker);
        return result;
    }
    return std::nullopt;
}

struct DBusMessageUnref {
    void operator()(DBusMessage* message) const {
        if (message) {
            dbus_message_unref(message);
        }
    }
};
using DBusMessageRef = std::unique_ptr<DBusMessage, DBusMessageUnref>;

class DBusErrorHolder {
  public:
    DBusErrorHolder() { dbus_error_init(&error_); }
    ~DBusErrorHolder() { dbus_error_free(&error_); }
    DBusErrorHolder(const DBusErrorHolder&) = delete;
    DBusErrorHolder& operator=(const DBusErrorHolder&) = delete;
    DBusError* get() { return &error_; }

  private:
    DBusError error_;
};

// The application on the bus with this process id; none when it is not there.
AtspiAccessible* applicationWithPid(int pid) {
    GRef<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop) {
        return nullptr;
    }
    const int apps = atspi_accessible_get_child_count(desktop.get(), nullptr);
    for (int i = 0; i < apps; ++i) {
        GRef<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
        GErrorHolder error;
        if (app && static_cast<int>(atspi_accessible_get_process_id(app.get(), error.out())) == pid &&
            !error) {
            return app.release();
        }
    }
    return nullptr;
}

// A D-Bus ping of the object's application, which its connection answers whenever it dispatches messages
// at all; libatspi's caches cannot answer for it.
bool answersPing(AtspiAccessible* object) {
    const AtspiObject& base = object->parent;
    if (!base.app || !base.app->bus) {
        return true;  // gone from the bus: nothing to ask
    }
    DBusMessageRef ping(
        dbus_message_new_method_call(base.app->bus_name, base.path, DBUS_INTERFACE_PEER, "Ping"));
    if (!ping) {
        return true;
    }
    DBusErrorHolder error;
    DBusMessageRef reply(
        dbus_connection_send_with_reply_and_block(base.app->bus, ping.get(), kCallTimeoutMs, error.get()));
    // Any answer, an error included, shows that it runs.
    return reply || !(dbus_error_has_name(error.get(), DBUS_ERROR_NO_REPLY) ||
                      dbus_error_has_name(error.get(), DBUS_ERROR_TIMEOUT));
}

int characterCount(AtspiText* text) {
    GErrorHolder error;
    const int count = atspi_text_get_character_count(text, error.out());
    return error ? -1 : count;
}

std::optional<std::string> textBetween(AtspiText* text, int start, int end) {
    GErrorHolder error;
    gchar* got = atspi_text_get_text(text, start, end, error.out());
    if (error || !got) {
        g_free(got);
        return std::nullopt;
    }
    return takeString(got);
}

// Text offsets count code points in GTK and UTF-16 units in Qt; insert_text's length means bytes to GTK
// and UTF-16 units to Qt. A wrong length inserts a fragment, or in Qt junk read past the string's end,
// while still reporting success.
struct TextLengths {
    int bytes;
    int utf16;
    int codePoints;
};

TextLengths lengthsOf(const std::string& value) {
    const icu::UnicodeString unicode = text::fromUtf8(value);
    return {static_cast<int>(value.size()), unicode.length(), unicode.countChar32()};
}

// The toolkit's own unit first, then the others shortest first, since a short length at worst inserts a
// fragment that is undone.
std::vector<int> lengthGuesses(const TextLengths& lengths, const std::string& toolkit) {
    std::vector<int> rest{lengths.codePoints, lengths.utf16, lengths.bytes};
    std::vector<int> guesses;
    if (toolkit.find("gtk") != std::string::npos || toolkit.find("GTK") != std::string::npos) {
        guesses.push_back(lengths.bytes);
    } else if (toolkit.find("Qt") != std::string::npos || toolkit.find("qt") != std::string::npos) {
        guesses.push_back(lengths.utf16);
    }
    for (const int length : rest) {
        if (std::find(guesses.begin(), guesses.end(), length) == guesses.end()) {
            guesses.push_back(length);
        }
    }
    return guesses;
}

// Inserts at `at` and confirms by reading back; each guess of the length is checked and undone when it is
// wrong. Returns how far the text grew, in the field's own offsets.
std::optional<int> insertConfirmed(AtspiText* text, AtspiEditableText* editable, int at,
                                   const std::string& value, const std::string& toolkit) {
    const TextLengths lengths = lengthsOf(value);
    const int before = characterCount(text);
    if (before < 0) {
        return std::nullopt;
    }
    for (const int length : lengthGuesses(lengths, toolkit)) {
        GErrorHolder error;
        atspi_editable_text_insert_text(editable, at, value.c_str(), length, error.out());
        const int after = characterCount(text);
        if (after < 0) {
            return std::nullopt;
        }
        const int added = after - before;
        if (added <= 0) {
            continue;
        }
        // The text read back ends at a NUL, so junk beginning with one shows only in the count.
        if ((added == lengths.codePoints || added == lengths.utf16) &&
            textBetween(text, at, at + added) == value) {
            return added;
        }
        atspi_editable_text_delete_text(editable, at, at + added, nullptr);
        if (characterCount(text) != before) {
            return std::nullopt;  // could not undo cleanly: stop touching the field
        }
    }
    return std::nullopt;
}

bool insertInto(AtspiAccessible* object, const std::string& value) {
    if (!hasState(object, ATSPI_STATE_EDITABLE)) {
        return false;
    }
    GRef<AtspiText> text(atspi_accessible_get_text_iface(object));
    GRef<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(object));
    if (!text || !editable) {
        return false;
    }
    const int count = characterCount(text.get());
    if (count < 0) {
        return false;
    }
    int start = -1, end = -1;
    GErrorHolder error;
    if (atspi_text_get_n_selections(text.get(), error.out()) > 0) {
        if (AtspiRange* range = atspi_text_get_selection(text.get(), 0, nullptr)) {
            start = std::min(range->start_offset, range->end_offset);
            end = std::max(range->start_offset, range->end_offset);
            g_free(range);
        }
    }
    if (start < 0 || start > count || end > count) {
        const int caret = atspi_text_get_caret_offset(text.get(), nullptr);
        start = end = (caret >= 0 && caret <= count) ? caret : count;
    }
    std::string removed;
    if (end > start) {
        removed = textBetween(text.get(), start, end).value_or("");
        atspi_editable_text_delete_text(editable.get(), start, end, nullptr);
        if (characterCount(text.get()) != count - (end - start)) {
            return false;
        }
    }
    const std::string toolkit = takeString(atspi_accessible_get_toolkit_name(object, nullptr));
    if (value.empty()) {
        atspi_text_set_caret_offset(text.get(), start, nullptr);
        return true;
    }
    if (const auto added = insertConfirmed(text.get(), editable.get(), start, value, toolkit)) {
        atspi_text_set_caret_offset(text.get(), start + *added, nullptr);
        return true;
    }
    if (!removed.empty()) {
        // Put the user's selection back before the text goes another way.
        if (insertConfirmed(text.get(), editable.get(), start, removed, toolkit)) {
            atspi_text_set_selection(text.get(), 0, start, end, nullptr);
        }
    }
    return false;
}

}  // namespace

AccessibilityBus::AccessibilityBus() : worker_(std::make_shared<Worker>()) {
    // libatspi first hooks its connection onto GLib's default main context and only then onto ours. Qt's
    // GLib event dispatcher would run that context on the main thread and handle our bus traffic there, so
    // Qt is told to use its own dispatcher (it reads this when the application object is created).
    ::setenv("QT_NO_GLIB", "1", 0);
    worker_->thread = std::thread([worker = worker_] { worker->run(); });
}

AccessibilityBus::~AccessibilityBus() {
    // Queued behind the jobs already posted, so it cannot be lost before the loop starts. Each bus call
    // has a D-Bus timeout and each walk a deadline, so a hung application delays this only briefly.
    Worker* worker = worker_.get();
    worker->post([worker] { g_main_loop_quit(worker->loop); });
    worker->thread.join();
}

void AccessibilityBus::findFocusedElement(std::optional<int> pid,
                                          std::function<void(std::optional<FocusedElement>)> done) {
    std::weak_ptr<Worker> weak = worker_;
    worker_->post([weak, pid, done = std::move(done)] {
        auto worker = weak.lock();
        if (!worker || !worker->ensureConnected()) {
            done(std::nullopt);
            return;
        }
        done(focusedElementOf(pid, worker));
    });
}

void AccessibilityBus::insertText(std::shared_ptr<AccessibleElement> element, std::string text,
                                  std::shared_ptr<std::atomic<int>> claim, std::function<void(bool)> done) {
    worker_->post([element = std::move(element), text = std::move(text), claim = std::move(claim),
                   done = std::move(done)] {
        int waiting = 0;
        if (!element || !claim->compare_exchange_strong(waiting, 1)) {
            done(false);
            return;
        }
        done(insertInto(element->get(), text));
    });
}

void AccessibilityBus::grabFocus(std::shared_ptr<AccessibleElement> element, std::function<void(bool)> done) {
    worker_->post([element = std::move(element), done = std::move(done)] {
        if (!element) {
            done(false);
            return;
        }
        GRef<AtspiComponent> component(atspi_accessible_get_component_iface(element->get()));
        done(component && atspi_component_grab_focus(component.get(), nullptr));
    });
}

void AccessibilityBus::applicationAnswers(int pid, std::function<void(bool)> done) {
    std::weak_ptr<Worker> weak = worker_;
    worker_->post([weak, pid, done = std::move(done)] {
        auto worker = weak.lock();
        if (!worker || !worker->ensureConnected()) {
            done(true);
            return;
        }
        GRef<AtspiAccessible> application(applicationWithPid(pid));
        done(!application || answersPing(application.get()));
    });
}

void AccessibilityBus::selectedText(std::shared_ptr<AccessibleElement> element,
                                    std::function<void(std::optional<std::string>)> done) {
    worker_->post([element = std::move(element), done = std::move(done)] {
        GRef<AtspiText> text(element ? atspi_accessible_get_text_iface(element->get()) : nullptr);
        if (!text || atspi_text_get_n_selections(text.get(), nullptr) <= 0) {
            done(std::nullopt);
            return;
        }
        AtspiRange* range = atspi_text_get_selection(text.get(), 0, nullptr);
        std::optional<std::string> selected;
        if (range && range->end_offset != range->start_offset) {
            selected = textBetween(text.get(), std::min(range->start_offset, range->end_offset),
                                   std::max(range->start_offset, range->end_offset));
        }
        g_free(range);
        done(selected && !selected->empty() ? selected : std::nullopt);
    });
}

}  // namespace duzuruz
