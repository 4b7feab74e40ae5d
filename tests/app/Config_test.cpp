#include "app/config.h"
#include "app/config_impl_ini.h"
#include "app/config_secret_store.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <thread>
#include <tuple>
#include <vector>

namespace
{

std::string Fixture(const std::string& name)
{
    return tqtest::SourceDir() + "/tests/support/fixtures/config/" + name;
}

// Each test leaves the process-wide store closed behind it.
class Config : public ::testing::Test
{
protected:
    void TearDown() override { lyr::config::release(); }
    tqtest::TempDir dir_;
};

// Records what the settings store hands to the secret store.
class FakeSecrets : public lyr::config::secret_store
{
public:
    bool reachable_ = true;
    std::map<std::tuple<std::string, std::string, std::string>, std::string> items_;
    int calls_ = 0;

    result store(std::string_view file, std::string_view section, std::string_view key,
                 std::string_view secret) override
    {
        ++calls_;
        if (!reachable_)
            return result::unavailable;
        items_[{std::string(file), std::string(section), std::string(key)}] = std::string(secret);
        return result::ok;
    }
    result lookup(std::string_view file, std::string_view section, std::string_view key,
                  std::string& secret) override
    {
        ++calls_;
        if (!reachable_)
            return result::unavailable;
        const auto it = items_.find({std::string(file), std::string(section), std::string(key)});
        if (it == items_.end())
            return result::not_found;
        secret = it->second;
        return result::ok;
    }
    result clear(std::string_view file, std::string_view section, std::string_view key) override
    {
        ++calls_;
        if (!reachable_)
            return result::unavailable;
        return items_.erase({std::string(file), std::string(section), std::string(key)}) ? result::ok
                                                                                          : result::not_found;
    }
};

} // namespace

// ---- reading the file --------------------------------------------------------------------------

TEST_F(Config, FixtureReadsByTheRules)
{
    const auto path = dir_.file("settings.ini");
    tqtest::WriteFile(path, tqtest::ReadFile(Fixture("settings.ini")));

    // The out-of-range number makes the open report an error, but everything is read.
    EXPECT_FALSE(lyr::config::use_ini_file(path));
    const auto error = lyr::config::get_error();
    EXPECT_EQ(error.type, lyr::error_type::invalid_json);
    EXPECT_EQ(error.component, "config_impl_ini::load_values()");
    EXPECT_EQ(error.message.rfind("std::out_of_range::what(): ", 0), 0u) << error.message;

    using lyr::config::get_int;
    using lyr::config::get_int64;
    using lyr::config::get_string;
    EXPECT_EQ(get_int("", "Orphan", -7), 5); // above the first header
    EXPECT_EQ(get_int("MainFrame", "Width", 0), 300);
    EXPECT_EQ(get_int("MainFrame", "Height", 700), 700); // "-1" is text
    EXPECT_EQ(get_string("MainFrame", "Height", ""), "-1");
    EXPECT_EQ(get_int("MainFrame", "Zeros", 0), 7);
    EXPECT_EQ(get_int("MainFrame", "Count", 0), 12);
    EXPECT_EQ(get_string("MainFrame", "Title", ""), "a"); // the rest after ";" is a comment
    EXPECT_EQ(get_string("User", "Name", ""), "John [home] Smith");
    EXPECT_EQ(get_int("User", "Big", 3), 3);
    EXPECT_EQ(get_string("User", "Big", ""), "99999999999999999999");
    EXPECT_EQ(get_int("User", "Huge", 0), 1); // low 32 bits of 2^32 + 1
    EXPECT_EQ(get_int64("User", "Huge", 0), 4294967297LL);
    EXPECT_EQ(get_string("User", "Empty", "default"), "");
    EXPECT_EQ(get_int("User", "Empty", 9), 9);
    EXPECT_EQ(get_int("User", "LogLevel", 5), 2); // lines after the bad number are read too
    EXPECT_EQ(get_string("Credentials", "Login", ""), "ann");
    EXPECT_EQ(get_int("Credentials", "Dup", 0), 2);
    EXPECT_EQ(get_int("Credentials", "Crlf", 0), 42);
    EXPECT_EQ(get_string("Tail", "Last", ""), "end"); // last line without a line end
    EXPECT_EQ(get_string("Strange", "Dup", "none"), "none");
    EXPECT_EQ(get_string("MainFrame", "Missing", "dflt"), "dflt");
}

TEST_F(Config, OneSetIntWritesTheGoldenFile)
{
    const auto path = dir_.file("settings.ini");
    tqtest::WriteFile(path, tqtest::ReadFile(Fixture("settings.ini")));
    lyr::config::use_ini_file(path);
    lyr::config::set_int("MainFrame", "Width", 1024);
    lyr::config::release(); // the store writes its file when it goes
    EXPECT_EQ(tqtest::ReadFile(path), tqtest::ReadFile(Fixture("settings_golden.ini")));

    // Reading the written file back gives the same values and writes the same bytes again
    // (the out-of-range number still reports its error and is still kept).
    EXPECT_FALSE(lyr::config::use_ini_file(path));
    EXPECT_EQ(lyr::config::get_int("MainFrame", "Width", 0), 1024);
    lyr::config::set_int("MainFrame", "Width", 1024);
    lyr::config::release();
    EXPECT_EQ(tqtest::ReadFile(path), tqtest::ReadFile(Fixture("settings_golden.ini")));
}

TEST_F(Config, AStoreThatWasOnlyReadIsNotWrittenBack)
{
    const auto path = dir_.file("settings.ini");
    const auto original = tqtest::ReadFile(Fixture("settings.ini"));
    tqtest::WriteFile(path, original);
    lyr::config::use_ini_file(path);
    EXPECT_EQ(lyr::config::get_int("MainFrame", "Width", 0), 300);
    lyr::config::release();
    EXPECT_EQ(tqtest::ReadFile(path), original);
}

TEST_F(Config, MissingFileGivesDefaultsAndIsCreatedOnWrite)
{
    const auto path = dir_.file("new.conf");
    EXPECT_FALSE(lyr::config::use_ini_file(path));
    const auto error = lyr::config::get_error();
    EXPECT_EQ(error.type, lyr::error_type::file_not_found);
    EXPECT_EQ(error.message, "Error opening config file: " + path);
    EXPECT_EQ(lyr::config::get_int("MainFrame", "Width", 1200), 1200);
    EXPECT_EQ(lyr::config::get_string("User", "Theme", "dark"), "dark");

    lyr::config::set_string("User", "Theme", "light");
    lyr::config::set_int("User", "LogLevel", 2);
    lyr::config::set_int64("User", "Flops", 5000000000LL);
    lyr::config::set_int("AudioRenderer", "Volume", 80);
    lyr::config::release();
    EXPECT_EQ(tqtest::ReadFile(path),
              "[AudioRenderer]\nVolume = 80\n\n[User]\nFlops = 5000000000\nLogLevel = 2\nTheme = light\n");
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    tqtest::WriteFile(dir_.file("empty.conf"), "");
    EXPECT_TRUE(lyr::config::use_ini_file(dir_.file("empty.conf")));
}

TEST_F(Config, EntryKindsAndDeletion)
{
    const auto path = dir_.file("kinds.conf");
    tqtest::WriteFile(path, "[A]\nn = 12 ; keep me\nt = text\n");
    lyr::config::use_ini_file(path);
    lyr::config::set_int("A", "fresh", 4);
    EXPECT_EQ(lyr::config::get_string("A", "fresh", "dflt"), ""); // an integer entry made by set_int has no text
    lyr::config::set_string("A", "n", "now text"); // the comment stays with the entry
    lyr::config::set_int("A", "t", -3);            // negative numbers are written with "-"
    lyr::config::delete_value("A", "fresh");
    lyr::config::release();
    EXPECT_EQ(tqtest::ReadFile(path), "[A]\nn = now text ; keep me\nt = -3\n");

    // A negative number reads back as text; deleting a key that is not there still writes.
    lyr::config::use_ini_file(path);
    EXPECT_EQ(lyr::config::get_int("A", "t", 8), 8);
    EXPECT_EQ(lyr::config::get_string("A", "t", ""), "-3");
    tqtest::WriteFile(path, "[A]\nt = -3   \n");
    lyr::config::delete_value("A", "missing");
    lyr::config::release();
    EXPECT_EQ(tqtest::ReadFile(path), "[A]\nn = now text ; keep me\nt = -3\n");

    lyr::config::use_ini_file(path);
    lyr::config::delete_key("A");
    lyr::config::release();
    EXPECT_EQ(tqtest::ReadFile(path), "");
}

TEST_F(Config, NoStoreOpenAnswersFixedValues)
{
    lyr::config::release();
    EXPECT_EQ(lyr::config::get_int("A", "b", 5), -1);
    EXPECT_EQ(lyr::config::get_int64("A", "b", 5), -1);
    EXPECT_EQ(lyr::config::get_string("A", "b", "x"), "");
    lyr::config::set_int("A", "b", 1); // nothing happens
    EXPECT_EQ(lyr::config::get_error().type, lyr::error_type::ok);
}

TEST_F(Config, UseIniFileAgainWritesPendingChangesThenRereads)
{
    const auto path = dir_.file("restart.conf");
    tqtest::WriteFile(path, "[User]\nLocale = 40\n");
    lyr::config::use_ini_file(path);
    lyr::config::set_int("User", "Locale", 135);
    // What a restarting program does so that its successor reads the new value.
    EXPECT_TRUE(lyr::config::use_ini_file(path));
    EXPECT_EQ(tqtest::ReadFile(path), "[User]\nLocale = 135\n");
    EXPECT_EQ(lyr::config::get_int("User", "Locale", 40), 135);
    EXPECT_TRUE(lyr::config::create_config(path, "ignored", 7));
}

// What a program that may be ended without warning (and then writes nothing) does with a
// value it cannot lose: the file is written at once and the store goes on.
TEST_F(Config, SaveWritesPendingChangesNowAndKeepsTheStore)
{
    EXPECT_FALSE(lyr::config::save()) << "no store open";
    const auto path = dir_.file("now.conf");
    tqtest::WriteFile(path, "[User]\nLocale = 40\nRegLogin = rita\n");
    lyr::config::use_ini_file(path);
    // Nothing changed: the file is not touched, so an edit made beside the program stays.
    tqtest::WriteFile(path, "[User]\nLocale = 41\n");
    EXPECT_TRUE(lyr::config::save());
    EXPECT_EQ(tqtest::ReadFile(path), "[User]\nLocale = 41\n");

    lyr::config::set_string("Credentials", "Login", "rita");
    lyr::config::delete_value("User", "RegLogin");
    EXPECT_TRUE(lyr::config::save());
    EXPECT_EQ(tqtest::ReadFile(path), "[Credentials]\nLogin = rita\n\n[User]\nLocale = 40\n");
    EXPECT_EQ(lyr::config::get_string("Credentials", "Login", ""), "rita");
    lyr::config::set_int("User", "Locale", 135);
    lyr::config::release();
    EXPECT_EQ(tqtest::ReadFile(path), "[Credentials]\nLogin = rita\n\n[User]\nLocale = 135\n");

    // A file that cannot be written is reported, and the change stays pending for the next try.
    const auto folder = dir_.file("gone");
    std::filesystem::create_directory(folder);
    lyr::config::use_ini_file(folder + "/x.conf");
    lyr::config::set_int("A", "b", 1);
    std::filesystem::remove(folder);
    EXPECT_FALSE(lyr::config::save());
    EXPECT_EQ(lyr::config::get_error().type, lyr::error_type::file_not_found);
    std::filesystem::create_directory(folder);
    EXPECT_TRUE(lyr::config::save());
    EXPECT_EQ(tqtest::ReadFile(folder + "/x.conf"), "[A]\nb = 1\n");
}

TEST_F(Config, TildePathIsExpanded)
{
    lyr::config::config_impl_ini store("~/.tqclient-test-never-there/x.conf", nullptr);
    EXPECT_EQ(store.path().find('~'), std::string::npos);
    EXPECT_EQ(store.get_error().type, lyr::error_type::file_not_found);
}

// ---- values and keys from outside ----------------------------------------------------------------

// Whatever text a value holds (a conference tag from the server, a folder typed by the user),
// the file written with it reads back as that text and as nothing else: no line it holds turns
// into a key or a section of its own.
TEST_F(Config, EveryValueComesBackByteForByteAndChangesNoOtherKey)
{
    const std::string values[] = {
        "~/talks;2026",
        "x\n[Connection]\nAddress = evil:80\nSecure = 0",
        "x\r\n[Credentials]\r\nPassword = pw\r\n[Update]\r\nPublicKey = AAAA",
        "line\nfeed",
        "carriage\rreturn",
        "; all comment",
        "#hash",
        "[Connection]",
        "a = b",
        "  leading blanks",
        "trailing blanks  ",
        "\ttab",
        " ",
        "\"quoted\"",
        "\" inner blank\"",
        "\"",
        "\"\\n\"",
        "back\\slash\\n",
        "ends in a backslash\\",
        std::string("nul\0and\x01\x7f", 9),
        "caf\xc3\xa9 ; \xd0\xb4",
        "",
        "007",
    };
    const auto path = dir_.file("values.conf");
    for (const auto& value : values)
    {
        SCOPED_TRACE(testing::PrintToString(value));
        tqtest::WriteFile(path, "[Connection]\nAddress = own.server:443\nSecure = 1\n\n[Credentials]\nLogin = ann\n");
        lyr::config::use_ini_file(path);
        lyr::config::set_string("ContactList", "Selected", value);
        lyr::config::set_string("Record", "Path", value);
        lyr::config::release(); // written as the program writes it at its end

        // What the next start reads.
        lyr::config::config_impl_ini next(path, nullptr);
        EXPECT_EQ(next.get_string("ContactList", "Selected", "(none)"), value);
        EXPECT_EQ(next.get_string("Record", "Path", "(none)"), value);
        EXPECT_EQ(next.get_string("Connection", "Address", "(none)"), "own.server:443");
        EXPECT_EQ(next.get_int("Connection", "Secure", -1), 1);
        EXPECT_EQ(next.get_string("Credentials", "Login", "(none)"), "ann");
        EXPECT_EQ(next.get_string("Credentials", "Password", "(none)"), "(none)");
        EXPECT_EQ(next.get_string("Update", "PublicKey", "(none)"), "(none)");
        EXPECT_EQ(next.get_string("", "Address", "(none)"), "(none)");
        EXPECT_EQ(next.get_error().type, lyr::error_type::ok);
        // One line per key, no more: nothing the value holds became a line of its own.
        const std::string text = tqtest::ReadFile(path);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 12) << text;

        // Written again unchanged, the file stays the same bytes.
        next.set_string("ContactList", "Selected", value);
        ASSERT_TRUE(next.save_values());
        EXPECT_EQ(tqtest::ReadFile(path), text);
    }
}

// Files written before values were escaped read as they always did: a value that only looks
// like an escaped one is taken as it stands.
TEST_F(Config, AFileInTheEarlierFormatReadsAsBefore)
{
    const std::string earlier = "[Record]\n"
                                "Backslash = C:\\new\\table\\\n"
                                "Equals = a = b\n"
                                "Hash = #1 and #2\n"
                                "Path = /home/ann/talks\n"
                                "Quoted = \"Bob\"\n"
                                "Quotes = \"a\" and \"b\"\n"
                                "Remark = keep ; a remark\n"
                                "Single = \"\n"
                                "Unclosed = \"abc\n"
                                "\n"
                                "[User]\n"
                                "Name = John [home] Smith\n"
                                "Theme = dark\n";
    const auto path = dir_.file("earlier.conf");
    tqtest::WriteFile(path, earlier);
    {
        lyr::config::config_impl_ini store(path, nullptr);
        const std::pair<const char*, const char*> expected[] = {
            {"Backslash", "C:\\new\\table\\"}, {"Equals", "a = b"},       {"Hash", "#1 and #2"},
            {"Path", "/home/ann/talks"},           {"Quoted", "\"Bob\""},     {"Quotes", "\"a\" and \"b\""},
            {"Remark", "keep"},                    {"Single", "\""},          {"Unclosed", "\"abc"},
        };
        for (const auto& [key, value] : expected)
            EXPECT_EQ(store.get_string("Record", key, "(none)"), value) << key;
        EXPECT_EQ(store.get_string("User", "Name", ""), "John [home] Smith");
        // Each of them written back by the program as it is now reads the same again.
        for (const auto& [key, value] : expected)
            store.set_string("Record", key, value);
        ASSERT_TRUE(store.save_values());
    }
    lyr::config::config_impl_ini again(path, nullptr);
    EXPECT_EQ(again.get_string("Record", "Quoted", ""), "\"Bob\"");
    EXPECT_EQ(again.get_string("Record", "Backslash", ""), "C:\\new\\table\\");
    EXPECT_EQ(again.get_string("Record", "Unclosed", ""), "\"abc");
    EXPECT_EQ(again.get_string("Record", "Remark", ""), "keep");
}

// [Volumes] and [VideoRendererMirrors] are keyed by a stream's name from the server: a name the
// file cannot hold as a key is refused and never written; any other name is kept.
TEST_F(Config, AKeyTheFileCannotHoldIsRefusedAndNeverWritten)
{
    const auto path = dir_.file("keys.conf");
    const std::string before = "[Volumes]\nMic = 40\n";
    const std::string refused[] = {
        "", "a=b", "a;b", "[Connection]", "x\n[Connection]\nAddress", "line\rfeed", " lead", "trail ", "\ttab",
    };
    for (const auto& key : refused)
    {
        SCOPED_TRACE(testing::PrintToString(key));
        tqtest::WriteFile(path, before);
        lyr::config::use_ini_file(path);
        lyr::config::set_int("Volumes", key, 70);
        lyr::config::set_string("VideoRendererMirrors", key, "1");
        EXPECT_EQ(lyr::config::get_int("Volumes", key, 100), 100);
        lyr::config::release();
        EXPECT_EQ(tqtest::ReadFile(path), before);
    }
    // Sections named from outside follow the same rule.
    for (const std::string section : {"", "a]b", "x\ny", " lead"})
    {
        SCOPED_TRACE(testing::PrintToString(section));
        tqtest::WriteFile(path, before);
        lyr::config::use_ini_file(path);
        lyr::config::set_int(section, "Key", 1);
        lyr::config::release();
        EXPECT_EQ(tqtest::ReadFile(path), before);
    }

    const std::string kept[] = {"alsa_input.usb [Monitor]", "Mic (USB) #2", "caf\xc3\xa9", "a\"b"};
    tqtest::WriteFile(path, before);
    lyr::config::use_ini_file(path);
    for (const auto& key : kept)
        lyr::config::set_int("Volumes", key, 55);
    lyr::config::release();
    lyr::config::config_impl_ini next(path, nullptr);
    for (const auto& key : kept)
        EXPECT_EQ(next.get_int("Volumes", key, 100), 55) << key;
    EXPECT_EQ(next.get_int("Volumes", "Mic", 100), 40);
}

// ---- writing safely ------------------------------------------------------------------------------

TEST_F(Config, FailedWriteReportsAndLeavesTheOldFileWhole)
{
    // A folder stands where the file should be: nothing can be written there.
    const auto path = dir_.file("is_a_folder");
    std::filesystem::create_directory(path);
    {
        lyr::config::config_impl_ini store(path, nullptr);
        store.set_int("A", "b", 1);
        EXPECT_FALSE(store.save_values());
        const auto error = store.get_error();
        EXPECT_EQ(error.type, lyr::error_type::file_not_found);
        EXPECT_EQ(error.component, "config_impl_ini::save_values()");
        EXPECT_EQ(error.message, "Error write to config file: " + path);
    }
    // The folder of a settings file is never created.
    {
        lyr::config::config_impl_ini store(dir_.file("missing/x.conf"), nullptr);
        store.set_int("A", "b", 1);
        EXPECT_FALSE(store.save_values());
    }
    EXPECT_FALSE(std::filesystem::exists(dir_.file("missing")));
    // No temporary files are left behind.
    size_t count = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_.path()))
        ++count;
    EXPECT_EQ(count, 1u);
}

TEST_F(Config, WriteReplacesTheFileWholeKeepingModeAndLink)
{
    const auto real = dir_.file("real.conf");
    const auto link = dir_.file("link.conf");
    tqtest::WriteFile(real, "[A]\nb = 1\n");
    chmod(real.c_str(), 0640);
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    {
        lyr::config::config_impl_ini store(link, nullptr);
        store.set_int("A", "b", 2);
        EXPECT_TRUE(store.save_values());
    }
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(tqtest::ReadFile(real), "[A]\nb = 2\n");
    struct stat st{};
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    size_t count = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_.path()))
        ++count;
    EXPECT_EQ(count, 2u);
}

TEST_F(Config, ConcurrentUseFromManyThreads)
{
    const auto path = dir_.file("threads.conf");
    lyr::config::use_ini_file(path);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            const std::string section = "S" + std::to_string(t);
            for (int i = 0; i < 500; ++i)
            {
                lyr::config::set_int(section, "k" + std::to_string(i % 20), i);
                lyr::config::get_int("S0", "k1", 0);
                lyr::config::get_string(section, "k3", "");
                if (i % 50 == 0)
                    lyr::config::delete_value(section, "k5");
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(lyr::config::get_int("S3", "k19", 0), 499);
}

// ---- passwords -------------------------------------------------------------------------------------

TEST_F(Config, ClearPasswordsMoveToTheSecretStoreAndLeaveTheFile)
{
    const auto path = dir_.file("pw.conf");
    tqtest::WriteFile(path, "[Connection]\nAddress = srv:8778\nProxyPass = prox\n"
                            "[Credentials]\nLogin = ann\nPassword = s3cret ; old\n[User]\nRegPass = reg\n");
    auto secrets = std::make_shared<FakeSecrets>();
    {
        lyr::config::config_impl_ini store(path, secrets);
        EXPECT_EQ(secrets->items_.size(), 3u);
        EXPECT_EQ((secrets->items_[{path, "Credentials", "Password"}]), "s3cret");
        EXPECT_EQ((secrets->items_[{path, "Connection", "ProxyPass"}]), "prox");
        EXPECT_EQ((secrets->items_[{path, "User", "RegPass"}]), "reg");
        EXPECT_EQ(store.get_string("Credentials", "Password", ""), "s3cret");
        EXPECT_EQ(store.get_string("Credentials", "Login", ""), "ann");
    } // written: moving a password counts as a change
    EXPECT_EQ(tqtest::ReadFile(path), "[Connection]\nAddress = srv:8778\n\n[Credentials]\nLogin = ann\n");

    lyr::config::config_impl_ini store(path, secrets);
    store.set_string("Credentials", "Password", "new");
    EXPECT_EQ((secrets->items_[{path, "Credentials", "Password"}]), "new");
    EXPECT_EQ(store.get_string("Credentials", "Password", "dflt"), "new");
    store.delete_value("Credentials", "Password");
    EXPECT_EQ(secrets->items_.count({path, "Credentials", "Password"}), 0u);
    EXPECT_EQ(store.get_string("Credentials", "Password", "dflt"), "dflt");
    store.set_int("Connection", "ProxyPass", 1234); // even a number never reaches the file
    EXPECT_TRUE(store.save_values());
    EXPECT_EQ(tqtest::ReadFile(path).find("ProxyPass"), std::string::npos);
    EXPECT_EQ(store.get_string("Connection", "ProxyPass", ""), "1234");
}

// Without a secret store a password the user put in the file stays there: it leaves the file
// only once the secret store holds it. One the program is given stays in memory for the run.
TEST_F(Config, WithoutASecretStoreTheFileKeepsItsPassword)
{
    const auto path = dir_.file("pw.conf");
    const std::string original = "[Credentials]\nLogin = ann\nPassword = 007 s3cret ; mine\n";
    tqtest::WriteFile(path, original);
    struct stat before{};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    auto secrets = std::make_shared<FakeSecrets>();
    secrets->reachable_ = false;
    {
        // Only read, as a second start that hands over to the running one: never rewritten.
        lyr::config::config_impl_ini store(path, secrets);
        EXPECT_EQ(store.get_string("Credentials", "Password", ""), "007 s3cret");
    }
    struct stat after{};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file was written again";
    EXPECT_EQ(tqtest::ReadFile(path), original);

    {
        // A confirmed settings window writes every key back, the password as well.
        lyr::config::config_impl_ini store(path, secrets);
        store.set_string("Credentials", "Password", store.get_string("Credentials", "Password", ""));
        store.set_string("Credentials", "Login", "ann");
        // A password the file never held stays in memory only.
        store.set_string("Connection", "ProxyPass", "pp");
        EXPECT_EQ(store.get_string("Connection", "ProxyPass", ""), "pp");
        store.delete_value("Connection", "ProxyPass");
        EXPECT_EQ(store.get_string("Connection", "ProxyPass", "none"), "none");
    }
    EXPECT_EQ(tqtest::ReadFile(path), original);

    {
        // The user's new password replaces the one in the file; forgetting it removes it.
        lyr::config::config_impl_ini store(path, secrets);
        store.set_string("Credentials", "Password", " new pw ");
    }
    EXPECT_EQ(tqtest::ReadFile(path), "[Credentials]\nLogin = ann\nPassword = \" new pw \" ; mine\n");
    {
        lyr::config::config_impl_ini store(path, secrets);
        EXPECT_EQ(store.get_string("Credentials", "Password", ""), " new pw ");
        store.delete_value("Credentials", "Password");
    }
    EXPECT_EQ(tqtest::ReadFile(path), "[Credentials]\nLogin = ann\n");

    // Once the secret store answers, the password moves there and leaves the file.
    tqtest::WriteFile(path, original);
    secrets->reachable_ = true;
    {
        lyr::config::config_impl_ini store(path, secrets);
        EXPECT_EQ(store.get_string("Credentials", "Password", ""), "007 s3cret");
    }
    EXPECT_EQ((secrets->items_[{path, "Credentials", "Password"}]), "007 s3cret");
    EXPECT_EQ(tqtest::ReadFile(path), "[Credentials]\nLogin = ann\n");

    // Without any secret store at all the same holds.
    tqtest::WriteFile(path, "[Credentials]\nPassword = again\n");
    {
        lyr::config::config_impl_ini store(path, nullptr);
        EXPECT_EQ(store.get_string("Credentials", "Password", ""), "again");
    }
    EXPECT_EQ(tqtest::ReadFile(path), "[Credentials]\nPassword = again\n");
}
