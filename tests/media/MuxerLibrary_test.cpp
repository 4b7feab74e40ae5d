// The muxer's libraries, loaded on demand: the installed ones load completely and mux; a
// library that is missing or lacks a function leaves the table refused with the reason, and
// a writer then opens no file.

#include "media/MuxerLibrary.h"
#include "media/WebMWriter.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

TEST(MuxerLibraryLoad, TheInstalledLibrariesLoadEveryFunctionAndMux)
{
    Recorder::MuxerLibrary av;
    std::string error;
    ASSERT_TRUE(av.Load(Recorder::MuxerLibrary::DefaultSonames(), error)) << error;
    EXPECT_TRUE(error.empty()) << error;

    // The functions found are the ones the headers describe: a WebM context comes and goes.
    AVFormatContext* context = nullptr;
    ASSERT_GE(av.alloc_output_context2(&context, nullptr, "webm", nullptr), 0);
    ASSERT_NE(context, nullptr);
    EXPECT_STREQ(context->oformat->name, "webm");
    av.free_context(context);

    // The process's own table is the same libraries, loaded once.
    const Recorder::MuxerLibrary* shared = Recorder::MuxerLibrary::Get();
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared, Recorder::MuxerLibrary::Get());
    EXPECT_EQ(shared->write_frame, av.write_frame);
}

TEST(MuxerLibraryLoad, AMissingLibraryOrFunctionIsRefusedWithItsReason)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> sonames;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"no such library", {"libtq-no-such-muxer.so.1"}, "cannot load libtq-no-such-muxer.so.1"},
        {"a later one missing", {"libz.so.1", "libtq-no-such-muxer.so.2"}, "cannot load libtq-no-such-muxer.so.2"},
        // Loads, but is not the muxer: the first function looked for is named.
        {"another library", {"libz.so.1"}, "the muxer library has no avformat_alloc_output_context2"},
    };
    for (const Case& c : cases)
    {
        Recorder::MuxerLibrary av;
        std::string error;
        EXPECT_FALSE(av.Load(c.sonames, error)) << c.what;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
    }
}

TEST(MuxerLibraryLoad, AWriterThatWasNeverOpenedReleasesNothing)
{
    // Abort and Finalize before any Open: no library was asked for, nothing is touched.
    Recorder::WebMWriter writer;
    writer.Abort();
    EXPECT_TRUE(writer.Finalize());
    EXPECT_FALSE(writer.IsOpen());
}

} // namespace
