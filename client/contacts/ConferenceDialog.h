#pragma once

// The conference dialog: creates a conference or changes one. Each opening edits a copy of one
// Proto::Conference on three sheets (base: name, tag, type, description, link, deactivation;
// members: roles, adding from the contacts, removing, order; options: twelve switches) and
// saves it to the server; the start button saves too and, once the server accepts, closes the
// dialog and hands the tag to the caller, who joins that conference.
//
//   Run(record) --> sheets edit the copy --> Update / Start --> Create- / EditConference
//   conference_update_response (signalling I/O thread) --> ConferenceUpdateCallback
//        --> reply queue + emit_event(ConferenceReply) --> UI thread: HandleReply
//        --> taken only as the answer to the waiting save --> message, or close + callback
//
// A reply names no request. It is taken only while a save waits for one and only when its id
// fits that save (an edit's own id; for a create, an id that no conference had when the save
// left), so the answer to a delete from the contact list, or to a save of an earlier opening,
// never becomes the edited record's id.
//
// Threads: UI thread, except ConferenceUpdateCallback (signalling I/O thread), which only
// queues the reply and posts to the dialog window.

#include "client/contacts/ContactDialog.h"
#include "controller/IController.h"
#include "proto/CmdConferenceUpdateResponse.h"
#include "proto/Conference.h"
#include "storage/Storage.h"
#include "toolkit/list.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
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
class message;
class select;
class text;
class window;
} // namespace lyr

namespace Client
{

class ConferenceDialog
{
public:
    // Receives the conference's tag once a save through the start button was accepted.
    using Completion = std::function<void(std::string_view)>;

    // The twelve option switches, in the options sheet's order.
    static constexpr int kOptionCount = 12;

    ConferenceDialog(std::weak_ptr<lyr::window> parent, Controller::IController& controller, Storage::Storage& store);
    ~ConferenceDialog();
    ConferenceDialog(const ConferenceDialog&) = delete;
    ConferenceDialog& operator=(const ConferenceDialog&) = delete;

    // Opens the dialog on a copy of the record; an empty tag makes it a new conference. While
    // the dialog is open a further Run does nothing.
    void Run(const Proto::Conference& conference, Completion callback);

    // ---- Actions ----
    void ShowBase();
    void ShowMembers();
    void ShowOptions();
    void Update();
    void Start();
    void Close();
    void ShowInBrowser();
    void InviteEmail();    // no defined behaviour: the button stays without effect
    void InviteTelegram(); // the same
    void MakeURL();

    // The switches' setters: each reads its switch and sets or clears its one bit.
    void DenyTurnSpeak();
    void DisableMicrophoneIfNoSpeak();
    void DisableCameraIfNoSpeak();
    void DontAskTurnDevices();
    void AutoConnectChange();
    void DisableSpeakerChange();
    void DenyTurnMicrophone();
    void DenyTurnCamera();
    void DenyRecordChange();
    void DenySelfConnectChange();
    void EnableCameraOnConnect();
    void EnableMicrophoneOnConnect();
    void DeactivateChange();

    // The controller's conference update handler while the dialog is open (I/O thread).
    void ConferenceUpdateCallback(const Proto::CONFERENCE_UPDATE_RESPONSE::Command& reply);

    // ---- Members sheet ----
    void AddMember();
    void DeleteMember();
    void UpMember();
    void DownMember();
    void DrawMemberItem(lyr::graphic& graphic, int item, lyr::rect rect, lyr::list::item_state state);
    // A left click on a row; x from the list's left edge.
    void ClickMemberItem(int item, int x);
    void ContactDialogCallback(ContactDialogMode mode, const std::vector<Proto::Member>& picked);
    // The member of a row; nothing for -1 or beyond the last row.
    std::optional<Proto::Member> GetMemberItem(int item) const;
    void UpdateMemberList();

    // ---- What the main window and tests look at ----
    const std::shared_ptr<lyr::window>& GetWindow() const { return window_; }
    bool IsOpen() const;
    // The record as edited so far.
    const Proto::Conference& GetConference() const { return conference_; }
    ContactDialog& GetContactDialog() { return contactDialog_; }

    // The controls of the current opening (empty while closed).
    struct Controls
    {
        std::shared_ptr<lyr::button> baseTab, membersTab, optionsTab;
        std::shared_ptr<lyr::input> name, tag, description, link;
        std::shared_ptr<lyr::select> type;
        std::shared_ptr<lyr::button> email, telegram, browser, deactivate;
        std::shared_ptr<lyr::button> addMember, deleteMember, upMember, downMember;
        std::shared_ptr<lyr::list> members;
        std::vector<std::shared_ptr<lyr::button>> options; // in the options sheet's order
        std::shared_ptr<lyr::button> save, start, close;
    };
    Controls GetControls() const;

private:
    // A save that waits for the server's answer.
    struct PendingSave
    {
        int64_t id = 0;               // the record's id as sent; 0 for a create
        std::set<int64_t> knownIds;   // a create: the conferences that existed when it left
    };
    struct Reply
    {
        int64_t id = -1;
        Proto::CONFERENCE_UPDATE_RESPONSE::Result result = Proto::CONFERENCE_UPDATE_RESPONSE::Result::Undefined;
    };

    void Closed();
    void ReceiveEvents(const lyr::event& e);
    void HandleReply(const Reply& reply);
    bool Answers(const Reply& reply) const;
    // Sets or clears the bit after the switch.
    void ApplySwitch(const std::shared_ptr<lyr::button>& control, uint32_t bit);
    void ApplyOption(uint32_t bit);
    // An error box; when it closes, the base sheet shows with the focus on `fault` (if any).
    void ShowError(std::string_view key, std::shared_ptr<lyr::input> fault);
    std::vector<std::shared_ptr<lyr::i_control>> BaseControls() const;
    std::vector<std::shared_ptr<lyr::i_control>> MemberControls() const;
    std::vector<std::shared_ptr<lyr::i_control>> OptionControls() const;
    void ShowSheet(int sheet);

    std::weak_ptr<lyr::window> parent_;
    Controller::IController& controller_;
    Storage::Storage& store_;
    Proto::Conference conference_;
    std::shared_ptr<lyr::window> window_;
    std::shared_ptr<lyr::button> baseTab_;
    std::shared_ptr<lyr::button> membersTab_;
    std::shared_ptr<lyr::button> optionsTab_;
    std::shared_ptr<lyr::text> nameLabel_;
    std::shared_ptr<lyr::input> nameField_;
    std::shared_ptr<lyr::text> tagLabel_;
    std::shared_ptr<lyr::input> tagField_;
    std::shared_ptr<lyr::text> typeLabel_;
    std::shared_ptr<lyr::select> typeSelect_;
    std::shared_ptr<lyr::text> descriptionLabel_;
    std::shared_ptr<lyr::input> descriptionField_;
    std::shared_ptr<lyr::text> linkLabel_;
    std::shared_ptr<lyr::input> linkField_;
    std::shared_ptr<lyr::button> emailButton_;
    std::shared_ptr<lyr::button> telegramButton_;
    std::shared_ptr<lyr::button> browserButton_;
    std::shared_ptr<lyr::button> deactivateSwitch_;
    std::shared_ptr<lyr::button> addMemberButton_;
    std::shared_ptr<lyr::button> deleteMemberButton_;
    std::shared_ptr<lyr::button> upMemberButton_;
    std::shared_ptr<lyr::button> downMemberButton_;
    std::shared_ptr<lyr::list> memberList_;
    std::shared_ptr<lyr::button> optionSwitches_[kOptionCount];
    std::shared_ptr<lyr::button> saveButton_;
    std::shared_ptr<lyr::button> startButton_;
    std::shared_ptr<lyr::button> closeButton_;
    std::shared_ptr<lyr::message> message_;
    std::shared_ptr<lyr::image> switchOn_;
    std::shared_ptr<lyr::image> switchOff_;
    std::shared_ptr<lyr::image> ownerIcon_;
    std::shared_ptr<lyr::image> moderatorIcon_;
    std::shared_ptr<lyr::image> ordinaryIcon_;
    std::shared_ptr<lyr::image> readOnlyIcon_;
    bool start_ = false;
    Completion callback_;

    std::optional<PendingSave> pending_; // UI thread
    std::string subscription_;
    std::shared_ptr<spdlog::logger> system_;
    std::shared_ptr<spdlog::logger> error_;

    // The window's close callback reaches the dialog only while this lives.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);

    std::mutex repliesMutex_;
    std::deque<Reply> replies_; // guarded by repliesMutex_

    ContactDialog contactDialog_;
};

} // namespace Client
