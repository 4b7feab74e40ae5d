// tq_conference_server: the loopback conferencing server of the tests, started by hand.
//
//   tq_conference_server [--port N] [--tls | --plain] [--ping-ms N] [--conference TAG]
//                        [--account login:password:id:name]... [--cert FILE --key FILE | --ca-dir DIR]
//
// Listens on 127.0.0.1 (plain and TLS on one port unless --tls or --plain), prints the ports
// it listens on, one "<what> <port>" line each, then "ready", and runs until SIGTERM or
// SIGINT. Without --account it knows alice/alice (101) and bob/bob (102); each --account
// adds one, and the first replaces those two. TLS uses the given certificate, or one of the
// test CA, whose root file it prints so that a client can trust it through SSL_CERT_FILE.
// The test CA lives only as long as the program, unless --ca-dir names a folder to keep it
// in: the root and the server's certificate are made there on the first start and used again
// on later ones, so clients that trust that root sign in again after a restart.

#include "app/Logger.h"
#include "tests/support/ConferenceTestServer.h"
#include "tests/support/TestCA.h"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace
{

int Usage()
{
    std::fprintf(stderr, "usage: tq_conference_server [--port N] [--tls | --plain] [--ping-ms N] "
                         "[--conference TAG] [--account login:password:id:name]... "
                         "[--cert FILE --key FILE | --ca-dir DIR]\n");
    return 2;
}

// The grant that makes a group the user's own contact group.
constexpr uint32_t kOwnContactGroup = 0x2;

bool ParseAccount(const std::string& text, tqtest::TestAccount& account)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (int i = 0; i < 3; ++i)
    {
        const size_t colon = text.find(':', start);
        if (colon == std::string::npos)
            return false;
        parts.push_back(text.substr(start, colon - start));
        start = colon + 1;
    }
    parts.push_back(text.substr(start));
    char* end = nullptr;
    const long long id = std::strtoll(parts[2].c_str(), &end, 10);
    if (parts[0].empty() || end == parts[2].c_str() || *end != '\0' || id <= 0)
        return false;
    account.login = parts[0];
    account.password = parts[1];
    account.id = id;
    account.name = parts[3];
    return true;
}

// Fills `certificate` and `root` from the authority kept in `dir`, putting the test CA's
// there first when the folder does not hold a whole one yet. False (with the reason on
// stderr) when the folder cannot be written.
bool KeptAuthority(const std::string& dir, tqtest::TestCertificate& certificate, std::string& root)
{
    namespace fs = std::filesystem;
    root = dir + "/root.pem";
    certificate = {dir + "/server.pem", dir + "/server-key.pem"};
    if (fs::is_regular_file(root) && fs::is_regular_file(certificate.certFile) &&
        fs::is_regular_file(certificate.keyFile))
        return true;
    const auto& ca = tqtest::TestCA::Instance();
    std::error_code ec;
    fs::create_directories(dir, ec);
    // The key first and readable by its owner alone; the root last, so that a folder with a
    // root holds the certificate it signed.
    for (const auto& [from, to] : {std::pair{ca.Localhost().keyFile, certificate.keyFile},
                                   std::pair{ca.Localhost().certFile, certificate.certFile},
                                   std::pair{ca.RootFile(), root}})
    {
        if (!ec)
            fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
        if (!ec && to == certificate.keyFile)
            fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, ec);
    }
    if (ec)
        std::fprintf(stderr, "tq_conference_server: cannot keep the test authority in %s: %s\n", dir.c_str(),
                     ec.message().c_str());
    return !ec;
}

} // namespace

int main(int argc, char** argv)
{
    tqtest::ConferenceTestServer::Options options;
    std::vector<tqtest::TestAccount> accounts;
    std::string conference = "test";
    std::string keep;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--tls")
            options.tls = true;
        else if (arg == "--plain")
            options.autoTls = false;
        else if (arg == "--port" && hasValue)
            options.port = static_cast<uint16_t>(std::strtoul(argv[++i], nullptr, 10));
        else if (arg == "--ping-ms" && hasValue)
            options.pingInterval = std::chrono::milliseconds(std::strtoul(argv[++i], nullptr, 10));
        else if (arg == "--cert" && hasValue)
            options.certificate.certFile = argv[++i];
        else if (arg == "--key" && hasValue)
            options.certificate.keyFile = argv[++i];
        else if (arg == "--ca-dir" && hasValue)
            keep = argv[++i];
        else if (arg == "--conference" && hasValue)
            conference = argv[++i];
        else if (arg == "--account" && hasValue)
        {
            tqtest::TestAccount account;
            if (!ParseAccount(argv[++i], account))
                return Usage();
            accounts.push_back(account);
        }
        else
            return Usage();
    }
    if (options.certificate.certFile.empty() != options.certificate.keyFile.empty())
        return Usage();
    if (!keep.empty() && !options.certificate.certFile.empty())
        return Usage();
    std::string root;
    if (!keep.empty() && !KeptAuthority(keep, options.certificate, root))
        return 1;
    if (accounts.empty())
    {
        accounts.push_back({"alice", "alice", 101, "Alice"});
        accounts.push_back({"bob", "bob", 102, "Bob"});
    }

    // Block the stop signals before any thread starts, so that only sigwait sees them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    // Protocol errors go to stderr, so that stdout holds only the port lines.
    Common::CreateLogger("", 3);
    const auto errors = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
    for (const char* name : {"System", "Error"})
        if (auto logger = spdlog::get(name))
        {
            logger->sinks().clear();
            logger->sinks().push_back(errors);
        }
    {
        std::unique_ptr<tqtest::ConferenceTestServer> server;
        try
        {
            server = std::make_unique<tqtest::ConferenceTestServer>(options);
        }
        catch (const std::exception& e)
        {
            std::fprintf(stderr, "tq_conference_server: cannot listen: %s\n", e.what());
            return 1;
        }
        // Each account files its contacts in a contact group of its own, which only its owner
        // is sent, under the name a person gives such a group; an added contact is paired both
        // ways, so that two people trying the client see each other listed.
        std::vector<Proto::Group> groups;
        for (const auto& account : accounts)
        {
            server->AddAccount(account);
            groups.emplace_back(account.id, 0, "contacts-" + account.login, "My contacts", account.id, "",
                                kOwnContactGroup, 0, false);
        }
        server->SetGroups(groups);
        server->SetMutualContacts(true);
        Proto::Conference record(conference);
        record.id = 9000;
        record.name = conference;
        record.founder_id = accounts.front().id;
        record.type = Proto::ConferenceType::Symmetric;
        server->AddConference(record);

        const char* mode = options.tls ? "tls" : (options.autoTls ? "plain+tls" : "plain");
        std::printf("signalling %u %s\n", server->Port(), mode);
        std::printf("relay %u %s\n", server->Relay(conference).Port(), conference.c_str());
        std::printf("probe %u\n", server->ProbePort());
        std::printf("silent %u\n", server->SilentPort());
        if ((options.tls || options.autoTls) && !root.empty())
            std::printf("ca %s\n", root.c_str());
        else if ((options.tls || options.autoTls) && options.certificate.certFile.empty())
            std::printf("ca %s\n", tqtest::TestCA::Instance().RootFile().c_str());
        std::printf("ready\n");
        std::fflush(stdout);

        int sig = 0;
        sigwait(&stop, &sig);
    }
    std::printf("stopped\n");
    std::fflush(stdout);
    return 0;
}
