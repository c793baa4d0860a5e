# Fails when a file of one part of the project includes a header of a part
# it may not use, so that a wrong-way arrow between the parts stops the
# build instead of passing unseen (every header is reachable from the
# project root, so the compiler alone would not notice). A part is a
# top-level folder (wire, kivdll, standin, ...), or a folder of plcsim
# (plcsim/core, ...); an include "A/B/x.h" names part A, or A/B when A is
# plcsim.
#   cmake -DPART=plcsim/serve -DALLOWED=plcsim/core,plcsim/plc,wire -DFOLDER=...
#         -DSTAMP=... -P check_includes.cmake
cmake_minimum_required(VERSION 3.25)
string(REPLACE "," ";" ALLOWED "${ALLOWED}")
file(GLOB files "${FOLDER}/*.h" "${FOLDER}/*.c" "${FOLDER}/*.cpp")
set(bad "")
foreach(f IN LISTS files)
  file(STRINGS "${f}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^/\"]+/")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE ".*\"([^\"]+)\".*" "\\1" path "${line}")
    if(path MATCHES "^plcsim/[^/]+/")
      string(REGEX REPLACE "^(plcsim/[^/]+)/.*" "\\1" used "${path}")
    else()
      string(REGEX REPLACE "^([^/]+)/.*" "\\1" used "${path}")
    endif()
    if(NOT used STREQUAL PART AND NOT used IN_LIST ALLOWED)
      string(APPEND bad "\n  ${f}: ${line}")
    endif()
  endforeach()
endforeach()
if(bad)
  if(ALLOWED)
    string(REPLACE ";" ", " may "${ALLOWED}")
  else()
    set(may "no other part")
  endif()
  message(FATAL_ERROR "${PART} may use only ${may}; it includes:${bad}")
endif()
file(TOUCH "${STAMP}")
