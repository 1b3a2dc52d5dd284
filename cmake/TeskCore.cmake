# Every folder under tools/tesk-core/src/ is one module of the indexer's core library: its *.cpp files form the
# static library tesk_core_<name>, and its tests/*.cpp files form the test program test_core_<name>.

set(TESK_CORE_ROOT ${CMAKE_SOURCE_DIR}/tools/tesk-core)

function(tesk_core_module name)
  cmake_parse_arguments(M "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(tesk_core_${name} STATIC ${srcs})
  target_include_directories(tesk_core_${name} PUBLIC ${TESK_CORE_ROOT}/src)
  foreach(dep IN LISTS M_DEPS)
    target_link_libraries(tesk_core_${name} PUBLIC tesk_core_${dep})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY TESK_CORE_MODULES tesk_core_${name})
endfunction()

# tesk_core_tests(name [DEPS target...]): the module's tests, linked with the module and the named targets.
function(tesk_core_tests name)
  if(NOT TESK_TESTS)
    return()
  endif()
  cmake_parse_arguments(M "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_core_${name} ${srcs})
  target_link_libraries(test_core_${name} PRIVATE tesk_core_${name} GTest::gtest_main GTest::gmock ${M_DEPS})
  target_compile_definitions(test_core_${name} PRIVATE TESK_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(test_core_${name} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 600)
endfunction()
