# Run by cpack once the files are staged and before the package is made (CPACK_PRE_BUILD_SCRIPTS,
# set in cmake/QmPackage.cmake).
#
# The archives' times: every file, the control files and the archive members get the release's
# time (CPACK_QM_SOURCE_DATE_EPOCH, from the changelog) rather than the time of this run, so that
# the same build packaged twice gives the same bytes. CPack's archive writer reads
# SOURCE_DATE_EPOCH from the environment; one the caller set wins.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_QM_SOURCE_DATE_EPOCH}")
endif()

# Depends: the packages of the shared libraries the program and its modules link, as
# dpkg-shlibdeps names them, after the ones no linker sees. CPack's own scan
# (CPACK_DEBIAN_PACKAGE_SHLIBDEPS) finds the same, but as it does, it counts the modules in
# /usr/lib/quimbral as libraries of the loader's cache and writes a postinst and a postrm that run
# ldconfig; the modules are opened by path, and a postrm keeps a removed package in dpkg's "rc"
# state until it is purged. Naming a postinst and a postrm that do not exist turned the scripts
# off, with a CPack warning for each missing file.
file(GLOB_RECURSE qm_staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
set(qm_elf_files "")
foreach(file IN LISTS qm_staged)
  if(NOT IS_SYMLINK "${file}")
    file(READ "${file}" qm_magic LIMIT 4 HEX)
    if(qm_magic STREQUAL "7f454c46")
      list(APPEND qm_elf_files "${file}")
    endif()
  endif()
endforeach()
if(NOT qm_elf_files)
  message(FATAL_ERROR "no ELF file is staged in ${CPACK_TEMPORARY_DIRECTORY}")
endif()
# dpkg-shlibdeps wants a debian/control where it runs, which must not be packaged.
set(qm_shlibdeps_dir "${CPACK_TOPLEVEL_DIRECTORY}/quimbral-shlibdeps")
file(REMOVE_RECURSE "${qm_shlibdeps_dir}")
file(WRITE "${qm_shlibdeps_dir}/debian/control" "")
execute_process(COMMAND dpkg-shlibdeps --ignore-missing-info -O ${qm_elf_files}
                WORKING_DIRECTORY "${qm_shlibdeps_dir}"
                OUTPUT_VARIABLE qm_shlibdeps ERROR_VARIABLE qm_shlibdeps_error RESULT_VARIABLE qm_shlibdeps_result)
file(REMOVE_RECURSE "${qm_shlibdeps_dir}")
if(NOT qm_shlibdeps_result EQUAL 0 OR NOT qm_shlibdeps MATCHES "^shlibs:Depends=([^\n]+)")
  message(FATAL_ERROR "dpkg-shlibdeps failed (${qm_shlibdeps_result}): ${qm_shlibdeps_error}${qm_shlibdeps}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CPACK_DEBIAN_PACKAGE_DEPENDS}, ${CMAKE_MATCH_1}")
