# Writes a C++ source that holds the bytes of files, so that a program
# carries them in itself and needs nothing beside it at run time.
#   cmake -DOUTPUT=x.cpp -DHEADER=plcsim/web/page_assets.h -DNAMESPACE=plcsim
#         -DFILES=a.html;b.js -DFOLDER=... -P embed_files.cmake
# For each file FOLDER/NAME, an entry {"/NAME", its bytes} of the list that
# embedded_files(), declared in HEADER, returns; a file given by its whole
# path (one the build made) is served by its name alone.
cmake_minimum_required(VERSION 3.25)
set(out "// Made by cmake/embed_files.cmake from the files of ${FOLDER}; do not edit.\n")
string(APPEND out "#include \"${HEADER}\"\n\n#include <array>\n\nnamespace ${NAMESPACE} {\n\nnamespace {\n\n")
set(entries "")
set(index 0)
foreach(file IN LISTS FILES)
  if(IS_ABSOLUTE "${file}")
    set(path "${file}")
    get_filename_component(name "${file}" NAME)
  else()
    set(path "${FOLDER}/${file}")
    set(name "${file}")
  endif()
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(REGEX REPLACE "(('\\\\x..',){16})" "\\1\n    " bytes "${bytes}")
  string(APPEND out "constexpr char file${index}[] = {\n    ${bytes}'\\0'};\n\n")
  string(APPEND entries "    EmbeddedFile{\"/${name}\", {file${index}, ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND out "constexpr std::array<EmbeddedFile, ${index}> FILES{\n${entries}};\n\n}  // namespace\n\n")
string(APPEND out "std::span<const EmbeddedFile> embedded_files() { return FILES; }\n\n}  // namespace ${NAMESPACE}\n")
file(WRITE "${OUTPUT}.tmp" "${out}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
