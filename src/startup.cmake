# The program's start-up routine and its executable, included from
# src/CMakeLists.txt.

add_library(quilmar_startup STATIC startup.h startup.cc)
target_link_libraries(quilmar_startup PUBLIC quilmar_core quilmar_shell quilmar_platform)

add_executable(quilmar main.cc)
target_link_libraries(quilmar PRIVATE quilmar_startup)
if(WIN32)
  # The windowed subsystem: started from the desktop, no console appears;
  # the fatal texts still reach a standard error that the starter redirects.
  set_target_properties(quilmar PROPERTIES WIN32_EXECUTABLE ON)
  # Icon group, version record and operating-system manifest.
  target_link_libraries(quilmar PRIVATE quilmar_resources)
  # The main thread needs little; the manifest is built on its own thread.
  target_link_options(quilmar PRIVATE -Wl,--stack,1048576)
endif()

if(QUILMAR_BUILD_TESTS)
  # The start-up routine with one step replaced per run, for tests that
  # watch a whole process.
  add_executable(quilmar-startup-driver startup_driver.cc)
  target_link_libraries(quilmar-startup-driver PRIVATE quilmar_startup quilmar_shell_testing)

  set(_driver "$<TARGET_FILE:quilmar-startup-driver>")
  if(WIN32)
    set(_driver "Z:${_driver}")  # Wine maps the Unix root to drive Z:
  endif()
  target_sources(src_tests PRIVATE startup_test.cc)
  target_link_libraries(src_tests PRIVATE quilmar_startup)
  target_compile_definitions(src_tests PRIVATE QUILMAR_STARTUP_DRIVER="${_driver}")
  add_dependencies(src_tests quilmar-startup-driver)
endif()
