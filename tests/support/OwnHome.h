#pragma once

// Homes of the tests' own. The program finds "~" two ways: HOME (its per-account store) and
// the user's entry in the password database (its default settings file, resources and
// recordings when HOME is unset or the path says "~/"). A test program runs with
// libnss_wrapper preloaded and a password database of its own (TestMain sees to both), so
// that both ways can be pointed at a folder of the test's: the home of whoever runs the tests
// is never within reach.
//
//   tqtest::ScopedHome home(dir.file("home"));          // this process, in-process windows
//   options.env = tqtest::HomeEnv(dir.file("home"));    // a program the test starts
//
// The test's thread calls these.

#include <map>
#include <optional>
#include <string>

namespace tqtest
{

// Whether libnss_wrapper is loaded into this process.
bool PasswordDatabaseWrapped();

// The environment that preloads libnss_wrapper into a program (and lets a sanitized one run
// with it).
std::map<std::string, std::optional<std::string>> WrapperEnv();

// Gives this process a password database of its own, a copy of the one it was started with
// (the file NSS_WRAPPER_PASSWD names, or the system's), in `folder`. Must run before anything
// has looked a user up: the wrapper reads its variables at the first look-up. False when the
// copy could not be written.
bool UseOwnPasswordDatabase(const std::string& folder);

// The environment that gives a program `home` as its home both ways: HOME, and the user's
// entry in a password database written beside the folder ("<home>.passwd", "<home>.group").
// The XDG folders, which may name places in the tester's home, are unset so that they follow
// HOME, and the wrapper is preloaded. The folder is made when missing.
std::map<std::string, std::optional<std::string>> HomeEnv(const std::string& home);

// While the object lives, this process's home both ways is `home` (made when missing); the
// former HOME, XDG folders and password-database home come back after.
class ScopedHome
{
public:
    explicit ScopedHome(const std::string& home);
    ~ScopedHome();
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

private:
    std::map<std::string, std::optional<std::string>> saved_env_;
    std::string saved_home_; // the password database's home before
};

} // namespace tqtest
