#pragma once

#include "W/wide_text.h"

#include <cstdint>

namespace W {

// The system's text for an error code without its trailing line end, or "0x" + eight hex
// digits when the system has none.
wide_text system_error_text(std::uint32_t code);

} // namespace W
