#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace db
{
class connection;
}

namespace Storage
{

// The tables of the account's file and the steps that bring an older file up to the
// current layout. Called by the store with its lock held, on the caller's thread.
class DBSchema
{
public:
    static constexpr std::string_view kVersion = "2.0.230304";

    struct Step
    {
        std::string_view from;
        std::string_view to;
        std::vector<std::string_view> statements;
    };

    // The migration chain, oldest step first.
    static const std::vector<Step>& Steps();

    // The statements that create the whole schema of kVersion, settings rows included.
    static const std::vector<std::string_view>& CreateStatements();

    // The version text of the file: empty when the file has no version yet (a new or
    // empty file). Returns false, logged, when the file cannot be read at all.
    static bool ReadVersion(db::connection& conn, std::string& version);

    // Creates the schema in a file without version, or runs every step from the file's
    // version on, each step in a transaction of its own. A failed step is rolled back,
    // logged, and leaves the file at the last step that committed. Returns true when
    // the file ends at kVersion; a version that no step knows is left alone (false).
    static bool Update(db::connection& conn);
};

} // namespace Storage
