# Compiler settings shared by every target of the project.

if(WIN32)
  set(QUILMAR_PLATFORM win32)
else()
  set(QUILMAR_PLATFORM posix)
endif()

add_library(quilmar_options INTERFACE)
target_compile_options(quilmar_options INTERFACE -Wall -Wextra -Wpedantic -Werror)
target_include_directories(quilmar_options INTERFACE "${PROJECT_SOURCE_DIR}")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # GCC 12 reports impossible overlaps inside std::string when optimising
  # (GCC bug 105329); the warning is noise there, not a finding.
  target_compile_options(quilmar_options INTERFACE -Wno-restrict)
endif()

if(WIN32)
  # Windows 10 API level; Unicode everywhere; no min/max macros.
  target_compile_definitions(quilmar_options INTERFACE
    _WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
  # A self-contained executable: no MinGW runtime DLLs to ship or to find under Wine.
  target_link_options(quilmar_options INTERFACE -static -static-libgcc -static-libstdc++)
endif()

if(QUILMAR_SANITIZE)
  target_compile_options(quilmar_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(quilmar_options INTERFACE -fsanitize=address,undefined)
endif()
if(QUILMAR_SANITIZE_THREAD)
  if(QUILMAR_SANITIZE)
    message(FATAL_ERROR "ThreadSanitizer cannot be combined with AddressSanitizer")
  endif()
  target_compile_options(quilmar_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(quilmar_options INTERFACE -fsanitize=thread)
endif()

if(CMAKE_CROSSCOMPILING)
  # nlohmann-json is header-only; expose just its own folder so that the host's
  # other headers never shadow the cross compiler's.
  set(_json_include "${PROJECT_BINARY_DIR}/cross-include")
  file(MAKE_DIRECTORY "${_json_include}")
  file(CREATE_LINK /usr/include/nlohmann "${_json_include}/nlohmann" SYMBOLIC)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE "${_json_include}")
else()
  find_package(nlohmann_json 3.10 REQUIRED)
endif()
if(QUILMAR_BUILD_FUZZ)
  # Coverage feedback must come from the code under test, not only from the
  # fuzz targets themselves.
  target_compile_options(quilmar_options INTERFACE -fsanitize=fuzzer-no-link)
endif()

find_package(Threads REQUIRED)
