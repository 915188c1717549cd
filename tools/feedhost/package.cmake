# `cmake --install` of a Windows build: the header, the DLL and its import libraries (GNU and
# Microsoft format), the proxy of the same width, their symbol files and a package, so that a
# host project says find_package(feedhost), links feedhost::feedhost and finds the proxy as
# feedhost::feedsrv. Both widths can share one prefix: each installs its own target file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(feedhost_width 64)
else()
  set(feedhost_width 32)
endif()
set(feedhost_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/feedhost)

install(TARGETS feedhost_c EXPORT feedhost_targets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS feedsrv EXPORT feedhost_targets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${feedhost_ms_lib} DESTINATION ${CMAKE_INSTALL_LIBDIR})
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # The PDB beside each image: fault reports name our functions only when it ships too.
  foreach(target feedhost_c feedsrv)
    install(FILES $<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>.pdb
      DESTINATION ${CMAKE_INSTALL_BINDIR})
  endforeach()
endif()
install(EXPORT feedhost_targets NAMESPACE feedhost::
  FILE feedhost-targets-${feedhost_width}.cmake DESTINATION ${feedhost_package_dir})
configure_package_config_file(${CMAKE_CURRENT_SOURCE_DIR}/feedhost-config.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/feedhost-config.cmake INSTALL_DESTINATION ${feedhost_package_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/feedhost-config-version.cmake
  VERSION 1.0 COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/feedhost-config.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/feedhost-config-version.cmake DESTINATION ${feedhost_package_dir})
