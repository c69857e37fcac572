# Writes OUTPUT, a C++ source that defines `const char* const NAME[]`, the
# bytes of INPUT as raw string literals of at most 4000 bytes each (ended by
# a null pointer), so that a text file of the repository becomes part of a
# binary without being escaped by hand. Pieces that short stay within what
# -Wpedantic lets one string literal hold.
#
#   cmake -DINPUT=page.html -DOUTPUT=page.cpp -DNAME=kPage -P EmbedText.cmake
foreach(variable INPUT OUTPUT NAME)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "EmbedText.cmake needs -D${variable}=...")
  endif()
endforeach()

file(READ "${INPUT}" content)
set(delimiter "embedded_text")
string(FIND "${content}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds )${delimiter}\", which would end the raw string")
endif()

string(LENGTH "${content}" length)
set(source "// Generated from ${INPUT} by EmbedText.cmake; edit that file instead.\n")
string(APPEND source "extern const char* const ${NAME}[];\n")
string(APPEND source "const char* const ${NAME}[] = {\n")
set(start 0)
while(start LESS length)
  string(SUBSTRING "${content}" ${start} 4000 piece)
  string(APPEND source "R\"${delimiter}(${piece})${delimiter}\",\n")
  math(EXPR start "${start} + 4000")
endwhile()
string(APPEND source "nullptr};\n")

# Only a changed text rewrites the file, so an unchanged template does not
# rebuild the tool.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
  if(previous STREQUAL source)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${source}")
