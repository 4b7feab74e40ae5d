// Updates its own program file twice in one run, as a client left running after an update
// would, for the self-update tests. Arguments: the server address and a settings file
// holding [Update] PublicKey. Prints one line per run: "completed <program started>" or
// "failed <reason>"; the new program is not really started.

#include "app/config.h"
#include "controller/Updater.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

int main(int argc, char** argv)
{
    using namespace std::chrono_literals;
    if (argc != 3 || !lyr::config::use_ini_file(argv[2]))
        return 2;
    for (int run = 0; run < 2; ++run)
    {
        std::mutex mutex;
        std::condition_variable ended;
        std::string launched;
        std::string outcome;
        auto finish = [&](std::string text) {
            std::lock_guard<std::mutex> lock(mutex);
            outcome = std::move(text);
            ended.notify_all();
        };
        Controller::Updater::Options options;
        options.firstPause = 50ms;
        options.maxPause = 200ms;
        options.timeouts.connect = 10s;
        options.timeouts.idle = 10s;
        options.launcher = [&](const std::string& program, const std::vector<std::string>&) {
            std::lock_guard<std::mutex> lock(mutex);
            launched = program;
            return true;
        };
        Controller::Updater updater(
            nullptr, [&] { finish("completed " + launched); }, {},
            [&](std::string_view reason) { finish("failed " + std::string(reason)); }, options);
        updater.SetParams(argv[1], false, {});
        updater.Do();
        std::unique_lock<std::mutex> lock(mutex);
        if (!ended.wait_for(lock, 60s, [&] { return !outcome.empty(); }))
            outcome = "failed no outcome";
        std::printf("%s\n", outcome.c_str());
        std::fflush(stdout);
    }
    lyr::config::release();
    return 0;
}
