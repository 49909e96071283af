#include "app/Application.hpp"

#include "app/AppDelegate.hpp"
#include "app/DebugTrace.hpp"
#include "app/DictationSession.hpp"
#include "app/HotkeyMonitor.hpp"
#include "app/RealPorts.hpp"
#include "app/ServerRecognizer.hpp"
#include "app/ShellPort.hpp"
#include "app/SingleInstance.hpp"
#include "app/TextInserter.hpp"
#include "core/Log.hpp"
#include "core/settings/Settings.hpp"
#include "core/storage/AppPaths.hpp"
#include "services/accessibility/AccessibilityBus.hpp"
#include "services/audio/AmbientAudioMeter.hpp"
#include "services/audio/AudioRecorder.hpp"
#include "services/clipboard/Clipboard.hpp"
#include "services/rewrite/HttpRewriteEngine.hpp"
#include "services/sound/SystemSounds.hpp"
#include "services/speech/SpeechModel.hpp"
#include "services/x11/X11Desktop.hpp"

#include <QGuiApplication>
#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <ostream>

namespace duzuruz {

namespace {

// SIGINT and SIGTERM become a byte on a socket the event loop watches, so the program ends from its own
// main thread, where a running recording can be cancelled cleanly.
int signalSocket[2] = {-1, -1};

void onTerminationSignal(int signal) {
    // A second signal ends the program the default way, should the clean end ever get stuck.
    std::signal(signal, SIG_DFL);
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalSocket[0], &byte, 1);
}

void installTerminationHandlers() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalSocket) != 0) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

int runApplication(std::ostream& /*out*/, std::ostream& err, const InterfaceHooks* hooks) {
    std::string problem;
    auto desktop = X11Desktop::open(&problem);
    if (!desktop) {
        err << "Vadavuv Kivo needs an X11 desktop session: " << problem << ".\n";
        return 1;
    }
    AudioRecorder::cleanupAbandonedRecordings();
    installTerminationHandlers();

    // Before Qt: it chooses Qt's event dispatcher (see AccessibilityBus).
    AccessibilityBus accessibility;
    int argc = 3;
    char arg0[] = "DuzuruzOzir", arg1[] = "-platform", arg2[] = "xcb";
    char* argv[] = {arg0, arg1, arg2, nullptr};
    std::unique_ptr<QGuiApplication> applicationObject = hooks && hooks->makeApplication
                                                             ? hooks->makeApplication(argc, argv)
                                                             : std::make_unique<QGuiApplication>(argc, argv);
    QGuiApplication& application = *applicationObject;
    SingleInstance instance;
    if (instance.askRunningInstanceToShow()) {
        return 0;  // the running program shows its window
    }
    QGuiApplication::setApplicationName("DuzuruzOzir");
    QGuiApplication::setApplicationDisplayName("Vadavuv Kivo");
    QGuiApplication::setQuitOnLastWindowClosed(false);

    SettingsStore store(AppPaths::settingsFile());
    Clipboard clipboard;
    TextInserter inserter({desktop.get(), &accessibility, &clipboard});
    AudioRecorder recorder;
    AmbientAudioMeter ambient;
    SystemSounds systemSounds;
    HttpRewriteEngine engine(RewriteServerConfig::fromSettings(store));
    HotkeyMonitor hotkeyMonitor(Settings::hotkey(store));

    RecorderOnPulse recorderPort(recorder);
    AmbientMeterOnPulse ambientPort(ambient);
    // The accurate pass goes to the user's transcription server when there is one; PocketSphinx keeps the
    // live captions and stands in when the server fails.
    ServerRecognizer recognizer(std::make_unique<PocketSphinxRecognizer>(Settings::locale(store)),
                                TranscriptionServerConfig::fromSettings(store), Settings::locale(store));
    // A check on the settings page reads the opt-in for a server elsewhere afresh, as the refusal asks the
    // user to set it by hand.
    recognizer.setRemoteOptIn(
        [&store] { return TranscriptionServerConfig::fromSettings(store).allowRemote; });
    DesktopDelivery delivery(inserter, clipboard);
    ThemeSounds sounds(systemSounds);
    RewriteServerOverHttp rewriteServer(engine, store);
    X11Shortcuts shortcuts;
    ForwardingHUD shellHUD;
    TracedHUD hud(shellHUD);

    int status = 0;
    {
        AppDelegate delegate(
            {.ports = {&recorderPort, &ambientPort, &recognizer, &delivery, &sounds, &hud},
             .store = store,
             .engine = engine,
             .supportDirectory = AppPaths::supportDirectory(),
             .hotkeyMonitor = &hotkeyMonitor,
             .requestMicrophoneAccess = [] { return AudioRecorder::requestMicrophoneAccess(); },
             .isAccessibilityTrusted =
                 [] {
                     // No per-program grant on Linux: delivery into fields works where the
                     // accessibility bus answers.
                     return AccessibilityBus::isReachable();
                 },
             .rewriteServer = &rewriteServer,
             .speechServer = &recognizer,
             .shortcuts = &shortcuts,
             .installedSpeechLocales = [] { return installedSpeechLocales(); }});

        std::unique_ptr<ShellPort> shell;
        if (hooks && hooks->makeShell) {
            shell = hooks->makeShell(delegate);
            shellHUD.setTarget(&shell->hud());
            delegate.setShell(shell.get());
        }
        instance.listen([&delegate] { delegate.applicationShouldHandleReopen(); });

        // Frames come from the audio threads; the delegate's event queue brings them to the main thread.
        QObject* context = &delegate.dictation();
        auto frames = [context, &delegate](const char* source) {
            return [context, &delegate, source](float level, const WaveformFrame& frame) {
                postTo(context, [&delegate, source, level, frame] {
                    delegate.dictation().updateAudioVisualFrame(level, frame, source);
                });
            };
        };
        recorder.setOnVisualFrame(frames("recording"));
        ambient.setOnVisualFrame(frames("ambient"));

        QSocketNotifier terminate(signalSocket[1], QSocketNotifier::Read);
        QObject::connect(&terminate, &QSocketNotifier::activated, &application, [&] {
            log::info("Vadavuv Kivo is quitting");
            delegate.applicationWillTerminate();
            engine.abandonRequests();
            recognizer.abandonRequests();
            QCoreApplication::quit();
        });
        terminate.setEnabled(signalSocket[1] >= 0);

        if (const auto keyProblem = delegate.applicationDidFinishLaunching()) {
            err << "The dictation key cannot be watched: " << *keyProblem << '\n';
        }
        status = QGuiApplication::exec();
        // However the loop ended (a signal, Quit in the menu), a rewrite still waiting on the model must not
        // keep the program alive for the request's timeout.
        delegate.applicationWillTerminate();
        engine.abandonRequests();
        recognizer.abandonRequests();
        recorder.setOnVisualFrame({});
        ambient.setOnVisualFrame({});
        delegate.setShell(nullptr);
        shellHUD.setTarget(nullptr);
    }
    return status;
}

}  // namespace duzuruz
