#pragma once

// A small prompt that asks for one password and hands the typed text to its owner. The
// controls are made once; every Run starts with an empty input, so a password typed for one
// request is never offered again for the next.
//
// UI thread only: the constructor, Run and the button actions (the callback runs in OK).

#include "toolkit/button.h"
#include "toolkit/input.h"
#include "toolkit/window.h"

#include <functional>
#include <memory>
#include <string>

namespace Client
{

class EnterPasswordDialog
{
public:
    // The callback gets the text as typed (not trimmed, possibly empty) after OK; Cancel and
    // the close button call nothing.
    EnterPasswordDialog(std::weak_ptr<lyr::window> parent, std::function<void(const std::string&)> callback);
    ~EnterPasswordDialog();
    EnterPasswordDialog(const EnterPasswordDialog&) = delete;
    EnterPasswordDialog& operator=(const EnterPasswordDialog&) = delete;

    void Run();

private:
    const std::shared_ptr<lyr::window> window_;
    const std::shared_ptr<lyr::input> password_;
    const std::shared_ptr<lyr::button> ok_;
    const std::shared_ptr<lyr::button> cancel_;
    bool open_ = false;
    // The window's close callback reaches the prompt only while this lives.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace Client
