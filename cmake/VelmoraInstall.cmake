# Install rules and the CMake package: find_package(velmora) gives the target
# velmora::velmora, as add_subdirectory does.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VELMORA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/velmora)

# DuckDB is no Debian package: its shared library goes beside ours, where the
# library's run path ($ORIGIN) finds it.
set_target_properties(velmora PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS velmora EXPORT velmoraTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
file(GLOB VELMORA_DUCKDB_FILES ${DUCKDB_LIBRARY} ${DUCKDB_LIBRARY}.*)
install(FILES ${VELMORA_DUCKDB_FILES} DESTINATION ${CMAKE_INSTALL_LIBDIR})

# The headers keep their paths (velmora/...), the generated schema headers
# theirs (pb_client/..., biz/msg/...), both below include/.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/velmora/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/velmora
  FILES_MATCHING PATTERN "*.hpp" PATTERN "*.h")
install(DIRECTORY ${VELMORA_PROTO_OUT}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.pb.h")

install(EXPORT velmoraTargets NAMESPACE velmora:: DESTINATION ${VELMORA_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/velmoraConfig.cmake.in
  ${PROJECT_BINARY_DIR}/velmoraConfig.cmake INSTALL_DESTINATION ${VELMORA_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/velmoraConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/velmoraConfig.cmake
  ${PROJECT_BINARY_DIR}/velmoraConfigVersion.cmake DESTINATION ${VELMORA_CMAKE_DIR})
