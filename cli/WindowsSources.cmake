# ostrum-flash on Windows: the port listing and setup read the system's device information in
# place of Linux's device files; a small header gives the few POSIX names the sources use.
get_target_property(cli_sources ostrum_cli SOURCES)
# The terminal's width for the boards' redrawn lines comes from the console.
list(REMOVE_ITEM cli_sources TerminalWidth.cpp)
list(APPEND cli_sources TerminalWidthWin32.cpp)
list(REMOVE_ITEM cli_sources SignalWatch.cpp)
list(APPEND cli_sources SignalWatchWin32.cpp)
list(REMOVE_ITEM cli_sources PortDiscovery.cpp)
list(APPEND cli_sources PortDiscoveryWin32.cpp)
# watch waits on the folder with ReadDirectoryChangesW, and Ctrl-C comes from the console.
foreach(piece SetupCommand PortHolder FileSettleWatcher StopSignals)
    if("${piece}.cpp" IN_LIST cli_sources)
        list(REMOVE_ITEM cli_sources ${piece}.cpp)
        list(APPEND cli_sources ${piece}Win32.cpp)
    endif()
endforeach()
set_property(TARGET ostrum_cli PROPERTY SOURCES ${cli_sources})
target_compile_options(ostrum_cli PUBLIC
    "SHELL:-include ${CMAKE_CURRENT_SOURCE_DIR}/PosixCompatWin32.h")
target_link_libraries(ostrum_cli PUBLIC setupapi)
# Every file opened in binary mode, as on POSIX.
target_link_libraries(ostrum-flash PRIVATE /usr/x86_64-w64-mingw32/lib/binmode.o)
