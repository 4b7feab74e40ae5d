#pragma once

// The yes/no question box: the call icon, the question and a green "yes" and a red "no"
// button; Enter answers yes. It has no close button: the user answers, or the owner ends the
// question itself (the ringing stopped) with an answer of its choosing and may mark that
// answer as one the user did not give (`noAnswer`).
//
//   Run(text) --> open --> Yes | No | End(answer) --> window closed --> callback(answer)
//
// UI thread only: Run, the buttons, End, IsInQuestion and the callback (run inside Yes, No
// or End).

#include "toolkit/button.h"
#include "toolkit/image.h"
#include "toolkit/text.h"
#include "toolkit/window.h"

#include <functional>
#include <memory>
#include <string_view>

namespace Client
{

class QuestionDialog
{
public:
    QuestionDialog(std::weak_ptr<lyr::window> parent, std::function<void(bool)> callback);
    // An open question is closed; the callback is not called.
    ~QuestionDialog();
    QuestionDialog(const QuestionDialog&) = delete;
    QuestionDialog& operator=(const QuestionDialog&) = delete;

    // Shows the question; a line feed starts a new line. Asked while a question is open, only
    // the text changes (and `noAnswer` is cleared).
    void Run(std::string_view text);
    // Each closes the window, then calls the callback with its answer; End does so also when
    // no question is open.
    void Yes();
    void No();
    void End(bool answer);
    // True from Run until the question window closes.
    bool IsInQuestion() const;

    // Set by the owner before End to mark an answer the user did not give; false after each
    // Run. The box never reads it.
    bool noAnswer = false;

private:
    struct Controls
    {
        std::shared_ptr<lyr::text> question;
        std::shared_ptr<lyr::image> icon;
        std::shared_ptr<lyr::button> yes;
        std::shared_ptr<lyr::button> no;
    };

    void Answer(bool answer);
    void Closed();

    std::weak_ptr<lyr::window> parent_;
    std::function<void(bool)> callback_;
    const std::shared_ptr<lyr::window> window_;
    std::unique_ptr<Controls> controls_;
    // The window tells its own context only while it is a top-level one (docked, it answers
    // with its owner's), so the box keeps whether it is open itself.
    bool open_ = false;
    // The controls of the last closing: the click that closed the window may still be running
    // inside one of them, so they go only at the next closing or with the box.
    std::unique_ptr<Controls> retired_;
    // The window's close callback reaches the box only while this lives.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace Client
