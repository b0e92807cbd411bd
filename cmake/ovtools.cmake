# Every C++ unit test executable; the sanitizer build builds only these and what they need.
add_custom_target(ovtools_unit_tests)

# ovtools_add_test(<name> [NEEDS_FRONTEND] SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable; its cases are registered with CTest one by one. A test that reads
# the built front end is left out of the sanitizer build, which does not build the front end.
function(ovtools_add_test name)
  cmake_parse_arguments(T "NEEDS_FRONTEND" "" "SOURCES;LIBS" ${ARGN})
  if(T_NEEDS_FRONTEND AND OVTOOLS_SANITIZE)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30)
  add_dependencies(ovtools_unit_tests ${name})
endfunction()
