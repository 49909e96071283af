// The settings page's operations: the model server's and the transcription server's address and model, their
// checks, the installed languages, starting at login and the desktop's settings.
#include "app/AppDelegate.hpp"
#include "app/DesktopSettings.hpp"
#include "app/RealPorts.hpp"
#include "app/ServerRecognizer.hpp"
#include "app/SessionState.hpp"
#include "app/SettingsState.hpp"
#include "core/settings/Autostart.hpp"
#include "core/settings/Settings.hpp"
#include "services/rewrite/HttpRewriteEngine.hpp"
#include "services/speech/TranscriptionServer.hpp"

#include "DictationStandIns.hpp"
#include "FakeRewriteEngine.hpp"
#include "ScriptedHttpServer.hpp"
#include "TestSupport.hpp"

#include <QCoreApplication>
#include <QThread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace duzuruz {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using Phase = SettingsState::RewriteServerStatus::Phase;
using Status = SettingsState::RewriteServerStatus;
using Probe = RewriteServerPort::Probe;
namespace fs = std::filesystem;

// Whatever a default RewriteServerConfig holds, so the expectations follow the default without
// spelling it out.
const std::string kDefaultEndpoint = RewriteServerConfig{}.endpoint;

// Turns the main loop a while so that late answers, if any, arrive.
void pumpFor(std::chrono::milliseconds time) {
    // The predicate is never true, so pumpUntil turns the loop for the whole time and its result
    // is ignored.
    test::pumpUntil([] { return false; }, time);
}

// True on the thread that owns the application object; the locale listing below records it to show
// that listing happens elsewhere.
bool onMainThread() {
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// The controller with stand-ins for every device and a scripted model server; every status of the server
// the page was shown is kept.
class Studio {
  public:
    // The settings file is written before start(), which is when the AppDelegate is built and
    // reads it.
    explicit Studio(const std::string& settingsJson = "{}") {
        EXPECT_NE(QCoreApplication::instance(), nullptr) << "app_tests provides the application object";
        test::writeFile(ports.temp / "settings.json", settingsJson);
        fs::create_directories(ports.temp / "support");
    }
    // The gate is opened before the delegate is destroyed, so a probe held at it is let go first.
    ~Studio() {
        server.gate.open();
        app.reset();
    }

    AppDelegate& start(const std::function<void(AppDelegate::Dependencies&)>& adjust = {}) {
        AppDelegate::Dependencies dependencies = ports.dependencies();
        dependencies.rewriteServer = &server;
        if (adjust) {
            adjust(dependencies);
        }
        app = std::make_unique<AppDelegate>(std::move(dependencies));
        statuses.push_back(values().rewriteServer);
        QObject::connect(&app->settings(), &SettingsState::changed, [this] {
            if (!(statuses.back() == values().rewriteServer)) {
                statuses.push_back(values().rewriteServer);
            }
        });
        return *app;
    }
    const SettingsState::Values& values() const { return app->settings().values(); }
    Phase phase() const { return values().rewriteServer.phase; }
    // What another reader of the settings file sees.
    std::optional<std::string> stored(std::string_view key) const {
        // A new SettingsStore on the same file, so this is what was written to disk; an empty
        // optional means the key is absent.
        return SettingsStore(ports.temp / "settings.json").string(key);
    }
    std::vector<Phase> phases() const {
        std::vector<Phase> all;
        for (const auto& status : statuses) {
            all.push_back(status.phase);
        }
        return all;
    }

    test::StandInPorts ports{"ok"};
    test::FakeRewriteServer server;
    std::vector<Status> statuses;  // every status published, in order
    std::unique_ptr<AppDelegate> app;
};

TEST(StudioSettings, ServerAddressAndModelAreStoredAndShown) {
    // typed goes through the setter, stored is what a fresh read of the file finds, and shown is
    // what the page holds.
    struct Case {
        std::string typed;
        std::optional<std::string> stored;  // absent: the key is removed
        std::string shown;
    };
    const Case endpoints[] = {
        {"  http://localhost:8080/v1/ \n", "http://localhost:8080/v1", "http://localhost:8080/v1"},
        {"localhost:1234/v1", "http://localhost:1234/v1", "http://localhost:1234/v1"},
        {"https://[::1]:8443//", "https://[::1]:8443", "https://[::1]:8443"},
        {"", std::nullopt, kDefaultEndpoint},
        {" \t ", std::nullopt, kDefaultEndpoint},
    };
    const Case models[] = {
        {" llama3.2 ", "llama3.2", "llama3.2"},
        {"qwen2.5:3b", "qwen2.5:3b", "qwen2.5:3b"},
        {"  ", std::nullopt, ""},
    };

    Studio studio;
    AppDelegate& app = studio.start();
    EXPECT_EQ(studio.values().rewriteEndpoint, kDefaultEndpoint) << "the default shows when nothing is set";
    EXPECT_EQ(studio.values().rewriteModel, "");
    for (const auto& c : endpoints) {
        app.setRewriteEndpoint(c.typed);
        EXPECT_EQ(studio.stored(RewriteServerConfig::kEndpointKey), c.stored) << c.typed;
        EXPECT_EQ(studio.values().rewriteEndpoint, c.shown) << c.typed;
        // Each change reconfigures the server with the shown address and an empty model, since no
        // model has been set yet.
        EXPECT_EQ(studio.server.configurations().back(),
                  (test::FakeRewriteServer::Configuration{c.shown, ""}));
    }
    // The last endpoint case was blank, so these configurations carry the default address.
    for (const auto& c : models) {
        app.setRewriteModel(c.typed);
        EXPECT_EQ(studio.stored(RewriteServerConfig::kModelKey), c.stored) << c.typed;
        EXPECT_EQ(studio.values().rewriteModel, c.shown) << c.typed;
        EXPECT_EQ(studio.server.configurations().back(),
                  (test::FakeRewriteServer::Configuration{kDefaultEndpoint, c.shown}));
    }
    // Setting values alone asks nothing: after a pause there is still no probe and the phase stays
    // unknown.
    pumpFor(50ms);
    EXPECT_TRUE(studio.server.probed().empty()) << "a server nobody asked about is not checked";
    EXPECT_EQ(studio.phase(), Phase::unknown);

    // The next start reads them back, in the form requests use.
    Studio next(R"({"rewriteEndpoint":" http://127.0.0.1:8080/v1/ ","rewriteModel":"phi3"})");
    // The stored endpoint has blanks and a trailing slash; it is normalised on reading, and the
    // server is configured exactly once.
    next.start();
    EXPECT_EQ(next.values().rewriteEndpoint, "http://127.0.0.1:8080/v1");
    EXPECT_EQ(next.values().rewriteModel, "phi3");
    EXPECT_EQ(next.server.configurations(),
              (std::vector<test::FakeRewriteServer::Configuration>{{"http://127.0.0.1:8080/v1", "phi3"}}));
}

TEST(StudioSettings, CheckShowsCheckingThenWhatTheServerSaid) {
    Studio studio;
    AppDelegate& app = studio.start();
    // The fake answers this address with two models, and the closed gate holds the probe so the
    // in-between phase can be seen.
    studio.server.answer(kDefaultEndpoint, {true, {"qwen2.5:3b", "llama3.2:latest"}, ""});
    studio.server.gate.close();
    app.checkRewriteServer();
    EXPECT_EQ(studio.phase(), Phase::checking) << "at once, before the server answers";
    // One arrival shows the probe has reached the fake and is blocked there, not merely queued.
    ASSERT_TRUE(test::pumpUntil([&] { return studio.server.gate.arrivals() == 1; }));
    EXPECT_EQ(studio.phase(), Phase::checking);
    studio.server.gate.open();
    ASSERT_TRUE(test::pumpUntil([&] { return studio.phase() == Phase::answers; }));
    EXPECT_EQ(studio.values().rewriteServer.models,
              (std::vector<std::string>{"qwen2.5:3b", "llama3.2:latest"}));
    // The probe ran off the main thread, which is why the loop must be pumped for its answer.
    EXPECT_TRUE(studio.server.probedOffMainThread());

    // Another model: checked again, and the models listed so far stay on show meanwhile.
    studio.server.answer(kDefaultEndpoint,
                         {true, {"qwen2.5:3b"}, "The model server does not list \"mistral\""});
    // Because a status is showing, a model change starts a new check at once; the earlier models
    // stay on show while the message is cleared.
    app.setRewriteModel("mistral");
    EXPECT_EQ(studio.values().rewriteServer,
              (Status{Phase::checking, {"qwen2.5:3b", "llama3.2:latest"}, ""}));
    ASSERT_TRUE(test::pumpUntil([&] { return studio.phase() == Phase::answers; }));
    EXPECT_EQ(studio.values().rewriteServer.message, "The model server does not list \"mistral\"");

    // Another server: nothing of the old one's answer is kept, and this one does not answer.
    app.setRewriteEndpoint("http://127.0.0.1:9/v1");
    // The address change clears the earlier models and starts a check at once. The fake has no
    // answer for this address, and the page ends on unreachable with a message naming it.
    EXPECT_EQ(studio.values().rewriteServer, (Status{Phase::checking, {}, ""}));
    ASSERT_TRUE(test::pumpUntil([&] { return studio.phase() == Phase::unreachable; }));
    EXPECT_TRUE(studio.values().rewriteServer.models.empty());
    EXPECT_THAT(studio.values().rewriteServer.message,
                HasSubstr("Cannot reach the model server at http://127.0.0.1:9/v1"));

    // The address change publishes unknown before checking, which is why unknown appears twice.
    // The steps are start, check, answer, model change, answer, address change, check and
    // unreachable.
    EXPECT_EQ(studio.phases(),
              (std::vector<Phase>{Phase::unknown, Phase::checking, Phase::answers, Phase::checking,
                                  Phase::answers, Phase::unknown, Phase::checking, Phase::unreachable}));
    // Three probes: the first check, the recheck for the new model and the one for the new
    // address.
    EXPECT_EQ(studio.server.probed(),
              (std::vector<std::string>{kDefaultEndpoint, kDefaultEndpoint, "http://127.0.0.1:9/v1"}));
}

// The two addresses answer with different model names, so any stale answer that reaches the page
// can be told apart.
TEST(StudioSettings, AnAnswerAboutAnEarlierServerIsDropped) {
    const std::string later = "http://localhost:8080/v1";
    Studio studio;
    AppDelegate& app = studio.start();
    studio.server.answer(kDefaultEndpoint, {true, {"old-model"}, ""});
    studio.server.answer(later, {true, {"new-model"}, ""});
    studio.server.gate.close();
    app.checkRewriteServer();
    // The first probe, about the default address, is held at the gate.
    ASSERT_TRUE(test::pumpUntil([&] { return studio.server.gate.arrivals() == 1; }));

    app.setRewriteEndpoint(later);  // while the first server is still being asked
    app.checkRewriteServer();       // impatient clicks
    app.checkRewriteServer();
    // Once released, the held probe finishes with old-model. The address change and both clicks
    // must end in a single probe of the later address, and only its answer is shown.
    studio.server.gate.open();
    ASSERT_TRUE(test::pumpUntil([&] { return studio.phase() == Phase::answers; }));
    // Extra time, so that a late answer would have reached the page before the checks below.
    pumpFor(100ms);
    EXPECT_EQ(studio.values().rewriteServer, (Status{Phase::answers, {"new-model"}, ""}));
    // Every published status is checked, not only the last, so even a brief showing of the stale
    // listing fails.
    for (const auto& status : studio.statuses) {
        EXPECT_THAT(status.models, Not(::testing::Contains("old-model"))) << "the late answer was shown";
    }
    EXPECT_EQ(studio.server.probed(), (std::vector<std::string>{kDefaultEndpoint, later}))
        << "checks overtaken while queued do not ask the server";
}

using test::FakeSpeechServer;

// The controller with a transcription server behind its port; every status of it the page was shown is
// kept.
class SpeechStudio {
  public:
    using SpeechPhase = SpeechServerStatus::Phase;

    // fake is declared before studio, so the delegate inside studio is destroyed while the fake it
    // points to still exists.
    explicit SpeechStudio(const std::string& settingsJson = "{}") : studio(settingsJson) {}
    // Runs before the members' destructors, so the fake's gate opens before studio tears the
    // delegate down.
    ~SpeechStudio() { fake.gate.open(); }

    // A null port means the fake. The lambda runs inside studio.start, so capturing port by
    // reference is enough. Speech statuses are collected the way Studio collects rewrite statuses:
    // only when they differ from the last.
    AppDelegate& start(SpeechServerPort* port = nullptr) {
        AppDelegate& app =
            studio.start([&](AppDelegate::Dependencies& d) { d.speechServer = port ? port : &fake; });
        statuses.push_back(status());
        QObject::connect(&app.settings(), &SettingsState::changed, [this] {
            if (!(statuses.back() == status())) {
                statuses.push_back(status());
            }
        });
        return app;
    }
    const SettingsState::Values& values() const { return studio.values(); }
    const SpeechServerStatus& status() const { return values().speechServer; }
    SpeechPhase phase() const { return status().phase; }
    std::vector<SpeechPhase> phases() const {
        std::vector<SpeechPhase> all;
        for (const auto& s : statuses) {
            all.push_back(s.phase);
        }
        return all;
    }

    FakeSpeechServer fake;
    Studio studio;
    std::vector<SpeechServerStatus> statuses;
};

TEST(StudioSettings, TranscriptionServerAddressAndModelAreStoredAndShown) {
    using SpeechPhase = SpeechServerStatus::Phase;
    struct Case {
        std::string typed;
        std::optional<std::string> stored;  // absent: the key is removed
        std::string shown;
    };
    const Case endpoints[] = {
        {"  http://localhost:8080/v1/ \n", "http://localhost:8080/v1", "http://localhost:8080/v1"},
        {"127.0.0.1:8000/v1", "http://127.0.0.1:8000/v1", "http://127.0.0.1:8000/v1"},
        {"", std::nullopt, ""},  // off
        {"http://[::1]:9000/v1//", "http://[::1]:9000/v1", "http://[::1]:9000/v1"},
        {" \t ", std::nullopt, ""},
    };
    const Case models[] = {
        {" base.en ", "base.en", "base.en"},
        {"Systran/faster-whisper-small", "Systran/faster-whisper-small", "Systran/faster-whisper-small"},
        {"  ", std::nullopt, ""},
    };

    SpeechStudio speech;
    AppDelegate& app = speech.start();
    EXPECT_EQ(speech.values().speechEndpoint, "");
    EXPECT_EQ(speech.phase(), SpeechPhase::off) << "no server unless the user has one";
    for (const auto& c : endpoints) {
        app.setSpeechEndpoint(c.typed);
        EXPECT_EQ(speech.studio.stored(TranscriptionServerConfig::kEndpointKey), c.stored) << c.typed;
        EXPECT_EQ(speech.values().speechEndpoint, c.shown) << c.typed;
        EXPECT_EQ(speech.fake.configurations().back(), (FakeSpeechServer::Configuration{c.shown, ""}));
        // An address leaves the phase unknown until someone asks; an empty one turns it off at
        // once.
        EXPECT_EQ(speech.phase(), c.shown.empty() ? SpeechPhase::off : SpeechPhase::unknown) << c.typed;
    }
    // The last endpoint case turned the server off, so an address is set again before the models
    // are tried.
    app.setSpeechEndpoint("http://127.0.0.1:8080/v1");
    for (const auto& c : models) {
        app.setSpeechModel(c.typed);
        EXPECT_EQ(speech.studio.stored(TranscriptionServerConfig::kModelKey), c.stored) << c.typed;
        EXPECT_EQ(speech.values().speechModel, c.shown) << c.typed;
        EXPECT_EQ(speech.fake.configurations().back(),
                  (FakeSpeechServer::Configuration{"http://127.0.0.1:8080/v1", c.shown}));
    }
    // Again, nothing was probed without a check.
    pumpFor(50ms);
    EXPECT_TRUE(speech.fake.probed().empty()) << "a server nobody asked about is not checked";

    // The next start reads them back, in the form requests use.
    SpeechStudio next(R"({"speechEndpoint":" localhost:8080/v1/ ","speechModel":" small "})");
    next.start();
    EXPECT_EQ(next.values().speechEndpoint, "http://localhost:8080/v1");
    EXPECT_EQ(next.values().speechModel, "small");
    EXPECT_EQ(next.phase(), SpeechPhase::unknown);
    EXPECT_EQ(next.fake.configurations(),
              (std::vector<FakeSpeechServer::Configuration>{{"http://localhost:8080/v1", "small"}}));
}

TEST(StudioSettings, TranscriptionServerCheckShowsCheckingThenWhetherItAnswers) {
    using SpeechPhase = SpeechServerStatus::Phase;
    const std::string local = "http://127.0.0.1:8080/v1";
    const std::string remote = "http://10.0.0.2:8080/v1";
    SpeechStudio speech(R"({"speechEndpoint":")" + local + R"("})");
    AppDelegate& app = speech.start();
    // local answers; remote replies but refuses, so it must end as unreachable with the fake's
    // message.
    speech.fake.answer(local, {true, ""});
    speech.fake.answer(remote, {false, "Remote transcription is off"});
    speech.fake.gate.close();
    app.checkSpeechServer();
    EXPECT_EQ(speech.phase(), SpeechPhase::checking) << "at once, before the server answers";
    ASSERT_TRUE(test::pumpUntil([&] { return speech.fake.gate.arrivals() == 1; }));
    EXPECT_EQ(speech.phase(), SpeechPhase::checking);
    speech.fake.gate.open();
    ASSERT_TRUE(test::pumpUntil([&] { return speech.phase() == SpeechPhase::answers; }));
    EXPECT_TRUE(speech.fake.probedOffMainThread());

    // Another model asks the same server: nothing to check again.
    app.setSpeechModel("small");
    // Unlike the model server's check, a model change does not ask the transcription server again:
    // after a pause the phase is still answers.
    pumpFor(50ms);
    EXPECT_EQ(speech.phase(), SpeechPhase::answers);

    // Another address: checked at once, since the page shows a status.
    app.setSpeechEndpoint("http://127.0.0.1:9/v1");
    // No answer is set for port 9, so the check ends unreachable with exactly this message.
    ASSERT_TRUE(test::pumpUntil([&] { return speech.phase() == SpeechPhase::unreachable; }));
    EXPECT_EQ(speech.status().message, "Cannot reach the transcription server at http://127.0.0.1:9/v1");
    // A reply that refuses still counts as unreachable, and the page shows the server's own
    // reason.
    app.setSpeechEndpoint(remote);
    ASSERT_TRUE(test::pumpUntil([&] { return speech.status().message == "Remote transcription is off"; }));
    EXPECT_EQ(speech.phase(), SpeechPhase::unreachable);

    // Turned off: nothing to ask, now or when the page checks again.
    app.setSpeechEndpoint("");
    // Turning off takes effect at once, and a later check asks nothing.
    EXPECT_EQ(speech.status(), (SpeechServerStatus{SpeechPhase::off, ""}));
    app.checkSpeechServer();
    pumpFor(50ms);
    EXPECT_EQ(speech.phase(), SpeechPhase::off);

    // Each address change goes through unknown, checking and then a result. The model change
    // published nothing, and turning off ends on off.
    EXPECT_EQ(speech.phases(),
              (std::vector<SpeechPhase>{SpeechPhase::unknown, SpeechPhase::checking, SpeechPhase::answers,
                                        SpeechPhase::unknown, SpeechPhase::checking, SpeechPhase::unreachable,
                                        SpeechPhase::unknown, SpeechPhase::checking, SpeechPhase::unreachable,
                                        SpeechPhase::off}));
    // Only three probes, because the model change and the check while off asked nothing.
    EXPECT_EQ(speech.fake.probed(), (std::vector<std::string>{local, "http://127.0.0.1:9/v1", remote}));
}

TEST(StudioSettings, ATranscriptionServerAnswerAboutAnEarlierAddressIsDropped) {
    using SpeechPhase = SpeechServerStatus::Phase;
    const std::string first = "http://127.0.0.1:8080/v1";
    const std::string later = "http://127.0.0.1:8000/v1";
    SpeechStudio speech(R"({"speechEndpoint":")" + first + R"("})");
    AppDelegate& app = speech.start();
    // first answers and later refuses, so the later address must end unreachable; any answers
    // phase could only come from the stale probe.
    speech.fake.answer(first, {true, ""});
    speech.fake.answer(later, {false, "later is down"});
    speech.fake.gate.close();
    app.checkSpeechServer();
    // The probe about first is held at the gate.
    ASSERT_TRUE(test::pumpUntil([&] { return speech.fake.gate.arrivals() == 1; }));

    app.setSpeechEndpoint(later);  // while the first server is still being asked
    app.checkSpeechServer();       // impatient clicks
    app.checkSpeechServer();
    // Releasing the held probe returns answers for first, which must be dropped. The address
    // change and both clicks must collapse into one probe of later.
    speech.fake.gate.open();
    ASSERT_TRUE(test::pumpUntil([&] { return speech.phase() == SpeechPhase::unreachable; }));
    pumpFor(100ms);
    EXPECT_EQ(speech.status(), (SpeechServerStatus{SpeechPhase::unreachable, "later is down"}));
    for (const auto& status : speech.statuses) {
        EXPECT_NE(status.phase, SpeechPhase::answers) << "the late answer was shown";
    }
    EXPECT_EQ(speech.fake.probed(), (std::vector<std::string>{first, later}))
        << "checks overtaken while queued do not ask the server";

    // Turned off while a check is under way: it stays off.
    speech.fake.gate.close();
    app.checkSpeechServer();
    // arrivals counts every probe that reached the gate, so three means this check is now blocked
    // there.
    ASSERT_TRUE(test::pumpUntil([&] { return speech.fake.gate.arrivals() == 3; }));
    // A blank address turns the server off while that probe is held, and its late answer must not
    // bring a status back.
    app.setSpeechEndpoint("  ");
    speech.fake.gate.open();
    pumpFor(100ms);
    EXPECT_EQ(speech.status(), (SpeechServerStatus{SpeechPhase::off, ""}));
}

// The recogniser's own port against stand-ins of transcription servers on this computer.
TEST(StudioSettings, TheTranscriptionServerCheckAsksTheServerDictationsUse) {
    using SpeechPhase = SpeechServerStatus::Phase;
    // whisper.cpp's server answers every path but its own with 404.
    test::ScriptedHttpServer whisper([](const auto&) {
        // 404 to every request: a check that still ends in answers treats any HTTP reply as the
        // server answering.
        return test::ScriptedHttpServer::Response{404, "Not Found"};
    });
    // 0.0.0.0 reaches it too, but is no loopback address: a server elsewhere as far as the rule goes.
    const std::string elsewhere = "http://0.0.0.0:" + std::to_string(whisper.port()) + "/v1";
    // The stored address is one the rule treats as remote, and no opt-in is stored yet.
    SpeechStudio speech(R"({"speechEndpoint":")" + elsewhere + R"("})");
    SettingsStore& store = speech.studio.ports.store;
    // The recognizer is built from the same store and serves as the speech port itself. The opt-in
    // callback reads allowRemote from the store on each call, so a later change is seen without
    // rebuilding it.
    ServerRecognizer recognizer(std::make_unique<test::FakeRecognizer>(),
                                TranscriptionServerConfig::fromSettings(store), "en-US");
    recognizer.setRemoteOptIn(
        [&store] { return TranscriptionServerConfig::fromSettings(store).allowRemote; });
    AppDelegate& app = speech.start(&recognizer);

    // Refused by the opt-in rule: the message names the key to set, and the scripted server
    // received nothing.
    app.checkSpeechServer();
    ASSERT_TRUE(test::pumpUntil([&] { return speech.phase() != SpeechPhase::checking; }));
    EXPECT_EQ(speech.phase(), SpeechPhase::unreachable);
    EXPECT_THAT(speech.status().message, HasSubstr("Set \"speechAllowRemote\" to true"));
    EXPECT_TRUE(whisper.requests().empty()) << "refused before any connection";

    // The user follows the advice; the next check reads it.
    store.set(TranscriptionServerConfig::kAllowRemoteKey, true);
    // With the key now true, the same address is asked and answers even though every path gives
    // 404, and the recognizer's server config now carries allowRemote.
    app.checkSpeechServer();
    ASSERT_TRUE(test::pumpUntil([&] { return speech.phase() != SpeechPhase::checking; }));
    EXPECT_EQ(speech.phase(), SpeechPhase::answers) << speech.status().message;
    ASSERT_TRUE(recognizer.server());
    EXPECT_TRUE(recognizer.server()->config().allowRemote);

    app.setSpeechEndpoint(whisper.url("/v1/"));
    app.setSpeechModel("base.en");
    ASSERT_TRUE(test::pumpUntil([&] { return speech.phase() == SpeechPhase::answers; }));
    ASSERT_TRUE(recognizer.server());
    // The trailing slash typed on the address is trimmed in the recognizer's config, and the check
    // requested /v1/models.
    EXPECT_EQ(recognizer.server()->config().endpoint, whisper.url("/v1"));
    EXPECT_EQ(recognizer.server()->config().model, "base.en");
    EXPECT_EQ(whisper.requests().back().path, "/v1/models");

    // unusedPort gives a port nothing listens on; the message ends with the system's reason for
    // the refused connection.
    const int nobody = test::ScriptedHttpServer::unusedPort();
    app.setSpeechEndpoint("127.0.0.1:" + std::to_string(nobody) + "/v1");
    ASSERT_TRUE(test::pumpUntil([&] { return speech.phase() == SpeechPhase::unreachable; }));
    EXPECT_EQ(speech.status().message, "Cannot reach the transcription server at http://127.0.0.1:" +
                                           std::to_string(nobody) + "/v1: Connection refused");

    // An empty address drops the recognizer's server, so server() is empty and the phase is off.
    app.setSpeechEndpoint("");
    EXPECT_FALSE(recognizer.server()) << "dictations go to PocketSphinx";
    EXPECT_EQ(speech.phase(), SpeechPhase::off);
    // recognizer is a local declared before speech, so without this it would be destroyed first
    // while the delegate still points to it.
    speech.studio.app.reset();  // before the recogniser it was given
}

TEST(StudioSettings, LanguagesAreTheInstalledModelsAndTheCurrentOne) {
    // installed is what the listing returns, settings is the stored file, and shown is the
    // expected list.
    struct Case {
        std::vector<std::string> installed;
        std::string settings;
        std::vector<std::string> shown;
    };
    // The list is the installed locales plus the current one, sorted and without duplicates. With
    // no locale stored the current one is en-US, so {fr-FR, de-DE} yields de-DE, en-US, fr-FR.
    const Case cases[] = {
        {{"fr-FR", "de-DE"}, "{}", {"de-DE", "en-US", "fr-FR"}},
        {{"en-US"}, "{}", {"en-US"}},
        {{}, R"({"locale":"de-DE"})", {"de-DE"}},
        {{"pt-BR", "en-GB", "en-US"}, R"({"locale":"en-US"})", {"en-GB", "en-US", "pt-BR"}},
    };
    for (const auto& c : cases) {
        Studio studio(c.settings);
        std::atomic<bool> listedOnMain = false;
        AppDelegate& app = studio.start([&](AppDelegate::Dependencies& d) {
            // installed is copied into the lambda. listedOnMain is atomic because the listing runs
            // off the main thread, which the test then checks.
            d.installedSpeechLocales = [&, installed = c.installed] {
                listedOnMain = onMainThread();
                return installed;
            };
        });
        // Nothing is listed until loadSupportedLocales asks.
        EXPECT_TRUE(studio.values().supportedLocaleIDs.empty()) << "filled on demand";
        app.loadSupportedLocales();
        ASSERT_TRUE(test::pumpUntil([&] { return !studio.values().supportedLocaleIDs.empty(); }));
        EXPECT_EQ(studio.values().supportedLocaleIDs, c.shown) << c.settings;
        EXPECT_FALSE(listedOnMain);
    }

    // The current language follows a change; one whose model is gone stays choosable while it is current.
    Studio studio(R"({"locale":"it-IT"})");
    AppDelegate& app = studio.start([](AppDelegate::Dependencies& d) {
        d.installedSpeechLocales = [] { return std::vector<std::string>{"en-US", "fr-FR"}; };
    });
    app.loadSupportedLocales();
    ASSERT_TRUE(test::pumpUntil([&] { return !studio.values().supportedLocaleIDs.empty(); }));
    // it-IT has no installed model yet stays in the list because it is current.
    EXPECT_EQ(studio.values().supportedLocaleIDs, (std::vector<std::string>{"en-US", "fr-FR", "it-IT"}));
    // After the change the list is rebuilt at once, without another listing: it-IT drops out and
    // fr-FR appears only once.
    app.setLocale("fr-FR");
    EXPECT_EQ(studio.values().supportedLocaleIDs, (std::vector<std::string>{"en-US", "fr-FR"}));

    // A listing that fails still leaves the current language to choose.
    Studio failing;
    AppDelegate& failingApp = failing.start([](AppDelegate::Dependencies& d) {
        // The listing throws, and the list falls back to the current language alone, which is
        // en-US by default.
        d.installedSpeechLocales = []() -> std::vector<std::string> {
            throw std::runtime_error("unreadable model folder");
        };
    });
    failingApp.loadSupportedLocales();
    ASSERT_TRUE(test::pumpUntil([&] { return !failing.values().supportedLocaleIDs.empty(); }));
    EXPECT_EQ(failing.values().supportedLocaleIDs, (std::vector<std::string>{"en-US"}));
}

// Base directories of the test's own, so the autostart entry is written and looked for under it.
struct XdgFolders {
    // Where the entry is expected, under the test's XDG_CONFIG_HOME.
    fs::path entry() const { return dir / "config" / "autostart" / std::string(autostart::kEntryName); }

    // dir is declared first, so it exists before the variables point into it and outlives the
    // restoring of their old values.
    test::TempDir dir;
    test::ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").string()};
    test::ScopedEnv dataHome{"XDG_DATA_HOME", (dir / "data").string()};
    test::ScopedEnv dataDirs{"XDG_DATA_DIRS", (dir / "system").string()};
};

TEST(StudioSettings, StartAtLoginWritesAndRemovesTheAutostartEntry) {
    XdgFolders xdg;
    Studio studio(R"({"startAtLogin":true})");  // the entry was removed by hand since
    AppDelegate& app = studio.start();
    // Reads the setting from a fresh store on the file, as another reader would see it.
    const auto storedOn = [&] {
        return Settings::startAtLogin(SettingsStore(studio.ports.temp / "settings.json"));
    };
    // The stored true is not taken at its word: with no entry present, both the page and a fresh
    // read of the setting report false.
    EXPECT_FALSE(studio.values().startAtLogin) << "the file decides";
    EXPECT_FALSE(storedOn());
    std::vector<bool> shown;
    // Records each distinct value the switch shows, so a flip back and forth would appear as extra
    // entries.
    QObject::connect(&app.settings(), &SettingsState::changed, [&] {
        if (shown.empty() || shown.back() != studio.values().startAtLogin) {
            shown.push_back(studio.values().startAtLogin);
        }
    });

    // The page flips at once while the entry is written later, so the stored value is waited for.
    app.setStartAtLogin(true);
    EXPECT_TRUE(studio.values().startAtLogin) << "the switch shows the choice at once";
    ASSERT_TRUE(test::pumpUntil([&] { return storedOn(); }));
    const std::string path = QCoreApplication::applicationFilePath().toStdString();
    // A generated entry runs this test binary through execArgument of its path.
    EXPECT_THAT(test::readFile(xdg.entry()), HasSubstr("\nExec=" + autostart::execArgument(path) + "\n"));

    app.setStartAtLogin(false);
    EXPECT_FALSE(studio.values().startAtLogin);
    ASSERT_TRUE(test::pumpUntil([&] { return !storedOn(); }));
    EXPECT_FALSE(fs::exists(xdg.entry()));

    // The packaged entry is copied when it is installed.
    const std::string installed = "[Desktop Entry]\nType=Application\nName=Vadavuv Kivo\nExec=DuzuruzOzir\n";
    // A packaged entry under XDG_DATA_DIRS/applications is copied byte for byte instead of being
    // generated.
    test::writeFile(xdg.dir / "system" / "applications" / std::string(autostart::kEntryName), installed);
    app.setStartAtLogin(true);
    ASSERT_TRUE(test::pumpUntil([&] { return storedOn(); }));
    EXPECT_EQ(test::readFile(xdg.entry()), installed);

    // Removed by hand while running: the page learns it when it asks again.
    fs::remove(xdg.entry());
    // Asking again finds the entry gone and sets both the page and the stored setting to false.
    app.refreshStartAtLogin();
    ASSERT_TRUE(test::pumpUntil([&] { return !studio.values().startAtLogin; }));
    EXPECT_FALSE(storedOn());

    // An answer overtaken by a newer change never moves the switch back: the check finds the entry, but
    // the switch was turned off meanwhile.
    app.setStartAtLogin(true);
    ASSERT_TRUE(test::pumpUntil([&] { return storedOn(); }));
    shown.clear();
    // The refresh starts, then the switch is turned off before its answer lands; that answer still
    // says on.
    app.refreshStartAtLogin();
    app.setStartAtLogin(false);
    ASSERT_TRUE(test::pumpUntil([&] { return !storedOn(); }));
    test::drainMainQueue();  // the check's answer was posted before the entry was removed
    // shown was cleared while the switch was on, so a single false means the stale answer never
    // moved the switch.
    EXPECT_EQ(shown, std::vector<bool>{false});
    EXPECT_FALSE(fs::exists(xdg.entry()));
    // Neither the refresh nor the removal reported an error.
    EXPECT_EQ(app.session().lastError(), std::nullopt);
}

TEST(StudioSettings, StartAtLoginThatCannotBeWrittenIsReported) {
    XdgFolders xdg;
    const fs::path folder = xdg.dir / "config" / "autostart";
    // A plain file in the folder's place makes creating the autostart folder fail.
    test::writeFile(folder, "a file where the folder should be");
    Studio studio;
    AppDelegate& app = studio.start();

    app.setStartAtLogin(true);
    // The page shows on at once, then falls back once the write fails, and the stored setting
    // stays false.
    EXPECT_TRUE(studio.values().startAtLogin);
    ASSERT_TRUE(test::pumpUntil([&] { return !studio.values().startAtLogin; }))
        << "back to what the file says";
    ASSERT_TRUE(app.session().lastError());
    // The error names the folder and is followed by the system's reason.
    EXPECT_THAT(*app.session().lastError(),
                HasSubstr("Could not turn on start at login: cannot create " + folder.string() + ": "));
    EXPECT_FALSE(Settings::startAtLogin(studio.ports.store));

    // Once it works, the failure is withdrawn.
    fs::remove(folder);
    // With the obstacle gone the write succeeds and the earlier error is cleared.
    app.setStartAtLogin(true);
    ASSERT_TRUE(test::pumpUntil([&] { return !app.session().lastError(); }));
    EXPECT_TRUE(studio.values().startAtLogin);
    EXPECT_TRUE(fs::exists(xdg.entry()));

    // What cannot be removed as a file.
    fs::remove(xdg.entry());
    // A folder with a file inside now sits where the entry was, so it cannot be removed as a file.
    test::writeFile(xdg.entry() / "inside", "x");
    app.setStartAtLogin(false);
    ASSERT_TRUE(test::pumpUntil([&] { return app.session().lastError().has_value(); }));
    EXPECT_THAT(*app.session().lastError(),
                HasSubstr("Could not turn off start at login: cannot remove " + xdg.entry().string()));
    EXPECT_FALSE(studio.values().startAtLogin) << "a folder is no entry";
}

TEST(StudioSettings, OpeningTheMicrophoneSettingsStartsTheFirstInstalledProgram) {
    // installed programs are found under /bin, and failing ones are found but report they did not
    // start. tried is every command line attempted, and told is the message returned, empty when a
    // program started.
    struct Case {
        std::set<std::string> installed;
        std::set<std::string> failing;  // installed, yet they do not start
        std::vector<std::string> tried;
        std::optional<std::string> told;
    };
    const std::string install(desktopSettings::kInstallSoundSettings);
    // The cases show that one program is preferred when two are installed, a program that fails to
    // start gives way to the next, and with nothing installed only the install hint comes back and
    // nothing is tried. When every try fails, the message names what was tried.
    const Case cases[] = {
        {{}, {}, {}, install},
        {{"gnome-control-center"}, {}, {"/bin/gnome-control-center sound"}, std::nullopt},
        {{"gnome-control-center", "pavucontrol"}, {}, {"/bin/pavucontrol"}, std::nullopt},
        {{"pavucontrol", "systemsettings"},
         {"pavucontrol"},
         {"/bin/pavucontrol", "/bin/systemsettings kcm_pulseaudio"},
         std::nullopt},
        {{"pavucontrol"},
         {"pavucontrol"},
         {"/bin/pavucontrol"},
         "The sound settings could not be started (/bin/pavucontrol). Open them yourself to choose the "
         "microphone."},
    };
    for (const auto& c : cases) {
        Studio studio;
        std::vector<std::string> tried;
        AppDelegate& app = studio.start([&](AppDelegate::Dependencies& d) {
            d.findExecutable = [&](const std::string& name) -> std::optional<std::string> {
                return c.installed.count(name) ? std::optional("/bin/" + name) : std::nullopt;
            };
            // Records the program and its arguments as one line; substr(5) drops "/bin/" so the
            // name can be looked up in failing.
            d.startDetached = [&](const std::string& program, const std::vector<std::string>& arguments) {
                std::string line = program;
                for (const auto& argument : arguments) {
                    line += " " + argument;
                }
                tried.push_back(line);
                return !c.failing.count(program.substr(5));
            };
        });
        // No message when a program started; otherwise the text to show the user.
        EXPECT_EQ(app.openSystemSettings(AppDelegate::SettingsPane::microphone), c.told);
        EXPECT_EQ(tried, c.tried);
    }
}

TEST(StudioSettings, AccessibilityIsExplainedAndAskedAgain) {
    Studio studio;
    std::atomic<int> asked = 0;
    bool started = false;
    AppDelegate& app = studio.start([&](AppDelegate::Dependencies& d) {
        // Counted to show that trust is asked exactly once.
        d.isAccessibilityTrusted = [&] {
            ++asked;
            return true;
        };
        d.findExecutable = [](const std::string& name) { return std::optional("/bin/" + name); };
        // Every program is found and any start would be recorded, so started staying false shows
        // that no program is launched for this pane.
        d.startDetached = [&](const std::string&, const std::vector<std::string>&) { return started = true; };
    });
    // Instead of opening a program, this pane returns instructions that mention the accessibility
    // bus and the setting to switch on.
    const auto told = app.openSystemSettings(AppDelegate::SettingsPane::accessibility);
    ASSERT_TRUE(told);
    EXPECT_THAT(*told, HasSubstr("accessibility bus"));
    EXPECT_THAT(*told, HasSubstr("toolkit-accessibility true"));
    EXPECT_FALSE(started);
    // The trust state is asked again afterwards and reaches the page asynchronously.
    ASSERT_TRUE(test::pumpUntil([&] { return studio.app->settings().axTrusted(); }));
    EXPECT_EQ(asked, 1);
}

TEST(DesktopSettings, SoundSettingsInTheirOrder) {
    // Builds a finder that knows only the given programs, under /usr/bin.
    const auto only = [](std::set<std::string> installed) {
        return [installed](const std::string& name) -> std::optional<std::string> {
            return installed.count(name) ? std::optional("/usr/bin/" + name) : std::nullopt;
        };
    };
    using Commands = std::vector<desktopSettings::Command>;
    // Each case pairs the installed programs with the commands expected, in the order they are to
    // be tried; the last case expects one command from two installed programs.
    const std::pair<std::set<std::string>, Commands> cases[] = {
        {{}, {}},
        {{"pavucontrol"}, {{"/usr/bin/pavucontrol", {}}}},
        {{"gnome-control-center", "pavucontrol"},
         {{"/usr/bin/pavucontrol", {}}, {"/usr/bin/gnome-control-center", {"sound"}}}},
        {{"systemsettings", "kcmshell6"},
         {{"/usr/bin/systemsettings", {"kcm_pulseaudio"}}, {"/usr/bin/kcmshell6", {"kcm_pulseaudio"}}}},
        {{"systemsettings5"}, {{"/usr/bin/systemsettings5", {"kcm_pulseaudio"}}}},
        {{"pavucontrol-qt", "cinnamon-settings"},
         {{"/usr/bin/pavucontrol-qt", {}}, {"/usr/bin/cinnamon-settings", {"sound"}}}},
        {{"mate-volume-control", "xfce4-settings-manager"}, {{"/usr/bin/mate-volume-control", {}}}},
    };
    for (const auto& [installed, commands] : cases) {
        EXPECT_EQ(desktopSettings::soundSettingsCommands(only(installed)), commands)
            << ::testing::PrintToString(installed);
    }
    // An empty answer counts as not found, as QStandardPaths gives it.
    EXPECT_TRUE(desktopSettings::soundSettingsCommands([](const std::string&) {
                    // An empty path from the finder counts as not found, so no command is made.
                    return std::optional<std::string>("");
                }).empty());
}

TEST(DesktopSettings, AccessibilityInstructionsForTheDesktop) {
    const std::string gnomeSwitch = "gsettings set org.gnome.desktop.interface toolkit-accessibility true";
    // Desktop names may be colon-separated lists; a list holding GNOME, and a few other names,
    // gets the direct switch.
    for (const char* desktop : {"GNOME", "ubuntu:GNOME", "Budgie:GNOME", "Unity", "pantheon"}) {
        const auto text = desktopSettings::accessibilityInstructions(desktop);
        EXPECT_THAT(text, HasSubstr("Turn it on with \"" + gnomeSwitch + "\"")) << desktop;
        EXPECT_THAT(text, HasSubstr("restart Kivo")) << desktop;
    }
    // Other names, an empty one and a name merely starting with GNOME get the general advice, with
    // the switch only as an aside.
    for (const char* desktop : {"KDE", "XFCE", "X-Cinnamon", "", "GNOMEISH"}) {
        const auto text = desktopSettings::accessibilityInstructions(desktop);
        EXPECT_THAT(text, HasSubstr("assistive technologies in your desktop's accessibility settings"))
            << desktop;
        EXPECT_THAT(text, HasSubstr("(on GNOME: \"" + gnomeSwitch + "\")")) << desktop;
        EXPECT_THAT(text, HasSubstr("at-spi2-core")) << desktop;
    }
}

// The program's own port over the real engine, against a stand-in model server on loopback.
test::ScriptedHttpServer::Handler listing(std::string models) {
    // Only GET /v1/models is served; every other request gets 404 with a JSON error.
    return [models](const test::ScriptedHttpServer::Request& r) -> test::ScriptedHttpServer::Response {
        if (r.method == "GET" && r.path == "/v1/models") {
            return {200, models};
        }
        return {404, R"({"error":"no such route"})"};
    };
}

TEST(RewriteServerOverHttp, ProbesTheServerTheEngineUses) {
    constexpr const char* kModels =
        R"({"object":"list","data":[{"id":"qwen2.5:3b"},{"id":"llama3.2:latest"}]})";
    test::ScriptedHttpServer server(listing(kModels));
    test::ScriptedHttpServer empty(listing(R"({"data":[]})"));
    test::ScriptedHttpServer odd(listing(R"({"models":["x"]})"));
    const std::string nobody =
        "http://127.0.0.1:" + std::to_string(test::ScriptedHttpServer::unusedPort()) + "/v1";
    struct Case {
        std::string endpoint;
        std::string model;
        bool answers;
        std::vector<std::string> models;
        std::string message;  // a part of it; empty: no message at all
    };
    const std::vector<std::string> listed = {"qwen2.5:3b", "llama3.2:latest"};
    // A trailing slash on the address is accepted. A model missing from the listing still answers
    // but explains how to fetch it, and an empty listing answers with a note. An address without
    // /v1 hits the 404 route and the error text is quoted. A body without the expected shape does
    // not count as answering, and a silent port gets advice to start the server.
    const Case cases[] = {
        {server.url("/v1"), "", true, listed, ""},
        {server.url("/v1/"), "llama3.2", true, listed, ""},
        {server.url("/v1"), "mistral", true, listed,
         "does not list \"mistral\": download it (for Ollama: \"ollama pull mistral\")"},
        {empty.url("/v1"), "", true, {}, "lists no models yet"},
        {server.url(""), "", false, {}, "HTTP 404: no such route. The address should be where"},
        {odd.url("/v1"), "", false, {}, "not in the expected form"},
        {nobody, "", false, {}, "Start the model server or correct its address."},
    };
    test::TempDir dir;
    SettingsStore store(dir / "settings.json");
    // One engine serves every case; configure points it at each case's address and model before
    // probing.
    HttpRewriteEngine engine(RewriteServerConfig{});
    RewriteServerOverHttp port(engine, store);
    for (const auto& c : cases) {
        port.configure(c.endpoint, c.model);
        const Probe probe = port.probe();
        EXPECT_EQ(probe.answers, c.answers) << c.endpoint << " " << c.model;
        EXPECT_EQ(probe.models, c.models) << c.endpoint << " " << c.model;
        if (c.message.empty()) {
            EXPECT_EQ(probe.message, "") << c.endpoint << " " << c.model;
        } else {
            EXPECT_THAT(probe.message, HasSubstr(c.message)) << c.endpoint << " " << c.model;
        }
    }

    // The opt-in for a remote server is read afresh: taken back in the file, the engine refuses at once.
    RewriteServerConfig remote;
    remote.endpoint = "http://192.0.2.1:11434/v1";  // a documentation address; never contacted
    remote.allowRemote = true;
    HttpRewriteEngine remoteEngine(remote);
    // The engine's own config allows remote but the store says no; the probe goes by the store and
    // refuses without connecting.
    store.set(RewriteServerConfig::kAllowRemoteKey, false);
    const Probe refused = RewriteServerOverHttp(remoteEngine, store).probe();
    EXPECT_FALSE(refused.answers);
    EXPECT_THAT(refused.message, HasSubstr("Remote rewriting is off"));
}

TEST(RewriteServerOverHttp, TheSettingsPageChangesWhereRequestsGo) {
    test::ScriptedHttpServer server(listing(R"({"data":[{"id":"tiny"}]})"));
    const int nobody = test::ScriptedHttpServer::unusedPort();
    // The stored address points at a port nobody listens on, which the engine starts with.
    Studio studio(R"({"rewriteEndpoint":"http://127.0.0.1:)" + std::to_string(nobody) + R"(/v1"})");
    HttpRewriteEngine engine(RewriteServerConfig::fromSettings(studio.ports.store));
    RewriteServerOverHttp port(engine, studio.ports.store);
    AppDelegate& app = studio.start([&](AppDelegate::Dependencies& d) { d.rewriteServer = &port; });
    EXPECT_EQ(engine.availabilityNote(), "The on-device model is unavailable.");

    // The page's new address, trailing slash included, reaches the engine through the port in its
    // normalised form.
    app.setRewriteEndpoint(server.url("/v1/"));
    app.checkRewriteServer();
    ASSERT_TRUE(test::pumpUntil([&] { return studio.phase() != Phase::checking; }));
    EXPECT_EQ(studio.values().rewriteServer, (Status{Phase::answers, {"tiny"}, ""}));
    EXPECT_EQ(engine.config().endpoint, server.url("/v1"));
    // After a successful check the engine has no note, so the earlier failure was not carried
    // over.
    EXPECT_EQ(engine.availabilityNote(), std::nullopt) << "the old answer was not kept";
}

}  // namespace
}  // namespace duzuruz
