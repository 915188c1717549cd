# The compilers of a cross build with clang (a toolchain file includes it after mingw-common.cmake):
# clang and its linker lld against the mingw-w64 run-time of the posix-thread GCC packages
# (GoogleTest needs std::mutex). clang writes the programs' symbols as CodeView and lld gathers
# them into a PDB beside each program: the form the system's debug-help library reads on Windows.
set(gcc_dir /usr/lib/gcc/${triplet}/12-posix)
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_ASM_COMPILER clang-14)
foreach(lang C CXX ASM)
  set(CMAKE_${lang}_COMPILER_TARGET ${triplet})
endforeach()
find_program(CMAKE_OBJDUMP ${triplet}-objdump) # the import-table checks read its format
# That run-time's C++ library (clang would not find its folders), with its posix thread model,
# and its start files (-B): on x86, where C++ exceptions unwind by DWARF tables, its crtbegin.o
# registers the program's tables with the unwinder; the stand-in that clang finds otherwise does
# not, and every throw would end in std::terminate.
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${gcc_dir}/include/c++ ${gcc_dir}/include/c++/${triplet}
                                           ${gcc_dir}/include/c++/backward)
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-fuse-ld=lld -B${gcc_dir} -L${gcc_dir} -lpthread")
endforeach()
