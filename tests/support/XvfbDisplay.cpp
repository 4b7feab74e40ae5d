#include "tests/support/XvfbDisplay.h"

#include <chrono>

namespace tqtest
{

XvfbDisplay::XvfbDisplay(const std::string& screen)
{
    Subprocess::Options options;
    options.stdout_path = dir_.file("display");
    options.stderr_path = dir_.file("xvfb.log");
    // -noreset: by default the server starts over whenever its last client leaves, which a
    // test whose only client is the one it starts and stops (a screen capture's connection)
    // makes it do at every stop; a client connecting meanwhile could be taken in by the
    // server that was ending and then wait for ever for its first answer.
    server_ = std::make_unique<Subprocess>(
        std::vector<std::string>{"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-noreset", "-screen", "0", screen},
        options);
    const std::string path = dir_.file("display");
    WaitUntil([&] { return ReadFile(path).find('\n') != std::string::npos || !server_->Running(); },
              std::chrono::seconds(120));
    const std::string text = ReadFile(path);
    const auto end = text.find('\n');
    if (end != std::string::npos && end > 0)
        name_ = ":" + text.substr(0, end);
}

void XvfbDisplay::Stop()
{
    server_.reset();
    dir_.Remove();
}

} // namespace tqtest
