#include "tests/support/XClip.h"

#include "tests/support/Wait.h"

#include <chrono>

using namespace std::chrono_literals;

namespace tqtest
{

std::optional<std::string> XClip::Read()
{
    Subprocess::Options options;
    options.env["DISPLAY"] = display_;
    options.stdout_path = dir_.file("out");
    Subprocess reader({"xclip", "-o", "-selection", "clipboard"}, options);
    if (reader.ExitCode(30s) != 0)
        return std::nullopt;
    return ReadFile(dir_.file("out"));
}

bool XClip::Offer(const std::string& text)
{
    offer_.reset();
    Subprocess::Options options;
    options.env["DISPLAY"] = display_;
    options.stdin_text = text;
    // In the foreground, so that it stays our child and ends with this object.
    offer_ = std::make_unique<Subprocess>(
        std::vector<std::string>{"xclip", "-i", "-quiet", "-selection", "clipboard"}, options);
    if (!offer_->started())
        return false;
    // Owned once another reader gets the text back.
    return WaitUntil([&] { return Read() == text; }, 10s);
}

} // namespace tqtest
