// The socket transport over a socket pair: the test holds the caller's end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "system/socket_transport.h"
#include "system/monotonic_clock.h"

namespace appgen {
namespace {

using telnet::kIac;

class SocketTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
        ASSERT_EQ(::pipe(wake_), 0);
        ::fcntl(wake_[0], F_SETFL, O_NONBLOCK);
    }
    void TearDown() override {
        for (int fd : {fds_[0], fds_[1], wake_[0], wake_[1]}) {
            if (fd >= 0) ::close(fd);
        }
    }
    int door() const { return fds_[0]; }
    int caller() const { return fds_[1]; }
    void CloseCaller() {
        ::close(fds_[1]);
        fds_[1] = -1;
    }

    void Send(const std::string& bytes) {
        ASSERT_EQ(::write(caller(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // What the door sent, as far as it came within a second.
    std::string Received(std::size_t want) {
        std::string got;
        char buffer[4096];
        struct pollfd p = {caller(), POLLIN, 0};
        while (got.size() < want && ::poll(&p, 1, 1000) > 0) {
            const ssize_t n = ::read(caller(), buffer, sizeof buffer);
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }
    // Waits and reads until `want` data bytes came, the input ended, or 2 s passed.
    std::string ReadData(Transport& t, std::size_t want, ReadResult* last = nullptr) {
        std::string data;
        const std::int64_t until = MonotonicMs() + 2000;
        ReadResult result = ReadResult::kNothing;
        while (data.size() < want && MonotonicMs() < until) {
            t.Wait(TimeoutUntil(until, MonotonicMs()), true);
            std::uint8_t buffer[256];
            std::size_t got = 0;
            result = t.Read(buffer, sizeof buffer, got);
            data.append(reinterpret_cast<const char*>(buffer), got);
            if (result == ReadResult::kEnd) break;
        }
        if (last) *last = result;
        return data;
    }
    SocketTransportOptions WithWake(bool telnet) {
        SocketTransportOptions options;
        options.telnet = telnet;
        options.outside.wake_fd = wake_[0];
        options.outside.take = [this] {
            TransportEvents events;
            char drain[16];
            while (::read(wake_[0], drain, sizeof drain) > 0) events.interrupt = true;
            return events;
        };
        return options;
    }

    int fds_[2] = {-1, -1};
    int wake_[2] = {-1, -1};
};

std::string Bytes(std::initializer_list<int> codes) {
    std::string out;
    for (int c : codes) out += static_cast<char>(c);
    return out;
}

TEST_F(SocketTransportTest, TelnetKeysSizeAndEscapedOutput) {
    SocketTransport t(door(), WithWake(true));
    EXPECT_EQ(Received(9), Bytes({kIac, telnet::kWill, telnet::kEcho, kIac, telnet::kWill,
                                  telnet::kSuppressGoAhead, kIac, telnet::kDo, telnet::kWindowSize}));
    EXPECT_FALSE(t.Size());

    Send(std::string("ab") + Bytes({kIac, telnet::kWill, telnet::kWindowSize, kIac, telnet::kSb, telnet::kWindowSize, 0, 90, 0,
                       30, kIac, telnet::kSe, kIac, telnet::kDo, 24}) +
         "\r\n");
    EXPECT_EQ(ReadData(t, 3), "ab\r");
    ASSERT_TRUE(t.Size());
    EXPECT_EQ(t.Size()->columns, 90);
    EXPECT_EQ(t.Size()->rows, 30);
    const TransportEvents events = t.TakeEvents();
    EXPECT_TRUE(events.resized);
    EXPECT_FALSE(events.hang_up);
    // The refusal went out without waiting for a write.
    EXPECT_EQ(Received(3), Bytes({kIac, telnet::kWont, 24}));

    EXPECT_TRUE(t.Write("x\xffy"));
    EXPECT_EQ(Received(4), "x\xff\xffy");
}

TEST_F(SocketTransportTest, WithoutTelnetBytesPassAsTheyAre) {
    SocketTransportOptions options;
    options.telnet = false;
    SocketTransport t(door(), options);
    Send(Bytes({kIac, telnet::kDo, 24}) + "\r\n");
    EXPECT_EQ(ReadData(t, 5), Bytes({kIac, telnet::kDo, 24}) + "\r\n");
    EXPECT_TRUE(t.Write("\xff"));
    EXPECT_EQ(Received(1), "\xff");
    EXPECT_FALSE(t.Size());
}

TEST_F(SocketTransportTest, CallerClosingIsAHangUp) {
    SocketTransport t(door(), WithWake(true));
    Send("k");
    CloseCaller();
    ReadResult last = ReadResult::kNothing;
    const std::int64_t start = MonotonicMs();
    EXPECT_EQ(ReadData(t, 100, &last), "k");
    EXPECT_EQ(last, ReadResult::kEnd);
    EXPECT_LT(MonotonicMs() - start, 1000);
    EXPECT_TRUE(t.TakeEvents().hang_up);
    EXPECT_TRUE(t.HungUp());
    std::size_t got = 0;
    std::uint8_t byte;
    EXPECT_EQ(t.Read(&byte, 1, got), ReadResult::kEnd);
    EXPECT_FALSE(t.Write("more"));
}

// A caller gone while nobody listens for keys still ends the session, at the next write.
TEST_F(SocketTransportTest, WriteToAClosedCallerIsAHangUp) {
    SocketTransport t(door(), WithWake(false));
    CloseCaller();
    EXPECT_FALSE(t.Write("frame"));
    EXPECT_TRUE(t.TakeEvents().hang_up);
}

// The caller gone while the session is not listening for keys (its key queue
// full): the wait still notices, and says so, instead of returning at once
// with nothing to tell for ever.
TEST_F(SocketTransportTest, CallerGoneWhileNobodyListensIsAHangUp) {
    SocketTransport t(door(), WithWake(false));
    CloseCaller();
    const std::int64_t start = MonotonicMs();
    t.Wait(5000, false);
    EXPECT_LT(MonotonicMs() - start, 1000);
    EXPECT_TRUE(t.TakeEvents().hang_up);
    EXPECT_TRUE(t.HungUp());
}

// An orderly close with nothing sent before it (a read of 0 bytes) is the end.
TEST_F(SocketTransportTest, OrderlyCloseEndsTheInput) {
    SocketTransport t(door(), WithWake(false));
    ::shutdown(caller(), SHUT_WR);
    ReadResult last = ReadResult::kNothing;
    EXPECT_EQ(ReadData(t, 1, &last), "");
    EXPECT_EQ(last, ReadResult::kEnd);
    EXPECT_TRUE(t.TakeEvents().hang_up);
}

TEST_F(SocketTransportTest, WaitReturnsForOutsideEvents) {
    SocketTransport t(door(), WithWake(false));
    ASSERT_EQ(::write(wake_[1], "s", 1), 1);
    const std::int64_t start = MonotonicMs();
    t.Wait(5000, true);
    EXPECT_LT(MonotonicMs() - start, 1000);
    const TransportEvents events = t.TakeEvents();
    EXPECT_TRUE(events.interrupt);
    EXPECT_FALSE(events.hang_up);
}

// A caller that takes no bytes: the write gives up after the stall time (as a
// hang-up), or at once when the session is asked to end.
TEST_F(SocketTransportTest, StalledWriteGivesUp) {
    SocketTransportOptions options = WithWake(false);
    options.write_stall_ms = 200;
    SocketTransport t(door(), options);
    const std::string big(8 << 20, 'x');
    const std::int64_t start = MonotonicMs();
    EXPECT_FALSE(t.Write(big));
    const std::int64_t took = MonotonicMs() - start;
    EXPECT_GE(took, 200);
    EXPECT_LT(took, 2000);
    EXPECT_TRUE(t.TakeEvents().hang_up);
}

TEST_F(SocketTransportTest, StalledWriteEndsOnInterrupt) {
    SocketTransportOptions options = WithWake(false);
    options.write_stall_ms = 60000;
    SocketTransport t(door(), options);
    ASSERT_EQ(::write(wake_[1], "s", 1), 1);
    const std::int64_t start = MonotonicMs();
    EXPECT_FALSE(t.Write(std::string(8 << 20, 'x')));
    EXPECT_LT(MonotonicMs() - start, 1000);
    const TransportEvents events = t.TakeEvents();
    EXPECT_TRUE(events.interrupt);
    EXPECT_FALSE(events.hang_up);
    EXPECT_FALSE(t.HungUp());
}

TEST_F(SocketTransportTest, OutputQueuedUntilTheCallerReads) {
    SocketTransport t(door(), WithWake(false));
    ASSERT_TRUE(t.Write(std::string(1000, 'q')));
    const auto queued = t.OutputQueued();
    ASSERT_TRUE(queued);
    EXPECT_GE(*queued, 1000u);
    EXPECT_EQ(Received(1000).size(), 1000u);
    t.Drain(1000);
    EXPECT_EQ(t.OutputQueued().value_or(1), 0u);
}

}  // namespace
}  // namespace appgen
