# Compiles the usage block of each header below (the first run of lines
# indented "//   " in its top comment) with the compile command of SOURCE, in
# namespace usage::at_<path below velmora/, "/" as "_">, so
# that an example a reader copies from a header does compile. "..." stands for
# code left out and is dropped, unless it is a catch-all "(...)". Lines starting
# with "#include" are placed before the code.
#   cmake -DBUILD_DIR=<build> -DSOURCE=<file> -P usage_comments.cmake
cmake_minimum_required(VERSION 3.25)

set(headers
  velmora/velmora.hpp
  velmora/velmora/velmora.hpp
  velmora/velmora/cron_task.hpp
  velmora/dbo/database/filters.hpp
  velmora/dbo/redis_stream.hpp
  velmora/qorin/client_sdk/base_strategy.hpp
  velmora/qorin/client_sdk/setting.hpp
  velmora/core/pull_range.hpp
  velmora/utils/monitor/base.hpp
  velmora/utils/logger.hpp
  velmora/utils/timer.hpp)

include(${CMAKE_CURRENT_LIST_DIR}/compile_command.cmake)
find_compile_command("${SOURCE}" "${BUILD_DIR}")
get_filename_component(root "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)

set(includes "#include \"tests/root/usage_context.hpp\"\n")
set(bodies "")
foreach(header IN LISTS headers)
  file(STRINGS "${root}/${header}" lines ENCODING UTF-8)
  set(code "")
  set(in_block FALSE)
  foreach(line IN LISTS lines)
    if(line MATCHES "^#pragma once")
      break()
    elseif(line MATCHES "^//   (.*)$")
      set(in_block TRUE)
      set(text "${CMAKE_MATCH_1}")
      if(text MATCHES "^#include")
        string(APPEND includes "${text}\n")
      else()
        string(REGEX REPLACE "([^(])\\.\\.\\." "\\1" text "${text}")
        string(APPEND code "    ${text}\n")
      endif()
    elseif(in_block)
      break()
    endif()
  endforeach()
  if(code STREQUAL "")
    message(FATAL_ERROR "${header} has no usage block")
  endif()
  string(REGEX REPLACE "^velmora/(.*)\\.hpp$" "\\1" stem "${header}")
  string(REPLACE "/" "_" stem "at_${stem}")
  string(APPEND includes "#include \"${header}\"\n")
  string(APPEND bodies "// ${header}\nnamespace usage::${stem} {\n"
                       "[[maybe_unused]] void block() {\n${code}}\n}  // namespace usage::${stem}\n")
endforeach()

get_filename_component(generated "${BUILD_DIR}/usage_comments.cpp" ABSOLUTE)
file(WRITE "${generated}" "${includes}\n${bodies}")
execute_process(COMMAND ${compile_args} -fsyntax-only -w "${generated}"
                WORKING_DIRECTORY "${compile_dir}" ERROR_VARIABLE errors RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "a usage comment does not compile (see ${generated}):\n${errors}")
endif()
list(LENGTH headers count)
message(STATUS "the usage comments of ${count} headers compile")
