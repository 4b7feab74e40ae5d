/*
 * Supplies the starting files for migration tests and the means to compare their contents before
 * and after. A test picks a version, has Build write that layout to a path, opens the file and
 * lets Fill insert rows it can recognise later. Take then records every data table, the migration
 * under test runs, and Reread fetches the same tables and columns again for comparison with the
 * first record. Nothing is kept between calls except the constant layout and version lists; the
 * state that matters is in the SQLite file. Take must run before the migration, since Reread
 * depends on the names it recorded.
 */
#pragma once

// Builds account files as earlier client versions left them, one literal layout per version
// of the store's migration chain, and fills every table with rows, so that migration tests
// can check that nothing is lost. Header-only; includers link SQLite.

#include "tests/support/SqliteFile.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tqtest
{

// A plain holder of static functions, so no object of it is needed. Build takes a path and manages
// its own SqliteFile, while the other functions that touch a file work on one the caller has
// already opened and keeps. Build reports failure through its returned text, but Fill throws
// std::runtime_error when SQLite rejects its insert, so a test has to handle both ways.
struct LegacyStoreFile
{
    // Every layout an earlier client version left, oldest first; the last is the current
    // one. Each is the literal text of that version's file (tables as SQLite keeps them after
    // the version's own changes, then its settings rows), written out here rather than
    // replayed from the store's migration steps, so a wrongly copied historic step shows.
    static const std::vector<std::pair<std::string, std::string>>& Layouts()
    {
        // What each entry adds to the one before: 1.4.191016 the settings table, 1.4.200506
        // users.login, 1.4.210325 users.group_id and groups, 1.5.210426 client_groups, 1.5.210615
        // groups.owner_id, 1.5.210626 group_rolled, 1.6.211107 conference_rolled, 1.6.211122
        // conference_members.grants, 2.0.221122 the my_client_id setting, 2.0.221204 users.bio and
        // users.email, 2.0.230304 the show_number_on_contact_list setting. A new version goes at
        // the end with its full text, and its db_version row must carry the same string as the
        // pair's first member. Older entries stay as they are, because they stand for files
        // already written.
        static const std::vector<std::pair<std::string, std::string>> all = {
        {"1.4.190606",
         R"(
CREATE TABLE users (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, name TEXT, number TEXT, icon TEXT, avatar TEXT, state INTEGER, deleted INTEGER);
CREATE TABLE conferences (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, tag TEXT NOT NULL, name TEXT NOT NULL, descr TEXT, founder_id INTEGER, type INTEGER, grants INTEGER, duration INTEGER, connect_members INTEGER, deleted INTEGER);
CREATE UNIQUE INDEX conferences_tag_index on conferences (tag);
CREATE TABLE conference_members (conference_id INTEGER NOT NULL, user_id INTEGER NOT NULL, PRIMARY KEY (conference_id, user_id));
CREATE TABLE messages (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, guid TEXT NOT NULL UNIQUE, dt INTEGER, type INTEGER, author_id INTEGER, sender_id INTEGER, subscriber_id INTEGER, conference_tag TEXT, text_value TEXT, call_duration INTEGER, call_result INTEGER, data_preview TEXT, data_url TEXT, data_local_path TEXT, status INTEGER);
CREATE INDEX messages_guid_index on messages (guid);
CREATE INDEX messages_author_id_index on messages (author_id);
CREATE INDEX messages_sender_id_index on messages (sender_id);
CREATE INDEX messages_subscriber_id_index on messages (subscriber_id);
CREATE INDEX messages_conference_tag_index on messages (conference_tag);
CREATE INDEX messages_dt_index on messages (dt desc);
CREATE TABLE db_version (db_version TEXT);
insert into db_version values ('1.4.190606');)"},
        {"1.4.191016",
         R"(
CREATE TABLE users (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, name TEXT, number TEXT, icon TEXT, avatar TEXT, state INTEGER, deleted INTEGER);
CREATE TABLE conferences (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, tag TEXT NOT NULL, name TEXT NOT NULL, descr TEXT, founder_id INTEGER, type INTEGER, grants INTEGER, duration INTEGER, connect_members INTEGER, deleted INTEGER);
CREATE UNIQUE INDEX conferences_tag_index on conferences (tag);
CREATE TABLE conference_members (conference_id INTEGER NOT NULL, user_id INTEGER NOT NULL, PRIMARY KEY (conference_id, user_id));
CREATE TABLE messages (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, guid TEXT NOT NULL UNIQUE, dt INTEGER, type INTEGER, author_id INTEGER, sender_id INTEGER, subscriber_id INTEGER, conference_tag TEXT, text_value TEXT, call_duration INTEGER, call_result INTEGER, data_preview TEXT, data_url TEXT, data_local_path TEXT, status INTEGER);
CREATE INDEX messages_guid_index on messages (guid);
CREATE INDEX messages_author_id_index on messages (author_id);
CREATE INDEX messages_sender_id_index on messages (sender_id);
CREATE INDEX messages_subscriber_id_index on messages (subscriber_id);
CREATE INDEX messages_conference_tag_index on messages (conference_tag);
CREATE INDEX messages_dt_index on messages (dt desc);
CREATE TABLE db_version (db_version TEXT);
CREATE TABLE settings (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT UNIQUE, key TEXT, value TEXT);
insert into settings (key, value) values ('users_sort_type', '0');
insert into db_version values ('1.4.191016');)"},
        {"1.4.200506",
         R"(
CREATE TABLE users (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, name TEXT, number TEXT, icon TEXT, avatar TEXT, state INTEGER, deleted INTEGER, login TEXT);
CREATE TABLE conferences (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, tag TEXT NOT NULL, name TEXT NOT NULL, descr TEXT, founder_id INTEGER, type INTEGER, grants INTEGER, duration INTEGER, connect_members INTEGER, deleted INTEGER);
CREATE UNIQUE INDEX conferences_tag_index on conferences (tag);
CREATE TABLE conference_members (conference_id INTEGER NOT NULL, user_id INTEGER NOT NULL, PRIMARY KEY (conference_id, user_id));
CREATE TABLE messages (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, guid TEXT NOT NULL UNIQUE, dt INTEGER, type INTEGER, author_id INTEGER, sender_id INTEGER, subscriber_id INTEGER, conference_tag TEXT, text_value TEXT, call_duration INTEGER, call_result INTEGER, data_preview TEXT, data_url TEXT, data_local_path TEXT, status INTEGER);
CREATE INDEX messages_guid_index on messages (guid);
CREATE INDEX messages_author_id_index on messages (author_id);
CREATE INDEX messages_sender_id_index on messages (sender_id);
CREATE INDEX messages_subscriber_id_index on messages (subscriber_id);
CREATE INDEX messages_conference_tag_index on messages (conference_tag);
CREATE INDEX messages_dt_index on messages (dt desc);
CREATE TABLE db_version (db_version TEXT);
CREATE TABLE settings (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT UNIQUE, key TEXT, value TEXT);
insert into settings (key, value) values ('users_sort_type', '0');
insert into db_version values ('1.4.200506');)"},
        {"1.4.210325",
         R"(
CREATE TABLE users (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, name TEXT, number TEXT, icon TEXT, avatar TEXT, state INTEGER, deleted INTEGER, login TEXT, group_id INTEGER NOT NULL DEFAULT 1);
CREATE TABLE conferences (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, tag TEXT NOT NULL, name TEXT NOT NULL, descr TEXT, founder_id INTEGER, type INTEGER, grants INTEGER, duration INTEGER, connect_members INTEGER, deleted INTEGER);
CREATE UNIQUE INDEX conferences_tag_index on conferences (tag);
CREATE TABLE conference_members (conference_id INTEGER NOT NULL, user_id INTEGER NOT NULL, PRIMARY KEY (conference_id, user_id));
CREATE TABLE messages (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, guid TEXT NOT NULL UNIQUE, dt INTEGER, type INTEGER, author_id INTEGER, sender_id INTEGER, subscriber_id INTEGER, conference_tag TEXT, text_value TEXT, call_duration INTEGER, call_result INTEGER, data_preview TEXT, data_url TEXT, data_local_path TEXT, status INTEGER);
CREATE INDEX messages_guid_index on messages (guid);
CREATE INDEX messages_author_id_index on messages (author_id);
CREATE INDEX messages_sender_id_index on messages (sender_id);
CREATE INDEX messages_subscriber_id_index on messages (subscriber_id);
CREATE INDEX messages_conference_tag_index on messages (conference_tag);
CREATE INDEX messages_dt_index on messages (dt desc);
CREATE TABLE db_version (db_version TEXT);
CREATE TABLE settings (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT UNIQUE, key TEXT, value TEXT);
CREATE TABLE groups (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, parent_id INTEGER NOT NULL, tag TEXT NOT NULL, name TEXT NOT NULL, password TEXT, grants INTEGER, deleted INTEGER);
insert into settings (key, value) values ('users_sort_type', '0');
insert into db_version values ('1.4.210325');)"},
        {"1.5.210426",
         R"(
CREATE TABLE users (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, name TEXT, number TEXT, icon TEXT, avatar TEXT, state INTEGER, deleted INTEGER, login TEXT, group_id INTEGER NOT NULL DEFAULT 1);
CREATE TABLE conferences (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, tag TEXT NOT NULL, name TEXT NOT NULL, descr TEXT, founder_id INTEGER, type INTEGER, grants INTEGER, duration INTEGER, connect_members INTEGER, deleted INTEGER);
CREATE UNIQUE INDEX conferences_tag_index on conferences (tag);
CREATE TABLE conference_members (conference_id INTEGER NOT NULL, user_id INTEGER NOT NULL, PRIMARY KEY (conference_id, user_id));
CREATE TABLE messages (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, guid TEXT NOT NULL UNIQUE, dt INTEGER, type INTEGER, author_id INTEGER, sender_id INTEGER, subscriber_id INTEGER, conference_tag TEXT, text_value TEXT, call_duration INTEGER, call_result INTEGER, data_preview TEXT, data_url TEXT, data_local_path TEXT, status INTEGER);
CREATE INDEX messages_guid_index on messages (guid);
CREATE INDEX messages_author_id_index on messages (author_id);
CREATE INDEX messages_sender_id_index on messages (sender_id);
CREATE INDEX messages_subscriber_id_index on messages (subscriber_id);
CREATE INDEX messages_conference_tag_index on messages (conference_tag);
CREATE INDEX messages_dt_index on messages (dt desc);
CREATE TABLE db_version (db_version TEXT);
CREATE TABLE settings (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT UNIQUE, key TEXT, value TEXT);
CREATE TABLE groups (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, parent_id INTEGER NOT NULL, tag TEXT NOT NULL, name TEXT NOT NULL, password TEXT, grants INTEGER, deleted INTEGER);
CREATE TABLE client_groups (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, client_id INTEGER NOT NULL, group_id INTEGER NOT NULL, deleted INTEGER);
insert into settings (key, value) values ('users_sort_type', '0');
insert into db_version values ('1.5.210426');)"},
        {"1.5.210615",
         R"(
CREATE TABLE users (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, name TEXT, number TEXT, icon TEXT, avatar TEXT, state INTEGER, deleted INTEGER, login TEXT, group_id INTEGER NOT NULL DEFAULT 1);
CREATE TABLE conferences (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, tag TEXT NOT NULL, name TEXT NOT NULL, descr TEXT, founder_id INTEGER, type INTEGER, grants INTEGER, duration INTEGER, connect_members INTEGER, deleted INTEGER);
CREATE UNIQUE INDEX conferences_tag_index on conferences (tag);
CREATE TABLE conference_members (conference_id INTEGER NOT NULL, user_id INTEGER NOT NULL, PRIMARY KEY (conference_id, user_id));
CREATE TABLE messages (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, guid TEXT NOT NULL UNIQUE, dt INTEGER, type INTEGER, author_id INTEGER, sender_id INTEGER, subscriber_id INTEGER, conference_tag TEXT, text_value TEXT, call_duration INTEGER, call_result INTEGER, data_preview TEXT, data_url TEXT, data_local_path TEXT, status INTEGER);
CREATE INDEX messages_guid_index on messages (guid);
CREATE INDEX messages_author_id_index on messages (author_id);
CREATE INDEX messages_sender_id_index on messages (sender_id);
CREATE INDEX messages_subscriber_id_index on messages (subscriber_id);
CREATE INDEX messages_conference_tag_index on messages (conference_tag);
CREATE INDEX messages_dt_index on messages (dt desc);
CREATE TABLE db_version (db_version TEXT);
CREATE TABLE settings (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT UNIQUE, key TEXT, value TEXT);
CREATE TABLE groups (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, parent_id INTEGER NOT NULL, tag TEXT NOT NULL, name TEXT NOT NULL, password TEXT, grants INTEGER, deleted INTEGER, owner_id INTEGER);
CREATE TABLE client_groups (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, client_id INTEGER NOT NULL, group_id INTEGER NOT NULL, deleted INTEGER);
insert into settings (key, value) values ('users_sort_type', '0');
insert into db_version values ('1.5.210615');)"},
        {"1.5.210626",
         R"(
CREATE TABLE users (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, name TEXT, number TEXT, icon TEXT, avatar TEXT, state INTEGER, deleted INTEGER, login TEXT, group_id INTEGER NOT NULL DEFAULT 1);
CREATE TABLE conferences (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, tag TEXT NOT NULL, name TEXT NOT NULL, descr TEXT, founder_id INTEGER, type INTEGER, grants INTEGER, duration INTEGER, connect_members INTEGER, deleted INTEGER);
CREATE UNIQUE INDEX conferences_tag_index on conferences (tag);
CREATE TABLE conference_members (conference_id INTEGER NOT NULL, user_id INTEGER NOT NULL, PRIMARY KEY (conference_id, user_id));
CREATE TABLE messages (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, guid TEXT NOT NULL UNIQUE, dt INTEGER, type INTEGER, author_id INTEGER, sender_id INTEGER, subscriber_id INTEGER, conference_tag TEXT, text_value TEXT, call_duration INTEGER, call_result INTEGER, data_preview TEXT, data_url TEXT, data_local_path TEXT, status INTEGER);
CREATE INDEX messages_guid_index on messages (guid);
CREATE INDEX messages_author_id_index on messages (author_id);
CREATE INDEX messages_sender_id_index on messages (sender_id);
CREATE INDEX messages_subscriber_id_index on messages (subscriber_id);
CREATE INDEX messages_conference_tag_index on messages (conference_tag);
CREATE INDEX messages_dt_index on messages (dt desc);
CREATE TABLE db_version (db_version TEXT);
CREATE TABLE settings (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT UNIQUE, key TEXT, value TEXT);
CREATE TABLE groups (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, parent_id INTEGER NOT NULL, tag TEXT NOT NULL, name TEXT NOT NULL, password TEXT, grants INTEGER, deleted INTEGER, owner_id INTEGER);
CREATE TABLE client_groups (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, client_id INTEGER NOT NULL, group_id INTEGER NOT NULL, deleted INTEGER);
CREATE TABLE group_rolled (id INTEGER NOT NULL PRIMARY KEY);
insert into settings (key, value) values ('users_sort_type', '0');
insert into db_version values ('1.5.210626');)"},
        {"1.6.211107",
         R"(
CREATE TABLE users (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, name TEXT, number TEXT, icon TEXT, avatar TEXT, state INTEGER, deleted INTEGER, login TEXT, group_id INTEGER NOT NULL DEFAULT 1);
CREATE TABLE conferences (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, tag TEXT NOT NULL, name TEXT NOT NULL, descr TEXT, founder_id INTEGER, type INTEGER, grants INTEGER, duration INTEGER, connect_members INTEGER, deleted INTEGER);
CREATE UNIQUE INDEX conferences_tag_index on conferences (tag);
CREATE TABLE conference_members (conference_id INTEGER NOT NULL, user_id INTEGER NOT NULL, PRIMARY KEY (conference_id, user_id));
CREATE TABLE messages (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, guid TEXT NOT NULL UNIQUE, dt INTEGER, type INTEGER, author_id INTEGER, sender_id INTEGER, subscriber_id INTEGER, conference_tag TEXT, text_value TEXT, call_duration INTEGER, call_result INTEGER, data_preview TEXT, data_url TEXT, data_local_path TEXT, status INTEGER);
CREATE INDEX messages_guid_index on messages (guid);
CREATE INDEX messages_author_id_index on messages (author_id);
CREATE INDEX messages_sender_id_index on messages (sender_id);
CREATE INDEX messages_subscriber_id_index on messages (subscriber_id);
CREATE INDEX messages_conference_tag_index on messages (conference_tag);
CREATE INDEX messages_dt_index on messages (dt desc);
CREATE TABLE db_version (db_version TEXT);
CREATE TABLE settings (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT UNIQUE, key TEXT, value TEXT);
CREATE TABLE groups (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, parent_id INTEGER NOT NULL, tag TEXT NOT NULL, name TEXT NOT NULL, password TEXT, grants INTEGER, deleted INTEGER, owner_id INTEGER);
CREATE TABLE client_groups (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, client_id INTEGER NOT NULL, group_id INTEGER NOT NULL, deleted INTEGER);
CREATE TABLE group_rolled (id INTEGER NOT NULL PRIMARY KEY);
CREATE TABLE conference_rolled (id INTEGER NOT NULL PRIMARY KEY);
insert into settings (key, value) values ('users_sort_type', '0');
insert into db_version values ('1.6.211107');)"},
        {"1.6.211122",
         R"(
CREATE TABLE users (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, name TEXT, number TEXT, icon TEXT, avatar TEXT, state INTEGER, deleted INTEGER, login TEXT, group_id INTEGER NOT NULL DEFAULT 1);
CREATE TABLE conferences (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, tag TEXT NOT NULL, name TEXT NOT NULL, descr TEXT, founder_id INTEGER, type INTEGER, grants INTEGER, duration INTEGER, connect_members INTEGER, deleted INTEGER);
CREATE UNIQUE INDEX conferences_tag_index on conferences (tag);
CREATE TABLE conference_members (conference_id INTEGER NOT NULL, user_id INTEGER NOT NULL, grants INTEGER, PRIMARY KEY (conference_id, user_id));
CREATE TABLE messages (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, guid TEXT NOT NULL UNIQUE, dt INTEGER, type INTEGER, author_id INTEGER, sender_id INTEGER, subscriber_id INTEGER, conference_tag TEXT, text_value TEXT, call_duration INTEGER, call_result INTEGER, data_preview TEXT, data_url TEXT, data_local_path TEXT, status INTEGER);
CREATE INDEX messages_guid_index on messages (guid);
CREATE INDEX messages_author_id_index on messages (author_id);
CREATE INDEX messages_sender_id_index on messages (sender_id);
CREATE INDEX messages_subscriber_id_index on messages (subscriber_id);
CREATE INDEX messages_conference_tag_index on messages (conference_tag);
CREATE INDEX messages_dt_index on messages (dt desc);
CREATE TABLE db_version (db_version TEXT);
CREATE TABLE settings (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT UNIQUE, key TEXT, value TEXT);
CREATE TABLE groups (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, parent_id INTEGER NOT NULL, tag TEXT NOT NULL, name TEXT NOT NULL, password TEXT, grants INTEGER, deleted INTEGER, owner_id INTEGER);
CREATE TABLE client_groups (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, client_id INTEGER NOT NULL, group_id INTEGER NOT NULL, deleted INTEGER);
CREATE TABLE group_rolled (id INTEGER NOT NULL PRIMARY KEY);
CREATE TABLE conference_rolled (id INTEGER NOT NULL PRIMARY KEY);
insert into settings (key, value) values ('users_sort_type', '0');
insert into db_version values ('1.6.211122');)"},
        {"2.0.221122",
         R"(
CREATE TABLE users (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, name TEXT, number TEXT, icon TEXT, avatar TEXT, state INTEGER, deleted INTEGER, login TEXT, group_id INTEGER NOT NULL DEFAULT 1);
CREATE TABLE conferences (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, tag TEXT NOT NULL, name TEXT NOT NULL, descr TEXT, founder_id INTEGER, type INTEGER, grants INTEGER, duration INTEGER, connect_members INTEGER, deleted INTEGER);
CREATE UNIQUE INDEX conferences_tag_index on conferences (tag);
CREATE TABLE conference_members (conference_id INTEGER NOT NULL, user_id INTEGER NOT NULL, grants INTEGER, PRIMARY KEY (conference_id, user_id));
CREATE TABLE messages (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, guid TEXT NOT NULL UNIQUE, dt INTEGER, type INTEGER, author_id INTEGER, sender_id INTEGER, subscriber_id INTEGER, conference_tag TEXT, text_value TEXT, call_duration INTEGER, call_result INTEGER, data_preview TEXT, data_url TEXT, data_local_path TEXT, status INTEGER);
CREATE INDEX messages_guid_index on messages (guid);
CREATE INDEX messages_author_id_index on messages (author_id);
CREATE INDEX messages_sender_id_index on messages (sender_id);
CREATE INDEX messages_subscriber_id_index on messages (subscriber_id);
CREATE INDEX messages_conference_tag_index on messages (conference_tag);
CREATE INDEX messages_dt_index on messages (dt desc);
CREATE TABLE db_version (db_version TEXT);
CREATE TABLE settings (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT UNIQUE, key TEXT, value TEXT);
CREATE TABLE groups (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, parent_id INTEGER NOT NULL, tag TEXT NOT NULL, name TEXT NOT NULL, password TEXT, grants INTEGER, deleted INTEGER, owner_id INTEGER);
CREATE TABLE client_groups (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, client_id INTEGER NOT NULL, group_id INTEGER NOT NULL, deleted INTEGER);
CREATE TABLE group_rolled (id INTEGER NOT NULL PRIMARY KEY);
CREATE TABLE conference_rolled (id INTEGER NOT NULL PRIMARY KEY);
insert into settings (key, value) values ('users_sort_type', '0');
insert into settings (key, value) values ('my_client_id', '0');
insert into db_version values ('2.0.221122');)"},
        {"2.0.221204",
         R"(
CREATE TABLE users (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, name TEXT, number TEXT, icon TEXT, avatar TEXT, state INTEGER, deleted INTEGER, login TEXT, group_id INTEGER NOT NULL DEFAULT 1, bio TEXT NULL, email TEXT NULL);
CREATE TABLE conferences (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, tag TEXT NOT NULL, name TEXT NOT NULL, descr TEXT, founder_id INTEGER, type INTEGER, grants INTEGER, duration INTEGER, connect_members INTEGER, deleted INTEGER);
CREATE UNIQUE INDEX conferences_tag_index on conferences (tag);
CREATE TABLE conference_members (conference_id INTEGER NOT NULL, user_id INTEGER NOT NULL, grants INTEGER, PRIMARY KEY (conference_id, user_id));
CREATE TABLE messages (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, guid TEXT NOT NULL UNIQUE, dt INTEGER, type INTEGER, author_id INTEGER, sender_id INTEGER, subscriber_id INTEGER, conference_tag TEXT, text_value TEXT, call_duration INTEGER, call_result INTEGER, data_preview TEXT, data_url TEXT, data_local_path TEXT, status INTEGER);
CREATE INDEX messages_guid_index on messages (guid);
CREATE INDEX messages_author_id_index on messages (author_id);
CREATE INDEX messages_sender_id_index on messages (sender_id);
CREATE INDEX messages_subscriber_id_index on messages (subscriber_id);
CREATE INDEX messages_conference_tag_index on messages (conference_tag);
CREATE INDEX messages_dt_index on messages (dt desc);
CREATE TABLE db_version (db_version TEXT);
CREATE TABLE settings (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT UNIQUE, key TEXT, value TEXT);
CREATE TABLE groups (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, parent_id INTEGER NOT NULL, tag TEXT NOT NULL, name TEXT NOT NULL, password TEXT, grants INTEGER, deleted INTEGER, owner_id INTEGER);
CREATE TABLE client_groups (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, client_id INTEGER NOT NULL, group_id INTEGER NOT NULL, deleted INTEGER);
CREATE TABLE group_rolled (id INTEGER NOT NULL PRIMARY KEY);
CREATE TABLE conference_rolled (id INTEGER NOT NULL PRIMARY KEY);
insert into settings (key, value) values ('users_sort_type', '0');
insert into settings (key, value) values ('my_client_id', '0');
insert into db_version values ('2.0.221204');)"},
        {"2.0.230304",
         R"(
CREATE TABLE users (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, name TEXT, number TEXT, icon TEXT, avatar TEXT, state INTEGER, deleted INTEGER, login TEXT, group_id INTEGER NOT NULL DEFAULT 1, bio TEXT NULL, email TEXT NULL);
CREATE TABLE conferences (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, tag TEXT NOT NULL, name TEXT NOT NULL, descr TEXT, founder_id INTEGER, type INTEGER, grants INTEGER, duration INTEGER, connect_members INTEGER, deleted INTEGER);
CREATE UNIQUE INDEX conferences_tag_index on conferences (tag);
CREATE TABLE conference_members (conference_id INTEGER NOT NULL, user_id INTEGER NOT NULL, grants INTEGER, PRIMARY KEY (conference_id, user_id));
CREATE TABLE messages (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, guid TEXT NOT NULL UNIQUE, dt INTEGER, type INTEGER, author_id INTEGER, sender_id INTEGER, subscriber_id INTEGER, conference_tag TEXT, text_value TEXT, call_duration INTEGER, call_result INTEGER, data_preview TEXT, data_url TEXT, data_local_path TEXT, status INTEGER);
CREATE INDEX messages_guid_index on messages (guid);
CREATE INDEX messages_author_id_index on messages (author_id);
CREATE INDEX messages_sender_id_index on messages (sender_id);
CREATE INDEX messages_subscriber_id_index on messages (subscriber_id);
CREATE INDEX messages_conference_tag_index on messages (conference_tag);
CREATE INDEX messages_dt_index on messages (dt desc);
CREATE TABLE db_version (db_version TEXT);
CREATE TABLE settings (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT UNIQUE, key TEXT, value TEXT);
CREATE TABLE groups (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, parent_id INTEGER NOT NULL, tag TEXT NOT NULL, name TEXT NOT NULL, password TEXT, grants INTEGER, deleted INTEGER, owner_id INTEGER);
CREATE TABLE client_groups (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, client_id INTEGER NOT NULL, group_id INTEGER NOT NULL, deleted INTEGER);
CREATE TABLE group_rolled (id INTEGER NOT NULL PRIMARY KEY);
CREATE TABLE conference_rolled (id INTEGER NOT NULL PRIMARY KEY);
insert into settings (key, value) values ('users_sort_type', '0');
insert into settings (key, value) values ('my_client_id', '0');
insert into settings (key, value) values ('show_number_on_contact_list', '0');
insert into db_version values ('2.0.230304');)"},
        };
        // The list is built on the first call and lives until the program exits, so references to
        // it, and to the strings inside it, stay valid for as long as a test can need them.
        return all;
    }

    // The version strings alone, in the order of Layouts(), for tests that run once per starting
    // version. The front is the oldest, 1.4.190606, and the back is the current one, 2.0.230304,
    // from which no migration step remains in this list.
    static const std::vector<std::string>& Versions()
    {
        // The lambda is called on the spot and its result initialises the static, so the copying
        // happens once. Deriving the list from Layouts() means a layout added there appears here
        // without a second edit, and every string listed is one that Build accepts.
        static const std::vector<std::string> all = [] {
            std::vector<std::string> versions;
            for (const auto& layout : Layouts())
                versions.push_back(layout.first);
            return versions;
        }();
        return all;
    }

    // Writes a file at `version` (one of Versions()) without rows. Returns an error text,
    // empty on success.
    static std::string Build(const std::string& path, const std::string& version)
    {
        // The version has to match a whole string from the list: "1.4.190606" is found, "1.4" is
        // not. Each version occurs once, so the first match is the only one, and the returns
        // inside the branch end the search.
        for (const auto& [known, sql] : Layouts())
            if (known == version)
            {
                // Opened only after the version is recognised, so a mistyped version leaves the
                // path untouched. The object is local and is gone when Build returns; the caller
                // opens its own SqliteFile on the same path for Fill or Take.
                SqliteFile file(path, true);
                // The whole layout goes to Exec as one text of many statements, tables first and
                // the settings and db_version rows after them, since an insert needs its table.
                // The CREATE statements have no "if not exists", so they fail on a file that
                // already holds these tables. The return value is formed before `file` is
                // destroyed.
                return file.Exec(sql);
            }
        // Reached when no layout matched. The text is not empty, so a caller that checks only for
        // an empty result still sees the failure.
        return "unknown version " + version;
    }

    // The tables of a file, without SQLite's own and without db_version.
    static std::vector<std::string> DataTables(SqliteFile& file)
    {
        // Fill and Take both get their tables from here, so whatever this leaves out is neither
        // filled nor compared. db_version is left out because a migration is expected to change
        // it; rows added by Fill would also put made-up versions beside the real one.
        std::vector<std::string> tables;
        // AUTOINCREMENT makes SQLite keep a table of its own, sqlite_sequence, which the name
        // filter drops, and the type filter drops the indexes. Sorting by name gives an order that
        // does not depend on when a table was created. For 1.4.190606 the result is
        // conference_members, conferences, messages, users.
        for (const auto& row : file.Rows("select name from sqlite_master where type = 'table' and name not like "
                                         "'sqlite_%' and name != 'db_version' order by name"))
            tables.push_back(row[0]);
        return tables;
    }

    // Puts `count` rows into every data table, a distinct value in every column (ids
    // given explicitly), texts with quotes and non-ASCII bytes.
    static void Fill(SqliteFile& file, int count)
    {
        // Tables are filled in name order, so conference_members gets its rows before conferences
        // and users exist for them. That works because the layouts declare no foreign keys. The
        // ids in different tables therefore do not refer to one another, and a test that needs
        // real links between rows must insert its own.
        for (const auto& table : DataTables(file))
        {
            // Read from the file rather than from the layout text, so the same code fills every
            // version, whichever columns it has.
            const auto columns = file.Columns(table);
            std::string names, marks;
            // Builds the column list and one placeholder per column side by side. For
            // conference_members at 1.4.190606, names becomes "conference_id,user_id" and marks
            // becomes "?,?". The comma is put in front of every item but the first, which is
            // recognised by the string still being empty.
            for (const auto& c : columns)
            {
                names += (names.empty() ? "" : ",") + c;
                marks += marks.empty() ? "?" : ",?";
            }
            sqlite3_stmt* stmt = nullptr;
            // Table and column names cannot be bound as parameters, so they are pasted into the
            // statement unquoted; they must be names SQLite accepts bare. The values are bound, so
            // they need no escaping.
            const std::string sql = "insert into " + table + " (" + names + ") values (" + marks + ")";
            // Prepared once for each table and run again for every row. A failure here means the
            // statement itself is not valid for the file, and the exception carries both the SQL
            // and SQLite's own message, so the test output names the table.
            if (sqlite3_prepare_v2(file.handle(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
                throw std::runtime_error(sql + ": " + sqlite3_errmsg(file.handle()));
            // One row per column, holding its declared type. types[c] is used together with
            // columns[c] below, so both lists must follow the table's column order, which is what
            // sorting by cid gives here. Constraints are not part of the type: "bio TEXT NULL"
            // reports TEXT.
            const auto types = file.Rows("select type from pragma_table_info('" + table + "') order by cid");
            // Numbering starts at 1, and a count of zero or less inserts nothing. No transaction
            // is begun here, so unless the caller began one, each insert is committed by itself
            // and an exception partway leaves the earlier rows in the file.
            for (int n = 1; n <= count; ++n)
            {
                for (size_t c = 0; c < columns.size(); ++c)
                {
                    // SQLite numbers its parameters from 1, while the column vector counts from 0.
                    const int index = static_cast<int>(c) + 1;
                    // The row contributes n * 100 and the column its position, so values in a
                    // table stay distinct while it has no more than 100 columns. In row 2 of
                    // users, id is 0 + 200 + 0 = 200 and state, at position 5, is 1000000000000 +
                    // 200 + 5 = 1000000000205. The large base does not fit in 32 bits, so a copy
                    // that narrows the number changes it. Ids start at 100, clear of the few
                    // settings rows that the layouts insert themselves.
                    if (types[c][0] == "INTEGER")
                        sqlite3_bind_int64(stmt, index, (columns[c] == "id" ? 0 : 1000000000000LL) + n * 100 +
                                                            static_cast<long long>(c));
                    else
                    {
                        // Names its table, column and row, so a value that turns up in the wrong
                        // place shows where it came from: users.name in row 2 holds users.name
                        // 'row' é 2. The row number also keeps the unique columns, messages.guid
                        // and conferences.tag, free of duplicates. The quotes would break a
                        // statement that pasted the value in as SQL text, and é takes two bytes in
                        // UTF-8.
                        const std::string text = table + "." + columns[c] + " 'row' \xc3\xa9 " + std::to_string(n);
                        // SQLITE_TRANSIENT makes SQLite copy the bytes during the call. It is
                        // needed because `text` is destroyed at the end of this block, before
                        // sqlite3_step reads the value. The length of -1 means up to the
                        // terminating zero.
                        sqlite3_bind_text(stmt, index, text.c_str(), -1, SQLITE_TRANSIENT);
                    }
                }
                // An insert returns no rows, so SQLITE_DONE is its only successful result. Broken
                // constraints show up here: filling the same file a second time repeats the same
                // keys and throws at the first row.
                if (sqlite3_step(stmt) != SQLITE_DONE)
                    throw std::runtime_error(sql + ": " + sqlite3_errmsg(file.handle()));
                // A statement that has been stepped must be reset before new values can be bound
                // to it. The reset keeps the old bindings, but the next round binds every column
                // again, so nothing carries over from one row to the next.
                sqlite3_reset(stmt);
            }
            // Each table has its own statement, released before the next one is prepared.
            // sqlite3_close refuses with SQLITE_BUSY while a connection still has statements that
            // are not finalized.
            sqlite3_finalize(stmt);
        }
    }

    // Every row of every data table, columns as they stand now, for before/after checks.
    struct Snapshot
    {
        // The three vectors run in parallel by table: columns[t] and rows[t] belong to tables[t].
        // The struct defines no comparison operator, so tests compare the members themselves.
        std::vector<std::string> tables;
        std::vector<std::vector<std::string>> columns;
        // Indexed by table, then row, then column: rows[t][r][k] is the value of columns[t][k] in
        // row r of tables[t].
        std::vector<std::vector<std::vector<std::string>>> rows;
    };

    // Records the file as it stands, including the settings rows that came with the layout and not
    // only those from Fill. It changes nothing in the file, so it can also be called after a
    // migration to see the new tables and columns that Reread passes over.
    static Snapshot Take(SqliteFile& file)
    {
        Snapshot s;
        s.tables = DataTables(file);
        for (const auto& table : s.tables)
        {
            // The columns are named one by one in the select, and the same list is stored beside
            // the rows, so each cell can be matched to its column. Reread later builds its select
            // from that stored list.
            const auto columns = file.Columns(table);
            std::string names;
            for (const auto& c : columns)
                names += (names.empty() ? "" : ",") + c;
            s.columns.push_back(columns);
            // Without an order SQLite may return rows in any sequence, and equal tables could
            // compare as different. In tables with an integer id as primary key, rowid is that id.
            // conference_members has a two-column key, so its rowid is a hidden number given at
            // insertion; a migration that copies the table into a new one keeps the order only if
            // it copies the rows in order.
            s.rows.push_back(file.Rows("select " + names + " from " + table + " order by rowid"));
        }
        return s;
    }

    // The rows of `before`, read again from `file` with the columns `before` knew.
    static Snapshot Reread(SqliteFile& file, const Snapshot& before)
    {
        // Nothing is looked up in the file's schema here, which is the difference from Take.
        // Tables and columns that a migration added are passed over, so the result has the same
        // shape as `before` and the two can be compared directly.
        Snapshot s;
        s.tables = before.tables;
        s.columns = before.columns;
        for (size_t t = 0; t < before.tables.size(); ++t)
        {
            // A snapshot taken at 1.4.191016 knows seven columns of users, from id to deleted.
            // After migration to 2.0.230304 the table has eleven, and this select still asks for
            // those seven, by name, so their position in the new table does not matter. If a
            // migration drops or renames one of them, the select no longer fits the file and
            // cannot be prepared.
            std::string names;
            for (const auto& c : before.columns[t])
                names += (names.empty() ? "" : ",") + c;
            // Reads all the rows the table holds now, not only those seen before, so a setting
            // added by a migration appears as an extra row. After Fill with a count of 3 the
            // highest settings id is 300; a row added without an id then gets 301 and sorts behind
            // the old ones, whose positions stay the same.
            s.rows.push_back(file.Rows("select " + names + " from " + before.tables[t] + " order by rowid"));
        }
        return s;
    }
};

} // namespace tqtest
