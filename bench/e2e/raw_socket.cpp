/*
 * Measures how fast one prepared line can cross a loopback TCP connection between two processes.
 * run_raw_socket listens on a port the system picks, starts feedbench.exe with that port and the
 * line in hex, and reads through a line_meter until the time is up. raw_sender_main decodes those
 * arguments, connects back and sends until a send fails. The reader ends the run by closing its
 * socket, so the sender needs no stop message.
 */
#include "bench/e2e/raw_socket.h"

#include "W/start_process.h"
#include "bench/e2e/meter.h"
#include "host/start_proxy.h"

#include <windows.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cwchar>

namespace FB {

namespace {

// Hex carries the line's CR LF, quotes and blanks through the command line as one plain argument:
// CR LF becomes 0d0a. The unsigned char keeps c >> 4 within 0 to 15 for bytes above 127.
std::string to_hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Undoes to_hex and expects its lowercase digits: '0' and 'd' give 0 * 16 + 13 = 13. An odd last
// digit is dropped.
std::string from_hex(const wchar_t* text) {
    std::string out;
    auto value = [](wchar_t c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    for (std::size_t i = 0; text[i] && text[i + 1]; i += 2)
        out += char(value(text[i]) * 16 + value(text[i + 1]));
    return out;
}

sockaddr_in loopback(u_short port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

SOCKET plain_socket() {
    return WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
}

} // namespace

raw_result run_raw_socket(const std::string& line, double seconds) {
    raw_result result;
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    SOCKET listener = plain_socket();
    sockaddr_in address = loopback(0);
    int length = sizeof address;
    // Port 0 lets the system choose a free port, which getsockname then writes into address.
    // Listening starts before the sender does, so its connect can succeed before accept is
    // reached.
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        result.error = "loopback listener failed";
        closesocket(listener);
        return result;
    }
    std::wstring command = L"\"" + FH::next_to_this_program(L"feedbench.exe") + L"\" raw-sender " +
                           std::to_wstring(ntohs(address.sin_port)) + L" " +
                           FH::utf8_to_wide(to_hex(line));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!W::start_process(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &process)) {
        result.error = "starting the sender failed: " + FH::system_text(GetLastError());
        closesocket(listener);
        return result;
    }
    CloseHandle(process.hThread);
    SOCKET socket = accept(listener, nullptr, nullptr);
    closesocket(listener);
    line_meter meter;
    double frequency = ticks_per_second();
    while (socket != INVALID_SOCKET && meter.read(socket, 100)) {
        std::int64_t now = now_ticks();
        // Time runs from the first update, so starting the process isn't counted. At 10,000,000
        // ticks a second, 5 seconds are 50,000,000 ticks.
        if (meter.updates > 0 && now - meter.first_update_at > std::int64_t(frequency * seconds))
            break;
        // A sender that ended before delivering an update leaves nothing to wait for.
        if (meter.updates == 0 && WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0)
            break;
    }
    closesocket(socket); // the sender's next send fails and it ends
    if (WaitForSingleObject(process.hProcess, 5000) != WAIT_OBJECT_0)
        TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hProcess);
    result.updates = meter.updates;
    result.bytes = meter.bytes;
    if (!meter.rate(result.seconds, result.updates_per_second))
        result.error = "the sender delivered no lines";
    return result;
}

int raw_sender_main(int argc, wchar_t** argv) {
    if (argc < 4)
        return 2;
    std::string line = from_hex(argv[3]);
    if (line.empty())
        return 2;
    // About as much per send as the proxy sends per wake-up under load.
    std::string block;
    // The block holds whole lines: a 100-byte line is repeated 655 times, 65,500 bytes. An empty
    // line would keep this loop running for ever, hence the check above.
    while (block.size() + line.size() <= 64 * 1024)
        block += line;
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    SOCKET socket = plain_socket();
    sockaddr_in address = loopback(u_short(std::wcstoul(argv[2], nullptr, 10)));
    if (connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return 3;
    for (;;) {
        int sent = send(socket, block.data(), int(block.size()), 0);
        if (sent <= 0)
            break;
        if (sent < int(block.size())) {
            // Keep the lines whole on the wire: finish the block before the next one.
            int offset = sent;
            while (offset < int(block.size())) {
                int more = send(socket, block.data() + offset, int(block.size()) - offset, 0);
                if (more <= 0)
                    return 0;
                offset += more;
            }
        }
    }
    closesocket(socket);
    return 0;
}

} // namespace FB
