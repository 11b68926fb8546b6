# Run by CPack on the staged files before it packs them (CPACK_PRE_BUILD_SCRIPTS): what Debian's own
# tools do to a package's files. Manual pages are compressed, and the package gets its changelog,
# compressed, as Debian policy asks; neither needs to happen for a plain `cmake --install`.

set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
if(NOT IS_DIRECTORY "${root}/share/doc/mistvale")
    message(FATAL_ERROR "FinishPackage: no staged files under ${root}")
endif()

# gzip -n: no name or time stamp inside, so the same files give the same package.
function(compress file)
    file(REMOVE "${file}.gz")
    execute_process(COMMAND gzip -9n "${file}" COMMAND_ERROR_IS_FATAL ANY)
endfunction()

file(GLOB pages "${root}/share/man/man*/*.[1-9]")
foreach(page IN LISTS pages)
    compress("${page}")
endforeach()

# The release's date in the changelog's form (RFC 5322), at noon UTC.
execute_process(COMMAND date -u -R -d "${CPACK_MISTVALE_RELEASE_DATE} 12:00:00"
    OUTPUT_VARIABLE DATE OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(VERSION "${CPACK_PACKAGE_VERSION}")
configure_file("${CPACK_MISTVALE_CHANGELOG}" "${root}/share/doc/mistvale/changelog" @ONLY)
compress("${root}/share/doc/mistvale/changelog")
