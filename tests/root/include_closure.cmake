# Lists the headers that a file including only the package root pulls in (the
# compiler's -M output, with that file's own compile command) and fails on any
# header of the local data cache or of a C library the shared library links.
#   cmake -DBUILD_DIR=<build> -DSOURCE=<file> [-DPRIVATE_LIBS=<a|b|...>] -P include_closure.cmake
# PRIVATE_LIBS, the libraries the shared library links privately, must each
# have a row below, so that a newly linked library cannot go unchecked. With
# -DPROBE=ON each row's header is force-included in turn and must be caught.
cmake_minimum_required(VERSION 3.25)

# The library as linked, the path by which its headers show in the listing,
# and a header of it to probe with.
set(rows
  "datacache|velmora/datacache/|velmora/datacache/data_cache.hpp"
  "PkgConfig::CURL|curl/|curl/curl.h"
  "PkgConfig::UUID|uuid/uuid.h|uuid/uuid.h"
  "PkgConfig::ZMQ|zmq.h|zmq.h"
  "PkgConfig::HIREDIS|hiredis/|hiredis/hiredis.h"
  "PkgConfig::PQ|libpq-fe.h|libpq-fe.h"
  "PkgConfig::MARIADB|mysql.h|mysql.h"
  "PkgConfig::SQLITE3|sqlite3.h|sqlite3.h"
  "PkgConfig::SSH|libssh/|libssh/libssh.h"
  "duckdb|duckdb.h|duckdb.h")
# Linked privately but harmless in a public header.
set(allowed_private "Threads::Threads")

set(checked "")
foreach(row IN LISTS rows)
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 lib)
  list(APPEND checked "${lib}")
endforeach()
if(DEFINED PRIVATE_LIBS)
  string(REPLACE "|" ";" private_libs "${PRIVATE_LIBS}")
  if(private_libs STREQUAL "")
    message(FATAL_ERROR "no privately linked library was handed in")
  endif()
  foreach(lib IN LISTS private_libs)
    if(NOT lib IN_LIST checked AND NOT lib IN_LIST allowed_private)
      message(FATAL_ERROR "the library links ${lib}, which has no row in ${CMAKE_CURRENT_LIST_FILE}")
    endif()
  endforeach()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/compile_command.cmake)
find_compile_command("${SOURCE}" "${BUILD_DIR}")

# The listing of SOURCE's includes, with `extra` force-included first.
function(list_includes out extra)
  set(include_args "")
  if(NOT extra STREQUAL "")
    set(include_args -include "${extra}")
  endif()
  execute_process(COMMAND ${compile_args} ${include_args} -M "${SOURCE}" WORKING_DIRECTORY "${compile_dir}"
                  OUTPUT_VARIABLE deps ERROR_VARIABLE errors RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "listing the includes failed: ${errors}")
  endif()
  if(NOT deps MATCHES "velmora/velmora/velmora.hpp")
    message(FATAL_ERROR "the listing lacks the facade header:\n${deps}")
  endif()
  set(${out} "${deps}" PARENT_SCOPE)
endfunction()

# The first banned header path in `deps`, or "" when there is none. A path
# matches from a folder boundary on, so that velmora/core/uuid.hpp is not uuid's.
function(find_banned out deps)
  set(found "")
  foreach(row IN LISTS rows)
    string(REPLACE "|" ";" row "${row}")
    list(GET row 1 path)
    string(REPLACE "." "\\." pattern "${path}")
    if(NOT path MATCHES "/$")
      string(APPEND pattern "([ \\\\\n]|$)")
    endif()
    if(deps MATCHES "(^|[ /])${pattern}")
      set(found "${path}")
      break()
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

if(PROBE)
  foreach(row IN LISTS rows)
    string(REPLACE "|" ";" row "${row}")
    list(GET row 1 path)
    list(GET row 2 header)
    list_includes(deps "${header}")
    find_banned(found "${deps}")
    if(NOT found STREQUAL path)
      message(FATAL_ERROR "with ${header} included the check found '${found}', not ${path}")
    endif()
  endforeach()
  list(LENGTH rows probed)
  message(STATUS "the include-closure check catches each of its ${probed} header paths")
  return()
endif()

list_includes(deps "")
find_banned(found "${deps}")
if(NOT found STREQUAL "")
  message(FATAL_ERROR "the package root pulls in ${found}")
endif()
message(STATUS "the package root's include closure is clean")
