# importhost info run the way a user runs it: on the sample file importhost
# writes, on a file that is not AIFF, on a missing file and with wrong command
# lines, checking what it prints and its exit status.
#
#   cmake -DIMPORTHOST=PATH [-DEMULATOR="wine-run.sh|--prefix|DIR"] -DWORK_DIR=DIR
#         -P info_check.cmake
#
# EMULATOR is the cross-compiling emulator with "|" between its words.
string(REPLACE "|" ";" emulator "${EMULATOR}")

# Runs importhost with the arguments after `expected_status`; fails unless it
# exits with that status. The output (stdout, then stderr) goes to `out_var`.
function(run_importhost expected_status out_var)
  execute_process(COMMAND ${emulator} ${IMPORTHOST} ${ARGN}
    WORKING_DIRECTORY ${WORK_DIR}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status STREQUAL "${expected_status}")
    message(FATAL_ERROR
      "importhost ${ARGN}: exit status ${status}, expected ${expected_status}\n${out}${err}")
  endif()
  set(${out_var} "${out}${err}" PARENT_SCOPE)
endfunction()

function(expect_match text pattern)
  if(NOT text MATCHES "${pattern}")
    message(FATAL_ERROR "expected output matching\n  ${pattern}\ngot\n${text}")
  endif()
endfunction()

set(sample info_check_sample.aif)
run_importhost(0 out sample ${sample} --seconds 1)

set(description "\"result\": 0, \"result_name\": \"ResultNoError\", \"sample_rate\": 44100, \"channels\": 2, \"frames\": 44100, \"duration\": 1, \"format\": 8, \"format_name\": \"FormatInt16Big\"")
run_importhost(0 out info --json ${sample})
expect_match("${out}" "^{${description}}\n$")
# A stereo file is one stream even with the feature on.
run_importhost(0 out info --multiple-sequences --json ${sample})
expect_match("${out}" "^{\"streams\": \\[{${description}}\\]}\n$")
run_importhost(0 out info ${sample})
expect_match("${out}" "sample rate: 44100 Hz\nchannels:    2\nframes:      44100\n")
expect_match("${out}" "format:      8 \\(FormatInt16Big\\)\nresult:      ResultNoError \\(0\\)\n")

file(WRITE ${WORK_DIR}/info_check_not_aiff.txt "not an AIFF file, only text\n")
run_importhost(1 out info info_check_not_aiff.txt)
expect_match("${out}" "importhost: info: describe info_check_not_aiff.txt \\(selector 37\\): ResultBadFile \\(2\\)")
run_importhost(1 out info --json info_check_no_such_file.aif)
expect_match("${out}" "{\"result\": 2, \"result_name\": \"ResultBadFile\"}")

run_importhost(2 out info)
run_importhost(2 out info --bogus ${sample})
