# Reads every #include "folder/file.h" of the program's own folders and fails on an include that
# goes up the floors or sideways into a folder of the same floor that includes it back. The floors
# run from the bottom up; a folder may use only the folders of lower floors (and epub/ the crawler
# beside it, which never uses epub/).
#
#   cmake -DSOURCE_DIR=<repository> -P check_layers.cmake
cmake_minimum_required(VERSION 3.25)
set(floors platform common web protocol catalogue engine store crawler epub jobs backend cli ui app)
# What a floor knows nothing of although those folders (or headers) lie below it: the window
# neither speaks HTTP nor reads SQL nor starts processes itself.
set(forbidden_ui engine web)
set(forbidden_headers_ui store/book_store.h store/sqlite.h platform/process.h)

set(problems "")
set(index 0)
foreach(folder IN LISTS floors)
  set(rank_${folder} ${index})
  math(EXPR index "${index} + 1")
endforeach()

foreach(folder IN LISTS floors)
  if(NOT IS_DIRECTORY ${SOURCE_DIR}/${folder})
    continue()
  endif()
  file(GLOB_RECURSE sources ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp)
  foreach(source IN LISTS sources)
    file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"")
    file(RELATIVE_PATH shown ${SOURCE_DIR} ${source})
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]*)\".*" "\\1" target "${line}")
      if(NOT target MATCHES "/")
        # A header of its own folder, or the generated layout header of the window.
        continue()
      endif()
      string(REGEX REPLACE "/.*" "" used "${target}")
      if(used STREQUAL folder OR NOT DEFINED rank_${used})
        continue()
      endif()
      if(rank_${used} GREATER rank_${folder})
        list(APPEND problems "${shown}: ${folder}/ includes ${target}, a floor above it")
      elseif(used IN_LIST forbidden_${folder} OR target IN_LIST forbidden_headers_${folder})
        list(APPEND problems "${shown}: ${folder}/ must know nothing of ${target}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(problems)
  list(LENGTH problems count)
  string(REPLACE ";" "\n" text "${problems}")
  message(FATAL_ERROR "${count} include(s) against the floors:\n${text}")
endif()
message(STATUS "every include keeps to the floors")
