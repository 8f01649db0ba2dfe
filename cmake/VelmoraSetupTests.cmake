# Tests of the build and the set-up commands, run by ctest like the others.
# Their work folders live in the build tree (or /tmp) and are made afresh.
set(VELMORA_PACKAGING_WORK ${PROJECT_BINARY_DIR}/packaging)
if(NOT VELMORA_PRESET)
  set(VELMORA_PRESET dev)
endif()

add_test(NAME packaging.installed_consumer
  COMMAND ${PROJECT_SOURCE_DIR}/tests/consumer/run ${PROJECT_BINARY_DIR}
          ${VELMORA_PACKAGING_WORK}/consumer -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
          -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER} -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER})
add_test(NAME packaging.reconfigure_unchanged
  COMMAND ${PROJECT_SOURCE_DIR}/tests/packaging/reconfigure ${PROJECT_SOURCE_DIR}
          ${VELMORA_PRESET} ${VELMORA_PACKAGING_WORK}/reconfigure)
if(VELMORA_CHECK_CLANG)
  add_test(NAME packaging.clang_library
    COMMAND ${PROJECT_SOURCE_DIR}/tests/packaging/clang_library ${PROJECT_SOURCE_DIR}
            ${VELMORA_PACKAGING_WORK}/clang)
  # Started first: it is the longest test.
  set_tests_properties(packaging.clang_library PROPERTIES PROCESSORS 4 TIMEOUT 1800 COST 10000)
endif()

# Servers of a state folder of its own, shared by two runs.
add_test(NAME services.leases COMMAND ${PROJECT_SOURCE_DIR}/tests/services/leases)

# The cache demonstration when its fetch fails.
if(VELMORA_BUILD_EXAMPLES)
  add_test(NAME examples.datacache_demo_failed_fetch
    COMMAND ${CMAKE_COMMAND} -DDEMO=$<TARGET_FILE:datacache_demo>
            -DWORK=${PROJECT_BINARY_DIR}/examples/datacache-demo-failed-fetch
            -P ${PROJECT_SOURCE_DIR}/tests/examples/datacache_demo_failed_fetch.cmake)
endif()
