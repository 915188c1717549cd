#include "W/handle.h"

#include "ouch_catcher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct pipe_pair {
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    pipe_pair() { CreatePipe(&read_end, &write_end, nullptr, 0); }
    ~pipe_pair() {
        if (read_end)
            CloseHandle(read_end);
        if (write_end)
            CloseHandle(write_end);
    }
};

TEST(io_kind, names_what_the_system_says_about_a_handle) {
    pipe_pair pipe;
    wchar_t path[MAX_PATH], file[MAX_PATH];
    GetTempPathW(MAX_PATH, path);
    GetTempFileNameW(path, L"cvk", 0, file);
    HANDLE disk = CreateFileW(file, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    HANDLE device = CreateFileW(L"NUL", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE closed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CloseHandle(closed);

    EXPECT_EQ(W::io_kind_of(pipe.read_end), W::io_kind::pipe);
    EXPECT_EQ(W::io_kind_of(disk), W::io_kind::disk);
    EXPECT_EQ(W::io_kind_of(device), W::io_kind::character);
    EXPECT_EQ(W::io_kind_of(closed), W::io_kind::none);
    EXPECT_EQ(W::io_kind_of(INVALID_HANDLE_VALUE), W::io_kind::none);
    CloseHandle(disk);
    CloseHandle(device);
}

TEST(read_write_handle, transfer_once_and_report_failure_as_minus_one) {
    pipe_pair pipe;
    EXPECT_EQ(W::write_handle(pipe.write_end, "greeting", 8), 8);
    char buffer[16] = {};
    EXPECT_EQ(W::read_handle(pipe.read_end, buffer, 5), 5);
    EXPECT_EQ(std::string(buffer, 5), "greet");
    EXPECT_EQ(W::read_handle(pipe.read_end, buffer, 16), 3); // one read: what is there, no more

    EXPECT_TRUE(W::close_handle(pipe.write_end));
    pipe.write_end = nullptr;
    SetLastError(0);
    EXPECT_EQ(W::read_handle(pipe.read_end, buffer, 1), -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    EXPECT_EQ(W::write_handle(pipe.read_end, "x", 1), -1); // the read end takes no writes
}

DWORD WINAPI take_and_leave(void* mutex) {
    return WaitForSingleObject(static_cast<HANDLE>(mutex), INFINITE);
}

TEST(wait_one, signalled_time_out_and_abandoned) {
    HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_FALSE(W::wait_one(e, 0));
    SetEvent(e);
    EXPECT_TRUE(W::wait_one(e, 0));
    EXPECT_TRUE(W::wait_one(e, -1));
    CloseHandle(e);

    // A mutex whose owner ended without releasing it: the wait reports it as abandoned.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
    HANDLE owner = CreateThread(nullptr, 0, take_and_leave, mutex, 0, nullptr);
    WaitForSingleObject(owner, INFINITE);
    CloseHandle(owner);
    ouch_catcher catcher;
    EXPECT_EQ(catcher.where([&] { W::wait_one(mutex, -1); }), L"W/handle:26");
    CloseHandle(mutex);
}

TEST(wait_one_or_message, tells_the_handle_from_queued_input) {
    HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    PostThreadMessageW(GetCurrentThreadId(), WM_USER, 0, 0);
    EXPECT_FALSE(W::wait_one_or_message(e));
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
    SetEvent(e);
    EXPECT_TRUE(W::wait_one_or_message(e));

    CloseHandle(e); // a wait on a handle that is gone is none of the two answers
    ouch_catcher catcher;
    EXPECT_EQ(catcher.where([&] { W::wait_one_or_message(e); }), L"W/handle:61");
}

} // namespace
