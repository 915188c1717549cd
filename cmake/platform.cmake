# How the Windows builds compile and link: the run-time, the symbols, the frame pointers. The
# project's warning settings are in the top-level CMakeLists.txt.
# Programs and DLLs say their width in their file names: "name-64" on x64, "name" on x86.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(cv_width_suffix -64)
else()
  set(cv_width_suffix "")
endif()
function(cv_width_name target base)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${base}${cv_width_suffix})
endfunction()

if(WIN32)
  add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
  # A static run-time, so that no toolchain DLL is needed at run time.
  add_link_options(-static)
endif()
if(WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # Symbols in a PDB beside each program and DLL, named after it; the image records that file
  # name only, not the build's path (the system's debug-help library looks beside the image).
  add_compile_options(-g -gcodeview)
  add_link_options(-g -Wl,--pdb= -Wl,--Xlink=-pdbaltpath:%_PDB%)
  # The run-time's libraries bring DWARF, which the linker would copy into the image: strip it
  # once the PDB is written.
  find_program(CV_OBJCOPY NAMES llvm-objcopy-14 llvm-objcopy REQUIRED)
  foreach(rule CMAKE_C_LINK_EXECUTABLE CMAKE_CXX_LINK_EXECUTABLE CMAKE_C_CREATE_SHARED_LIBRARY
               CMAKE_CXX_CREATE_SHARED_LIBRARY CMAKE_C_CREATE_SHARED_MODULE
               CMAKE_CXX_CREATE_SHARED_MODULE)
    list(APPEND ${rule} "${CV_OBJCOPY} --strip-debug <TARGET>")
  endforeach()
elseif(WIN32)
  # DWARF 4, which Wine's debug-help library reads (not DWARF 5, nor the system's on Windows).
  add_compile_options(-g -gdwarf-4)
  add_link_options(-static-libgcc -static-libstdc++)
endif()
if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
  # The x86 stack walk follows frame pointers (there is no unwind table for it to use).
  add_compile_options(-fno-omit-frame-pointer)
endif()
