/*
 * Gathers once, when a call is placed, the ids and names its callee may answer under, and later
 * checks answers against that copy. The contacts are read only in the constructor, so AnsweredBy
 * needs no store and no lock. Ids decide first, names after them.
 */
#include "controller/Callee.h"

#include "storage/Storage.h"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace Controller
{

namespace
{

// Logins and names are matched as the server matches them for a call, without regard to case.
bool SameCalleeName(std::string_view a, std::string_view b)
{
    // The sizes are compared first because std::equal with three iterators would read past a
    // shorter `b`.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

Callee::Callee(std::string_view name, Storage::Storage* store) : name_(name)
{
    if (name_.empty())
        return;
    names_.push_back(name_);
    if (!store)
        return;
    // Held for the whole loop, which reads the contacts by reference.
    std::lock_guard lock(store->Mutex());
    for (const Proto::Member& contact : store->GetContacts())
    {
        if (contact.id == 0 || (!SameCalleeName(contact.login, name) && !SameCalleeName(contact.name, name)))
            continue;
        if (std::find(ids_.begin(), ids_.end(), contact.id) == ids_.end())
            ids_.push_back(contact.id);
        for (const std::string* other : {&contact.login, &contact.name})
            if (!other->empty())
                names_.push_back(*other);
    }
}

bool Callee::AnsweredBy(int64_t id, std::string_view name) const
{
    if (name_.empty())
        return false;
    // An unknown callee (no ids) accepts any answer.
    if (ids_.empty() || std::find(ids_.begin(), ids_.end(), id) != ids_.end())
        return true;
    return std::any_of(names_.begin(), names_.end(), [&](const std::string& n) { return SameCalleeName(n, name); });
}

} // namespace Controller
