# Source files are listed by name in each CMakeLists.txt. So that a new file
# cannot be left out of the build unnoticed, aiff_require_listed(<list>
# <glob>...) stops the configure step when a file that matches one of the
# globs (relative to the current source folder) is missing from the list.
function(aiff_require_listed list_var)
  file(GLOB found RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS ${ARGN})
  foreach(file IN LISTS found)
    if(NOT file IN_LIST ${list_var})
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/${file} is not in ${list_var}")
    endif()
  endforeach()
endfunction()
