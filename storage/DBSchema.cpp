/*
 * Brings an SQLite file to the current table layout, either by creating every table at once or by
 * walking a chain of small migrations. Update asks ReadVersion what the file holds: no version
 * leads to CreateStatements in a single transaction, a known one to the entries of Steps that
 * follow it. Each step commits its changes together with the new version text, so a later run can
 * carry on after a failure. The fresh schema and the chain have to agree on where they end:
 * kVersion, the version row inserted on creation and the last step's target.
 */
#include "storage/DBSchema.h"

#include "storage/db/connection.h"
#include "storage/db/query.h"
#include "storage/db/transaction.h"

#include <spdlog/spdlog.h>

#include <sqlite3.h>

namespace Storage
{

namespace
{

// A file migrated through the steps gains login, bio and email at the end of the row and may also
// carry a group_id column that is absent here, so queries on users have to go by column name, not
// position.
constexpr std::string_view kCreateUsers =
    "create table users (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, login TEXT, name TEXT, number TEXT, "
    "email TEXT, bio TEXT, icon TEXT, avatar TEXT, state INTEGER, deleted INTEGER)";
constexpr std::string_view kCreateGroups =
    "create table groups (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, parent_id INTEGER NOT NULL, "
    "tag TEXT NOT NULL, name TEXT NOT NULL, password TEXT, grants INTEGER, owner_id INTEGER, deleted INTEGER)";
// The layout the step to 1.4.210325 created; owner_id came one step later.
constexpr std::string_view kCreateGroupsWithoutOwner =
    "create table groups (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, parent_id INTEGER NOT NULL, "
    "tag TEXT NOT NULL, name TEXT NOT NULL, password TEXT, grants INTEGER, deleted INTEGER)";
// Also run by the step to 1.5.210426. A column added here alone would reach new files and files
// still below that version, but not those already past it; they need an alter step of their own.
constexpr std::string_view kCreateClientGroups =
    "create table client_groups (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, client_id INTEGER NOT NULL, "
    "group_id INTEGER NOT NULL, deleted INTEGER)";
constexpr std::string_view kCreateGroupRolled = "create table group_rolled (id INTEGER NOT NULL PRIMARY KEY)";
constexpr std::string_view kCreateConferenceRolled =
    "create table conference_rolled (id INTEGER NOT NULL PRIMARY KEY)";
constexpr std::string_view kCreateConferences =
    "create table conferences (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, tag TEXT NOT NULL, "
    "name TEXT NOT NULL, descr TEXT, founder_id INTEGER, type INTEGER, grants INTEGER, duration INTEGER, "
    "connect_members INTEGER, deleted INTEGER)";
constexpr std::string_view kCreateConferenceMembers =
    "create table conference_members (conference_id INTEGER NOT NULL, user_id INTEGER NOT NULL, grants INTEGER, "
    "PRIMARY KEY (conference_id, user_id))";
constexpr std::string_view kCreateMessages =
    "create table messages (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, guid TEXT NOT NULL UNIQUE, "
    "dt INTEGER, type INTEGER, author_id INTEGER, sender_id INTEGER, subscriber_id INTEGER, conference_tag TEXT, "
    "text_value TEXT, call_duration INTEGER, call_result INTEGER, data_preview TEXT, data_url TEXT, "
    "data_local_path TEXT, status INTEGER)";
// `key` has no unique constraint, so the table itself accepts the same setting twice; the inserts
// have to prevent that.
constexpr std::string_view kCreateSettings =
    "create table settings (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT UNIQUE, key TEXT, value TEXT)";
constexpr std::string_view kCreateDbVersion = "create table db_version (db_version TEXT)";

// Guarded inserts, so that a step that an earlier client ran without moving the
// version does not leave the same key twice.
constexpr std::string_view kInsertSortType =
    "insert into settings (key, value) select 'users_sort_type', '0' "
    "where not exists (select 1 from settings where key = 'users_sort_type')";
constexpr std::string_view kInsertShowNumbers =
    "insert into settings (key, value) select 'show_number_on_contact_list', '0' "
    "where not exists (select 1 from settings where key = 'show_number_on_contact_list')";
constexpr std::string_view kInsertMyClientId =
    "insert into settings (key, value) select 'my_client_id', '0' "
    "where not exists (select 1 from settings where key = 'my_client_id')";

// A step whose change is already in the file (an older client ran it without moving
// the version) reports one of these; the change counts as done.
bool AlreadyDone(std::string_view message)
{
    // SQLite words these as "duplicate column name: login" or "table groups already exists". The
    // match is on the text because both come with the general SQLITE_ERROR code that other
    // failures share.
    return message.find("duplicate column name") != std::string_view::npos ||
           message.find("already exists") != std::string_view::npos;
}

// Runs one statement without parameters; on failure `error` gets SQLite's text.
bool Exec(db::connection& conn, std::string_view sql, std::string& error)
{
    db::query q(conn);
    if (q.prepare(sql) != SQLITE_OK)
    {
        error = conn.get_error_message();
        return false;
    }
    q.step();
    if (q.get_step_result() != SQLITE_DONE && q.get_step_result() != SQLITE_ROW)
    {
        error = conn.get_error_message();
        return false;
    }
    return true;
}

} // namespace

// Every `to` equals the next entry's `from`, and the last one equals kVersion; Update passes over
// the list once and relies on both. A new step goes at the end, along with changes to kVersion,
// the create statements and the version row they insert.
const std::vector<DBSchema::Step>& DBSchema::Steps()
{
    static const std::vector<Step> steps = {
        {"1.4.190606", "1.4.191016", {kCreateSettings, kInsertSortType}},
        {"1.4.191016", "1.4.200506", {"alter table users add column login TEXT"}},
        {"1.4.200506",
         "1.4.210325",
         {"alter table users add column group_id INTEGER NOT NULL DEFAULT 1", kCreateGroupsWithoutOwner}},
        {"1.4.210325", "1.5.210426", {kCreateClientGroups}},
        {"1.5.210426", "1.5.210615", {"alter table groups add column owner_id INTEGER"}},
        {"1.5.210615", "1.5.210626", {kCreateGroupRolled}},
        {"1.5.210626", "1.6.211107", {kCreateConferenceRolled}},
        {"1.6.211107", "1.6.211122", {"alter table conference_members add column grants INTEGER"}},
        {"1.6.211122", "2.0.221122", {kInsertMyClientId}},
        {"2.0.221122",
         "2.0.221204",
         {"alter table users add column bio TEXT NULL", "alter table users add column email TEXT NULL"}},
        {"2.0.221204", "2.0.230304", {kInsertShowNumbers}},
    };
    return steps;
}

// A table has to come before its indexes and rows. Update runs these without the AlreadyDone
// allowance, so a file that has no version but already holds one of the tables fails and is rolled
// back.
const std::vector<std::string_view>& DBSchema::CreateStatements()
{
    static const std::vector<std::string_view> statements = {
        kCreateUsers,
        kCreateGroups,
        kCreateClientGroups,
        kCreateGroupRolled,
        kCreateConferenceRolled,
        kCreateConferences,
        kCreateConferenceMembers,
        kCreateMessages,
        "create index messages_guid_index on messages (guid)",
        "create index messages_author_id_index on messages (author_id)",
        "create index messages_sender_id_index on messages (sender_id)",
        "create index messages_subscriber_id_index on messages (subscriber_id)",
        "create index messages_conference_tag_index on messages (conference_tag)",
        "create index messages_dt_index on messages (dt desc)",
        "create unique index conferences_tag_index on conferences (tag)",
        kCreateSettings,
        "insert into settings (key, value) values ('users_sort_type', '0')",
        "insert into settings (key, value) values ('show_number_on_contact_list', '0')",
        "insert into settings (key, value) values ('my_client_id', '0')",
        kCreateDbVersion,
        "insert into db_version (db_version) values ('2.0.230304')",
    };
    return statements;
}

bool DBSchema::ReadVersion(db::connection& conn, std::string& version)
{
    // Cleared first, because an empty text with a true result is how the caller recognises a file
    // to be created.
    version.clear();
    db::query q(conn);
    if (q.prepare("select db_version from db_version") != SQLITE_OK)
    {
        const std::string error = conn.get_error_message();
        // A new or empty file has no version table yet.
        if (error.find("no such table") != std::string::npos)
            return true;
        spdlog::get("Error")->error("Storage :: UpdateDB :: cannot read the version ({})", error);
        return false;
    }
    if (q.step())
    {
        version = q.get_string(0);
        return true;
    }
    // SQLITE_DONE means the table exists but has no row, which leaves the version empty as for a
    // new file. Another result, such as a locked file, must not pass for that, or Update would
    // start creating the schema over existing data.
    if (q.get_step_result() != SQLITE_DONE)
    {
        spdlog::get("Error")->error("Storage :: UpdateDB :: cannot read the version ({})", conn.get_error_message());
        return false;
    }
    return true;
}

bool DBSchema::Update(db::connection& conn)
{
    // spdlog::get returns null for a name that is not registered, so both loggers have to exist
    // before the first call.
    auto error_log = spdlog::get("Error");
    auto system_log = spdlog::get("System");

    if (!conn.is_ok())
    {
        error_log->error("Storage :: UpdateDB :: cannot open the database ({})", conn.get_error_message());
        return false;
    }

    std::string version;
    if (!ReadVersion(conn, version))
        return false;

    if (version.empty())
    {
        db::transaction tr(conn);
        std::string error;
        if (tr.start() != SQLITE_OK)
        {
            error_log->error("Storage :: UpdateDB :: cannot start the transaction ({})", conn.get_error_message());
            return false;
        }
        for (const auto sql : CreateStatements())
        {
            if (!Exec(conn, sql, error))
            {
                error_log->error("Storage :: UpdateDB :: cannot create the schema ({})", error);
                tr.rollback();
                return false;
            }
        }
        if (tr.commit() != SQLITE_OK)
        {
            // A commit that SQLite refuses as busy leaves the transaction open, hence the explicit
            // rollback.
            error_log->error("Storage :: UpdateDB :: cannot commit the schema ({})", conn.get_error_message());
            tr.rollback();
            return false;
        }
        system_log->info("Storage :: UpdateDB :: created schema {}", kVersion);
        return true;
    }

    // One pass is enough, since `version` moves on with each commit to what the next entry starts
    // from. A file at 2.0.221122 skips nine entries, runs the step to 2.0.221204 and then the one
    // to 2.0.230304; a file already at kVersion matches none.
    for (const auto& step : Steps())
    {
        if (version != step.from)
            continue;

        db::transaction tr(conn);
        std::string error;
        bool ok = tr.start() == SQLITE_OK;
        if (!ok)
            error = conn.get_error_message();
        for (const auto sql : step.statements)
        {
            if (!ok)
                break;
            // A change found in place is passed over and the step's other statements still run: if
            // users already has bio, email is still added. The text this leaves in `error` is not
            // logged, as a later failure overwrites it first.
            if (!Exec(conn, sql, error) && !AlreadyDone(error))
                ok = false;
        }
        if (ok)
        {
            // The version row changes in the same transaction as the tables, so neither can be
            // stored without the other.
            db::query set_version(conn);
            ok = set_version.prepare("update db_version set db_version = ?") == SQLITE_OK &&
                 set_version.set(0, step.to) == SQLITE_OK;
            if (ok)
            {
                set_version.step();
                ok = set_version.get_step_result() == SQLITE_DONE;
            }
            if (!ok)
                error = conn.get_error_message();
        }
        if (ok && tr.commit() != SQLITE_OK)
        {
            ok = false;
            error = conn.get_error_message();
        }
        if (!ok)
        {
            error_log->error("Storage :: UpdateDB :: step {} -> {} failed, the file stays at {} ({})", step.from,
                             step.to, version, error);
            tr.rollback();
            return false;
        }
        system_log->info("Storage :: UpdateDB :: migrated {} -> {}", step.from, step.to);
        // Moved only after the commit, so that a later failure logs the version the file really
        // has.
        version = step.to;
    }

    // The versions differ here when no step starts from the file's version, for example in a file
    // written by a newer client. Nothing has been written to it by then.
    if (version != kVersion)
    {
        error_log->error("Storage :: UpdateDB :: unknown database version {}, the file is left as it is", version);
        return false;
    }
    return true;
}

} // namespace Storage
