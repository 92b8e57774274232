# cmake -DFOLDER=<folder> -DOUTPUT=<file.cpp> -P EmbedFiles.cmake
# Writes every file under FOLDER into OUTPUT as PageFiles(): the page is part of the program, so the
# station serves it with nothing beside the executable.
file(GLOB_RECURSE files RELATIVE "${FOLDER}" "${FOLDER}/*")
list(SORT files)
set(arrays "")
set(entries "")
set(index 0)
foreach(name IN LISTS files)
  file(READ "${FOLDER}/${name}" hex HEX)
  string(LENGTH "${hex}" digits)
  if(digits EQUAL 0)
    set(bytes "0")
    set(size 0)
  else()
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    math(EXPR size "${digits} / 2")
  endif()
  string(APPEND arrays "const unsigned char k${index}[] = {${bytes}};\n")
  string(APPEND entries "        {\"/${name}\", {reinterpret_cast<const char*>(k${index}), ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.new" "// Made by cmake/EmbedFiles.cmake from ${FOLDER}; not to be edited.
#include \"station/serve/PageFiles.h\"

namespace {
${arrays}} // namespace

const std::vector<PageFile>& PageFiles() {
    static const std::vector<PageFile> files{
${entries}    };
    return files;
}
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
