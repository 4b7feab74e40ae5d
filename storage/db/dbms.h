#pragma once

namespace db
{

// Which backend a connection front builds. Any value other than sqlite selects the
// dummy backend, which touches no file and reports dbms 0.
enum class dbms : int
{
    dummy = 0,
    sqlite = 1,
};

} // namespace db
