// What a server in its own process does that a DLL cannot: refuse incoming calls for a while (its
// message filter answers "retry later", as a desktop server showing a modal window does), block
// inside a call, or end its process inside one.
#pragma once

#include "sim/scenario.h"

namespace SIM {

// Registers the server's message filter on the calling (apartment) thread.
void install_message_filter();

// Applies the scenario's server faults that name call `nth` of `t`; called inside the call.
void apply_faults(const scenario& script, target t, int nth);

} // namespace SIM
