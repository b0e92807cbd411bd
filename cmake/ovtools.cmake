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
  # Under the sanitizers the cases also run together in one process: what one case leaves to the
  # next (work that keeps its owner alive, a race the cases before it set up) shows only there.
  if(OVTOOLS_SANITIZE)
    add_test(NAME ${name}_in_one_process COMMAND ${name})
  endif()
  add_dependencies(ovtools_unit_tests ${name})
endfunction()

# ovtools_include_root(<target> <prefix> [<folder>])
# Exports <folder> (default: the calling folder) to the target and everything that links it as
# "<prefix>/...", and nothing else. Each target gets a root of its own under the build tree that
# holds one link named <prefix>, so include paths name their layer ("vantorel/serial/stream.hpp",
# "base/log.hpp") and a target reaches only the folders of the targets it links.
function(ovtools_include_root target prefix)
  set(folder ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARGC GREATER 2)
    set(folder ${ARGV2})
  endif()
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  get_filename_component(parent ${root}/${prefix} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${folder} ${root}/${prefix} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${root})
endfunction()

# ovtools_front_libraries_first(<executable>)
# Puts the engine's voice library and the GL driver's LLVM (see dependencies.cmake) first in the
# executable's lookup order; the processes the engine starts get the voice through the preload
# list at run time (LLVM too made their start slower: the network process, which draws nothing,
# would load it as well). The sanitizer's runtime must stay first, so that build goes without.
function(ovtools_front_libraries_first target)
  if(OVTOOLS_SANITIZE)
    return()
  endif()
  set(front "")
  foreach(lib IN ITEMS ${OVTOOLS_ENGINE_VOICE_LIBRARY} ${OVTOOLS_GL_LLVM_LIBRARY})
    if(lib)
      list(APPEND front ${lib})
    endif()
  endforeach()
  if(front)
    target_link_options(${target} BEFORE PRIVATE "LINKER:--push-state,--no-as-needed" ${front} "LINKER:--pop-state")
  endif()
endfunction()
