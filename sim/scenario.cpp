/*
 * Turns scenario text into rules and answers lookups on them. split cuts the text into statements
 * that remember their line, then a parser per statement reads left to right through one cursor and
 * appends to a shared scenario, so rules keep their written order. Any error throws scenario_error
 * with the statement's line, which ends the parse at the first mistake and returns no partial
 * scenario. Later, scripted_failure searches the fail rules for a given call; utf16_of converts
 * the text of string values.
 */
#include "sim/scenario.h"

#include <charconv>
#include <cstring>
#include <limits>

namespace SIM {
namespace {

// A statement never spans lines, so one number is enough for its errors; statements parted by ';'
// on a line share it.
struct statement {
    int line;
    std::string text;
};

// Cuts the text at newlines and at ';' outside quotes, dropping comments ('#' that does not
// start a call count like "#2").
std::vector<statement> split(std::string_view text) {
    std::vector<statement> out;
    std::string current;
    int line = 1, start_line = 1;
    bool quoted = false, comment = false;
    auto finish = [&] {
        // Blank pieces are dropped, so empty lines, comment lines and a doubled ';' produce no
        // statement.
        if (current.find_first_not_of(" \t\r") != std::string::npos) {
            out.push_back({start_line, current});
        }
        current.clear();
    };
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\n') {
            finish();
            ++line;
            start_line = line;
            // A string cannot run on to the next line; one left open is cut here and reported
            // later by the parser as unterminated.
            quoted = comment = false;
            continue;
        }
        if (comment) {
            continue;
        }
        if (quoted) {
            current += c;
            // Copies the escaped character along with its backslash, so the \" in "a\"; b" does
            // not end the string and the ';' does not cut it. A newline is left for the loop,
            // which must count it.
            if (c == '\\' && i + 1 < text.size() && text[i + 1] != '\n') {
                current += text[++i];
            } else if (c == '"') {
                quoted = false;
            }
            continue;
        }
        // Only a digit directly after '#' makes it a count: "#2" is kept, "# 2" opens a comment.
        bool count_mark = i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9';
        if (c == '#' && !count_mark) {
            comment = true;
        } else if (c == ';') {
            finish();
            start_line = line;
        } else {
            quoted = c == '"';
            current += c;
        }
    }
    // The last line may lack a newline.
    finish();
    return out;
}

struct named_hresult {
    const char* name;
    uint32_t value;
};
// Names parse_hresult accepts in place of a number. A code not in the table can still be written
// as a number, such as 0x80004005.
constexpr named_hresult hresult_names[] = {
    {"S_OK", 0},
    {"E_FAIL", 0x80004005},
    {"E_NOTIMPL", 0x80004001},
    {"E_INVALIDARG", 0x80070057},
    {"E_OUTOFMEMORY", 0x8007000E},
    {"E_UNEXPECTED", 0x8000FFFF},
    {"E_POINTER", 0x80004003},
    {"E_NOINTERFACE", 0x80004002},
    {"E_ACCESSDENIED", 0x80070005},
    {"DISP_E_EXCEPTION", 0x80020009},
    {"CONNECT_E_CANNOTCONNECT", 0x80040202},
    {"CLASS_E_NOAGGREGATION", 0x80040110},
    {"REGDB_E_CLASSNOTREG", 0x80040154},
};

// Signs, '.' and '$' count as word characters so that "-1.5e+3" and "$item" are read whole. ':'
// and '#' do not, which splits "i4:5" after the type and "25#2" before the count.
bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '+' || c == '-' || c == '$';
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Reads one statement by recursive descent. Each method starts at pos_ and leaves it just past
// what it consumed; since error() throws, callers need not check results. The scenario is held by
// reference and must outlive the parser.
class parser {
public:
    parser(const statement& s, scenario& out) : text_(s.text), line_(s.line), out_(out) {}

    // Each rule is built in a local and added once its parts are read. "fail list 11 #2 E_FAIL"
    // becomes target {list, 11}, nth 2 and hr 0x80004005.
    void parse_statement() {
        std::string keyword = word();
        if (keyword == "initialize") {
            std::string w = peek_word();
            if (w == "keep") {
                word();
                out_.write_initialize = false;
            } else {
                out_.write_initialize = true;
                // Numbers only: "initialize E_FAIL" is an error here, because code names are known
                // to parse_hresult alone. A later initialize statement overrides an earlier one.
                out_.initialize_result = integer();
            }
        } else if (keyword == "fail") {
            fail_rule rule;
            rule.on = parse_target();
            // Refused at parse time, since the list's final release, for one, consults no fail
            // rule and the statement would silently do nothing.
            if (is_teardown(rule.on.call)) {
                error("the teardown cannot fail");
            }
            rule.nth = parse_count();
            rule.hr = parse_hresult();
            out_.fails.push_back(rule);
        } else if (keyword == "after" || keyword == "inside") {
            after_rule rule;
            rule.on = parse_target();
            if (keyword == "after" && is_teardown(rule.on.call)) {
                error("the teardown is reached by inside rules only");
            }
            rule.nth = parse_count();
            expect(':');
            rule.fire = parse_event();
            (keyword == "after" ? out_.afters : out_.insides).push_back(std::move(rule));
        } else {
            error("unknown statement '" + keyword + "'");
        }
        // Anything left over is an error, so a surplus argument cannot pass unnoticed.
        end();
    }

    // A whole text that is one target and its count.
    void parse_call(target& on, int& nth) {
        on = parse_target();
        nth = parse_count();
        end();
    }

private:
    [[noreturn]] void error(const std::string& message) { throw scenario_error{line_, message}; }

    void skip_spaces() {
        while (pos_ < text_.size() &&
               (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\r')) {
            ++pos_;
        }
    }
    // Also moves pos_ past blanks, so after a result other than '\0' text_[pos_] is the character
    // returned. '\0' stands for the end of the statement.
    char peek() {
        skip_spaces();
        return pos_ < text_.size() ? text_[pos_] : '\0';
    }
    void expect(char c) {
        if (peek() != c) {
            error(std::string("'") + c + "' expected");
        }
        ++pos_;
    }
    void end() {
        if (peek() != '\0') {
            error("unexpected '" + text_.substr(pos_) + "'");
        }
    }
    // Throws rather than return an empty word; parse_value relies on that when it looks at w[0].
    std::string word() {
        skip_spaces();
        size_t start = pos_;
        while (pos_ < text_.size() && is_word_char(text_[pos_])) {
            ++pos_;
        }
        if (start == pos_) {
            error(pos_ < text_.size() ? "unexpected '" + text_.substr(pos_) + "'"
                                      : "unexpected end of statement");
        }
        return text_.substr(start, pos_ - start);
    }
    // Yields an empty string, not an error, when no word follows, and puts pos_ back so that the
    // caller can still choose how to read the text.
    std::string peek_word() {
        size_t saved = pos_;
        std::string w = peek() != '\0' && is_word_char(text_[pos_]) ? word() : std::string();
        pos_ = saved;
        return w;
    }

    // Accepts a sign, then decimal or 0x digits, and the whole word must be used up: "-0x10" is
    // -16, "12a" fails. v is written only on success.
    static bool parse_int64(const std::string& w, int64_t& v) {
        std::string_view s = w;
        bool negative = !s.empty() && s[0] == '-';
        if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
            s.remove_prefix(1);
        }
        int base = 10;
        if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
            s.remove_prefix(2);
            base = 16;
        }
        uint64_t u = 0;
        auto r = std::from_chars(s.data(), s.data() + s.size(), u, base);
        // The cap at 2^62 keeps the cast and the negation below within int64_t.
        if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size() || u > (1ull << 62)) {
            return false;
        }
        v = negative ? -static_cast<int64_t>(u) : static_cast<int64_t>(u);
        return true;
    }
    // A 32-bit value written signed or as unsigned hex (0x80004005).
    int32_t integer() {
        std::string w = word();
        int64_t v = 0;
        if (!parse_int64(w, v) || v < std::numeric_limits<int32_t>::min() ||
            v > std::numeric_limits<uint32_t>::max()) {
            error("'" + w + "' is not a 32-bit integer");
        }
        // Going through uint32_t folds both spellings into one value: 0x80004005 and -2147467259
        // give the same bits.
        return static_cast<int32_t>(static_cast<uint32_t>(v));
    }
    double real(const std::string& w) {
        std::string_view s = w;
        // from_chars takes a leading '-' but not a '+', so the plus is removed first.
        if (!s.empty() && s[0] == '+') {
            s.remove_prefix(1);
        }
        double d = 0;
        auto r = std::from_chars(s.data(), s.data() + s.size(), d);
        if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) {
            error("'" + w + "' is not a number");
        }
        return d;
    }

    int32_t parse_hresult() {
        // Only peeked at, so that integer() can read the same word when no name matches.
        std::string w = peek_word();
        for (const auto& n : hresult_names) {
            if (w == n.name) {
                word();
                return static_cast<int32_t>(n.value);
            }
        }
        return integer();
    }

    // Reads "dll unload", or an object followed by a step name or a slot number. Names are tried
    // first; a word that matches none must be an integer.
    target parse_target() {
        target t;
        std::string object = word();
        if (object == "dll") {
            if (word() != "unload") {
                error("'dll unload' expected");
            }
            t.call = call_unload;
            return t;
        }
        if (object == "api") {
            t.object = object_kind::api;
        } else if (object == "list") {
            t.object = object_kind::list;
        } else {
            error("'api' or 'list' expected, not '" + object + "'");
        }
        std::string call = peek_word();
        static const struct {
            const char* name;
            int call;
        } named[] = {{"create", call_create},   {"run", call_run},
                     {"qi", call_qi},           {"find", call_find},
                     {"advise", call_advise},   {"unadvise", call_unadvise},
                     {"release", call_release}, {"container", call_container}};
        for (const auto& n : named) {
            if (call == n.name) {
                word();
                t.call = n.call;
                if ((t.call == call_create || t.call == call_run) && t.object != object_kind::api) {
                    error("'" + call + "' is a step of the data API object only");
                }
                return t;
            }
        }
        t.call = integer();
        // Negative numbers have to be refused: the named steps are stored as negative calls, so
        // "list -7" would otherwise mean the final release.
        if (t.call < 0 || t.call > 64) {
            error("slot " + std::to_string(t.call) + " out of range");
        }
        return t;
    }

    // '*' and a missing count both give 0, which matches() takes as every call; "#2" gives 2.
    int parse_count() {
        char c = peek();
        if (c == '*') {
            ++pos_;
            return 0;
        }
        if (c != '#') {
            return 0;
        }
        ++pos_;
        int n = integer();
        // 0 is refused because it would turn "#0" into a rule for every call.
        if (n < 1) {
            error("call counts start at 1");
        }
        return n;
    }

    // The caller must have seen the opening quote with peek(), which leaves pos_ on it. Plain
    // bytes gather as UTF-8 and are converted in runs, so a multi-byte character is never split.
    std::u16string quoted() {
        ++pos_; // opening quote
        std::string bytes;
        std::u16string out;
        auto flush = [&] {
            out += utf16_of(bytes);
            bytes.clear();
        };
        for (;;) {
            if (pos_ >= text_.size()) {
                error("unterminated string");
            }
            char c = text_[pos_++];
            if (c == '"') {
                break;
            }
            if (c != '\\') {
                bytes += c;
                continue;
            }
            char e = pos_ < text_.size() ? text_[pos_++] : '\0';
            switch (e) {
            case '"':
            case '\\':
                bytes += e;
                break;
            case 'n':
                bytes += '\n';
                break;
            case 't':
                bytes += '\t';
                break;
            case 'u': {
                unsigned unit = 0;
                for (int k = 0; k < 4; ++k) {
                    int d = pos_ < text_.size() ? hex_digit(text_[pos_]) : -1;
                    if (d < 0) {
                        error("\\u needs four hexadecimal digits");
                    }
                    unit = unit * 16 + static_cast<unsigned>(d);
                    ++pos_;
                }
                flush();
                out += static_cast<char16_t>(unit);
                break;
            }
            default:
                error(std::string("unknown escape \\") + e);
            }
        }
        flush();
        return out;
    }

    value number_value(const std::string& w) {
        value v;
        int64_t i = 0;
        // An 'e' marks a real only outside hex, where it is a digit: "1e3" is the double 1000,
        // "0x1E" the integer 30.
        bool real_syntax = w.find_first_of(".eE") != std::string::npos &&
                           w.find_first_of("xX") == std::string::npos;
        if (!real_syntax) {
            if (!parse_int64(w, i)) {
                error("'" + w + "' is not a number");
            }
            // Stricter than integer(): 0xFFFFFFFF is refused here instead of wrapping to -1.
            if (i < std::numeric_limits<int32_t>::min() ||
                i > std::numeric_limits<int32_t>::max()) {
                error("'" + w + "' does not fit VT_I4");
            }
            v.kind = value_kind::i4;
            v.number = static_cast<double>(i);
        } else {
            v.kind = value_kind::r8;
            v.number = real(w);
        }
        return v;
    }

    // Reads what follows a type prefix, with pos_ already past the ':'. References recurse into
    // parse_value, so "ref:i2:7" is a reference to an i2 value of 7.
    value typed_value(const std::string& type) {
        value v;
        if (type == "ref" || type == "vref") {
            v.kind = type == "ref" ? value_kind::ref : value_kind::vref;
            v.inner = std::make_shared<value>(parse_value());
            value_kind k = v.inner->kind;
            // One level only: "ref:vref:1" is refused once the inner value has been read.
            if (k == value_kind::ref || k == value_kind::vref) {
                error("a reference cannot hold another reference");
            }
            return v;
        }
        // The prefix forces text, so bstr:5 is the string "5" where a bare 5 would be a number.
        if (type == "bstr") {
            v.kind = value_kind::bstr;
            if (peek() == '"') {
                v.text = quoted();
            } else {
                v.text = utf16_of(word());
            }
            return v;
        }
        std::string w = word();
        if (type == "r8" || type == "r4") {
            v.kind = type == "r8" ? value_kind::r8 : value_kind::r4;
            v.number = real(w);
            return v;
        }
        int64_t i = 0;
        if (!parse_int64(w, i)) {
            error("'" + w + "' is not an integer");
        }
        // Default bounds are those of i2 or, for other types, 32 bits; bool then narrows them to 0
        // and 1.
        int64_t low = type == "i2" ? -32768 : std::numeric_limits<int32_t>::min();
        int64_t high = type == "i2" ? 32767 : std::numeric_limits<int32_t>::max();
        if (type == "bool") {
            low = 0, high = 1;
        }
        if (i < low || i > high) {
            error("'" + w + "' out of range for " + type);
        }
        // bool can be the fallback because parse_value passes only its listed types and the others
        // have returned above.
        v.kind = type == "i2"   ? value_kind::i2
                 : type == "i4" ? value_kind::i4
                                : value_kind::boolean;
        v.number = static_cast<double>(i);
        return v;
    }

    // The order of the tests decides the meaning: quoted text, type prefix, keyword, '$' name,
    // number, and last a bare word as text. Quotes therefore turn a keyword into text: "empty" in
    // quotes is a string.
    value parse_value() {
        value v;
        if (peek() == '"') {
            v.kind = value_kind::bstr;
            v.text = quoted();
            return v;
        }
        std::string w = word();
        // The ':' must touch the type name; with a blank between them the word is read as an
        // ordinary value.
        if (pos_ < text_.size() && text_[pos_] == ':') {
            for (const char* type : {"i2", "i4", "r4", "r8", "bool", "bstr", "ref", "vref"}) {
                if (w == type) {
                    ++pos_;
                    return typed_value(w);
                }
            }
        }
        static const struct {
            const char* name;
            value_kind kind;
        } keywords[] = {{"empty", value_kind::empty},
                        {"null", value_kind::null},
                        {"$item", value_kind::item},
                        {"$field", value_kind::field},
                        {"$source", value_kind::source}};
        for (const auto& k : keywords) {
            if (w == k.name) {
                v.kind = k.kind;
                return v;
            }
        }
        // A misspelt placeholder such as $itm is an error, not the text "$itm".
        if (w[0] == '$') {
            error("unknown argument '" + w + "'");
        }
        // The first character alone decides, so text that starts with a digit or a sign, like 5Y,
        // needs quotes.
        if ((w[0] >= '0' && w[0] <= '9') || w[0] == '-' || w[0] == '+' || w[0] == '.') {
            return number_value(w);
        }
        v.kind = value_kind::bstr;
        v.text = utf16_of(w);
        return v;
    }

    // Reads the answer for an event's updated fields. Blanks part values and commas part rows: "(a
    // 1, b 2)" gives two rows and 2 columns.
    void parse_fields(event& e) {
        e.has_fields = true;
        fields_answer& f = e.fields;
        if (peek() != '(') {
            std::string w = peek_word();
            if (w == "empty" || w == "fail") {
                word();
            }
            if (w == "empty") {
                f.kind = fields_answer::empty;
            } else if (w == "fail") {
                f.kind = fields_answer::fail;
                f.hr = parse_hresult();
            } else {
                error("'(', 'empty' or 'fail' expected after 'fields'");
            }
            return;
        }
        ++pos_;
        f.kind = fields_answer::array;
        // "()" is a valid array without rows, and columns keeps its default of 2.
        if (peek() == ')') {
            ++pos_;
            return;
        }
        for (;;) {
            std::vector<value> row;
            while (peek() != ',' && peek() != ')') {
                if (peek() == '\0') {
                    error("')' expected");
                }
                row.push_back(parse_value());
            }
            // Also catches a trailing comma, as in "(a 1,)".
            if (row.empty()) {
                error("empty row");
            }
            // Rows must match the first one, whose length becomes the column count for all.
            if (!f.rows.empty() && row.size() != f.rows[0].size()) {
                error("rows of different lengths");
            }
            f.rows.push_back(std::move(row));
            // The loop above stopped on ',' or ')' with blanks skipped, so this consumes exactly
            // that separator.
            if (text_[pos_++] == ')') {
                break;
            }
        }
        f.columns = static_cast<int>(f.rows[0].size());
    }

    // Maps each event word to its object, dispatch id and argument count; "event" spells these out
    // instead. The caller's end() then rejects surplus arguments.
    event parse_event() {
        event e;
        std::string kind = word();
        auto values = [&](int n) {
            for (int i = 0; i < n; ++i) {
                e.args.push_back(parse_value());
            }
        };
        if (kind == "status") {
            e.object = object_kind::api;
            e.dispid = 1;
            values(1);
        } else if (kind == "update") {
            e.object = object_kind::list;
            e.dispid = 1;
            values(1);
            // The running number cannot be written in a scenario, so it is put between the two
            // given values: "update X 0" yields X, sequence, 0.
            e.args.push_back(value{value_kind::sequence, 0, {}, nullptr});
            values(1);
        } else if (kind == "image") {
            e.object = object_kind::list;
            e.dispid = 2;
            values(1);
        } else if (kind == "liststatus") {
            e.object = object_kind::list;
            e.dispid = 4;
            values(3);
        } else if (kind == "event") {
            std::string object = word();
            if (object != "api" && object != "list") {
                error("'api' or 'list' expected, not '" + object + "'");
            }
            e.object = object == "api" ? object_kind::api : object_kind::list;
            e.dispid = integer();
            // The bare word fields ends the arguments; to pass it as text it must be quoted, since
            // peek_word returns nothing at a quote.
            while (peek() != '\0' && peek_word() != "fields") {
                e.args.push_back(parse_value());
            }
        } else {
            error("unknown event '" + kind + "'");
        }
        if (peek_word() == "fields") {
            if (e.object != object_kind::list) {
                error("fields belong to list events");
            }
            word();
            parse_fields(e);
        }
        return e;
    }

    std::string text_;
    size_t pos_ = 0;
    int line_;
    scenario& out_;
};

} // namespace

scenario parse_scenario(std::string_view text) {
    scenario out;
    for (const statement& s : split(text)) {
        parser(s, out).parse_statement();
    }
    return out;
}

// The text skips split, so it must be a single call without a comment; empty text throws. If the
// count is bad, `on` has already been set when the error leaves. The scenario only satisfies the
// parser's constructor.
void parse_call(std::string_view text, target& on, int& nth) {
    scenario unused;
    parser({1, std::string(text)}, unused).parse_call(on, nth);
}

// The first matching rule wins, so order matters: "fail list 11 #2 S_OK" placed before "fail list
// 11 E_FAIL" lets the second call through and fails the rest.
int32_t scripted_failure(const scenario& s, target t, int nth) {
    for (const fail_rule& rule : s.fails) {
        if (rule.on == t && matches(rule.nth, nth)) {
            return rule.hr;
        }
    }
    return 0;
}

std::u16string utf16_of(std::string_view utf8) {
    std::u16string out;
    size_t i = 0;
    while (i < utf8.size()) {
        auto b = static_cast<unsigned char>(utf8[i]);
        // Takes the number of continuation bytes from the lead byte; -1 marks a byte that cannot
        // start a character.
        int extra = b < 0x80             ? 0
                    : (b & 0xE0) == 0xC0 ? 1
                    : (b & 0xF0) == 0xE0 ? 2
                    : (b & 0xF8) == 0xF0 ? 3
                                         : -1;
        char32_t cp = extra == 0 ? b : extra == 1 ? b & 0x1F : extra == 2 ? b & 0x0F : b & 0x07;
        bool ok = extra >= 0;
        for (int k = 1; ok && k <= extra; ++k) {
            if (i + k >= utf8.size()) {
                ok = false;
                break;
            }
            auto c = static_cast<unsigned char>(utf8[i + k]);
            ok = (c & 0xC0) == 0x80;
            // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
            cp = (cp << 6) | (c & 0x3F);
        }
        static constexpr char32_t least[] = {0, 0x80, 0x800, 0x10000};
        // Testing ok first keeps extra == -1 from indexing the table. The table rejects overlong
        // forms, such as C0 80 for 0; the last test rejects encoded surrogates.
        if (!ok || cp < least[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out += u'\xFFFD';
            // Skips one byte only, so decoding can resume at the next valid lead byte. ED A0 80,
            // an encoded surrogate, therefore gives three U+FFFD.
            ++i;
            continue;
        }
        i += static_cast<size_t>(extra) + 1;
        if (cp >= 0x10000) {
            // Splits the remaining 20 bits over a surrogate pair: U+1F600 becomes 0xF600, then
            // D83D and DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

} // namespace SIM
