# Installation and packages: on Linux the programs, their manuals, the
# README and the license in the usual places (GNUInstallDirs), which
# tools/build-deb packs as a .deb the way Debian packs programs; on Windows
# a .zip (CPack) with both programs for x86 and x64 side by side, a README
# for Windows users and the license. The x64 build takes the x86
# executables from beside MORLITH_WINDOWS_X86_EXE.
include(GNUInstallDirs)
if(NOT WIN32)
    install(TARGETS morlith morlith-metrics morlith-report RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES doc/morlith.1 doc/morlith-metrics.1 doc/morlith-report.1
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
    return()
endif()

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(MORLITH_ARCH x64)
else()
    set(MORLITH_ARCH x86)
endif()
install(TARGETS morlith morlith-metrics morlith-report RUNTIME DESTINATION ${MORLITH_ARCH})
set(MORLITH_WINDOWS_X86_EXE "" CACHE FILEPATH "The x86 morlith.exe to pack beside this one")
if(MORLITH_WINDOWS_X86_EXE)
    # The other programs are built beside it.
    get_filename_component(MORLITH_WINDOWS_X86_DIR ${MORLITH_WINDOWS_X86_EXE} DIRECTORY)
    install(PROGRAMS ${MORLITH_WINDOWS_X86_EXE}
                     ${MORLITH_WINDOWS_X86_DIR}/morlith-metrics.exe
                     ${MORLITH_WINDOWS_X86_DIR}/morlith-report.exe DESTINATION x86)
endif()
# The README for Windows users (with the version) and the license, with CR
# LF line ends.
foreach(text tools/windows/README.txt LICENSE)
    get_filename_component(name ${text} NAME_WE)
    file(READ ${text} content)
    string(CONFIGURE "${content}" content @ONLY)
    string(REPLACE "\n" "\r\n" content "${content}")
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}.txt "${content}")
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}.txt DESTINATION .)
endforeach()
set(CPACK_PACKAGE_NAME morlith)
set(CPACK_PACKAGE_VENDOR "the morlith developers")
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME morlith-${PROJECT_VERSION}-windows)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
