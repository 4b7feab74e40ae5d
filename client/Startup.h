#pragma once

// What the program does before its main window exists, in one place that the entry point and
// the tests share: the settings file, the loggers, the command line, the single-instance
// check, the X connection, the languages and the themes. Main thread only.

#include <optional>
#include <string>

namespace Client
{

struct StartupState
{
    std::string config_path; // the settings file, as given or the default
    std::string tag;         // the conference of a "tq://conference" link; empty without one
    bool autorun = false;    // started with the session: come up minimised
    bool restart = false;    // a restart of ourselves: waited for the previous instance
    std::string resources;   // [Application] Resources
};

// Steps up to a ready toolkit. Returns the exit code when the program ends here (0: another
// instance took the request; -1: a language or theme file cannot be loaded; 1: no X display),
// nothing when the main window is to run.
std::optional<int> StartApplication(int argc, char* argv[], StartupState& state);

// Registers the three languages and two themes found in `resources`, selects [User] Locale
// and [User] Theme, and points every theme's pictures at `resources` + "/images/" + its name.
// False, with the critical line logged, when the chosen language or theme cannot be loaded.
bool LoadLanguagesAndThemes(const std::string& resources);

// The main window from construction to the end of the toolkit's loop; the exit code.
int RunApplication(const StartupState& state);

} // namespace Client
