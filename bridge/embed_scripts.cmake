# Turns page scripts into C++ string data, one constant per file named
# after it, so that the program carries exactly the .js files in the tree.
# The bridge's scripts use it, and so does the Chromium engine for its own.
#
#   cmake -DSCRIPT_DIR=<dir> -DNAMES=<a,b,...> -DOUTPUT=<file.cc>
#         [-DHEADER=<include path> -DNAMESPACE=<C++ namespace>] -P embed_scripts.cmake
#
# HEADER declares the constants in NAMESPACE; both default to the bridge's
# (bridge/script_sources.h, quilmar::bridge::script_sources).
#
# Raw string literals are written in pieces of at most 4000 bytes, well below
# every compiler's limit for one literal; adjacent pieces are joined by the
# compiler. The scripts must be ASCII with LF line ends, so that a piece
# boundary never splits a character.
string(REPLACE "," ";" names "${NAMES}")
if(NOT DEFINED HEADER)
  set(HEADER "bridge/script_sources.h")
endif()
if(NOT DEFINED NAMESPACE)
  set(NAMESPACE "quilmar::bridge::script_sources")
endif()
set(delimiter "qjs")
set(text "// Generated from the .js files by bridge/embed_scripts.cmake; do not edit.\n")
string(APPEND text "#include \"${HEADER}\"\n\nnamespace ${NAMESPACE} {\n")
foreach(name IN LISTS names)
  set(path "${SCRIPT_DIR}/${name}.js")
  file(READ "${path}" content)
  if(content MATCHES "[^\t\n -~]")
    message(FATAL_ERROR "${path}: page scripts must be ASCII with LF line ends")
  endif()
  string(FIND "${content}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${path} contains the raw-string delimiter )${delimiter}\"")
  endif()
  string(LENGTH "${content}" length)
  string(APPEND text "\nextern const std::string_view ${name} =\n")
  if(length EQUAL 0)
    string(APPEND text "    \"\"")
  endif()
  set(offset 0)
  while(offset LESS length)
    string(SUBSTRING "${content}" ${offset} 4000 piece)
    string(APPEND text "    R\"${delimiter}(${piece})${delimiter}\"\n")
    math(EXPR offset "${offset} + 4000")
  endwhile()
  string(APPEND text ";\n")
endforeach()
string(APPEND text "\n}  // namespace ${NAMESPACE}\n")
file(WRITE "${OUTPUT}.tmp" "${text}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
