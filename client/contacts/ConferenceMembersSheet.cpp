// The conference dialog's members sheet: one row per member of the edited record, in the order
// the record sends them, with one role switch each for owner, moderator and read-only; adding
// from the contact picker, removing and moving rows. Every change goes into the record at once
// and reaches the server only when the dialog saves.

#include "client/contacts/ConferenceDialog.h"

#include "toolkit/image.h"
#include "toolkit/locale_selector.h"
#include "toolkit/message.h"
#include "toolkit/theme_selector.h"
#include "toolkit/tools.h"
#include "toolkit/window.h"

#include <algorithm>
#include <utility>

namespace Client
{

namespace
{

// Role bits within a member's grants. DrawMemberItem and ClickMemberItem must agree on them and on
// their column order: owner, moderator, read-only from left to right.
constexpr uint32_t kOwnerRight = 0x400;
constexpr uint32_t kModerator = 0x1000;
constexpr uint32_t kReadOnly = 0x4000;
// The mask of all three, 0x5400, lets a click clear every role in one step.
constexpr uint32_t kRoles = kOwnerRight | kModerator | kReadOnly;
// The three role columns, 75 pixels each, end at the list's right edge.
constexpr int kRoleColumns = 225;
// Turns a click's x into a column number. Three columns must add up to kRoleColumns, or clicks no
// longer meet the switches drawn above them.
constexpr int kRoleColumn = 75;

} // namespace

// Hands the list only the number of rows; their content is read from the record when a row is
// drawn. Does nothing while the list does not exist.
void ConferenceDialog::UpdateMemberList()
{
    if (memberList_)
        memberList_->set_item_count(static_cast<int>(conference_.members.size()));
}

// Returns a copy, so a caller's changes to it never reach the record.
std::optional<Proto::Member> ConferenceDialog::GetMemberItem(int item) const
{
    if (item < 0 || static_cast<std::size_t>(item) >= conference_.members.size())
        return std::nullopt;
    return conference_.members[static_cast<std::size_t>(item)];
}

// Paints background, name, switches and icon in that order. A row number the record no longer has
// draws nothing.
void ConferenceDialog::DrawMemberItem(lyr::graphic& graphic, int item, lyr::rect rect, lyr::list::item_state state)
{
    if (!memberList_ || item < 0 || static_cast<std::size_t>(item) >= conference_.members.size())
        return;
    const Proto::Member& m = conference_.members[static_cast<std::size_t>(item)];
    // The role columns hang on the list's width, not on the row's rectangle, because
    // ClickMemberItem measures from the same width.
    const int w = memberList_->position().width();
    const int border = lyr::theme_dimension("list", "border_width");
    if (state == lyr::list::item_state::active)
        graphic.draw_rect(rect, lyr::theme_color("list", "active_item"));
    else if (state == lyr::list::item_state::selected)
        graphic.draw_rect(rect, lyr::theme_color("list", "selected_item"));

    const lyr::font font = lyr::theme_font("list", "font");
    const int nameLeft = rect.left + border + 38;
    std::string name = m.name;
    // A long name ends before the role columns rather than running under their switches.
    const int nameRight = std::min(rect.right, w - kRoleColumns - 4);
    lyr::truncate_line(name, graphic, font, nameRight - nameLeft, "…");
    // Half the free height centres the text: a 32 pixel row with a 14 pixel font moves it down by
    // 9.
    const int dy = (rect.height() - font.size) / 2;
    graphic.draw_text({nameLeft, rect.top + dy, nameRight, rect.bottom + dy}, name, lyr::theme_color("input", "text"),
                      font);

    const auto drawSwitch = [&](uint32_t bit, int left) {
        // Two pictures serve every switch of every row, so each is positioned right before it is
        // drawn.
        const auto& picture = (m.grants & bit) != 0 ? switchOn_ : switchOff_;
        if (!picture)
            return;
        picture->set_position({left, rect.top + 4, left + 38, rect.top + 28});
        picture->draw(graphic, rect);
    };
    // Each switch is 38 pixels wide and starts 18 pixels into its 75 pixel column: the columns
    // begin at w - 225, w - 150 and w - 75, the switches at w - 207, w - 132 and w - 57.
    drawSwitch(kReadOnly, w - 57);
    drawSwitch(kModerator, w - 132);
    drawSwitch(kOwnerRight, w - 207);

    // A record may arrive with several role bits set; owner then wins over moderator, and
    // moderator over read-only.
    std::shared_ptr<lyr::image> icon = ordinaryIcon_;
    if ((m.grants & kOwnerRight) != 0)
        icon = ownerIcon_;
    else if ((m.grants & kModerator) != 0)
        icon = moderatorIcon_;
    else if ((m.grants & kReadOnly) != 0)
        icon = readOnlyIcon_;
    if (icon)
    {
        icon->set_position({rect.left, rect.top, rect.left + 32, rect.top + 32});
        icon->draw(graphic, rect);
    }
}

// Toggles the role whose column was hit; a click on the name changes nothing.
void ConferenceDialog::ClickMemberItem(int item, int x)
{
    if (!memberList_ || item < 0 || static_cast<std::size_t>(item) >= conference_.members.size())
        return;
    const int first = memberList_->position().width() - kRoleColumns;
    if (x < first)
        return;
    static constexpr uint32_t columns[] = {kOwnerRight, kModerator, kReadOnly};
    // With a list 400 pixels wide the columns start at 175, so x = 260 gives 85 / 75 = 1, the
    // moderator column. An x at or past the list's width gives 3 or more and is ignored below.
    const int column = (x - first) / kRoleColumn;
    if (column < 3)
    {
        Proto::Member& m = conference_.members[static_cast<std::size_t>(item)];
        const uint32_t bit = columns[column];
        // One role at most: setting one clears the other two; the member's other bits stay.
        if ((m.grants & bit) != 0)
            m.grants &= ~bit;
        else
            m.grants = (m.grants & ~kRoles) | bit;
    }
    UpdateMemberList();
}

void ConferenceDialog::AddMember()
{
    if (IsOpen())
        contactDialog_.Run(window_, ContactDialogMode::InviteToConference);
}

// Appends the picked contacts behind the existing members. The picker also calls back when closed
// without a choice; the empty list then adds nothing.
void ConferenceDialog::ContactDialogCallback(ContactDialogMode, const std::vector<Proto::Member>& picked)
{
    auto& members = conference_.members;
    for (const Proto::Member& p : picked)
    {
        // Tested against the growing member list, so a contact that occurs twice in the pick is
        // added once too.
        const bool present =
            std::any_of(members.begin(), members.end(), [&](const Proto::Member& m) { return m.id == p.id; });
        if (!present)
            members.emplace_back(p.id, Proto::MemberState::Undefined, "", p.name, "", std::vector<Proto::Group>{}, 0);
    }
    UpdateMemberList();
}

void ConferenceDialog::DeleteMember()
{
    if (!memberList_)
        return;
    const int selected = memberList_->selected_item();
    auto& members = conference_.members;
    if (selected < 0 || static_cast<std::size_t>(selected) >= members.size())
        return;
    const int64_t id = members[static_cast<std::size_t>(selected)].id;
    // The test is on the signed-in client's own id, not on the owner role.
    if (id == controller_.GetMyClientId())
    {
        if (message_)
            message_->show(lyr::locale("message", "cant_remove_owner_from_conference"),
                           lyr::locale("message", "title_error"), lyr::message_icon::alert, lyr::message_button::ok,
                           {});
        return;
    }
    // The id was just read from this same vector, so the search finds a row and erase never gets
    // end().
    const auto it = std::find_if(members.begin(), members.end(), [&](const Proto::Member& m) { return m.id == id; });
    members.erase(it);
    UpdateMemberList();
}

// Swaps two rows and leaves the others where they are: A B C with A moved up becomes C B A, not B
// C A.
void ConferenceDialog::UpMember()
{
    if (!memberList_)
        return;
    const int selected = memberList_->selected_item();
    auto& members = conference_.members;
    const int count = static_cast<int>(members.size());
    if (selected < 0 || selected >= count)
        return;
    // The first row changes places with the last.
    const int target = selected == 0 ? count - 1 : selected - 1;
    std::swap(members[static_cast<std::size_t>(selected)], members[static_cast<std::size_t>(target)]);
    // The selection follows the moved member, so pressing the button again moves the same one
    // further.
    memberList_->select_item(target);
    UpdateMemberList();
}

// The mirror of UpMember: A B C with C moved down becomes C B A. With a single member the target
// is the row itself.
void ConferenceDialog::DownMember()
{
    if (!memberList_)
        return;
    const int selected = memberList_->selected_item();
    auto& members = conference_.members;
    const int count = static_cast<int>(members.size());
    if (selected < 0 || selected >= count)
        return;
    // The last row changes places with the first.
    const int target = selected == count - 1 ? 0 : selected + 1;
    std::swap(members[static_cast<std::size_t>(selected)], members[static_cast<std::size_t>(target)]);
    memberList_->select_item(target);
    UpdateMemberList();
}

} // namespace Client
