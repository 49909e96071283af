#pragma once

#include "app/DictationPorts.hpp"

#include <filesystem>
#include <functional>

namespace duzuruz {

class HistoryState;
class HistoryStore;
class LiveTranscriptModel;
class RewriteEngine;
class SessionState;
class SettingsState;
class SettingsStore;
class VisualState;

// What the parts of the controller share: the services they drive, the state the views observe, and the
// stores. Everything here belongs to the composition root and outlives the parts.
struct ControllerContext {
    DictationPorts ports;
    SessionState& session;
    HistoryState& history;
    SettingsState& settings;
    VisualState& visuals;
    LiveTranscriptModel& live;
    SettingsStore& store;
    HistoryStore& historyStore;
    const RewriteEngine& engine;
    std::filesystem::path supportDirectory;
};

}  // namespace duzuruz
