# Cross build for Windows with the posix-thread mingw-w64 compilers (GoogleTest needs std::mutex).
# The x86 build stays with GCC and DWARF symbols: with clang, lld and a PDB it builds and runs
# (mingw-clang.cmake), but Wine's debug-help library cannot walk such an x86 stack, so its reports
# could not be tested here. Its frame-data reader takes the first of a function's overlapping
# entries (the one for the first instruction), evaluates `a b -` as b - a (every program lld
# writes finds the caller's frame pointer that way), and answers an address without an entry as
# unwound without moving; its reading of lld's .eh_frame, where members of archives follow the
# run-time's terminator, finds nothing either. The frame-pointer walk that DWARF images get works.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(triplet i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
set(CMAKE_C_COMPILER ${triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triplet}-g++-posix)
