#pragma once

// The GSSAPI of MIT Kerberos, loaded the first time a single sign-on step runs rather than
// when the program starts. Only single sign-on uses it, and with the Kerberos libraries
// under it, mapped and relocated at start, it costs every user its time and memory.
//
//   ClientStep / ServerStep / ... -> GssLibrary::Get() -> dlopen(libgssapi_krb5.so.2) once -> calls
//
// A library that cannot be loaded (not installed, a function or the host-based name type
// missing) is logged once and leaves single sign-on unavailable: Get returns null, and
// every step then fails with the reason (Unavailable()) at no further cost.
//
// Threads: any; the first call loads under a once-flag, the table is read-only after it.

#include <gssapi/gssapi.h>

#include <string>

namespace Auth
{

struct GssLibrary
{
    decltype(&::gss_import_name) import_name = nullptr;
    decltype(&::gss_init_sec_context) init_sec_context = nullptr;
    decltype(&::gss_accept_sec_context) accept_sec_context = nullptr;
    decltype(&::gss_inquire_context) inquire_context = nullptr;
    decltype(&::gss_display_name) display_name = nullptr;
    decltype(&::gss_delete_sec_context) delete_sec_context = nullptr;
    decltype(&::gss_release_cred) release_cred = nullptr;
    decltype(&::gss_release_name) release_name = nullptr;
    decltype(&::gss_release_buffer) release_buffer = nullptr;
    // The library's own "service@host" name type (its GSS_C_NT_HOSTBASED_SERVICE).
    gss_OID hostbased_service = GSS_C_NO_OID;

    // The process's table, loaded on the first call; null when the library is unavailable.
    static const GssLibrary* Get();
    // Why Get returned null ("cannot load ...", "... has no ..."); empty while it did not.
    static std::string Unavailable();

    // Loads the table from the library named. False with `error` set when it cannot be
    // opened or a symbol is missing; a library opened stays loaded either way.
    bool Load(const std::string& soname, std::string& error);

    static constexpr const char* kSoname = "libgssapi_krb5.so.2";
};

} // namespace Auth
