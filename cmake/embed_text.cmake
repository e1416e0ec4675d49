# Turns a text file into a C++ source defining one std::string_view, so page
# assets stay real .css/.js files in the tree and still ship inside the binary.
#   cmake -DINPUT=file -DOUTPUT=file.cpp -DNAMESPACE=ns -DSYMBOL=name -P embed_text.cmake
file(READ "${INPUT}" text)
string(FIND "${text}" ")vxembed\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the raw-string delimiter )vxembed\"")
endif()
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; edit that file instead.\n#include <string_view>\n"
  "namespace ${NAMESPACE} {\nextern const std::string_view ${SYMBOL};\n"
  "const std::string_view ${SYMBOL} = R\"vxembed(${text})vxembed\";\n}\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
