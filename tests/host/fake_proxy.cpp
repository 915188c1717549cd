// A stand-in child for the host library's tests: what a proxy could do wrong before the line
// protocol starts, and a minimal well-behaved child. The first argument picks the behaviour:
//   exit N [TEXT]   write TEXT to standard error, then end with exit code N without a greeting
//   garbage         write a line that is not a greeting, wait for standard input to end, exit 7
//   hang            write nothing and wait
//   serve           greet with "proxy fake 7", take the socket as the proxy does, send "up",
//                   answer every line with "log '<line>'" and end with "down" when the host closes
// In serve mode a failed step writes its name to standard error and ends with exit code 90.
// Without arguments the words come from the environment variable CV_FAKE_PROXY, separated by
// spaces, for hosts that start their proxy without arguments.

#include "host/wire.h"

#include <windows.h>
#include <winsock2.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

void write_error(const char* text) {
    DWORD written;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(std::strlen(text)), &written,
              nullptr);
}

[[noreturn]] void fail(const char* step) {
    write_error(step);
    ExitProcess(90);
}

DWORD read_some(HANDLE in, void* buffer, DWORD n) {
    DWORD got = 0;
    return ReadFile(in, buffer, n, &got, nullptr) ? got : 0;
}

int serve() {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE), out = GetStdHandle(STD_OUTPUT_HANDLE);
    const char greeting[] = "proxy fake 7\r\n";
    DWORD n = sizeof greeting - 1;
    if (!WriteFile(out, greeting, n, &n, nullptr))
        fail("greeting");
    CloseHandle(out);
    char echo[sizeof greeting];
    if (read_some(in, echo, sizeof greeting - 1) != sizeof greeting - 1 ||
        std::memcmp(echo, greeting, sizeof greeting - 1) != 0)
        fail("echo");
    WSAPROTOCOL_INFOW description;
    if (read_some(in, &description, sizeof description) != sizeof description)
        fail("description");
    char extra;
    DWORD got = 0;
    if (ReadFile(in, &extra, 1, &got, nullptr) || GetLastError() != ERROR_BROKEN_PIPE)
        fail("pipe still open");
    CloseHandle(in);

    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, &description, 0, 0);
    if (s == INVALID_SOCKET)
        fail("socket");
    send(s, "up\r\n", 4, 0);
    FH::line_cutter cutter;
    std::string line;
    char buffer[4096];
    int received;
    while ((received = recv(s, buffer, sizeof buffer, 0)) > 0) {
        cutter.feed(buffer, received);
        while (cutter.next(line)) {
            std::string reply = "log '";
            FH::append_quoted(reply, FH::strip_line_end(line));
            reply += "'\r\n";
            send(s, reply.data(), static_cast<int>(reply.size()), 0);
        }
    }
    send(s, "down\r\n", 6, 0);
    closesocket(s);
    WSACleanup();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> words;
    std::vector<char*> from_environment{argv[0]};
    if (argc == 1) {
        const char* text = std::getenv("CV_FAKE_PROXY");
        std::istringstream in(text ? text : "");
        for (std::string word; in >> word;)
            words.push_back(word);
        for (std::string& word : words)
            from_environment.push_back(word.data());
        argc = static_cast<int>(from_environment.size());
        argv = from_environment.data();
    }
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "exit") {
        if (argc > 3)
            write_error(argv[3]);
        return argc > 2 ? std::atoi(argv[2]) : 0;
    }
    if (mode == "garbage") {
        DWORD n = 0;
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "hello world\r\n", 13, &n, nullptr);
        char byte;
        while (read_some(GetStdHandle(STD_INPUT_HANDLE), &byte, 1) == 1) {
        }
        return 7;
    }
    if (mode == "hang") {
        Sleep(INFINITE);
        return 0;
    }
    if (mode == "serve")
        return serve();
    return 2;
}
