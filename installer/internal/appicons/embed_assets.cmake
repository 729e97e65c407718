# Writes a C++ source that holds every given file as a byte array, looked up by its path under BASE.
# Usage: cmake -DOUTPUT=out.cpp -DBASE=dir -DFILES="a|b" -P embed_assets.cmake
string(REPLACE "|" ";" FILES "${FILES}")
set(entries "")
set(arrays "")
set(index 0)
foreach(path IN LISTS FILES)
  file(READ "${BASE}/${path}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "alignas(8) const unsigned char kFile${index}[] = {${bytes}};\n")
  string(APPEND entries "    {\"${path}\", kFile${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp" "// Generated from the files under assets/; do not edit.
#include \"internal/appicons/embedded.h\"

namespace appicons {
namespace {
${arrays}}  // namespace

const EmbeddedFile kEmbeddedFiles[] = {
${entries}};
const unsigned kEmbeddedFileCount = ${index};

}  // namespace appicons
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
