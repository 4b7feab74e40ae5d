// The test conferencing server's life: the command-line program starts, tells its ports
// and stops on SIGTERM; the class leaves no thread or descriptor behind.

#include "tests/support/ConferenceTestServer.h"
#include "tests/support/ReservedPort.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCA.h"
#include "tests/support/Wait.h"
#include "tests/testserver/RawClient.h"

#include <dirent.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using tqtest::ConferenceTestServer;
using tqtest::RawClient;

namespace
{

size_t CountEntries(const char* dir)
{
    size_t n = 0;
    if (DIR* d = ::opendir(dir))
    {
        while (const dirent* e = ::readdir(d))
            n += e->d_name[0] != '.';
        ::closedir(d);
    }
    return n;
}

// "what port ..." lines of the program's output, by what.
std::map<std::string, std::string> Ports(const std::string& output)
{
    std::map<std::string, std::string> ports;
    std::istringstream in(output);
    std::string what, port;
    while (in >> what)
    {
        if (what == "ready" || what == "stopped")
            continue;
        in >> port;
        ports[what] = port;
        std::string rest;
        std::getline(in, rest);
    }
    return ports;
}

} // namespace

class ServerProgram : public testing::TestWithParam<bool>
{
};

TEST_P(ServerProgram, StartsOnTheChosenPortPrintsItsPortsAndStopsOnSigterm)
{
    const bool tls = GetParam();
    const auto& ca = tqtest::TestCA::Instance();
    ca.TrustInProcess();
    tqtest::TempDir dir;
    // Kept ours until the program listens on it, so no parallel test takes it meanwhile.
    const tqtest::ReservedPort reserved(tqtest::ReservedPort::Listener::allowed);
    const uint16_t port = reserved.port();
    std::vector<std::string> argv = {tqtest::BinaryDir() + "/tests/support/tq_conference_server", "--port",
                                     std::to_string(port), "--ping-ms", "50", "--cert", ca.Localhost().certFile,
                                     "--key", ca.Localhost().keyFile};
    if (tls)
        argv.push_back("--tls");
    tqtest::Subprocess::Options o;
    o.stdout_path = dir.file("out");
    o.stderr_path = dir.file("err");
    tqtest::Subprocess program(argv, o);
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(tqtest::WaitUntil([&] { return tqtest::ReadFile(dir.file("out")).find("ready\n") != std::string::npos; },
                                  20s))
        << tqtest::ReadFile(dir.file("err"));
    const auto ports = Ports(tqtest::ReadFile(dir.file("out")));
    EXPECT_EQ(ports.at("signalling"), std::to_string(port));
    for (const char* what : {"relay", "probe", "silent"})
        EXPECT_GT(std::stoi(ports.at(what)), 0) << what;

    {
        RawClient client;
        ASSERT_TRUE(client.Connect(std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port)));
        client.Send(R"({"connect_request":{"client_version":594,"system":"Linux","login":"alice","password":"alice"}})");
        EXPECT_EQ(client.Next().rfind(R"({"connect_response":{"result":1,"server_version":400,"id":101,)", 0), 0u);
        EXPECT_TRUE(tqtest::WaitUntil([&] { return client.PingsSeen() >= 2; }, 20s));
    }

    program.Signal(SIGTERM);
    EXPECT_EQ(program.ExitCode(20s), 0);
    EXPECT_NE(tqtest::ReadFile(dir.file("out")).find("stopped\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, ServerProgram, testing::Bool(),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

// Someone trying the client runs the program by hand and tells the clients to trust the
// authority it names: with --ca-dir the authority and the server's certificate stay in that
// folder, so the same root file still holds after a stop, and the program started again serves
// a certificate the clients' trust accepts, and they can sign in again.
TEST(ServerProgramRestart, AKeptAuthorityIsTrustedAgainAfterARestart)
{
    tqtest::TempDir dir;
    const std::string keep = dir.file("authority");
    const tqtest::ReservedPort reserved(tqtest::ReservedPort::Listener::allowed);
    const std::string port = std::to_string(reserved.port());
    const char* trusted_before = std::getenv("SSL_CERT_FILE");
    const std::string restore = trusted_before ? trusted_before : "";
    std::string root;
    for (int start = 0; start < 2; ++start)
    {
        SCOPED_TRACE("start " + std::to_string(start + 1));
        tqtest::Subprocess::Options o;
        o.stdout_path = dir.file("out");
        o.stderr_path = dir.file("err");
        tqtest::Subprocess program({tqtest::BinaryDir() + "/tests/support/tq_conference_server", "--port", port, "--tls",
                                    "--ca-dir", keep},
                                   o);
        ASSERT_TRUE(tqtest::WaitUntil(
            [&] { return tqtest::ReadFile(dir.file("out")).find("ready\n") != std::string::npos || !program.Running(); },
            20s));
        ASSERT_NE(tqtest::ReadFile(dir.file("out")).find("ready\n"), std::string::npos) << tqtest::ReadFile(dir.file("err"));
        const std::string named = Ports(tqtest::ReadFile(dir.file("out"))).at("ca");
        if (start == 0)
            root = named;
        EXPECT_EQ(named, root);
        ASSERT_EQ(root.rfind(keep + "/", 0), 0u) << root;
        ::setenv("SSL_CERT_FILE", root.c_str(), 1);
        {
            RawClient client;
            EXPECT_TRUE(client.Connect("https://localhost:" + port));
            client.Send(R"({"connect_request":{"client_version":594,"system":"Linux","login":"alice","password":"alice"}})");
            EXPECT_EQ(client.Next().rfind(R"({"connect_response":{"result":1,)", 0), 0u);
        }
        program.Signal(SIGTERM);
        EXPECT_EQ(program.ExitCode(20s), 0);
        EXPECT_TRUE(std::filesystem::exists(root)) << "the root file went with the program";
    }
    if (trusted_before)
        ::setenv("SSL_CERT_FILE", restore.c_str(), 1);
    else
        ::unsetenv("SSL_CERT_FILE");
}

// Three people trying the client on the program each see one contact group, their own, under
// a name a person would give it: not every account's group with its number.
TEST(ServerProgramGroups, EachAccountIsSentOnlyItsOwnContactGroup)
{
    const auto& ca = tqtest::TestCA::Instance();
    ca.TrustInProcess();
    tqtest::TempDir dir;
    const tqtest::ReservedPort reserved(tqtest::ReservedPort::Listener::allowed);
    const std::string port = std::to_string(reserved.port());
    tqtest::Subprocess::Options o;
    o.stdout_path = dir.file("out");
    o.stderr_path = dir.file("err");
    tqtest::Subprocess program({tqtest::BinaryDir() + "/tests/support/tq_conference_server", "--port", port, "--cert",
                                ca.Localhost().certFile, "--key", ca.Localhost().keyFile, "--account",
                                "alice:alice:101:Alice", "--account", "bob:bob:102:Bob", "--account",
                                "carol:carol:103:Carol"},
                               o);
    ASSERT_TRUE(tqtest::WaitUntil(
        [&] { return tqtest::ReadFile(dir.file("out")).find("ready\n") != std::string::npos || !program.Running(); },
        20s));
    ASSERT_NE(tqtest::ReadFile(dir.file("out")).find("ready\n"), std::string::npos) << tqtest::ReadFile(dir.file("err"));

    struct Case
    {
        const char* login;
        const char* groups;
    };
    const Case cases[] = {
        {"alice", R"({"group_list":[{"id":101,"parent_id":0,"tag":"contacts-alice","name":"My contacts","owner_id":101,"grants":2,"level":0}]})"},
        {"bob", R"({"group_list":[{"id":102,"parent_id":0,"tag":"contacts-bob","name":"My contacts","owner_id":102,"grants":2,"level":0}]})"},
        {"carol", R"({"group_list":[{"id":103,"parent_id":0,"tag":"contacts-carol","name":"My contacts","owner_id":103,"grants":2,"level":0}]})"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.login);
        RawClient client;
        ASSERT_TRUE(client.Connect("http://127.0.0.1:" + port));
        client.Send(std::string(R"({"connect_request":{"client_version":594,"system":"Linux","login":")") + c.login +
                    R"(","password":")" + c.login + R"("}})");
        ASSERT_EQ(client.Next().rfind(R"({"connect_response":{"result":1,)", 0), 0u);
        client.Send(R"({"group_list":[]})");
        EXPECT_EQ(client.Next(), c.groups);
    }

    program.Signal(SIGTERM);
    EXPECT_EQ(program.ExitCode(20s), 0);
}

TEST(ConferenceServerLife, HundredStartsAndStopsLeaveNoThreadOrDescriptor)
{
    tqtest::TestCA::Instance().TrustInProcess();
    auto cycle = [](bool withClient) {
        ConferenceTestServer::Options o;
        o.pingInterval = 5ms;
        ConferenceTestServer server(o);
        server.AddAccount(tqtest::TestAccount("alice", "pw", 101, "Alice"));
        server.Relay("room");
        server.ProbePort();
        if (withClient)
        {
            RawClient client;
            EXPECT_TRUE(client.Connect(server.Url(false)));
            client.Send(R"({"connect_request":{"login":"alice","password":"pw"}})");
            EXPECT_FALSE(client.Next().empty());
        }
    };
    cycle(true); // the first run makes the process-wide certificates
    // An ended client link finishes its closing handshake on its own thread, which ends a
    // moment after: the counts are taken once no link closes, and the last ones compared
    // once the last cycle's have ended.
    ASSERT_TRUE(tqtest::WaitUntil([] { return Transport::WebSocket::ClosesUnderWay() == 0; }, 20s));
    const size_t threads = CountEntries("/proc/self/task");
    const size_t fds = CountEntries("/proc/self/fd");
    for (int i = 0; i < 100; ++i)
        cycle(i % 10 == 0);
    EXPECT_TRUE(tqtest::WaitUntil(
        [&] { return CountEntries("/proc/self/task") <= threads && CountEntries("/proc/self/fd") <= fds; }, 20s))
        << "threads " << CountEntries("/proc/self/task") << " (were " << threads << "), descriptors "
        << CountEntries("/proc/self/fd") << " (were " << fds << ")";
}
