#pragma once

// Private to storage/: the names a stored message is shown with.

#include "storage/StoreOp.h"

#include <cstdint>
#include <string>

namespace Storage::detail
{

// The names a stored message does not hold: its author's, sender's and subscriber's
// from the directory, its conference's from the conference list. Used within one
// operation, on its thread.
class MessageNames
{
public:
    explicit MessageNames(Op& op);

    bool Fill(Proto::Message& m);

private:
    bool User(int64_t id, std::string& name);
    bool Conference(const std::string& tag, std::string& name);

    Op& op_;
    db::query* user_;
    db::query* conference_;
};

} // namespace Storage::detail
