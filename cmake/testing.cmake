# cv_add_gtest(<name> SOURCES <files...> LIBS <targets...>)
# Natively every test case becomes its own CTest entry; under Wine the whole executable is one
# entry, because starting a Windows process per case would cost more than the cases themselves.
# Both Windows builds run their tests: x64 under 64-bit Wine, x86 under 32-bit Wine.
include(GoogleTest)
function(cv_add_gtest name)
  cmake_parse_arguments(arg "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBS} GTest::gtest_main GTest::gmock)
  if(NOT WIN32)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
  else()
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  endif()
endfunction()
