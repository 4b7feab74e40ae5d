// The chat pane as a window on the test desktop: where it sits in the main window in standby
// and while conferencing, its splitter and the limits of dragging it, floating in a window of
// its own and docking again through the pin caption button, what it reports when it closes,
// and the lower area growing with the lines typed. The host window stands in for the main
// window; the pane runs on a real store file and an unconnected session controller.

#include "tests/support/ChatPaneRig.h"
#include "tests/support/SessionClient.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace
{

using tqtest::ChatPaneTest;

constexpr std::uint32_t kTitlePanelDark = 0x232428; // ("content_title_panel", "background")

class ChatPaneGeometry : public ChatPaneTest
{
protected:
    void SetUp() override
    {
        ChatPaneTest::SetUp();
        host_ = OpenHost();
        ASSERT_TRUE(host_);
        pane_ = &MakePane(host_, *client_.store, *client_.controller);
    }

    lyr::rect PanePlace()
    {
        return OnEventThread<lyr::rect>(host_, [&] { return pane_->Window()->position(); });
    }
    lyr::rect SplitterPlace()
    {
        return OnEventThread<lyr::rect>(host_, [&] { return pane_->PaneSplitter()->position(); });
    }
    bool SplitterShown()
    {
        return OnEventThread<bool>(host_, [&] { return pane_->PaneSplitter()->showed(); });
    }
    xcb_window_t PaneX()
    {
        return OnEventThread<xcb_window_t>(host_, [&] { return pane_->Window()->context().wnd; });
    }

    // The pane docked at top 50, conferencing in the host's full size.
    void RunConferencing()
    {
        OnUi(host_, [&] {
            pane_->UpdateTop(50);
            pane_->SetConferencingMode();
            pane_->Run();
        });
    }

    // Drags the pane splitter from where it is to x (host coordinates).
    void DragSplitterTo(int x)
    {
        const lyr::rect s = SplitterPlace();
        PointTo(host_, (s.left + s.right) / 2, 300);
        std::this_thread::sleep_for(400ms);
        Do(host_, {"mousedown", "1"});
        PointTo(host_, x, 300);
        Do(host_, {"mouseup", "1"});
    }

    tqtest::SessionClient client_{tqtest::AnnAccount()};
    std::shared_ptr<lyr::window> host_;
    Client::ContentPanel* pane_ = nullptr;
};

// In standby the pane fills the space right of the list panel and its splitter stays hidden;
// conferencing it keeps [ContentPanel] Width at the right edge with the splitter beside it,
// and the renderer grid is told where to end. What the probes say is also what is drawn.
TEST_F(ChatPaneGeometry, DockedPaneTakesItsPlaceInStandbyAndConferencing)
{
    OnUi(host_, [&] {
        pane_->UpdateTop(50);
        pane_->UpdateLeft(300);
        pane_->Run();
    });
    EXPECT_EQ(PanePlace(), (lyr::rect{300, 50, 1200, 700}));
    EXPECT_FALSE(SplitterShown());
    EXPECT_TRUE(OnEventThread<bool>(host_, [&] { return pane_->IsShowed(); }));
    EXPECT_EQ(OnEventThread<int>(host_, [&] { return pane_->Left(); }), 295);
    EXPECT_TRUE(PixelBecomes(host_, 350, 100, kTitlePanelDark)) << "the pane's title bar";

    OnUi(host_, [&] { pane_->SetConferencingMode(); });
    EXPECT_EQ(PanePlace(), (lyr::rect{900, 50, 1200, 700}));
    EXPECT_TRUE(SplitterShown());
    EXPECT_EQ(SplitterPlace(), (lyr::rect{895, 50, 900, 750}));
    EXPECT_EQ(OnEventThread<int>(host_, [&] { return pane_->Left(); }), 895);
    EXPECT_TRUE(PixelBecomes(host_, 950, 100, kTitlePanelDark));

    // The main window moves the toolbar's bottom and the list panel's edge: a conferencing
    // pane keeps its strip, and back in standby the stored left edge counts again.
    OnUi(host_, [&] {
        pane_->UpdateTop(60);
        pane_->UpdateSize(1200, 700);
    });
    EXPECT_EQ(PanePlace(), (lyr::rect{900, 60, 1200, 700}));
    EXPECT_EQ(SplitterPlace(), (lyr::rect{895, 60, 900, 760}));
    OnUi(host_, [&] {
        pane_->SetStandbyMode();
        pane_->UpdateSize(1200, 700);
    });
    EXPECT_EQ(PanePlace(), (lyr::rect{300, 60, 1200, 700}));
    EXPECT_FALSE(SplitterShown());
    EXPECT_TRUE(callback_.Calls().empty());
}

// Dragging the splitter stores the pane's new width, moves the pane's left edge and tells the
// main window; the bar stops at 290 from the left (490 while the renderer grid shows its
// side list) and 250 from the right.
TEST_F(ChatPaneGeometry, DraggingThePaneSplitterStoresTheWidthWithinItsLimits)
{
    RunConferencing();
    struct Case
    {
        int renderers_showed;
        int drag_to;
        int splitter_left;
    } cases[] = {
        {0, 880, 880},
        {0, 100, 290},
        {0, 1150, 945},
        {1, 300, 490},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("drag to " + std::to_string(c.drag_to));
        OnUi(host_, [&] {
            lyr::config::set_int("RenderersBox", "Showed", c.renderers_showed);
            lyr::config::set_int("ContentPanel", "Width", 300);
            pane_->UpdateSize(1200, 700);
        });
        callback_.Clear();
        DragSplitterTo(c.drag_to);
        ASSERT_TRUE(tqtest::WaitUntil([&] { return !callback_.Calls().empty(); }, 10s));
        EXPECT_EQ(callback_.Calls().back(), "width " + std::to_string(c.splitter_left));
        EXPECT_EQ(lyr::config::get_int("ContentPanel", "Width", 0), 1200 - c.splitter_left);
        EXPECT_EQ(PanePlace(), (lyr::rect{c.splitter_left + 5, 50, 1200, 700}));
    }
}

// The pin caption button floats the pane in a top-level X window of its own (docked it has
// none), where the main window's sizes no longer move it and its margins are wider; pressed
// again it docks back into the main window and the floating window goes.
TEST_F(ChatPaneGeometry, PinButtonFloatsThePaneAndDocksItAgain)
{
    RunConferencing();
    EXPECT_EQ(PaneX(), host_->context().wnd) << "docked, the pane has no X window of its own";

    ClickAt(host_, 900 + 300 - 63, 50 + 14); // the pin button, left of the close button
    ASSERT_EQ(callback_.Calls(), (std::vector<std::string>{"pin"}));
    EXPECT_FALSE(OnEventThread<bool>(host_, [&] { return pane_->Pinned(); }));
    const xcb_window_t floating = PaneX();
    ASSERT_NE(floating, 0u);
    ASSERT_NE(floating, host_->context().wnd);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Mapped(floating); }, 10s));
    EXPECT_TRUE(desktop_->XDoTool({"windowactivate", "--sync", std::to_string(floating)}))
        << "a window the window manager manages";
    EXPECT_FALSE(SplitterShown());
    EXPECT_EQ(OnEventThread<int>(host_, [&] { return pane_->Left(); }), 1200);

    int x = 0, y = 0, width = 0, height = 0;
    ASSERT_TRUE(peer_->Geometry(floating, x, y, width, height));
    EXPECT_EQ(width, 300);
    EXPECT_EQ(height, 650);
    // Margins of a window of its own: 10 for the list and the input, 15 for the title.
    EXPECT_EQ(On(host_, pane_->MessageList()).left, 10);
    EXPECT_EQ(On(host_, pane_->Input()).left, 10);
    EXPECT_EQ(On(host_, pane_->TitleText()).left, 15);
    OnUi(host_, [&] {
        pane_->UpdateLeft(5);
        pane_->UpdateTop(7);
        pane_->UpdateSize(1000, 600);
    });
    int x2 = 0, y2 = 0, width2 = 0, height2 = 0;
    ASSERT_TRUE(peer_->Geometry(floating, x2, y2, width2, height2));
    EXPECT_EQ(std::vector<int>({x2, y2, width2, height2}), std::vector<int>({x, y, width, height}));

    ASSERT_TRUE(desktop_->XDoTool({"mousemove", "--window", std::to_string(floating), std::to_string(300 - 63), "14"}));
    std::this_thread::sleep_for(400ms);
    Do(host_, {"click", "1"});
    ASSERT_TRUE(tqtest::WaitUntil([&] { return callback_.Calls().size() == 2; }, 10s));
    EXPECT_EQ(callback_.Calls().back(), "pin");
    ASSERT_TRUE(tqtest::WaitUntil([&] { return !Mapped(floating); }, 10s));
    OnUi(host_, [] {}); // the floating window's last events are handled
    EXPECT_TRUE(OnEventThread<bool>(host_, [&] { return pane_->Pinned() && pane_->IsShowed(); }));
    EXPECT_EQ(PaneX(), host_->context().wnd);
    // Docked again where the last sizes put it (top 7 from the floating call), margins 2.
    EXPECT_EQ(PanePlace(), (lyr::rect{900, 7, 1200, 700}));
    EXPECT_TRUE(SplitterShown());
    EXPECT_EQ(On(host_, pane_->MessageList()).left, 900 + 2);
    EXPECT_TRUE(PixelBecomes(host_, 950, 7 + 57, kTitlePanelDark));
    EXPECT_EQ(callback_.Calls(), (std::vector<std::string>{"pin", "pin"})) << "docking is no closing";
}

// The main window learns that the pane closed only when it really went: ended while docked,
// or closed with its own button while floating; Run shows it again.
TEST_F(ChatPaneGeometry, ClosingIsReportedOnlyWhenThePaneGoes)
{
    RunConferencing();
    OnUi(host_, [&] { pane_->End(); });
    EXPECT_EQ(callback_.Calls(), (std::vector<std::string>{"closed"}));
    EXPECT_FALSE(OnEventThread<bool>(host_, [&] { return pane_->IsShowed(); }));
    EXPECT_EQ(OnEventThread<int>(host_, [&] { return pane_->Left(); }), 1200);

    callback_.Clear();
    OnUi(host_, [&] { pane_->Run(); });
    EXPECT_TRUE(OnEventThread<bool>(host_, [&] { return pane_->IsShowed(); }));
    EXPECT_TRUE(PixelBecomes(host_, 950, 100, kTitlePanelDark));

    ClickAt(host_, 900 + 300 - 63, 50 + 14); // float
    const xcb_window_t floating = PaneX();
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Mapped(floating); }, 10s));
    ASSERT_TRUE(desktop_->XDoTool({"mousemove", "--window", std::to_string(floating), std::to_string(300 - 21), "14"}));
    std::this_thread::sleep_for(400ms);
    Do(host_, {"click", "1"});
    ASSERT_TRUE(tqtest::WaitUntil([&] { return !Mapped(floating); }, 10s));
    ASSERT_TRUE(tqtest::WaitUntil([&] { return callback_.Calls().size() == 2; }, 10s));
    EXPECT_EQ(callback_.Calls(), (std::vector<std::string>{"pin", "closed"}));
}

// The lower area (input splitter and input) grows with the lines of the input, by the input
// font's size per line, up to seven lines; the message list gives way.
TEST_F(ChatPaneGeometry, InputAreaGrowsWithItsLinesUpToSeven)
{
    RunConferencing();
    const int fs = OnEventThread<int>(host_, [] { return lyr::theme_font("input", "font").size; });
    ASSERT_GT(fs, 0);
    EXPECT_EQ(OnEventThread<int>(host_, [&] { return pane_->BottomHeight(); }), 45);

    const lyr::rect input = On(host_, pane_->Input());
    ClickAt(host_, (input.left + input.right) / 2, (input.top + input.bottom) / 2);
    Do(host_, {"type", "--delay", "20", "a"});
    EXPECT_EQ(OnEventThread<int>(host_, [&] { return pane_->BottomHeight(); }), 3 * fs);
    Do(host_, {"key", "ctrl+Return"});
    Do(host_, {"type", "--delay", "20", "b"});
    EXPECT_EQ(OnEventThread<std::string>(host_, [&] { return pane_->Input()->text(); }), "a\nb");
    EXPECT_EQ(OnEventThread<int>(host_, [&] { return pane_->BottomHeight(); }), 4 * fs);

    struct Case
    {
        int lines;
        int bottom;
    } cases[] = {{7, 9 * fs}, {12, 9 * fs}, {1, 3 * fs}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.lines) + " lines");
        std::string text = "line";
        for (int i = 1; i < c.lines; ++i)
            text += "\nline";
        OnUi(host_, [&] { pane_->Input()->set_text(text); });
        EXPECT_EQ(OnEventThread<int>(host_, [&] { return pane_->BottomHeight(); }), c.bottom);
        const int lb = 650 - c.bottom;
        EXPECT_EQ(On(host_, pane_->Input()), (lyr::rect{902, 50 + lb + 8, 900 + 300 - 45, 50 + 650 - 10}));
        EXPECT_EQ(On(host_, pane_->MessageList()).bottom, 50 + lb - 2);
    }
}

} // namespace
