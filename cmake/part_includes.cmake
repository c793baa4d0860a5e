# check_part_includes(PART USES part... TARGETS target...) checks, before
# the targets are built, that the files of the folder that holds the
# current CMakeLists.txt (the part PART) include no header of a part beyond
# those it USES (see check_includes.cmake). Every part of the project calls
# it for its folder.
function(check_part_includes part)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "USES;TARGETS")
  file(GLOB files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h
       ${CMAKE_CURRENT_SOURCE_DIR}/*.c ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(script ${PROJECT_SOURCE_DIR}/cmake/check_includes.cmake)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/includes-checked)
  string(JOIN "," allowed ${arg_USES})
  string(REPLACE "/" "_" check ${part})
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DPART=${part} -DALLOWED=${allowed}
            -DFOLDER=${CMAKE_CURRENT_SOURCE_DIR} -DSTAMP=${stamp} -P ${script}
    DEPENDS ${files} ${script}
    COMMENT "${part}: it includes only the parts it uses"
    VERBATIM)
  add_custom_target(${check}_includes DEPENDS ${stamp})
  foreach(target IN LISTS arg_TARGETS)
    add_dependencies(${target} ${check}_includes)
  endforeach()
endfunction()
