# Installs this build into a fresh prefix, builds the package host against it with this build's
# toolchain and runs it under Wine with the test build of the proxy.
#   cmake -DBUILD=<build dir> -DHOST=<host source> -DWORK=<scratch dir> -DTOOLCHAIN=<file>
#         -DRUNNER=<wine-run> -DPROXY=<proxy path> -P check_package.cmake
file(REMOVE_RECURSE ${WORK})
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(failed)
    message(FATAL_ERROR "${what} failed:\n${out}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

run("install" ${CMAKE_COMMAND} --install ${BUILD} --prefix ${WORK}/prefix)
foreach(file include/feedhost.h lib/cmake/feedhost/feedhost-config.cmake)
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
