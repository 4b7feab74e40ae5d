// The conference dialog: opening, the three sheets, the option switches, saving, the server's
// answer and closing. The members sheet's rows are in ConferenceMembersSheet.cpp.

#include "client/contacts/ConferenceDialog.h"

#include "app/Logger.h"
#include "app/RandomString.h"
#include "client/common/DialogStyle.h"
#include "client/common/UserEvents.h"
#include "client/contacts/ConferenceLink.h"
#include "toolkit/button.h"
#include "toolkit/image.h"
#include "toolkit/input.h"
#include "toolkit/locale_selector.h"
#include "toolkit/message.h"
#include "toolkit/select.h"
#include "toolkit/text.h"
#include "toolkit/theme_selector.h"
#include "toolkit/tools.h"
#include "toolkit/uri_tools.h"
#include "toolkit/window.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>

namespace Client
{

namespace
{

constexpr int kMemberPickRowHeight = 32;
// Run puts this in the creator's own member row, so a new conference starts with one owner.
constexpr uint32_t kOwner = 0x400;
// Update refuses a tag holding a character that is not listed here: "Room1" passes, while "room 1"
// fails on its space. Both letter cases are kept as typed.
constexpr std::string_view kTagAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// The numbers ShowSheet takes. One sheet's controls are in the window at a time, and the tab with
// the same number is turned on.
enum Sheet
{
    BaseSheet,
    MembersSheet,
    OptionsSheet,
};

// The options sheet, top to bottom: gaps of 10 inside a group, 20 between groups.
struct OptionSwitch
{
    std::string_view key;
    // The flag in the conference's grants. ApplyOption finds a row by it, so no two rows may share
    // a bit.
    uint32_t bit;
    // Runs on a click of the row's switch. It has to pass this same row's bit to ApplyOption, or
    // the click would read another switch.
    void (ConferenceDialog::*setter)();
    // Upper edge in the window. ShowSheet makes each switch 15 high, so 80 ends at 95 and the next
    // one at 105 leaves the gap of 10, while 105 ends at 120 and 140 starts a new group.
    int top;
};
// A row and its button share an index: kOptions[i] belongs to optionSwitches_[i] wherever the two
// are walked. Too many rows would not compile, but too few would leave zeroed rows at the end,
// with an empty key and a null setter, so the count has to follow the table.
constexpr std::array<OptionSwitch, ConferenceDialog::kOptionCount> kOptions = {{
    {"disable_microphone_if_no_speak", Proto::ConferenceOption::DisableMicrophoneIfNoSpeak,
     &ConferenceDialog::DisableMicrophoneIfNoSpeak, 80},
    {"disable_camera_if_no_speak", Proto::ConferenceOption::DisableCameraIfNoSpeak,
     &ConferenceDialog::DisableCameraIfNoSpeak, 105},
    {"enable_camera_on_connect", Proto::ConferenceOption::EnableCameraOnConnect,
     &ConferenceDialog::EnableCameraOnConnect, 140},
    {"enable_microphone_on_connect", Proto::ConferenceOption::EnableMicrophoneOnConnect,
     &ConferenceDialog::EnableMicrophoneOnConnect, 165},
    {"deny_turn_speak", Proto::ConferenceOption::DenyTurnSpeak, &ConferenceDialog::DenyTurnSpeak, 200},
    {"deny_turn_microphone", Proto::ConferenceOption::DenyTurnMicrophone, &ConferenceDialog::DenyTurnMicrophone, 225},
    {"deny_turn_camera", Proto::ConferenceOption::DenyTurnCamera, &ConferenceDialog::DenyTurnCamera, 250},
    {"dont_ask_turn_devices", Proto::ConferenceOption::DontAskTurnDevices, &ConferenceDialog::DontAskTurnDevices, 285},
    {"disable_speaker_change", Proto::ConferenceOption::DisableSpeakerChange,
     &ConferenceDialog::DisableSpeakerChange, 310},
    {"deny_record", Proto::ConferenceOption::DenyRecord, &ConferenceDialog::DenyRecordChange, 335},
    {"auto_connect_on_start", Proto::ConferenceOption::AutoConnectOnStart, &ConferenceDialog::AutoConnectChange, 370},
    {"deny_self_connect", Proto::ConferenceOption::DenySelfConnect, &ConferenceDialog::DenySelfConnectChange, 395},
}};

using Common::FetchLogger;

std::shared_ptr<lyr::text> Label(std::string_view key)
{
    return std::make_shared<lyr::text>(lyr::locale("conference_dialog", key), lyr::hori_alignment::left,
                                       lyr::vert_alignment::top, "text", nullptr);
}

std::shared_ptr<lyr::input> Field(lyr::input_view view, int limit)
{
    return std::make_shared<lyr::input>("", view, lyr::input_content::any, limit, "input", nullptr);
}

std::shared_ptr<lyr::button> ImageButton(std::string_view key, std::string_view file, std::function<void()> click)
{
    return std::make_shared<lyr::button>(lyr::locale("conference_dialog", key), std::move(click),
                                         lyr::button_view::image, file, 32, "tool_button", nullptr);
}

// The click handlers read turned() to learn the new state, so they count on the button having
// flipped before its callback runs.
std::shared_ptr<lyr::button> Switch(std::string_view key, std::function<void()> click)
{
    return std::make_shared<lyr::button>(lyr::locale("conference_dialog", key), std::move(click),
                                         lyr::button_view::switcher, "button", nullptr);
}

// The base sheet's rectangles, one below the other from the name label down.
struct BaseLayout
{
    lyr::rect nameLabel, name, tagLabel, tag, typeLabel, type, descriptionLabel, description, linkLabel, link, email,
        telegram, browser, deactivate;
};

// A single rectangle is moved down the sheet and copied at each stop, so the order of the calls is
// the order on screen. A changed height or gap shifts everything below it.
BaseLayout MakeBaseLayout()
{
    BaseLayout l;
    lyr::rect r{10, 80, 520, 95};
    l.nameLabel = r;
    lyr::line_up_top_bottom(r, 25, 5);
    l.name = r;
    lyr::line_up_top_bottom(r, 15, 5);
    l.tagLabel = r;
    lyr::line_up_top_bottom(r, 25, 5);
    l.tag = r;
    lyr::line_up_top_bottom(r, 15, 5);
    l.typeLabel = r;
    lyr::line_up_top_bottom(r, 25, 5);
    l.type = r;
    lyr::line_up_top_bottom(r, 15, 5);
    l.descriptionLabel = r;
    lyr::line_up_top_bottom(r, 55, 5);
    l.description = r;
    lyr::line_up_top_bottom(r, 15, 15);
    l.linkLabel = r;
    lyr::line_up_top_bottom(r, 25, 5);
    const lyr::rect row = r;
    // The link gives up its right end to three buttons of 32 by 32 with gaps of 5. With the row
    // from 10 to 520 the link ends at 404, and the buttons take 409 to 441, 446 to 478 and 483 to
    // 515. They stand 3 above the row's top, as they are taller than its 25.
    l.link = {row.left, row.top, row.right - 116, row.bottom};
    l.email = {row.right - 111, row.top - 3, row.right - 79, row.top + 29};
    l.telegram = {row.right - 74, row.top - 3, row.right - 42, row.top + 29};
    l.browser = {row.right - 37, row.top - 3, row.right - 5, row.top + 29};
    lyr::line_up_top_bottom(r, 45, 5);
    l.deactivate = r;
    return l;
}

} // namespace

// The window object is made once here and used again by each opening; it appears when Run calls
// init. The member picker is also made once, and its answer comes back through
// ContactDialogCallback.
ConferenceDialog::ConferenceDialog(std::weak_ptr<lyr::window> parent, Controller::IController& controller,
                                   Storage::Storage& store)
    : parent_(std::move(parent)), controller_(controller), store_(store),
      window_(std::make_shared<lyr::window>("window", nullptr)), system_(FetchLogger("System")),
      error_(FetchLogger("Error")),
      contactDialog_(store, controller, [this](ContactDialogMode mode, const std::vector<Proto::Member>& picked) {
          ContactDialogCallback(mode, picked);
      })
{
}

ConferenceDialog::~ConferenceDialog()
{
    if (IsOpen())
    {
        // Neither a reply nor a control of the open window may reach a dialog that is gone:
        // destroy takes the controls off at once, and a top-level window's later close
        // callback finds the dialog's token expired.
        controller_.SetConferenceUpdateHandler({});
        window_->destroy();
    }
    // The close callback given to init holds a weak pointer to this token, so from here on it
    // skips Closed.
    alive_.reset();
    // The subscribed function holds a bare this, and the window is shared and may live longer than
    // the dialog.
    if (!subscription_.empty())
        window_->unsubscribe(subscription_);
}

bool ConferenceDialog::IsOpen() const
{
    return window_->context().display != nullptr;
}

// Builds fresh controls, copies the conference, places the controls, opens the window and then
// fills the fields. The callback is kept for HandleReply, which calls it with the saved tag once a
// save asked for by Start has succeeded; closing the window does not call it.
void ConferenceDialog::Run(const Proto::Conference& conference, Completion callback)
{
    // One opening at a time: a second init of an open window would leave the first opening
    // with controls it no longer holds and a callback that can never be called.
    if (IsOpen())
    {
        error_->warn("ConferenceDialog :: Run while the dialog is open; the dialog stays as it is");
        return;
    }

    window_->set_transient_for(parent_.lock(), true);

    // Taken from the argument, because conference_.tag gets a random value further down. Update
    // and HandleReply tell a create by id 0 instead, so a new conference must come with both an
    // empty tag and id 0.
    const bool isNew = conference.tag.empty();
    const auto tab = [](std::string_view key, std::function<void()> click) {
        return std::make_shared<lyr::button>(lyr::locale("conference_dialog", key), std::move(click),
                                             lyr::button_view::tab, "button", nullptr);
    };
    baseTab_ = tab("base_sheet", [this] { ShowBase(); });
    membersTab_ = tab("members_sheet", [this] { ShowMembers(); });
    optionsTab_ = tab("options_sheet", [this] { ShowOptions(); });

    nameLabel_ = Label("name");
    nameField_ = Field(lyr::input_view::single_line, 100);
    tagLabel_ = Label("tag");
    tagField_ = Field(lyr::input_view::single_line, 50);
    // MakeURL needs the link field as well, which is made a few lines later; until then its null
    // check makes it return.
    tagField_->set_change_callback([this] { MakeURL(); });
    typeLabel_ = Label("conference_type");
    typeSelect_ = std::make_shared<lyr::select>("select", nullptr);
    // The ids are the numeric values of Proto::ConferenceType: Run selects by them and Update
    // casts the chosen one back, so they have to change together with the enum.
    typeSelect_->set_items({{1, lyr::locale("conference", "symmetric")},
                            {2, lyr::locale("conference", "asymmetric")},
                            {3, lyr::locale("conference", "asymmetric_sym_sound")}});
    descriptionLabel_ = Label("description");
    descriptionField_ = Field(lyr::input_view::multi_line, 10000);
    linkLabel_ = Label("link");
    linkField_ = Field(lyr::input_view::read_only, 10000);
    emailButton_ = ImageButton("send_link_email", "ModifyConference/send_email.png", [this] { InviteEmail(); });
    telegramButton_ = ImageButton("send_link_telegram", "ModifyConference/send_tg.png", [this] { InviteTelegram(); });
    browserButton_ = ImageButton("open_conf_link", "ModifyConference/browser.png", [this] { ShowInBrowser(); });
    deactivateSwitch_ = Switch("deactivate_conference", [this] { DeactivateChange(); });

    addMemberButton_ = ImageButton("add_member", "ModifyConference/add_to_members.png", [this] { AddMember(); });
    deleteMemberButton_ = ImageButton("del_member", "ModifyConference/del_member.png", [this] { DeleteMember(); });
    upMemberButton_ = ImageButton("up_member", "ModifyConference/up_member.png", [this] { UpMember(); });
    downMemberButton_ = ImageButton("down_member", "ModifyConference/down_member.png", [this] { DownMember(); });
    memberList_ = std::make_shared<lyr::list>("list", nullptr);
    // The widths add up to 510, which is the list's width on the sheet (10 to 520).
    memberList_->update_columns({{285, lyr::locale("common", "name")},
                                 {75, lyr::locale("conference", "owner")},
                                 {75, lyr::locale("conference", "moderator")},
                                 {75, lyr::locale("conference", "readonly")}});
    memberList_->set_item_height_callback([](int, int& height) { height = kMemberPickRowHeight; });
    memberList_->set_draw_callback([this](lyr::graphic& g, int item, lyr::rect row, lyr::list::item_state state) {
        DrawMemberItem(g, item, row, state);
    });
    // ClickMemberItem counts x from the list's own left edge, so the list's position is taken off:
    // with the list at 10, a click at 300 is passed on as 290. The list pointer is tested because
    // Closed resets it.
    memberList_->set_item_click_callback([this](lyr::list::click_button button, int item, int x, int) {
        if (button == lyr::list::click_button::left && memberList_)
            ClickMemberItem(item, x - memberList_->position().left);
    });

    for (std::size_t i = 0; i < kOptions.size(); ++i)
        optionSwitches_[i] = Switch(kOptions[i].key, [this, setter = kOptions[i].setter] { (this->*setter)(); });

    saveButton_ = std::make_shared<lyr::button>(lyr::locale("button", isNew ? "create" : "change"),
                                                [this] { Update(); }, "green_button", nullptr);
    startButton_ = std::make_shared<lyr::button>(lyr::locale("button", "start"), [this] { Start(); }, "button", nullptr);
    closeButton_ = std::make_shared<lyr::button>(lyr::locale("button", "close"), [this] { Close(); }, "button", nullptr);

    message_ = std::make_shared<lyr::message>(window_, true, nullptr);
    switchOn_ = std::make_shared<lyr::image>(lyr::theme_image("button_switcher_on"));
    switchOff_ = std::make_shared<lyr::image>(lyr::theme_image("button_switcher_off"));
    ownerIcon_ = std::make_shared<lyr::image>("MemberList/owner_member.png", nullptr);
    moderatorIcon_ = std::make_shared<lyr::image>("MemberList/moderator_member.png", nullptr);
    ordinaryIcon_ = std::make_shared<lyr::image>("MemberList/ordinary_member.png", nullptr);
    readOnlyIcon_ = std::make_shared<lyr::image>("MemberList/readonly_member.png", nullptr);

    // The dialog edits its own copy. Option switches change its grants at once, the text fields
    // reach it in Update, and the caller's object stays as it was.
    conference_ = conference;
    callback_ = std::move(callback);
    start_ = false;
    // The save and the replies of an earlier opening are dropped, so that an old answer cannot be
    // taken for one to a save made now.
    pending_.reset();
    {
        std::lock_guard lock(repliesMutex_);
        replies_.clear();
    }

    if (isNew)
    {
        conference_.tag = Common::RandomString(6);
        // The founder's id and name have to be set before the member row below, which is built
        // from them.
        conference_.founder_id = controller_.GetMyClientId();
        conference_.founder = controller_.GetMyClientName();
        conference_.members.emplace_back(conference_.founder_id, Proto::MemberState::Undefined, "",
                                         conference_.founder, "", std::vector<Proto::Group>{}, kOwner);
    }

    window_->add_control(baseTab_, {10, 30, 160, 55});
    window_->add_control(membersTab_, {180, 30, 340, 55});
    window_->add_control(optionsTab_, {350, 30, 510, 55});
    // Needs the tabs and all three sheets' controls to exist: ShowSheet returns at once without a
    // base tab, and it also takes the other two sheets' controls out of the window.
    ShowBase();
    window_->add_control(saveButton_, {10, 565, 130, 590});
    window_->add_control(startButton_, {140, 565, 260, 590});
    window_->add_control(closeButton_, {420, 565, 520, 590});
    window_->set_default_push_control(startButton_);

    typeSelect_->update_theme(nullptr);
    for (const auto& b : {addMemberButton_, deleteMemberButton_, upMemberButton_, downMemberButton_})
        b->update_theme(nullptr);
    switchOn_->change_image(lyr::theme_image("button_switcher_on"));
    switchOff_->change_image(lyr::theme_image("button_switcher_off"));

    // The window is kept between openings, so the last opening's subscription is still there. Left
    // in place, it would run ReceiveEvents twice for each event.
    if (!subscription_.empty())
        window_->unsubscribe(subscription_);
    subscription_ = window_->subscribe([this](const lyr::event& e) { ReceiveEvents(e); }, lyr::event_type::internal);

    window_->init(lyr::locale("conference_dialog", isNew ? "title_new" : "title_edit"), {-1, -1, 530, 600},
                  kDialogStyle, [this, alive = std::weak_ptr<int>(alive_)] {
                      if (!alive.expired())
                          Closed();
                  });

    // The function holds a bare this, so Closed and the destructor both replace it with an empty
    // one.
    controller_.SetConferenceUpdateHandler(
        [this](const Proto::CONFERENCE_UPDATE_RESPONSE::Command& reply) { ConferenceUpdateCallback(reply); });

    nameField_->set_text(conference_.name);
    tagField_->set_text(conference_.tag); // fills the link too
    // A conference without a type shows item 1; otherwise the type's number is the item's id.
    typeSelect_->select_item_id(conference_.type == Proto::ConferenceType::Undefined
                                    ? 1
                                    : static_cast<int64_t>(conference_.type));
    descriptionField_->set_text(conference_.descr);
    deactivateSwitch_->turn((conference_.grants & Proto::ConferenceOption::DeactivateConference) != 0);
    for (std::size_t i = 0; i < kOptions.size(); ++i)
        optionSwitches_[i]->turn((conference_.grants & kOptions[i].bit) != 0);
    UpdateMemberList();
}

// Runs from the window's close callback. A null control is how the other methods learn that the
// dialog is closed: ShowSheet, ApplySwitch, MakeURL, ShowError and Update each test one before
// going on. The conference and the completion callback are kept, as HandleReply uses both after
// calling Close.
void ConferenceDialog::Closed()
{
    baseTab_.reset();
    membersTab_.reset();
    optionsTab_.reset();
    nameLabel_.reset();
    nameField_.reset();
    tagLabel_.reset();
    tagField_.reset();
    typeLabel_.reset();
    typeSelect_.reset();
    descriptionLabel_.reset();
    descriptionField_.reset();
    linkLabel_.reset();
    linkField_.reset();
    emailButton_.reset();
    telegramButton_.reset();
    browserButton_.reset();
    deactivateSwitch_.reset();
    addMemberButton_.reset();
    deleteMemberButton_.reset();
    upMemberButton_.reset();
    downMemberButton_.reset();
    memberList_.reset();
    for (auto& s : optionSwitches_)
        s.reset();
    saveButton_.reset();
    startButton_.reset();
    closeButton_.reset();
    message_.reset();
    switchOn_.reset();
    switchOff_.reset();
    ownerIcon_.reset();
    moderatorIcon_.reset();
    ordinaryIcon_.reset();
    readOnlyIcon_.reset();
    // A reply that comes later goes nowhere, and one already queued is dropped with the save.
    controller_.SetConferenceUpdateHandler({});
    pending_.reset();
    // An event already sent for a cleared reply does no harm: ReceiveEvents finds the queue empty
    // and returns.
    std::lock_guard lock(repliesMutex_);
    replies_.clear();
}

// Hands out shared pointers to the current controls, which are null while the dialog is closed.
// The switches are created together and reset together, so the first one speaks for all; when it
// is null the options list stays empty rather than holding nulls.
ConferenceDialog::Controls ConferenceDialog::GetControls() const
{
    Controls c;
    c.baseTab = baseTab_;
    c.membersTab = membersTab_;
    c.optionsTab = optionsTab_;
    c.name = nameField_;
    c.tag = tagField_;
    c.description = descriptionField_;
    c.link = linkField_;
    c.type = typeSelect_;
    c.email = emailButton_;
    c.telegram = telegramButton_;
    c.browser = browserButton_;
    c.deactivate = deactivateSwitch_;
    c.addMember = addMemberButton_;
    c.deleteMember = deleteMemberButton_;
    c.upMember = upMemberButton_;
    c.downMember = downMemberButton_;
    c.members = memberList_;
    if (optionSwitches_[0])
        c.options.assign(std::begin(optionSwitches_), std::end(optionSwitches_));
    c.save = saveButton_;
    c.start = startButton_;
    c.close = closeButton_;
    return c;
}

// ---- Sheets ----

std::vector<std::shared_ptr<lyr::i_control>> ConferenceDialog::BaseControls() const
{
    // ShowSheet removes what is listed here when another sheet opens. A control added to the base
    // sheet but missing from this list would stay visible on the other two.
    return {nameLabel_,  nameField_,   tagLabel_,      tagField_,       typeLabel_,      typeSelect_,
            descriptionLabel_, descriptionField_, linkLabel_, linkField_, emailButton_, telegramButton_,
            browserButton_, deactivateSwitch_};
}

std::vector<std::shared_ptr<lyr::i_control>> ConferenceDialog::MemberControls() const
{
    return {addMemberButton_, deleteMemberButton_, upMemberButton_, downMemberButton_, memberList_};
}

std::vector<std::shared_ptr<lyr::i_control>> ConferenceDialog::OptionControls() const
{
    return {std::begin(optionSwitches_), std::end(optionSwitches_)};
}

void ConferenceDialog::ShowSheet(int sheet)
{
    if (!baseTab_)
        return;
    // Drawing is held back while controls leave and enter, so a half-changed sheet is not painted;
    // the redraw at the end then covers the whole dialog.
    window_->disable_draw();
    baseTab_->turn(sheet == BaseSheet);
    membersTab_->turn(sheet == MembersSheet);
    optionsTab_->turn(sheet == OptionsSheet);
    // The other sheets' controls go first, since the sheets share the same area of the window
    // below the tabs.
    if (sheet != BaseSheet)
        for (const auto& c : BaseControls())
            window_->remove_control(c);
    if (sheet != MembersSheet)
        for (const auto& c : MemberControls())
            window_->remove_control(c);
    if (sheet != OptionsSheet)
        for (const auto& c : OptionControls())
            window_->remove_control(c);

    if (sheet == BaseSheet)
    {
        const BaseLayout l = MakeBaseLayout();
        window_->add_control(nameLabel_, l.nameLabel);
        window_->add_control(nameField_, l.name);
        window_->add_control(tagLabel_, l.tagLabel);
        window_->add_control(tagField_, l.tag);
        window_->add_control(typeLabel_, l.typeLabel);
        window_->add_control(typeSelect_, l.type);
        window_->add_control(descriptionLabel_, l.descriptionLabel);
        window_->add_control(descriptionField_, l.description);
        window_->add_control(linkLabel_, l.linkLabel);
        window_->add_control(linkField_, l.link);
        window_->add_control(emailButton_, l.email);
        window_->add_control(telegramButton_, l.telegram);
        window_->add_control(browserButton_, l.browser);
        window_->add_control(deactivateSwitch_, l.deactivate);
    }
    else if (sheet == MembersSheet)
    {
        // Each step moves the square by its width of 32 and a gap of 4, which puts the left edges
        // at 10, 46, 82 and 118. The list starts 10 below the buttons' lower edge.
        lyr::rect r{10, 80, 42, 112};
        for (const auto& b : {addMemberButton_, deleteMemberButton_, upMemberButton_, downMemberButton_})
        {
            window_->add_control(b, r);
            lyr::line_up_left_right(r, 32, 4);
        }
        window_->add_control(memberList_, {10, 122, 520, 555});
    }
    else
    {
        for (std::size_t i = 0; i < kOptions.size(); ++i)
            window_->add_control(optionSwitches_[i], {10, kOptions[i].top, 520, kOptions[i].top + 15});
    }
    window_->enable_draw();
    // A docked dialog's position, and the rectangle a redraw takes, are in the main window's
    // coordinates; a separate dialog counts from its own corner.
    const lyr::rect whole = window_->position();
    window_->redraw(window_->parent().expired() ? lyr::rect{0, 0, whole.width(), whole.height()} : whole, true);
}

void ConferenceDialog::ShowBase()
{
    ShowSheet(BaseSheet);
}

void ConferenceDialog::ShowMembers()
{
    ShowSheet(MembersSheet);
}

void ConferenceDialog::ShowOptions()
{
    ShowSheet(OptionsSheet);
}

// ---- Switches ----

void ConferenceDialog::ApplySwitch(const std::shared_ptr<lyr::button>& control, uint32_t bit)
{
    if (!control)
        return;
    // Changes its own bit and leaves the rest, so grants that have no switch here go back to the
    // server as they came. With grants 5 and bit 4, turning the switch off leaves 1 and turning it
    // on again gives 5. Nothing is sent before Update.
    if (control->turned())
        conference_.grants |= bit;
    else
        conference_.grants &= ~bit;
}

// Turns a bit into the index of its switch by searching kOptions. A bit that is not in the table
// changes nothing.
void ConferenceDialog::ApplyOption(uint32_t bit)
{
    for (std::size_t i = 0; i < kOptions.size(); ++i)
        if (kOptions[i].bit == bit)
            return ApplySwitch(optionSwitches_[i], bit);
}

void ConferenceDialog::DenyTurnSpeak()
{
    ApplyOption(Proto::ConferenceOption::DenyTurnSpeak);
}

void ConferenceDialog::DisableMicrophoneIfNoSpeak()
{
    ApplyOption(Proto::ConferenceOption::DisableMicrophoneIfNoSpeak);
}

void ConferenceDialog::DisableCameraIfNoSpeak()
{
    ApplyOption(Proto::ConferenceOption::DisableCameraIfNoSpeak);
}

void ConferenceDialog::DontAskTurnDevices()
{
    ApplyOption(Proto::ConferenceOption::DontAskTurnDevices);
}

void ConferenceDialog::AutoConnectChange()
{
    ApplyOption(Proto::ConferenceOption::AutoConnectOnStart);
}

void ConferenceDialog::DisableSpeakerChange()
{
    ApplyOption(Proto::ConferenceOption::DisableSpeakerChange);
}

void ConferenceDialog::DenyTurnMicrophone()
{
    ApplyOption(Proto::ConferenceOption::DenyTurnMicrophone);
}

void ConferenceDialog::DenyTurnCamera()
{
    ApplyOption(Proto::ConferenceOption::DenyTurnCamera);
}

void ConferenceDialog::DenyRecordChange()
{
    ApplyOption(Proto::ConferenceOption::DenyRecord);
}

void ConferenceDialog::DenySelfConnectChange()
{
    ApplyOption(Proto::ConferenceOption::DenySelfConnect);
}

void ConferenceDialog::EnableCameraOnConnect()
{
    ApplyOption(Proto::ConferenceOption::EnableCameraOnConnect);
}

void ConferenceDialog::EnableMicrophoneOnConnect()
{
    ApplyOption(Proto::ConferenceOption::EnableMicrophoneOnConnect);
}

void ConferenceDialog::DeactivateChange()
{
    // This switch is on the base sheet and has no row in kOptions, so ApplyOption would not find
    // it and the control is passed directly.
    ApplySwitch(deactivateSwitch_, Proto::ConferenceOption::DeactivateConference);
}

// ---- Link ----

void ConferenceDialog::MakeURL()
{
    // Runs on changes of the tag field, including the text Run puts there, so the link follows
    // what is typed and does not wait for a save.
    if (!tagField_ || !linkField_)
        return;
    const std::string tag = tagField_->text();
    // An empty link is also what keeps ShowInBrowser from opening anything.
    if (tag.empty())
        return linkField_->set_text("");
    linkField_->set_text(
        ConferenceLink(controller_.GetServerAddress(), controller_.IsSecureConnection(), tag, kDialogLinkPorts));
}

void ConferenceDialog::ShowInBrowser()
{
    if (!linkField_)
        return;
    const std::string link = linkField_->text();
    if (!link.empty() && !lyr::open_uri(link))
        error_->error("ConferenceDialog :: ShowInBrowser, the URI opener did not start for {0}", link);
}

void ConferenceDialog::InviteEmail() {}

void ConferenceDialog::InviteTelegram() {}

// ---- Saving ----

void ConferenceDialog::ShowError(std::string_view key, std::shared_ptr<lyr::input> fault)
{
    if (!message_)
        return;
    lyr::message_callback then;
    // Once the message is answered, the base sheet has to come back before the focus is set,
    // because the faulty field may not be in the window while another sheet is shown. The weak
    // pointer covers a dialog closed in the meantime. Without a fault field the message has no
    // follow-up.
    if (fault)
        then = [this, fault = std::weak_ptr<lyr::input>(fault)](lyr::message_result) {
            ShowBase();
            if (const auto f = fault.lock())
                window_->set_focused(f);
        };
    message_->show(lyr::locale("message", key), lyr::locale("message", "title_error"), lyr::message_icon::alert,
                   lyr::message_button::ok, std::move(then));
}

// Checks the fields, copies them into the conference, notes what is being saved and sends it. The
// first fault found is shown and ends the call with conference_ unchanged by the fields. The
// outcome arrives later in HandleReply.
void ConferenceDialog::Update()
{
    if (!nameField_)
        return;
    // Taken as typed: a name of blanks is a name.
    const std::string name = nameField_->text();
    const std::string tag = tagField_->text();
    if (name.empty())
        return ShowError("conference_name_empty", nameField_);
    // Needs its own test: the search for a foreign character finds none in an empty string and
    // would let it through.
    if (tag.empty())
        return ShowError("conference_tag_empty", tagField_);
    if (tag.find_first_not_of(kTagAlphabet) != std::string::npos)
        return ShowError("conference_tag_incorrect", tagField_);

    conference_.name = name;
    conference_.tag = tag;
    // An id outside 1 to 3 is saved as the symmetric type, so the cast is made for listed values
    // alone.
    const int64_t type = typeSelect_->selected_item().id;
    conference_.type = type >= 1 && type <= 3 ? static_cast<Proto::ConferenceType>(type)
                                              : Proto::ConferenceType::Symmetric;
    conference_.descr = descriptionField_->text();

    PendingSave save;
    save.id = conference_.id;
    // For a create, the ids that exist now are noted, so Answers can later tell the new
    // conference's id from an old one.
    if (save.id == 0)
    {
        // The lock covers the whole walk through the store's conferences and is released before
        // the controller is called.
        std::lock_guard lock(store_.Mutex());
        for (const Proto::Conference& c : store_.GetConferences())
            save.knownIds.insert(c.id);
    }
    // A second press before the answer sends again; the newest save is the one answered.
    pending_ = std::move(save);
    system_->info("ConferenceDialog :: Update, {0} conference id: {1}, tag: {2}",
                  conference_.id == 0 ? "create" : "edit", conference_.id, conference_.tag);
    // HandleReply stores the id the server gave, so after a successful create the next press of
    // the same button edits that conference.
    if (conference_.id == 0)
        controller_.CreateConference(conference_);
    else
        controller_.EditConference(conference_);
}

// Saves first and joins nothing itself. HandleReply sees the flag when the save has succeeded,
// closes the dialog and passes the tag to the callback.
void ConferenceDialog::Start()
{
    start_ = true;
    Update();
}

void ConferenceDialog::Close()
{
    if (IsOpen())
        window_->destroy();
}

// ---- The server's answer ----

void ConferenceDialog::ConferenceUpdateCallback(const Proto::CONFERENCE_UPDATE_RESPONSE::Command& reply)
{
    {
        // The inner scope ends the lock before the event is emitted, so the window is not called
        // with the mutex held.
        std::lock_guard lock(repliesMutex_);
        replies_.push_back({reply.id, reply.result});
    }
    // One event per reply: the UI thread takes them in the order they came.
    window_->emit_event(UserEventId::ConferenceReply, 0);
}

// Takes one reply per event. The window's stream carries other senders' events too, so the kind
// and the id are tested before the queue is touched.
void ConferenceDialog::ReceiveEvents(const lyr::event& e)
{
    if (e.type != lyr::event_type::internal || e.internal_event.type != lyr::internal_event_type::user_emitted ||
        e.internal_event.x != UserEventId::ConferenceReply)
        return;
    Reply reply;
    {
        std::lock_guard lock(repliesMutex_);
        if (replies_.empty())
            return;
        reply = replies_.front();
        replies_.pop_front();
    }
    // Called after the lock is released: a successful start closes the window from here, and
    // Closed takes the same mutex.
    HandleReply(reply);
}

// Decides whether a reply belongs to the save that is waiting. With none waiting, nothing matches,
// so a second answer to the same save is turned away.
bool ConferenceDialog::Answers(const Reply& reply) const
{
    if (!pending_)
        return false;
    // No id (an answer that could not be read, or a refusal that names nothing): nothing to
    // tell it apart by, so the waiting save takes it.
    if (reply.id == -1)
        return true;
    // An edit knows its id: a save of 42 takes a reply for 42 and turns away 0 or 43. For a create
    // with 3 and 7 known, the test below takes 0 or 9 but turns away 7, which belongs to some
    // other change.
    if (pending_->id != 0)
        return reply.id == pending_->id;
    // A create: the new conference's id is one that did not exist when the save left.
    return reply.id == 0 || !pending_->knownIds.contains(reply.id);
}

void ConferenceDialog::HandleReply(const Reply& reply)
{
    using Proto::CONFERENCE_UPDATE_RESPONSE::Result;
    // The display is gone once the window is destroyed, and the button once Closed has run; either
    // one means there is nothing left to update.
    if (!IsOpen() || !saveButton_)
        return;
    if (!Answers(reply))
    {
        error_->warn("ConferenceDialog :: ignored a conference_update_response (id: {0}, result: {1:d}): it answers "
                     "no save of this dialog",
                     reply.id, static_cast<int32_t>(reply.result));
        return;
    }
    // The wait ends on a refusal as well. The dialog stays open with the typed text, and the next
    // Update makes a new pending save.
    pending_.reset();
    system_->info("ConferenceDialog :: conference_update_response (id: {0}, result: {1:d})", reply.id,
                  static_cast<int32_t>(reply.result));

    // The one refusal that points at a field: the user is led back to the tag. Any other failure
    // gets the general message and no focus change.
    if (reply.result == Result::DuplicateTag)
        return ShowError("conference_tag_duplicate", tagField_);
    if (reply.result != Result::Done)
        return ShowError("unspecified_error_or_not_response", nullptr);

    // Has to be read before the id is overwritten on the next line, or the message below could not
    // tell a create from a change.
    const bool created = conference_.id == 0;
    conference_.id = reply.id;
    // The tag stays the one that was saved: text typed into the field since then is not the
    // server's, and the caller must join the conference the server has.
    saveButton_->set_caption(lyr::locale("button", "change"));
    if (start_)
    {
        // The window goes before the caller is told. The tag and the callback are still usable
        // here because Closed leaves them alone.
        Close();
        if (callback_)
            callback_(conference_.tag);
        // The confirmation below is for a plain save; after Close, message_ may already be reset.
        return;
    }
    message_->show(lyr::locale("message", created ? "conference_created" : "conference_updated"),
                   lyr::locale("message", "title_confirmation"), lyr::message_icon::info, lyr::message_button::ok,
                   {});
}

} // namespace Client
