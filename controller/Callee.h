#pragma once

// Whom a call of ours goes to, as far as this side can tell, and whether an answer comes from
// them. The call names the callee by the text the user chose (a login or a name from the
// list), which the server resolves; the answer comes back with the callee's id and the
// server's name for them. A late answer of an earlier callee can reach us while a call to
// someone else rings: it is told apart by the ids the store gives the called name, or by the
// names when the ids do not settle it.
//
// A plain value: each owner keeps its own (the main window on the UI thread, the session
// controller under its session lock).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Storage
{
class Storage;
}

namespace Controller
{

class Callee
{
public:
    Callee() = default;
    // The call placed to `name`; the contacts of `store` (when given) whose login or name it
    // is give the callee's ids and other names. Takes the store's lock.
    Callee(std::string_view name, Storage::Storage* store);

    // No call: nobody answers it.
    bool Empty() const { return name_.empty(); }
    const std::string& Name() const { return name_; }
    // The ids the store knows for the callee (empty when it knows none).
    const std::vector<int64_t>& Ids() const { return ids_; }

    // Whether an answer from the user `id`, whom the server calls `name`, answers this call:
    // the callee's id, or a name the callee goes by. When the store knew no id for the called
    // name, any answer is taken: nothing tells an earlier callee's from this one's.
    bool AnsweredBy(int64_t id, std::string_view name) const;

private:
    std::string name_;
    std::vector<int64_t> ids_;
    std::vector<std::string> names_; // the called name and the known contacts' logins and names
};

} // namespace Controller
