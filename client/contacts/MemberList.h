#pragma once

// The members of the conference the user is in, and the panel that shows them. The session
// controller writes the members on the signalling I/O thread through Controller::IMemberList,
// holding the list's recursive mutex over each change_member_state batch; the main window reads
// them on the UI thread (roles, bitrate budget, renderer order) and the panel draws them and
// sends member actions for the selected row.
//
//   I/O thread: change_member_state --> lock --> UpdateItem / DeleteItem --> window redraw
//                                                                           (expose only)
//   UI thread:  Update (row count) / queries / DrawItem / actions --> lock --> read items
//
// Writes from the I/O thread touch no control: they change the members and queue an expose of
// the list's area through the window's thread-safe redraw; the row count follows on the UI
// thread with Update, and drawing checks each row against the members.
//
// Threads: IMemberList's writes on the signalling I/O thread; everything else on the UI thread.
// Lock order: the member mutex, then the redraw-target lock (held for a copy alone).

#include "client/contacts/ContactDialog.h"
#include "controller/IController.h"
#include "controller/IMemberList.h"
#include "proto/CmdMemberAction.h"
#include "proto/Member.h"
#include "storage/Storage.h"
#include "toolkit/list.h"
#include "toolkit/rect.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lyr
{
class button;
class image;
class menu;
class window;
} // namespace lyr

namespace Client
{

class MemberList final : public Controller::IMemberList
{
public:
    // The budget before any member limits it, in kbit/s.
    static constexpr uint32_t kUnlimitedBitrate = 102400;

    MemberList(Storage::Storage& storage, Controller::IController& controller);
    ~MemberList();
    MemberList(const MemberList&) = delete;
    MemberList& operator=(const MemberList&) = delete;

    // ---- Controller::IMemberList ----
    std::recursive_mutex& GetItemsMutex() override { return itemsMutex_; }
    // Inserts or replaces the member by id (users only) and keeps the members ordered by their
    // `order`, equal orders in arrival order.
    void UpdateItem(const Proto::Member& member) override;
    void DeleteItem(int64_t id) override;
    // The conference ended: no members, no rows, no remembered bitrate member. UI thread.
    void ClearItems() override;
    std::vector<Proto::Member> GetItems() override;
    bool ExistsMember(int64_t id) override;

    // ---- The main window's queries (UI thread; each holds the member mutex) ----
    bool IsMePresenter();
    bool IsMeModerator();
    bool IsMeReadOnly();
    bool IsMeSpeaker();
    // Toggles the speaker role of the own row before the server confirms it.
    void TurnMeSpeaker();
    // "" when the member is not in the conference.
    std::string GetMemberName(int64_t id);
    // The lowest input bitrate another receiving member accepts; remembers that member for
    // GetSpeakersCount, which the main window calls right after.
    uint32_t GetMaximumInputBitrate();
    // Streams the budget is shared between: 1 per camera, +1 per screen share, 0.1 for a
    // microphone alone; the remembered member is left out.
    double GetSpeakersCount();
    // Row count = members, and the selection moved to the selected member's row, or cleared
    // when that member left. UI thread.
    void Update();

    // ---- The panel (UI thread) ----
    void Run(std::weak_ptr<lyr::window> window);
    void End();
    void UpdateSize(int width, int height);
    // Opens the picker to invite contacts into the running conference.
    void Add();
    void ContactDialogCallback(ContactDialogMode mode, const std::vector<Proto::Member>& members);
    void TurnCamera();
    void TurnMicrophone();
    void TurnDemostration();
    void TurnSpeak();
    void ToTop();
    void Kick();
    void MuteAll();
    void Devices();
    void DrawItem(lyr::graphic& surface, int item, lyr::rect row, lyr::list::item_state state);

    // The panel's parts, for the main window's layout and for tests.
    const std::shared_ptr<lyr::list>& GetList() const { return list_; }
    const std::shared_ptr<lyr::menu>& GetDevicesMenu() const { return devicesMenu_; }
    ContactDialog& GetContactDialog() { return contactDialog_; }

private:
    enum Button
    {
        AddButton,
        KickButton,
        ToTopButton,
        MuteAllButton,
        TurnSpeakButton,
        DevicesButton,
        ButtonCount
    };

    // Whether the own row has the role bit; false when the user is not among the members.
    bool MyRole(uint32_t bit);
    void SendForSelected(Proto::MEMBER_ACTION::Action action);
    // The list's selection changed to `item`: remembers whose row it is.
    void SelectionChanged(int item);
    // Any thread: queues an expose of the list's area on the panel's window, when it has one.
    void RequestRedraw();
    // UI thread: notes where the list is for RequestRedraw.
    void NoteListArea();
    std::vector<std::shared_ptr<lyr::i_control>> PanelControls() const;

    Storage::Storage& storage_;
    Controller::IController& controller_;

    // A member's place in the order is found by a binary search and made by moving pointers
    // (PlaceInOrder), those on the shorter side of it: members arriving in ascending or
    // descending order each move none, any other order at most half of them.
    using Row = std::unique_ptr<Proto::Member>;
    using Rows = std::deque<Row>;
    // The member of that id, or end(). itemsMutex_ held.
    Rows::iterator Find(int64_t id);

    std::recursive_mutex itemsMutex_;
    Rows items_;                         // guarded by itemsMutex_
    int64_t minBitrateMemberId_ = -1;    // guarded by itemsMutex_
    // The member the user selected, by id: rows move under the selection as members come and
    // go on the I/O thread, so actions and the highlight follow the id, not a row number.
    // UI thread.
    std::optional<int64_t> selectedId_;
    // The conference the open picker invites into. UI thread.
    std::string pickerConferenceTag_;

    // What the I/O thread's writes redraw: set on the UI thread by Run, UpdateSize and End.
    std::mutex redrawMutex_;
    std::weak_ptr<lyr::window> redrawWindow_; // guarded by redrawMutex_
    lyr::rect redrawArea_{};                  // guarded by redrawMutex_

    std::weak_ptr<lyr::window> window_;
    std::shared_ptr<lyr::list> list_;
    std::shared_ptr<lyr::image> ownerImage_;
    std::shared_ptr<lyr::image> moderatorImage_;
    std::shared_ptr<lyr::image> ordinaryImage_;
    std::shared_ptr<lyr::image> readOnlyImage_;
    std::shared_ptr<lyr::image> deafImage_;
    std::shared_ptr<lyr::image> cameraMicrophoneImage_;
    std::shared_ptr<lyr::image> cameraImage_;
    std::shared_ptr<lyr::image> microphoneImage_;
    std::shared_ptr<lyr::image> speakerImage_;
    std::shared_ptr<lyr::button> buttons_[ButtonCount];
    std::shared_ptr<lyr::image> separators_[2];
    std::shared_ptr<lyr::image> menuCameraImage_;
    std::shared_ptr<lyr::image> menuMicrophoneImage_;
    std::shared_ptr<lyr::image> menuScreenImage_;
    std::shared_ptr<lyr::menu> devicesMenu_;
    ContactDialog contactDialog_;
};

} // namespace Client
