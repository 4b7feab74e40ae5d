#pragma once

// A temporary MIT Kerberos realm for single sign-on tests: its own KDC (krb5kdc) on a
// loopback port, a database made with kdb5_util, principals made with kadmin.local, a
// service keytab for the acceptor side and a user ticket obtained with kinit.
//
// The realm points this process at its files through KRB5_CONFIG, KRB5CCNAME and
// KRB5_KTNAME (and turns the replay cache off), so GSSAPI calls in the test use it; the
// destructor stops the KDC and restores the environment. One realm per process at a time.
//
// Threads: build and destroy on the test thread; GSSAPI may then be used from any thread.

#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tqtest
{

class KerberosRealm
{
public:
    static constexpr const char* kRealm = "TQ.TEST";
    static constexpr const char* kUser = "ann";
    static constexpr const char* kPassword = "ann-kerberos-pw";
    // The service the client names (host-based form) and its principal in the keytab.
    static constexpr const char* kService = "tqconf@localhost";
    static constexpr const char* kServicePrincipal = "tqconf/localhost@TQ.TEST";

    KerberosRealm();
    ~KerberosRealm();
    KerberosRealm(const KerberosRealm&) = delete;
    KerberosRealm& operator=(const KerberosRealm&) = delete;

    // True when the KDC runs and the user holds a ticket; otherwise `error` says why.
    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }

    // "ann@TQ.TEST".
    static std::string UserPrincipal() { return std::string(kUser) + "@" + kRealm; }

    // Points KRB5CCNAME at an empty cache (no ticket), or back at the user's.
    void UseEmptyCache(bool empty);
    // Points KRB5CCNAME at a new cache holding only the user's ticket-granting ticket, none of
    // the service tickets that earlier sign-ons left in the user's cache (UseEmptyCache(false)
    // goes back to that one); false, with error() saying why, when kinit failed.
    bool UseFreshCache();
    // The path of a client krb5.conf of the realm whose KDC is `kdc` ("host" or "host:port")
    // instead of the realm's own: the user's ticket stays good, and every request for a
    // service ticket goes there. Made anew by each call.
    std::string ConfigWithKdc(const std::string& kdc);
    // Points KRB5_CONFIG at `path` (one of ConfigWithKdc), or back at the realm's own when
    // `path` is empty.
    void UseConfig(const std::string& path);

private:
    // Runs a Kerberos tool with the realm's environment, or with `env` when one is given.
    bool Run(const std::vector<std::string>& argv, const std::string& input = {},
             const std::map<std::string, std::optional<std::string>>& env = {});
    void SetEnv(const char* name, const std::string& value);

    TempDir dir_;
    std::map<std::string, std::optional<std::string>> saved_; // environment before the realm
    std::map<std::string, std::optional<std::string>> env_;   // for the Kerberos tools
    std::unique_ptr<Subprocess> kdc_;
    bool ok_ = false;
    std::string error_;
    int freshCaches_ = 0;
};

} // namespace tqtest
