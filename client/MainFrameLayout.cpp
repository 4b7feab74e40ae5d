// The main window's caption and how its areas (toolbar, list panel, renderer grid with the
// timer bar, chat pane) are kept in place as the window and the panels change.

#include "client/MainFrame.h"

#include "app/config.h"
#include "client/common/ConferenceTitle.h"
#include "toolkit/locale_selector.h"
#include "toolkit/theme_selector.h"

#include <spdlog/spdlog.h>

namespace Client
{

namespace
{
constexpr auto kMainWindowStyle = static_cast<lyr::window_style>(0x45F);
} // namespace

void MainFrame::UpdateTitle(std::string_view status, int progress)
{
    std::string caption = lyr::locale("client", "title") + "2.5";
    using S = Controller::State;
    switch (controller_.GetState())
    {
    case S::NetworkError: caption += " :: " + lyr::locale("message", "network_error"); break;
    case S::UpdateRequired: caption += " :: " + lyr::locale("message", "update_required"); break;
    case S::CredentialsError: caption += " :: " + lyr::locale("message", "invalid_credentionals"); break;
    case S::ServerError: caption += " :: " + lyr::locale("message", "internal_server_error"); break;
    case S::Initial: caption += " :: " + lyr::locale("common", "connecting_to_server"); break;
    case S::Ready:
        caption += " :: [" + controller_.GetMyClientName() + " - " + controller_.GetServerName() + "]";
        break;
    case S::Conferencing:
    {
        const Proto::Conference conference = controller_.GetCurrentConference();
        const std::string name = ConferenceTitle(conference.name);
        caption += " :: [" + controller_.GetMyClientName() + " - " + controller_.GetServerName() + "] :: " + name +
                   " { " + conference.tag + " }";
        break;
    }
    case S::Ended: caption += " :: " + lyr::locale("common", "offline"); break;
    default: break;
    }
    if (!status.empty())
        caption += " :: " + std::string(status);
    if (media_over_tcp_)
        caption += " {" + lyr::locale("common", "tcp_media") + "}";
    if (server_mixing_)
        caption += " {" + lyr::locale("common", "used_consolidator") + "}";
    window_->set_caption(caption);

    title_progress_->set_value(progress);
    if (progress < 1)
    {
        title_progress_->hide();
        return;
    }
    if (!title_progress_->showed() || caption.size() != placed_caption_length_)
    {
        const lyr::rect size = window_->get_graphic().measure_text(caption, lyr::theme_font("window", "caption_font"));
        const int w = size.right - size.left;
        title_progress_->set_position({w + 10, 8, w + 110, 22});
        title_progress_->show();
        placed_caption_length_ = caption.size();
    }
}

bool MainFrame::OutsideConference()
{
    return controller_.GetCurrentConference().tag.empty();
}

// The panels report their own edges.
int MainFrame::ListPanelRight()
{
    return list_panel_.Right();
}

int MainFrame::ContentPanelLeft() const
{
    return content_panel_.Left();
}

bool MainFrame::ListPanelPinned() const
{
    return list_panel_.Pinned();
}

bool MainFrame::ContentPanelPinned() const
{
    return content_panel_.Pinned();
}

void MainFrame::OnSizeChanged(int width, int height)
{
    if (window_->state() == lyr::window_state::normal && width > 0 && height > 0)
    {
        lyr::config::set_int("MainFrame", "Width", width);
        lyr::config::set_int("MainFrame", "Height", height);
    }
    mini_window_.End();
    toolbar_.UpdateWidth(width);
    list_panel_.UpdateHeight(height);
    content_panel_.UpdateSize(width, height);
    // The grid and the timer bar follow the panels.
    UpdateVideoRendererPosition();
}

void MainFrame::OnExpanded(int width, int height)
{
    system_log_->debug("MainFrame::ReceiveEvents :: window_expanded");
    if (!OutsideConference())
    {
        toolbar_.FullScreen();
        list_panel_.UpdateTop(0);
        content_panel_.UpdateTop(0);
    }
    else
    {
        toolbar_.UpdateWidth(width);
    }
    list_panel_.UpdateHeight(height);
    content_panel_.UpdateSize(width, height);
    // The grid and the timer bar fill the new area: in a conference from the screen's top,
    // under the toolbar that now floats over it.
    UpdateVideoRendererPosition(height);
}

void MainFrame::OnNormalized(int width, int height)
{
    system_log_->debug("MainFrame::ReceiveEvents :: window_normalized");
    toolbar_.Normalize();
    toolbar_.UpdateWidth(width);
    list_panel_.UpdateTop(toolbar_.Bottom());
    content_panel_.UpdateTop(toolbar_.Bottom());
    list_panel_.UpdateHeight(height);
    content_panel_.UpdateSize(width, height);
    // Back from the mini window or from full screen: the grid takes its place (and its tiles)
    // again.
    UpdateVideoRendererPosition(height);
    window_->show();
}

void MainFrame::UpdateVideoRendererPosition(int height)
{
    const lyr::rect window = window_->position();
    const int left = ListPanelRight() + 2;
    const int top = toolbar_.Bottom();
    // Outside a conference the grid has no place to keep.
    if (conferencing_)
        renderers_box_.SetPosition({left, top, ContentPanelLeft(), height >= 0 ? height : window.bottom - window.top});
    // The clock stays inside the grid's pane, left of the chat's splitter.
    timer_bar_.UpdatePosition(left, top, ContentPanelLeft());
}

void MainFrame::UpdateContentPanelLeft()
{
    // The chat pane's left edge follows the list panel, outside a conference only.
    if (OutsideConference())
        content_panel_.UpdateLeft(ListPanelRight() + 2);
}

void MainFrame::ListPanelClosed()
{
    if (!running_)
        return;
    toolbar_.EnableList(false);
    lyr::config::set_int("ListPanel", "Enabled", 0);
    UpdateVideoRendererPosition();
    UpdateContentPanelLeft();
}

void MainFrame::ListPanelPinChanged()
{
    if (list_panel_.Pinned())
        list_panel_.UpdateTop(toolbar_.Bottom());
    UpdateVideoRendererPosition();
    UpdateContentPanelLeft();
}

void MainFrame::ListPanelWidthChanged(int)
{
    UpdateVideoRendererPosition();
    UpdateContentPanelLeft();
}

void MainFrame::ContentPanelClosed()
{
    if (!running_)
        return;
    toolbar_.EnableContent(false);
    lyr::config::set_int("ContentPanel", "Enabled", 0);
    UpdateVideoRendererPosition();
}

void MainFrame::ContentPanelPinChanged()
{
    if (ContentPanelPinned())
    {
        content_panel_.UpdateTop(toolbar_.Bottom());
        UpdateContentPanelLeft();
    }
    UpdateVideoRendererPosition();
}

void MainFrame::ContentPanelWidthChanged(int)
{
    UpdateVideoRendererPosition();
}

void MainFrame::ActionTurnListPanel()
{
    const bool on = lyr::config::get_int("ListPanel", "Enabled", 1) == 0;
    toolbar_.EnableList(on);
    lyr::config::set_int("ListPanel", "Enabled", on ? 1 : 0);
    if (!on)
    {
        // Its closing comes back through ListPanelClosed.
        list_panel_.End();
        return;
    }
    list_panel_.Run();
    if (list_panel_.Pinned())
    {
        list_panel_.UpdateTop(toolbar_.Bottom());
        // The splitter is drawn by the main window itself, which has nothing else to redraw now.
        const lyr::rect area = window_->position();
        window_->redraw({0, 0, area.width(), area.height()}, true);
    }
    UpdateVideoRendererPosition();
    UpdateContentPanelLeft();
}

void MainFrame::ActionTurnContentPanel()
{
    const bool on = lyr::config::get_int("ContentPanel", "Enabled", 1) == 0;
    toolbar_.EnableContent(on);
    lyr::config::set_int("ContentPanel", "Enabled", on ? 1 : 0);
    if (!on)
    {
        // Its closing comes back through ContentPanelClosed.
        content_panel_.End();
        return;
    }
    content_panel_.Run();
    if (content_panel_.Pinned())
        content_panel_.UpdateTop(toolbar_.Bottom());
    UpdateVideoRendererPosition();
    UpdateContentPanelLeft();
}

void MainFrame::ActionFullScreen()
{
    if (window_->state() != lyr::window_state::maximized)
    {
        window_->expand();
        return;
    }
    window_->set_style(kMainWindowStyle);
    window_->normal();
}

} // namespace Client
