# gcc 12 at -O3 reports bounds and overlap warnings inside libstdc++'s vector
# and string code (false positives of that version's inliner), which
# -Werror turns into failed builds. aiff_quiet_libstdcxx_warnings(<target>...)
# turns those four warnings off for the C++ sources of the tools and tests
# named; the plug-in itself keeps every warning. The options are set per
# source, so that they come after the warning flags of aiff_options.
function(aiff_quiet_libstdcxx_warnings)
  if(NOT (CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13))
    return()
  endif()
  foreach(target IN LISTS ARGN)
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(cxx_sources)
    foreach(source IN LISTS sources)
      if(source MATCHES "\\.cpp$")
        if(NOT IS_ABSOLUTE ${source})
          set(source ${source_dir}/${source})
        endif()
        list(APPEND cxx_sources ${source})
      endif()
    endforeach()
    set_source_files_properties(${cxx_sources} TARGET_DIRECTORY ${target} PROPERTIES
      COMPILE_OPTIONS "-Wno-array-bounds;-Wno-restrict;-Wno-stringop-overflow;-Wno-stringop-overread")
  endforeach()
endfunction()
