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

private:
    bool Run(const std::vector<std::string>& argv, const std::string& input = {});
    void SetEnv(const char* name, const std::string& value);

    TempDir dir_;
    std::map<std::string, std::optional<std::string>> saved_; // environment before the realm
    std::map<std::string, std::optional<std::string>> env_;   // for the Kerberos tools
    std::unique_ptr<Subprocess> kdc_;
    bool ok_ = false;
    std::string error_;
};

} // namespace tqtest
