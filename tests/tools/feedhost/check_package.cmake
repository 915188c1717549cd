# Installs this build into a fresh prefix, builds the package host against it with this build's
# toolchain and runs it under Wine with the test build of the proxy.
#   cmake -DBUILD=<build dir> -DHOST=<host source> -DWORK=<scratch dir> -DTOOLCHAIN=<file>
#         -DRUNNER=<wine-run> -DPROXY=<proxy path> -DSUFFIX=<"" or -64> -DPDB=<ON when the build
#         writes .pdb files> -P check_package.cmake
file(REMOVE_RECURSE ${WORK})
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(failed)
    message(FATAL_ERROR "${what} failed:\n${out}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

run("install" ${CMAKE_COMMAND} --install ${BUILD} --prefix ${WORK}/prefix)
set(files include/feedhost.h lib/cmake/feedhost/feedhost-config.cmake bin/feedsrv${SUFFIX}.exe
  bin/feedhost${SUFFIX}.dll lib/feedhost${SUFFIX}.lib)
if(PDB)
  list(APPEND files bin/feedsrv${SUFFIX}.pdb bin/feedhost${SUFFIX}.pdb)
endif()
foreach(file IN LISTS files)
  if(NOT EXISTS ${WORK}/prefix/${file})
    message(FATAL_ERROR "the install lacks ${file}")
  endif()
endforeach()
run("configuring the host" ${CMAKE_COMMAND} -S ${HOST} -B ${WORK}/build -G Ninja
  -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_PREFIX_PATH=${WORK}/prefix
  -DCMAKE_BUILD_TYPE=Release)
run("building the host" ${CMAKE_COMMAND} --build ${WORK}/build)
run("running the host" ${RUNNER} ${WORK}/build/package_host.exe Z:${PROXY})
string(REPLACE "\r\n" "\n" output "${output}")
set(expected "up\nimage X warning 'Opening'\nupdate X BID=1.5 ASK=1.6\ndown\nexit code 0\n")
if(NOT output STREQUAL expected)
  message(FATAL_ERROR "the host printed:\n${output}\ninstead of:\n${expected}")
endif()

# Without its DLL the host cannot start; wine-run shows Wine's line that names the DLL.
file(GLOB dlls ${WORK}/build/feedhost*.dll)
file(REMOVE ${dlls})
execute_process(COMMAND ${RUNNER} ${WORK}/build/package_host.exe Z:${PROXY}
  RESULT_VARIABLE code OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(code EQUAL 0 OR NOT output MATCHES "feedhost(-64)?\\.dll[^\n]* not found")
  message(FATAL_ERROR "without its DLL the host ended with ${code} and printed:\n${output}")
endif()
