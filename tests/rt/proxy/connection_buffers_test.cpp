/*
 * Exercises connection_buffers directly, without a socket: input is copied in through feed() and
 * taken out as whole lines, while output is appended to send_buffer and consumed through pending()
 * and sent(). The input tests cover line cutting, compaction and the length limit. The output
 * tests cover order, storage use and the backlog limit. Each test case builds its own buffers,
 * because leftover input, unsent output and the two fault marks persist between calls.
 */
#include "rt/proxy/connection_buffers.h"

#include "rt/proxy/limits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One read of at most read_chunk bytes, as receive() does it.
void feed(connection_buffers& buffers, const std::string& bytes) {
    // A failed assertion here leaves only feed(), so the calling test would carry on without these
    // bytes.
    ASSERT_LE(bytes.size(), std::size_t(read_chunk));
    char* space = buffers.receive_space();
    std::memcpy(space, bytes.data(), bytes.size());
    buffers.received(int(bytes.size()));
}

std::vector<std::string> lines(connection_buffers& buffers) {
    std::vector<std::string> out;
    // Null means no complete line is left. An empty line is a non-null pointer to "", so it is
    // collected and does not end the loop. Each line is copied before the next call.
    while (const char* line = buffers.next_line())
        out.push_back(line);
    return out;
}

TEST(ConnectionBuffers, CutsLinesAcrossReads) {
    struct row {
        std::vector<std::string> chunks;
        std::vector<std::vector<std::string>> after_each; // lines available after each chunk
    } rows[] = {
        {{"open 'X'\r", "\n"}, {{}, {"open 'X'"}}},
        {{"open 'X", "'\r\n"}, {{}, {"open 'X'"}}},
        {{"a\nb\n"}, {{"a", "b"}}},
        {{"a\nb", "c\n"}, {{"a"}, {"bc"}}},
        {{" \t \r\n", "\n"}, {{""}, {""}}},
        {{"x\x0b\n"}, {{"x\x0b"}}},
        {{"x \x80 \t\f\r\n"}, {{"x \x80"}}},
        {{"  lead\n"}, {{"  lead"}}},
        {{"a\r\r\n\nb"}, {{"a", ""}}},
        {{"", "a\n"}, {{}, {"a"}}},
        // A NUL byte anywhere makes the line empty (malformed), never a shorter line.
        {{std::string("open 'A'\0 more\nopen 'B'\n", 24)}, {{"", "open 'B'"}}},
        {{std::string("open 'A'\0\r\n", 11)}, {{""}}},
        {{std::string("\0\n", 2)}, {{""}}},
    };
    for (const row& r : rows) {
        connection_buffers buffers;
        // Lines are drained after each chunk, so a row also shows when a line becomes available:
        // "a\nb" yields only "a", and the kept "b" joins "c\n" to give "bc".
        for (std::size_t i = 0; i < r.chunks.size(); ++i) {
            feed(buffers, r.chunks[i]);
            EXPECT_EQ(lines(buffers), r.after_each[i]) << r.chunks[0] << " chunk " << i;
        }
        EXPECT_FALSE(buffers.line_too_long());
    }
}

TEST(ConnectionBuffers, ConsumedInputIsCompactedAtTheNextRead) {
    connection_buffers buffers;
    feed(buffers, "first\nsec");
    EXPECT_EQ(lines(buffers), std::vector<std::string>{"first"});
    // Of the 9 bytes fed, "first\n" takes 6 and "sec" remains. The next read adds 4, which makes
    // 7.
    EXPECT_EQ(buffers.buffered_input(), 3);
    feed(buffers, "ond\n");
    EXPECT_EQ(buffers.buffered_input(), 7);
    EXPECT_EQ(lines(buffers), std::vector<std::string>{"second"});
    // Taking "second" does not itself shrink the count; a read does, even one of zero bytes.
    feed(buffers, "");
    EXPECT_EQ(buffers.buffered_input(), 0);
}

TEST(ConnectionBuffers, LineOfTheMaximumLengthPasses) {
    connection_buffers buffers;
    std::string line(max_line_length, 'a');
    line += '\n';
    for (std::size_t at = 0; at < line.size(); at += read_chunk)
        feed(buffers, line.substr(at, read_chunk));
    const char* got = buffers.next_line();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::strlen(got), std::size_t(max_line_length));
    EXPECT_FALSE(buffers.line_too_long());
}

TEST(ConnectionBuffers, LongerLineEndsInputWithoutGrowing) {
    struct row {
        std::string line;
        bool terminated;
    } rows[] = {
        {std::string(max_line_length + 1, 'a') + "\n", true},
        {std::string(max_line_length, 'a') + " \r\n", true}, // trailing blanks count
        {std::string(3 * max_line_length, 'a'), false},      // never terminated
    };
    for (const row& r : rows) {
        connection_buffers buffers;
        std::size_t at = 0;
        // The length is checked between reads, so the limit can be overshot by up to one chunk,
        // which the bound on buffered_input() allows for.
        while (at < r.line.size() && !buffers.line_too_long()) {
            feed(buffers, r.line.substr(at, read_chunk));
            at += read_chunk;
            EXPECT_LE(buffers.buffered_input(), max_line_length + read_chunk);
            EXPECT_EQ(buffers.next_line(), nullptr);
        }
        EXPECT_TRUE(buffers.line_too_long());
        // The position advances by whole chunks, even past a shorter last one. The longest
        // terminated row has max_line_length + 3 bytes, so rounding up adds at most read_chunk -
        // 1, giving this bound.
        EXPECT_LE(at, std::size_t(max_line_length + read_chunk + 2));
        // Input after the fault is never handed out.
        feed(buffers, "\nopen 'X'\n");
        EXPECT_EQ(buffers.next_line(), nullptr);
    }
}

TEST(ConnectionBuffers, PartialSendsKeepTheRestInOrder) {
    connection_buffers buffers;
    buffers.send_buffer.append("0123456789AB");
    buffers.sent(5);
    EXPECT_EQ(std::string(buffers.pending(), buffers.pending_length()), "56789AB");
    buffers.sent(7);
    EXPECT_EQ(buffers.pending_length(), 0);
    // Once everything is sent, the buffer's own length returns to zero, not just the pending
    // count.
    EXPECT_EQ(buffers.send_buffer.length(), 0);
}

TEST(ConnectionBuffers, InterleavedAppendsAndSendsMatchAPlainQueue) {
    // Sends of every size against appends of every size, compared with a std::string queue.
    for (int send_size = 1; send_size < 40; send_size += 3) {
        connection_buffers buffers;
        std::string model;
        unsigned seed = unsigned(send_size);
        for (int step = 0; step < 300; ++step) {
            // A fixed seed and wrapping unsigned arithmetic make each run repeat the same
            // sequence. Lines get 0 to 31 letters plus the line end.
            seed = seed * 1103515245u + 12345u;
            std::string line(seed >> 16 & 31, char('a' + step % 26));
            line += "\r\n";
            buffers.send_buffer.append(line.c_str());
            model += line;
            // Takes send_size to send_size + 7 bytes, capped at what is pending. Small sizes let a
            // backlog build up; large ones often empty the buffer.
            int n = std::min(send_size + int(seed >> 8 & 7), buffers.pending_length());
            ASSERT_EQ(std::string(buffers.pending(), n), model.substr(0, n));
            buffers.sent(n);
            model.erase(0, n);
            ASSERT_EQ(std::string(buffers.pending(), buffers.pending_length()), model);
            // Bytes already sent may stay in storage, but at most as many as are still pending,
            // plus 2.
            ASSERT_LE(buffers.send_buffer.length(), 2 * buffers.pending_length() + 2);
        }
    }
}

TEST(ConnectionBuffers, StorageOfABurstIsGivenBackOnceSent) {
    connection_buffers buffers;
    std::string block(64 * 1024, 'x');
    for (int i = 0; i < 256; ++i) // 16 MiB waiting for a slow host
        buffers.send_buffer.append(block.data(), int(block.size()));
    // 3 MiB at a time: five full sends and a last one of 1 MiB.
    while (buffers.pending_length() > 0) // taken in pieces, as partial sends do
        buffers.sent(std::min(buffers.pending_length(), 3 << 20));
    EXPECT_LE(buffers.send_buffer.capacity(), kept_send_capacity);
    buffers.send_buffer.append("up\r\n"); // and the buffer still works
    EXPECT_EQ(std::string(buffers.pending(), buffers.pending_length()), "up\r\n");

    // Storage within the bound stays for the next lines.
    buffers.sent(buffers.pending_length());
    EXPECT_GT(buffers.send_buffer.capacity(), 0);
}

TEST(ConnectionBuffers, BacklogLimit) {
    connection_buffers buffers;
    std::string block(1 << 20, 'x');
    for (int i = 0; i < max_send_backlog / (1 << 20); ++i) {
        buffers.send_buffer.append(block.data(), int(block.size()));
        buffers.check_backlog();
    }
    // Exactly the limit is still accepted; only more than that counts as exceeded.
    EXPECT_FALSE(buffers.backlog_exceeded());
    // Ten bytes out and ten in bring the backlog back to exactly the limit, showing that sent
    // bytes no longer count. The single '!' then crosses it.
    buffers.sent(10);
    buffers.send_buffer.append("0123456789");
    buffers.check_backlog();
    EXPECT_FALSE(buffers.backlog_exceeded());
    buffers.send_buffer.append('!');
    buffers.check_backlog();
    EXPECT_TRUE(buffers.backlog_exceeded());
    // This brings the backlog well below the limit again, yet the mark stays set.
    buffers.sent(1000);
    buffers.check_backlog();
    EXPECT_TRUE(buffers.backlog_exceeded()); // the connection is over either way
}

} // namespace
