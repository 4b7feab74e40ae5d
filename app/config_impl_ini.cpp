#include "app/config_impl_ini.h"

#include "app/config_secret_store.h"
#include "toolkit/path_tools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace lyr::config
{

namespace
{

constexpr std::string_view kWhiteSpace = " \t\n\r\v\f";

std::string_view trim(std::string_view text)
{
    const auto first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(kWhiteSpace);
    return text.substr(first, last - first + 1);
}

bool all_digits(std::string_view text)
{
    if (text.empty())
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

std::string parent_folder(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

bool write_all(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size())
    {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

config_impl_ini::config_impl_ini(std::string_view path)
    : config_impl_ini(path, secret_store::make_desktop())
{
}

config_impl_ini::config_impl_ini(std::string_view path, std::shared_ptr<secret_store> secrets)
    : path_(lyr::real_path(path)), secrets_(std::move(secrets))
{
    std::lock_guard lock(mutex_);
    load_values_locked();
}

config_impl_ini::~config_impl_ini()
{
    std::lock_guard lock(mutex_);
    if (changed_)
        save_values_locked();
}

bool config_impl_ini::is_password_key(std::string_view section, std::string_view key)
{
    return (section == "Credentials" && key == "Password") || (section == "Connection" && key == "ProxyPass") ||
           (section == "User" && key == "RegPass");
}

// ---- reading ------------------------------------------------------------------------------

bool config_impl_ini::load_values()
{
    std::lock_guard lock(mutex_);
    return load_values_locked();
}

bool config_impl_ini::load_values_locked()
{
    error_.clear();
    std::ifstream in(path_, std::ios::binary);
    if (!in)
    {
        error_ = error(error_type::file_not_found, "config_impl_ini::load_values()",
                       "Error opening config file: " + path_);
        return false;
    }

    std::string section;
    std::string line;
    while (std::getline(in, line))
    {
        const std::string_view view(line);
        const auto first_char = view.find_first_not_of(kWhiteSpace);
        const auto semicolon = view.find(';');

        // Section header: "[" first, and a "]" before any ";".
        if (first_char != std::string_view::npos && view[first_char] == '[')
        {
            const auto close = view.find(']', first_char + 1);
            if (close != std::string_view::npos && (semicolon == std::string_view::npos || close < semicolon))
            {
                section = std::string(trim(view.substr(first_char + 1, close - first_char - 1)));
                continue;
            }
        }

        const auto equals = view.find('=');
        if (equals != std::string_view::npos && (semicolon == std::string_view::npos || equals < semicolon))
        {
            const std::string key(trim(view.substr(0, equals)));
            const auto value_end = semicolon == std::string_view::npos ? view.size() : semicolon;
            const std::string text(trim(view.substr(equals + 1, value_end - equals - 1)));

            if (is_password_key(section, key))
            {
                // A password found in clear moves to the secret store; the next write drops it.
                if (!text.empty())
                {
                    store_password_locked(section, key, text);
                    changed_ = true;
                }
                continue;
            }

            auto& entry = entries_[{section, key}];
            entry.kind_ = value::kind_text;
            entry.text_ = text;
            if (all_digits(text))
            {
                try
                {
                    entry.number_ = std::stoll(text, nullptr, 10);
                    entry.kind_ = value::kind_integer;
                }
                catch (const std::out_of_range& e)
                {
                    // The entry stays as text and is written back as it was; reading goes on,
                    // so no later line of the file is lost at the next write.
                    error_ = error(error_type::invalid_json, "config_impl_ini::load_values()",
                                   std::string("std::out_of_range::what(): ") + e.what());
                }
            }
            if (semicolon != std::string_view::npos)
                entry.comment_ = std::string(trim(view.substr(semicolon + 1)));
            continue;
        }

        if (semicolon != std::string_view::npos)
        {
            auto& entry = entries_[{section, std::string()}];
            entry.kind_ = value::kind_comment;
            entry.comment_ = std::string(trim(view.substr(semicolon + 1)));
        }
        // Anything else (blank lines, stray text) is ignored.
    }
    return error_.type == error_type::ok;
}

// ---- writing ------------------------------------------------------------------------------

bool config_impl_ini::save_values()
{
    std::lock_guard lock(mutex_);
    return save_values_locked();
}

bool config_impl_ini::save_values_locked()
{
    error_.clear();

    std::string out;
    const std::string* current_section = nullptr;
    bool first_section = true;
    for (const auto& [name, entry] : entries_)
    {
        const auto& [section, key] = name;
        if (section.empty())
            continue; // lines above the first header are read but never written
        if (current_section == nullptr || *current_section != section)
        {
            if (!first_section)
                out += '\n';
            first_section = false;
            out += '[';
            out += section;
            out += "]\n";
            current_section = &section;
        }
        if (entry.kind_ == value::kind_comment)
        {
            if (!entry.comment_.empty())
                out += "; " + entry.comment_;
        }
        else
        {
            out += key;
            out += " = ";
            out += entry.kind_ == value::kind_integer ? std::to_string(entry.number_) : entry.text_;
            if (!entry.comment_.empty())
                out += " ; " + entry.comment_;
        }
        out += '\n';
    }

    // Written to a temporary file beside the target, flushed to disk and renamed over it,
    // so a crash or a full disk never leaves a truncated settings file behind.
    const auto fail = [this] {
        error_ = error(error_type::file_not_found, "config_impl_ini::save_values()",
                       "Error write to config file: " + path_);
        return false;
    };

    std::string target = path_;
    mode_t mode = S_IRUSR | S_IWUSR;
    {
        // Follow a symbolic link so that the link itself stays in place.
        char resolved[PATH_MAX];
        struct stat st{};
        if (::realpath(path_.c_str(), resolved) != nullptr && ::stat(resolved, &st) == 0)
        {
            if (!S_ISREG(st.st_mode))
                return fail();
            target = resolved;
            mode = st.st_mode & 07777;
        }
    }

    std::string temp_name = target + ".XXXXXX";
    std::vector<char> temp(temp_name.begin(), temp_name.end());
    temp.push_back('\0');
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return fail();
    temp_name = temp.data();

    bool ok = ::fchmod(fd, mode) == 0 && write_all(fd, out) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(temp_name.c_str(), target.c_str()) != 0)
    {
        ::unlink(temp_name.c_str());
        return fail();
    }

    // Make the rename itself durable.
    const int dir_fd = ::open(parent_folder(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0)
    {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
    changed_ = false;
    return true;
}

// ---- passwords ----------------------------------------------------------------------------

void config_impl_ini::store_password_locked(std::string_view section, std::string_view key,
                                            std::string_view secret)
{
    entry_key name{std::string(section), std::string(key)};
    if (secrets_ && secrets_->store(path_, section, key, secret) == secret_store::result::ok)
    {
        memory_passwords_.erase(name);
        return;
    }
    memory_passwords_[std::move(name)] = std::string(secret);
}

// ---- operations -----------------------------------------------------------------------------

int config_impl_ini::get_int(std::string_view section, std::string_view key, int default_value)
{
    std::lock_guard lock(mutex_);
    const auto it = entries_.find({std::string(section), std::string(key)});
    if (it == entries_.end() || it->second.kind_ != value::kind_integer)
        return default_value;
    return static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(it->second.number_)));
}

void config_impl_ini::set_int(std::string_view section, std::string_view key, int value)
{
    set_int64(section, key, value);
}

std::int64_t config_impl_ini::get_int64(std::string_view section, std::string_view key, std::int64_t default_value)
{
    std::lock_guard lock(mutex_);
    const auto it = entries_.find({std::string(section), std::string(key)});
    if (it == entries_.end() || it->second.kind_ != value::kind_integer)
        return default_value;
    return it->second.number_;
}

void config_impl_ini::set_int64(std::string_view section, std::string_view key, std::int64_t number)
{
    if (is_password_key(section, key))
    {
        set_string(section, key, std::to_string(number));
        return;
    }
    std::lock_guard lock(mutex_);
    auto& entry = entries_[{std::string(section), std::string(key)}];
    entry.kind_ = value::kind_integer;
    entry.number_ = number;
    changed_ = true;
}

std::string config_impl_ini::get_string(std::string_view section, std::string_view key,
                                        std::string_view default_value)
{
    std::lock_guard lock(mutex_);
    entry_key name{std::string(section), std::string(key)};
    if (is_password_key(section, key))
    {
        if (const auto it = memory_passwords_.find(name); it != memory_passwords_.end())
            return it->second;
        std::string secret;
        if (secrets_ && secrets_->lookup(path_, section, key, secret) == secret_store::result::ok)
            return secret;
        return std::string(default_value);
    }
    const auto it = entries_.find(name);
    if (it == entries_.end())
        return std::string(default_value);
    return it->second.text_;
}

void config_impl_ini::set_string(std::string_view section, std::string_view key, std::string_view text)
{
    std::lock_guard lock(mutex_);
    if (is_password_key(section, key))
    {
        store_password_locked(section, key, text);
        return;
    }
    auto& entry = entries_[{std::string(section), std::string(key)}];
    entry.kind_ = value::kind_text;
    entry.text_ = std::string(text);
    changed_ = true;
}

void config_impl_ini::delete_value(std::string_view section, std::string_view key)
{
    std::lock_guard lock(mutex_);
    entry_key name{std::string(section), std::string(key)};
    if (is_password_key(section, key))
    {
        memory_passwords_.erase(name);
        if (secrets_)
            secrets_->clear(path_, section, key);
    }
    entries_.erase(name);
    changed_ = true;
}

void config_impl_ini::delete_key(std::string_view section)
{
    std::lock_guard lock(mutex_);
    const std::string name(section);
    auto it = entries_.lower_bound({name, std::string()});
    bool removed = false;
    while (it != entries_.end() && it->first.first == name)
    {
        it = entries_.erase(it);
        removed = true;
    }
    if (removed)
        changed_ = true;
}

error config_impl_ini::get_error()
{
    std::lock_guard lock(mutex_);
    return error_;
}

} // namespace lyr::config
