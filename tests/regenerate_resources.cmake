# Runs the resource generators into a scratch folder and compares what they write with the
# committed files. Expects TOOLS (folder of the generators), RESOURCES and SCRATCH.
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})

function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${ARGV} failed: ${failed}")
  endif()
endfunction()

run(${TOOLS}/quorvane-make-picture ${SCRATCH}/picture.png)
run(${TOOLS}/quorvane-make-sound ${SCRATCH}/sound.wav)
run(${TOOLS}/quorvane-make-icon ${SCRATCH})

foreach(file picture.png sound.wav icon-16.png icon-32.png icon-48.png icon-256.png quorvane.ico)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${SCRATCH}/${file} ${RESOURCES}/${file}
                  RESULT_VARIABLE different)
  if(different)
    message(FATAL_ERROR "${file}: the generator no longer makes the committed file")
  endif()
endforeach()
file(REMOVE_RECURSE ${SCRATCH})
