# Compares Android.bp's module for the package library with what CMake builds: the same
# sources, and the same libraries under the device's module names.
# cmake -DBP=Android.bp -DMODULE=name -DSOURCES="a;b" -DLIBRARIES="x;y" -P check_android_bp.cmake

file(READ ${BP} bp)
string(FIND "${bp}" "name: \"${MODULE}\"" at)
if(at EQUAL -1)
    message(FATAL_ERROR "Android.bp declares no module ${MODULE}")
endif()
string(SUBSTRING "${bp}" ${at} -1 module)

# The quoted entries of the list property `key: [ ... ]` of the module.
function(bp_list key out)
    if(NOT module MATCHES "[ \n]${key}: *\\[([^]]*)\\]")
        message(FATAL_ERROR "Android.bp: ${MODULE} has no ${key}")
    endif()
    string(REGEX MATCHALL "\"[^\"]+\"" quoted "${CMAKE_MATCH_1}")
    string(REPLACE "\"" "" entries "${quoted}")
    list(SORT entries)
    set(${out} "${entries}" PARENT_SCOPE)
endfunction()

function(expect_same what bp_entries cmake_entries)
    list(SORT cmake_entries)
    if(NOT bp_entries STREQUAL cmake_entries)
        message(FATAL_ERROR "Android.bp ${what} (${bp_entries}) differ from CMake's (${cmake_entries})")
    endif()
endfunction()

bp_list(srcs bp_srcs)
expect_same(srcs "${bp_srcs}" "${SOURCES}")
# The host platform's library is the device's libbinder_ndk, and the interface runtime is
# headers in the package's own include/ over it; the interface libraries keep their names.
list(TRANSFORM LIBRARIES REPLACE "^(binder_ndk|aidl_runtime)$" "libbinder_ndk")
list(REMOVE_DUPLICATES LIBRARIES)
bp_list(shared_libs bp_libs)
expect_same(shared_libs "${bp_libs}" "${LIBRARIES}")
message(STATUS "Android.bp is in step with CMake for ${MODULE}")
