# Installing the runtime: the public headers, the static library, a CMake package config
# (find_package(quorvelind-runtime) gives quorvelind::quorvelind-runtime) and a pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QV_RUNTIME_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/quorvelind-runtime)

install(TARGETS quorvelind-runtime EXPORT quorvelind-runtime-targets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT quorvelind-runtime)
install(DIRECTORY ${QV_RUNTIME_DIR}/include/quorvelind DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT quorvelind-runtime
        FILES_MATCHING PATTERN "*.h")
install(EXPORT quorvelind-runtime-targets NAMESPACE quorvelind:: DESTINATION ${QV_RUNTIME_CMAKE_DIR}
        FILE quorvelind-runtime-targets.cmake COMPONENT quorvelind-runtime)

configure_package_config_file(${QV_RUNTIME_DIR}/cmake/quorvelind-runtime-config.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/quorvelind-runtime-config.cmake
                              INSTALL_DESTINATION ${QV_RUNTIME_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/quorvelind-runtime-config-version.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/quorvelind-runtime-config.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/quorvelind-runtime-config-version.cmake
        DESTINATION ${QV_RUNTIME_CMAKE_DIR} COMPONENT quorvelind-runtime)

# pkg-config paths are relative to the .pc file, so that the tree can be installed under any prefix.
file(RELATIVE_PATH QV_PC_PREFIX_FROM_PCFILEDIR /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
configure_file(${QV_RUNTIME_DIR}/cmake/quorvelind-runtime.pc.in
               ${CMAKE_CURRENT_BINARY_DIR}/quorvelind-runtime.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/quorvelind-runtime.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT quorvelind-runtime)
