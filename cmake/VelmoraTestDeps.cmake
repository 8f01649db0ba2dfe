# What the tests, the stand-ins and the benchmarks need beyond the library's own
# dependencies; looked for only when those are built.
if(VELMORA_BUILD_TESTS OR VELMORA_BUILD_BENCH)
  find_package(GTest REQUIRED)
  # The HTTP stand-ins; its defines must match how the package was built.
  velmora_pkg_target(HTTPLIB cpp-httplib)
endif()
if(VELMORA_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
