#pragma once

// The small window inside the main window while an outgoing call rings: the outgoing-call
// picture, "dialling" and the callee's name, and a cancel button (also Enter). Cancel closes
// it and tells the owner; the owner closes it with End when the call is answered, refused
// or cancelled elsewhere. 300 x 150 at its smallest, it grows so that a long name shows whole.
// UI thread only.

#include "toolkit/button.h"
#include "toolkit/image.h"
#include "toolkit/text.h"
#include "toolkit/window.h"

#include <functional>
#include <memory>
#include <string_view>

namespace Client
{

class DialingDialog
{
public:
    // The smallest size.
    static constexpr int kWidth = 300;
    static constexpr int kHeight = 150;

    DialingDialog(std::weak_ptr<lyr::window> parent, std::function<void()> cancel_callback);
    ~DialingDialog();
    DialingDialog(const DialingDialog&) = delete;
    DialingDialog& operator=(const DialingDialog&) = delete;

    void Run(std::string_view name);
    void End();
    void Cancel();

    bool IsOpen() const { return open_; }

private:
    std::weak_ptr<lyr::window> parent_;
    std::function<void()> cancel_callback_;
    std::shared_ptr<lyr::window> window_;
    std::shared_ptr<lyr::text> text_;
    std::shared_ptr<lyr::image> image_;
    std::shared_ptr<lyr::button> cancel_;
    bool open_ = false;
};

} // namespace Client
