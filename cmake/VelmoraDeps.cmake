# Finds what the library needs; all of it comes from Debian packages except
# DuckDB, which scripts/bootstrap unpacks into third_party/duckdb. What only the
# tests and benchmarks need is looked for in VelmoraTestDeps.cmake.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Protobuf 3.21 REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(Eigen3 REQUIRED NO_MODULE)
find_package(date REQUIRED)

# An imported target PkgConfig::<prefix> for a pkg-config module, built from the
# module's flags by us rather than by FindPkgConfig: FindPkgConfig takes an
# "-isystem DIR" pair (libzmq's, through its krb5 dependency) as an include
# folder on the first configure and as a compile option on later ones, so every
# re-configure would change the compile commands and rebuild the tree.
function(velmora_pkg_target prefix module)
  if(NOT TARGET PkgConfig::${prefix})
    pkg_check_modules(${prefix} REQUIRED ${module})
    set(includes ${${prefix}_INCLUDE_DIRS})
    set(options "")
    set(take_next FALSE)
    foreach(flag IN LISTS ${prefix}_CFLAGS_OTHER)
      if(take_next)
        list(APPEND includes ${flag})
        set(take_next FALSE)
      elseif(flag STREQUAL "-isystem")
        set(take_next TRUE)
      elseif(flag MATCHES "^-isystem(.+)$")
        list(APPEND includes ${CMAKE_MATCH_1})
      else()
        list(APPEND options ${flag})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES includes)
    add_library(PkgConfig::${prefix} INTERFACE IMPORTED)
    set_target_properties(PkgConfig::${prefix} PROPERTIES
      INTERFACE_INCLUDE_DIRECTORIES "${includes}"
      INTERFACE_COMPILE_OPTIONS "${options}"
      INTERFACE_LINK_LIBRARIES "${${prefix}_LINK_LIBRARIES}"
      INTERFACE_LINK_OPTIONS "${${prefix}_LDFLAGS_OTHER}")
  endif()
endfunction()

velmora_pkg_target(ZMQ libzmq)
velmora_pkg_target(HIREDIS hiredis)
velmora_pkg_target(PQ libpq)
velmora_pkg_target(MARIADB libmariadb)
velmora_pkg_target(SQLITE3 sqlite3)
velmora_pkg_target(CURL libcurl)
velmora_pkg_target(SSH libssh)
velmora_pkg_target(UUID uuid)

set(VELMORA_DUCKDB_DIR "${CMAKE_CURRENT_SOURCE_DIR}/third_party/duckdb" CACHE PATH "DuckDB (libduckdb.so + duckdb.h)")
find_library(DUCKDB_LIBRARY duckdb PATHS ${VELMORA_DUCKDB_DIR}/lib NO_DEFAULT_PATH)
find_path(DUCKDB_INCLUDE_DIR duckdb.h PATHS ${VELMORA_DUCKDB_DIR}/include NO_DEFAULT_PATH)
if(NOT DUCKDB_LIBRARY OR NOT DUCKDB_INCLUDE_DIR)
  message(FATAL_ERROR "DuckDB not found in ${VELMORA_DUCKDB_DIR}: run scripts/bootstrap first")
endif()
if(NOT TARGET duckdb)
  add_library(duckdb SHARED IMPORTED)
  set_target_properties(duckdb PROPERTIES
    IMPORTED_LOCATION ${DUCKDB_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${DUCKDB_INCLUDE_DIR})
endif()
