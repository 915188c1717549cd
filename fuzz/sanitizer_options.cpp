// Address-sanitizer settings built into every fuzz target. Freed memory is held back (quarantined)
// so that a late use is caught; by default 256 MiB of it, which each input's fresh allocations
// then touch anew: page faults took a quarter of the time. An input's memory lives for that input
// only, and 16 MiB holds far more than one input frees.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=16";
}
