# Run by CPack on the package's files once they are installed in its staging folder, before the
# package is made: what debhelper's dh_strip and dh_shlibdeps do for a Debian package.
#  - Every ELF file is stripped of its symbols, its debugging sections and the .comment and
#    .note sections (the modules also of what nothing outside them needs); a module's digest,
#    which the program checks it by, is written again for the stripped file.
#  - Depends: the packages of the libraries the binaries link (dpkg-shlibdeps) and those the
#    program opens by name (CPACK_DEBIAN_PACKAGE_DEPENDS), each package once. CPack's own
#    dpkg-shlibdeps run would also add ldconfig calls to the maintainer scripts for the modules
#    in /usr/lib/quorvella, which is no library folder of the dynamic linker.
set(_qv_root "${CPACK_TEMPORARY_DIRECTORY}")
file(GLOB_RECURSE _qv_files LIST_DIRECTORIES false "${_qv_root}/*")
set(_qv_elves)
foreach(_qv_file IN LISTS _qv_files)
    if(IS_SYMLINK "${_qv_file}")
        continue()
    endif()
    file(READ "${_qv_file}" _qv_magic LIMIT 4 HEX)
    if(_qv_magic STREQUAL "7f454c46")
        list(APPEND _qv_elves "${_qv_file}")
    endif()
endforeach()
if(NOT _qv_elves)
    message(FATAL_ERROR "package: no program in ${_qv_root}")
endif()

find_program(_qv_strip NAMES strip REQUIRED)
include("${CMAKE_CURRENT_LIST_DIR}/QvModuleDigest.cmake")
foreach(_qv_elf IN LISTS _qv_elves)
    set(_qv_options --remove-section=.comment --remove-section=.note)
    if(_qv_elf MATCHES "\\.so$")
        list(APPEND _qv_options --strip-unneeded)
    endif()
    execute_process(COMMAND "${_qv_strip}" ${_qv_options} "${_qv_elf}" COMMAND_ERROR_IS_FATAL ANY)
    if(EXISTS "${_qv_elf}.sha256")
        qv_write_module_digest("${_qv_elf}")
    endif()
endforeach()

# dpkg-shlibdeps wants a debian/control in its working folder (an empty one does).
set(_qv_work "${CPACK_TOPLEVEL_DIRECTORY}/shlibdeps")
file(REMOVE_RECURSE "${_qv_work}")
file(WRITE "${_qv_work}/debian/control" "")
set(_qv_arguments)
foreach(_qv_elf IN LISTS _qv_elves)
    list(APPEND _qv_arguments "-e${_qv_elf}")
endforeach()
execute_process(COMMAND dpkg-shlibdeps -O ${_qv_arguments}
                WORKING_DIRECTORY "${_qv_work}"
                OUTPUT_VARIABLE _qv_shlibs OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_VARIABLE _qv_errors
                COMMAND_ERROR_IS_FATAL ANY)
# Its one warning for every file outside a package's folder says nothing here.
string(REGEX REPLACE "[^\n]*binaries to analyze should already be installed[^\n]*\n" ""
       _qv_errors "${_qv_errors}")
if(_qv_errors)
    message(WARNING "${_qv_errors}")
endif()
file(REMOVE_RECURSE "${_qv_work}")
string(REGEX REPLACE "^shlibs:Depends=" "" _qv_shlibs "${_qv_shlibs}")

# Each package once; of two mentions the one that names a version wins.
set(_qv_names)
set(_qv_depends)
string(REPLACE "," ";" _qv_all "${_qv_shlibs},${CPACK_DEBIAN_PACKAGE_DEPENDS}")
foreach(_qv_entry IN LISTS _qv_all)
    string(STRIP "${_qv_entry}" _qv_entry)
    if(_qv_entry STREQUAL "")
        continue()
    endif()
    # Alternatives ("a | b") are kept as they stand.
    if(_qv_entry MATCHES "\\|")
        set(_qv_name "${_qv_entry}")
    else()
        string(REGEX REPLACE "[ (].*$" "" _qv_name "${_qv_entry}")
    endif()
    list(FIND _qv_names "${_qv_name}" _qv_at)
    if(_qv_at EQUAL -1)
        list(APPEND _qv_names "${_qv_name}")
        list(APPEND _qv_depends "${_qv_entry}")
    elseif(_qv_entry MATCHES "\\(")
        list(REMOVE_AT _qv_depends ${_qv_at})
        list(INSERT _qv_depends ${_qv_at} "${_qv_entry}")
    endif()
endforeach()
list(JOIN _qv_depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
message(STATUS "package: Depends: ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
