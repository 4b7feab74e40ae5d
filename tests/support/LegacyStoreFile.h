#pragma once

// Builds account files as earlier client versions left them, one layout per version of
// the store's migration chain, and fills every table with rows, so that migration tests
// can check that nothing is lost. Header-only; includers link SQLite.

#include "tests/support/SqliteFile.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace tqtest
{

struct LegacyStoreFile
{
    // Every version the chain knows, oldest first; the last is the current one.
    static const std::vector<std::string>& Versions()
    {
        static const std::vector<std::string> all = {"1.4.190606", "1.4.191016", "1.4.200506", "1.4.210325",
                                                     "1.5.210426", "1.5.210615", "1.5.210626", "1.6.211107",
                                                     "1.6.211122", "2.0.221122", "2.0.221204", "2.0.230304"};
        return all;
    }

    // The layout of the oldest version.
    static std::string BaseSql()
    {
        return "create table users (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, name TEXT, number TEXT, "
               "icon TEXT, avatar TEXT, state INTEGER, deleted INTEGER);"
               "create table conferences (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, tag TEXT NOT NULL, "
               "name TEXT NOT NULL, descr TEXT, founder_id INTEGER, type INTEGER, grants INTEGER, "
               "duration INTEGER, connect_members INTEGER, deleted INTEGER);"
               "create unique index conferences_tag_index on conferences (tag);"
               "create table conference_members (conference_id INTEGER NOT NULL, user_id INTEGER NOT NULL, "
               "PRIMARY KEY (conference_id, user_id));"
               "create table messages (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, guid TEXT NOT NULL UNIQUE, "
               "dt INTEGER, type INTEGER, author_id INTEGER, sender_id INTEGER, subscriber_id INTEGER, "
               "conference_tag TEXT, text_value TEXT, call_duration INTEGER, call_result INTEGER, "
               "data_preview TEXT, data_url TEXT, data_local_path TEXT, status INTEGER);"
               "create index messages_guid_index on messages (guid);"
               "create index messages_author_id_index on messages (author_id);"
               "create index messages_sender_id_index on messages (sender_id);"
               "create index messages_subscriber_id_index on messages (subscriber_id);"
               "create index messages_conference_tag_index on messages (conference_tag);"
               "create index messages_dt_index on messages (dt desc);"
               "create table db_version (db_version TEXT);"
               "insert into db_version values ('1.4.190606');";
    }

    // What each version changed against the one before it (index i leads from
    // Versions()[i] to Versions()[i + 1]).
    static const std::vector<std::string>& Changes()
    {
        static const std::vector<std::string> changes = {
            "create table settings (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT UNIQUE, key TEXT, value TEXT);"
            "insert into settings (key, value) values ('users_sort_type', '0');",
            "alter table users add column login TEXT;",
            "alter table users add column group_id INTEGER NOT NULL DEFAULT 1;"
            "create table groups (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, parent_id INTEGER NOT NULL, "
            "tag TEXT NOT NULL, name TEXT NOT NULL, password TEXT, grants INTEGER, deleted INTEGER);",
            "create table client_groups (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, client_id INTEGER NOT NULL, "
            "group_id INTEGER NOT NULL, deleted INTEGER);",
            "alter table groups add column owner_id INTEGER;",
            "create table group_rolled (id INTEGER NOT NULL PRIMARY KEY);",
            "create table conference_rolled (id INTEGER NOT NULL PRIMARY KEY);",
            "alter table conference_members add column grants INTEGER;",
            "insert into settings (key, value) values ('my_client_id', '0');",
            "alter table users add column bio TEXT NULL; alter table users add column email TEXT NULL;",
            "insert into settings (key, value) values ('show_number_on_contact_list', '0');",
        };
        return changes;
    }

    // Writes a file at `version` (one of Versions()) without rows. Returns an error text,
    // empty on success.
    static std::string Build(const std::string& path, const std::string& version)
    {
        SqliteFile file(path, true);
        std::string error = file.Exec(BaseSql());
        for (size_t i = 0; error.empty() && Versions()[i] != version; ++i)
        {
            if (i + 1 >= Versions().size())
                return "unknown version " + version;
            error = file.Exec(Changes()[i]);
        }
        if (error.empty())
            error = file.Exec("update db_version set db_version = '" + version + "'");
        return error;
    }

    // The tables of a file, without SQLite's own and without db_version.
    static std::vector<std::string> DataTables(SqliteFile& file)
    {
        std::vector<std::string> tables;
        for (const auto& row : file.Rows("select name from sqlite_master where type = 'table' and name not like "
                                         "'sqlite_%' and name != 'db_version' order by name"))
            tables.push_back(row[0]);
        return tables;
    }

    // Puts `count` rows into every data table, a distinct value in every column (ids
    // given explicitly), texts with quotes and non-ASCII bytes.
    static void Fill(SqliteFile& file, int count)
    {
        for (const auto& table : DataTables(file))
        {
            const auto columns = file.Columns(table);
            std::string names, marks;
            for (const auto& c : columns)
            {
                names += (names.empty() ? "" : ",") + c;
                marks += marks.empty() ? "?" : ",?";
            }
            sqlite3_stmt* stmt = nullptr;
            const std::string sql = "insert into " + table + " (" + names + ") values (" + marks + ")";
            if (sqlite3_prepare_v2(file.handle(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
                throw std::runtime_error(sql + ": " + sqlite3_errmsg(file.handle()));
            const auto types = file.Rows("select type from pragma_table_info('" + table + "') order by cid");
            for (int n = 1; n <= count; ++n)
            {
                for (size_t c = 0; c < columns.size(); ++c)
                {
                    const int index = static_cast<int>(c) + 1;
                    if (types[c][0] == "INTEGER")
                        sqlite3_bind_int64(stmt, index, (columns[c] == "id" ? 0 : 1000000000000LL) + n * 100 +
                                                            static_cast<long long>(c));
                    else
                    {
                        const std::string text = table + "." + columns[c] + " 'row' \xc3\xa9 " + std::to_string(n);
                        sqlite3_bind_text(stmt, index, text.c_str(), -1, SQLITE_TRANSIENT);
                    }
                }
                if (sqlite3_step(stmt) != SQLITE_DONE)
                    throw std::runtime_error(sql + ": " + sqlite3_errmsg(file.handle()));
                sqlite3_reset(stmt);
            }
            sqlite3_finalize(stmt);
        }
    }

    // Every row of every data table, columns as they stand now, for before/after checks.
    struct Snapshot
    {
        std::vector<std::string> tables;
        std::vector<std::vector<std::string>> columns;
        std::vector<std::vector<std::vector<std::string>>> rows;
    };

    static Snapshot Take(SqliteFile& file)
    {
        Snapshot s;
        s.tables = DataTables(file);
        for (const auto& table : s.tables)
        {
            const auto columns = file.Columns(table);
            std::string names;
            for (const auto& c : columns)
                names += (names.empty() ? "" : ",") + c;
            s.columns.push_back(columns);
            s.rows.push_back(file.Rows("select " + names + " from " + table + " order by rowid"));
        }
        return s;
    }

    // The rows of `before`, read again from `file` with the columns `before` knew.
    static Snapshot Reread(SqliteFile& file, const Snapshot& before)
    {
        Snapshot s;
        s.tables = before.tables;
        s.columns = before.columns;
        for (size_t t = 0; t < before.tables.size(); ++t)
        {
            std::string names;
            for (const auto& c : before.columns[t])
                names += (names.empty() ? "" : ",") + c;
            s.rows.push_back(file.Rows("select " + names + " from " + before.tables[t] + " order by rowid"));
        }
        return s;
    }
};

} // namespace tqtest
