# Fails when a file includes a header of a layer above its own. The layers, lowest first:
#
#   platform    platform/src, platform/include      includes only itself
#   runtime     include/aidl/runtime                 the platform
#   stand-ins   interfaces/                          the runtime and the platform
#   package     include/aidl/vendor, src/            all of the above
#   testkit     testkit/                             all of the above
#
# An include is placed by the file it resolves to: beside the including file for "quoted" names,
# then under the layers' include folders. Names that resolve to none (system headers) are free.
#
#   cmake -DROOT=<tree to check> [-DHEADERS=<tree whose headers resolve includes>] -P check_layers.cmake

if(NOT DEFINED HEADERS)
    set(HEADERS ${ROOT})
endif()

set(layer_names platform runtime stand-ins package testkit)
set(platform_dirs platform/src platform/include)
set(runtime_dirs include/aidl/runtime)
set(stand-ins_dirs interfaces)
set(package_dirs include/aidl/vendor src)
set(testkit_dirs testkit)

# The rank of the layer a path lies in, or -1 outside every layer.
function(layer_of path out)
    set(rank 0)
    foreach(layer ${layer_names})
        foreach(dir ${${layer}_dirs})
            foreach(base ${ROOT} ${HEADERS})
                string(FIND "${path}" "${base}/${dir}/" at)
                if(at EQUAL 0)
                    set(${out} ${rank} PARENT_SCOPE)
                    return()
                endif()
            endforeach()
        endforeach()
        math(EXPR rank "${rank} + 1")
    endforeach()
    set(${out} -1 PARENT_SCOPE)
endfunction()

file(GLOB stand_in_includes LIST_DIRECTORIES true ${HEADERS}/interfaces/*/include)
set(search_dirs ${HEADERS}/platform/include ${HEADERS}/include ${stand_in_includes}
    ${HEADERS}/interfaces/internal ${HEADERS}/testkit/include)

set(violations "")
foreach(layer ${layer_names})
    foreach(dir ${${layer}_dirs})
        file(GLOB_RECURSE sources ${ROOT}/${dir}/*.h ${ROOT}/${dir}/*.cpp)
        list(APPEND files ${sources})
    endforeach()
endforeach()
list(REMOVE_DUPLICATES files)

foreach(file ${files})
    layer_of(${file} own)
    get_filename_component(here ${file} DIRECTORY)
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line ${lines})
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"].*" "\\1" name "${line}")
        set(candidates "")
        if(line MATCHES "\"")
            list(APPEND candidates ${here}/${name})
        endif()
        foreach(dir ${search_dirs})
            list(APPEND candidates ${dir}/${name})
        endforeach()
        foreach(candidate ${candidates})
            if(EXISTS ${candidate})
                get_filename_component(resolved ${candidate} ABSOLUTE)
                layer_of(${resolved} theirs)
                if(theirs GREATER own)
                    list(GET layer_names ${own} own_name)
                    list(GET layer_names ${theirs} their_name)
                    string(APPEND violations
                           "  ${file}: ${own_name} includes ${their_name}: ${name}\n")
                endif()
                break()
            endif()
        endforeach()
    endforeach()
endforeach()

if(violations)
    message(FATAL_ERROR "includes that reach a higher layer:\n${violations}")
endif()
