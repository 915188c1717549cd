#pragma once

// Runs a program as a child the way its users do (a command line, standard input, output and
// error) and collects what it left: the one way the tests start the programs they check.

#include <optional>
#include <string>

namespace CHILD {

// What one of the child's output streams is connected to.
enum class capture {
    none,      // no handle: the child has no such stream
    pipe,      // a pipe read while the child runs
    unread,    // a pipe nobody reads until the child has ended: what fit in its buffer
    broken,    // a pipe whose read end is closed at once, so that the child's writes fail
    file,      // a temporary file read once the child has ended: under Wine the child's first
               // window starts the desktop process, which inherits every inheritable handle and
               // would keep a pipe open for good
    to_output, // standard error only: the same handle as standard output, text in `output`
};

struct options {
    std::wstring program;   // path of the executable
    std::wstring arguments; // after the quoted program on the command line
    std::wstring directory; // working directory; empty: this process's
    // A CREATE_UNICODE_ENVIRONMENT block; null: this process's environment.
    const wchar_t* environment = nullptr;
    // Written to a standard input pipe, which is then closed; none: no standard input.
    std::optional<std::string> input;
    capture output = capture::pipe;
    capture errors = capture::pipe;
    // A safeguard against a hung child (it is then terminated), not a speed limit. Piped output
    // is read to its end first, so a child that hangs with such a pipe open is not reached by it.
    unsigned timeout_ms = 120000;
};

struct run {
    bool started = false;
    bool ended = false;  // false: it had to be terminated after options::timeout_ms
    long exit_code = -1; // as GetExitCodeProcess says, read as signed
    std::string output, errors;
};

// Runs the child to its end. A child that cannot be started (or does not end) adds a test
// failure that names it.
run start_and_wait(const options& o);

// The directory of this test program (where the build puts every program), followed by `file`.
std::wstring beside_this_program(const wchar_t* file);

} // namespace CHILD
