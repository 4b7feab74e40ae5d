/*
 * Runs the client and acceptor halves of a GSSAPI handshake, one token per call, and turns the
 * authenticated name into text and its parts. The two step functions fetch the loaded function
 * table, decode the Base64 input, pass it to GSSAPI with the context kept in ClientCtx or
 * ServerCtx, and encode any output token. That context carries the state between steps, so the
 * same object must be passed until continue_needed comes back false. Scope guards release buffers
 * and names on early returns.
 */
#include "controller/NegotiateSteps.h"

#include "app/Base64.h"
#include "controller/GssLibrary.h"

#include <algorithm>
#include <cctype>

namespace Auth
{

namespace
{

constexpr OM_uint32 kRequestedFlags = GSS_C_MUTUAL_FLAG | GSS_C_CONF_FLAG; // 2 | 16

// Releases a GSSAPI buffer when the scope ends.
struct Buffer
{
    gss_buffer_desc desc = GSS_C_EMPTY_BUFFER;
    ~Buffer()
    {
        OM_uint32 minor = 0;
        // Only a loaded library fills a buffer.
        if (desc.value)
            GssLibrary::Get()->release_buffer(&minor, &desc);
    }
    // The length is passed explicitly because tokens are binary and may contain zero bytes.
    std::string Text() const { return desc.value ? std::string(static_cast<const char*>(desc.value), desc.length) : std::string(); }
};

// Owns a name handle that GSSAPI writes through a pointer to the field, and releases it at scope
// end if one was set.
struct Name
{
    gss_name_t name = GSS_C_NO_NAME;
    ~Name()
    {
        OM_uint32 minor = 0;
        if (name != GSS_C_NO_NAME)
            GssLibrary::Get()->release_name(&minor, &name);
    }
};

// Both handles are taken by reference and end up empty, so a second call does nothing. That lets
// Reset run by hand and again from the destructor.
void DeleteContext(gss_ctx_id_t& context, gss_cred_id_t& credential)
{
    OM_uint32 minor = 0;
    // Only a loaded library makes a context or a credential.
    if (context != GSS_C_NO_CONTEXT)
        GssLibrary::Get()->delete_sec_context(&minor, &context, GSS_C_NO_BUFFER);
    if (credential != GSS_C_NO_CREDENTIAL)
        GssLibrary::Get()->release_cred(&minor, &credential);
    context = GSS_C_NO_CONTEXT;
    credential = GSS_C_NO_CREDENTIAL;
}

// The text is replaced only on success; after a failure the caller's string is unchanged.
bool DisplayName(const GssLibrary& gss, gss_name_t name, std::string& text)
{
    OM_uint32 minor = 0;
    Buffer buffer;
    if (GSS_ERROR(gss.display_name(&minor, name, &buffer.desc, nullptr)))
        return false;
    text = buffer.Text();
    return true;
}

std::string_view Trim(std::string_view text)
{
    constexpr std::string_view blanks = "\t\n\r ";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    // For " ab " first is 1 and the last non-blank is at 2, so the length is 2 - 1 + 1 = 2.
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string Lower(std::string_view text)
{
    std::string out(text);
    // The parameter is unsigned char because std::tolower is undefined for the negative values a
    // signed char gives for non-ASCII bytes.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// The value of `key` ("cn=" or "uid=", lower case) in a directory name, up to the next
// comma or plus sign, trimmed; empty when the key is absent.
std::string DirectoryValue(std::string_view text, std::string_view key)
{
    // Lowering keeps byte positions, so an offset found in the copy is valid in the original,
    // whose case the result keeps. For "CN=Ann Lee,OU=x" and "cn=", at is 0, begin is 3 and end is
    // 10, which gives "Ann Lee".
    const std::string lower = Lower(text);
    const auto at = lower.find(key);
    if (at == std::string::npos)
        return {};
    const auto begin = at + key.size();
    auto end = text.find_first_of(",+", begin);
    if (end == std::string_view::npos)
        end = text.size();
    return std::string(Trim(text.substr(begin, end - begin)));
}

// The loaded library, or null with `error` saying why there is none.
const GssLibrary* LoadedGss(std::string& error)
{
    const GssLibrary* gss = GssLibrary::Get();
    if (gss == nullptr)
        error = GssLibrary::Unavailable();
    return gss;
}

} // namespace

ClientCtx::~ClientCtx()
{
    Reset();
}

// A new exchange can start on the same object once service_name is set again, since ClientStep
// reads it on every call.
void ClientCtx::Reset()
{
    DeleteContext(context, credential);
    service_name.clear();
}

ServerCtx::~ServerCtx()
{
    Reset();
}

void ServerCtx::Reset()
{
    DeleteContext(context, credential);
}

// The first call takes an empty input and produces the opening token; later calls take the
// server's answers. True means that this step went through, while continue_needed tells whether
// another is due. error_code is written only when gss_init_sec_context fails.
bool ClientStep(ClientCtx& ctx, std::string_view input_b64, std::string& output_b64, bool& continue_needed,
                std::string& error, unsigned int& error_code)
{
    output_b64.clear();
    continue_needed = false;
    OM_uint32 minor = 0;
    const GssLibrary* gss = LoadedGss(error);
    if (gss == nullptr)
        return false;

    // The name goes with every step, not only the first: GSSAPI refuses a continuation
    // without its target (a call error with a bad name), so the server's answer to the
    // first token could never be taken.
    Name target;
    // gss_buffer_desc has a non-const pointer even for input, hence the const_cast.
    gss_buffer_desc name{ctx.service_name.size(), const_cast<char*>(ctx.service_name.data())};
    if (GSS_ERROR(gss->import_name(&minor, &name, gss->hostbased_service, &target.name)))
    {
        error = "gss_import_name";
        return false;
    }

    std::string input;
    if (!input_b64.empty())
        input = Common::fromBase64(input_b64);
    // The descriptor only borrows the string's bytes, so input must outlive the call below.
    gss_buffer_desc inputToken{input.size(), input.empty() ? nullptr : input.data()};

    Buffer output;
    const OM_uint32 major = gss->init_sec_context(
        &minor, ctx.credential, &ctx.context, target.name, GSS_C_NO_OID, kRequestedFlags, 0,
        GSS_C_NO_CHANNEL_BINDINGS, input.empty() ? GSS_C_NO_BUFFER : &inputToken, nullptr, &output.desc, nullptr,
        nullptr);
    // Stricter than GSS_ERROR: a status with extra informational bits also fails the step.
    if (major != GSS_S_COMPLETE && major != GSS_S_CONTINUE_NEEDED)
    {
        error = "gss_init_sec_context";
        error_code = major;
        return false;
    }
    // A step that completes the context may still produce a token the server needs, so the output
    // is encoded for either status.
    if (output.desc.length > 0)
        output_b64 = Common::toBase64(output.Text());
    continue_needed = major == GSS_S_CONTINUE_NEEDED;
    return true;
}

// user is filled only by the step that completes the context; until then the caller just sends
// output_b64 back and waits for the next token.
bool ServerStep(ServerCtx& ctx, std::string_view input_b64, std::string& output_b64, bool& continue_needed,
                std::string& user, std::string& error, unsigned int& error_code)
{
    output_b64.clear();
    continue_needed = false;
    OM_uint32 minor = 0;
    const GssLibrary* gss = LoadedGss(error);
    if (gss == nullptr)
        return false;
    std::string input = Common::fromBase64(input_b64);
    gss_buffer_desc inputToken{input.size(), input.empty() ? nullptr : input.data()};
    Name source;
    Buffer output;
    const OM_uint32 major =
        gss->accept_sec_context(&minor, &ctx.context, ctx.credential, &inputToken, GSS_C_NO_CHANNEL_BINDINGS,
                               &source.name, nullptr, &output.desc, nullptr, nullptr, nullptr);
    // GSS_S_COMPLETE is 0, GSS_S_CONTINUE_NEEDED is 1 and error codes sit in the upper 16 bits, so
    // one comparison rejects every other status.
    if (major > GSS_S_CONTINUE_NEEDED)
    {
        error = "gss_accept_sec_context";
        error_code = major;
        return false;
    }
    if (output.desc.length > 0)
        output_b64 = Common::toBase64(output.Text());
    if (major == GSS_S_CONTINUE_NEEDED)
    {
        continue_needed = true;
        return true;
    }
    if (source.name == GSS_C_NO_NAME || !DisplayName(*gss, source.name, user))
    {
        error = "gss_display_name";
        return false;
    }
    return true;
}

// Asks the context itself for the initiator's name, so it can be used after the handshake without
// keeping ServerStep's result.
bool ServerQueryUser(ServerCtx& ctx, std::string& user, std::string& error)
{
    OM_uint32 minor = 0;
    const GssLibrary* gss = LoadedGss(error);
    if (gss == nullptr)
        return false;
    Name source;
    if (GSS_ERROR(gss->inquire_context(&minor, ctx.context, &source.name, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr)))
    {
        error = "gss_inquire_context";
        return false;
    }
    if (source.name == GSS_C_NO_NAME)
    {
        error = "no name";
        return false;
    }
    if (!DisplayName(*gss, source.name, user))
    {
        error = "gss_display_name";
        return false;
    }
    return true;
}

// What comes back is the display name of a principal, not a security identifier. An empty name
// counts as a failure here, unlike in ServerQueryUser.
bool GetUserSidFromContext(ServerCtx& ctx, std::string& principal, std::string& error)
{
    if (ctx.context == GSS_C_NO_CONTEXT)
    {
        error = "GetUserSidFromContext: empty GSS context";
        return false;
    }
    OM_uint32 minor = 0;
    const GssLibrary* gss = LoadedGss(error);
    if (gss == nullptr)
        return false;
    Name source;
    Name target;
    if (GSS_ERROR(gss->inquire_context(&minor, ctx.context, &source.name, &target.name, nullptr, nullptr, nullptr,
                                      nullptr, nullptr)))
    {
        error = "gss_inquire_context";
        return false;
    }
    // The initiator is preferred and the target stands in for it. This is a borrowed handle:
    // source and target still release their own names.
    const gss_name_t name = source.name != GSS_C_NO_NAME ? source.name : target.name;
    if (name == GSS_C_NO_NAME || !DisplayName(*gss, name, principal))
    {
        error = "gss_display_name";
        return false;
    }
    if (principal.empty())
    {
        error = "empty principal";
        return false;
    }
    return true;
}

bool ExtractUserParts(std::string_view principal, std::string& domain, std::string& realm, std::string& user,
                      std::string& error)
{
    // principal must not be a view of one of these strings, because they are cleared before it is
    // read.
    domain.clear();
    realm.clear();
    user.clear();
    error.clear();
    const std::string_view text = Trim(principal);
    if (text.empty())
    {
        error = "empty user string";
        return false;
    }
    const auto at = text.find('@');
    // The @ counts only with text on both sides; "ann@" falls through and ends as the bare user
    // "ann@".
    if (at != std::string_view::npos && at > 0 && at + 1 < text.size())
    {
        user = text.substr(0, at);
        realm = text.substr(at + 1);
    }
    else if (const auto slash = text.find_last_of("\\/"); slash != std::string_view::npos)
    {
        // The last separator splits the text, so "a/b/ann" has domain "a/b" and user "ann".
        domain = text.substr(0, slash);
        user = text.substr(slash + 1);
    }
    else if (text.find('=') != std::string_view::npos && text.find(',') != std::string_view::npos)
    {
        user = DirectoryValue(text, "cn=");
        if (user.empty())
            user = DirectoryValue(text, "uid=");
        if (user.empty())
            user = text;
    }
    else
    {
        user = text;
    }
    return !user.empty();
}

bool ExtractSimpleUser(std::string_view principal, std::string& user, std::string& error)
{
    std::string domain;
    std::string realm;
    return ExtractUserParts(principal, domain, realm, user, error);
}

} // namespace Auth
