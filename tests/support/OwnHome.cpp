#include "tests/support/OwnHome.h"

#include "tests/support/TempDir.h"

#include <dlfcn.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <vector>

namespace tqtest
{

namespace
{

constexpr const char* kWrapper = "libnss_wrapper.so";
// Folders that would otherwise follow HOME, which a tester may have pointed into their home.
constexpr const char* kXdgFolders[] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"};

// The password database this process made for itself (UseOwnPasswordDatabase); only that one
// is ever rewritten. Never destroyed: a home scoped for the whole program ends in its exit
// handlers.
std::string& OwnDatabase()
{
    static std::string* path = new std::string;
    return *path;
}

std::optional<std::string> Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, ':'))
        fields.push_back(field);
    if (!line.empty() && line.back() == ':')
        fields.emplace_back();
    return fields;
}

// The system's own look-up of this user, past the wrapper (which would start serving its files
// at its first call): only for a user the files do not list, such as one from a directory
// service.
std::string SystemEntry()
{
    using Lookup = int (*)(uid_t, passwd*, char*, size_t, passwd**);
    void* libc = ::dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
    const auto lookup = libc ? reinterpret_cast<Lookup>(::dlsym(libc, "getpwuid_r")) : nullptr;
    std::vector<char> buffer(1 << 16);
    passwd entry{};
    passwd* found = nullptr;
    std::string line;
    if (lookup && lookup(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        line = std::string(found->pw_name) + ":x:" + std::to_string(found->pw_uid) + ":" +
               std::to_string(found->pw_gid) + ":" + (found->pw_gecos ? found->pw_gecos : "") + ":" +
               (found->pw_dir ? found->pw_dir : "") + ":" + (found->pw_shell ? found->pw_shell : "/bin/sh");
    else
        line = "tester:x:" + std::to_string(::getuid()) + ":" + std::to_string(::getgid()) + "::/:/bin/sh";
    if (libc)
        ::dlclose(libc);
    return line;
}

// The database in effect (the wrapper's file, or the system's) with this user's home set to
// `home`; an empty `home` keeps it. `old_home` receives the home it had.
std::string PasswdWithHome(const std::string& home, std::string* old_home = nullptr)
{
    const std::string source = Env("NSS_WRAPPER_PASSWD").value_or("/etc/passwd");
    std::istringstream in(ReadFile(source));
    const std::string uid = std::to_string(::getuid());
    std::string out;
    bool listed = false;
    for (std::string line; std::getline(in, line);)
    {
        auto fields = Fields(line);
        if (fields.size() == 7 && fields[2] == uid && !listed)
        {
            listed = true;
            if (old_home)
                *old_home = fields[5];
            if (!home.empty())
                fields[5] = home;
            line.clear();
            for (std::size_t i = 0; i < fields.size(); ++i)
                line += (i ? ":" : "") + fields[i];
        }
        out += line + "\n";
    }
    if (!listed)
    {
        auto fields = Fields(SystemEntry());
        if (old_home)
            *old_home = fields[5];
        if (!home.empty())
            fields[5] = home;
        for (std::size_t i = 0; i < fields.size(); ++i)
            out += (i ? ":" : "") + fields[i];
        out += "\n";
    }
    return out;
}

std::string GroupText()
{
    std::string text = ReadFile(Env("NSS_WRAPPER_GROUP").value_or("/etc/group"));
    const std::string gid = std::to_string(::getgid());
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
    {
        const auto fields = Fields(line);
        if (fields.size() >= 3 && fields[2] == gid)
            return text;
    }
    if (!text.empty() && text.back() != '\n')
        text += "\n";
    return text + "tester:x:" + gid + ":\n";
}

// Written whole under another name and moved into place: the wrapper reads its file again
// when it is replaced, never half of it.
bool Replace(const std::string& path, const std::string& text)
{
    const std::string part = path + ".part";
    WriteFile(part, text);
    std::error_code error;
    std::filesystem::rename(part, path, error);
    return !error;
}

std::string WithWrapper(const std::optional<std::string>& preload)
{
    if (preload && preload->find(kWrapper) != std::string::npos)
        return *preload;
    return std::string(kWrapper) + (preload && !preload->empty() ? " " + *preload : "");
}

// A sanitizer's runtime wants to be the first library loaded; the wrapper comes first here,
// and the runtime works all the same.
std::string AsanOptionsWithWrapper()
{
    std::string options = Env("ASAN_OPTIONS").value_or("");
    if (options.find("verify_asan_link_order") == std::string::npos)
        options += (options.empty() ? "" : ":") + std::string("verify_asan_link_order=0");
    return options;
}

} // namespace

bool PasswordDatabaseWrapped()
{
    return ::dlsym(RTLD_DEFAULT, "nss_wrapper_enabled") != nullptr;
}

bool UseOwnPasswordDatabase(const std::string& folder)
{
    const std::string passwd = folder + "/passwd";
    const std::string group = folder + "/group";
    if (!Replace(passwd, PasswdWithHome("")) || !Replace(group, GroupText()))
        return false;
    ::setenv("NSS_WRAPPER_PASSWD", passwd.c_str(), 1);
    ::setenv("NSS_WRAPPER_GROUP", group.c_str(), 1);
    OwnDatabase() = passwd;
    return true;
}

std::map<std::string, std::optional<std::string>> WrapperEnv()
{
    // The wrapper binds libc's functions with RTLD_DEEPBIND, which a sanitizer's runtime
    // cannot take; it works all the same without.
    return {{"LD_PRELOAD", WithWrapper(Env("LD_PRELOAD"))},
            {"NSS_WRAPPER_DISABLE_DEEPBIND", "1"},
            {"ASAN_OPTIONS", AsanOptionsWithWrapper()}};
}

std::map<std::string, std::optional<std::string>> HomeEnv(const std::string& home)
{
    std::filesystem::create_directories(home);
    WriteFile(home + ".passwd", PasswdWithHome(home));
    WriteFile(home + ".group", GroupText());
    auto env = WrapperEnv();
    env["HOME"] = home;
    env["NSS_WRAPPER_PASSWD"] = home + ".passwd";
    env["NSS_WRAPPER_GROUP"] = home + ".group";
    for (const char* name : kXdgFolders)
        env[name] = std::nullopt;
    return env;
}

ScopedHome::ScopedHome(const std::string& home)
{
    std::filesystem::create_directories(home);
    saved_env_["HOME"] = Env("HOME");
    for (const char* name : kXdgFolders)
    {
        saved_env_[name] = Env(name);
        ::unsetenv(name);
    }
    ::setenv("HOME", home.c_str(), 1);
    if (!OwnDatabase().empty())
        Replace(OwnDatabase(), PasswdWithHome(home, &saved_home_));
}

ScopedHome::~ScopedHome()
{
    for (const auto& [name, value] : saved_env_)
    {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    if (!OwnDatabase().empty())
        Replace(OwnDatabase(), PasswdWithHome(saved_home_));
}

} // namespace tqtest
