// The member list panel: the rows of the running conference's members, the tool buttons and
// the devices menu that send member actions about the selected member, and the invite picker.

#include "client/contacts/MemberList.h"

#include "toolkit/button.h"
#include "toolkit/image.h"
#include "toolkit/locale_selector.h"
#include "toolkit/menu.h"
#include "toolkit/theme_selector.h"
#include "toolkit/tools.h"
#include "toolkit/window.h"

#include <utility>

namespace Client
{

namespace
{

// DrawItem paints its icons as 32 by 32 squares from the row's top, so this height and the 32s
// there have to change together.
constexpr int kMemberRowHeight = 32;
// Bit 15 of a member's grants. DrawItem tests it before the role bits, so its icon hides whatever
// role the member has.
constexpr uint32_t kDeaf = 0x8000u;
// Every invitation asks the server to call all of the user's connections.
constexpr uint32_t kAnyConnection = 0xFFFFFFFFu;
constexpr uint32_t kInviteFlags = 1;

std::shared_ptr<lyr::image> Image(const char* file)
{
    return std::make_shared<lyr::image>(file, nullptr);
}

} // namespace

// Builds the controls and their pictures but attaches nothing: they join a window in Run and get
// their places in UpdateSize. The callbacks capture this, which works because the class can't be
// copied and so stays at one address.
MemberList::MemberList(Storage::Storage& storage, Controller::IController& controller)
    : storage_(storage), controller_(controller),
      contactDialog_(storage, controller,
                     [this](ContactDialogMode mode, const std::vector<Proto::Member>& members) {
                         ContactDialogCallback(mode, members);
                     })
{
    list_ = std::make_shared<lyr::list>("list", nullptr);
    list_->set_item_height_callback([](int, int& height) { height = kMemberRowHeight; });
    list_->set_draw_callback([this](lyr::graphic& g, int item, lyr::rect row, lyr::list::item_state state) {
        DrawItem(g, item, row, state);
    });
    list_->set_item_change_callback([this](int item) { SelectionChanged(item); });

    ownerImage_ = Image("MemberList/owner_member.png");
    moderatorImage_ = Image("MemberList/moderator_member.png");
    ordinaryImage_ = Image("MemberList/ordinary_member.png");
    readOnlyImage_ = Image("MemberList/readonly_member.png");
    deafImage_ = Image("MemberList/deaf_member.png");
    cameraMicrophoneImage_ = Image("MemberList/ml_camera_microphone_enabled.png");
    cameraImage_ = Image("MemberList/ml_camera_enabled.png");
    microphoneImage_ = Image("MemberList/ml_microphone_enabled.png");
    speakerImage_ = Image("MemberList/ml_speak_enabled.png");

    const auto tool = [](const char* key, std::function<void()> click, const char* file, int size) {
        return std::make_shared<lyr::button>(lyr::locale("member_list", key), std::move(click), lyr::button_view::image,
                                             std::string_view(file), size, "tool_button", nullptr);
    };
    buttons_[AddButton] = tool("add_members", [this] { Add(); }, "MemberList/ml_add.png", 32);
    buttons_[KickButton] = tool("kick", [this] { Kick(); }, "MemberList/ml_del.png", 24);
    buttons_[ToTopButton] = tool("to_top", [this] { ToTop(); }, "MemberList/ml_up.png", 24);
    buttons_[MuteAllButton] = tool("mute_all", [this] { MuteAll(); }, "MemberList/ml_mute_all.png", 24);
    buttons_[TurnSpeakButton] = tool("turn_speak", [this] { TurnSpeak(); }, "MemberList/ml_speak.png", 24);
    buttons_[DevicesButton] = tool("devices", [this] { Devices(); }, "MemberList/ml_devices.png", 24);
    // Both separators show the same picture, yet each needs an object of its own because
    // UpdateSize gives each control one position.
    separators_[0] = Image("MemberList/ml_separator.png");
    separators_[1] = Image("MemberList/ml_separator.png");

    menuCameraImage_ = Image("MemberList/ml_camera.png");
    menuMicrophoneImage_ = Image("MemberList/ml_microphone.png");
    menuScreenImage_ = Image("MemberList/ml_screencapture.png");
    devicesMenu_ = std::make_shared<lyr::menu>("menu", nullptr);
    // The menu passes an int to its click handler; the wrapper drops it, since each entry already
    // carries its own action.
    const auto item = [](int id, const char* key, std::shared_ptr<lyr::image> image, std::function<void()> action) {
        lyr::menu_item m;
        m.id = id;
        m.text = lyr::locale("member_list", key);
        m.image = std::move(image);
        m.click = [action = std::move(action)](int) { action(); };
        return m;
    };
    devicesMenu_->set_items({
        item(1, "turn_camera", menuCameraImage_, [this] { TurnCamera(); }),
        item(2, "turn_microphone", menuMicrophoneImage_, [this] { TurnMicrophone(); }),
        item(3, "turn_screen_capt", menuScreenImage_, [this] { TurnDemostration(); }),
    });
}

MemberList::~MemberList() = default;

// The one list of what belongs on the window: Run adds and themes these controls and End removes
// them, so a control listed here is handled in all three places. The menu's pictures are not
// controls of the window and are left out.
std::vector<std::shared_ptr<lyr::i_control>> MemberList::PanelControls() const
{
    return {list_,           buttons_[AddButton],       buttons_[KickButton],   separators_[0],
            buttons_[ToTopButton], buttons_[MuteAllButton], buttons_[TurnSpeakButton], separators_[1],
            buttons_[DevicesButton], devicesMenu_};
}

// Attaches the panel to a window. Members written before this redraw nothing, as there is no
// target yet; the Update at the end brings the row count up to them.
void MemberList::Run(std::weak_ptr<lyr::window> window)
{
    window_ = window;
    const auto w = window.lock();
    if (!w)
        return;
    for (const auto& control : PanelControls())
        w->add_control(control, {});
    for (const auto& control : PanelControls())
        control->update_theme(nullptr);
    // These pictures belong to the menu entries and are missing from PanelControls, so the loop
    // above doesn't reach them.
    for (const auto& image : {menuCameraImage_, menuMicrophoneImage_, menuScreenImage_})
        image->update_theme(nullptr);
    {
        std::lock_guard lock(redrawMutex_);
        redrawWindow_ = w;
    }
    // Has to follow the block above: NoteListArea ignores the area while no redraw window is set,
    // and it takes redrawMutex_ itself, which is not recursive and must be free by now.
    NoteListArea();
    std::lock_guard lock(itemsMutex_);
    Update();
}

// Undoes Run. The redraw target goes first, even when the window is already gone, so that later
// writes on the I/O thread find nothing to redraw. The members and the selection stay, ready for
// another Run.
void MemberList::End()
{
    {
        std::lock_guard lock(redrawMutex_);
        redrawWindow_.reset();
        redrawArea_ = {};
    }
    const auto w = window_.lock();
    if (!w)
        return;
    for (const auto& control : PanelControls())
        w->remove_control(control);
}

// Lays the panel out from its bottom edge up. At 290 by 600 the list covers x 10 to 280 and y 45
// to 555, the add button y 559 to 595 and the smaller tools y 567 to 595. The tools keep fixed x
// positions ending at 236, within the 290 the splitter allows at least.
void MemberList::UpdateSize(int width, int height)
{
    list_->set_position({10, 45, width - 10, height - 45});
    buttons_[AddButton]->set_position({10, height - 41, 46, height - 5});
    buttons_[KickButton]->set_position({56, height - 33, 84, height - 5});
    separators_[0]->set_position({86, height - 33, 92, height - 5});
    buttons_[ToTopButton]->set_position({94, height - 33, 122, height - 5});
    buttons_[MuteAllButton]->set_position({132, height - 33, 160, height - 5});
    buttons_[TurnSpeakButton]->set_position({170, height - 33, 198, height - 5});
    separators_[1]->set_position({200, height - 33, 206, height - 5});
    buttons_[DevicesButton]->set_position({208, height - 33, 236, height - 5});
    // Comes last because it copies the position the list was given above; otherwise the I/O thread
    // would go on exposing the old area.
    NoteListArea();
}

void MemberList::NoteListArea()
{
    std::lock_guard lock(redrawMutex_);
    // With no redraw window the area stays as it is. A size set before Run is therefore picked up
    // by the call Run makes.
    if (redrawWindow_.lock())
        redrawArea_ = list_->position();
}

void MemberList::Add()
{
    const auto w = window_.lock();
    if (!w)
        return;
    const auto parent = w->parent().lock();
    // The invitations go to the conference the picker was opened in, whichever is current
    // when it closes (the user may have left it meanwhile).
    pickerConferenceTag_ = controller_.GetCurrentConference().tag;
    // The picker opens over the window's parent when there is one, else over the panel's window
    // itself.
    contactDialog_.Run(parent ? parent : w, ContactDialogMode::ConnectToConference);
}

void MemberList::ContactDialogCallback(ContactDialogMode, const std::vector<Proto::Member>& members)
{
    // Taking the tag empties it even when nobody was chosen, so each opening of the picker invites
    // at most once and a later call without a new Add sends nothing.
    const std::string tag = std::exchange(pickerConferenceTag_, std::string());
    if (members.empty() || tag.empty())
        return;
    for (const Proto::Member& member : members)
        controller_.SendConnectToConference(tag, member.id, kAnyConnection, kInviteFlags);
}

// The common path of the single-member actions. It only sends the request and leaves the local
// member unchanged. The mutex is held from the check through the send, so the I/O thread can't
// delete the member in between; ExistsMember locks it again, which the recursive mutex permits.
void MemberList::SendForSelected(Proto::MEMBER_ACTION::Action action)
{
    std::lock_guard lock(itemsMutex_);
    // The member still has to be there: one who left since takes no action, and nobody else
    // takes it in his place.
    if (!selectedId_ || !ExistsMember(*selectedId_))
        return;
    controller_.SendMemberAction({*selectedId_}, action, 0);
}

void MemberList::TurnCamera()
{
    SendForSelected(Proto::MEMBER_ACTION::Action::TurnCamera);
}

void MemberList::TurnMicrophone()
{
    SendForSelected(Proto::MEMBER_ACTION::Action::TurnMicrophone);
}

void MemberList::TurnDemostration()
{
    SendForSelected(Proto::MEMBER_ACTION::Action::TurnDemonstration);
}

void MemberList::TurnSpeak()
{
    SendForSelected(Proto::MEMBER_ACTION::Action::TurnSpeaker);
}

void MemberList::ToTop()
{
    SendForSelected(Proto::MEMBER_ACTION::Action::MoveToTop);
}

void MemberList::Kick()
{
    SendForSelected(Proto::MEMBER_ACTION::Action::Remove);
}

// Needs no selection: the ids of all rows, the user's own included if it is listed, go out in a
// single action.
void MemberList::MuteAll()
{
    std::lock_guard lock(itemsMutex_);
    if (items_.empty())
        return;
    std::vector<int64_t> ids;
    ids.reserve(items_.size());
    for (const Row& m : items_)
        ids.push_back(m->id);
    controller_.SendMemberAction(ids, Proto::MEMBER_ACTION::Action::MuteMicrophone, 0);
}

void MemberList::Devices()
{
    // The entries look up the selected member when they are clicked, not when the menu opens.
    devicesMenu_->show_on_control(buttons_[DevicesButton], 0, -1, -1);
}

void MemberList::DrawItem(lyr::graphic& surface, int item, lyr::rect row, lyr::list::item_state state)
{
    // Held for the whole drawing, because m below refers straight into the row, which the I/O
    // thread could otherwise overwrite or free.
    std::lock_guard lock(itemsMutex_);
    // The row count may still be ahead of a deletion made on the I/O thread.
    if (item < 0 || static_cast<std::size_t>(item) >= items_.size())
        return;
    const Proto::Member& m = *items_[static_cast<std::size_t>(item)];
    // The highlight goes with the selected member: until the row count catches up with a
    // change on the I/O thread, the list's selected row may be someone else's.
    if (state != lyr::list::item_state::active)
        state = selectedId_ && m.id == *selectedId_ ? lyr::list::item_state::selected : lyr::list::item_state::normal;

    const int border = lyr::theme_dimension("list", "border_width");
    if (state == lyr::list::item_state::active)
        surface.draw_rect(row, lyr::theme_color("list", "active_item"));
    else if (state == lyr::list::item_state::selected)
        surface.draw_rect(row, lyr::theme_color("list", "selected_item"));

    const unsigned long colour = lyr::theme_color("input", "text");
    const lyr::font font = lyr::theme_font("list", "font");
    // Centres the text by moving its rectangle down: with a font size of 18 in a 32 high row, d is
    // 7.
    const int d = (row.height() - font.size) / 2;
    // Leaves room for the 32 wide role icon and a gap: with a border of 1 the name starts 39 right
    // of the row's left edge.
    const int nameLeft = row.left + border + 38;
    // A copy, since the truncation shortens it in place and the member must keep its full name.
    std::string name = m.name;
    lyr::truncate_line(name, surface, font, row.right - nameLeft, "…");
    surface.draw_text({nameLeft, row.top + d, row.right, row.bottom + d}, name, colour, font);

    // One image object serves all the rows, so it has to be moved to the current row before each
    // draw.
    const auto drawIcon = [&](const std::shared_ptr<lyr::image>& image, lyr::rect place) {
        image->set_position(place);
        image->draw(surface, place);
    };
    // The first match wins, so the order is a ranking: a member who is both moderator and
    // presenter gets the moderator icon, and one with none of these bits the ordinary one.
    const std::shared_ptr<lyr::image>& role = (m.grants & kDeaf)                          ? deafImage_
                                              : (m.grants & Proto::MemberRole::ReadOnly)  ? readOnlyImage_
                                              : (m.grants & Proto::MemberRole::Moderator) ? moderatorImage_
                                              : (m.grants & Proto::MemberRole::Presenter) ? ownerImage_
                                                                                          : ordinaryImage_;
    drawIcon(role, {row.left, row.top, row.left + 32, row.top + 32});

    // The second 32 wide slot from the right; for a row ending at x 280 it spans 216 to 248, and
    // the speaker icon takes 248 to 280. It stays there when the speaker icon is absent, so the
    // icons line up from row to row.
    const lyr::rect device{row.right - 64, row.top, row.right - 32, row.top + 32};
    if (m.has_camera)
        drawIcon(m.has_microphone ? cameraMicrophoneImage_ : cameraImage_, device);
    else if (m.has_microphone)
        drawIcon(microphoneImage_, device);

    if (m.grants & Proto::MemberRole::Speaker)
        drawIcon(speakerImage_, {row.right - 32, row.top, row.right, row.top + 32});
}

} // namespace Client
