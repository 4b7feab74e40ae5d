#pragma once

// A small directory for the contact panels' tests, written into a real store as the controller
// writes the server's lists, and the main window's side of the contact list's callback,
// recording what the list reported and on which thread.
//
//   Friends (own group, 1)          Bob Ray "42" online, 3 unread
//     Work (own group, 2)           Carl Oz "4200" offline
//       Deep (3)                    Dora "7" (no state: the deleted icon)
//   Zeta (4)                        ANN Smith "555" in a conference; Bob Ray again
//   conferences: Alpha (Ann's own, asymmetric, deactivated; ANN Smith owner, Bob read-only)
//                Beta  (Bob's, asymmetric with symmetric sound; Bob moderator, Carl)
//
// Header-only; includers link the store and the contacts library. The store's writer is the
// calling thread.

#include "client/contacts/IContactListCallback.h"
#include "client/contacts/ListPanelCallback.h"
#include "storage/Storage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tqtest
{

namespace scene
{
inline constexpr int64_t kMe = 11; // Ann, the signed-in user
inline constexpr int64_t kFriends = 1, kWork = 2, kDeep = 3, kZeta = 4;
inline constexpr int64_t kBob = 21, kCarl = 22, kDora = 23, kAnnSmith = 24;
inline constexpr int64_t kAlpha = 70, kBeta = 71;
} // namespace scene

inline std::vector<Proto::Group> SceneGroups()
{
    using namespace scene;
    return {
        Proto::Group(kFriends, 0, "friends", "Friends", kMe, "", 2, 0, false),
        Proto::Group(kWork, kFriends, "work", "Work", kMe, "", 2, 1, false),
        Proto::Group(kDeep, kWork, "deep", "Deep", kMe, "", 0, 2, false),
        Proto::Group(kZeta, 0, "zeta", "Zeta", kMe, "", 0, 0, false),
    };
}

inline std::vector<Proto::Member> SceneContacts()
{
    using namespace scene;
    const auto in = [](std::initializer_list<int64_t> ids) {
        std::vector<Proto::Group> groups;
        for (const int64_t id : ids)
            groups.emplace_back(id, false);
        return groups;
    };
    return {
        Proto::Member(kBob, Proto::MemberState::Online, "bob", "Bob Ray", "42", in({kFriends, kZeta})),
        Proto::Member(kCarl, Proto::MemberState::Offline, "carl", "Carl Oz", "4200", in({kWork})),
        Proto::Member(kDora, Proto::MemberState::Undefined, "dora", "Dora", "7", in({kDeep})),
        Proto::Member(kAnnSmith, Proto::MemberState::InConference, "anns", "ANN Smith", "555", in({kZeta})),
    };
}

inline std::vector<Proto::Conference> SceneConferences()
{
    using namespace scene;
    Proto::Conference alpha(kAlpha, "alpha", "Alpha", "", "Ann", kMe, Proto::ConferenceType::Asymmetric, 0x100000, 0,
                            {Proto::Member(kAnnSmith, Proto::MemberState::InConference, "anns", "ANN Smith", "555", {}, 0x400),
                             Proto::Member(kBob, Proto::MemberState::Online, "bob", "Bob Ray", "42", {}, 0x4400)},
                            false, false, false, true);
    Proto::Conference beta(kBeta, "beta", "Beta", "", "Bob", kBob, Proto::ConferenceType::AsymmetricSymSound, 0, 0,
                           {Proto::Member(kBob, Proto::MemberState::Online, "bob", "Bob Ray", "42", {}, 0x1000),
                            Proto::Member(kCarl, Proto::MemberState::Offline, "carl", "Carl Oz", "4200", {}, 0)},
                           false, false, false, true);
    return {alpha, beta};
}

// Writes the directory into the store (the signed-in user's id first) and three unread
// messages from Bob. Every write tells the store's receivers on this thread.
inline ::testing::AssertionResult FillScene(Storage::Storage& store)
{
    using namespace scene;
    if (!store.SetMyClientId(kMe) || !store.UpdateGroups(SceneGroups()) ||
        !store.UpdateContacts(static_cast<Proto::CONTACT_LIST::SortType>(1), true, SceneContacts()) ||
        !store.UpdateConferences(SceneConferences()))
        return ::testing::AssertionFailure() << "the store refused the directory";
    std::vector<Proto::Message> fromBob;
    for (int i = 0; i < 3; ++i)
        fromBob.emplace_back("00000000-0000-4000-8000-00000000000" + std::to_string(i), 1700000000 + i,
                             Proto::MessageType::Text, kBob, "Bob Ray", kBob, "Bob Ray", kBob, "Bob Ray", "", "",
                             Proto::MessageStatus::Delivered, R"({"type":"simple","message":"hi"})", 0,
                             Proto::CallResult::Undefined, "", "", "");
    if (!store.UpdateMessages(fromBob))
        return ::testing::AssertionFailure() << "the store refused the messages";
    return ::testing::AssertionSuccess();
}

// The main window's side of the contact list: every report, in order, with its thread.
class RecordingContactListCallback : public Client::IContactListCallback
{
public:
    struct Report
    {
        std::string what; // "selected", "call", "conference", "connect", "unselected"
        int64_t id = 0;
        std::string text; // name or tag
        std::string name; // the conference's name
        std::thread::id thread;
    };

    void ContactSelected(int64_t id, std::string_view name) override { Add("selected", id, name); }
    void ContactCall(std::string_view name) override { Add("call", 0, name); }
    void ConferenceSelected(std::string_view tag, std::string_view name) override { Add("conference", 0, tag, name); }
    void ConferenceConnect(std::string_view tag) override { Add("connect", 0, tag); }
    void ContactUnselected() override { Add("unselected", 0); }

    std::vector<Report> Reports() const
    {
        std::lock_guard lock(mutex_);
        return reports_;
    }
    void Clear()
    {
        std::lock_guard lock(mutex_);
        reports_.clear();
    }

private:
    void Add(const char* what, int64_t id, std::string_view text = {}, std::string_view name = {})
    {
        Report report;
        report.what = what;
        report.id = id;
        report.text = text;
        report.name = name;
        report.thread = std::this_thread::get_id();
        std::lock_guard lock(mutex_);
        reports_.push_back(std::move(report));
    }

    mutable std::mutex mutex_;
    std::vector<Report> reports_; // guarded by mutex_
};

// The main window's side of the list panel.
class RecordingListPanelCallback : public Client::ListPanelCallback
{
public:
    void ListPanelMembersSelected() override { Add("members"); }
    void ListPanelClosed() override { Add("closed"); }
    void ListPanelPinChanged() override { Add("pin"); }
    void ListPanelWidthChanged(int width) override { Add("width " + std::to_string(width)); }

    std::vector<std::string> Reports() const
    {
        std::lock_guard lock(mutex_);
        return reports_;
    }
    void Clear()
    {
        std::lock_guard lock(mutex_);
        reports_.clear();
    }

private:
    void Add(std::string report)
    {
        std::lock_guard lock(mutex_);
        reports_.push_back(std::move(report));
    }

    mutable std::mutex mutex_;
    std::vector<std::string> reports_; // guarded by mutex_
};

} // namespace tqtest
