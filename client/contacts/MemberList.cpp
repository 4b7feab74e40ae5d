// The member model: what the controller writes and the main window asks.

#include "client/contacts/MemberList.h"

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
        const auto it = std::find_if(items_.begin(), items_.end(), [&](const Proto::Member& m) { return m.id == member.id; });
        if (it == items_.end())
            items_.push_back(member);
        else
            *it = member;
        // Neighbours swapped only when strictly out of order, so members with equal `order`
        // keep their arrival order (a newcomer goes behind them).
        if (items_.size() >= 2)
        {
            for (bool swapped = true; swapped;)
            {
                swapped = false;
                for (std::size_t i = 0; i + 1 < items_.size(); ++i)
                {
                    if (items_[i].order > items_[i + 1].order)
                    {
                        std::swap(items_[i], items_[i + 1]);
                        swapped = true;
                    }
                }
            }
        }
    }
    RequestRedraw();
}

void MemberList::DeleteItem(int64_t id)
{
    {
        std::lock_guard lock(itemsMutex_);
        const auto it = std::find_if(items_.begin(), items_.end(), [&](const Proto::Member& m) { return m.id == id; });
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
    // A member remembered in this conference must not be left out of the next one's count.
    minBitrateMemberId_ = -1;
    list_->set_item_count(0);
}

std::vector<Proto::Member> MemberList::GetItems()
{
    std::lock_guard lock(itemsMutex_);
    return items_;
}

bool MemberList::ExistsMember(int64_t id)
{
    std::lock_guard lock(itemsMutex_);
    return std::any_of(items_.begin(), items_.end(), [&](const Proto::Member& m) { return m.id == id; });
}

bool MemberList::MyRole(uint32_t bit)
{
    std::lock_guard lock(itemsMutex_);
    const int64_t me = controller_.GetMyClientId();
    const auto it = std::find_if(items_.begin(), items_.end(), [&](const Proto::Member& m) { return m.id == me; });
    return it != items_.end() && (it->grants & bit) != 0;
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
    const auto it = std::find_if(items_.begin(), items_.end(), [&](const Proto::Member& m) { return m.id == me; });
    if (it != items_.end())
        it->grants ^= Proto::MemberRole::Speaker;
}

std::string MemberList::GetMemberName(int64_t id)
{
    std::lock_guard lock(itemsMutex_);
    const auto it = std::find_if(items_.begin(), items_.end(), [&](const Proto::Member& m) { return m.id == id; });
    return it != items_.end() ? it->name : std::string();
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
    for (const Proto::Member& m : items_)
    {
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
    for (const Proto::Member& m : items_)
    {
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
