#pragma once

// What the side list panel tells the main window: that it closed, that it was pinned or
// unpinned, and that the user dragged its width. The main window is the only implementation.
//
// Threads: called on the UI thread.

namespace Client
{

class ListPanelCallback
{
public:
    // Never raised; kept for the main window's interface.
    virtual void ListPanelMembersSelected() = 0;
    // The panel's window closed and the panel is no longer drawn inside the main window.
    virtual void ListPanelClosed() = 0;
    virtual void ListPanelPinChanged() = 0;
    // While the splitter is dragged, after the panel took the new width.
    virtual void ListPanelWidthChanged(int width) = 0;

protected:
    ~ListPanelCallback() = default;
};

} // namespace Client
