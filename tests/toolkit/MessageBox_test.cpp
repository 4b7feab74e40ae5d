// The message box on a 1920 x 1080 Xvfb managed by openbox, its owner an 800 x 600 window at
// (100, 100): its layout under a theme that gives each value its own colour, its buttons and
// caption close driven by real pointer and keyboard input, boxes asked for while one is open
// waiting their turn, and the box or its owner going away with a box still waiting.

#include "tests/support/DesktopWindowTest.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"
#include "tests/support/XReadBack.h"
#include "toolkit/button.h"
#include "toolkit/listener.h"
#include "toolkit/locale_selector.h"
#include "toolkit/message.h"
#include "toolkit/text.h"
#include "toolkit/theme_selector.h"
#include "toolkit/tools.h"
#include "toolkit/tooltip.h"
#include "toolkit/window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace
{

using Result = lyr::message_result;
using Set = lyr::message_button;

constexpr const char* box_theme = R"({"controls": [
  {"type": "window", "background": "#0a0a50", "border": "#0b0b0b", "border_width": 1, "round": 0, "text": "#c0c0c0",
   "caption_font": {"name": "DejaVu Sans", "size": 12, "decorations": ""}},
  {"type": "button", "focusing": 1, "border_width": 2, "round": 0,
   "border": "#010101", "hover_border": "#020202", "focused_border": "#030303",
   "calm": "#104010", "active": "#401010", "disabled": "#101040", "text": "#ffffff", "anchor": "#ffff00",
   "font": {"name": "DejaVu Sans", "size": 12, "decorations": ""}},
  {"type": "tool_button", "focusing": 0, "border_width": 0, "round": 0, "border": "#0a0a50", "calm": "#0a0a50",
   "active": "#0c0c0c", "font": {"name": "DejaVu Sans", "size": 12, "decorations": ""}},
  {"type": "red_tool_button", "focusing": 0, "border_width": 0, "round": 0, "border": "#0a0a50", "calm": "#0a0a50",
   "active": "#0d0d0d", "font": {"name": "DejaVu Sans", "size": 12, "decorations": ""}},
  {"type": "text", "color": "#ffff00", "font": {"name": "DejaVu Sans", "size": 14, "decorations": ""}}
], "images": []})";

constexpr std::uint32_t box_background = 0x0a0a50;
constexpr std::uint32_t button_calm = 0x104010;
constexpr std::uint32_t icon_colours[4] = {0x0000c0, 0x00c000, 0xc00000, 0xc0c000};

// What the result callbacks received, in order; written on the event thread.
struct Answers
{
    std::mutex mutex;
    std::vector<std::pair<std::string, Result>> got;

    lyr::message_callback For(std::string name)
    {
        return [this, name](Result r) {
            std::lock_guard lock(mutex);
            got.emplace_back(name, r);
        };
    }
    std::vector<std::pair<std::string, Result>> Get()
    {
        std::lock_guard lock(mutex);
        return got;
    }
};

class MessageBox : public tqtest::DesktopWindowTest
{
protected:
    static void SetUpTestSuite()
    {
        lyr::set_locale_empty(lyr::locale_type::eng, "English");
        for (const char* key : {"ok", "cancel", "abort", "retry", "ignore", "yes", "no", "try", "continue"})
            lyr::set_locale_value("button", key, key);
    }

    void SetUp() override
    {
        DesktopWindowTest::SetUp();
        for (int i = 0; i < 4; ++i)
            theme_->set_image(icon_names[i], tqtest::SolidPng(48, 48, icon_colours[i]));
        owner_ = OpenFocused(800, 600);
        ASSERT_TRUE(owner_);
        owner_id_ = owner_->context().wnd;
        ASSERT_TRUE(Mapped(owner_id_));
    }

    void TearDown() override
    {
        if (owner_ && owner_->has_x_window())
            On([&] { box_.reset(); });
        box_.reset(); // or the event thread ended with the owner's window
        DesktopWindowTest::TearDown();
    }

    void On(std::function<void()> call) { ASSERT_TRUE(RunOnEventThread(owner_, std::move(call))); }

    void MakeBox(bool docked)
    {
        On([&] { box_ = std::make_unique<lyr::message>(owner_, docked, theme_); });
    }
    void Show(const std::string& text, const std::string& caption, Set set,
              lyr::message_icon icon = lyr::message_icon::info)
    {
        On([&] { box_->show(text, caption, icon, set, answers_.For(caption)); });
    }

    // The docked box's window: the control the owner took in last; empty while none is docked.
    std::shared_ptr<lyr::window> Docked()
    {
        std::shared_ptr<lyr::window> found;
        On([&] {
            if (!owner_->controls().empty())
                found = std::dynamic_pointer_cast<lyr::window>(owner_->controls().back());
        });
        return found;
    }
    // The box's controls in the order it adds them: icon, text, its buttons, then the six
    // caption buttons of the window, the close button last; the tooltips the buttons bring
    // along are left out.
    std::vector<std::shared_ptr<lyr::i_control>> Controls(const std::shared_ptr<lyr::window>& box)
    {
        std::vector<std::shared_ptr<lyr::i_control>> list;
        On([&] {
            for (const auto& c : box->controls())
                if (dynamic_cast<lyr::tooltip*>(c.get()) == nullptr)
                    list.push_back(c);
        });
        return list;
    }
    lyr::rect PositionOf(const std::shared_ptr<lyr::i_control>& c)
    {
        lyr::rect r{};
        On([&] { r = c->position(); });
        return r;
    }
    lyr::rect Measure(const std::string& line)
    {
        lyr::rect r{};
        On([&] { r = lyr::measure_text(line, lyr::theme_font("text", "font", theme_), &owner_->get_graphic()); });
        return r;
    }
    // A line that measures exactly `width` pixels in the box's text font.
    std::string LineOfWidth(int width)
    {
        for (const char filler : std::string("0mMwxnoeaHEs"))
            for (const char* tail : {"", "i", "l", ".", "ii", "r", "t", "f"})
                for (int k = 1; k < 80; ++k)
                {
                    const std::string line = std::string(static_cast<std::size_t>(k), filler) + tail;
                    const int w = Measure(line).width();
                    if (w == width)
                        return line;
                    if (w > width)
                        break;
                }
        return {};
    }

    std::uint32_t Pixel(int x, int y) { return PixelAt(owner_, x, y); }

    // Real input at window coordinates of the owner, handled before it returns.
    void PointTo(int x, int y) { DesktopWindowTest::PointTo(owner_, x, y); }
    void Input(const std::vector<std::string>& args) { Do(owner_, args); }
    // Moves off, then over the control as a hand does: the owner hands the first motion over the
    // box to the box as its entry, the next one reaches the control. Then clicks.
    void Click(const lyr::rect& r)
    {
        std::this_thread::sleep_for(400ms); // a press soon after the last click would be a double click
        PointTo(790, 590);
        PointTo((r.left + r.right) / 2 - 2, (r.top + r.bottom) / 2 - 1);
        PointTo((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        Input({"click", "1"});
    }

    bool OwnerEnabled()
    {
        bool enabled = false;
        On([&] { enabled = owner_->enabled(); });
        return enabled;
    }

    bool WaitAnswers(std::size_t n) { return tqtest::WaitUntil([&] { return answers_.Get().size() >= n; }, 10s); }

    static constexpr const char* icon_names[4] = {"message_info", "message_question", "message_alert",
                                                  "message_stop"};
    std::shared_ptr<lyr::i_theme> theme_ = lyr::make_custom_theme("message-probe", box_theme);
    std::shared_ptr<lyr::window> owner_;
    xcb_window_t owner_id_ = 0;
    std::unique_ptr<lyr::message> box_;
    Answers answers_;
};

TEST_F(MessageBox, YesNoWithA200PixelLineHasItsSizeButtonPlacesAndColours)
{
    MakeBox(true);
    const std::string line = LineOfWidth(200);
    ASSERT_FALSE(line.empty()) << "no line of the font measures 200 pixels";
    const int h = static_cast<int>(1.2 * Measure(line).height());
    Show(line, "Question", Set::yes_no);

    lyr::rect text_size{};
    On([&] { text_size = box_->get_text_size(); });
    EXPECT_EQ(text_size, (lyr::rect{0, 0, 200, h}));

    const auto box = Docked();
    ASSERT_TRUE(box);
    // 310 wide, h + 130 high, centred in the 800 x 600 owner.
    const int left = (800 - 310) / 2;
    const int top = (600 - (h + 130)) / 2;
    EXPECT_EQ(PositionOf(box), (lyr::rect{left, top, left + 310, top + h + 130}));
    bool owner_enabled = true;
    On([&] { owner_enabled = owner_->enabled(); });
    EXPECT_FALSE(owner_enabled);

    const auto controls = Controls(box);
    ASSERT_EQ(controls.size(), 4u + 6u) << "icon, text, two buttons and the caption buttons";
    EXPECT_EQ(PositionOf(controls[0]), (lyr::rect{left + 20, top + 50, left + 68, top + 98}));
    EXPECT_EQ(PositionOf(controls[1]), (lyr::rect{left + 90, top + 40, left + 290, top + 50 + h}));
    const auto yes = std::dynamic_pointer_cast<lyr::button>(controls[2]);
    const auto no = std::dynamic_pointer_cast<lyr::button>(controls[3]);
    ASSERT_TRUE(yes && no);
    EXPECT_EQ(PositionOf(yes), (lyr::rect{left + 65, top + h + 85, left + 145, top + h + 110}));
    EXPECT_EQ(PositionOf(no), (lyr::rect{left + 165, top + h + 85, left + 245, top + h + 110}));
    EXPECT_EQ(yes->caption(), "yes");
    EXPECT_EQ(no->caption(), "no");
    bool yes_focused = false;
    On([&] { yes_focused = yes->focused(); });
    EXPECT_TRUE(yes_focused);

    // On the screen: the icon, each button's fill inside its 2-pixel outline, the box's
    // background beside and between them.
    const int row = top + h + 85 + 5;
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Pixel(left + 65 + 4, row) == button_calm; }, 10s))
        << tqtest::ColorName(Pixel(left + 65 + 4, row));
    EXPECT_EQ(Pixel(left + 165 + 4, row), button_calm);
    EXPECT_EQ(Pixel(left + 60, row), box_background);
    EXPECT_EQ(Pixel(left + 155, row), box_background);
    EXPECT_EQ(Pixel(left + 250, row), box_background);
    EXPECT_EQ(Pixel(left + 44, top + 74), icon_colours[0]);
    EXPECT_EQ(Pixel(left + 18, top + 74), box_background);
}

TEST_F(MessageBox, LayoutFollowsTheTextAndTheButtonSet)
{
    MakeBox(true);
    const std::string narrow = LineOfWidth(40);
    ASSERT_FALSE(narrow.empty());
    const std::string wide = LineOfWidth(300);
    ASSERT_FALSE(wide.empty());
    const int lh = Measure(narrow).height();
    // By bytes the i's are the longest line, though the W's are wider: the W's must show whole.
    const std::string many_bytes(17, 'i');
    const std::string many_pixels(15, 'W');
    ASSERT_LE(Measure(many_bytes).width(), 70);
    const int widest = Measure(many_pixels).width();
    ASSERT_GT(widest, 180 - 110) << "the W's alone widen a two-button box";
    const int three_lines = static_cast<int>(3 * (1.2 * Measure(many_pixels).height()));
    struct Case
    {
        std::string text;
        Set set;
        int width;
        int text_height;
        std::vector<int> lefts;
    };
    const Case cases[] = {
        // Narrow texts take the set's minimum width.
        {narrow, Set::ok_cancel, 270, static_cast<int>(1.2 * lh), {45, 145}},
        {narrow, Set::abort_retry_ignore, 360, static_cast<int>(1.2 * lh), {45, 145, 245}},
        {narrow, Set::ok, 150, static_cast<int>(1.2 * lh), {35}},
        // Wider ones centre their buttons under the text.
        {wide, Set::yes_no_cancel, 410, static_cast<int>(1.2 * Measure(wide).height()), {70, 170, 270}},
        {wide, Set::ok, 410, static_cast<int>(1.2 * Measure(wide).height()), {165}},
        // The widest line sets the width, not the one of most bytes; every line but none after a
        // last line feed the height.
        {many_pixels + "\n" + many_bytes + "\nW\n", Set::retry_cancel, widest + 110, three_lines,
         {(widest - 70) / 2, (widest - 70) / 2 + 100}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text + " / set " + std::to_string(static_cast<int>(c.set)));
        Show(c.text, "Layout", c.set);
        const auto box = Docked();
        ASSERT_TRUE(box);
        const lyr::rect at = PositionOf(box);
        EXPECT_EQ(at.width(), c.width);
        EXPECT_EQ(at.height(), c.text_height + 130);
        const auto controls = Controls(box);
        ASSERT_EQ(controls.size(), 2u + c.lefts.size() + 6u);
        for (std::size_t i = 0; i < c.lefts.size(); ++i)
        {
            const int x = at.left + c.lefts[i];
            const int y = at.top + c.text_height + 85;
            EXPECT_EQ(PositionOf(controls[2 + i]), (lyr::rect{x, y, x + 80, y + 25})) << "button " << i;
        }
        On([&] { box_->button0_click(); });
        ASSERT_TRUE(WaitAnswers(static_cast<std::size_t>(&c - cases + 1)));
    }
}

// A docked box whose text is wider than its owner would open as a window of its own, away from
// the form it speaks about: its text wraps between words instead and the box stays docked
// inside the owner, every line drawn, the text itself as given.
TEST_F(MessageBox, ATextWiderThanTheOwnerWrapsAndTheBoxStaysDockedInside)
{
    MakeBox(true);
    std::string paragraph;
    while (Measure(paragraph).width() < 1500)
        paragraph += paragraph.empty() ? "wrapping" : " wrapping";
    const std::string text = paragraph + "\nlast";
    Show(text, "Wide", Set::ok_cancel);
    const auto box = Docked();
    ASSERT_TRUE(box);
    bool embedded = false;
    On([&] { embedded = box->parent().lock() == owner_; });
    EXPECT_TRUE(embedded) << "the box opened as a window of its own";

    std::vector<std::string> lines;
    On([&] {
        lines = lyr::wrap_lines(text, &owner_->get_graphic(), lyr::theme_font("text", "font", theme_), 800 - 111);
    });
    ASSERT_GE(lines.size(), 4u) << "1500 pixels in fewer than three lines of 689, and the last";
    EXPECT_EQ(lines.back(), "last");
    int widest = 0;
    for (const auto& line : lines)
        widest = std::max(widest, Measure(line).width());
    const int lh = Measure(paragraph).height();
    const int text_height = static_cast<int>(static_cast<double>(lines.size()) * 1.2 * lh);
    const lyr::rect at = PositionOf(box);
    EXPECT_EQ(at.width(), widest + 110);
    EXPECT_EQ(at.height(), text_height + 130);
    EXPECT_GT(at.left, 0);
    EXPECT_LT(at.right, 800);

    const auto controls = Controls(box);
    ASSERT_GE(controls.size(), 2u);
    const auto shown = std::dynamic_pointer_cast<lyr::text>(controls[1]);
    ASSERT_TRUE(shown);
    std::string kept;
    On([&] { kept = shown->get_text(); });
    EXPECT_EQ(kept, text);
    // Each line has its yellow letters on the screen, the last one included.
    const lyr::rect place = PositionOf(shown);
    const int step = static_cast<int>(14 * 1.2);
    ASSERT_TRUE(tqtest::WaitUntil(
        [&] {
            const int y = place.top + static_cast<int>(lines.size() - 1) * step;
            return CountColour(owner_, {place.left, y, place.right, y + 14}, 0xffff00) > 0;
        },
        10s));
    for (std::size_t i = 0; i < lines.size(); ++i)
    {
        const int y = place.top + static_cast<int>(i) * step;
        EXPECT_GT(CountColour(owner_, {place.left, y, place.right, y + 14}, 0xffff00), 0) << "line " << i;
    }
    SaveScreenshot(owner_, "message-wrapped.png"); // for a person to look at
}

TEST_F(MessageBox, IconFollowsItsValueAndAnUnknownValueKeepsThePicture)
{
    MakeBox(true);
    const int shown[] = {0, 3, 7, 2, -1}; // 7 and -1 keep the stop and alert pictures
    int expected = 0;
    for (const int icon : shown)
    {
        SCOPED_TRACE("icon " + std::to_string(icon));
        if (icon >= 0 && icon < 4)
            expected = icon;
        Show("Icon", "Icon", Set::ok, static_cast<lyr::message_icon>(icon));
        const auto box = Docked();
        ASSERT_TRUE(box);
        const lyr::rect at = PositionOf(Controls(box)[0]);
        EXPECT_TRUE(tqtest::WaitUntil(
            [&] { return Pixel(at.left + 24, at.top + 24) == icon_colours[expected]; }, 10s))
            << tqtest::ColorName(Pixel(at.left + 24, at.top + 24));
        On([&] { box_->button0_click(); });
    }
}

TEST_F(MessageBox, EachButtonAndTheCaptionCloseGiveTheirResult)
{
    MakeBox(true);
    struct Case
    {
        Set set;
        int button; // -1: the caption's close button
        Result want;
    };
    const Case cases[] = {
        {Set::yes_no, 0, Result::yes},
        {Set::yes_no, 1, Result::no},
        {Set::ok, 0, Result::ok},
        {Set::ok_cancel, 1, Result::cancel},
        {Set::yes_no_cancel, 2, Result::cancel},
        {Set::abort_retry_ignore, 0, Result::abort},
        {Set::abort_retry_ignore, 2, Result::ignore},
        {Set::retry_cancel, 0, Result::retry},
        {Set::cancel_try_continue, 0, Result::cancel},
        {Set::cancel_try_continue, 1, Result::try_again},
        {Set::cancel_try_continue, 2, Result::continue_},
        {Set::ok_cancel, -1, Result::none},
    };
    std::size_t n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE("set " + std::to_string(static_cast<int>(c.set)) + ", button " + std::to_string(c.button));
        Show("Pick one", "Case " + std::to_string(n), c.set);
        const auto box = Docked();
        ASSERT_TRUE(box);
        const auto controls = Controls(box);
        Click(PositionOf(c.button < 0 ? controls.back() : controls[2 + static_cast<std::size_t>(c.button)]));
        ASSERT_TRUE(WaitAnswers(++n));
        EXPECT_EQ(answers_.Get().back(), std::make_pair("Case " + std::to_string(n - 1), c.want));
        Result result = Result::ok;
        bool owner_enabled = false;
        bool docked_gone = false;
        On([&] {
            result = box_->get_result();
            owner_enabled = owner_->enabled();
            docked_gone = box->parent().expired();
        });
        EXPECT_EQ(result, c.want);
        EXPECT_TRUE(owner_enabled);
        EXPECT_TRUE(docked_gone);
    }
}

TEST_F(MessageBox, EnterAnswersWithTheFocusedButtonAndTabMovesTheFocus)
{
    MakeBox(true);
    Show("Keys", "First", Set::yes_no_cancel);
    Input({"key", "Return"});
    ASSERT_TRUE(WaitAnswers(1));
    Show("Keys", "Second", Set::yes_no_cancel);
    Input({"key", "Tab"});
    Input({"key", "Return"});
    ASSERT_TRUE(WaitAnswers(2));
    EXPECT_EQ(answers_.Get(), (std::vector<std::pair<std::string, Result>>{{"First", Result::yes},
                                                                          {"Second", Result::no}}));
}

// While a box is docked, Tab moves the focus among its buttons only, whatever the owner does
// with its own controls meanwhile: a control the owner takes out and puts back (as a grid
// does at each layout) once took the Tab, and Enter then answered with the box's first button.
TEST_F(MessageBox, TabStaysInTheDockedBoxWhileTheOwnerRearrangesItsControls)
{
    MakeBox(true);
    std::shared_ptr<lyr::button> own;
    On([&] {
        own = std::make_shared<lyr::button>("Own", [] {}, "button", theme_);
        owner_->add_control(own, {10, 10, 90, 40});
    });
    Show("Keys", "Rearranged", Set::yes_no_cancel);
    ASSERT_TRUE(Docked());
    On([&] {
        owner_->remove_control(own);
        owner_->add_control(own, {10, 10, 90, 40});
    });
    Input({"key", "Tab"});
    Input({"key", "Return"});
    ASSERT_TRUE(WaitAnswers(1));
    EXPECT_EQ(answers_.Get(), (std::vector<std::pair<std::string, Result>>{{"Rearranged", Result::no}}));
    bool focused = true;
    On([&] { focused = own->focused(); });
    EXPECT_FALSE(focused);
}

// A box docked over a form that is itself docked in the owner (an error over the settings)
// gives the keys back to the form when it is answered: the form is still up, so the owner
// stays disabled and Enter presses the form's default button, not nothing.
TEST_F(MessageBox, ABoxOverADockedFormGivesTheKeysBackToTheFormWhenAnswered)
{
    auto form = std::make_shared<lyr::window>("window", theme_);
    std::atomic<int> pressed{0};
    std::atomic<int> closed{0};
    On([&] {
        const auto ok = std::make_shared<lyr::button>("OK", [&pressed] { ++pressed; }, "button", theme_);
        form->add_control(ok, {100, 150, 200, 180});
        form->set_default_push_control(ok);
        form->set_transient_for(owner_, true);
        ASSERT_TRUE(form->init("Form", {0, 0, 400, 300}, lyr::frame, [&closed] { ++closed; }));
    });
    ASSERT_EQ(Docked(), form);
    MakeBox(true);
    Show("Over the form", "Error", Set::ok);
    ASSERT_NE(Docked(), form);
    Input({"key", "Return"});
    ASSERT_TRUE(WaitAnswers(1));
    On([] {}); // the box's close has run
    ASSERT_EQ(Docked(), form);
    EXPECT_FALSE(OwnerEnabled()) << "the form is still up";
    EXPECT_EQ(pressed.load(), 0);

    Input({"key", "Return"});
    EXPECT_TRUE(tqtest::WaitUntil([&] { return pressed.load() == 1; }, 10s)) << "Enter did not reach the form";
    On([&] { form->destroy(); });
    EXPECT_EQ(closed.load(), 1);
    EXPECT_TRUE(OwnerEnabled());
}

TEST_F(MessageBox, BoxesShownWhileOneIsOpenAppearInTurnAndEachAnswersOnce)
{
    MakeBox(true);
    On([&] {
        // The first answer asks a third question: it waits behind the second.
        box_->show("First text", "First", lyr::message_icon::question, Set::yes_no, [this](Result r) {
            answers_.For("First")(r);
            box_->show("Third text", "Third", lyr::message_icon::stop, Set::ok, answers_.For("Third"));
        });
        box_->show("Second text", "Second", lyr::message_icon::alert, Set::ok_cancel, answers_.For("Second"));
    });

    struct Step
    {
        const char* caption;
        const char* text;
        int icon;
        std::size_t buttons;
        std::size_t press;
    };
    const Step steps[] = {{"First", "First text", 1, 2, 1}, {"Second", "Second text", 2, 2, 0},
                          {"Third", "Third text", 3, 1, 0}};
    std::size_t n = 0;
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.caption);
        const auto box = Docked();
        ASSERT_TRUE(box);
        std::string caption, text;
        On([&] {
            caption = box->caption();
            for (const auto& c : box->controls())
                if (auto t = std::dynamic_pointer_cast<lyr::text>(c))
                    text = t->get_text();
        });
        EXPECT_EQ(caption, s.caption);
        EXPECT_EQ(text, s.text);
        const auto controls = Controls(box);
        ASSERT_EQ(controls.size(), 2u + s.buttons + 6u);
        const lyr::rect icon = PositionOf(controls[0]);
        EXPECT_TRUE(tqtest::WaitUntil(
            [&] { return Pixel(icon.left + 24, icon.top + 24) == icon_colours[s.icon]; }, 10s))
            << tqtest::ColorName(Pixel(icon.left + 24, icon.top + 24));
        Click(PositionOf(controls[2 + s.press]));
        ASSERT_TRUE(WaitAnswers(++n));
    }
    // Whatever the last close sent itself comes before this marker: a second answer or a next
    // box would be there when it has run.
    On([] {});
    EXPECT_EQ(answers_.Get(), (std::vector<std::pair<std::string, Result>>{
                                  {"First", Result::no}, {"Second", Result::ok}, {"Third", Result::ok}}));
    EXPECT_FALSE(Docked());
}

TEST_F(MessageBox, SeparateWindowBoxesAlsoWaitTheirTurn)
{
    MakeBox(false);
    Show("First text", "First", Set::yes_no);
    Show("Second text", "Second", Set::ok_cancel);
    for (const auto& [caption, answers] : {std::make_pair(std::string("First"), std::size_t{1}),
                                           std::make_pair(std::string("Second"), std::size_t{2})})
    {
        SCOPED_TRACE(caption);
        const xcb_window_t id = FindWindow(caption);
        ASSERT_NE(id, 0u);
        EXPECT_EQ(peer_->Property32(id, "WM_TRANSIENT_FOR"), (std::vector<std::uint32_t>{owner_id_}));
        EXPECT_FALSE(OwnerEnabled());
        ASSERT_TRUE(desktop_->XDoTool({"windowactivate", "--sync", std::to_string(id)}));
        desktop_->XDoTool({"windowfocus", "--sync", std::to_string(id)});
        Input({"key", "Return"});
        ASSERT_TRUE(WaitAnswers(answers));
        EXPECT_TRUE(tqtest::WaitUntil([&] { return !Mapped(id); }, 10s));
    }
    // The delete messages of the boxes' closes all come before this marker.
    On([] {});
    EXPECT_EQ(answers_.Get(), (std::vector<std::pair<std::string, Result>>{{"First", Result::yes},
                                                                          {"Second", Result::ok}}));
    EXPECT_TRUE(OwnerEnabled());
}

TEST_F(MessageBox, GoingAwayWithABoxWaitingIsClean)
{
    struct Case
    {
        const char* name;
        bool docked;
        bool owner_first; // the owner's window closes before the box is dropped
    };
    for (const Case c : {Case{"docked box dropped", true, false}, Case{"separate box dropped", false, false},
                         Case{"owner closed under a docked box", true, true}}) // last: it ends the event thread
    {
        SCOPED_TRACE(c.name);
        MakeBox(c.docked);
        Show("Open", "Open", Set::yes_no);
        Show("Waiting", "Waiting", Set::ok);
        const xcb_window_t separate = c.docked ? 0 : FindWindow("Open");
        if (c.docked)
            ASSERT_TRUE(Docked());
        else
            ASSERT_NE(separate, 0u);

        if (c.owner_first)
        {
            On([&] { owner_->destroy(); });
            ASSERT_TRUE(tqtest::WaitUntil([&] { return !Mapped(owner_id_); }, 10s));
            box_.reset(); // the event thread has ended with the last window
        }
        else
        {
            On([&] { box_.reset(); });
            // A separate window is torn down on its close message, which enables the owner again.
            EXPECT_TRUE(tqtest::WaitUntil([&] { return OwnerEnabled(); }, 10s));
            EXPECT_FALSE(Docked());
            if (separate != 0)
            {
                EXPECT_TRUE(tqtest::WaitUntil([&] { return !Mapped(separate); }, 10s));
            }
            // The box's own delete message, and an answer or a next box its close would bring,
            // come before this marker.
            On([] {});
        }
        EXPECT_TRUE(answers_.Get().empty()) << answers_.Get().front().first;
        if (!c.docked)
        {
            // Made before the marker above, a window of the waiting box would be on the server
            // now, mapped or not.
            EXPECT_TRUE(peer_->FindByName("Waiting").empty()) << "a dropped box showed the one waiting";
        }
    }
}

} // namespace
