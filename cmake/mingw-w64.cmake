# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (posix threads, the flavour Qt for
# Windows was built with). TOMELOOM_WIN_PREFIXES lists the folders holding the Windows libraries
# (the cross-built dependencies, Qt); nothing of the Linux system is ever looked up.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_AR ${triple}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${triple}-ranlib CACHE FILEPATH "")

# Left unset, the folders are made ready here (dependencies from their cache, Qt unpacked once).
if(NOT TOMELOOM_WIN_PREFIXES)
  message(STATUS "Preparing the Windows libraries (scripts/windows/prepare.sh)")
  execute_process(COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../scripts/windows/prepare.sh
    OUTPUT_VARIABLE prefixes OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "scripts/windows/prepare.sh failed")
  endif()
  set(TOMELOOM_WIN_PREFIXES "${prefixes}" CACHE STRING "Folders of the Windows libraries" FORCE)
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TOMELOOM_WIN_PREFIXES)
set(CMAKE_FIND_ROOT_PATH /usr/${triple} ${TOMELOOM_WIN_PREFIXES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Debian's zlib for mingw-w64 ships an import library too; the static one spares a DLL.
set(ZLIB_USE_STATIC_LIBS ON)

# pkg-config must read only the Windows libraries' files.
set(pkg_config_dirs)
foreach(prefix IN LISTS TOMELOOM_WIN_PREFIXES)
  list(APPEND pkg_config_dirs ${prefix}/lib/pkgconfig)
endforeach()
string(REPLACE ";" ":" pkg_config_dirs "${pkg_config_dirs}")
set(ENV{PKG_CONFIG_LIBDIR} "${pkg_config_dirs}")
set(ENV{PKG_CONFIG_PATH} "")

# CTest runs the Windows programs under Wine (see scripts/windows/wine-run.sh).
# The folders go as one argument, joined with ':', since a CMake list would split them apart.
string(REPLACE ";" ":" wine_folders "${TOMELOOM_WIN_PREFIXES}")
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/windows/wine-run.sh
                                  ${wine_folders})
