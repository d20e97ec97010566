# The digest a module is checked by before it is opened (platform/loader/loadablemodule.h): the
# SHA-256 of the whole file, in "<module>.sha256" beside it, in the form sha256sum writes and
# checks. Written when the module is linked (qv_add_module) and again after the package strips it
# (QvPackageStage.cmake).
#
# As a script: cmake -DQV_MODULE=<module file> -P QvModuleDigest.cmake

function(qv_write_module_digest module)
    file(SHA256 "${module}" _qv_digest)
    get_filename_component(_qv_name "${module}" NAME)
    file(WRITE "${module}.sha256" "${_qv_digest}  ${_qv_name}\n")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED QV_MODULE)
    qv_write_module_digest("${QV_MODULE}")
endif()
