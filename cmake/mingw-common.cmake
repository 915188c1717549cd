# What both Windows cross builds share (the toolchain files set `triplet` first): the target
# system, the mingw-w64 headers and libraries of that triplet, and the programs of the build run
# under Wine in the project's own prefix (scripts/wine-run picks the loader by the program's
# machine).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_RC_COMPILER ${triplet}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
