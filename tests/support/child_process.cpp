#include "tests/support/child_process.h"

#include "W/handle.h"
#include "W/start_process.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <thread>

namespace CHILD {

namespace {

// For failure messages.
std::string utf8(const std::wstring& text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string result(n > 0 ? n - 1 : 0, '\0');
    if (n > 1)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, result.data(), n, nullptr, nullptr);
    return result;
}

// One of the child's standard handles: the end the child gets and, for a pipe or file, the end
// this process reads.
struct stream {
    W::owned_handle mine, child;
};

// The child's end is made inheritable just for CreateProcessW (Wine hands every inheritable handle
// to every child, so nothing else of this process may be).
bool open_pipe(stream& s, bool child_reads) {
    W::owned_handle read_end, write_end;
    if (!CreatePipe(read_end.put(), write_end.put(), nullptr, 0))
        return false;
    s.mine = child_reads ? std::move(write_end) : std::move(read_end);
    s.child = child_reads ? std::move(read_end) : std::move(write_end);
    return SetHandleInformation(s.child.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) != 0;
}

// A temporary file deleted when the last handle closes; the child writes through a duplicate of
// this handle, which shares its file position.
bool open_file(stream& s) {
    wchar_t directory[MAX_PATH], name[MAX_PATH];
    if (!GetTempPathW(MAX_PATH, directory) || !GetTempFileNameW(directory, L"chd", 0, name))
        return false;
    s.mine.reset(CreateFileW(name, GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    return s.mine && DuplicateHandle(GetCurrentProcess(), s.mine.get(), GetCurrentProcess(),
                                     s.child.put(), 0, TRUE, DUPLICATE_SAME_ACCESS);
}

bool open(stream& s, capture how) {
    switch (how) {
    case capture::none:
    case capture::to_output:
        return true;
    case capture::file:
        return open_file(s);
    default:
        return open_pipe(s, false);
    }
}

std::string read_to_end(HANDLE h) {
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0)
        text.append(buffer, got);
    return text;
}

// What is left in an unread pipe, without waiting for an end that a lingering holder of the
// write end could put off.
std::string read_waiting(HANDLE h) {
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (PeekNamedPipe(h, nullptr, 0, nullptr, &got, nullptr) && got > 0 &&
           ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0)
        text.append(buffer, got);
    return text;
}

std::string read_after_end(stream& s, capture how) {
    if (how == capture::file) {
        SetFilePointer(s.mine.get(), 0, nullptr, FILE_BEGIN);
        return read_to_end(s.mine.get());
    }
    return how == capture::unread ? read_waiting(s.mine.get()) : std::string();
}

} // namespace

run start_and_wait(const options& o) {
    run result;
    const std::string name = utf8(o.program);
    stream in, out, err;
    if ((o.input && !open_pipe(in, true)) || !open(out, o.output) || !open(err, o.errors)) {
        ADD_FAILURE() << "cannot make the standard handles of " << name << ": " << GetLastError();
        return result;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in.child.get();
    startup.hStdOutput = out.child.get();
    startup.hStdError = o.errors == capture::to_output ? out.child.get() : err.child.get();
    std::wstring command = L"\"" + o.program + L"\" " + o.arguments;
    PROCESS_INFORMATION info{};
    result.started = W::start_process(
        o.program.c_str(), command.data(), nullptr, nullptr, TRUE,
        o.environment ? CREATE_UNICODE_ENVIRONMENT : 0, const_cast<wchar_t*>(o.environment),
        o.directory.empty() ? nullptr : o.directory.c_str(), &startup, &info);
    const DWORD start_error = GetLastError();
    // Only the child holds its ends now, so that a pipe ends when the child does.
    for (stream* s : {&in, &out, &err})
        s->child.reset();
    if (!result.started) {
        ADD_FAILURE() << "cannot start " << name << ": error " << start_error;
        return result;
    }
    W::owned_handle process(info.hProcess), thread(info.hThread);
    for (stream* s : {&out, &err})
        if (s == &out ? o.output == capture::broken : o.errors == capture::broken)
            s->mine.reset();
    if (o.input) {
        DWORD written = 0;
        WriteFile(in.mine.get(), o.input->data(), static_cast<DWORD>(o.input->size()), &written,
                  nullptr);
        in.mine.reset();
    }
    {
        // Both pipes at once: a child that fills one while this process waits on the other
        // would never end.
        std::thread error_reader;
        if (o.errors == capture::pipe)
            error_reader = std::thread([&] { result.errors = read_to_end(err.mine.get()); });
        if (o.output == capture::pipe)
            result.output = read_to_end(out.mine.get());
        if (error_reader.joinable())
            error_reader.join();
    }
    result.ended = W::wait_one(process.get(), static_cast<int>(o.timeout_ms));
    if (!result.ended) {
        ADD_FAILURE() << name << " did not end";
        TerminateProcess(process.get(), 1);
        W::wait_one(process.get(), -1);
    }
    result.output += read_after_end(out, o.output);
    result.errors += read_after_end(err, o.errors);
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    result.exit_code = static_cast<long>(code);
    return result;
}

std::wstring beside_this_program(const wchar_t* file) {
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring result(path, length);
    return result.substr(0, result.find_last_of(L"\\/") + 1) + file;
}

} // namespace CHILD
