#include "W/handle.h"

#include "ouch_catcher.h"
#include "owner_cases.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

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
    EXPECT_EQ(catcher.where([&] { W::wait_one(mutex, -1); }),
              site_text(W::handle_site::source, W::handle_site::wait_abandoned));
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
    EXPECT_EQ(catcher.where([&] { W::wait_one_or_message(e); }),
              site_text(W::handle_site::source, W::handle_site::wait_failed));
}

// Input that a wait loop inside a call has already looked at, and messages sent from another
// thread, are input for the run loop's wait as much as a message posted just now.
TEST(wait_one_or_message, wakes_for_input_already_seen_and_for_sent_messages) {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.lpszClassName = L"cv_wait_test";
    RegisterClassW(&window_class);
    HWND window = CreateWindowExW(0, L"cv_wait_test", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    struct row {
        const char* name;
        void (*queue)(HWND window, std::thread& sender);
    } rows[] = {
        {"posted, then seen by a peek",
         [](HWND, std::thread&) {
             PostThreadMessageW(GetCurrentThreadId(), WM_USER, 0, 0);
             MSG message;
             PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
         }},
        {"sent from another thread",
         [](HWND target, std::thread& sender) {
             sender = std::thread([target] { SendMessageW(target, WM_USER, 0, 0); });
         }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // A wait that misses the input ends with the handle after a while instead of hanging.
        std::thread fallback([&] {
            if (WaitForSingleObject(done, 5000) != WAIT_OBJECT_0)
                SetEvent(e);
        });
        std::thread sender;
        r.queue(window, sender);
        bool handle = W::wait_one_or_message(e);
        SetEvent(done);
        fallback.join();
        EXPECT_FALSE(handle);
        MSG message; // takes the input; a sent message is answered, so its sender returns
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        }
        if (sender.joinable())
            sender.join();
        CloseHandle(done);
        CloseHandle(e);
    }
    DestroyWindow(window);
}

struct event_probe {
    static constexpr bool tells_closed = true;
    static HANDLE none() { return nullptr; }

    HANDLE make() { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    bool open(HANDLE h) const {
        DWORD flags;
        return GetHandleInformation(h, &flags) != 0;
    }
};

TEST(owned_handle, closes_each_handle_once) {
    event_probe probe;
    test::run_owner_cases<W::owned_handle>(probe);
}

TEST(owned_handle, invalid_handle_value_holds_nothing) {
    // What CreateFileW answers for a failure; the current-process pseudo handle has that value
    // too, and must not be closed.
    W::owned_handle failed(INVALID_HANDLE_VALUE);
    EXPECT_FALSE(failed);
    failed.reset();
    EXPECT_FALSE(failed);
}

} // namespace
