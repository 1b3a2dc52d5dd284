# Every folder under tools/tesk-markwell/src/ is one module of the tag library: its *.cpp files form the
# static library markwell_<name>, and its tests/*.cpp files form the test program test_<name>.

set(MARKWELL_ROOT ${CMAKE_SOURCE_DIR}/tools/tesk-markwell)

function(markwell_module name)
  cmake_parse_arguments(M "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(markwell_${name} STATIC ${srcs})
  target_include_directories(markwell_${name} PUBLIC ${MARKWELL_ROOT}/src ${MARKWELL_ROOT}/include)
  foreach(dep IN LISTS M_DEPS)
    target_link_libraries(markwell_${name} PUBLIC markwell_${dep})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY MARKWELL_MODULES markwell_${name})
endfunction()

# markwell_tests(name [DEPS module...]): the module's tests, linked with the module, the named modules and the
# shared test support.
function(markwell_tests name)
  if(NOT TESK_TESTS)
    return()
  endif()
  cmake_parse_arguments(M "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${name} ${srcs})
  target_link_libraries(test_${name} PRIVATE markwell_${name} markwell_testsupport GTest::gtest_main GTest::gmock)
  foreach(dep IN LISTS M_DEPS)
    target_link_libraries(test_${name} PRIVATE markwell_${dep})
  endforeach()
  target_compile_definitions(test_${name} PRIVATE TESK_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 600)
endfunction()
