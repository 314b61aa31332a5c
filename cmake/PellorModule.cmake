# pellor_module(<target> LABEL <ctest-label> [DEPS <targets...>] [PRIVATE_DEPS <targets...>]
#               [TEST_DEPS <targets...>] [FUZZ_DEPS <targets...>])
#
# Declares the module in the current folder: a library from the .cpp (and .c)
# files under src/, its sub-folders included, with include/ as its public
# headers; one gtest program from tests/*.cpp registered with CTest under
# LABEL, one CTest test per test suite (target tests_<LABEL> builds all of a
# label's test programs); with PELLOR_BENCHMARKS, one program per bench/*.cpp; one fuzz target per fuzz/*.cpp (linked with
# FUZZ_DEPS too): with PELLOR_FUZZ a libFuzzer program, else, in a test
# build, a replay of its seeds under CTest label fuzz. A module without
# sources becomes an interface library.
#
# A module links only modules of its own layer or below, in the order of
# PELLOR_MODULES (cmake/Layers.cmake), as it includes only their headers:
# once every module is declared, a link of its library, its tests,
# benchmarks or fuzz targets to a target made in the folder of a module
# above it stops the configuration, naming both.

set(PELLOR_SUITE_TESTS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/SuiteTests.cmake)

# The test programs share one precompiled header: GoogleTest, GoogleMock and
# the standard headers tests use most. Parsing these takes a good part of
# every test file's compile time in the sanitizer builds. The header is built
# once per build tree, here at the top level, so it sees exactly the flags
# every test program gets. A test program that needs compile options of its
# own that change code generation (an -O level, say) would find the header
# unusable (-Winvalid-pch); it should then set DISABLE_PRECOMPILE_HEADERS.
if(PELLOR_TESTS)
  set(pellor_test_pch_source ${CMAKE_BINARY_DIR}/pellor_test_pch.cpp)
  file(CONFIGURE OUTPUT ${pellor_test_pch_source} CONTENT "// Builds the tests' precompiled header.\n")
  add_library(pellor_test_pch OBJECT ${pellor_test_pch_source})
  target_link_libraries(pellor_test_pch PRIVATE GTest::gmock)
  # Some libraries' compile flags (pango's, through pkg-config) bring
  # -pthread, which defines a macro; every test program and the header get
  # it, so the header fits them all.
  target_compile_options(pellor_test_pch PRIVATE -pthread)
  target_compile_definitions(pellor_test_pch PRIVATE
    PELLOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}" PELLOR_BINARY_DIR="${CMAKE_BINARY_DIR}")
  target_precompile_headers(pellor_test_pch PRIVATE
    <gmock/gmock.h> <gtest/gtest.h>
    <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <filesystem> <fstream> <functional>
    <limits> <map> <memory> <mutex> <optional> <set> <sstream> <stdexcept> <string> <string_view>
    <thread> <utility> <variant> <vector>)
endif()

if(PELLOR_FUZZ)
  add_custom_target(fuzzers)
elseif(PELLOR_TESTS)
  add_library(pellor_fuzz_replay STATIC ${CMAKE_CURRENT_LIST_DIR}/FuzzReplay.cpp)
endif()

# pellor_layer_of(<path> <modules> <out-level> <out-module>)
#
# The module of the list <modules> (folders, lowest layer first) whose folder
# holds <path>, relative to the tree, the innermost where modules nest, and
# its place in the list; -1 and nothing for none. The layer check
# (CheckLayers.cmake) uses it too.
function(pellor_layer_of path modules out_level out_module)
  set(level -1)
  set(owner "")
  set(longest 0)
  set(index 0)
  foreach(module IN LISTS modules)
    string(LENGTH "${module}/" length)
    string(SUBSTRING "${path}/" 0 ${length} head)
    if(head STREQUAL "${module}/" AND length GREATER longest)
      set(level ${index})
      set(owner ${module})
      set(longest ${length})
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
  set(${out_level} ${level} PARENT_SCOPE)
  set(${out_module} "${owner}" PARENT_SCOPE)
endfunction()

function(_pellor_layer_of folder out_level out_module)
  file(RELATIVE_PATH path ${CMAKE_SOURCE_DIR} ${folder})
  pellor_layer_of("${path}" "${PELLOR_MODULES}" level module)
  set(${out_level} ${level} PARENT_SCOPE)
  set(${out_module} "${module}" PARENT_SCOPE)
endfunction()

# Run once at the end of the top folder, when every target a module names
# exists.
function(_pellor_check_link_layers)
  get_property(modules GLOBAL PROPERTY PELLOR_DECLARED_MODULES)
  set(problems "")
  foreach(target IN LISTS modules)
    get_property(folder GLOBAL PROPERTY PELLOR_FOLDER_${target})
    get_property(links GLOBAL PROPERTY PELLOR_LINKS_${target})
    _pellor_layer_of(${folder} level module)
    foreach(link IN LISTS links)
      if(NOT TARGET ${link})
        continue()
      endif()
      get_target_property(imported ${link} IMPORTED)
      if(imported)
        continue()
      endif()
      get_target_property(link_folder ${link} SOURCE_DIR)
      _pellor_layer_of(${link_folder} link_level link_module)
      if(link_level GREATER level)
        string(APPEND problems "\n  ${target} links ${link} of ${link_module}, a layer above ${module}")
      endif()
    endforeach()
  endforeach()
  if(problems)
    message(FATAL_ERROR "Links against the layer order of PELLOR_MODULES:${problems}")
  endif()
endfunction()

function(pellor_module target)
  cmake_parse_arguments(M "" "LABEL" "DEPS;PRIVATE_DEPS;TEST_DEPS;FUZZ_DEPS" ${ARGN})
  if(NOT M_LABEL)
    message(FATAL_ERROR "pellor_module(${target}): LABEL is required")
  endif()
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})

  set_property(GLOBAL APPEND PROPERTY PELLOR_DECLARED_MODULES ${target})
  set_property(GLOBAL PROPERTY PELLOR_FOLDER_${target} ${dir})
  set_property(GLOBAL PROPERTY PELLOR_LINKS_${target} ${M_DEPS} ${M_PRIVATE_DEPS} ${M_TEST_DEPS} ${M_FUZZ_DEPS})
  get_property(check_due GLOBAL PROPERTY PELLOR_LINK_CHECK_DUE)
  if(NOT check_due)
    set_property(GLOBAL PROPERTY PELLOR_LINK_CHECK_DUE TRUE)
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _pellor_check_link_layers)
  endif()

  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/src/*.cpp ${dir}/src/*.c)
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${dir}/include PRIVATE ${dir}/src)
    target_link_libraries(${target} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${dir}/include)
    target_link_libraries(${target} INTERFACE ${M_DEPS})
  endif()

  file(GLOB tests CONFIGURE_DEPENDS ${dir}/tests/*.cpp)
  if(PELLOR_TESTS AND tests)
    add_executable(${target}_tests ${tests})
    target_include_directories(${target}_tests PRIVATE ${dir}/tests ${dir}/src)
    target_link_libraries(${target}_tests PRIVATE ${target} ${M_TEST_DEPS} GTest::gmock_main)
    target_compile_definitions(${target}_tests PRIVATE
      PELLOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}" PELLOR_BINARY_DIR="${CMAKE_BINARY_DIR}")
    target_compile_options(${target}_tests PRIVATE -pthread)
    target_precompile_headers(${target}_tests REUSE_FROM pellor_test_pch)
    # One CTest test per suite (see cmake/SuiteTests.cmake), listed when the
    # program is built. Every suite has a time limit, so a deadlock fails the
    # run instead of holding it until CTest's default of 25 minutes.
    set(suite_tests ${CMAKE_CURRENT_BINARY_DIR}/${target}_tests_suites.cmake)
    add_custom_command(TARGET ${target}_tests POST_BUILD
      COMMAND ${CMAKE_COMMAND} -D PROGRAM=$<TARGET_FILE:${target}_tests> -D OUTPUT=${suite_tests}
              -D TARGET=${target} -D LABEL=${M_LABEL} -D TIMEOUT=${PELLOR_CTEST_TIMEOUT}
              -D WORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR}
              -P ${PELLOR_SUITE_TESTS_SCRIPT}
      BYPRODUCTS ${suite_tests}
      VERBATIM)
    set(suite_include ${CMAKE_CURRENT_BINARY_DIR}/${target}_tests_include.cmake)
    file(WRITE ${suite_include}
      "if(EXISTS [==[${suite_tests}]==])\n"
      "  include([==[${suite_tests}]==])\n"
      "else()\n"
      "  add_test(${target}_tests_NOT_BUILT ${target}_tests_NOT_BUILT)\n"
      "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${suite_include})
    # Process-wide defaults (container, keychain) point into the build tree,
    # so no test touches the user's own data. Set once the tests are known:
    # discovery splits a list-valued property such as ENVIRONMENT into
    # separate arguments and would keep only its first entry.
    set(test_home ${CMAKE_BINARY_DIR}/test-home)
    set(environment_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_tests_environment.cmake)
    file(WRITE ${environment_file}
      "if(${target}_TESTS)\n"
      "  set_tests_properties(\${${target}_TESTS} PROPERTIES ENVIRONMENT\n"
      "    [==[PELLOR_CONTAINER=${test_home}/container;PELLOR_KEYCHAIN=${test_home}/keychain.plist]==])\n"
      "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${environment_file})
    # tests_<label> builds every test program of the label, e.g. for
    # `cmake --build --preset tsan --target tests_platform`.
    if(NOT TARGET tests_${M_LABEL})
      add_custom_target(tests_${M_LABEL})
    endif()
    add_dependencies(tests_${M_LABEL} ${target}_tests)
  endif()

  file(GLOB benches CONFIGURE_DEPENDS ${dir}/bench/*.cpp)
  if(PELLOR_BENCHMARKS)
    foreach(bench IN LISTS benches)
      get_filename_component(name ${bench} NAME_WE)
      add_executable(${name} ${bench})
      # A benchmark may time an internal piece against its public face.
      target_include_directories(${name} PRIVATE ${dir}/src)
      target_link_libraries(${name} PRIVATE ${target} ${M_TEST_DEPS} benchmark::benchmark)
    endforeach()
  endif()

  # Each fuzz target's seeds lie beside it in fuzz/corpus/<target>/, its
  # dictionary (if any) in fuzz/<target>.dict. With PELLOR_FUZZ the targets
  # are libFuzzer programs (target `fuzzers` builds them all); in a test
  # build each is linked with the replay driver instead and runs its seeds
  # once as a test of the label fuzz, so a target that stops compiling or
  # fails on a seed fails the suite without clang.
  file(GLOB fuzzers CONFIGURE_DEPENDS ${dir}/fuzz/*.cpp)
  foreach(fuzzer IN LISTS fuzzers)
    get_filename_component(name ${fuzzer} NAME_WE)
    if(PELLOR_FUZZ)
      add_executable(${name} ${fuzzer})
      target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
      target_link_options(${name} PRIVATE -fsanitize=fuzzer)
      add_dependencies(fuzzers ${name})
    elseif(PELLOR_TESTS)
      set(name ${name}_replay)
      add_executable(${name} ${fuzzer})
      target_link_libraries(${name} PRIVATE pellor_fuzz_replay)
      get_filename_component(fuzzer_name ${fuzzer} NAME_WE)
      add_test(NAME fuzz_${fuzzer_name} COMMAND ${name} ${dir}/fuzz/corpus/${fuzzer_name})
      set_tests_properties(fuzz_${fuzzer_name} PROPERTIES LABELS fuzz TIMEOUT ${PELLOR_CTEST_TIMEOUT}
        ENVIRONMENT "PELLOR_CONTAINER=${CMAKE_BINARY_DIR}/test-home/fuzz-container")
      if(NOT TARGET tests_fuzz)
        add_custom_target(tests_fuzz)
      endif()
      add_dependencies(tests_fuzz ${name})
    else()
      continue()
    endif()
    # A target may share the stand-ins of the module's tests.
    target_include_directories(${name} PRIVATE ${dir}/fuzz ${dir}/tests)
    target_link_libraries(${name} PRIVATE ${target} ${M_FUZZ_DEPS})
  endforeach()
endfunction()

# pellor_soname(<variable> <library-file>)
#
# Sets <variable> to the name a library is opened by at run time: the SONAME
# in the file's dynamic section, as linking against it would record it.
function(pellor_soname variable file)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${file} OUTPUT_VARIABLE headers)
  if(NOT headers MATCHES "SONAME +([^\n]+)")
    message(FATAL_ERROR "cannot read the SONAME of ${file}")
  endif()
  set(${variable} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()
