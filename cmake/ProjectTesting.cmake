# add_project_test(NAME name SOURCES ... [LIBS ...] [LABELS unit|service|slow ...]
#                  [TIMEOUT s] [WORKDIR dir])
# One GoogleTest executable; every test case becomes a CTest test carrying
# the labels. Service tests read the addresses the test-service script
# exports (FELMAR_TEST_REDIS, QRV_TEST_MYSQL_*).
set(TSAN_TEST_TARGETS "" CACHE STRING "With ENABLE_TSAN: test programs whose tests carry the label tsan (instead of their own)")
# Options of the test code only (the tests, their helpers), after the tree's
# own: the test run of scripts/run-tests.sh builds it with -O1 (the code under
# test keeps the tree's flags).
set(TEST_COMPILE_OPTIONS "" CACHE STRING "Compile options added to the test programs and their helpers")
if(BUILD_TESTING)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/ClockTests.cmake)

function(add_project_test)
  if(NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(T "" "NAME;TIMEOUT;WORKDIR" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  # the discovered tests carry the first label only (see below): a program
  # is left out when that one is slow
  list(GET T_LABELS 0 _first_label)
  if(NOT BUILD_SLOW_TESTS AND _first_label STREQUAL "slow")
    return()
  endif()
  # the ThreadSanitizer tree runs the tests of the programs it was asked
  # for; one label, as the discovered tests take a single one
  if(ENABLE_TSAN AND T_NAME IN_LIST TSAN_TEST_TARGETS)
    set(T_LABELS tsan)
  endif()
  # a ceiling for a test that hangs, far above its time on a loaded machine:
  # there a real-day run of 40 s took over 120 s, and a slow test (whole-day
  # runs) takes minutes
  if(NOT T_TIMEOUT AND _first_label STREQUAL "slow")
    set(T_TIMEOUT 1800)
  elseif(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  # the sanitizers run the code several times slower
  if(ENABLE_TSAN OR ENABLE_SANITIZERS OR ENABLE_FUZZING)
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 3")
  endif()
  if(NOT T_WORKDIR)
    set(T_WORKDIR ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  test_code_settings(${T_NAME})
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  gtest_discover_tests(${T_NAME}
    WORKING_DIRECTORY ${T_WORKDIR}
    DISCOVERY_MODE PRE_TEST
    TEST_LIST ${T_NAME}_TESTS
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
  add_clock_label(${T_NAME} "${T_LABELS}")
endfunction()

# What every piece of test code is compiled with: where the sources and the
# build tree are, and the test code's own options.
function(test_code_settings target)
  target_compile_definitions(${target} PRIVATE
    PROJECT_SOURCE_ROOT="${CMAKE_SOURCE_DIR}"
    PROJECT_BINARY_ROOT="${CMAKE_BINARY_DIR}"
    TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  target_compile_options(${target} PRIVATE ${TEST_COMPILE_OPTIONS})
endfunction()

# add_test_kit(NAME name SOURCES ... [LIBS ...])
# The helpers of one folder's tests, compiled once for the whole tree: its
# test programs link them, and so do the fuzz targets and benchmarks that
# reuse them (an object library: every helper object is linked, as when it
# was listed among the sources; built only for what links it).
function(add_test_kit)
  cmake_parse_arguments(K "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_library(${K_NAME} OBJECT EXCLUDE_FROM_ALL ${K_SOURCES})
  target_link_libraries(${K_NAME} PUBLIC ${K_LIBS})
  if(TARGET GTest::gtest)
    target_link_libraries(${K_NAME} PUBLIC GTest::gtest GTest::gmock)
  endif()
  target_include_directories(${K_NAME} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  test_code_settings(${K_NAME})
endfunction()

# add_existing_subdirs(dir ...): adds each listed folder that holds a
# CMakeLists.txt, so folders join the build as code arrives.
macro(add_existing_subdirs)
  foreach(_d ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_d}/CMakeLists.txt)
      add_subdirectory(${_d})
    endif()
  endforeach()
endmacro()

# add_project_benchmark(NAME name SOURCES ... [LIBS ...] [SMOKE_ARGS ...])
# A Google Benchmark program under bench/, plus a CTest smoke run of a few
# iterations labelled "bench" and "slow". Google Benchmark reports an error
# (SkipWithError) as "ERROR OCCURRED" and still exits 0, so that text fails
# the run; exit status 77 (input absent outside CI) marks it skipped.
function(add_project_benchmark)
  if(NOT BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS;SMOKE_ARGS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  set_target_properties(${B_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  if(BUILD_TESTING)
    if(NOT B_SMOKE_ARGS)
      set(B_SMOKE_ARGS --benchmark_min_time=0.01)
    endif()
    add_test(NAME ${B_NAME}.smoke COMMAND ${B_NAME} ${B_SMOKE_ARGS})
    set_tests_properties(${B_NAME}.smoke PROPERTIES LABELS "bench;slow" TIMEOUT 900
      FAIL_REGULAR_EXPRESSION "ERROR OCCURRED" SKIP_RETURN_CODE 77)
  endif()
endfunction()
