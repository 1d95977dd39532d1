// The program's own fetch of subtitle files against local servers: what it brings back, where a
// redirect may lead, and what it refuses.

#include "player/subtitle_fetch.h"

#include "../support/canned_http_server.h"
#include "../support/loopback_listener.h"
#include "../support/self_signed_https_server.h"
#include "../support/temp_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>

namespace tideloom {
namespace {

using test::CannedHttpServer;

// The location goes into the header as given, so a test can pass a bare path or a full URL. The
// empty body with its stated length and the close let the client finish the reply without waiting
// for more.
std::string redirect_to(std::string const& location)
{
    return "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

// Only the size limit is set here; without a certificate file of its own, a fetch from this helper
// has to refuse the self-signed server below.
SubtitleFetch fetcher(std::size_t size_limit = 4 * 1024 * 1024)
{
    SubtitleFetchSettings settings;
    settings.size_limit = size_limit;
    return http_subtitle_fetch(settings);
}

// The fetch polls this callback to learn whether to give up; true would end it with "cancelled",
// as the last fetch test shows.
bool never() { return false; }

TEST(SubtitleFetch, BringsTheFileFollowingRedirectsOnlyWithinItsOrigin)
{
    CannedHttpServer server;
    CannedHttpServer elsewhere; // another port: another origin
    std::string const vtt = "WEBVTT\n\n00:00.000 --> 00:01.000\nHello\n";
    server.answer("/en.vtt", CannedHttpServer::ok(vtt));
    server.answer("/moved.vtt", redirect_to("/en.vtt"));
    server.answer("/absolute.vtt", redirect_to(server.url("/en.vtt")));
    server.answer("/away.vtt", redirect_to(elsewhere.url("/en.vtt")));
    // Each hop stays within the origin, so only the limit on the number of redirects can end this
    // one.
    server.answer("/loop.vtt", redirect_to("/loop.vtt"));
    server.answer("/gone.vtt", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    server.answer("/nowhere.vtt", "HTTP/1.1 302 Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    elsewhere.answer("/en.vtt", CannedHttpServer::ok(vtt));

    struct Case {
        char const* path;
        char const* failure; // empty: the file comes
    };
    Case const cases[] = {
        { "/en.vtt", "" },
        { "/moved.vtt", "" },
        { "/absolute.vtt", "" },
        { "/away.vtt", "refused a redirect" },
        { "/loop.vtt", "Maximum (5) redirects" },
        { "/gone.vtt", "404" },
        { "/nowhere.vtt", "a redirect without a target" },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.path);
        auto got = fetcher()(server.url(row.path), never);
        // An empty failure text starts with its terminating NUL, which reads as false and selects
        // the success branch.
        if (*row.failure) {
            ASSERT_FALSE(got);
            EXPECT_NE(got.error().find(row.failure), std::string::npos) << got.error();
            EXPECT_EQ(got.error().find("127.0.0.1"), std::string::npos) << "no address in " << got.error();
        } else {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(*got, vtt);
        }
    }
    // The other server does hold a good /en.vtt, so a redirect followed there would have left a
    // request here.
    EXPECT_TRUE(elsewhere.requests().empty()) << "nothing is asked of another origin";
    // Asked as mpv asks for the stream.
    auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_NE(requests.front().find("User-Agent: TideLoom/"), std::string::npos);
}

TEST(SubtitleFetch, AServerWhoseCertificateNoTrustedAuthoritySignedGetsNoRequest)
{
    test::TempFolder folder;
    test::SelfSignedHttpsServer server(folder.path(), "WEBVTT\n");
    auto refused = fetcher()(server.url("/en.vtt"), never);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("certificate"), std::string::npos) << refused.error();
    // The one connection shows that the client did reach the server, so the empty request list
    // means it broke off before sending any HTTP.
    EXPECT_EQ(server.connections(), 1);
    EXPECT_TRUE(server.requests().empty());

    // The same server, once its certificate is trusted: the refusal above was the certificate's.
    SubtitleFetchSettings trusting;
    trusting.ca_file = server.certificate_file();
    auto fetched = http_subtitle_fetch(trusting)(server.url("/en.vtt"), never);
    ASSERT_TRUE(fetched) << fetched.error();
    EXPECT_EQ(*fetched, "WEBVTT\n");
    // The count covers both attempts, so the refused one added nothing to it.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(SubtitleFetch, AFileLargerThanTheLimitIsRefusedNotCut)
{
    CannedHttpServer server;
    // The limit is inclusive: 65536 bytes equal 64 KiB and pass, while one byte more is refused
    // with no partial text handed back.
    server.answer("/fits.ass", CannedHttpServer::ok(std::string(64 * 1024, 'x')));
    server.answer("/large.ass", CannedHttpServer::ok(std::string(64 * 1024 + 1, 'x')));
    auto fetch = fetcher(64 * 1024);
    auto fits = fetch(server.url("/fits.ass"), never);
    ASSERT_TRUE(fits) << fits.error();
    EXPECT_EQ(fits->size(), 64u * 1024);
    auto large = fetch(server.url("/large.ass"), never);
    ASSERT_FALSE(large);
    EXPECT_EQ(large.error(), "larger than 64 KiB");
}

TEST(SubtitleFetch, EndsWhenNoLongerWanted)
{
    // A server that takes the connection (the kernel's backlog does) and never answers.
    test::LoopbackListener listener;
    std::string const url = listener.origin() + "/slow.vtt";
    // Both flags are shared with the fetching thread and declared before the future, whose
    // destructor waits for that thread, so they outlive the callback that refers to them.
    std::atomic<bool> asked { false };
    std::atomic<bool> wanted { true };
    auto fetching = std::async(std::launch::async, [&] {
        return fetcher()(url, [&] {
            asked = true;
            return !wanted.load();
        });
    });
    // Once the callback has run, the fetch is under way, so the cancellation below interrupts a
    // running transfer and not one yet to start.
    while (!asked.load())
        std::this_thread::yield();
    wanted = false;
    // curl asks at least once a second; the server would hold it for 15 s.
    ASSERT_EQ(fetching.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    auto got = fetching.get();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "cancelled");
}

// Plain text follows the memory prefix unchanged, while text holding a NUL is written as two hex
// digits a byte: ff fe 31 00 becomes fffe3100. The explicit length of 4 keeps the final NUL in the
// string, and the split literal stops the digit 1 from joining the escape before it.
TEST(SubtitleFetch, MpvReadsTheTextFromMemory)
{
    EXPECT_EQ(subtitle_memory_source("WEBVTT\n"), "memory://WEBVTT\n");
    // UTF-16 text holds NUL bytes, which a command's argument cannot carry.
    EXPECT_EQ(subtitle_memory_source(std::string("\xff\xfe" "1\0", 4)), "hex://fffe3100");
}

}
}
