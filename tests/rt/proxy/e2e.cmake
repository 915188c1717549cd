# End-to-end tests: the test build of the server through the real hand-over, driven by feedcat's
# host library. Included by CMakeLists.txt on Windows only.
file(GLOB e2e_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/e2e_*_test.cpp)
cv_add_gtest(proxy_e2e_tests SOURCES ${e2e_sources} LIBS host)
add_dependencies(proxy_e2e_tests feedsrv_test)
