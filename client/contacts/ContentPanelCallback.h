#pragma once

// What the chat pane tells its owner, the main window: the pane was closed, it docked or
// floated, or the user dragged it wider or narrower. The main window implements it and hands
// it to the pane by reference; the pane never owns it, hence no virtual destructor.
//
// UI thread only.

namespace Client
{

class ContentPanelCallback
{
public:
    // The pane's window closed while the pane was not docked in a live main window.
    virtual void ContentPanelClosed() = 0;
    // The user pressed the pin caption button; the pane has already docked or floated.
    virtual void ContentPanelPinChanged() = 0;
    // The user dragged the pane's splitter to x (main window coordinates).
    virtual void ContentPanelWidthChanged(int x) = 0;

protected:
    ~ContentPanelCallback() = default;
};

} // namespace Client
