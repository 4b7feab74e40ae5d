#pragma once

// The contact list: the account's contact groups with their users and the conferences the user
// belongs to, as one flat vector of rows rebuilt from the local store and three settings; the
// side panel that draws, searches and selects them; and the actions of its context menu and
// tool buttons.
//
//   store change (writer's thread, store lock held) --> receiver --> emit_event(ContactListUpdate)
//        --> parent window (UI thread) --> UpdateItems: rows <-- store lists + settings
//        --> SelectStoredItem --> list control select_item --> ChangeItem --> callback
//
// Receivers never rebuild on the writer's thread and never take the row mutex: they post a
// request to the parent window, whose handle they copy under a small lock of its own.
//
// Threads: UI thread, except the store receivers (the store's writer thread).
// Lock order: the row mutex, then the store's mutex; the parent lock is never held with another.
// A rebuild holds the store's mutex only to copy what the rows need (CopyStore).

#include "client/contacts/ConferenceDialog.h"
#include "client/contacts/ContactDialog.h"
#include "client/contacts/IContactListCallback.h"
#include "controller/IController.h"
#include "storage/Storage.h"
#include "toolkit/list.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace spdlog
{
class logger;
}

namespace lyr
{
class button;
class image;
class input;
class menu;
class message;
class window;
} // namespace lyr

namespace Client
{

class ContactList
{
public:
    // The posted request to rebuild the rows.
    static const int32_t UpdateItemsEvent;

    enum class ItemType : int32_t
    {
        Undefined = 0,
        Group = 1,
        GroupUser = 2,        // a user under a group that is not one of the user's own
        Contact = 3,          // a user under one of the user's own contact groups
        ConferencesGroup = 4, // the header row above the conferences
        Conference = 5,
        ConferenceUser = 6, // a member of the selected conference
    };

    struct Item
    {
        int64_t id = 0;
        int64_t group_id = 0;
        ItemType type = ItemType::Undefined;
        std::string name;
        std::string number;
        std::string tag;
        int32_t level = 0;
        std::shared_ptr<lyr::image> image;
        int32_t unreaded_count = 0;
        bool my = false;
        bool deactivated = false;

        // One line for the log: "id: 1, group_id: 1, type: Group, ..., deacivated: NO".
        std::string toStr() const;
    };

    struct Selection
    {
        int32_t kind = 0; // 0 nothing, 1 user, 2 conference
        std::string text; // the user's name, or the conference tag
        bool my = false;  // the user founded the conference
    };

    // The conference dialog is the main window's, made before the list; the list opens it to
    // create a conference and to edit the selected one.
    ContactList(Storage::Storage& storage, Controller::IController& controller, ConferenceDialog& conferenceDialog,
                IContactListCallback& callback);
    ~ContactList();
    ContactList(const ContactList&) = delete;
    ContactList& operator=(const ContactList&) = delete;

    // ---- The panel in its window ----
    void Run(std::weak_ptr<lyr::window> parent);
    void End();
    void UpdateParent();
    void UpdateSize(int width, int height);
    Selection GetSelection();
    void SelectUser(int64_t id, std::string_view name);
    void SelectConference(std::string_view tag, std::string_view name);

    // ---- Rows ----
    void UpdateItems();
    void SelectStoredItem();
    // "conference_member:<tag>,<id>": the tag, and the id when it reads as a number.
    void ExtractFromConferenceMember(std::string_view text, std::string& tag, int64_t& id);
    // A copy of the row, or nothing for -1 or an index outside the rows.
    std::optional<Item> GetItem(int index);

    // ---- Bound to the controls ----
    void SearchChange();
    void DrawItem(lyr::graphic& surface, int item, lyr::rect row, lyr::list::item_state state);
    void ChangeItem(int item);
    void ActivateItem(int item);
    void ClickItem(int item, int x);
    void RightClickItem(int item, int x, int y);

    // ---- Actions ----
    void Add();
    void Del();
    void Edit();
    void AddContact();
    void AddConference();
    // Asks whether to remove the contact, by its name, and removes it on yes.
    void DeleteContact(int64_t id, std::string_view name);
    void CopyConferenceLink(std::string_view tag);
    void ContactDialogCallback(ContactDialogMode mode, const std::vector<Proto::Member>& members);

    // The panel's parts, for the main window's focus handling and for tests.
    const std::shared_ptr<lyr::list>& GetList() const { return list_; }
    const std::shared_ptr<lyr::input>& GetSearch() const { return search_; }
    const std::shared_ptr<lyr::menu>& GetMenu() const { return menu_; }
    // The add, delete and edit buttons.
    std::vector<std::shared_ptr<lyr::button>> GetToolButtons() const { return {addButton_, deleteButton_, editButton_}; }
    ContactDialog& GetContactDialog() { return contactDialog_; }
    std::size_t ItemCount();

private:
    enum Icon
    {
        ConferencesRolled,
        ConferencesExpanded,
        SymConf,
        AsymConf,
        AsymSsConf,
        SymConfMy,
        AsymConfMy,
        AsymSsConfMy,
        GroupRolled,
        GroupExpanded,
        AccountDeleted,
        AccountOffline,
        AccountOnline,
        MemberOwner,
        MemberModerator,
        MemberOrdinary,
        MemberReadOnly,
        IconCount
    };

    // What the rows need of the store, copied under its lock: the rows are then built without
    // it, so the signalling thread's writes never wait for a rebuild of the whole list.
    struct StoreCopy
    {
        struct Group
        {
            int64_t id = 0;
            int64_t parent_id = 0;
            std::string name;
            int32_t level = 0;
            uint32_t grants = 0;
            bool rolled = false;        // the group or one of its ancestors is folded
            bool parent_rolled = false; // the same of its parent
        };
        // A contact's texts and groups are kept in the copy's shared buffers: copying ten
        // thousand contacts is then a few large copies, not tens of thousands of allocations,
        // all of it under the store's lock.
        struct Contact
        {
            int64_t id = 0;
            std::size_t name_at = 0, name_size = 0;     // in `texts`
            std::size_t number_at = 0, number_size = 0; // in `texts`
            std::size_t groups_at = 0, groups_size = 0; // in `group_ids`
            Proto::MemberState state = Proto::MemberState::Undefined;
            uint32_t unread = 0;
        };
        struct Conference
        {
            int64_t id = 0;
            std::string tag;
            std::string name;
            Proto::ConferenceType type = Proto::ConferenceType::Undefined;
            int64_t founder_id = 0;
            uint32_t grants = 0;
            uint32_t unread = 0;
            std::vector<Proto::Member> members; // only for the conference whose members show
        };
        std::vector<Group> groups;
        std::vector<Contact> contacts;
        std::string texts;
        std::vector<int64_t> group_ids;
        std::vector<Conference> conferences;

        std::string_view Name(const Contact& c) const { return std::string_view(texts).substr(c.name_at, c.name_size); }
        std::string_view Number(const Contact& c) const
        {
            return std::string_view(texts).substr(c.number_at, c.number_size);
        }
    };
    // `membersOf`: the tag of the conference whose members are copied, empty for none.
    StoreCopy CopyStore(const std::string& membersOf) const;
    void MakeGroups(const StoreCopy& copy);
    // `folded`, `selectedTag` and `showMembers` as read from the settings for this rebuild.
    void MakeConferences(const StoreCopy& copy, bool folded, const std::string& selectedTag);
    // Any thread: asks the parent window's UI thread for a rebuild.
    void RequestUpdate();
    void ReceiveEvents(const lyr::event& e);
    // Opens the conference dialog on the stored conference of that id; nothing when the store
    // no longer holds it.
    void EditConference(int64_t conferenceId);
    bool MayManageConferences();
    void ShowError(std::string_view key);
    // A yes/no question: the "message" locale text of `key` with `target` for its %s.
    void Ask(std::string_view key, std::string_view target, std::function<void()> onYes);
    // The name of the conference row of that id, "" when it has none.
    std::string ConferenceName(int64_t conferenceId);
    std::shared_ptr<lyr::image> ContactIcon(Proto::MemberState state) const;
    std::vector<std::shared_ptr<lyr::i_control>> PanelControls() const;

    Storage::Storage& storage_;
    Controller::IController& controller_;
    ConferenceDialog& conferenceDialog_;
    IContactListCallback& callback_;

    // The parent as the receivers read it on the writer's thread.
    std::mutex parentMutex_;
    std::weak_ptr<lyr::window> parent_; // guarded by parentMutex_

    std::shared_ptr<lyr::input> search_;
    std::shared_ptr<lyr::list> list_;
    std::shared_ptr<lyr::image> icons_[IconCount];
    std::shared_ptr<lyr::menu> menu_;
    std::shared_ptr<lyr::button> addButton_;
    std::shared_ptr<lyr::button> deleteButton_;
    std::shared_ptr<lyr::button> editButton_;
    std::shared_ptr<lyr::image> separator_;
    std::shared_ptr<lyr::message> message_;
    ContactDialog contactDialog_;

    std::mutex listMutex_;
    std::vector<Item> items_; // written under listMutex_, on the UI thread only

    std::shared_ptr<spdlog::logger> system_;
    std::shared_ptr<spdlog::logger> error_;
    // The subscription to the parent's internal events, and the window it was made on.
    std::string subscription_;
    std::weak_ptr<lyr::window> subscribed_;
    // The store receivers' ids, dropped with the list so that no change reaches it afterwards.
    std::string receiverIds_[4];
};

} // namespace Client
