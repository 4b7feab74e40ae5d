#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace Client
{

// Watches the single-instance marker this process holds for a message left by a second
// start and hands it to the callback; watches nothing when the process holds none. Built and destroyed on the main thread; the callback runs on
// the watcher's own thread, once per message.
class ActivateHandler
{
public:
    using Callback = std::function<void(std::string_view message)>;

    explicit ActivateHandler(Callback callback);
    ~ActivateHandler();
    ActivateHandler(const ActivateHandler&) = delete;
    ActivateHandler& operator=(const ActivateHandler&) = delete;

    static constexpr int kPollMs = 200;

private:
    void Run(int fd);

    Callback callback_;
    std::atomic<bool> running_{true};
    std::mutex mutex_;
    std::condition_variable wake_; // ends the wait between looks at once on destruction
    std::thread thread_;
};

} // namespace Client
