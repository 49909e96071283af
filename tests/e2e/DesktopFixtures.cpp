/*
 * Sets up one desktop per test process, where this process runs as a Qt application and the text
 * inserter is wired to the X11, accessibility and clipboard services. It also drives helper
 * processes (a text field, a clipboard peer) over a line protocol: each command is sent, then
 * answered by waiting for a line with a known prefix. While waiting, the Qt event loop is pumped,
 * so this process keeps serving the desktop meanwhile. captureFrontmost and deliver turn the
 * inserter's callback-based calls into blocking ones by pumping until the callback has run.
 */
#include "DesktopFixtures.hpp"

#include "core/Log.hpp"

#include <QCoreApplication>
#include <QEventLoop>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>

namespace duzuruz::test {

using namespace std::chrono_literals;

Desktop& Desktop::get() {
    static Desktop desktop;
    return desktop;
}

// desktop_ is set in the member list, so the test desktop exists before the body creates the Qt
// application that connects to it through xcb.
Desktop::Desktop() : desktop_(std::make_unique<TestDesktop>()) {
    // The program's log lines explain a failing delivery.
    log::setSink(
        [](std::string_view line) { std::fprintf(stderr, "log: %.*s\n", int(line.size()), line.data()); });
    accessibility_ = std::make_unique<AccessibilityBus>();
    // QGuiApplication keeps references to argc and argv, so they are static to outlive it; argc
    // counts the three arguments, and argv ends with a null pointer.
    static int argc = 3;
    static char arg0[] = "desktop_e2e_tests", arg1[] = "-platform", arg2[] = "xcb";
    static char* argv[] = {arg0, arg1, arg2, nullptr};
    application_ = std::make_unique<QGuiApplication>(argc, argv);
    x11_ = X11Desktop::open();
    if (!x11_) {
        throw std::runtime_error("cannot open the test display");
    }
    clipboard_ = std::make_unique<Clipboard>();
    // The inserter holds raw pointers to services owned here; it is declared last, so it is
    // destroyed before them.
    inserter_ = std::make_unique<TextInserter>(
        TextInserter::Services{x11_.get(), accessibility_.get(), clipboard_.get()});
}

void pump() {
    // Handles pending events for at most 10 ms per call, so polling loops stay responsive.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// done is tested before the deadline, so a condition that already holds returns true even with a
// zero timeout.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        pump();
    }
    return true;
}

std::string jsonString(const std::string& text) {
    // Produces a quoted, escaped JSON literal for the helpers' commands, e.g. a"b becomes "a\"b".
    return nlohmann::json(text).dump();
}

TextField::TextField(Toolkit toolkit, bool accessible) : toolkit_(toolkit) {
    std::map<std::string, std::string> environment;
    if (!accessible) {
        environment["NO_AT_BRIDGE"] = "1";
    }
    if (toolkit == Toolkit::gtk) {
        process_ = std::make_unique<ChildProcess>(
            "/usr/bin/python3", std::vector<std::string>{std::string(DUZURUZ_FIXTURES) + "/gtk_field.py"},
            environment);
    } else {
        environment["QT_QPA_PLATFORM"] = "xcb";
        if (accessible) {
            environment["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
        }
        process_ = std::make_unique<ChildProcess>(DUZURUZ_QT_FIELD, std::vector<std::string>{}, environment);
    }
    // The helper prints READY once its field has focus; pumping lets it reach this process's
    // desktop meanwhile.
    if (!process_->waitFor("READY", 20s, pump)) {
        throw std::runtime_error("the text field did not come up focused");
    }
}

std::string TextField::ask(const std::string& command, const std::string& answerPrefix) {
    process_->send(command);
    const auto line = process_->waitFor(answerPrefix, 10s, pump);
    if (!line) {
        throw std::runtime_error("the text field did not answer " + command);
    }
    // Strips the prefix, e.g. TEXT ["ab"] with prefix "TEXT " returns ["ab"].
    return line->substr(answerPrefix.size());
}

std::string TextField::text() {
    const auto parsed = nlohmann::json::parse(ask("text", "TEXT "));
    // The Qt helper answers a JSON array whose first element is the text; the GTK one answers a
    // bare JSON string.
    return toolkit_ == Toolkit::qt ? parsed.at(0).get<std::string>() : parsed.get<std::string>();
}

void TextField::set(const std::string& text) {
    ask("set " + jsonString(text), "OK");
}

// Example: select(2, 5) sends "select 2 5" to GTK and "select 2 3" to Qt.
void TextField::select(int start, int end) {
    // GTK takes a range, Qt a start and a length.
    ask("select " + std::to_string(start) + " " + std::to_string(toolkit_ == Toolkit::qt ? end - start : end),
        "OK");
}

void TextField::setReadOnly() {
    ask("readonly", "OK");
}

void TextField::claimFocus() {
    ask("claim-focus", "OK");
}

// The Qt field binary without a window, on xcb, so it shares this display's clipboard.
ClipboardPeer::ClipboardPeer() : process_(DUZURUZ_QT_FIELD, {"--no-window"}, {{"QT_QPA_PLATFORM", "xcb"}}) {
    if (!process_.waitFor("READY", 20s, pump)) {
        throw std::runtime_error("the clipboard peer did not start");
    }
}

void ClipboardPeer::setImageAndText(const std::string& text) {
    process_.send("clipboard-set-image-and-text " + jsonString(text));
    // Returns once OK arrives or after 10 s, without checking which.
    process_.waitFor("OK", 10s, pump);
}

void ClipboardPeer::setText(const std::string& text) {
    process_.send("clipboard-set-text " + jsonString(text));
    process_.waitFor("OK", 10s, pump);
}

std::map<std::string, std::string> ClipboardPeer::read() {
    process_.send("clipboard-read");
    const auto line = process_.waitFor("CLIPBOARD ", 15s, pump);
    if (!line) {
        throw std::runtime_error("the clipboard peer did not answer");
    }
    std::map<std::string, std::string> formats;
    // Skips "CLIPBOARD ", which is 10 characters; the rest maps each MIME type to base64, decoded
    // here to raw bytes.
    const auto parsed = nlohmann::json::parse(line->substr(10));
    for (const auto& [format, base64] : parsed.items()) {
        formats[format] =
            QByteArray::fromBase64(QByteArray::fromStdString(base64.get<std::string>())).toStdString();
    }
    return formats;
}

std::optional<TextInserter::Target> captureFrontmost() {
    auto& inserter = Desktop::get().inserter();
    bool captured = false;
    std::optional<TextInserter::Target> target;
    // captured separates "the callback ran with no target" from "the callback has not run"; both
    // leave target empty.
    inserter.captureTarget(inserter.frontmostApplication(), [&](std::optional<TextInserter::Target> t) {
        target = std::move(t);
        captured = true;
    });
    EXPECT_TRUE(pumpUntil([&] { return captured; }));
    return target;
}

TextInserter::Result deliver(const std::string& text, const std::optional<TextInserter::Target>& target) {
    std::optional<TextInserter::Result> result;
    int completions = 0;
    // The callback may run later from the event loop, so result and completions are captured by
    // reference and read after pumping.
    Desktop::get().inserter().insert(text, target, [&](TextInserter::Result r) {
        result = r;
        ++completions;
    });
    EXPECT_TRUE(pumpUntil([&] { return result.has_value(); }));
    pumpUntil([] { return false; }, 100ms);  // a second completion would show up here
    EXPECT_EQ(completions, 1);
    // Returns copied when no result came within the timeout, after the expectation above has
    // already failed.
    return result.value_or(TextInserter::Result::copied);
}

}  // namespace duzuruz::test
