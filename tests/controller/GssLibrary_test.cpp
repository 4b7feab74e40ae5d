// The Kerberos GSSAPI, loaded on demand: the installed library loads completely, with the
// host-based name type the library itself uses; a library that is missing or lacks a
// symbol leaves the table refused with the reason.

#include "controller/GssLibrary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

TEST(GssLibraryLoad, TheInstalledLibraryLoadsEverySymbolAndImportsAServiceName)
{
    Auth::GssLibrary gss;
    std::string error;
    ASSERT_TRUE(gss.Load(Auth::GssLibrary::kSoname, error)) << error;
    EXPECT_TRUE(error.empty()) << error;
    ASSERT_NE(gss.hostbased_service, GSS_C_NO_OID);
    // 1.2.840.113554.1.2.1.4, DER-encoded: the name type a "service@host" name is imported as.
    const std::string der("\x2a\x86\x48\x86\xf7\x12\x01\x02\x01\x04", 10);
    EXPECT_EQ(std::string(static_cast<const char*>(gss.hostbased_service->elements), gss.hostbased_service->length),
              der);

    // The functions found are the ones the headers describe: a name comes, shows and goes.
    OM_uint32 minor = 0;
    std::string text = "TQSRV@host.example";
    gss_buffer_desc buffer{text.size(), text.data()};
    gss_name_t name = GSS_C_NO_NAME;
    ASSERT_FALSE(GSS_ERROR(gss.import_name(&minor, &buffer, gss.hostbased_service, &name)));
    gss_buffer_desc shown = GSS_C_EMPTY_BUFFER;
    ASSERT_FALSE(GSS_ERROR(gss.display_name(&minor, name, &shown, nullptr)));
    EXPECT_EQ(std::string(static_cast<const char*>(shown.value), shown.length), text);
    gss.release_buffer(&minor, &shown);
    gss.release_name(&minor, &name);
    EXPECT_EQ(name, GSS_C_NO_NAME);

    // The process's own table is the same library, loaded once.
    const Auth::GssLibrary* shared = Auth::GssLibrary::Get();
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared, Auth::GssLibrary::Get());
    EXPECT_EQ(shared->init_sec_context, gss.init_sec_context);
    EXPECT_TRUE(Auth::GssLibrary::Unavailable().empty());
}

TEST(GssLibraryLoad, AMissingLibraryOrSymbolIsRefusedWithItsReason)
{
    struct GssLoadCase
    {
        const char* what;
        std::string soname;
        std::string reason;
    };
    const std::vector<GssLoadCase> cases = {
        {"no such library", "libtq-no-such-gssapi.so.2", "cannot load libtq-no-such-gssapi.so.2"},
        // Loads, but is not the GSSAPI: the first symbol looked for is named.
        {"another library", "libz.so.1", "libz.so.1 has no gss_import_name"},
    };
    for (const GssLoadCase& c : cases)
    {
        Auth::GssLibrary gss;
        std::string error;
        EXPECT_FALSE(gss.Load(c.soname, error)) << c.what;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
    }
}

} // namespace
