// tkprobe: answers one line per command on standard input so that the number, calendar and lexer
// code can be checked against reference vectors made elsewhere. Results are written with the C
// library's formatting, never with the code under test.
#include "TK/calendar.h"
#include "TK/float.h"
#include "TK/format.h"
#include "TK/lexer.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

// Malformed commands still get their one result line, so that a reader never falls out of step.
struct bad_command {
    // Only the pointer travels with the exception, so it must outlive the throw; every throw here
    // passes a string literal. The text goes to standard error, while the result line just says
    // invalid.
    const char* why;
};

// Both members are views into the line given to split(), and are valid only while that string
// lives unchanged.
struct arguments {
    std::vector<std::string_view> words;
    std::string_view rest; // everything after the command word and its space
};

// Runs of spaces separate words and produce no empty ones, but rest keeps them as they are. An
// empty line gives no words.
arguments split(std::string_view line) {
    arguments args;
    const std::size_t space = line.find(' ');
    args.rest = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    std::size_t start = 0;
    while (start <= line.size()) {
        // At the last word find() returns npos; the minimum turns that into the line's length, and
        // the next start then lies past the end and stops the loop.
        const std::size_t stop = std::min(line.find(' ', start), line.size());
        if (stop > start)
            args.words.push_back(line.substr(start, stop - start));
        start = stop + 1;
    }
    return args;
}

// Accepts a text only if all of it is one number within low and high. from_chars skips no blanks
// and takes neither a plus sign nor a 0x prefix, so "+5", " 5", "5x" and "" are all refused, as is
// a value too large for T.
template <typename T>
T number(std::string_view text, T low, T high, int base = 10) {
    T value{};
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, base);
    if (text.empty() || error != std::errc() || stop != end || value < low || value > high)
        throw bad_command{"bad number"};
    return value;
}

std::int32_t int32_arg(std::string_view text) {
    return number<std::int32_t>(text, INT32_MIN, INT32_MAX);
}

// HEX argument: the bytes, then a NUL.
std::string hex_text(std::string_view hex) {
    // Each byte needs two digits. An empty argument passes and gives an empty text, which is how
    // the parsers and the lexer are tried on no input.
    if (hex.size() % 2 != 0)
        throw bad_command{"odd hex length"};
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        bytes += static_cast<char>(number<unsigned>(hex.substr(i, 2), 0, 255, 16));
    return bytes; // c_str() supplies the NUL
}

void append_hex(std::string& out, const char* bytes, std::size_t count) {
    static const char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < count; ++i) {
        // Plain char may be signed; without this conversion a byte such as 0xE9 would be negative
        // and the shift would give an index outside the digits.
        const auto byte = static_cast<unsigned char>(bytes[i]);
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
}

std::uint64_t bits_of(double value) {
    std::uint64_t bits;
    // Copying the bytes keeps the sign of zero and the payload of a NaN, which a numeric
    // conversion would not.
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The 16 hex digits of the double's bits.
std::string bits_text(double value) {
    const std::uint64_t bits = bits_of(value);
    char text[8];
    // The highest byte comes first whatever the machine's byte order: i = 0 shifts by 56, i = 7 by
    // 0, so 1.0 gives 3ff0000000000000.
    for (int i = 0; i < 8; ++i)
        text[i] = static_cast<char>(bits >> (56 - 8 * i));
    std::string out;
    append_hex(out, text, sizeof text);
    return out;
}

// Writes kind, value, offset and line as kind:value@offset/line. Kinds outside the listed cases,
// such as end, have no value part. Texts are written in hex, so a space or an @ inside them cannot
// be mistaken for a separator.
void append_token(std::string& out, const TK::lexer::token& t) {
    out += std::to_string(t.kind);
    switch (t.kind) {
    case TK::lexer::integer:
        out += ':' + std::to_string(t.value.integer);
        break;
    case TK::lexer::real:
        out += ':' + bits_text(t.value.real);
        break;
    case TK::lexer::string:
        // The raw_bytes flag is part of the answer, so two strings with equal bytes but a
        // different flag do not compare equal.
        out += t.raw_bytes ? ":s1:" : ":s0:";
        append_hex(out, t.value.text, std::strlen(t.value.text));
        break;
    case TK::lexer::identifier:
        out += ':';
        append_hex(out, t.value.text, std::strlen(t.value.text));
        break;
    case TK::lexer::character:
        out += ':' + std::to_string(t.value.code_point);
        break;
    case TK::lexer::date:
        out += ':' + std::to_string(t.value.day);
        break;
    case TK::lexer::month:
        out += ':' + std::to_string(t.value.month);
        break;
    case TK::lexer::date_time:
        out += ':' + std::to_string(t.value.date_time);
        break;
    default:
        break;
    }
    out += '@' + std::to_string(t.offset) + '/' + std::to_string(t.line);
}

// Joins the tokens with spaces, up to and including the end token. If the lexer throws, the tokens
// gathered so far are dropped and the answer is the error number alone.
std::string lex(const std::string& text) {
    std::string out;
    try {
        TK::lexer lexer(text.c_str());
        for (;;) {
            const TK::lexer::token t = lexer.next();
            if (!out.empty())
                out += ' ';
            append_token(out, t);
            if (t.kind == TK::lexer::end)
                return out;
        }
    } catch (TK::lexer::error_t error) {
        return "error " + std::to_string(static_cast<int>(error));
    }
}

std::string answer(std::string_view line) {
    const arguments args = split(line);
    if (args.words.empty())
        throw bad_command{"empty line"};
    const std::string_view command = args.words[0];
    // n counts the arguments without the command word itself.
    const auto count = [&](std::size_t n) {
        if (args.words.size() != n + 1)
            throw bad_command{"wrong argument count"};
    };
    // Sizes taken from a command are capped at 256, so they stay below this buffer's length.
    char buffer[260];

    if (command == "fmt_double") {
        count(1);
        // A shorter text would still parse, but as the low bits of another double, so all 16
        // digits are demanded.
        if (args.words[1].size() != 16)
            throw bad_command{"need 16 hex digits"};
        const auto bits = number<std::uint64_t>(args.words[1], 0, UINT64_MAX, 16);
        double value;
        std::memcpy(&value, &bits, sizeof value);
        // "false" is the formatter's own refusal and a proper result to compare; a malformed
        // command answers invalid instead. The text is copied into the returned string before the
        // buffer goes away.
        return TK::format_double(value, buffer, 256) ? buffer : "false";
    }
    if (command == "fmt_int") {
        count(2);
        const std::int32_t value = int32_arg(args.words[1]);
        const int size = number<int>(args.words[2], 0, 256);
        return TK::format_int(value, buffer, size) ? buffer : "false";
    }
    if (command == "fmt_uint64") {
        count(2);
        const auto value = number<std::uint64_t>(args.words[1], 0, UINT64_MAX);
        const int size = number<int>(args.words[2], 0, 256);
        return TK::format_uint64(value, buffer, size) ? buffer : "false";
    }
    if (command == "fmt_hex") {
        count(2);
        const auto value = number<std::uint32_t>(args.words[1], 0, UINT32_MAX);
        const int width = number<int>(args.words[2], 1, 8); // others end the process by design
        return TK::format_hex(buffer, value, width) ? buffer : "false";
    }
    if (command == "parse_double" || command == "parse_int") {
        // The HEX word may be missing, which means empty text, so only an extra word is an error.
        if (args.words.size() > 2)
            throw bad_command{"wrong argument count"};
        const std::string text = hex_text(args.rest);
        // Preset to a value that shows in the answer if the parser leaves the length untouched.
        int length = -1;
        if (command == "parse_int") {
            const std::int32_t value = TK::parse_int(text.c_str(), length);
            return std::to_string(value) + ' ' + std::to_string(length);
        }
        const double value = TK::parse_double(text.c_str(), length);
        return bits_text(value) + ' ' + std::to_string(length);
    }
    if (command == "day") {
        count(3);
        // Every 32-bit value is let through, so an impossible date such as month 13 reaches the
        // calendar code and its answer is reported.
        return std::to_string(TK::day_number(int32_arg(args.words[1]), int32_arg(args.words[2]),
                                             int32_arg(args.words[3])));
    }
    if (command == "month") {
        count(2);
        return std::to_string(TK::month_number(int32_arg(args.words[1]), int32_arg(args.words[2])));
    }
    if (command == "datetime") {
        count(5);
        return std::to_string(TK::date_time(int32_arg(args.words[1]), int32_arg(args.words[2]),
                                            int32_arg(args.words[3]), int32_arg(args.words[4]),
                                            int32_arg(args.words[5])));
    }
    if (command == "lex") {
        if (args.words.size() > 2)
            throw bad_command{"wrong argument count"};
        return lex(hex_text(args.rest));
    }
    throw bad_command{"unknown command"};
}

// Reads whatever input is available; writes out pending results first, so that a reader waiting
// for them before sending more never deadlocks, while batched input is answered in batches.
class line_reader {
public:
    // Returns false only when input has ended and nothing is left over. Lines already buffered are
    // served without a read; pending_output is written and emptied just before each read that
    // might block.
    bool next(std::string& line, std::string& pending_output) {
        for (;;) {
            // start_ moves past served lines, and the buffer is trimmed only when more input is
            // needed. With "a\nb\nc", two calls return a and b by moving start_ to 2 and 4; the
            // third trims the buffer to "c" and reads on.
            const std::size_t newline = data_.find('\n', start_);
            if (newline != std::string::npos) {
                line.assign(data_, start_, newline - start_);
                start_ = newline + 1;
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                return true;
            }
            data_.erase(0, start_);
            start_ = 0;
            flush(pending_output);
            char chunk[65536];
            const long got = read_input(chunk, sizeof chunk);
            // End of input and a read error are treated alike: what is buffered becomes the last
            // line, and the following call returns false if its read yields nothing either.
            if (got <= 0) {
                if (data_.empty())
                    return false;
                line.swap(data_); // a last line without its LF
                // The swap has put the caller's previous line into data_; left there, it would be
                // served again as input.
                data_.clear();
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                return true;
            }
            data_.append(chunk, static_cast<std::size_t>(got));
        }
    }

    static void flush(std::string& output) {
        if (!output.empty())
            std::fwrite(output.data(), 1, output.size(), stdout);
        std::fflush(stdout);
        output.clear();
    }

private:
    // Reads the descriptor directly because it returns as soon as some bytes are there, while
    // fread would wait to fill the whole chunk and stall a reader that sends one command at a
    // time.
    static long read_input(char* chunk, unsigned size) {
#ifdef _WIN32
        return _read(0, chunk, size);
#else
        return static_cast<long>(::read(0, chunk, size));
#endif
    }

    std::string data_;
    // Index of the first byte in data_ not yet handed out.
    std::size_t start_ = 0;
};

} // namespace

int main() {
#ifdef _WIN32
    // Exact bytes both ways: no CR insertion, no end-of-file at 0x1A.
    _setmode(0, _O_BINARY);
    _setmode(1, _O_BINARY);
#endif
    line_reader reader;
    std::string line;
    std::string output;
    while (reader.next(line, output)) {
        try {
            // answer() throws before anything is appended, so output never holds half a result.
            output += answer(line);
        } catch (const bad_command& bad) {
            std::fprintf(stderr, "tkprobe: %s: %s\n", bad.why, line.c_str());
            output += "invalid";
        }
        output += '\n';
        // While buffered lines last, next() does not flush, so this keeps the output of a large
        // batch from piling up.
        if (output.size() > 60000)
            line_reader::flush(output);
    }
    line_reader::flush(output);
    return 0;
}
