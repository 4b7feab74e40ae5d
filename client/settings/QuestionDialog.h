#pragma once

// The yes/no question box: the call icon, the question and a green "yes" and a red "no"
// button; Enter answers yes. 300 x 150 at its smallest, it grows so that every line of its
// question shows whole, and breaks the lines between words only past its owner's width. It has no close button: the user answers, or the owner ends the
// question itself (the ringing stopped) with an answer of its choosing and may mark that
// answer as one the user did not give (`noAnswer`). Each question carries its subject (what
// it asks about), handed back with the answer: the answer goes to what was asked, whatever
// the owner has taken up since.
//
//   Run(text, subject) --> open --> Yes | No | End(answer) --> window closed
//       --> callback(answer, subject)
//
// UI thread only: Run, the buttons, End, IsInQuestion and the callback (run inside Yes, No
// or End).

#include "client/common/FittedBox.h"
#include "toolkit/button.h"
#include "toolkit/image.h"
#include "toolkit/text.h"
#include "toolkit/window.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace Client
{

// What a question asks about.
struct QuestionSubject
{
    enum class Kind
    {
        None,
        Call,       // an incoming call: id, connection_id and name are the caller's
        Invitation, // a conference: tag and name are the conference's
    };
    Kind kind = Kind::None;
    std::int64_t id = -1;
    std::int64_t connection_id = -1;
    std::string tag;
    std::string name;
};

class QuestionDialog
{
public:
    using Callback = std::function<void(bool answer, const QuestionSubject& subject)>;

    QuestionDialog(std::weak_ptr<lyr::window> parent, Callback callback);
    // An open question is closed; the callback is not called.
    ~QuestionDialog();
    QuestionDialog(const QuestionDialog&) = delete;
    QuestionDialog& operator=(const QuestionDialog&) = delete;

    // Shows the question about `subject`; a line feed starts a new line. Asked while a
    // question is open, the text and the subject change (and `noAnswer` is cleared).
    void Run(std::string_view text, QuestionSubject subject = {});
    // Each closes the window, then calls the callback with its answer; End does nothing when
    // no question is open.
    void Yes();
    void No();
    void End(bool answer);
    // True from Run until the question window closes.
    bool IsInQuestion() const;
    // The subject of the open question (of the last one once it closed).
    const QuestionSubject& Subject() const { return subject_; }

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
    Callback callback_;
    QuestionSubject subject_;
    const std::shared_ptr<lyr::window> window_;
    std::unique_ptr<Controls> controls_;
    // The box's size and its text's place for the open question.
    FittedBox layout_;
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
