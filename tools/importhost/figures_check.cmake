# importhost stats and waveform run the way a user runs them, natively and
# under Wine: the figures and the JSON of the sample file, a PNG of the
# expected size, files whose names begin with a dash, and the failures and
# usage errors with their exit statuses. stats_sox_test.cpp compares the
# figures with sox's.
#
#   cmake -DIMPORTHOST=PATH [-DEMULATOR="wine-run.sh|--prefix|DIR"] -DWORK_DIR=DIR
#         -P figures_check.cmake
#
# EMULATOR is the cross-compiling emulator with "|" between its words.
string(REPLACE "|" ";" emulator "${EMULATOR}")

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

function(expect_equal actual expected what)
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "${what}: ${actual}, expected ${expected}")
  endif()
endfunction()

# The sample: 440 Hz left, 660 Hz right, both at -6 dBFS, 1 s at 44.1 kHz.
set(sample figures_check_sample.aif)
run_importhost(0 out sample ${sample} --seconds 1)

run_importhost(0 out stats ${sample})
expect_match("${out}" "^ +Overall +Left +Right\n")
expect_match("${out}" "\nPk lev dB +-6\\.00 +-6\\.00 +-6\\.00\n")
expect_match("${out}" "\nRMS lev dB +-9\\.12 +-9\\.12 +-9\\.12\n")
expect_match("${out}" "\nClip count +0 +0 +0\nNum samples +44100\nLength s +1\\.000\n$")

run_importhost(0 out stats --json ${sample})
string(JSON channels GET "${out}" channels)
string(JSON frames GET "${out}" frames)
string(JSON columns LENGTH "${out}" per_channel)
string(JSON peak_db GET "${out}" overall pk_lev_db)
string(JSON right_samples GET "${out}" per_channel 1 samples)
expect_equal("${channels}" 2 "channels")
expect_equal("${frames}" 44100 "frames")
expect_equal("${columns}" 2 "per-channel entries")
expect_equal("${right_samples}" 44100 "samples of the right channel")
expect_match("${peak_db}" "^-6\\.00")


set(png figures_check.png)
file(REMOVE ${WORK_DIR}/${png})
run_importhost(0 out waveform ${sample} -o ${png} --width 320 --height 136)
file(READ ${WORK_DIR}/${png} head LIMIT 24 HEX)
# The PNG signature, then IHDR with the width and height (big-endian).
expect_equal("${head}" "89504e470d0a1a0a0000000d494844520000014000000088" "PNG header")

# Only part of the file, the default size (two lanes of 100 rows), and a name
# that begins with a dash after `--`.
file(COPY_FILE ${WORK_DIR}/${sample} ${WORK_DIR}/-dash.aif)
run_importhost(0 out waveform -o ${png} --start 1000 --frames 441 -- -dash.aif)
file(READ ${WORK_DIR}/${png} head LIMIT 24 HEX)
expect_equal("${head}" "89504e470d0a1a0a0000000d4948445200000320000000d8" "PNG header")
run_importhost(0 out stats -- -dash.aif)

# Usage errors: nothing is written.
file(REMOVE ${WORK_DIR}/${png})
run_importhost(2 out waveform ${sample} -o ${png} --start 44101)
expect_match("${out}" "past the end")
run_importhost(2 out waveform ${sample} -o ${png} --start 44000 --frames 101)
run_importhost(2 out waveform ${sample} -o ${png} --width 8)
run_importhost(2 out waveform ${sample})
run_importhost(2 out stats)
run_importhost(2 out stats ${sample} --bogus)
if(EXISTS ${WORK_DIR}/${png})
  message(FATAL_ERROR "a usage error left ${png}")
endif()

# Failures: a file that is not AIFF, an output folder that does not exist.
file(WRITE ${WORK_DIR}/figures_check_not_aiff.txt "not an AIFF file, only text\n")
run_importhost(1 out stats figures_check_not_aiff.txt)
run_importhost(1 out waveform figures_check_not_aiff.txt -o ${png})
run_importhost(1 out waveform ${sample} -o figures_check_no_such_folder/out.png)
