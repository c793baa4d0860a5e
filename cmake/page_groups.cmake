# Writes the page's module groups.js: the request groups of wire/groups.h
# as GROUPS, so that the page's build and the C++ parts share one list.
#   cmake -DGROUPS_HEADER=wire/groups.h -DOUTPUT=built/groups.js -P page_groups.cmake
# Each group is read from its case in kiv_group_name(): its enumerator,
# whose number the enum gives, and the name the trace gives it.
cmake_minimum_required(VERSION 3.25)
file(READ "${GROUPS_HEADER}" header)
set(entries "")
string(REGEX MATCHALL "case KIV_GROUP_[A-Z_]+:[ \t\r\n]+return \"[^\"]*\"" cases "${header}")
foreach(case IN LISTS cases)
  string(REGEX REPLACE "case (KIV_GROUP_[A-Z_]+):[ \t\r\n]+return \"([^\"]*)\"" "\\1;\\2" parts
         "${case}")
  list(GET parts 0 enumerator)
  list(GET parts 1 name)
  string(REGEX MATCH "${enumerator}[ \t]*=[ \t]*0x([0-9A-Fa-f]+)" found "${header}")
  if(NOT found)
    message(FATAL_ERROR "${GROUPS_HEADER}: no number for ${enumerator}")
  endif()
  string(TOUPPER "${CMAKE_MATCH_1}" hex)
  math(EXPR number "0x${hex}")
  string(APPEND entries "  {number: ${number}, hex: '0x${hex}', name: '${name}'},\n")
endforeach()
if(entries STREQUAL "")
  message(FATAL_ERROR "no request group found in ${GROUPS_HEADER}")
endif()
file(WRITE "${OUTPUT}.tmp"
     "// Made by cmake/page_groups.cmake from wire/groups.h; do not edit.\n\n"
     "// The request groups the PLC runtime answers, as the trace names them.\n"
     "export const GROUPS = [\n${entries}];\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
