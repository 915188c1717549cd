# Warnings are errors on every target.
add_compile_options(-Wall -Wextra -Werror)
if(WIN32)
  # Debug information the system's debug-help library can read (it does not read DWARF 5),
  # and a static runtime so that no toolchain DLL is needed at run time.
  add_compile_options(-g -gdwarf-4)
  add_link_options(-static -static-libgcc -static-libstdc++)
  add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
endif()
if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
  # The x86 stack walk follows frame pointers (there is no unwind table for it to use).
  add_compile_options(-fno-omit-frame-pointer)
endif()
