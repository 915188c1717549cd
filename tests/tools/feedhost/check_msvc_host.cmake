# Compiles msvc_host.c for the Microsoft toolchain (clang's MSVC target: that ABI, its symbol
# names, COFF objects), links it with lld-link against the Microsoft-format import library of
# feedhost and an import library for the few kernel32 functions it calls (made the same way),
# and runs it under Wine with the test build of the proxy.
#   cmake -DCLANG= -DLLD_LINK= -DDLLTOOL= -DWIDTH=<64|32> -DSOURCE=<msvc_host.c> -DINCLUDE=<dir>
#         -DLIB=<feedhost .lib> -DDLL=<feedhost DLL> -DPROXY=<proxy> -DRUNNER=<wine-run>
#         -DWORK=<scratch dir> -P check_msvc_host.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
function(run what)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK} RESULT_VARIABLE failed
    OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(failed)
    message(FATAL_ERROR "${what} failed:\n${out}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

if(WIDTH EQUAL 64)
  set(target x86_64-pc-windows-msvc)
  set(machine x64)
  set(dlltool_machine i386:x86-64)
  set(kernel32 "ExitProcess\nGetEnvironmentVariableA\nGetStdHandle\nWriteFile\n")
else()
  set(target i686-pc-windows-msvc)
  set(machine x86)
  set(dlltool_machine i386)
  # __stdcall names carry their argument bytes; the DLL's names do not (-k).
  set(kernel32 "ExitProcess@4\nGetEnvironmentVariableA@12\nGetStdHandle@4\nWriteFile@20\n")
endif()
file(WRITE ${WORK}/kernel32.def "LIBRARY kernel32.dll\nEXPORTS\n${kernel32}")
run("the kernel32 import library" ${DLLTOOL} -m ${dlltool_machine} -k -d kernel32.def
  -l kernel32.lib)
run("compiling" ${CLANG} --target=${target} -nostdlibinc -O1 -Wall -Wextra -Werror
  -I${INCLUDE} -c ${SOURCE} -o host.obj)
run("linking" ${LLD_LINK} /nologo /machine:${machine} /subsystem:console /entry:host_main
  /nodefaultlib /out:host.exe host.obj ${LIB} kernel32.lib)
file(COPY ${DLL} DESTINATION ${WORK})
run("running the host" ${CMAKE_COMMAND} -E env FEEDHOST_TEST_PROXY=Z:${PROXY}
  ${RUNNER} ${WORK}/host.exe)
string(REPLACE "\r\n" "\n" output "${output}")
set(expected "up\nimage 'X' warning 'Opening' { }\nupdate 'X' { 'BID'='1.5' 'ASK'='1.6' }\n"
  "down\nthe proxy ended the connection (the proxy ended with exit code 0)\n")
string(CONCAT expected ${expected})
if(NOT output STREQUAL expected)
  message(FATAL_ERROR "the host printed:\n${output}\ninstead of:\n${expected}")
endif()
