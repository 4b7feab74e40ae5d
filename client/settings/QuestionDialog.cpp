#include "client/settings/QuestionDialog.h"

#include "toolkit/graphic.h"
#include "toolkit/locale_selector.h"
#include "toolkit/theme_selector.h"
#include "toolkit/tools.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <vector>

namespace Client
{

namespace
{
// Border lines on all four sides and nothing else: no caption, no close button, not moved.
constexpr auto kQuestionStyle = static_cast<lyr::window_style>(0x78000);

// The box at its smallest: 300 x 150, the icon at the top left, the text beside it from 84 to
// 10 pixels short of the right edge and from 10 to 85, the buttons 25 pixels under the text
// and 10 above the bottom edge, "no" at the right.
constexpr int kWidth = 300;
constexpr int kHeight = 150;
constexpr int kTextLeft = 84;
constexpr int kTextTop = 10;
constexpr int kMargin = 10;
constexpr int kTextWidth = kWidth - kTextLeft - kMargin;
constexpr int kTextHeight = 85 - kTextTop;
// Below the text: the gap, the buttons and the bottom margin.
constexpr int kBelowText = kHeight - kTextTop - kTextHeight;

// The lines of `text` as the text control splits them (at line feeds, none after a last one).
std::vector<std::string_view> Lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size())
    {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}
} // namespace

QuestionDialog::Layout QuestionDialog::Fit(std::string_view text) const
{
    // A caller's name or a conference's runs as long as it likes: the box grows until every
    // line shows whole, and only past the room its owner has (a docked box stays docked only
    // while it is narrower and lower than its owner) are the lines broken between words.
    const auto parent = parent_.lock();
    lyr::graphic* surface = lyr::measuring_surface(parent);
    const lyr::font f = lyr::theme_font("text", "font");
    int widest = 0;
    const std::vector<std::string_view> lines = Lines(text);
    for (const std::string_view line : lines)
        widest = std::max(widest, lyr::measure_text(line, f, surface).width());

    constexpr int kUnbounded = 1 << 20;
    const lyr::rect owner = parent ? parent->position() : lyr::rect{};
    const int max_width = parent ? std::max(kWidth, owner.width() - 2) : kUnbounded;
    const int max_height = parent ? std::max(kHeight, owner.height() - 2) : kUnbounded;

    Layout layout;
    // Two pixels to spare: the text control cuts a line wider than its rectangle.
    int text_width = std::max(kTextWidth, widest + 2);
    std::size_t count = lines.size();
    if (text_width > max_width - kTextLeft - kMargin)
    {
        text_width = max_width - kTextLeft - kMargin;
        layout.wrap = true;
        count = lyr::wrap_lines(text, surface, f, text_width).size();
    }
    const int step = static_cast<int>(f.size * 1.2);
    // Lines beyond the owner's height are the only ones the box loses.
    const int text_height =
        std::min(std::max(kTextHeight, static_cast<int>(count) * step + 4), max_height - kTextTop - kBelowText);
    layout.width = kTextLeft + text_width + kMargin;
    layout.height = kTextTop + text_height + kBelowText;
    layout.text = {kTextLeft, kTextTop, kTextLeft + text_width, kTextTop + text_height};
    return layout;
}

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
    const Layout layout = Fit(text);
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
