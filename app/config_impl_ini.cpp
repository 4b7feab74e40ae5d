#include "app/config_impl_ini.h"

#include "app/config_secret_store.h"
#include "toolkit/path_tools.h"

#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <optional>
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

bool is_blank(char c)
{
    return kWhiteSpace.find(c) != std::string_view::npos;
}

bool is_control(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

// A value the plain form "key = value" cannot carry: blanks at either end (trimmed away), a
// ";" (the start of a remark), a line break or another control byte (a line of its own), and
// a leading quote (which would be read as the quoted form below).
bool needs_quotes(std::string_view text)
{
    if (text.empty())
        return false;
    if (is_blank(text.front()) || is_blank(text.back()) || text.front() == '"')
        return true;
    for (const char c : text)
        if (c == ';' || is_control(c))
            return true;
    return false;
}

// The quoted form: the value between double quotes, with \\, \", \n, \r, \t and \xHH for
// the other control bytes; every other byte as it is.
std::string quote(std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (const char c : text)
    {
        switch (c)
        {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (is_control(c))
            {
                const auto byte = static_cast<unsigned char>(c);
                out += "\\x";
                out += kHex[byte >> 4];
                out += kHex[byte & 0x0f];
            }
            else
            {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Reads the quoted form at the start of `text` (which begins with '"'): the value and the
// length of the quoted part, or nothing when the text does not hold a well-formed one.
std::optional<std::pair<std::string, std::size_t>> unquote(std::string_view text)
{
    std::string out;
    for (std::size_t i = 1; i < text.size(); ++i)
    {
        const char c = text[i];
        if (c == '"')
            return std::make_pair(std::move(out), i + 1);
        if (c != '\\')
        {
            out += c;
            continue;
        }
        if (++i >= text.size())
            return std::nullopt;
        switch (text[i])
        {
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'x':
        {
            if (i + 2 >= text.size())
                return std::nullopt;
            const int high = hex_digit(text[i + 1]);
            const int low = hex_digit(text[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            out += static_cast<char>(high * 16 + low);
            i += 2;
            break;
        }
        default: return std::nullopt;
        }
    }
    return std::nullopt;
}

// The value of a key line as written after its "=": the quoted form when it is exactly what
// the writer makes for a value that needs it, so that a plain value written before quoting
// existed ("Bob" between quotes, a path with backslashes) still reads as it stands. The value
// and where the rest of the line (a remark, if any) begins; nothing for a plain value.
std::optional<std::pair<std::string, std::size_t>> quoted_value(std::string_view after_equals)
{
    const auto first = after_equals.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos || after_equals[first] != '"')
        return std::nullopt;
    auto parsed = unquote(after_equals.substr(first));
    if (!parsed)
        return std::nullopt;
    const std::size_t end = first + parsed->second;
    const std::string_view rest = trim(after_equals.substr(end));
    if (!rest.empty() && rest.front() != ';')
        return std::nullopt;
    if (!needs_quotes(parsed->first) || quote(parsed->first) != after_equals.substr(first, parsed->second))
        return std::nullopt;
    return std::make_pair(std::move(parsed->first), end);
}

// A key the file can hold: a key line is split at its first "=", trimmed, ends at a line
// break, and one starting with "[" is a section header.
bool valid_key(std::string_view key)
{
    if (key.empty() || is_blank(key.front()) || is_blank(key.back()) || key.front() == '[')
        return false;
    for (const char c : key)
        if (c == '=' || c == ';' || is_control(c))
            return false;
    return true;
}

// A section name a header can hold: it ends at the first "]", is trimmed and never empty (the
// empty section is never written).
bool valid_section(std::string_view section)
{
    if (section.empty() || is_blank(section.front()) || is_blank(section.back()))
        return false;
    for (const char c : section)
        if (c == ']' || c == ';' || is_control(c))
            return false;
    return true;
}

bool refused_name(std::string_view section, std::string_view key)
{
    if (valid_section(section) && valid_key(key))
        return false;
    if (auto log = spdlog::get("Error"))
        log->error("config_impl_ini :: [{0}] {1}: a name the settings file cannot hold, the value is not stored",
                   quote(section), quote(key));
    return true;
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

// An integer entry as written: the digits it was read with while they still give its number
// (a text such as "007" set by one run and read back as a number by the next comes back as
// "007" at every later start), else its number in decimal.
std::string number_text(const config_impl_ini::value& entry)
{
    std::int64_t read = 0;
    const char* first = entry.text_.data();
    const char* last = first + entry.text_.size();
    if (all_digits(entry.text_))
        if (const auto [end, ec] = std::from_chars(first, last, read); ec == std::errc() && end == last &&
                                                                          read == entry.number_)
            return entry.text_;
    return std::to_string(entry.number_);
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
            std::string text;
            std::size_t remark = std::string_view::npos; // where the remark's ";" is
            bool quoted = false;
            if (auto value = quoted_value(view.substr(equals + 1)))
            {
                text = std::move(value->first);
                remark = view.find(';', equals + 1 + value->second);
                quoted = true;
            }
            else
            {
                const auto value_end = semicolon == std::string_view::npos ? view.size() : semicolon;
                text = std::string(trim(view.substr(equals + 1, value_end - equals - 1)));
                remark = semicolon;
            }

            if (is_password_key(section, key))
            {
                // A password found in clear moves to the secret store and the next write drops
                // it. Without a store it stays in the file as the user put it there.
                if (!text.empty())
                {
                    if (secrets_ && secrets_->store(path_, section, key, text) == secret_store::result::ok)
                    {
                        memory_passwords_.erase({section, key});
                        clear_passwords_.erase({section, key});
                        entries_.erase({section, key});
                        changed_ = true;
                        continue;
                    }
                    clear_passwords_.insert({section, key});
                    if (!warned_clear_password_)
                    {
                        warned_clear_password_ = true;
                        if (auto log = spdlog::get("Error"))
                            log->warn("config_impl_ini :: no secret store: [{0}] {1} stays in the settings file "
                                      "{2} as it is",
                                      section, key, path_);
                    }
                    auto& entry = entries_[{section, key}];
                    entry.kind_ = value::kind_text;
                    entry.text_ = text;
                    if (remark != std::string_view::npos)
                        entry.comment_ = std::string(trim(view.substr(remark + 1)));
                }
                continue;
            }

            auto& entry = entries_[{section, key}];
            entry.kind_ = value::kind_text;
            entry.text_ = text;
            if (!quoted && all_digits(text))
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
            if (remark != std::string_view::npos)
                entry.comment_ = std::string(trim(view.substr(remark + 1)));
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

bool config_impl_ini::save_changes()
{
    std::lock_guard lock(mutex_);
    return !changed_ || save_values_locked();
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
            if (entry.kind_ == value::kind_integer)
                out += number_text(entry);
            else if (needs_quotes(entry.text_))
                out += quote(entry.text_);
            else
                out += entry.text_;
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
    if (refused_name(section, key))
        return;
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
        if (clear_passwords_.count(name) != 0)
            if (const auto it = entries_.find(name); it != entries_.end())
                return it->second.text_;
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
    if (refused_name(section, key))
        return;
    std::lock_guard lock(mutex_);
    if (is_password_key(section, key))
    {
        entry_key name{std::string(section), std::string(key)};
        if (clear_passwords_.count(name) == 0)
        {
            store_password_locked(section, key, text);
            return;
        }
        // The file holds this password in clear: it leaves the file once the secret store
        // takes the new one; until then the file keeps the user's latest choice.
        if (secrets_ && secrets_->store(path_, section, key, text) == secret_store::result::ok)
        {
            clear_passwords_.erase(name);
            memory_passwords_.erase(name);
            entries_.erase(name);
            changed_ = true;
            return;
        }
        auto& entry = entries_[name];
        if (entry.kind_ != value::kind_text || entry.text_ != text)
            changed_ = true;
        entry.kind_ = value::kind_text;
        entry.text_ = std::string(text);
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
        clear_passwords_.erase(name);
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
