#pragma once

#include "app/DictationPorts.hpp"
#include "app/SpeechServerPort.hpp"
#include "core/history/HistoryEntry.hpp"
#include "core/review/ConfidenceIssue.hpp"
#include "core/session/UIState.hpp"
#include "core/settings/Hotkey.hpp"
#include "core/settings/OutputMode.hpp"

#include <QObject>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace duzuruz {

class DictationSession;
class HistoryState;
class HistoryStore;
class HotkeyMonitor;
class LiveTranscriptModel;
class ResultPipeline;
class RewriteEngine;
class SessionState;
class SettingsState;
class SerialWorker;
class ShellPort;
class TransformManager;
class SettingsStore;
class VisualState;

// The composition root of the dictation program: it owns the published state the views observe and the
// two parts that do the work (the dictation session and the result pipeline), wires the dictation key to
// them, and carries the setters that change a setting together with what follows from it. Main thread.
class AppDelegate : public QObject {
  public:
    using UIState = duzuruz::UIState;
    static constexpr auto kAllUIStates = duzuruz::kAllUIStates;
    static constexpr std::string_view name(UIState state) { return duzuruz::name(state); }

    struct Dependencies {
        DictationPorts ports;
        SettingsStore& store;
        const RewriteEngine& engine;
        std::filesystem::path supportDirectory;
        HotkeyMonitor* hotkeyMonitor = nullptr;  // none in tests that send the key's events themselves
        // Blocking permission questions, asked off the main thread.
        std::function<bool()> requestMicrophoneAccess = [] { return false; };
        std::function<bool()> isAccessibilityTrusted = [] { return false; };
        // The model server the settings page configures and checks; none in tests that don't need one.
        RewriteServerPort* rewriteServer = nullptr;
        // The transcription server the settings page configures and checks; none in tests that don't
        // need one.
        SpeechServerPort* speechServer = nullptr;
        // The selection transforms' desktop-wide shortcuts; none where there is no desktop (tests).
        ShortcutPort* shortcuts = nullptr;
        // The locales of the installed speech models; blocking, asked off the main thread.
        std::function<std::vector<std::string>()> installedSpeechLocales = [] {
            return std::vector<std::string>();
        };
        // Where a program is installed, and starting one without waiting for it; empty: QStandardPaths'
        // findExecutable and QProcess::startDetached.
        std::function<std::optional<std::string>(const std::string& name)> findExecutable = nullptr;
        std::function<bool(const std::string& program, const std::vector<std::string>& arguments)>
            startDetached = nullptr;
    };

    explicit AppDelegate(Dependencies dependencies);
    ~AppDelegate() override;

    SessionState& session() { return *session_; }
    HistoryState& history() { return *history_; }
    SettingsState& settings() { return *settings_; }
    VisualState& visuals() { return *visuals_; }
    LiveTranscriptModel& liveTranscript() { return *live_; }
    DictationSession& dictation() { return *dictation_; }
    ResultPipeline& results() { return *results_; }
    HistoryStore& historyStore() { return *historyStore_; }
    TransformManager& transforms() { return *transforms_; }

    // The windows, when there is an interface; set before launching.
    void setShell(ShellPort* shell);

    // Loads the history, creates the status item, starts watching the dictation key and the selection
    // transforms' shortcuts, shows the main window, asks for the microphone and loads the speech model in
    // the background. Returns what keeps the dictation key from working, if anything.
    std::optional<std::string> applicationDidFinishLaunching();
    // The program was started again while running.
    void applicationShouldHandleReopen();
    // Asks the desktop again whether delivery and the microphone can work.
    void refreshPermissions();
    // Ends a running recording (its file deleted), the ambient meter and the transforms' shortcuts.
    void applicationWillTerminate();

    // The dictation key's events; each does its work on a later turn of the main loop.
    void hotkeyStart();
    void hotkeyStop();
    void hotkeyCancel();
    void hotkeyHandsFreeChanged(bool on);

    void setHotkey(Hotkey key);
    void setLocale(const std::string& identifier);
    void setSaveHistory(bool on);
    void setOutputMode(OutputMode mode);
    void setAutoPaste(bool on);
    void setAutoCopy(bool on);
    // Writes or removes the autostart entry off the main thread. The switch shows the choice at once and
    // what the file says once it is written; a failure goes to the session's lastError.
    void setStartAtLogin(bool on);
    // Reads again, off the main thread, whether the autostart entry is there (it may have been removed by
    // hand or turned off by the desktop's own start-up tool).
    void refreshStartAtLogin();

    void setRewriteEndpoint(const std::string& url);
    void setRewriteModel(const std::string& model);
    // Asks the model server whether it answers and which models it has, off the main thread; the answer
    // arrives in settings().values().rewriteServer.
    void checkRewriteServer();
    // The transcription server: an empty address turns it off (PocketSphinx transcribes), an empty model
    // leaves the choice to the server.
    void setSpeechEndpoint(const std::string& url);
    void setSpeechModel(const std::string& model);
    // Asks the transcription server whether it answers, off the main thread; the answer arrives in
    // settings().values().speechServer. Without an address the status is off at once.
    void checkSpeechServer();
    // Lists the installed speech models off the main thread into settings().values().supportedLocaleIDs.
    void loadSupportedLocales();

    enum class SettingsPane { microphone, accessibility };
    // Opens the desktop's sound settings (microphone); returns what to tell the user instead when there is
    // nothing to open (how to enable accessibility, or what to install).
    std::optional<std::string> openSystemSettings(SettingsPane pane);

    // Result operations of the views.
    void replaceConfidenceIssue(const ConfidenceIssue& issue, const std::string& replacement);
    void stageCurrentPromptEdit(const std::string& text);
    void transformSpeechEntry(const std::string& id, OutputMode mode);
    void copyTranscriptSurface();
    // Puts a text the user chose (an older recording's) on the clipboard; blank text is not copied.
    void copyText(const std::string& text);
    void clearReadyPrompt();
    // The history the console lists: newest first.
    std::vector<HistoryEntry> speechTimeline() const;
    void updateSpeechEntry(const std::string& id, const std::string& renderedText,
                           std::optional<OutputMode> mode);

  private:
    void traceChanges();
    void wireTransforms();
    bool dictationUnderWay() const;
    void changeRewriteServer(const std::string& endpoint, const std::string& model);
    void changeSpeechServer(const std::string& endpoint, const std::string& model);
    void publishSupportedLocales();
    SerialWorker& autostartWorker();
    void startAtLoginFound(std::uint64_t change, bool on);

    Dependencies d_;
    ShellPort* shell_ = nullptr;
    std::unique_ptr<SessionState> session_;
    std::unique_ptr<HistoryState> history_;
    std::unique_ptr<SettingsState> settings_;
    std::unique_ptr<VisualState> visuals_;
    std::unique_ptr<LiveTranscriptModel> live_;
    std::unique_ptr<HistoryStore> historyStore_;
    std::unique_ptr<ResultPipeline> results_;
    std::unique_ptr<DictationSession> dictation_;
    std::unique_ptr<TransformManager> transforms_;
    std::unique_ptr<SerialWorker> permissionWorker_;
    std::unique_ptr<SerialWorker> settingsWorker_;  // server checks and the model folders
    // Counts server checks and changes: an answer is used only while its check is still the newest.
    std::atomic<std::uint64_t> rewriteCheck_{0};
    std::atomic<std::uint64_t> speechCheck_{0};
    bool speechChecked_ = false;  // the page has shown a status: a new address is checked at once
    std::optional<std::vector<std::string>> installedLocales_;  // once listed
    // The autostart entry: where it goes, and the environment its text is chosen from, as at start.
    std::function<std::optional<std::string>(const std::string&)> autostartEnvironment_;
    std::filesystem::path autostartFile_;
    // Made on first use, and finishes at exit: what the user turned on or off is not lost by quitting.
    std::unique_ptr<SerialWorker> autostartWorker_;
    std::uint64_t startAtLoginChange_ = 0;  // an answer is shown only while no newer change is under way
    std::optional<std::string> startAtLoginError_;  // as shown, so a later success withdraws only its own
    bool keyWatched_ = false;
    // The selection transforms' last status and failure as shown, so they withdraw only their own.
    std::optional<std::string> transformStatus_;
    std::optional<std::string> transformError_;
    UIState tracedState_ = UIState::idle;
    std::optional<std::string> tracedError_;
};

}  // namespace duzuruz
