/*
 * Builds the dictation program's published state and working parts from the injected dependencies,
 * then routes user actions and dictation-key events to them. The constructor loads stored settings
 * and server addresses into SettingsState, creates ResultPipeline and DictationSession over one
 * shared ControllerContext, and creates TransformManager, whose callbacks share the session's
 * status and error. Blocking work (permission questions, server probes, listing speech models,
 * writing the autostart entry) runs on SerialWorkers, and each answer comes back through postTo to
 * update state. Counters let a late answer be dropped once a newer request has begun, and
 * remembered texts let each source clear only the status or error it set itself.
 */
#include "app/AppDelegate.hpp"

#include "app/DebugTrace.hpp"
#include "app/DesktopSettings.hpp"
#include "app/DictationSession.hpp"
#include "app/HistoryState.hpp"
#include "app/HotkeyMonitor.hpp"
#include "app/LiveTranscriptModel.hpp"
#include "app/ResultPipeline.hpp"
#include "app/SerialWorker.hpp"
#include "app/SessionState.hpp"
#include "app/SettingsState.hpp"
#include "app/ShellPort.hpp"
#include "app/TransformManager.hpp"
#include "app/VisualState.hpp"
#include "core/Log.hpp"
#include "core/history/HistoryStore.hpp"
#include "core/profile/VoiceProfile.hpp"
#include "core/session/ResultRules.hpp"
#include "core/settings/Autostart.hpp"
#include "core/settings/Settings.hpp"
#include "core/text/Unicode.hpp"
#include "services/rewrite/HttpRewriteEngine.hpp"
#include "services/speech/TranscriptionServer.hpp"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <cstdlib>

namespace duzuruz {

namespace {

// Decodes the UTF-8, trims with text::trimWhiteSpace and re-encodes, so whitespace is judged on
// decoded text rather than byte by byte.
std::string trimmed(const std::string& text) {
    return text::toUtf8(text::trimWhiteSpace(text::fromUtf8(text)));
}

// What the user typed as a server's address, in the form requests use; blank means `whenBlank`.
std::string normalisedEndpoint(const std::string& typed,
                               const std::string& whenBlank = RewriteServerConfig{}.endpoint) {
    std::string endpoint = trimmed(typed);
    if (endpoint.empty()) {
        return whenBlank;
    }
    // scheme is the index where "://" starts; the loop below uses it so it never trims into the
    // scheme.
    size_t scheme = endpoint.find("://");
    if (scheme == std::string::npos) {
        endpoint = "http://" + endpoint;  // "localhost:8080/v1" is what people type
        // The index of "://" in the prefixed text, since "http" is four characters long.
        scheme = 4;
    }
    while (endpoint.size() > scheme + 3 && endpoint.back() == '/') {
        endpoint.pop_back();
    }
    return endpoint;
}

// Default for Dependencies::findExecutable: an empty path from QStandardPaths::findExecutable
// means not found and becomes nullopt.
std::optional<std::string> findOnPath(const std::string& name) {
    const QString path = QStandardPaths::findExecutable(QString::fromStdString(name));
    return path.isEmpty() ? std::nullopt : std::optional(path.toStdString());
}

// Default for Dependencies::startDetached: converts the arguments to a QStringList and reports
// whether QProcess::startDetached started the program, without waiting for it.
bool startProgram(const std::string& program, const std::vector<std::string>& arguments) {
    QStringList list;
    for (const auto& argument : arguments) {
        list << QString::fromStdString(argument);
    }
    return QProcess::startDetached(QString::fromStdString(program), list);
}

}  // namespace

// Members are initialised in their declaration order in the header, so d_ is filled before
// historyStore_ reads d_.supportDirectory, and autostartEnvironment_ before autostartFile_ is
// derived from it.
AppDelegate::AppDelegate(Dependencies dependencies)
    : d_(std::move(dependencies)),
      session_(std::make_unique<SessionState>()),
      history_(std::make_unique<HistoryState>()),
      settings_(std::make_unique<SettingsState>()),
      visuals_(std::make_unique<VisualState>()),
      live_(std::make_unique<LiveTranscriptModel>()),
      historyStore_(std::make_unique<HistoryStore>(d_.supportDirectory)),
      permissionWorker_(std::make_unique<SerialWorker>()),
      settingsWorker_(std::make_unique<SerialWorker>()),
      autostartEnvironment_(autostart::processEnvironment()),
      autostartFile_(autostart::entryFile(autostartEnvironment_)) {
    // A blank rewrite address falls back to RewriteServerConfig's default, while the speech
    // address below falls back to empty, which turns the transcription server off.
    const RewriteServerConfig server = RewriteServerConfig::fromSettings(d_.store);
    const std::string endpoint = normalisedEndpoint(server.endpoint);
    const std::string model = trimmed(server.model);
    if (d_.rewriteServer) {
        d_.rewriteServer->configure(endpoint, model);
    }
    const TranscriptionServerConfig speech = TranscriptionServerConfig::fromSettings(d_.store);
    const std::string speechEndpoint = normalisedEndpoint(speech.endpoint, "");
    const std::string speechModel = trimmed(speech.model);
    if (d_.speechServer) {
        d_.speechServer->configure(speechEndpoint, speechModel);
    }
    // The file decides: the user may have removed it, or the desktop's start-up tool turned it off.
    const bool startsAtLogin = autostart::isOn(autostartFile_);
    // The store is corrected to match the file, so the switch and the stored setting both follow
    // what is really on disk.
    if (Settings::startAtLogin(d_.store) != startsAtLogin) {
        Settings::setStartAtLogin(d_.store, startsAtLogin);
    }
    settings_->update([&](SettingsState::Values& v) {
        v.hotkey = Settings::hotkey(d_.store);
        v.localeID = Settings::locale(d_.store);
        v.saveHistory = Settings::saveHistory(d_.store);
        v.outputMode = Settings::outputMode(d_.store);
        v.autoPaste = Settings::autoPaste(d_.store);
        v.autoCopy = Settings::autoCopy(d_.store);
        v.startAtLogin = startsAtLogin;
        v.voiceProfile = VoiceProfileStore::load(d_.store);
        v.rewriteEndpoint = endpoint;
        v.rewriteModel = model;
        v.speechEndpoint = speechEndpoint;
        v.speechModel = speechModel;
        // An empty speech address starts as off; any other starts as unknown until
        // checkSpeechServer probes it.
        v.speechServer.phase =
            speechEndpoint.empty() ? SpeechServerStatus::Phase::off : SpeechServerStatus::Phase::unknown;
    });
    // The context holds references into this object's members, which is why the destructor resets
    // the parts built on it before those members go.
    const ControllerContext context{d_.ports, *session_, *history_,      *settings_, *visuals_,
                                    *live_,   d_.store,  *historyStore_, d_.engine,  d_.supportDirectory};
    // results_ is made first because DictationSession takes a reference to it.
    results_ = std::make_unique<ResultPipeline>(context);
    dictation_ = std::make_unique<DictationSession>(context, *results_);
    transforms_ =
        std::make_unique<TransformManager>(*d_.ports.delivery, *d_.ports.sounds, d_.engine, d_.shortcuts);
    // Wiring needs transforms_ to exist, so it follows its creation.
    wireTransforms();
    traceChanges();
}

// Order matters: transforms and workers are reset before the parts their jobs call into; the
// hotkey monitor is not owned here and its callbacks capture this, so they are cleared; dictation_
// goes before results_, the pipeline it was built over.
AppDelegate::~AppDelegate() {
    transforms_.reset();  // its shortcuts released, what it still had under way dropped
    permissionWorker_.reset();
    settingsWorker_.reset();
    autostartWorker_.reset();  // finishes a change the user made
    if (d_.hotkeyMonitor) {
        d_.hotkeyMonitor->stopMonitoring();
        d_.hotkeyMonitor->onStart = nullptr;
        d_.hotkeyMonitor->onStop = nullptr;
        d_.hotkeyMonitor->onCancel = nullptr;
        d_.hotkeyMonitor->onHandsFreeChange = nullptr;
    }
    dictation_.reset();
    results_.reset();
}

// Recording and processing are the states in which a dictation owns the status text and the
// clipboard, so selection transforms are held back then.
bool AppDelegate::dictationUnderWay() const {
    const UIState state = session_->uiState();
    return state == UIState::recording || state == UIState::processing;
}

// A dictation and the selection transforms share the status text, which the views show while a dictation
// is processed, and both deliver through the clipboard: the shortcuts do nothing while a dictation is under
// way, a transform's text gives way when one begins, and a transform only ever clears what it wrote.
void AppDelegate::wireTransforms() {
    // Shortcuts do nothing while a dictation records or is processed.
    transforms_->mayStart = [this] { return !dictationUnderWay(); };
    // Tells the transform manager whether the dictation key is currently Hotkey::rightOption.
    transforms_->rightAltIsDictationKey = [this] { return settings_->hotkey() == Hotkey::rightOption; };
    // A text means a transform run started or moved on; nullopt means it ended, and then only a
    // status still equal to the one it set is cleared.
    transforms_->onStatus = [this](std::optional<std::string> text) {
        if (text) {
            // A new run: the last one's failure is old news; other problems stay.
            if (transformError_ && session_->lastError() == transformError_) {
                session_->setLastError(std::nullopt);
            }
            transformError_.reset();
            // During a dictation the text is neither shown nor remembered, so the ending nullopt
            // later clears nothing of the dictation's.
            if (!dictationUnderWay()) {
                transformStatus_ = text;
                session_->setTransformStatus(std::move(text));
            }
            return;
        }
        if (transformStatus_ && session_->transformStatus() == transformStatus_) {
            session_->setTransformStatus(std::nullopt);
        }
        transformStatus_.reset();
    };
    // Remembered so the next run's first status can withdraw this error, but only while it is
    // still the session's last error.
    transforms_->onError = [this](const std::string& error) {
        transformError_ = error;
        session_->setLastError(error);
    };
    // When a dictation starts while a transform's status is remembered, the status is dropped;
    // transformStatus_ is reset even if another text has replaced it, so nothing later clears that
    // other text.
    connect(session_.get(), &SessionState::changed, this, [this] {
        if (transformStatus_ && dictationUnderWay()) {
            const bool shown = session_->transformStatus() == transformStatus_;
            transformStatus_.reset();
            if (shown) {
                session_->setTransformStatus(std::nullopt);
            }
        }
    });
}

// Only with debug tracing on: writes a line whenever the UI state or the last error changes,
// comparing with traced copies because SessionState::changed fires for any change.
void AppDelegate::traceChanges() {
    if (!debugTrace::enabled()) {
        return;
    }
    connect(session_.get(), &SessionState::changed, this, [this] {
        if (session_->uiState() != tracedState_) {
            tracedState_ = session_->uiState();
            debugTrace::line("state " + std::string(name(tracedState_)));
        }
        if (session_->lastError() != tracedError_) {
            tracedError_ = session_->lastError();
            // A cleared or empty error updates the traced copy without writing a line.
            if (tracedError_ && !tracedError_->empty()) {
                debugTrace::line("error " + *tracedError_);
            }
        }
    });
}

void AppDelegate::setShell(ShellPort* shell) {
    shell_ = shell;
    // Captures the pointer given here rather than reading shell_; a null shell makes the surface
    // count as hidden.
    dictation_->isSurfaceVisible = [shell] { return shell && shell->isSurfaceVisible(); };
}

std::optional<std::string> AppDelegate::applicationDidFinishLaunching() {
    // Loads the saved history into the published state before any window shows it.
    history_->setEntries(historyStore_->entries());
    if (shell_) {
        shell_->createStatusItem();  // without a tray the main window is the way in
    }
    visuals_->requestIconRedraw(true);
    refreshPermissions();
    std::optional<std::string> problem;
    if (d_.hotkeyMonitor) {
        // The callbacks are set before monitoring starts, and the destructor clears them again.
        d_.hotkeyMonitor->onStart = [this] { hotkeyStart(); };
        d_.hotkeyMonitor->onStop = [this] { hotkeyStop(); };
        d_.hotkeyMonitor->onCancel = [this] { hotkeyCancel(); };
        d_.hotkeyMonitor->onHandsFreeChange = [this](bool on) { hotkeyHandsFreeChanged(on); };
        problem = d_.hotkeyMonitor->startMonitoring();
        // keyWatched_ is true only when monitoring started without a problem; it decides below
        // whether "listening" is traced.
        keyWatched_ = !problem;
    }
    transforms_->startMonitoring();  // a problem reaches lastError through onError...
    if (problem) {
        session_->setLastError(*problem);  // ...unless the dictation key has one, which matters more
    }
    if (shell_) {
        shell_->showMainWindow();
    }
    // Model loading answers through this callback; a model problem replaces any key problem
    // already in lastError.
    dictation_->prepareRecognizer([this](std::optional<std::string> modelProblem) {
        if (modelProblem) {
            session_->setLastError(*modelProblem);
        } else if (keyWatched_) {
            debugTrace::line("listening");
        }
    });
    results_->refreshVoiceProfileIfDue();
    // Only the dictation key's problem is returned; model and transform problems go to lastError.
    return problem;
}

void AppDelegate::applicationShouldHandleReopen() {
    if (shell_) {
        shell_->showMainWindow();
    }
}

void AppDelegate::applicationWillTerminate() {
    // Either the session's own flag or the published state saying recording is enough to cancel.
    if (dictation_->isRecording() || session_->uiState() == UIState::recording) {
        dictation_->cancelRecording();
    }
    dictation_->stopAmbientMeter();
    transforms_->stopMonitoring();
}

void AppDelegate::refreshPermissions() {
    // Both questions can block (a bus or a sound server that is slow to answer): asked off this thread.
    permissionWorker_->post(
        [this, askAccessibility = d_.isAccessibilityTrusted, askMicrophone = d_.requestMicrophoneAccess] {
            const bool trusted = askAccessibility();
            const bool microphone = askMicrophone();
            // The answers are applied back through postTo, together with the follow-ups that
            // depend on them.
            postTo(this, [this, trusted, microphone] {
                // Previous values are read before the update so the follow-ups below run only on a
                // change from false to true.
                const bool wasTrusted = settings_->axTrusted();
                const bool hadMicrophone = settings_->micAuthorized();
                settings_->update([&](SettingsState::Values& v) {
                    v.axTrusted = trusted;
                    v.micAuthorized = microphone;
                });
                // Newly granted accessibility: monitoring that is already on is started again so
                // the key can take effect.
                if (trusted && !wasTrusted && d_.hotkeyMonitor && d_.hotkeyMonitor->isMonitoring()) {
                    d_.hotkeyMonitor->startMonitoring();
                }
                // The ambient meter needs the microphone, so it starts once access turns from
                // denied to granted.
                if (microphone && !hadMicrophone) {
                    dictation_->startAmbientMeterIfPossible();
                }
            });
        });
}

void AppDelegate::hotkeyStart() {
    // A zero-delay single shot with this as context runs on a later turn of the main loop and is
    // dropped if this object is destroyed first.
    QTimer::singleShot(0, this, [this] {
        // The recording HUD is shown only when the dictation key is Right Alt.
        if (settings_->hotkey() == Hotkey::rightOption) {
            d_.ports.hud->showRecording();
        }
        dictation_->startRecording();
    });
}

void AppDelegate::hotkeyStop() {
    QTimer::singleShot(0, this, [this] {
        d_.ports.hud->hide();
        dictation_->stopAndTranscribe();
    });
}

void AppDelegate::hotkeyCancel() {
    QTimer::singleShot(0, this, [this] {
        d_.ports.hud->hide();
        dictation_->cancelRecording();
    });
}

void AppDelegate::hotkeyHandsFreeChanged(bool on) {
    QTimer::singleShot(0, this, [this, on] {
        // Leaving hands-free hides the HUD before the state changes; entering it plays a pop after
        // the icon redraw is requested.
        if (!on) {
            d_.ports.hud->hide();
        }
        session_->setHandsFree(on);
        visuals_->requestIconRedraw(true);
        if (on) {
            d_.ports.sounds->play(SystemSound::pop);
        }
    });
}

void AppDelegate::setHotkey(Hotkey key) {
    Settings::setHotkey(d_.store, key);
    // Compared with the published value before the update, so monitoring is restarted only when
    // the key really differs.
    const bool changed = settings_->hotkey() != key;
    settings_->update([key](SettingsState::Values& v) { v.hotkey = key; });
    if (d_.hotkeyMonitor) {
        d_.hotkeyMonitor->setHotkey(key);
        // Right Alt and fn are watched by different sources.
        if (changed && d_.hotkeyMonitor->isMonitoring()) {
            // A problem from the restart goes to lastError, since nothing returns it to the caller
            // here.
            if (auto problem = d_.hotkeyMonitor->startMonitoring()) {
                session_->setLastError(*problem);
            }
        }
    }
}

void AppDelegate::setLocale(const std::string& identifier) {
    Settings::setLocale(d_.store, identifier);
    // The locale is read back from the store rather than taken from identifier, so the published
    // value is what Settings::locale returns.
    settings_->update([&](SettingsState::Values& v) { v.localeID = Settings::locale(d_.store); });
    dictation_->setLocale(settings_->localeID());
    // Republishes the supported list so the newly chosen locale appears in it even without an
    // installed model.
    publishSupportedLocales();
}

void AppDelegate::setSaveHistory(bool on) {
    Settings::setSaveHistory(d_.store, on);
    settings_->update([on](SettingsState::Values& v) { v.saveHistory = on; });
    // Turning history on asks the pipeline to save its recent entries and maybe refresh the voice
    // profile; turning it off only records the setting.
    if (on) {
        results_->saveRecentEntries();
        results_->refreshVoiceProfileIfDue();
    }
}

void AppDelegate::setOutputMode(OutputMode mode) {
    Settings::setOutputMode(d_.store, mode);
    // Read before the update so the current speech is rendered again only when the mode really
    // changes.
    const OutputMode previous = settings_->outputMode();
    settings_->update([mode](SettingsState::Values& v) { v.outputMode = mode; });
    if (previous != mode) {
        results_->transformCurrentSpeech(mode);
    }
}

void AppDelegate::setAutoPaste(bool on) {
    Settings::setAutoPaste(d_.store, on);
    settings_->update([on](SettingsState::Values& v) { v.autoPaste = on; });
}

void AppDelegate::setAutoCopy(bool on) {
    Settings::setAutoCopy(d_.store, on);
    settings_->update([on](SettingsState::Values& v) { v.autoCopy = on; });
}

SerialWorker& AppDelegate::autostartWorker() {
    if (!autostartWorker_) {
        // Made on first use with AtExit::finish, so queued autostart writes are completed when the
        // worker is destroyed.
        autostartWorker_ = std::make_unique<SerialWorker>(SerialWorker::AtExit::finish);
    }
    return *autostartWorker_;
}

void AppDelegate::setStartAtLogin(bool on) {
    // Each call takes a new change number; startAtLoginFound ignores answers carrying an older
    // one.
    const std::uint64_t change = ++startAtLoginChange_;
    settings_->update([on](SettingsState::Values& v) { v.startAtLogin = on; });
    // The executable path is read here and copied into the job, along with the file and
    // environment, so the job reads only these copies and d_.store.
    const std::string executable =
        QCoreApplication::instance() ? QCoreApplication::applicationFilePath().toStdString() : std::string();
    autostartWorker().post(
        [this, on, change, executable, file = autostartFile_, env = autostartEnvironment_] {
            std::string error;
            bool done = false;
            // An exception from writing is turned into the error text, handled like a reported
            // failure.
            try {
                done = on ? autostart::turnOn(file, autostart::entryText(executable, env), &error)
                          : autostart::turnOff(file, &error);
            } catch (const std::exception& e) {
                error = e.what();
            }
            // The file is read back whatever the outcome, so the store and the switch follow the
            // file, not the request.
            const bool found = autostart::isOn(file);
            Settings::setStartAtLogin(d_.store, found);
            // failure is set only when the write did not succeed; its text may be empty if no
            // error was written.
            postTo(this, [this, on, change, found, failure = done ? std::nullopt : std::optional(error)] {
                if (failure) {
                    const std::string message = std::string(on ? "Could not turn on start at login: "
                                                               : "Could not turn off start at login: ") +
                                                *failure;
                    log::info(message);
                    startAtLoginError_ = message;
                    session_->setLastError(message);
                } else if (startAtLoginError_) {
                    if (session_->lastError() == startAtLoginError_) {
                        session_->setLastError(std::nullopt);
                    }
                    startAtLoginError_.reset();
                }
                // Runs after both branches, so the switch shows the file's state even after a
                // failure, unless a newer change is under way.
                startAtLoginFound(change, found);
            });
        });
}

void AppDelegate::refreshStartAtLogin() {
    // Takes the current change number without incrementing it, so a setStartAtLogin made meanwhile
    // makes this answer stale.
    autostartWorker().post([this, change = startAtLoginChange_, file = autostartFile_] {
        const bool found = autostart::isOn(file);
        if (Settings::startAtLogin(d_.store) != found) {
            Settings::setStartAtLogin(d_.store, found);
        }
        postTo(this, [this, change, found] { startAtLoginFound(change, found); });
    });
}

void AppDelegate::startAtLoginFound(std::uint64_t change, bool on) {
    // For example, on (change 1) then off (change 2): the answer for change 1 arrives while
    // startAtLoginChange_ is 2 and is skipped.
    if (change != startAtLoginChange_) {
        return;  // the switch already shows a newer choice, whose own answer follows
    }
    settings_->update([on](SettingsState::Values& v) { v.startAtLogin = on; });
}

void AppDelegate::replaceConfidenceIssue(const ConfidenceIssue& issue, const std::string& replacement) {
    results_->replaceConfidenceIssue(issue, replacement);
}
void AppDelegate::stageCurrentPromptEdit(const std::string& text) {
    results_->stageCurrentPromptEdit(text);
}
void AppDelegate::transformSpeechEntry(const std::string& id, OutputMode mode) {
    results_->transformSpeechEntry(id, mode);
}
void AppDelegate::copyTranscriptSurface() {
    results_->copyTranscriptSurface();
}
void AppDelegate::copyText(const std::string& text) {
    // Blank text is not put on the clipboard.
    if (!ResultRules::isBlank(text)) {
        d_.ports.delivery->copy(text);
    }
}
void AppDelegate::clearReadyPrompt() {
    results_->clearReadyPrompt();
}

void AppDelegate::setRewriteEndpoint(const std::string& url) {
    // A blank input yields RewriteServerConfig's default, which is configured and published now
    // even though the stored key is removed below.
    const std::string endpoint = normalisedEndpoint(url);
    if (trimmed(url).empty()) {
        d_.store.remove(RewriteServerConfig::kEndpointKey);  // a later default applies too
    } else {
        d_.store.set(RewriteServerConfig::kEndpointKey, endpoint);
    }
    changeRewriteServer(endpoint, settings_->values().rewriteModel);
}

void AppDelegate::setRewriteModel(const std::string& name) {
    const std::string model = trimmed(name);
    if (model.empty()) {
        d_.store.remove(RewriteServerConfig::kModelKey);
    } else {
        d_.store.set(RewriteServerConfig::kModelKey, model);
    }
    changeRewriteServer(settings_->values().rewriteEndpoint, model);
}

// Configures the server on every call, even when nothing published changes, and only then returns
// early if both values match.
void AppDelegate::changeRewriteServer(const std::string& endpoint, const std::string& model) {
    if (d_.rewriteServer) {
        d_.rewriteServer->configure(endpoint, model);
    }
    const auto& current = settings_->values();
    if (endpoint == current.rewriteEndpoint && model == current.rewriteModel) {
        return;
    }
    const bool endpointChanged = endpoint != current.rewriteEndpoint;
    // A status other than unknown is on the page, so it has to be refreshed for the new choice.
    const bool wasChecked = current.rewriteServer.phase != SettingsState::RewriteServerStatus::Phase::unknown;
    ++rewriteCheck_;  // what is under way describes the old server
    settings_->update([&](SettingsState::Values& v) {
        v.rewriteEndpoint = endpoint;
        v.rewriteModel = model;
        if (endpointChanged) {
            // A new address clears the status and the model list; a model change alone keeps them
            // until the recheck.
            v.rewriteServer = {};
        }
    });
    // A status the page shows must describe the server and model now chosen.
    if (wasChecked) {
        checkRewriteServer();
    }
}

void AppDelegate::checkRewriteServer() {
    using Phase = SettingsState::RewriteServerStatus::Phase;
    if (!d_.rewriteServer) {
        return;
    }
    // Incrementing makes every earlier check stale, both while queued and when its answer arrives.
    const std::uint64_t check = ++rewriteCheck_;
    settings_->update([](SettingsState::Values& v) {
        v.rewriteServer.phase = Phase::checking;  // the models listed so far stay until the answer
        v.rewriteServer.message.clear();
    });
    // The server pointer is copied into the job; rewriteCheck_ is atomic because the job reads it
    // off the main thread.
    settingsWorker_->post([this, check, server = d_.rewriteServer] {
        if (rewriteCheck_ != check) {
            return;  // a newer check is queued behind this one
        }
        RewriteServerPort::Probe probe;
        try {
            // An exception becomes an unreachable answer carrying the exception's text.
            probe = server->probe();
        } catch (const std::exception& e) {
            probe = {false, {}, e.what()};
        }
        postTo(this, [this, check, probe = std::move(probe)] {
            // Checked again once back: a change or a newer check may have come while the probe
            // ran.
            if (rewriteCheck_ != check) {
                return;
            }
            settings_->update([&](SettingsState::Values& v) {
                v.rewriteServer = {probe.answers ? Phase::answers : Phase::unreachable, probe.models,
                                   probe.message};
            });
        });
    });
}

void AppDelegate::setSpeechEndpoint(const std::string& url) {
    // A blank input stays blank here, and blank turns the transcription server off.
    const std::string endpoint = normalisedEndpoint(url, "");
    if (endpoint.empty()) {
        d_.store.remove(TranscriptionServerConfig::kEndpointKey);
    } else {
        d_.store.set(TranscriptionServerConfig::kEndpointKey, endpoint);
    }
    changeSpeechServer(endpoint, settings_->values().speechModel);
}

void AppDelegate::setSpeechModel(const std::string& name) {
    const std::string model = trimmed(name);
    if (model.empty()) {
        d_.store.remove(TranscriptionServerConfig::kModelKey);
    } else {
        d_.store.set(TranscriptionServerConfig::kModelKey, model);
    }
    changeSpeechServer(settings_->values().speechEndpoint, model);
}

void AppDelegate::changeSpeechServer(const std::string& endpoint, const std::string& model) {
    using Phase = SpeechServerStatus::Phase;
    if (d_.speechServer) {
        d_.speechServer->configure(endpoint, model);
    }
    const auto& current = settings_->values();
    if (endpoint == current.speechEndpoint && model == current.speechModel) {
        return;
    }
    // Whether a server answers does not depend on the model asked for: only another address is checked.
    const bool endpointChanged = endpoint != current.speechEndpoint;
    if (endpointChanged) {
        // Only a new address makes a running check stale; a model change keeps its answer valid.
        ++speechCheck_;  // what is under way describes the old server
    }
    settings_->update([&](SettingsState::Values& v) {
        v.speechEndpoint = endpoint;
        v.speechModel = model;
        if (endpointChanged) {
            // A new address resets the status to off or unknown, dropping the old message.
            v.speechServer = {endpoint.empty() ? Phase::off : Phase::unknown, {}};
        }
    });
    // A new non-empty address is probed at once only after checkSpeechServer has run at least
    // once.
    if (endpointChanged && speechChecked_ && !endpoint.empty()) {
        checkSpeechServer();
    }
}

void AppDelegate::checkSpeechServer() {
    using Phase = SpeechServerStatus::Phase;
    // The counter is incremented before the empty-address test, so a running probe's answer is
    // dropped even when the status turns off.
    speechChecked_ = true;
    const std::uint64_t check = ++speechCheck_;
    if (settings_->values().speechEndpoint.empty()) {
        settings_->update([](SettingsState::Values& v) { v.speechServer = {Phase::off, {}}; });
        return;
    }
    if (!d_.speechServer) {
        return;
    }
    settings_->update([](SettingsState::Values& v) { v.speechServer = {Phase::checking, {}}; });
    // The server pointer is copied into the job; speechCheck_ is atomic because the job reads it
    // off the main thread.
    settingsWorker_->post([this, check, server = d_.speechServer] {
        if (speechCheck_ != check) {
            return;  // a newer check is queued behind this one
        }
        SpeechServerPort::Probe probe;
        try {
            probe = server->probe();
        } catch (const std::exception& e) {
            // An exception becomes an unreachable answer whose message is the exception's text.
            probe = {false, e.what()};
        }
        postTo(this, [this, check, probe = std::move(probe)] {
            // Checked again once back: the address may have changed while the probe ran.
            if (speechCheck_ != check) {
                return;
            }
            settings_->update([&](SettingsState::Values& v) {
                v.speechServer = probe.answers ? SpeechServerStatus{Phase::answers, {}}
                                               : SpeechServerStatus{Phase::unreachable, probe.message};
            });
        });
    });
}

void AppDelegate::loadSupportedLocales() {
    // A throwing list function is only logged and leaves the list empty; an empty list still
    // publishes the current locale below.
    settingsWorker_->post([this, list = d_.installedSpeechLocales] {
        std::vector<std::string> locales;
        try {
            // A null list function yields an empty list.
            if (list) {
                locales = list();
            }
        } catch (const std::exception& e) {
            log::info(std::string("Vadavuv Kivo could not list the installed speech models: ") + e.what());
        }
        postTo(this, [this, locales = std::move(locales)] {
            installedLocales_ = locales;
            publishSupportedLocales();
        });
    });
}

void AppDelegate::publishSupportedLocales() {
    // Nothing is published until the installed list is known, so setLocale before
    // loadSupportedLocales leaves the list alone.
    if (!installedLocales_) {
        return;
    }
    // The current language stays choosable even when its model is gone, so the choice never shows blank.
    std::vector<std::string> locales = *installedLocales_;
    // For example, installed {"en-US", "de-DE"} with current "fr-FR" gives {"de-DE", "en-US",
    // "fr-FR"}; with current "en-US" sort and unique remove the duplicate.
    locales.push_back(settings_->localeID());
    std::sort(locales.begin(), locales.end());
    locales.erase(std::unique(locales.begin(), locales.end()), locales.end());
    settings_->update([&](SettingsState::Values& v) { v.supportedLocaleIDs = std::move(locales); });
}

std::optional<std::string> AppDelegate::openSystemSettings(SettingsPane pane) {
    // Accessibility has nothing to open: only instructions for the current desktop are returned.
    if (pane == SettingsPane::accessibility) {
        refreshPermissions();  // it may have been turned on already
        // An unset XDG_CURRENT_DESKTOP is passed on as an empty name.
        const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
        return desktopSettings::accessibilityInstructions(desktop ? desktop : "");
    }
    // Injected functions are used when given; otherwise this file's QStandardPaths and QProcess
    // helpers.
    const auto find = d_.findExecutable ? d_.findExecutable : findOnPath;
    const auto start = d_.startDetached ? d_.startDetached : startProgram;
    const auto commands = desktopSettings::soundSettingsCommands(find);
    // Commands are tried in order, and the first that starts ends the search with no message.
    for (const auto& command : commands) {
        if (start(command.program, command.arguments)) {
            return std::nullopt;
        }
    }
    // Nothing started: the message names the first command; no command found at all: what to
    // install.
    if (!commands.empty()) {
        return desktopSettings::couldNotStart(commands.front());
    }
    return std::string(desktopSettings::kInstallSoundSettings);
}

std::vector<HistoryEntry> AppDelegate::speechTimeline() const {
    return results_->speechTimeline();
}
void AppDelegate::updateSpeechEntry(const std::string& id, const std::string& renderedText,
                                    std::optional<OutputMode> mode) {
    results_->updateSpeechEntry(id, renderedText, mode);
}

}  // namespace duzuruz
