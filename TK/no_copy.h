#pragma once

namespace TK {

// Empty base that makes a class neither copyable nor assignable.
class no_copy {
public:
    no_copy(const no_copy&) = delete;
    no_copy& operator=(const no_copy&) = delete;

protected:
    no_copy() = default;
    ~no_copy() = default;
};

} // namespace TK
