#pragma once

// Another X client's side of the clipboard, through the xclip program: what it reads from
// CLIPBOARD, and text it offers there for as long as the object lives.

#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <memory>
#include <optional>
#include <string>

namespace tqtest
{

class XClip
{
public:
    explicit XClip(std::string display) : display_(std::move(display)) {}

    // What `xclip -o -selection clipboard` prints; nullopt when it fails (no owner, refused).
    std::optional<std::string> Read();
    // Starts `xclip -i -selection clipboard` with the text and waits until it owns CLIPBOARD.
    bool Offer(const std::string& text);

private:
    std::string display_;
    TempDir dir_;
    std::unique_ptr<Subprocess> offer_;
};

} // namespace tqtest
