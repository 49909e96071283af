// What a dictation touches beyond this computer: nothing. A whole dictation in clean mode, rewritten by a
// stand-in model server on loopback, runs inside a network namespace that has nothing but loopback, with
// every connect(2) of the program traced. Its recording is private while it exists and gone afterwards.
#include "DesktopFixtures.hpp"
#include "DictationFixtures.hpp"
#include "ScriptedHttpServer.hpp"

#include <gtest/gtest.h>

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace duzuruz {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Set in the copy of this test that runs inside the namespace.
constexpr const char* kInsideVariable = "DUZURUZ_PRIVACY_INSIDE";

std::set<std::string> networkInterfaces() {
    std::set<std::string> names;
    if (struct if_nameindex* all = ::if_nameindex()) {
        for (const struct if_nameindex* i = all; i->if_index != 0; ++i) {
            names.insert(i->if_name);
        }
        ::if_freenameindex(all);
    }
    return names;
}

// A fresh namespace's loopback interface is down.
bool bringUpLoopback() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    ifreq request{};
    std::strcpy(request.ifr_name, "lo");
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up && !(request.ifr_flags & IFF_UP)) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    ::close(fd);
    return up;
}

// One traced connect(2), as strace printed it, and where it went.
struct Connect {
    std::string line;
    std::string family;   // "AF_UNIX", "AF_INET", …
    std::string address;  // the IP address for AF_INET and AF_INET6, else empty
    int port = 0;

    // Unix sockets, loopback, and AF_UNSPEC (which only dissolves an association) stay on this computer.
    bool staysHere() const {
        if (family == "AF_UNIX" || family == "AF_UNSPEC" || family == "AF_NETLINK") {
            return true;
        }
        if (family == "AF_INET") {
            return address.rfind("127.", 0) == 0;
        }
        if (family == "AF_INET6") {
            return address == "::1" || address.rfind("::ffff:127.", 0) == 0;
        }
        return false;
    }
};

std::vector<Connect> tracedConnects(const fs::path& trace) {
    static const std::regex family(R"re(sa_family=(AF_[A-Z0-9]+))re");
    static const std::regex inet(R"re(sin_port=htons\((\d+)\), sin_addr=inet_addr\("([^"]*)"\))re");
    static const std::regex inet6(R"re(sin6_port=htons\((\d+)\).*inet_pton\(AF_INET6, "([^"]*)")re");
    std::vector<Connect> found;
    std::istringstream lines(test::readFile(trace));
    for (std::string line; std::getline(lines, line);) {
        // "<... connect resumed>" ends a call whose address was on its first line.
        if (line.find("connect(") == std::string::npos) {
            continue;
        }
        Connect connect{line, "", "", 0};
        std::smatch match;
        if (std::regex_search(line, match, family)) {
            connect.family = match[1];
        }
        if (std::regex_search(line, match, inet) || std::regex_search(line, match, inet6)) {
            connect.port = std::stoi(match[1]);
            connect.address = match[2];
        }
        found.push_back(std::move(connect));
    }
    return found;
}

// The dictation itself, inside the namespace.
void dictateInIsolation() {
    ASSERT_EQ(networkInterfaces(), std::set<std::string>{"lo"}) << "not in a network namespace of its own";
    ASSERT_TRUE(bringUpLoopback()) << "cannot bring the loopback interface up";
    ASSERT_EQ(test::runProcess("strace", {"-V"}).exitStatus, 0) << "strace is missing (scripts/install-deps)";

    test::Desktop::get();
    test::soundServer();
    test::ScriptedHttpServer server(test::standInModel(test::kModelSentence));
    test::TempDir traceDir;
    const fs::path trace = traceDir / "connect.trace";
    test::DictationProgram::Launch launch;
    // Seccomp stops the program only at connect(2); -f follows every thread and child.
    launch.wrapper = {"strace", "-f",   "-qq", "--seccomp-bpf", "-e", "trace=connect",
                      "-s",     "1024", "-o",  trace.string()};
    auto program =
        std::make_unique<test::DictationProgram>(nlohmann::json{{"outputMode", "synopsis"},
                                                                {"autoPaste", true},
                                                                {"saveHistory", true},
                                                                {"rewriteEndpoint", server.url("/v1")},
                                                                {"rewriteModel", "tiny"}},
                                                 launch);
    test::TextField field(test::TextField::Toolkit::gtk);
    const auto reading = test::librivox("0880");

    const size_t from = program->mark();
    test::xdotool({"keydown", "Alt_R"});
    ASSERT_TRUE(program->waitFor("KIVO live started", from, 10s)) << program->transcript(from);
    {
        SCOPED_TRACE("while recording");
        const auto files = program->recordings();
        ASSERT_EQ(files.size(), 1u);
        struct stat info {};
        ASSERT_EQ(::stat(files[0].c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u) << files[0];
        EXPECT_EQ(info.st_uid, ::geteuid());
        EXPECT_EQ(fs::path(files[0]).extension(), ".caf");
    }
    EXPECT_EQ(test::soundServer().play(reading.file), 0);
    std::this_thread::sleep_for(300ms);
    test::xdotool({"keyup", "Alt_R"});
    ASSERT_TRUE(program->waitFor("KIVO finished", from, 60s)) << program->transcript(from);
    ASSERT_TRUE(program->waitFor("KIVO hud result ", from, 30s)) << program->transcript(from);
    program->settle(300ms);

    EXPECT_EQ(program->linesStartingWith("KIVO hud result ", from),
              std::vector<std::string>{"KIVO hud result Inserted"})
        << program->transcript(from);
    EXPECT_EQ(field.text(), test::kModelSentence) << "the model's rewrite was inserted";
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    const auto chat = nlohmann::json::parse(requests.back().body);
    EXPECT_GE(test::wordRecall(reading.transcript, chat["messages"].back().value("content", "")), 0.5)
        << "the dictation went to the loopback model";
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(program->temporaryDirectory())) {
        left.push_back(entry.path().filename().string());
    }
    EXPECT_TRUE(left.empty()) << "left in the temporary directory: " << testing::PrintToString(left);
    EXPECT_EQ(program->terminate(10s), std::optional<int>(0)) << program->transcript(from);

    const auto connects = tracedConnects(trace);
    std::string all;
    for (const auto& c : connects) {
        all += c.line + "\n";
    }
    SCOPED_TRACE("connect(2) calls of the program:\n" + all);
    for (const auto& c : connects) {
        EXPECT_TRUE(c.staysHere()) << "leaves this computer: " << c.line;
    }
    const auto reached = [&](const std::string& family, int port) {
        return std::any_of(connects.begin(), connects.end(), [&](const Connect& c) {
            return c.family == family && (port == 0 || c.port == port);
        });
    };
    EXPECT_TRUE(reached("AF_INET", server.port())) << "the trace misses the model server";
    EXPECT_TRUE(reached("AF_UNIX", 0)) << "the trace misses the desktop's sockets";
}

TEST(Privacy, AWholeDictationConnectsOnlyToLoopbackAndUnixSockets) {
    if (std::getenv(kInsideVariable)) {
        dictateInIsolation();
        return;
    }
    // This test again, in a network namespace of its own: the desktop, the sound server, the stand-in
    // model and the program all start in there.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
    const auto inside = test::runProcess(
        DUZURUZ_SCRIPTS "/run-without-network",
        {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + filter}, {{kInsideVariable, "1"}});
    EXPECT_EQ(inside.exitStatus, 0) << inside.out << inside.err;
    EXPECT_NE(inside.out.find("[  PASSED  ] 1 test"), std::string::npos) << inside.out << inside.err;
}

}  // namespace
}  // namespace duzuruz
