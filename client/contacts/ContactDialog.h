#pragma once

// The contact picker: a search line, a list of check-box rows (the store's groups with their
// contacts, or the server's answer to a search) and OK and close buttons. Each panel that picks
// contacts owns one and opens it in its own mode; the picker hands the mode and the ticked
// contacts to its owner's callback when its window closes, exactly once per opening.
//
//   Run --> window docked in the owner --> rows (store, or search_contact --> contact_list)
//       --> ticks --> OK / close --> window closed --> callback(mode, ticked contacts)
//
// A search's answer arrives on the signalling I/O thread: it only rebuilds the rows under the
// row mutex and posts PickerResults; the row count is set on the UI thread.
//
// Threads: UI thread, except ContactListCallback (signalling I/O thread).
// Lock order: the row mutex, then the store's mutex.

#include "controller/IController.h"
#include "proto/Member.h"
#include "storage/Storage.h"
#include "toolkit/list.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace lyr
{
class button;
class image;
class input;
class message;
class window;
} // namespace lyr

namespace Client
{

// What the picked contacts are for; also the key of the picker's caption.
enum class ContactDialogMode : int32_t
{
    AddContacts = 0,         // the contact list adds them to the own contacts
    ConnectToConference = 1, // the member list invites them into the running conference
    InviteToConference = 2,  // the conference dialog adds them to the edited conference
    ForwardMessage = 3,      // no panel opens the picker in this mode
};

class ContactDialog
{
public:
    using Callback = std::function<void(ContactDialogMode, const std::vector<Proto::Member>&)>;

    // One row of the picker.
    struct Item
    {
        int64_t id = 0;
        int64_t group_id = 0; // a group's parent; a contact's group; -1 for a search result
        int32_t type = 0;     // 1 group, 2 contact
        std::string name;
        int32_t level = 0; // -1 for a search result
        std::shared_ptr<lyr::image> image;
        bool ticked = false;
    };

    ContactDialog(Storage::Storage& storage, Controller::IController& controller, Callback callback);
    ~ContactDialog();
    ContactDialog(const ContactDialog&) = delete;
    ContactDialog& operator=(const ContactDialog&) = delete;

    // Opens the picker docked in `owner` (centred on it when the owner is too small).
    void Run(std::weak_ptr<lyr::window> owner, ContactDialogMode mode);

    // The controls' handlers.
    void Search();
    void Add();
    void ClickItem(int item, int x, int y);
    void CheckChildren(int64_t id, bool ticked);
    void DrawItem(lyr::graphic& surface, int item, lyr::rect row, lyr::list::item_state state);
    void MakeCurrentContactListItems();

    // The controller's contact-list handler while the picker is open (signalling I/O thread).
    void ContactListCallback(const std::vector<Proto::Member>& members);

    // The picker's window (open or not) and, while open, its row list; the rows as they are.
    const std::shared_ptr<lyr::window>& GetWindow() const { return window_; }
    const std::shared_ptr<lyr::list>& GetList() const { return list_; }
    std::vector<Item> GetItems();

private:
    void Closed();
    void ReceiveEvents(const lyr::event& e);
    // Rows are rebuilt (a fold, a search's answer): ticks and the selection are kept by what
    // they are on, not by row number. Both with the row mutex held.
    void SetTick(const Item& row, bool ticked);
    void ApplyTicks();
    // The selected row's index among the rows as they are now, or -1. Row mutex held.
    int SelectedRow() const;
    void SelectionChanged(int item);
    // A notice box in the picker with the "message" locale text of that key.
    void ShowMessage(std::string_view key);

    Storage::Storage& storage_;
    Controller::IController& controller_;
    Callback callback_;
    ContactDialogMode mode_ = ContactDialogMode::AddContacts;
    std::shared_ptr<lyr::window> window_;
    std::shared_ptr<lyr::input> search_;
    std::shared_ptr<lyr::button> searchButton_;
    std::shared_ptr<lyr::list> list_;
    std::shared_ptr<lyr::button> okButton_;
    std::shared_ptr<lyr::button> closeButton_;
    std::shared_ptr<lyr::image> checkOn_;
    std::shared_ptr<lyr::image> checkOff_;
    std::shared_ptr<lyr::image> groupRolled_;
    std::shared_ptr<lyr::image> groupExpanded_;
    std::shared_ptr<lyr::image> contactDeleted_;
    std::shared_ptr<lyr::image> contactOnline_;
    std::shared_ptr<lyr::image> contactOffline_;
    std::shared_ptr<lyr::message> message_;
    std::string subscription_;

    std::recursive_mutex itemsMutex_;
    std::vector<Item> items_; // guarded by itemsMutex_
    // What is ticked, by id (a contact listed under two groups is one pick): the contacts with
    // the number of their tick, which orders the picks, and their names; the groups.
    // guarded by itemsMutex_
    struct Tick
    {
        uint64_t order = 0;
        std::string name;
    };
    std::unordered_map<int64_t, Tick> tickedContacts_;
    std::unordered_set<int64_t> tickedGroups_;
    uint64_t ticks_ = 0;
    // The selected row by its type and id (type 0: none). guarded by itemsMutex_
    int32_t selectedType_ = 0;
    int64_t selectedId_ = 0;
    // A server search was asked for and its answer has not come yet. UI thread.
    bool searching_ = false;
    bool accepted_ = false;
};

} // namespace Client
