#pragma once

// The side panel on the left of the main window: a toolkit window of its own that shows either
// the contact list or the member list of the running conference, switched by two tabs at its
// top. Pinned (at first), the window is embedded in the main window under the toolbar, with a
// splitter on its right edge that sets its width ([ListPanel] Width); unpinned, the same window
// floats as a top-level window.
//
//   main window --+-- panel window (embedded or top-level) --+-- tabs
//                 |                                           +-- ContactList | MemberList
//                 +-- splitter --> SplitterCallback --> UpdateWidth --> ListPanelWidthChanged
//
// Threads: UI thread only.

#include "client/contacts/ListPanelCallback.h"

#include <memory>
#include <string>

namespace lyr
{
class button;
class splitter;
class window;
struct event;
} // namespace lyr

namespace Client
{

class ContactList;
class MemberList;

class ListPanel
{
public:
    static constexpr int kContacts = 0;
    static constexpr int kMembers = 1;

    ListPanel(std::weak_ptr<lyr::window> mainWindow, ContactList& contactList, MemberList& memberList,
              ListPanelCallback& callback);
    ~ListPanel();
    ListPanel(const ListPanel&) = delete;
    ListPanel& operator=(const ListPanel&) = delete;

    // Shows the panel: embedded in the main window while pinned, else as a top-level window.
    void Run();
    // Closes the panel's window.
    void End();
    // The y at which the pinned panel starts (the toolbar's bottom).
    void UpdateTop(int top);
    // Lays the pinned panel out for a main window of this height.
    void UpdateHeight(int height);
    // Takes a new width while pinned and stores it.
    void UpdateWidth(int width);
    void SplitterCallback(int x, int y);

    void ShowContacts();
    void ShowMembers();
    // A conference started: the members tab opens and is shown.
    void ActivateMembers();
    // The conference ended: back to the contacts, the members tab closed.
    void DeactivateMembers();

    void Pin();
    void Unpin();
    bool Pinned() const { return pinned_; }
    // Pinned and open.
    bool IsShowed();
    // The x just right of the pinned panel (its splitter included), else 0.
    int Right();
    int GetPanelMode() const { return panelMode_; }

    void ReceiveEvents(const lyr::event& e);

    // The panel's parts, for the main window's layout and for tests.
    const std::shared_ptr<lyr::window>& GetWindow() const { return panelWindow_; }
    const std::shared_ptr<lyr::splitter>& GetSplitter() const { return splitter_; }
    const std::shared_ptr<lyr::button>& GetContactsTab() const { return contactsTab_; }
    const std::shared_ptr<lyr::button>& GetMembersTab() const { return membersTab_; }

private:
    bool IsOpen();
    // The splitter's limits in a main window of that width: from 290 to the width less `reserved`.
    void SetLimits(const lyr::window& main, int reserved);
    // 490 while the renderer grid is shown, else 290.
    static int LayoutReserve();
    void Closed();

    std::weak_ptr<lyr::window> mainWindow_;
    ContactList& contactList_;
    MemberList& memberList_;
    ListPanelCallback& callback_;
    std::shared_ptr<lyr::window> panelWindow_;
    std::shared_ptr<lyr::button> contactsTab_;
    std::shared_ptr<lyr::button> membersTab_;
    std::shared_ptr<lyr::splitter> splitter_;
    int panelMode_ = kContacts;
    bool pinned_ = true;
    int top_ = 0;
    std::string subscriberId_;
};

} // namespace Client
