# The system libraries the program opens by name at run time (platform/loader/lazylibrary.h)
# rather than linking them: the one list of them. For each, the name the dynamic loader looks for
# (its soname) is read from the development library the build compiles against, and the Debian
# package that holds it from dpkg. From it come:
#   - the header platform/loader/runtimelibraries.h, the names the code opens;
#   - QV_RUNTIME_PACKAGES, which the package's Depends takes (QvPackage.cmake);
#   - runtime-libraries.txt in the build folder ("<soname> <package>" a line), which the package
#     test checks against the package's Depends;
# and tests/platform/loader opens every one. Where a library's headers give its version the code
# checks that it agrees (lazyffmpeg.cpp, for example).

# <id> <library as the linker knows it>
set(QV_RUNTIME_LIBRARIES
    avutil avutil
    swresample swresample
    swscale swscale
    avcodec avcodec
    avformat avformat
    avdevice avdevice
    heif heif
    curl curl
    sodium sodium
    archive archive
    pipewire pipewire-0.3
    cmark cmark
    secret secret-1
    pulse pulse)

if(CMAKE_READELF)
    set(QV_READELF ${CMAKE_READELF})
else()
    find_program(QV_READELF NAMES readelf llvm-readelf REQUIRED)
endif()
find_program(QV_DPKG_QUERY dpkg-query)

set(_qv_entries "")
set(_qv_all "")
set(_qv_list "")
set(QV_RUNTIME_PACKAGES "")
list(LENGTH QV_RUNTIME_LIBRARIES _qv_count)
math(EXPR _qv_last "${_qv_count} - 1")
foreach(_qv_index RANGE 0 ${_qv_last} 2)
    math(EXPR _qv_next "${_qv_index} + 1")
    list(GET QV_RUNTIME_LIBRARIES ${_qv_index} _qv_id)
    list(GET QV_RUNTIME_LIBRARIES ${_qv_next} _qv_name)
    find_library(QV_RUNTIME_LIBRARY_${_qv_id} NAMES ${_qv_name} REQUIRED)
    set(_qv_library ${QV_RUNTIME_LIBRARY_${_qv_id}})
    execute_process(COMMAND ${QV_READELF} -d ${_qv_library} OUTPUT_VARIABLE _qv_dynamic
                    RESULT_VARIABLE _qv_status ERROR_QUIET)
    if(NOT _qv_status EQUAL 0 OR NOT _qv_dynamic MATCHES "Library soname: \\[([^]]+)\\]")
        message(FATAL_ERROR "No soname found in ${_qv_library}")
    endif()
    set(_qv_soname ${CMAKE_MATCH_1})
    # The package of the library the soname names, beside the development library.
    get_filename_component(_qv_folder ${_qv_library} DIRECTORY)
    get_filename_component(_qv_file ${_qv_folder}/${_qv_soname} REALPATH)
    set(_qv_package "")
    if(QV_DPKG_QUERY)
        execute_process(COMMAND ${QV_DPKG_QUERY} -S ${_qv_file} OUTPUT_VARIABLE _qv_owner
                        RESULT_VARIABLE _qv_status ERROR_QUIET)
        if(_qv_status EQUAL 0 AND _qv_owner MATCHES "^([^:,]+)")
            set(_qv_package ${CMAKE_MATCH_1})
            list(APPEND QV_RUNTIME_PACKAGES ${_qv_package})
        endif()
    endif()
    if(NOT _qv_package)
        message(WARNING "No package found for ${_qv_file}: the package will not depend on it")
    endif()
    string(APPEND _qv_entries
           "inline constexpr Library ${_qv_id}{\"${_qv_soname}\", \"${_qv_package}\"};\n")
    list(APPEND _qv_all ${_qv_id})
    string(APPEND _qv_list "${_qv_soname} ${_qv_package}\n")
endforeach()
list(JOIN _qv_all ", " _qv_all)

file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/generated/platform/loader/runtimelibraries.h
     CONTENT "#pragma once

// Generated when the build is configured (cmake/QvRuntimeLibraries.cmake): the system libraries
// the program opens by name at run time, by the sonames of the libraries it is built against, and
// the Debian packages that hold them.

#include <array>

namespace qv::runtime {

struct Library
{
    const char *soname;
    const char *package;
};

${_qv_entries}
inline constexpr std::array all{${_qv_all}};

} // namespace qv::runtime
")
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/runtime-libraries.txt CONTENT "${_qv_list}")
