# Helpers shared by every folder's CMakeLists.txt.

# qv_add_subdirectories([skip ...])
# Adds every direct sub-folder of the current folder that has a CMakeLists.txt, in name order.
# Target names resolve at generate time, so the order does not matter for linking.
macro(qv_add_subdirectories)
    set(_qv_skip ${ARGN})
    file(GLOB _qv_children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
         ${CMAKE_CURRENT_SOURCE_DIR}/*)
    list(SORT _qv_children)
    foreach(_qv_child IN LISTS _qv_children)
        if(NOT _qv_child IN_LIST _qv_skip
           AND IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_qv_child}
           AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_qv_child}/CMakeLists.txt)
            add_subdirectory(${_qv_child})
        endif()
    endforeach()
endmacro()

# Libraries compiled one source per compiler run: most of their files reuse file-local names.
set(QV_ONE_FILE_PER_RUN qv_platform_notifications)
# Sources compiled on their own because a file-local name in them repeats one in another source
# of their target, or because another source's X11 headers (macros such as None) would break the
# Qt headers they include after them; the rest of the target is still batched.
set(QV_OWN_COMPILER_RUN
    src/annotation/editor/annotationtitlebar.cpp
    src/annotation/styling/watermarkpanel.cpp
    src/app/capturewiring.cpp src/app/qvuimanager_table.cpp src/app/uistandins.cpp
    src/capture/timedscreenshotview.cpp
    src/core/datahelper_open.cpp src/core/log.cpp
    src/platform/input/inputmoment.cpp src/platform/input/portalshortcuts.cpp
    src/platform/screen/portalscreencast.cpp src/platform/screen/screengrabber.cpp
    src/platform/screen/windowlist.cpp
    src/prefs/window/generalpane.cpp src/prefs/window/morepane.cpp
    src/recording/controls/optionmenus.cpp
    src/upload/qvcreatedirectuploadoperation.cpp src/upload/qvuploadoperations.cpp
    src/upload/newer/streamingoperations.cpp src/upload/newer/uploadmanager.cpp
    tests/core/accesstoken_test.cpp
    tests/recording/controls/menus_test.cpp
    tests/ui/progressviews_test.cpp)

# qv_compile_in_batches(<target> <sources...>)
# Sixteen sources per compiler run: the Qt headers and their templates are then compiled once
# for sixteen files instead of once each, which more than halves the compile time. Sources in
# QV_OWN_COMPILER_RUN stay out of the batches.
function(qv_compile_in_batches target)
    if(NOT QV_UNITY_BUILD)
        return()
    endif()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
    # GCC takes every source a batch includes for a header, and warns of each class there with a
    # base or member of a file-local type (a test's fixture, a source's private helper) as if
    # that class could be defined again elsewhere; included once, it cannot.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
    foreach(_qv_source IN LISTS ARGN)
        get_filename_component(_qv_abs ${_qv_source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
        file(RELATIVE_PATH _qv_rel ${PROJECT_SOURCE_DIR} ${_qv_abs})
        if(_qv_rel IN_LIST QV_OWN_COMPILER_RUN)
            set_source_files_properties(${_qv_abs} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        endif()
    endforeach()
endfunction()

# qv_add_library(<name> [OPTIMISED] [SOURCES ...] [PUBLIC_LIBS ...] [PRIVATE_LIBS ...] [PCH ...])
# One static library per folder. The folder's parent (src/) is on the include path, so headers
# are included as "platform/dispatch/dispatchqueue.h", "core/log.h" and so on.
# OPTIMISED: the library does work per pixel, sample or frame that the tests run in real time
# (capture, encoding, camera frames, stitching), so the sanitizer builds, which compile the rest
# without optimisation, compile it at -O1; unoptimised, the recording tests starve on a small
# machine.
function(qv_add_library name)
    cmake_parse_arguments(ARG "OPTIMISED" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS;PCH" ${ARGN})
    if(NOT ARG_SOURCES)
        file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
             ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    endif()
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC Qt6::Core ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
    set(_qv_optimised OFF)
    if(ARG_OPTIMISED AND QV_SANITIZE)
        set(_qv_optimised ON)
        target_compile_options(${name} PRIVATE -O1)
    endif()
    if(ARG_PCH)
        target_precompile_headers(${name} PRIVATE ${ARG_PCH})
    elseif(NOT _qv_optimised)
        # One precompiled header for every library that needs no headers of its own: building
        # one per library was a quarter of a cold build. (A library compiled at another
        # optimisation level than the shared header cannot use it.)
        target_precompile_headers(${name} REUSE_FROM qv_pch)
    endif()
    # The libraries in QV_ONE_FILE_PER_RUN have file-local names that repeat across their files.
    if(NOT name IN_LIST QV_ONE_FILE_PER_RUN)
        qv_compile_in_batches(${name} ${ARG_SOURCES})
    endif()
endfunction()

# qv_add_shared_pch()
# The precompiled header the libraries share (see qv_add_library). Every file is compiled with
# -pthread (top-level CMakeLists.txt), so no library's flags make it invalid for another.
function(qv_add_shared_pch)
    add_library(qv_pch STATIC ${PROJECT_SOURCE_DIR}/cmake/pch.cpp)
    target_link_libraries(qv_pch PUBLIC Qt6::Core)
    target_precompile_headers(qv_pch PRIVATE <QString> <QVariant> <QVariantMap> <QDebug>
                              <functional> <memory> <mutex> <vector>)
endfunction()

# qv_test_code_without_sanitizers(<target>)
# In the AddressSanitizer build the test programs' own code (the test cases and the shared test
# support) is compiled without sanitizers; the program's libraries they test keep them, and the
# sanitizers' runtime is linked in as before. GoogleTest's macros instrumented by both sanitizers
# took twice as long to compile, and were 40 % of a cold build, for checks of code that only
# drives the code under test. The ThreadSanitizer build keeps the test code instrumented: a race
# between a test and the code it drives is only seen when both sides are.
# The same code is never optimised, whatever the build type: it only drives the code under
# test, and clang compiles it in half the time at -O0.
function(qv_test_code_without_sanitizers target)
    if(QV_SANITIZE MATCHES "address")
        target_compile_options(${target} PRIVATE -fno-sanitize=all -O0)
    endif()
endfunction()

# qv_add_test(<name> LABEL unit|widget|x11|wayland|service [concurrency] [SOURCES ...] [LIBS ...] [TIMEOUT s]
#             [UNWIND_SLOWLY])
# One GoogleTest executable; every test case becomes a CTest test with the given labels. Add the
# label "concurrency" to tests of threaded code: scripts/sanitize.sh tsan runs those. The
# shared test main gives each executable a fresh HOME and XDG folders, so no test touches the
# user's own files. UNWIND_SLOWLY: the leak check's stacks come from the slow unwinder, for tests
# that meet a leak of another library's which only it can name (scripts/lsan.supp); the Wayland
# tests always do.
function(qv_add_test name)
    cmake_parse_arguments(ARG "UNWIND_SLOWLY" "TIMEOUT" "LABEL;SOURCES;LIBS" ${ARGN})
    if(NOT ARG_LABEL)
        set(ARG_LABEL unit)
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    if(NOT ARG_SOURCES)
        file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    endif()
    add_executable(${name} ${ARG_SOURCES})
    qv_compile_in_batches(${name} ${ARG_SOURCES})
    qv_test_code_without_sanitizers(${name})
    target_link_libraries(${name} PRIVATE qv_testsupport ${ARG_LIBS})
    # Whatever reaches the editor may read text, which runs in the helper program.
    add_dependencies(${name} quorvella-read-text)
    # Every test program uses the test support's precompiled header instead of building its own.
    target_precompile_headers(${name} REUSE_FROM qv_testsupport)
    # x11 tests: the shared test main starts itself again under xvfb-run when no display is set.
    set(_props "")
    if("x11" IN_LIST ARG_LABEL)
        set(_env "QV_NEEDS_X11=1")
    elseif("wayland" IN_LIST ARG_LABEL)
        # wayland tests join the headless Wayland desktop that tests/wayland starts once for the
        # run; one at a time, since the desktop's screenshot file is shared.
        # (One variable: a list here would split the property list.)
        set(_env "QV_NEEDS_WAYLAND=${QV_WAYLAND_ENV_FILE}")
        set(_props FIXTURES_REQUIRED wayland_session RESOURCE_LOCK wayland_session)
        # Qt's Wayland plugin keeps what it binds for the process, in frames of Qt and libwayland.
        set(ARG_UNWIND_SLOWLY ON)
    else()
        set(_env "QT_QPA_PLATFORM=offscreen")
    endif()
    # The slow unwinder names the frames of libraries built without frame pointers, at up to
    # twice the processor time of the fast one (scripts/sanitize.sh); the processes the test
    # starts inherit it.
    if(ARG_UNWIND_SLOWLY AND QV_SANITIZE MATCHES "address")
        list(APPEND _props ENVIRONMENT_MODIFICATION
             "ASAN_OPTIONS=string_append::fast_unwind_on_malloc=0")
    endif()
    # A program of the hand-kept list of long tests (QV_TEST_COSTS, tests/CMakeLists.txt) gives
    # each of its cases that cost, so that CTest starts them first even on a fresh build.
    foreach(_entry IN LISTS QV_TEST_COSTS)
        if(_entry MATCHES "^${name}=(.+)$")
            list(APPEND _props COST ${CMAKE_MATCH_1})
        endif()
    endforeach()
    # The discovery script cannot pass a list of labels, so they are joined into one label
    # ("unit+concurrency"); `ctest -L` takes a regular expression, so -L unit and
    # -L concurrency both select it.
    string(REPLACE ";" "+" _labels "${ARG_LABEL}")
    # Listing a program's tests starts it: on a loaded two-core machine an instrumented program
    # can take longer than the default five seconds to start, and ctest then runs nothing.
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 120
        TEST_PREFIX "${name}."
        PROPERTIES LABELS "${_labels}" TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${_env}" ${_props})
endfunction()

# qv_add_module(<name> [SOURCES ...] [LIBS ...] [TABLE headers...])
# A module the program opens on first use (platform/loader/loadablemodule.h): <name>.so in the
# build's bin folder, beside the program. Only leaf code goes in, never a static library of the
# program: its state (settings, the log, singletons) would then exist twice.
# TABLE names the headers that declare what crosses between program and module (the table and the
# types it passes). With the version, compiler, Qt and build settings they make the module's build
# id, which the module carries in its file and the program (through the generated
# "modules/<name>.h", macro QV_BUILD_ID_<NAME>) asks for: a module of another build is refused.
# Once linked, the module's digest is written beside it ("<name>.so.sha256", QvModuleDigest.cmake):
# the program compares it with the whole file before opening it, so a module whose code was
# damaged after the build is refused rather than run.
function(qv_add_module name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;TABLE" ${ARGN})
    set(_qv_parts "${PROJECT_VERSION}" "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}"
                  "${Qt6_VERSION}" "${CMAKE_BUILD_TYPE}" "${QV_SANITIZE}" "${QV_FUZZ}")
    foreach(_qv_header IN LISTS ARG_TABLE)
        get_filename_component(_qv_abs ${_qv_header} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
        file(SHA256 ${_qv_abs} _qv_hash)
        list(APPEND _qv_parts ${_qv_hash})
        # An edit of the table makes a new id.
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_qv_abs})
    endforeach()
    string(SHA256 _qv_id "${_qv_parts}")
    string(SUBSTRING ${_qv_id} 0 32 _qv_id)
    string(MAKE_C_IDENTIFIER ${name} _qv_macro)
    string(TOUPPER ${_qv_macro} _qv_macro)
    set(_qv_dir ${PROJECT_BINARY_DIR}/generated/modules)
    file(CONFIGURE OUTPUT ${_qv_dir}/${name}.h CONTENT "#pragma once
// Generated when the build is configured (qv_add_module): the build id ${name} carries.
#define QV_BUILD_ID_${_qv_macro} \"${_qv_id}\"
")
    file(CONFIGURE OUTPUT ${_qv_dir}/${name}-build-id.cpp CONTENT "// Generated when the build is configured (qv_add_module).
#include \"modules/${name}.h\"
#include \"platform/loader/loadablemodule.h\"

QV_DEFINE_MODULE_BUILD_ID(QV_BUILD_ID_${_qv_macro})
")
    add_library(${name} MODULE ${ARG_SOURCES} ${_qv_dir}/${name}-build-id.cpp)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src
                               ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${name} PRIVATE Qt6::Core ${ARG_LIBS})
    set_target_properties(${name} PROPERTIES PREFIX "" POSITION_INDEPENDENT_CODE ON
                          LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
    add_custom_command(TARGET ${name} POST_BUILD
                       COMMAND ${CMAKE_COMMAND} -DQV_MODULE=$<TARGET_FILE:${name}>
                               -P ${PROJECT_SOURCE_DIR}/cmake/QvModuleDigest.cmake
                       VERBATIM)
    # Every symbol must resolve in the module's own libraries: a reference to the program's code
    # would mean a module that cannot be opened. (The sanitizers' runtime is in the program, so
    # those builds leave the check out.)
    if(NOT QV_SANITIZE AND NOT QV_FUZZ)
        target_link_options(${name} PRIVATE -Wl,--no-undefined)
    endif()
endfunction()

# qv_targets_under(<dir> <var>)
# Sets <var> to every target defined in <dir> and its sub-folders that compiles code, each as
# "<target>|<folder it was defined in>".
function(qv_targets_under dir var)
    set(_qv_found "")
    set(_qv_dirs ${dir})
    while(_qv_dirs)
        list(POP_FRONT _qv_dirs _qv_dir)
        get_property(_qv_subdirs DIRECTORY ${_qv_dir} PROPERTY SUBDIRECTORIES)
        list(APPEND _qv_dirs ${_qv_subdirs})
        get_property(_qv_targets DIRECTORY ${_qv_dir} PROPERTY BUILDSYSTEM_TARGETS)
        foreach(_qv_target IN LISTS _qv_targets)
            get_target_property(_qv_type ${_qv_target} TYPE)
            if(NOT _qv_type STREQUAL "UTILITY" AND NOT _qv_type STREQUAL "INTERFACE_LIBRARY")
                list(APPEND _qv_found "${_qv_target}|${_qv_dir}")
            endif()
        endforeach()
    endwhile()
    set(${var} ${_qv_found} PARENT_SCOPE)
endfunction()
