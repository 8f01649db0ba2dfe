# Lists the headers that a file including only the package root pulls in (the
# compiler's -M output, with that file's own compile command) and fails on any
# header of the local data cache or of a C library the shared library links,
# and on any internal header (one that cmake/VelmoraPublicHeaders.cmake does
# not list).
#   cmake -DBUILD_DIR=<build> -DSOURCE=<file> [-DPRIVATE_LIBS=<a|b|...>] -P include_closure.cmake
# PRIVATE_LIBS, the libraries the shared library links privately, must each
# have a row below, so that a newly linked library cannot go unchecked. With
# -DPROBE=ON each row's header, then an internal header, is force-included in
# turn and must be caught. With -DPUBLIC=ON the same listing is taken of all
# public headers together and of each program in EXAMPLES (a|b|...: sources
# compiled against the library as a host program is), and neither may reach an
# internal header or a C library's header.
cmake_minimum_required(VERSION 3.25)

get_filename_component(root "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
include(${root}/cmake/VelmoraPublicHeaders.cmake)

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

# The listing of `source`'s includes with the compile command `args` run in
# `dir`, with `extra` force-included first.
function(list_includes_of out source args dir extra)
  set(include_args "")
  if(NOT extra STREQUAL "")
    set(include_args -include "${extra}")
  endif()
  execute_process(COMMAND ${args} ${include_args} -M "${source}" WORKING_DIRECTORY "${dir}"
                  OUTPUT_VARIABLE deps ERROR_VARIABLE errors RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "listing the includes of ${source} failed: ${errors}")
  endif()
  set(${out} "${deps}" PARENT_SCOPE)
endfunction()

# The listing of SOURCE's includes, with `extra` force-included first.
function(list_includes out extra)
  list_includes_of(deps "${SOURCE}" "${compile_args}" "${compile_dir}" "${extra}")
  if(NOT deps MATCHES "velmora/velmora/velmora.hpp")
    message(FATAL_ERROR "the listing lacks the facade header:\n${deps}")
  endif()
  set(${out} "${deps}" PARENT_SCOPE)
endfunction()

# The internal headers in `deps`, as paths below the source tree
# (velmora/...), in listing order; empty when there are none.
function(find_internal out deps)
  string(REPLACE "\\\n" " " deps "${deps}")
  string(REGEX REPLACE "[ \t\r\n]+" ";" words "${deps}")
  set(found "")
  file(REAL_PATH "${root}" real_root)
  foreach(word IN LISTS words)
    # A listed path may hold ".." (an include folder such as tests/..).
    if(word MATCHES "/velmora/.*\\.(hpp|h)$")
      file(REAL_PATH "${word}" path)
      string(FIND "${path}" "${real_root}/velmora/" at)
      if(at EQUAL 0)
        file(RELATIVE_PATH header "${real_root}" "${path}")
        if(NOT header IN_LIST VELMORA_PUBLIC_HEADERS)
          list(APPEND found "${header}")
        endif()
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES found)
  set(${out} "${found}" PARENT_SCOPE)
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
  # The first internal header there is, whatever it holds.
  file(GLOB_RECURSE headers RELATIVE "${root}" "${root}/velmora/*.hpp")
  list(SORT headers)
  set(internal "")
  foreach(header IN LISTS headers)
    if(NOT header IN_LIST VELMORA_PUBLIC_HEADERS)
      set(internal "${header}")
      break()
    endif()
  endforeach()
  if(internal STREQUAL "")
    message(FATAL_ERROR "no internal header to probe with")
  endif()
  list_includes(deps "${internal}")
  find_internal(found "${deps}")
  if(NOT internal IN_LIST found)
    message(FATAL_ERROR "with ${internal} included the check found '${found}', not ${internal}")
  endif()
  list(LENGTH rows probed)
  message(STATUS "the include-closure check catches each of its ${probed} header paths "
                 "and the internal ${internal}")
  return()
endif()

if(PUBLIC)
  # Every public header in one file; the type-code tables (no `#pragma once`)
  # are expanded by their codec headers and cannot stand alone.
  set(code "")
  set(public "")
  foreach(header IN LISTS VELMORA_PUBLIC_HEADERS)
    file(STRINGS "${root}/${header}" once REGEX "^#pragma once")
    if(once)
      string(APPEND code "#include \"${header}\"\n")
      list(APPEND public "${header}")
    endif()
  endforeach()
  get_filename_component(generated "${BUILD_DIR}/public_headers.cpp" ABSOLUTE)
  file(WRITE "${generated}" "${code}")
  list_includes_of(deps "${generated}" "${compile_args}" "${compile_dir}" "")
  find_internal(found "${deps}")
  if(NOT found STREQUAL "")
    # Name the public headers that reach them.
    set(culprits "")
    foreach(header IN LISTS public)
      list_includes_of(one "${root}/${header}" "${compile_args};-x;c++" "${compile_dir}" "")
      find_internal(reached "${one}")
      if(NOT reached STREQUAL "")
        list(JOIN reached ", " reached)
        string(APPEND culprits "\n  ${header} -> ${reached}")
      endif()
    endforeach()
    message(FATAL_ERROR "public headers reach internal headers:${culprits}")
  endif()
  # The data cache is public; only the C libraries are out of bounds here.
  list(FILTER rows EXCLUDE REGEX "^datacache[|]")
  find_banned(found "${deps}")
  if(NOT found STREQUAL "")
    message(FATAL_ERROR "the public headers pull in ${found}")
  endif()
  string(REPLACE "|" ";" examples "${EXAMPLES}")
  foreach(example IN LISTS examples)
    find_compile_command("${example}" "${BUILD_DIR}")
    list_includes_of(deps "${example}" "${compile_args}" "${compile_dir}" "")
    find_internal(found "${deps}")
    if(NOT found STREQUAL "")
      list(JOIN found ", " found)
      message(FATAL_ERROR "${example} reaches internal headers: ${found}")
    endif()
  endforeach()
  list(LENGTH public headers)
  list(LENGTH examples programs)
  message(STATUS "the ${headers} public headers and ${programs} example programs reach no internal header")
  return()
endif()

list_includes(deps "")
find_banned(found "${deps}")
if(NOT found STREQUAL "")
  message(FATAL_ERROR "the package root pulls in ${found}")
endif()
find_internal(found "${deps}")
if(NOT found STREQUAL "")
  list(JOIN found ", " found)
  message(FATAL_ERROR "the package root pulls in internal headers: ${found}")
endif()
message(STATUS "the package root's include closure is clean")
