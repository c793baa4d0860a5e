# Writes the page's script: the request groups of wire/groups.h as GROUPS,
# then the script itself, so that the page's build and the C++ parts share
# one list and the page still loads one script.
#   cmake -DGROUPS_HEADER=wire/groups.h -DSCRIPT=app.js -DOUTPUT=built/app.js
#         -P page_groups.cmake
# Each group's name is its enumerator's words in lower case, as the trace
# names it: KIV_GROUP_HANDLE_BY_NAME = 0xF003 is 61443, "handle by name".
cmake_minimum_required(VERSION 3.25)
file(STRINGS "${GROUPS_HEADER}" lines REGEX "^[ \t]*KIV_GROUP_[A-Z_]+[ \t]*=[ \t]*0x[0-9A-Fa-f]+")
set(entries "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[ \t]*KIV_GROUP_([A-Z_]+)[ \t]*=[ \t]*0x([0-9A-Fa-f]+).*" "\\1;\\2" parts
         "${line}")
  list(GET parts 0 words)
  list(GET parts 1 hex)
  string(TOLOWER "${words}" name)
  string(REPLACE "_" " " name "${name}")
  string(TOUPPER "${hex}" hex)
  math(EXPR number "0x${hex}")
  string(APPEND entries "  {number: ${number}, hex: '0x${hex}', name: '${name}'},\n")
endforeach()
if(entries STREQUAL "")
  message(FATAL_ERROR "no request group found in ${GROUPS_HEADER}")
endif()
file(READ "${SCRIPT}" script)
file(WRITE "${OUTPUT}.tmp"
     "// Made by cmake/page_groups.cmake from wire/groups.h and app.js; do not edit.\n"
     "'use strict';\n\n"
     "// The request groups the PLC runtime answers, as the trace names them.\n"
     "const GROUPS = [\n${entries}];\n\n${script}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
