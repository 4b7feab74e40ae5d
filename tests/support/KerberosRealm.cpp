/*
 * Sets up a small Kerberos realm: writes its configuration, creates the database with a user and a
 * service principal, exports the service key, starts the KDC and gets the user a ticket. The tools
 * and the KDC receive their settings through env_. Only after every step has worked does the
 * constructor put the same variables into the test process, keeping the old values in saved_ for
 * the destructor. A failed step leaves its reason in error_ and returns before ok_ is set. The Use
 * methods later switch single variables of the process.
 */
#include "tests/support/KerberosRealm.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace tqtest
{

namespace
{

// A TCP port that was free a moment ago; the KDC binds it for UDP and TCP.
uint16_t FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed port makes the kernel choose one, which getsockname then reports.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t length = sizeof(addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// True once something listens on the port, which the constructor takes as the sign that the KDC is
// up.
bool CanConnect(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return ok;
}

// The client's krb5.conf for the realm whose KDC is `kdc`.
std::string ClientConfig(const std::string& kdc)
{
    const std::string realm = KerberosRealm::kRealm;
    // With the DNS lookups off, the KDC comes from this text alone and localhost keeps its name in
    // the service principal. The preference limit of 1 byte makes the library try TCP first.
    return "[libdefaults]\n"
           "  default_realm = " + realm + "\n"
           "  dns_lookup_kdc = false\n"
           "  dns_lookup_realm = false\n"
           "  dns_canonicalize_hostname = false\n"
           "  rdns = false\n"
           "  udp_preference_limit = 1\n"
           "[realms]\n"
           "  " + realm + " = {\n"
           "    kdc = " + kdc + "\n"
           "  }\n"
           "[domain_realm]\n"
           "  localhost = " + realm + "\n";
}

} // namespace

KerberosRealm::KerberosRealm()
{
    const std::string realm = kRealm;
    // Chosen before any file is written, since the client's and the KDC's configuration must name
    // the same port.
    const uint16_t port = FreePort();
    const std::string kdc = "127.0.0.1:" + std::to_string(port);
    WriteFile(dir_.file("krb5.conf"), ClientConfig(kdc));
    WriteFile(dir_.file("kdc.conf"),
              "[kdcdefaults]\n"
              "  kdc_ports = " + std::to_string(port) + "\n"
              "  kdc_tcp_ports = " + std::to_string(port) + "\n"
              "[realms]\n"
              "  " + realm + " = {\n"
              "    database_name = " + dir_.file("principal") + "\n"
              "    key_stash_file = " + dir_.file("stash") + "\n"
              "    acl_file = " + dir_.file("kadm5.acl") + "\n"
              "    kdc_ports = " + std::to_string(port) + "\n"
              "    kdc_tcp_ports = " + std::to_string(port) + "\n"
              "  }\n"
              "[logging]\n"
              "  kdc = FILE:" + dir_.file("kdc.log") + "\n");
    WriteFile(dir_.file("kadm5.acl"), "");

    // These paths all lie in dir_, so the tools leave the machine's own configuration, ticket
    // cache and keytab alone.
    env_["KRB5_CONFIG"] = dir_.file("krb5.conf");
    env_["KRB5_KDC_PROFILE"] = dir_.file("kdc.conf");
    env_["KRB5CCNAME"] = "FILE:" + dir_.file("ccache");
    env_["KRB5_KTNAME"] = "FILE:" + dir_.file("service.keytab");
    env_["KRB5RCACHETYPE"] = "none";

    // The order is fixed: principals need the database, and ktadd needs the service principal. The
    // first failure ends the chain, with error_ already filled in by Run.
    if (!Run({"/usr/sbin/kdb5_util", "create", "-s", "-r", realm, "-P", "master-pw-for-tests"}) ||
        !Run({"/usr/sbin/kadmin.local", "-q",
              "addprinc -pw " + std::string(kPassword) + " " + UserPrincipal()}) ||
        !Run({"/usr/sbin/kadmin.local", "-q", std::string("addprinc -randkey ") + kServicePrincipal}) ||
        !Run({"/usr/sbin/kadmin.local", "-q",
              "ktadd -k " + dir_.file("service.keytab") + " " + kServicePrincipal}))
        return;

    Subprocess::Options options;
    options.env = env_;
    options.stderr_path = dir_.file("krb5kdc.err");
    // The -n option keeps krb5kdc in the foreground; otherwise it would detach, and kdc_ would no
    // longer stand for the running KDC.
    kdc_ = std::make_unique<Subprocess>(std::vector<std::string>{"/usr/sbin/krb5kdc", "-n"}, options);
    // The wait also ends when the KDC exits, so an early failure does not use up the 120 seconds.
    // The second connection attempt tells the two outcomes apart.
    if (!WaitUntil([&] { return CanConnect(port) || !kdc_->Running(); }, std::chrono::seconds(120)) ||
        !CanConnect(port))
    {
        error_ = "krb5kdc did not start: " + ReadFile(dir_.file("krb5kdc.err")) + ReadFile(dir_.file("kdc.log"));
        return;
    }
    // kinit reads the password from standard input, up to the newline.
    if (!Run({"/usr/bin/kinit", UserPrincipal()}, std::string(kPassword) + "\n"))
        return;

    for (const auto& [name, value] : env_)
    {
        const char* old = std::getenv(name.c_str());
        // An unset variable is stored as nullopt, apart from one set to an empty text, so the
        // destructor can unset it again. The old value is copied before setenv can invalidate the
        // pointer.
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv(name.c_str(), value->c_str(), 1);
    }
    ok_ = true;
}

KerberosRealm::~KerberosRealm()
{
    // After a constructor that returned early saved_ is empty, and this loop changes nothing.
    for (const auto& [name, value] : saved_)
    {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    kdc_.reset();
}

std::string KerberosRealm::ConfigWithKdc(const std::string& kdc)
{
    const std::string path = dir_.file("krb5-other-kdc.conf");
    // Each call writes the same file, so a later call replaces the configuration an earlier path
    // points to.
    WriteFile(path, ClientConfig(kdc));
    return path;
}

bool KerberosRealm::UseFreshCache()
{
    const std::string cache = "FILE:" + dir_.file("fresh-" + std::to_string(++freshCaches_) + ".ccache");
    // Changing a copy leaves env_ naming the first cache, the one UseEmptyCache(false) goes back
    // to. The process switches to the new cache only after kinit has succeeded.
    auto env = env_;
    env["KRB5CCNAME"] = cache;
    if (!Run({"/usr/bin/kinit", UserPrincipal()}, std::string(kPassword) + "\n", env))
        return false;
    ::setenv("KRB5CCNAME", cache.c_str(), 1);
    return true;
}

void KerberosRealm::UseConfig(const std::string& path)
{
    ::setenv("KRB5_CONFIG", path.empty() ? env_["KRB5_CONFIG"]->c_str() : path.c_str(), 1);
}

void KerberosRealm::UseEmptyCache(bool empty)
{
    ::setenv("KRB5CCNAME", empty ? ("FILE:" + dir_.file("empty.ccache")).c_str() : env_["KRB5CCNAME"]->c_str(), 1);
}

bool KerberosRealm::Run(const std::vector<std::string>& argv, const std::string& input,
                        const std::map<std::string, std::optional<std::string>>& env)
{
    Subprocess::Options options;
    // An empty map stands for the realm's own environment.
    options.env = env.empty() ? env_ : env;
    options.stdin_text = input;
    options.stdout_path = dir_.file("tool.out");
    options.stderr_path = dir_.file("tool.err");
    Subprocess tool(argv, options);
    const int code = tool.ExitCode(std::chrono::seconds(60));
    if (code == 0)
        return true;
    error_ = argv[0] + " failed (" + std::to_string(code) + "): " + ReadFile(dir_.file("tool.err"));
    return false;
}

} // namespace tqtest
