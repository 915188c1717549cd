#pragma once

// Where the proxy server reports a broken invariant: "OUCH at rt/proxy/server:<site>". Hosts and
// their tests match these texts byte for byte, so the numbers are fixed names, not line numbers.
namespace server_site {

inline constexpr const wchar_t* source = L"rt/proxy/server";

enum : int {
    greeting_too_long = 324,      // the greeting line would not fit its buffer
    unsupported_consumer_1 = 524, // a provider called the consumer's first unsupported slot
    bad_start_state = 707,        // start returned a state other than 3, 4 or 5
    open_result_2 = 833,          // open_item returned 2
    bad_open_result = 835,        // open_item returned another unknown value
    close_result_2 = 858,         // close_item returned 2
    bad_close_result = 860,       // close_item returned another unknown value
    unsupported_consumer_2 = 929, // a provider called the consumer's second unsupported slot
    bad_tick_kind = 970,          // a tick that is neither an image nor an update
    bad_tick_level = 997,         // a tick level outside 0 to 4
    bad_feed_status = 1036,       // a feed status outside removed, down, up
};

} // namespace server_site
