cmake_minimum_required(VERSION 3.25)

# Checks what the plug-in DLL imports from the foundation's DLL against the
# list in docs/porting.md, the note for building against the host's own
# libraries: every function in the DLL's import table for the foundation must
# be one that the note lists (by its name in the table, as the compiler
# mangled it), and every name that the note lists must still be imported, so
# that the note stays the one list of what a real foundation must provide.
#
#   cmake -DPLUGIN=AiffImporter.dll -DFOUNDATION=TarnFoundation.dll
#         -DOBJDUMP=path -DNOTE=docs/porting.md [-DCXXFILT=path]
#         -P check_foundation_imports.cmake

execute_process(COMMAND ${OBJDUMP} -p ${PLUGIN} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "objdump -p ${PLUGIN} failed")
endif()

# The import tables, one block per DLL:
#   	DLL Name: TarnFoundation.dll
#   	vma:  Hint/Ord Member-Name Bound-To
#   	98db8	   16  _ZN4Holm7Feature17MultipleSequencesEv
#   ...
#   (a blank line)
string(REGEX MATCHALL "DLL Name: [^\n]+\n[^\n]*\n([^\n]+\n)*" blocks "${dump}")
set(block "")
foreach(candidate IN LISTS blocks)
  string(REGEX MATCH "^DLL Name: ([^\n]+)" _ "${candidate}")
  string(STRIP "${CMAKE_MATCH_1}" dll)
  string(TOLOWER "${dll}" dll)
  string(TOLOWER "${FOUNDATION}" foundation)
  if(dll STREQUAL foundation)
    set(block "${candidate}")
  endif()
endforeach()
if(block STREQUAL "")
  message(FATAL_ERROR "${PLUGIN} imports nothing from ${FOUNDATION}")
endif()

string(REGEX MATCHALL "[^\n]+" lines "${block}")
list(REMOVE_AT lines 0 1)
set(imported "")
foreach(line IN LISTS lines)
  # "	98db8	   16  name": the name is the last field; an import by ordinal
  # only has none, and would escape the list.
  if(NOT line MATCHES "^[\t ]*[0-9a-fA-F]+[\t ]+[0-9]+[\t ]+([^\t ]+)[\t ]*$")
    message(FATAL_ERROR "cannot read this import of ${FOUNDATION}: '${line}'")
  endif()
  list(APPEND imported "${CMAKE_MATCH_1}")
endforeach()

file(READ ${NOTE} note)
string(REGEX MATCHALL "_Z[A-Za-z0-9_]+" listed "${note}")
list(REMOVE_DUPLICATES listed)

function(readable name out)
  set(text "${name}")
  if(CXXFILT)
    execute_process(COMMAND ${CXXFILT} "${name}" OUTPUT_VARIABLE text
      OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(problems "")
foreach(name IN LISTS imported)
  if(NOT name IN_LIST listed)
    readable("${name}" text)
    string(APPEND problems "\n  imported, not in the note: ${name}\n    ${text}")
  endif()
endforeach()
foreach(name IN LISTS listed)
  if(NOT name IN_LIST imported)
    readable("${name}" text)
    string(APPEND problems "\n  in the note, no longer imported: ${name}\n    ${text}")
  endif()
endforeach()
if(NOT problems STREQUAL "")
  message(FATAL_ERROR "the plug-in's imports from ${FOUNDATION} and the list in ${NOTE} "
    "differ; give each new function its signature and what the plug-in relies on:${problems}")
endif()
list(LENGTH imported count)
message(STATUS "${count} imports from ${FOUNDATION}, each listed in ${NOTE}")
