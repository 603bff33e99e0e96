/*
 * Exercises SocketClient against scripted servers on the local machine: reading by line and to the
 * end, sending, the count of live sockets, closing and receive timeouts. A server has to be
 * constructed before its client, which needs the port. Several tests depend on scopes, because the
 * client's destructor is part of what they check.
 */
#include "crawler/Socket.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/CrawlServers.h"

namespace {

// steady_clock does not jump when the system time is changed, so the timeout checks measure real
// waiting.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What a SocketClient constructor threw, as text; nullopt when it connected.
std::optional<std::string> connectFailure(const std::string& host, int32_t port) {
    // A handler for std::string does not catch a thrown const char*, so both types need their own.
    // On success the client is destroyed before nullopt is returned.
    try {
        SocketClient client(host, port, 2000, 2000);
    } catch (const std::string& text) {
        return text;
    } catch (const char* text) {
        return std::string(text);
    }
    return std::nullopt;
}

}  // namespace

// Because line ends are kept, a blank line comes back as "\n" or "\r\n" and cannot be confused
// with the empty string that marks the end.
TEST(SocketClient, ReadLineKeepsLineEndsAndDropsAPartialLastLine) {
    ScriptedServer server({{"first\r\nsecond\n\r\n\nabc", true, false, true}});
    SocketClient client("127.0.0.1", server.port());
    EXPECT_EQ("first\r\n", client.readLine());
    EXPECT_EQ("second\n", client.readLine());
    EXPECT_EQ("\r\n", client.readLine());
    EXPECT_EQ("\n", client.readLine());
    EXPECT_EQ("", client.readLine());  // "abc" has no line feed before the stream ends
    EXPECT_EQ("", client.readLine());
}

TEST(SocketClient, ReadToEndTakesTheRestIncludingAnUnfinishedLine) {
    const std::string longLine(200000, 'x');
    ScriptedServer server({{"head\n" + longLine + "\nlast words", true, false, true}});
    SocketClient client("127.0.0.1", server.port());
    EXPECT_EQ("head\n", client.readLine());
    // Whatever readLine took in beyond "head\n" must be handed on here, or the start of the long
    // line would be missing.
    EXPECT_EQ(longLine + "\nlast words", client.readToEnd());
    EXPECT_EQ("", client.readToEnd());
}

TEST(SocketClient, SendLineEndsEveryLineWithCarriageReturnAndLineFeed) {
    ScriptedServer server({{"ok\n"}});
    {
        SocketClient client("127.0.0.1", server.port());
        client.sendLine("GET /x HTTP/1.0");
        client.sendLine("");
        EXPECT_EQ("ok\n", client.readLine());
    }
    ASSERT_EQ(1u, server.requests().size());
    EXPECT_EQ("GET /x HTTP/1.0\r\n\r\n", server.requests()[0]);
}

TEST(SocketClient, LibraryCountCoversLiveSocketsAndFailedConnects) {
    ScriptedServer server({{"", false}});
    // Counts are compared with this starting value, so sockets opened elsewhere in the process do
    // not matter.
    const int32_t before = liveSocketCount();
    {
        SocketClient first("127.0.0.1", server.port());
        EXPECT_EQ(before + 1, liveSocketCount());
        {
            SocketClient second("127.0.0.1", server.port());
            EXPECT_EQ(before + 2, liveSocketCount());
        }
        EXPECT_EQ(before + 1, liveSocketCount());
    }
    EXPECT_EQ(before, liveSocketCount());

    struct Case {
        std::string host;
        int32_t port;
    };
    // Port 70000 does not fit in 16 bits; cut down it would be 4464, a valid port, so it has to be
    // refused rather than truncated.
    const Case failures[] = {
        {"nonexistent.invalid", 80},
        {"127.0.0.1:8080", 80},  // no port syntax at this layer
        {"", 80},
        {"127.0.0.1", unusedPort()},
        {"127.0.0.1", 0},
        {"127.0.0.1", 70000},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.host + " port " + std::to_string(c.port));
        const std::optional<std::string> failure = connectFailure(c.host, c.port);
        ASSERT_TRUE(failure.has_value());
        EXPECT_FALSE(failure->empty());
        // A constructor that throws gets no destructor call, so it must take back its own share of
        // the count.
        EXPECT_EQ(before, liveSocketCount());
    }
}

TEST(SocketClient, ClosedHandleIsNotClosedAgain) {
    ScriptedServer server({{"", false}});
    int reused = -1;
    {
        SocketClient client("127.0.0.1", server.port());
        // The second close must do nothing, and a read after it returns an empty string.
        client.close();
        client.close();
        EXPECT_EQ("", client.readLine());
        // The lowest free descriptor: the number the client's handle had.
        reused = open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(reused, 0);
    }
    // F_GETFD fails with -1 on a closed descriptor, so this shows whether the client's destructor,
    // run at the brace above, closed the reused number.
    EXPECT_NE(-1, fcntl(reused, F_GETFD)) << "the destructor closed a descriptor it did not own";
    close(reused);
}

TEST(SocketClient, ReceiveTimesOut) {
    ScriptedServer silent({{"", false}});
    SocketClient quiet("127.0.0.1", silent.port(), 2000, 200);
    quiet.sendLine("GET / HTTP/1.0");
    quiet.sendLine("");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ("", quiet.readLine());
    // The lower bound sits a little under the 200 ms timeout; the upper one leaves seconds for a
    // busy machine.
    EXPECT_GE(secondsSince(start), 0.15);
    EXPECT_LT(secondsSince(start), 3.0);

    // A receive that times out hands over the partial line gathered so far.
    ScriptedServer stalled({{"one\nparti", false}});
    SocketClient slow("127.0.0.1", stalled.port(), 2000, 200);
    slow.sendLine("GET / HTTP/1.0");
    slow.sendLine("");
    EXPECT_EQ("one\n", slow.readLine());
    start = std::chrono::steady_clock::now();
    // Unlike at the end of the stream, where a partial line is dropped, the text is returned; the
    // missing line feed is the sign that it is incomplete.
    EXPECT_EQ("parti", slow.readLine());
    EXPECT_LT(secondsSince(start), 3.0);
}
