#include "client/DialingDialog.h"

#include "client/common/FittedBox.h"
#include "toolkit/locale_selector.h"

#include <string>

namespace Client
{

DialingDialog::DialingDialog(std::weak_ptr<lyr::window> parent, std::function<void()> cancel_callback)
    : parent_(std::move(parent)),
      cancel_callback_(std::move(cancel_callback)),
      window_(std::make_shared<lyr::window>("window", nullptr))
{
}

DialingDialog::~DialingDialog()
{
    End();
}

void DialingDialog::Run(std::string_view name)
{
    window_->set_transient_for(parent_.lock(), true);
    // The controls of the last call went with its window; they are dropped only now, since a
    // close from the cancel button runs inside that button's own click.
    for (const auto& c : std::initializer_list<std::shared_ptr<lyr::i_control>>{text_, image_, cancel_})
        if (c)
            window_->remove_control(c);
    // A long name in a long language grows the window rather than being cut.
    const std::string text = lyr::locale("dialing_dialog", "dial") + " " + std::string(name);
    const FittedBox box = FitBox(text, parent_.lock(), kWidth, kHeight, {84, 10, 290, 65});
    const int w = box.width, h = box.height;
    text_ = std::make_shared<lyr::text>("", lyr::hori_alignment::left, lyr::vert_alignment::center, "text", nullptr);
    text_->set_wrap(box.wrap);
    image_ = std::make_shared<lyr::image>("call_out.png", nullptr);
    cancel_ = std::make_shared<lyr::button>(lyr::locale("button", "cancel"), [this] { Cancel(); }, "button", nullptr);
    window_->add_control(text_, box.text);
    window_->add_control(image_, {10, 10, 74, 74});
    window_->add_control(cancel_, {w - 110, h - 40, w - 10, h - 10});
    window_->set_default_push_control(cancel_);
    window_->init("", {-1, -1, w, h},
                  static_cast<lyr::window_style>(lyr::border_left | lyr::border_top | lyr::border_right |
                                                 lyr::border_bottom),
                  [this] { open_ = false; });
    open_ = true;
    text_->set_text(text);
}

void DialingDialog::End()
{
    if (IsOpen())
        window_->destroy();
}

void DialingDialog::Cancel()
{
    End();
    if (cancel_callback_)
        cancel_callback_();
}

} // namespace Client
