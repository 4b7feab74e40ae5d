// The program's entry: settings, loggers, the single-instance check, the toolkit with its
// languages and themes, then the main window until the toolkit's loop is stopped.

#include "app/Client.h"
#include "app/Logger.h"
#include "app/config.h"
#include "client/MainFrame.h"
#include "toolkit/framework.h"
#include "toolkit/listener.h"
#include "toolkit/locale_selector.h"
#include "toolkit/path_tools.h"
#include "toolkit/theme_selector.h"

#include <spdlog/spdlog.h>

#include <clocale>
#include <cstdio>
#include <string>
#include <string_view>

int main(int argc, char* argv[])
{
    const std::string_view first = argc > 1 ? std::string_view(argv[1]) : std::string_view();

    std::string config_path = "~/.tqclient/tqclient.conf";
    const bool config_given = argc > 2 && first == "/config";
    if (config_given)
        config_path = argv[2];
    lyr::config::use_ini_file(config_path);

    const int log_level = lyr::config::get_int("User", "LogLevel", 5);
    std::string log_path;
    if (lyr::config::get_int("User", "LogOnlyConsole", 0) == 0)
        log_path = lyr::config::get_string("User", "LogFilePath", Common::GetLogFileName("tqclient"));
    Common::CreateLogger(log_path, log_level);

    // Only the first argument is examined. The switches must be exact words, so a
    // conference link that happens to contain "/reset" or "/restart" triggers neither.
    std::string tag;
    bool restart = false;
    bool autorun = false;
    if (argc > 1 && !config_given)
    {
        if (first.find("tq://conference") != std::string_view::npos)
            tag = Client::GetConferenceTag(first);
        if (first == "/reset")
            Client::RemoveMarker();
        restart = first == "/restart";
        autorun = first.find("/autorun") != std::string_view::npos;
    }
    const std::string message = tag.empty() ? std::string() : "connect_to_conference:" + tag;

    if (Client::IsAlreadyRunning(restart, message))
        return 0;

    if (std::setlocale(LC_ALL, "") == nullptr)
        std::fprintf(stderr, "warning: could not set default locale\n");

    const std::string resources =
        lyr::config::get_string("Application", "Resources", lyr::real_path("~/.tqclient/res"));

    lyr::framework::init();

    auto system_log = spdlog::get("System");
    auto error_log = spdlog::get("Error");
    system_log->info("Application started, config file: {0}", config_path);

    lyr::error error;
    lyr::set_app_locales({
        {lyr::locale_type::eng, "English", resources + "/en_locale.json", 0},
        {lyr::locale_type::rus, "Русский", resources + "/ru_locale.json", 0},
        {lyr::locale_type::kaz, "Қазақ", resources + "/kk_locale.json", 0},
    });
    const auto locale = static_cast<lyr::locale_type>(
        lyr::config::get_int("User", "Locale", static_cast<int>(lyr::get_default_system_locale())));
    lyr::set_default_locale(lyr::locale_type::rus);
    lyr::set_current_app_locale(locale);
    lyr::set_locale_from_type(locale, error);
    if (error.type != lyr::error_type::ok)
    {
        error_log->critical("Can't open locale file {0}", error.str());
        Client::ReleaseMarker();
        return -1;
    }

    lyr::set_app_themes({
        {"dark", resources + "/dark.json", 0},
        {"light", resources + "/light.json", 0},
    });
    const std::string theme = lyr::config::get_string("User", "Theme", "dark");
    lyr::set_current_app_theme(theme);
    lyr::set_default_theme_from_name(theme, error);
    if (error.type != lyr::error_type::ok)
    {
        error_log->critical("Can't open theme file {0}", error.str());
        Client::ReleaseMarker();
        return -1;
    }

    // Without an X server there is nothing to show and nothing would ever end the loop: say so
    // and give the marker back rather than sit on it.
    if (lyr::get_listener()->broken())
    {
        const std::string reason = lyr::get_listener()->get_error().str();
        std::fprintf(stderr, "tqclient: cannot open the X display: %s\n", reason.c_str());
        error_log->critical("Can't open the X display {0}", reason);
        Client::ReleaseMarker();
        return 1;
    }

    {
        Client::MainFrame main_frame;
        if (!main_frame.Run(autorun))
        {
            // No window: nothing could ever stop the loop, and the marker would send every later
            // start to a process the user cannot see.
            std::fprintf(stderr, "tqclient: the main window did not open\n");
            error_log->critical("The main window did not open");
            Client::ReleaseMarker();
            return 1;
        }
        if (!tag.empty())
            main_frame.ForceConnectToConference(tag);

        lyr::framework::run();

        if (lyr::get_listener()->broken())
        {
            const std::string reason = lyr::get_listener()->get_error().str();
            std::fprintf(stderr, "tqclient: the X display went away: %s\n", reason.c_str());
            error_log->critical("The X display went away {0}", reason);
            Client::ReleaseMarker();
            return 1;
        }
        system_log->info("Application ended");
        Client::ReleaseMarker();
    }
    // The settings store writes its file when it is released at process exit.
    return 0;
}

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig, under cairo's font selection for the window's text, keeps patterns it never
// frees for the life of the process; they are not ours to release.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
#endif
