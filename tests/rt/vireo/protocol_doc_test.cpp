// PROTOCOL.md's tables of how a connection ends and of refused init lines, read from the document
// and checked row by row against the real feedsrv with the simulator: a row that the program
// contradicts, or that no check here covers, fails.

#include "tests/rt/vireo/conversation.h"

#include <fstream>
#include <map>
#include <sstream>

namespace {

using namespace vireo_test;

struct table_row {
    std::vector<std::string> cells;
};

// The rows of the table whose header row starts with `header` (separator row skipped).
std::vector<table_row> table(const std::string& document, const std::string& header) {
    std::vector<table_row> rows;
    std::istringstream lines(document);
    bool inside = false;
    for (std::string line; std::getline(lines, line);) {
        if (!inside) {
            inside = line.rfind(header, 0) == 0;
            continue;
        }
        if (line.empty() || line[0] != '|')
            break;
        if (line.rfind("|---", 0) == 0)
            continue;
        table_row row;
        std::size_t at = 1;
        for (std::size_t bar; (bar = line.find(" |", at)) != std::string::npos; at = bar + 2) {
            std::string cell = line.substr(at, bar - at);
            row.cells.push_back(cell.substr(cell.find_first_not_of(' ')));
        }
        rows.push_back(row);
    }
    return rows;
}

// The texts between backticks in a cell.
std::vector<std::string> quoted(const std::string& cell) {
    std::vector<std::string> out;
    for (std::size_t open = cell.find('`'); open != std::string::npos;) {
        std::size_t close = cell.find('`', open + 1);
        out.push_back(cell.substr(open + 1, close - open - 1));
        open = cell.find('`', close + 1);
    }
    return out;
}

// The lines of `received` the document speaks of, checked against the cell's texts in order: a
// text matches the line it equals, the line it starts when it ends in ' or ": " (the rest is the
// system's text), or, for a log line, any text the line contains. Images, updates and log lines
// no text names are left out.
void check_lines(const std::string& received, const std::vector<std::string>& texts) {
    auto matches = [](const std::string& line, const std::string& text) {
        bool partial = !text.empty() && (text.back() == '\'' || text.back() == ' ');
        return line == text || (partial && line.rfind(text, 0) == 0) ||
               (line.rfind("log '", 0) == 0 && line.find(text) != std::string::npos);
    };
    std::vector<std::string> seen;
    std::istringstream lines(received);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("image", 0) == 0 || line.rfind("update", 0) == 0)
            continue;
        bool named = std::any_of(texts.begin(), texts.end(),
                                 [&](const std::string& t) { return matches(line, t); });
        if (line.rfind("log '", 0) == 0 && !named)
            continue;
        seen.push_back(line);
    }
    ASSERT_EQ(seen.size(), texts.size()) << received;
    for (std::size_t i = 0; i < texts.size(); ++i)
        EXPECT_TRUE(matches(seen[i], texts[i])) << seen[i] << " for " << texts[i];
}

std::string document() {
    std::ifstream file(CV_PROTOCOL_MD, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// One connection: the simulator follows `script`, the host sends `sent` at once; with
// `after_up` it waits for "up" and sends `then`. With `host_ends` it ends its side once
// `wait_for` has come (unless empty) and `more` has been answered with `answer`. Returns what
// came (after "up" when waited for) and the exit code.
struct check {
    check(std::string script, std::string sent, bool after_up = false, std::string then = {},
          bool host_ends = false, std::string wait_for = {}, std::string more = {},
          std::string answer = {})
        : script(std::move(script)), sent(std::move(sent)), after_up(after_up),
          then(std::move(then)), host_ends(host_ends), wait_for(std::move(wait_for)),
          more(std::move(more)), answer(std::move(answer)) {}
    std::string script, sent;
    bool after_up;
    std::string then;
    bool host_ends;
    std::string wait_for, more, answer;
};
struct outcome {
    std::string received;
    long exit_code;
};
outcome connect(const check& c) {
    feedsrv_session session(c.script);
    EXPECT_TRUE(session.ok());
    session.send(c.sent);
    std::size_t from = 0;
    if (c.after_up) {
        session.skip_past("up\r\n");
        from = session.received().size();
        session.send(c.then);
    }
    if (c.host_ends) {
        if (!c.wait_for.empty())
            session.skip_past(c.wait_for);
        if (!c.more.empty()) {
            session.send(c.more);
            session.skip_past(c.answer);
        }
        session.half_close();
    }
    session.receive_to_end();
    outcome out{session.received().substr(from), session.proxy().wait_exit(patience_ms)};
    return out;
}

TEST(protocol_doc, every_end_of_connection_and_refused_init_line_is_what_the_program_does) {
    const std::string doc = document();
    ASSERT_FALSE(doc.empty()) << CV_PROTOCOL_MD;
    const std::string init = "init source='SRC' fids='BID'\r\n";

    // The end-of-connection rows, by the start of their first cell.
    const std::map<std::string, check> checks = {
        {"the host shuts down", {connects, init, true, "", true}},
        {"the init line is refused", {connects, "init source='SRC'\r\n", false, "", false}},
        {"an open or close line is malformed", {connects, init, true, "subscribe 'X'\r\n", false}},
        {"an open or close is refused",
         {connects + "fail list 11 E_FAIL", init, true, "open 'X'\r\n", false}},
        {"the data source stops after `up`",
         {connects + "after list 11: event list 5", init, true, "open 'X'\r\n", false}},
        {"the data API loses its connection",
         {connects + "after list 11 #1: status 0", init, true, "open 'X'\r\n", true, "Disconnected",
          "open 'Y'\r\n", "image 'Y'"}},
    };
    // Rows the program cannot be made to reach here; other tests drive them.
    const char* const elsewhere[] = {
        "too much output waits", // e2e_run_loop: the test build floods past the limit
        "a fatal error",         // the fault reports' tests
        "a stack overflow",      // the system's end, not the proxy's: the crash tests
    };
    std::vector<table_row> ends = table(doc, "| how | the host sees | exit code |");
    ASSERT_GE(ends.size(), checks.size() + std::size(elsewhere));
    std::size_t checked = 0;
    for (const table_row& row : ends) {
        ASSERT_EQ(row.cells.size(), 3u);
        SCOPED_TRACE(row.cells[0]);
        auto found = std::find_if(checks.begin(), checks.end(), [&](const auto& c) {
            return row.cells[0].rfind(c.first, 0) == 0;
        });
        if (found == checks.end()) {
            EXPECT_TRUE(std::any_of(std::begin(elsewhere), std::end(elsewhere), [&](const char* e) {
                return row.cells[0].rfind(e, 0) == 0;
            })) << "a row no check covers";
            continue;
        }
        ++checked;
        outcome out = connect(found->second);
        check_lines(out.received, quoted(row.cells[1]));
        EXPECT_EQ(std::to_string(out.exit_code), row.cells[2]);
    }
    EXPECT_EQ(checked, checks.size()) << "a check whose row is gone";

    std::vector<table_row> refusals = table(doc, "| init line | the host sees |");
    ASSERT_GE(refusals.size(), 7u);
    for (const table_row& row : refusals) {
        ASSERT_EQ(row.cells.size(), 2u);
        SCOPED_TRACE(row.cells[0]);
        bool fails = row.cells[0].find("`Initialize` fails") != std::string::npos;
        // The escapes stand in the line as the host sends them; the proxy decodes them.
        std::string line = quoted(row.cells[0]).at(0) + "\r\n";
        outcome out = connect({fails ? "fail api 7 E_FAIL" : connects, line});
        check_lines(out.received, quoted(row.cells[1]));
        EXPECT_EQ(out.exit_code, 0);
    }
}

} // namespace
