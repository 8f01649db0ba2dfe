# The cache demonstration against a warehouse that is not there: the key line
# (after the opening line) is out before the fetch, which ends with a message and status 1, not an abort.
# Run as: cmake -DDEMO=<program> -DWORK=<empty folder to use> -P <this file>
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env
          VELMORA_DEMO_SR_HOST=127.0.0.1 VELMORA_DEMO_SR_PORT=1 VELMORA_DEMO_SR_HTTP_PORT=1
          VELMORA_DEMO_PG_HOST=127.0.0.1 VELMORA_DEMO_PG_PORT=1
          VELMORA_DEMO_DATA_DIR=${WORK}/factors
          ${DEMO}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
file(REMOVE_RECURSE ${WORK})
if(NOT status STREQUAL "1")
  message(FATAL_ERROR "status ${status}, not 1\nstdout:\n${out}\nstderr:\n${err}")
endif()
if(NOT out MATCHES "(^|\n)\\[\\]\n")
  message(FATAL_ERROR "the key line is not on stdout:\n${out}")
endif()
if(NOT err MATCHES "datacache_demo: [^\n]+")
  message(FATAL_ERROR "no message on stderr:\n${err}")
endif()
