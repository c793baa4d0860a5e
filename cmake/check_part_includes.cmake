# Fails when a file of one part of plcsim includes a header of a part it
# may not use, so that a wrong-way arrow between the parts stops the build
# instead of passing unseen (every header is reachable from the project
# root, so the compiler alone would not notice).
#   cmake -DPART=serve -DALLOWED=core,plc -DFOLDER=... -DSTAMP=... -P check_part_includes.cmake
cmake_minimum_required(VERSION 3.25)
string(REPLACE "," ";" ALLOWED "${ALLOWED}")
file(GLOB files "${FOLDER}/*.h" "${FOLDER}/*.cpp")
set(bad "")
foreach(f IN LISTS files)
  file(STRINGS "${f}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"plcsim/[^/\"]+/")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE ".*\"plcsim/([^/\"]+)/.*" "\\1" used "${line}")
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
  message(FATAL_ERROR "plcsim/${PART} may use only ${may}; it includes:${bad}")
endif()
file(TOUCH "${STAMP}")
