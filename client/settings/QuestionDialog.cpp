#include "client/settings/QuestionDialog.h"

#include "toolkit/locale_selector.h"

#include <spdlog/spdlog.h>

namespace Client
{

namespace
{
// Border lines on all four sides and nothing else: no caption, no close button, not moved.
constexpr auto kQuestionStyle = static_cast<lyr::window_style>(0x78000);

// The box at its smallest, with the text beside the icon; the buttons stay 10 pixels above
// the bottom edge, "no" 10 pixels from the right.
constexpr int kWidth = 300;
constexpr int kHeight = 150;
constexpr lyr::rect kText{84, 10, 290, 85};
} // namespace

QuestionDialog::QuestionDialog(std::weak_ptr<lyr::window> parent, Callback callback)
    : parent_(std::move(parent)),
      callback_(std::move(callback)),
      window_(std::make_shared<lyr::window>("window", nullptr))
{
}

QuestionDialog::~QuestionDialog()
{
    alive_.reset();
    if (open_)
        window_->destroy();
}

void QuestionDialog::Run(std::string_view text, QuestionSubject subject)
{
    noAnswer = false;
    subject_ = std::move(subject);
    const FittedBox layout = FitBox(text, parent_.lock(), kWidth, kHeight, kText);
    if (open_)
    {
        if (layout == layout_)
        {
            controls_->question->set_text(text);
            return;
        }
        // Another size: the box opens again in it, the question still open.
        Closed();
        window_->destroy();
    }
    layout_ = layout;
    window_->set_transient_for(parent_.lock(), true);

    const int w = layout.width, h = layout.height;
    auto c = std::make_unique<Controls>();
    c->question = std::make_shared<lyr::text>("", lyr::hori_alignment::left, lyr::vert_alignment::center, "text",
                                              nullptr);
    c->question->set_wrap(layout.wrap);
    c->icon = std::make_shared<lyr::image>("call_in.png", nullptr);
    c->yes = std::make_shared<lyr::button>(lyr::locale("button", "yes"), [this] { Yes(); }, "green_button", nullptr);
    c->no = std::make_shared<lyr::button>(lyr::locale("button", "no"), [this] { No(); }, "red_button", nullptr);
    window_->add_control(c->question, layout.text);
    window_->add_control(c->icon, {10, 10, 74, 74});
    window_->add_control(c->yes, {w - 230, h - 40, w - 130, h - 10});
    window_->add_control(c->no, {w - 110, h - 40, w - 10, h - 10});
    window_->set_default_push_control(c->yes);
    controls_ = std::move(c);

    const std::weak_ptr<int> alive = alive_;
    if (!window_->init("", {-1, -1, w, h}, kQuestionStyle, [this, alive] {
            if (!alive.expired())
                Closed();
        }))
    {
        if (auto log = spdlog::get("Error"))
            log->critical("QuestionDialog :: the window cannot open: {0}", window_->get_error().str());
        retired_ = std::move(controls_);
        return;
    }
    open_ = true;
    controls_->question->set_text(text);
}

void QuestionDialog::Yes()
{
    Answer(true);
}

void QuestionDialog::No()
{
    Answer(false);
}

void QuestionDialog::End(bool answer)
{
    // A question already answered has nobody left to tell: a late end (a stale ring, a cancel
    // after the answer) must not answer it a second time.
    if (!open_)
        return;
    Answer(answer);
}

bool QuestionDialog::IsInQuestion() const
{
    return open_;
}

void QuestionDialog::Answer(bool answer)
{
    // Closed before the owner hears the answer, so that the owner may ask its next question
    // from inside the callback (a top-level window finishes closing only later).
    const bool wasOpen = open_;
    Closed();
    if (wasOpen)
        window_->destroy();
    // A copy: the callback may ask the next question, which takes the box's subject over.
    const QuestionSubject subject = subject_;
    if (callback_)
        callback_(answer, subject);
}

void QuestionDialog::Closed()
{
    if (!open_)
        return;
    open_ = false;
    retired_ = std::move(controls_);
}

} // namespace Client
