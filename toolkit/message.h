#pragma once

// The toolkit's message box: a small window, transient for its parent, with an icon, a text of
// one or more lines and up to three buttons; the button that closed it reaches the caller
// through a result callback. Not a control: it builds its own window around an image, a text
// and three buttons. A box asked for while another is open waits its turn, first in first out,
// so no question and no caller waiting for its answer is lost.
//
//   show --> queue --> window open --> button / caption close --> result callback --> next
//
// X event thread only, callbacks included; no locks.

#include "toolkit/button.h"
#include "toolkit/image.h"
#include "toolkit/text.h"
#include "toolkit/theme.h"
#include "toolkit/window.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace lyr
{

enum class message_icon : std::int32_t
{
    info = 0,
    question = 1,
    alert = 2,
    stop = 3,
};

// The buttons, left to right.
enum class message_button : std::int32_t
{
    ok = 0,
    ok_cancel = 1,
    abort_retry_ignore = 2,
    yes_no = 3,
    yes_no_cancel = 4,
    retry_cancel = 5,
    cancel_try_continue = 6,
};

enum class message_result : std::int32_t
{
    none = 0, // closed without a button
    ok = 1,
    cancel = 2,
    yes = 3,
    no = 4,
    abort = 5,
    retry = 6,
    ignore = 7,
    try_again = 8,
    continue_ = 9,
};

using message_callback = std::function<void(message_result)>;

class message
{
public:
    // Nothing is shown yet. An empty theme means the application's default theme.
    message(std::shared_ptr<window> parent, bool docked, std::shared_ptr<i_theme> theme);
    // An open box is closed and the waiting ones are dropped; no result callback runs.
    ~message();
    message(const message&) = delete;
    message& operator=(const message&) = delete;

    // Opens the box, or queues it behind the open one.
    void show(std::string_view text, std::string_view caption, message_icon icon, message_button buttons,
              message_callback result_callback);
    // The result of the last closing: none while open or after a close without a button.
    message_result get_result() const { return result_; }
    // {0, 0, width, height} of the current text as the box lays it out: a docked box whose text
    // has a line wider than its parent leaves room for wraps that text between words, so the
    // box fits inside the parent (a text too tall still opens a window of its own).
    rect get_text_size() const;

    void button0_click();
    void button1_click();
    void button2_click();

private:
    struct request
    {
        std::string text;
        std::string caption;
        message_icon icon = message_icon::info;
        message_button buttons = message_button::ok;
        message_callback callback;
    };

    bool is_open() const;
    // The widest text a docked box can hold and still fit its parent.
    std::int32_t wrap_width() const;
    bool needs_wrap(std::string_view content) const;
    void open_next();
    void open(request r);
    void click(int index);
    void closed();

    message_icon icon_ = message_icon::info;
    message_button button_set_ = message_button::ok;
    message_callback result_callback_;
    std::shared_ptr<window> parent_;
    bool docked_ = false;
    std::shared_ptr<i_theme> theme_;
    std::shared_ptr<window> window_;
    std::shared_ptr<image> icon_image_;
    std::shared_ptr<text> text_;
    std::shared_ptr<button> button0_;
    std::shared_ptr<button> button1_;
    std::shared_ptr<button> button2_;
    message_result result_ = message_result::none;

    std::deque<request> waiting_;
    // True while the result callback runs: a show from inside it waits behind those queued before.
    bool closing_ = false;
    // The window's close callback reaches the box only while this lives.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace lyr
