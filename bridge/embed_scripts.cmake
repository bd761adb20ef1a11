# Turns the page scripts into C++ string data, one `script_<name>` constant
# per file, so that the program carries exactly the .js files in the tree.
#
#   cmake -DSCRIPT_DIR=<dir> -DNAMES=<a,b,...> -DOUTPUT=<file.cc> -P embed_scripts.cmake
#
# Raw string literals are written in pieces of at most 4000 bytes, well below
# every compiler's limit for one literal; adjacent pieces are joined by the
# compiler. The scripts must be ASCII with LF line ends, so that a piece
# boundary never splits a character.
string(REPLACE "," ";" names "${NAMES}")
set(delimiter "qjs")
set(text "// Generated from bridge/scripts by bridge/embed_scripts.cmake; do not edit.\n")
string(APPEND text "#include \"bridge/script_sources.h\"\n\nnamespace quilmar::bridge::script_sources {\n")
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
string(APPEND text "\n}  // namespace quilmar::bridge::script_sources\n")
file(WRITE "${OUTPUT}.tmp" "${text}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
