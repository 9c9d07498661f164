# morlith_program(TARGET DESCRIPTION): what both programs share beyond their
# sources: the version from project(), the way they are linked, and on
# Windows a version resource and a manifest (run as the invoker, the
# supported versions of Windows, long paths) made with windres.
if(WIN32)
    enable_language(RC)
endif()

function(morlith_program target description)
    target_compile_definitions(${target} PRIVATE MORLITH_VERSION="${PROJECT_VERSION}")
    if(WIN32)
        target_link_options(${target} PRIVATE -static)
        set(PROGRAM ${target})
        set(DESCRIPTION ${description})
        set(MANIFEST ${PROJECT_SOURCE_DIR}/tools/windows/program.manifest)
        configure_file(${PROJECT_SOURCE_DIR}/tools/windows/program.rc.in ${target}.rc @ONLY)
        target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
    elseif(MORLITH_HARDEN)
        target_link_options(${target} PRIVATE -Wl,-z,relro -Wl,-z,now
                            $<IF:$<BOOL:${MORLITH_STATIC}>,-static-pie,-pie>)
    elseif(MORLITH_STATIC)
        target_link_options(${target} PRIVATE -static)
    endif()
    # Release programs ship without symbols; the other builds keep them.
    target_link_options(${target} PRIVATE $<$<CONFIG:Release>:-s>)
endfunction()
