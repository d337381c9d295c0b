# tarvel_layer(<target> <folder> <include path>) makes <target> see the headers of <folder> as
# "<include path>/..." through a directory of its own in the build tree that holds only that
# folder. A target sees its own headers and those of the layers it links, nothing else.
function(tarvel_layer target folder include_path)
    set(root ${PROJECT_BINARY_DIR}/layers/${target})
    get_filename_component(parent ${root}/${include_path} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${include_path} SYMBOLIC)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
        target_include_directories(${target} INTERFACE ${root})
    else()
        target_include_directories(${target} PUBLIC ${root})
    endif()
endfunction()
