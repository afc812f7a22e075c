# Checks every #include "folder/..." line below SOURCE_DIR/src against the
# folders each folder may use (cmake/Folders.cmake, or FOLDERS_FILE when
# given). Prints one line per wrong include and fails when there is any.
#   cmake -DSOURCE_DIR=<dir> [-DFOLDERS_FILE=<file>] -P include_graph.cmake
cmake_minimum_required(VERSION 3.20)
if(NOT FOLDERS_FILE)
  set(FOLDERS_FILE "${CMAKE_CURRENT_LIST_DIR}/Folders.cmake")
endif()
include("${FOLDERS_FILE}")

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${SOURCE_DIR}/src"
     "${SOURCE_DIR}/src/*")
set(wrong 0)
set(checked 0)
foreach(file IN LISTS files)
  if(NOT file MATCHES "\\.(h|cc)$")
    continue()
  endif()
  string(REGEX MATCH "^[^/]+" folder "${file}")
  if(NOT folder IN_LIST FERROVA_FOLDERS)
    message("src/${file}: the folder ${folder} is not in the list")
    math(EXPR wrong "${wrong} + 1")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/src/${file}" includes
       REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"/]+)/.*" "\\1"
           used "${line}")
    math(EXPR checked "${checked} + 1")
    if(used STREQUAL folder OR used IN_LIST FERROVA_USES_${folder})
      continue()
    endif()
    message("src/${file}: ${folder} may not include ${used}: ${line}")
    math(EXPR wrong "${wrong} + 1")
  endforeach()
endforeach()
if(wrong GREATER 0)
  message(FATAL_ERROR "${wrong} include(s) outside the allowed folder graph")
endif()
if(checked EQUAL 0)
  message(FATAL_ERROR "no include of another folder found below ${SOURCE_DIR}/src")
endif()
message("${checked} folder includes follow the allowed graph")
