// The toolbar's actions and the contact list's reports. Calls are in MainFrameCalls.cpp;
// conferences, capture and renderers have their files (MainFrameConference.cpp,
// MainFrameCapture.cpp, MainFrameRenderers.cpp), the panel and full-screen toggles are in
// MainFrameLayout.cpp, the volume popups in MainFrameDevices.cpp.

#include "client/MainFrame.h"

namespace Client
{

void MainFrame::ActionDevices() {}

// A selected row shows its chat once the chat pane is part of the main window; a call and a
// conference join start here once calls and conference joining are.
void MainFrame::ContactSelected(int64_t id, std::string_view name)
{
    content_panel_.SetUser(id, name);
}

void MainFrame::ConferenceSelected(std::string_view tag, std::string_view name)
{
    content_panel_.SetConference(tag, name);
}

void MainFrame::ActionMenu()
{
    menu_->show_on_control(toolbar_.GetMenuControl(), 4, -1, -1);
}

} // namespace Client
