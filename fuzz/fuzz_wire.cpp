// The host's reading of the proxy's lines, on any bytes: cutting a stream into lines never loses
// or invents a byte, decoding never fails unsafely, and every text a host quotes reads back as
// itself.
#include "host/wire.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);

    // Fed in two pieces at a split the input chooses: the lines and the rest tile the input.
    std::size_t split = size == 0 ? 0 : data[0] % (size + 1);
    FH::line_cutter cutter;
    cutter.feed(input.data(), split);
    std::string joined, line;
    while (cutter.next(line))
        joined += line;
    cutter.feed(input.data() + split, size - split);
    while (cutter.next(line)) {
        check(!line.empty() && line.back() == '\n');
        joined += line;
        FH::wire_line decoded;
        if (FH::decode_line(FH::strip_line_end(line), decoded)) {
            check(decoded.kind <= FH::wire_line::feed_removed);
            check(decoded.has_text || decoded.text.empty());
        }
    }
    joined += cutter.rest();
    check(joined == input);

    // Any text, quoted as a host quotes it, comes back unchanged from a state message.
    std::string quoted = "state_msg '";
    FH::append_quoted(quoted, input);
    quoted += '\'';
    FH::wire_line decoded;
    check(FH::decode_line(quoted, decoded));
    check(decoded.kind == FH::wire_line::state_msg && decoded.has_text && decoded.text == input);
    return 0;
}
