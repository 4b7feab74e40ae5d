/*
 * Fills a table of GSSAPI function pointers from a shared library through dlopen and dlsym. One
 * function-local static holds the table, the outcome and the error text. Whichever of Get and
 * Unavailable is called first runs the load, and both then read the same stored result. A failed
 * load is kept too, so it is not tried again in this process.
 */
#include "controller/GssLibrary.h"

#include <spdlog/spdlog.h>

#include <dlfcn.h>

#include <mutex>
#include <type_traits>

namespace Auth
{

namespace
{

struct GssLoad
{
    GssLibrary library;
    bool loaded = false;
    std::string error;
};

GssLoad& TheGssLoad()
{
    static GssLoad load;
    static std::once_flag once;
    // Concurrent first callers wait here until the load has finished, so none of them sees a
    // half-filled table.
    std::call_once(once, [] {
        load.loaded = load.library.Load(GssLibrary::kSoname, load.error);
        if (!load.loaded)
        {
            if (auto log = spdlog::get("Error"))
                log->error("Auth :: Single sign-on is unavailable, {0}", load.error);
        }
        else if (auto log = spdlog::get("System"))
            log->info("Auth :: The Kerberos library is loaded");
    });
    return load;
}

} // namespace

bool GssLibrary::Load(const std::string& soname, std::string& error)
{
    // Never closed: the library keeps its mechanisms' state for the process's life, and
    // contexts it made may still be held.
    void* handle = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        // dlerror clears its message when read, so it is called once and kept; it may be null,
        // which must not be appended to a string.
        const char* why = ::dlerror();
        error = "cannot load " + soname + ": " + (why != nullptr ? why : "unknown error");
        return false;
    }
    bool complete = true;
    // The cast takes its type from the slot, so one lambda serves both the function pointers and
    // the pointer to the OID variable.
    auto find = [&](auto& slot, const char* symbol) {
        if (void* address = ::dlsym(handle, symbol))
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(address);
        else
        {
            // Only the first missing symbol is named; the search still goes on through the rest.
            if (complete)
                error = soname + " has no " + symbol;
            complete = false;
        }
    };
    find(import_name, "gss_import_name");
    find(init_sec_context, "gss_init_sec_context");
    find(accept_sec_context, "gss_accept_sec_context");
    find(inquire_context, "gss_inquire_context");
    find(display_name, "gss_display_name");
    find(delete_sec_context, "gss_delete_sec_context");
    find(release_cred, "gss_release_cred");
    find(release_name, "gss_release_name");
    find(release_buffer, "gss_release_buffer");
    // A variable, not a function: the symbol is the address of the library's OID pointer.
    gss_OID* name_type = nullptr;
    find(name_type, "GSS_C_NT_HOSTBASED_SERVICE");
    if (name_type != nullptr)
        hostbased_service = *name_type;
    return complete;
}

const GssLibrary* GssLibrary::Get()
{
    GssLoad& load = TheGssLoad();
    return load.loaded ? &load.library : nullptr;
}

std::string GssLibrary::Unavailable()
{
    GssLoad& load = TheGssLoad();
    return load.loaded ? std::string() : load.error;
}

} // namespace Auth
