// The member model: what the controller writes and the main window asks.

#include "client/contacts/MemberList.h"

#include "client/contacts/OrderedRows.h"

#include "proto/Conference.h"
#include "toolkit/list.h"
#include "toolkit/window.h"

#include <algorithm>
#include <utility>

namespace Client
{

namespace
{

// A receiver whose limit the others do not have to respect (bit 31 of the member's grants).
constexpr uint32_t kNotLimiting = 0x80000000u;

} // namespace

void MemberList::UpdateItem(const Proto::Member& member)
{
    if (member.type != Proto::MemberType::User)
        return;
    {
        std::lock_guard lock(itemsMutex_);
        const auto it = Find(member.id);
        if (it != items_.end() && (*it)->order == member.order)
            **it = member;
        else
            // Rows are pointers: making room moves pointers, not members.
            PlaceInOrder(items_, it, std::make_unique<Proto::Member>(member), [](const Row& m) { return m->order; });
    }
    RequestRedraw();
}

void MemberList::DeleteItem(int64_t id)
{
    {
        std::lock_guard lock(itemsMutex_);
        const auto it = Find(id);
        if (it == items_.end())
            return;
        items_.erase(it);
    }
    RequestRedraw();
}

void MemberList::ClearItems()
{
    std::lock_guard lock(itemsMutex_);
    items_.clear();
    selectedId_.reset();
    // A member remembered in this conference must not be left out of the next one's count.
    minBitrateMemberId_ = -1;
    list_->set_item_count(0);
}

std::vector<Proto::Member> MemberList::GetItems()
{
    std::lock_guard lock(itemsMutex_);
    std::vector<Proto::Member> members;
    members.reserve(items_.size());
    for (const Row& m : items_)
        members.push_back(*m);
    return members;
}

MemberList::Rows::iterator MemberList::Find(int64_t id)
{
    return std::find_if(items_.begin(), items_.end(), [&](const Row& m) { return m->id == id; });
}

bool MemberList::ExistsMember(int64_t id)
{
    std::lock_guard lock(itemsMutex_);
    return Find(id) != items_.end();
}

bool MemberList::MyRole(uint32_t bit)
{
    std::lock_guard lock(itemsMutex_);
    const auto it = Find(controller_.GetMyClientId());
    return it != items_.end() && ((*it)->grants & bit) != 0;
}

bool MemberList::IsMePresenter()
{
    return MyRole(Proto::MemberRole::Presenter);
}

bool MemberList::IsMeModerator()
{
    return MyRole(Proto::MemberRole::Moderator);
}

bool MemberList::IsMeReadOnly()
{
    return MyRole(Proto::MemberRole::ReadOnly);
}

bool MemberList::IsMeSpeaker()
{
    return MyRole(Proto::MemberRole::Speaker);
}

void MemberList::TurnMeSpeaker()
{
    std::lock_guard lock(itemsMutex_);
    const int64_t me = controller_.GetMyClientId();
    const auto it = Find(me);
    if (it != items_.end())
        (*it)->grants ^= Proto::MemberRole::Speaker;
}

std::string MemberList::GetMemberName(int64_t id)
{
    std::lock_guard lock(itemsMutex_);
    const auto it = Find(id);
    return it != items_.end() ? (*it)->name : std::string();
}

uint32_t MemberList::GetMaximumInputBitrate()
{
    std::lock_guard lock(itemsMutex_);
    const bool asymmetric = controller_.GetCurrentConference().type == Proto::ConferenceType::Asymmetric;
    const int64_t me = controller_.GetMyClientId();
    // Remembered afresh on every call: a member of an earlier call or conference, or one that
    // no longer limits anything, must not be left out of the count that follows.
    minBitrateMemberId_ = -1;
    uint32_t limit = kUnlimitedBitrate;
    for (const Row& row : items_)
    {
        const Proto::Member& m = *row;
        if (m.id == me || (m.grants & kNotLimiting) != 0)
            continue;
        if (asymmetric && (m.grants & Proto::MemberRole::Speaker) == 0)
            continue;
        if (m.max_input_bitrate < limit)
        {
            limit = m.max_input_bitrate;
            minBitrateMemberId_ = m.id;
        }
    }
    return limit;
}

double MemberList::GetSpeakersCount()
{
    std::lock_guard lock(itemsMutex_);
    const bool asymmetric = controller_.GetCurrentConference().type == Proto::ConferenceType::Asymmetric;
    double count = 0;
    for (const Row& row : items_)
    {
        const Proto::Member& m = *row;
        if (m.id == minBitrateMemberId_)
            continue;
        if (asymmetric && (m.grants & Proto::MemberRole::Speaker) == 0)
            continue;
        if (m.has_camera)
            count += m.has_demonstration ? 2 : 1;
        else if (m.has_demonstration)
            count += 1;
        else if (m.has_microphone)
            count += 0.1;
    }
    return count;
}

void MemberList::Update()
{
    std::lock_guard lock(itemsMutex_);
    list_->set_item_count(static_cast<int>(items_.size()));
    if (!selectedId_)
        return;
    const auto it = Find(*selectedId_);
    // The selected member left: nothing stays selected rather than whoever took the row.
    const int row = it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
    if (row != list_->selected_item())
        list_->select_item(row);
}

void MemberList::SelectionChanged(int item)
{
    std::lock_guard lock(itemsMutex_);
    if (item < 0 || static_cast<std::size_t>(item) >= items_.size())
        selectedId_.reset();
    else
        selectedId_ = items_[static_cast<std::size_t>(item)]->id;
}

void MemberList::RequestRedraw()
{
    std::shared_ptr<lyr::window> window;
    lyr::rect area{};
    {
        std::lock_guard lock(redrawMutex_);
        window = redrawWindow_.lock();
        area = redrawArea_;
    }
    if (window && !area.is_null())
        window->redraw(area, false);
}

} // namespace Client
