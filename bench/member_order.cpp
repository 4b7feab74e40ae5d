// The conference member model filled with 1 000 members, as change_member_state batches bring
// them, in descending order of their `order` (each newcomer goes to the top) beside the same
// members in ascending order (each goes to the bottom): the model keeps its members ordered,
// and the cost of placing one must not grow with how far it moves. The two orders run in
// turns, several rounds, timed on the thread's CPU clock; printed: the median time of each and
// their ratio (goal: descending within 1.5 times ascending).

#include "app/Logger.h"
#include "bench/PairedRun.h"
#include "client/contacts/MemberList.h"
#include "controller/Controller.h"
#include "storage/Storage.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

constexpr int kMembers = 1000;

std::vector<Proto::Member> Members(bool descending)
{
    std::vector<Proto::Member> members;
    members.reserve(kMembers);
    for (int i = 0; i < kMembers; ++i)
    {
        const int order = descending ? kMembers - i : i + 1;
        std::string name = "Member ";
        name += std::to_string(order);
        Proto::Member m(10000 + order, Proto::MemberState::InConference, "", name, "", {}, 0);
        m.type = Proto::MemberType::User;
        m.order = static_cast<uint32_t>(order);
        members.push_back(std::move(m));
    }
    return members;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 15;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--rounds")
            rounds = std::max(1, std::atoi(argv[i + 1]));
    Common::CreateLogger("", 6);
    Storage::Storage store;
    Controller::Controller controller;
    const auto descending = Members(true);
    const auto ascending = Members(false);

    // One fill: the batch's members one by one under the model's mutex, as the controller
    // writes them.
    const auto fill = [&](Client::MemberList& model, const std::vector<Proto::Member>& members) {
        std::lock_guard lock(model.GetItemsMutex());
        for (const Proto::Member& m : members)
            model.UpdateItem(m);
    };
    std::vector<double> down, up;
    for (int r = 0; r < rounds; ++r)
    {
        for (int turn = 0; turn < 2; ++turn)
        {
            const bool desc = (turn == 0) == (r % 2 == 0);
            Client::MemberList model(store, controller);
            const double t0 = tqbench::ThreadSeconds();
            fill(model, desc ? descending : ascending);
            (desc ? down : up).push_back((tqbench::ThreadSeconds() - t0) * 1e3);
            if (model.GetItems().front().order != 1)
            {
                std::fprintf(stderr, "bench_member_order: the members are out of order\n");
                return 1;
            }
        }
    }
    const double d = Median(down);
    const double a = Median(up);
    std::printf("%d members into the member model, %d rounds in turns (thread CPU time, median):\n"
                "  descending order %.3f ms, ascending order %.3f ms: ratio %.2f (goal <= 1.5)\n",
                kMembers, rounds, d, a, d / a);
    spdlog::drop_all();
    return 0;
}
