# FERROW_WERROR makes every compiler warning an error; scripts/test.sh turns it on in CI, so a
# warning fails the build there before it is merged.
option(FERROW_WERROR "Treat compiler warnings as errors" OFF)
if(FERROW_WERROR)
  add_compile_options(-Werror)
endif()

# Listing sources, one rule for the tree: a library takes every source of its folder, its .cpp
# and .h files (and .ui forms), by one file(GLOB ... CONFIGURE_DEPENDS) into FERROW_<LIBRARY>_SOURCES
# just before it is made (GLOB_RECURSE where its subfolders belong to it), so a new file joins its
# library without an edit here and the headers reach AUTOMOC; resource files (.qrc) follow the
# variable by name. A program, a tool or a test lists its own files inline, headers included; so
# does a library that shares its folder with a program (the application object beside main.cpp in
# app/, the benchmarks' support in bench/).
#
# ferrow_add_library(NAME [SHARED] SOURCES ... LIBS ... [PRIVATE_LIBS ...])
# Static library of one source folder, with the source root on its include path. LIBS are the
# libraries its public headers use; PRIVATE_LIBS those only its sources use. Which folder may
# include which is checked by scripts/check-layering.py.
function(ferrow_add_library name)
  cmake_parse_arguments(ARG "SHARED" "" "SOURCES;LIBS;PRIVATE_LIBS" ${ARGN})
  if(ARG_SHARED)
    add_library(${name} SHARED ${ARG_SOURCES})
    set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${FERROW_FRAMEWORKS_DIR})
  else()
    add_library(${name} STATIC ${ARG_SOURCES})
  endif()
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  if(ARG_PRIVATE_LIBS)
    target_link_libraries(${name} PRIVATE ${ARG_PRIVATE_LIBS})
  endif()
endfunction()

# FERROW_TEST_TIME_FACTOR stretches CTest's limit on each test program as the tests stretch their
# own waits (tests/support/testtime.h); scripts/test.sh sets it from the machine's load.
set(FERROW_TEST_TIME_FACTOR "$ENV{FERROW_TEST_TIME_FACTOR}" CACHE STRING "Stretches the limits on test waits and test programs")
# In tenths, rounded up (CMake counts in whole numbers); 1 when the factor is no positive number.
if(FERROW_TEST_TIME_FACTOR MATCHES "^([0-9]*)\\.?([0-9]?)([0-9]*)$")
  set(FERROW_TEST_TIME_TENTHS "0${CMAKE_MATCH_1}")
  set(tenth "0${CMAKE_MATCH_2}")
  set(beyond "x${CMAKE_MATCH_3}")
  math(EXPR FERROW_TEST_TIME_TENTHS "${FERROW_TEST_TIME_TENTHS} * 10 + ${tenth}")
  if(beyond MATCHES "[1-9]")
    math(EXPR FERROW_TEST_TIME_TENTHS "${FERROW_TEST_TIME_TENTHS} + 1")
  endif()
endif()
if(NOT FERROW_TEST_TIME_TENTHS GREATER 0)
  set(FERROW_TEST_TIME_TENTHS 10)
endif()

# ferrow_add_test(NAME SOURCES ... LIBS ... [LABEL label] [TIMEOUT s])
# A QtTest executable registered with CTest. Every test process runs in its own temporary home
# (see tests/support/testmain.h), so tests never touch a real user's files and run in parallel.
# Most test programs end within a minute on a quiet machine; a limit (TIMEOUT, 300 s unless
# given) leaves room for a busy or small machine, is stretched by FERROW_TEST_TIME_FACTOR, and is
# there only to end a hang.
function(ferrow_add_test name)
  # FUNCTIONS: run each named test function as a test of its own (name_function), in parallel.
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;LIBS;FUNCTIONS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ferrowtestsupport ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin
    BUILD_RPATH "${FERROW_FRAMEWORKS_DIR}")
  set(tests)
  if(ARG_FUNCTIONS)
    foreach(function ${ARG_FUNCTIONS})
      add_test(NAME ${name}_${function} COMMAND ${name} ${function})
      list(APPEND tests ${name}_${function})
    endforeach()
  else()
    add_test(NAME ${name} COMMAND ${name})
    set(tests ${name})
  endif()
  if(NOT ARG_LABEL)
    get_filename_component(ARG_LABEL ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  math(EXPR ARG_TIMEOUT "(${ARG_TIMEOUT} * ${FERROW_TEST_TIME_TENTHS} + 9) / 10")
  # Allocation stacks are recorded the fast way (ASan's default); tests/support/lsan.supp says
  # what that means for its entries.
  set_tests_properties(${tests} PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;FERROW_BUNDLE_DIR=${FERROW_BUNDLE_DIR};FERROW_SOURCE_DIR=${CMAKE_SOURCE_DIR};ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/support/lsan.supp:print_suppressions=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endfunction()
