#include "app/AppDelegate.hpp"

#include "app/DebugTrace.hpp"
#include "app/DictationSession.hpp"
#include "app/HistoryState.hpp"
#include "app/HotkeyMonitor.hpp"
#include "app/LiveTranscriptModel.hpp"
#include "app/ResultPipeline.hpp"
#include "app/SerialWorker.hpp"
#include "app/SessionState.hpp"
#include "app/SettingsState.hpp"
#include "app/ShellPort.hpp"
#include "app/VisualState.hpp"
#include "core/history/HistoryStore.hpp"
#include "core/profile/VoiceProfile.hpp"
#include "core/settings/Settings.hpp"

#include <QTimer>

namespace duzuruz {

AppDelegate::AppDelegate(Dependencies dependencies)
    : d_(std::move(dependencies)),
      session_(std::make_unique<SessionState>()),
      history_(std::make_unique<HistoryState>()),
      settings_(std::make_unique<SettingsState>()),
      visuals_(std::make_unique<VisualState>()),
      live_(std::make_unique<LiveTranscriptModel>()),
      historyStore_(std::make_unique<HistoryStore>(d_.supportDirectory)),
      permissionWorker_(std::make_unique<SerialWorker>()) {
    settings_->update([this](SettingsState::Values& v) {
        v.hotkey = Settings::hotkey(d_.store);
        v.localeID = Settings::locale(d_.store);
        v.saveHistory = Settings::saveHistory(d_.store);
        v.outputMode = Settings::outputMode(d_.store);
        v.autoPaste = Settings::autoPaste(d_.store);
        v.autoCopy = Settings::autoCopy(d_.store);
        v.voiceProfile = VoiceProfileStore::load(d_.store);
    });
    const ControllerContext context{d_.ports, *session_, *history_,      *settings_, *visuals_,
                                    *live_,   d_.store,  *historyStore_, d_.engine,  d_.supportDirectory};
    results_ = std::make_unique<ResultPipeline>(context);
    dictation_ = std::make_unique<DictationSession>(context, *results_);
    traceChanges();
}

AppDelegate::~AppDelegate() {
    permissionWorker_.reset();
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
            if (tracedError_ && !tracedError_->empty()) {
                debugTrace::line("error " + *tracedError_);
            }
        }
    });
}

void AppDelegate::setShell(ShellPort* shell) {
    shell_ = shell;
    dictation_->isSurfaceVisible = [shell] { return shell && shell->isSurfaceVisible(); };
}

std::optional<std::string> AppDelegate::applicationDidFinishLaunching() {
    history_->setEntries(historyStore_->entries());
    if (shell_) {
        shell_->createStatusItem();  // without a tray the main window is the way in
    }
    visuals_->requestIconRedraw(true);
    refreshPermissions();
    std::optional<std::string> problem;
    if (d_.hotkeyMonitor) {
        d_.hotkeyMonitor->onStart = [this] { hotkeyStart(); };
        d_.hotkeyMonitor->onStop = [this] { hotkeyStop(); };
        d_.hotkeyMonitor->onCancel = [this] { hotkeyCancel(); };
        d_.hotkeyMonitor->onHandsFreeChange = [this](bool on) { hotkeyHandsFreeChanged(on); };
        problem = d_.hotkeyMonitor->startMonitoring();
        keyWatched_ = !problem;
        if (problem) {
            session_->setLastError(*problem);
        }
    }
    if (shell_) {
        shell_->showMainWindow();
    }
    dictation_->prepareRecognizer([this](std::optional<std::string> modelProblem) {
        if (modelProblem) {
            session_->setLastError(*modelProblem);
        } else if (keyWatched_) {
            debugTrace::line("listening");
        }
    });
    results_->refreshVoiceProfileIfDue();
    return problem;
}

void AppDelegate::applicationShouldHandleReopen() {
    if (shell_) {
        shell_->showMainWindow();
    }
}

void AppDelegate::applicationWillTerminate() {
    if (dictation_->isRecording() || session_->uiState() == UIState::recording) {
        dictation_->cancelRecording();
    }
    dictation_->stopAmbientMeter();
}

void AppDelegate::refreshPermissions() {
    // Both questions can block (a bus or a sound server that is slow to answer): asked off this thread.
    permissionWorker_->post(
        [this, askAccessibility = d_.isAccessibilityTrusted, askMicrophone = d_.requestMicrophoneAccess] {
            const bool trusted = askAccessibility();
            const bool microphone = askMicrophone();
            postTo(this, [this, trusted, microphone] {
                const bool wasTrusted = settings_->axTrusted();
                const bool hadMicrophone = settings_->micAuthorized();
                settings_->update([&](SettingsState::Values& v) {
                    v.axTrusted = trusted;
                    v.micAuthorized = microphone;
                });
                if (trusted && !wasTrusted && d_.hotkeyMonitor && d_.hotkeyMonitor->isMonitoring()) {
                    d_.hotkeyMonitor->startMonitoring();
                }
                if (microphone && !hadMicrophone) {
                    dictation_->startAmbientMeterIfPossible();
                }
            });
        });
}

void AppDelegate::hotkeyStart() {
    QTimer::singleShot(0, this, [this] {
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
    const bool changed = settings_->hotkey() != key;
    settings_->update([key](SettingsState::Values& v) { v.hotkey = key; });
    if (d_.hotkeyMonitor) {
        d_.hotkeyMonitor->setHotkey(key);
        // Right Alt and fn are watched by different sources.
        if (changed && d_.hotkeyMonitor->isMonitoring()) {
            if (auto problem = d_.hotkeyMonitor->startMonitoring()) {
                session_->setLastError(*problem);
            }
        }
    }
}

void AppDelegate::setLocale(const std::string& identifier) {
    Settings::setLocale(d_.store, identifier);
    settings_->update([&](SettingsState::Values& v) { v.localeID = Settings::locale(d_.store); });
    dictation_->setLocale(settings_->localeID());
}

void AppDelegate::setSaveHistory(bool on) {
    Settings::setSaveHistory(d_.store, on);
    settings_->update([on](SettingsState::Values& v) { v.saveHistory = on; });
    if (on) {
        results_->saveRecentEntries();
        results_->refreshVoiceProfileIfDue();
    }
}

void AppDelegate::setOutputMode(OutputMode mode) {
    Settings::setOutputMode(d_.store, mode);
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
void AppDelegate::clearReadyPrompt() {
    results_->clearReadyPrompt();
}

}  // namespace duzuruz
