# kv_subsystem(<name> DEPENDS <libs...>)
# Builds every .cpp of the calling directory and its sub-folders into the
# static library kv_<name>.
function(kv_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(kv_${name} STATIC ${srcs})
  target_include_directories(kv_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(kv_${name} PUBLIC ${ARG_DEPENDS} Threads::Threads)
  # Parsing these headers is most of a small file's compile time. <string>
  # and <mutex> stay out: through a precompiled header GCC 12 reports false
  # array-bounds warnings in their inlined code.
  if(KV_PCH)
    target_precompile_headers(kv_${name} PRIVATE
      <algorithm> <atomic> <cmath> <cstdint> <cstdio> <cstring> <functional>
      <map> <memory> <unordered_map> <vector>)
  endif()
endfunction()

# kv_subsystem_tests(<name> DEPENDS <libs...>)
# One test program per subsystem from every test_*.cpp beside it; each
# GoogleTest case becomes a CTest test labelled with the subsystem.
function(kv_subsystem_tests name)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(kv_${name}_tests ${srcs})
  target_link_libraries(kv_${name}_tests PRIVATE kv_${name} ${ARG_DEPENDS}
                        GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(kv_${name}_tests PRIVATE
    KV_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
    KV_TEST_TOOLS_DIR="${PROJECT_SOURCE_DIR}/tests/tools")
  # Test code does little work of its own, and under the sanitizers its
  # optimisation costs more build time than it saves run time. Unoptimised,
  # the precompiled test framework also escapes GCC 12's false array-bounds
  # warnings.
  if(KV_SANITIZE)
    target_compile_options(kv_${name}_tests PRIVATE -O0)
    if(KV_PCH)
      target_precompile_headers(kv_${name}_tests PRIVATE
        <gtest/gtest.h> <algorithm> <cmath> <cstdio> <memory> <string> <vector>)
    endif()
  endif()
  gtest_discover_tests(kv_${name}_tests
    PROPERTIES LABELS ${name}
    DISCOVERY_TIMEOUT 60)
endfunction()
