#include "client/Startup.h"

#include "app/Client.h"
#include "app/Logger.h"
#include "app/StartupSteps.h"
#include "app/config.h"
#include "client/MainFrame.h"
#include "client/common/UserLocale.h"
#include "toolkit/framework.h"
#include "toolkit/listener.h"
#include "toolkit/locale_selector.h"
#include "toolkit/path_tools.h"
#include "toolkit/theme_selector.h"

#include <spdlog/spdlog.h>

#include <signal.h>

#include <clocale>
#include <cstdio>
#include <string_view>

namespace Client
{

namespace
{

// `at_start`: the display could not be opened; otherwise it went away while running.
bool DisplayBroken(bool at_start)
{
    if (!lyr::get_listener()->broken())
        return false;
    const std::string reason = lyr::get_listener()->get_error().str();
    std::fprintf(stderr, "tqclient: %s: %s\n", at_start ? "cannot open the X display" : "the X display went away",
                 reason.c_str());
    auto error_log = spdlog::get("Error");
    if (error_log && at_start)
        error_log->critical("Can't open the X display {0}", reason);
    else if (error_log)
        error_log->critical("The X display went away {0}", reason);
    return true;
}

} // namespace

bool LoadLanguagesAndThemes(const std::string& resources)
{
    auto error_log = spdlog::get("Error");
    lyr::error error;
    lyr::set_app_locales({
        {lyr::locale_type::eng, "English", resources + "/en_locale.json", 0},
        {lyr::locale_type::rus, "Русский", resources + "/ru_locale.json", 0},
        {lyr::locale_type::kaz, "Қазақ", resources + "/kk_locale.json", 0},
    });
    const auto locale = StoredLocale();
    lyr::set_default_locale(lyr::locale_type::rus);
    lyr::set_current_app_locale(locale);
    lyr::set_locale_from_type(locale, error);
    if (error.type != lyr::error_type::ok)
    {
        if (error_log)
            error_log->critical("Can't open locale file {0}", error.str());
        return false;
    }

    // The pictures live beside the theme files: with the resources folder moved (a settings
    // file of its own, a test run), the pictures come from there too and not from the folder
    // a theme file names for a default installation.
    lyr::set_app_themes({
        {"dark", resources + "/dark.json", 0},
        {"light", resources + "/light.json", 0},
    });
    lyr::set_app_images_folder(resources + "/images");
    const std::string theme = lyr::config::get_string("User", "Theme", "dark");
    lyr::set_current_app_theme(theme);
    lyr::set_default_theme_from_name(theme, error);
    if (error.type != lyr::error_type::ok)
    {
        if (error_log)
            error_log->critical("Can't open theme file {0}", error.str());
        return false;
    }
    return true;
}

std::optional<int> StartApplication(int argc, char* argv[], StartupState& state)
{
    Common::StartupStep("main");
    // A write into a connection whose other end has gone (the X server's, a server's, a
    // proxy's) must fail with EPIPE where it is made, so that its owner reports the loss and
    // the program ends in order (its single-instance marker given back); SIGPIPE's default
    // would end it on the spot. Set before any thread starts, so that all share it. A handler
    // rather than ignoring the signal: an ignored signal would stay ignored in the programs
    // this one starts.
    struct sigaction broken_pipe{};
    broken_pipe.sa_handler = [](int) {};
    sigemptyset(&broken_pipe.sa_mask);
    broken_pipe.sa_flags = SA_RESTART;
    ::sigaction(SIGPIPE, &broken_pipe, nullptr);
    const std::string_view first = argc > 1 ? std::string_view(argv[1]) : std::string_view();

    state.config_path = "~/.tqclient/tqclient.conf";
    const bool config_given = argc > 2 && first == "/config";
    if (config_given)
        state.config_path = argv[2];
    lyr::config::use_ini_file(state.config_path);

    const int log_level = lyr::config::get_int("User", "LogLevel", 5);
    std::string log_path;
    if (lyr::config::get_int("User", "LogOnlyConsole", 0) == 0)
        log_path = lyr::config::get_string("User", "LogFilePath", Common::GetLogFileName("tqclient"));
    Common::CreateLogger(log_path, log_level);
    Common::StartupStep("settings read, logger made");

    // Only the first argument is examined. The switches must be exact words, so a
    // conference link that happens to contain "/reset" or "/restart" triggers neither.
    // A program started with a settings file of its own restarts with that file: its restart
    // is "/config <file> /restart".
    if (config_given && argc > 3 && std::string_view(argv[3]) == "/restart")
        state.restart = true;
    if (argc > 1 && !config_given)
    {
        if (first.find("tq://conference") != std::string_view::npos)
            state.tag = Client::GetConferenceTag(first);
        if (first == "/reset")
            Client::RemoveMarker();
        state.restart = first == "/restart";
        state.autorun = first.find("/autorun") != std::string_view::npos;
    }
    const std::string message = state.tag.empty() ? std::string() : "connect_to_conference:" + state.tag;

    if (Client::IsAlreadyRunning(state.restart, message))
        return 0;
    Common::StartupStep("single instance checked");

    if (std::setlocale(LC_ALL, "") == nullptr)
        std::fprintf(stderr, "warning: could not set default locale\n");

    state.resources = lyr::config::get_string("Application", "Resources", lyr::real_path("~/.tqclient/res"));

    lyr::framework::init();
    Common::StartupStep("display opened");
    spdlog::get("System")->info("Application started, config file: {0}", state.config_path);

    if (!LoadLanguagesAndThemes(state.resources))
    {
        Client::ReleaseMarker();
        return -1;
    }
    Common::StartupStep("locale and theme loaded");

    // Without an X server there is nothing to show and nothing would ever end the loop: say so
    // and give the marker back rather than sit on it.
    if (DisplayBroken(true))
    {
        Client::ReleaseMarker();
        return 1;
    }
    return std::nullopt;
}

int RunApplication(const StartupState& state)
{
    Client::MainFrame main_frame;
    Common::StartupStep("main window made");
    if (!main_frame.Run(state.autorun))
    {
        // No window: nothing could ever stop the loop, and the marker would send every later
        // start to a process the user cannot see.
        std::fprintf(stderr, "tqclient: the main window did not open\n");
        if (auto error_log = spdlog::get("Error"))
            error_log->critical("The main window did not open");
        Client::ReleaseMarker();
        return 1;
    }
    if (!state.tag.empty())
        main_frame.ForceConnectToConference(state.tag);

    lyr::framework::run();

    if (DisplayBroken(false))
    {
        Client::ReleaseMarker();
        return 1;
    }
    spdlog::get("System")->info("Application ended");
    Client::ReleaseMarker();
    return 0;
}

} // namespace Client
