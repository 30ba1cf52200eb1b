cmake_minimum_required(VERSION 3.25)

# Checks the plug-in's dynamic symbol table from the outside, as the host's
# loader sees it: xImportEntry is the only export and, on Windows, the plug-in
# needs no DLL but system DLLs and the foundation's.
#
#   cmake -DPLUGIN=path -DFOUNDATION=TarnFoundation.dll -DWINDOWS=1|0
#         -DOBJDUMP=path -DNM=path -P check_plugin_symbols.cmake

if(WINDOWS)
  execute_process(COMMAND ${OBJDUMP} -p ${PLUGIN}
    OUTPUT_VARIABLE dump RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "objdump -p ${PLUGIN} failed")
  endif()

  # The name pointer table lists every export by name:
  #   [Ordinal/Name Pointer] Table
  #   	[   0] xImportEntry
  string(FIND "${dump}" "[Ordinal/Name Pointer] Table" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${PLUGIN} has no export name table")
  endif()
  string(SUBSTRING "${dump}" ${at} -1 table)
  string(REGEX MATCH "Table\n([\t ]+\\[ *[0-9]+\\] [^\n]+\n)+" table "${table}")
  string(REGEX MATCHALL "\\] [^\n]+" names "${table}")
  string(REGEX REPLACE "\\] " "" names "${names}")
  if(NOT names STREQUAL "xImportEntry")
    message(FATAL_ERROR "exports by name: '${names}', expected only xImportEntry")
  endif()
  # Exports by ordinal only would not show above; the count must be one too.
  string(REGEX MATCH "Export Address Table[ \t]+([0-9a-fA-F]+)" _ "${dump}")
  if(NOT CMAKE_MATCH_1 STREQUAL "00000001")
    message(FATAL_ERROR "export address table holds ${CMAKE_MATCH_1} entries, expected 1")
  endif()

  string(REGEX MATCHALL "DLL Name: [^\n]+" dlls "${dump}")
  string(REGEX REPLACE "DLL Name: " "" dlls "${dlls}")
  set(allowed KERNEL32.dll msvcrt.dll USER32.dll ADVAPI32.dll ${FOUNDATION})
  string(TOLOWER "${allowed}" allowed)
  foreach(dll IN LISTS dlls)
    string(TOLOWER "${dll}" lower)
    if(NOT lower IN_LIST allowed AND NOT lower MATCHES "^api-ms-win-")
      message(FATAL_ERROR "the plug-in needs ${dll}; allowed: ${allowed}")
    endif()
  endforeach()
  message(STATUS "exports: ${names}; DLLs: ${dlls}")
else()
  execute_process(COMMAND ${NM} -D --defined-only ${PLUGIN}
    OUTPUT_VARIABLE dump RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "nm -D --defined-only ${PLUGIN} failed")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${dump}")
  set(names "")
  foreach(line IN LISTS lines)
    # "0000000000001234 T xImportEntry"; the version-script node shows as an
    # absolute symbol without an address on some linkers.
    string(REGEX REPLACE "^[0-9a-fA-F ]* [A-Za-z] " "" name "${line}")
    list(APPEND names "${name}")
  endforeach()
  if(NOT names STREQUAL "xImportEntry")
    message(FATAL_ERROR "defined dynamic symbols: '${names}', expected only xImportEntry")
  endif()
  message(STATUS "exports: ${names}")
endif()
