# Unit tests: one GoogleTest executable per folder, registered with CTest.
# Cross builds run them through CMAKE_CROSSCOMPILING_EMULATOR (Wine).

if(CMAKE_CROSSCOMPILING)
  # Debian ships GoogleTest's sources; build them with the cross compiler.
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest "${PROJECT_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
  set(QUILMAR_GTEST_LIBS GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT TARGET GTest::gtest)
    set(QUILMAR_GTEST_LIBS gtest gmock gtest_main)
  endif()
else()
  find_package(GTest REQUIRED)
  set(QUILMAR_GTEST_LIBS GTest::gtest GTest::gmock GTest::gtest_main)
endif()

if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
  # Before any test, the emulator's own check (with `true` in Wine's place)
  # that Wine has a display and a prefix: a plain `ctest` in the build
  # folder stops at once with its message (listing them with -N too). Each
  # test run alone fails the same way.
  list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 _emulator)
  file(WRITE "${PROJECT_BINARY_DIR}/CTestCustom.cmake"
       "set(CTEST_CUSTOM_PRE_TEST \"\\\"${_emulator}\\\" true\")\n")
endif()

# Where the shared conformance data lives (beside the checkout, when present).
# Tests that read it skip with a message when it is absent.
get_filename_component(QUILMAR_SHARED_TESTDATA "${PROJECT_SOURCE_DIR}/../shared/testdata" ABSOLUTE)
if(WIN32)
  # Wine maps the Unix root to drive Z:.
  set(QUILMAR_SHARED_TESTDATA "Z:${QUILMAR_SHARED_TESTDATA}")
endif()

function(quilmar_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE quilmar_options ${ARG_LIBS} ${QUILMAR_GTEST_LIBS})
  target_compile_definitions(${name} PRIVATE
    QUILMAR_SHARED_TESTDATA="${QUILMAR_SHARED_TESTDATA}"
    QUILMAR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()
