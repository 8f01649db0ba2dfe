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

# The public headers (VelmoraPublicHeaders.cmake says which) keep their paths
# below include/ (velmora/...); internal headers are not installed. The
# generated schema headers go beside their .proto files
# (velmora/protos/pb_client/..., velmora/protos/biz/msg/...), and that folder
# is an include directory of the package, so that they are still included as
# "pb_client/client.pb.h" without taking those names at the top.
include(VelmoraPublicHeaders)
foreach(header IN LISTS VELMORA_PUBLIC_HEADERS)
  get_filename_component(header_dir ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${header_dir})
endforeach()
set(VELMORA_INSTALL_PROTO_DIR ${CMAKE_INSTALL_INCLUDEDIR}/velmora/protos)
install(DIRECTORY ${VELMORA_PROTO_OUT}/ DESTINATION ${VELMORA_INSTALL_PROTO_DIR}
  FILES_MATCHING PATTERN "*.pb.h")
target_include_directories(velmora PUBLIC $<INSTALL_INTERFACE:${VELMORA_INSTALL_PROTO_DIR}>)

install(EXPORT velmoraTargets NAMESPACE velmora:: DESTINATION ${VELMORA_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/velmoraConfig.cmake.in
  ${PROJECT_BINARY_DIR}/velmoraConfig.cmake INSTALL_DESTINATION ${VELMORA_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/velmoraConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/velmoraConfig.cmake
  ${PROJECT_BINARY_DIR}/velmoraConfigVersion.cmake DESTINATION ${VELMORA_CMAKE_DIR})
