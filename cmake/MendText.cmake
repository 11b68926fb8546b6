# What the framework fix-ups run as `cmake -P` scripts share: SOURCE is read into `text`, each faulty
# text is replaced where it stands exactly once, and OUTPUT appears only when complete. A framework
# without the faulty text stops the build, so that an upgrade is looked at rather than the mend
# silently skipped.

# Reads SOURCE into `text`; `what` names the mend in messages.
macro(mistvale_read_source what)
    if(NOT EXISTS "${SOURCE}")
        message(FATAL_ERROR "${what}: ${SOURCE} does not exist")
    endif()
    file(READ "${SOURCE}" text)
endmacro()

# Replaces `faulty` in `text` by `mended`; `faulty` must be there exactly once. `hint` tells what to
# check when it is not.
function(mistvale_mend_once what faulty mended hint)
    string(FIND "${text}" "${faulty}" first)
    string(FIND "${text}" "${faulty}" last REVERSE)
    if(first EQUAL -1)
        message(FATAL_ERROR "${what}: '${faulty}' is not in ${SOURCE}. ${hint}")
    endif()
    if(NOT first EQUAL last)
        message(FATAL_ERROR "${what}: '${faulty}' appears more than once in ${SOURCE}")
    endif()
    string(REPLACE "${faulty}" "${mended}" text "${text}")
    set(text "${text}" PARENT_SCOPE)
endfunction()

# Writes `text` to OUTPUT through a partial file, so that a failed run leaves no half-mended copy.
function(mistvale_write_output)
    file(WRITE "${OUTPUT}.part" "${text}")
    file(RENAME "${OUTPUT}.part" "${OUTPUT}")
endfunction()
