# The Windows build, cross-built on Debian with cmake/mingw-w64-x86_64.cmake: the serial class,
# the engine and both front ends. The virtual board and the pseudo-terminal tests are Linux's;
# tests/windows holds what runs under Wine against a board mapped as a COM port.
enable_language(RC) # the window's icon and manifest
enable_testing()

# Windows 7 and later: CancelIoEx and the SetupAPI calls the port listing makes.
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 UNICODE _UNICODE)

# GoogleTest from Debian's own sources (package googletest), built with the cross compiler.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
target_compile_options(gtest PRIVATE -w) # its own code, not ours to keep warning-free
include(GoogleTest)

# The header-only libraries from Debian: the cross compiler sees their headers and nothing else
# of /usr/include (whose C library headers are Linux's).
set(host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${host_headers})
foreach(dir CLI nlohmann)
    file(CREATE_LINK /usr/include/${dir} ${host_headers}/${dir} SYMBOLIC)
endforeach()
foreach(pair "CLI11;CLI11::CLI11" "nlohmann_json;nlohmann_json::nlohmann_json")
    list(GET pair 0 package)
    list(GET pair 1 target)
    set(config_dir ${CMAKE_BINARY_DIR}/host-packages/${package})
    file(WRITE ${config_dir}/${package}Config.cmake
        "if(NOT TARGET ${target})\n"
        "  add_library(${target} INTERFACE IMPORTED)\n"
        "  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${host_headers})\n"
        "endif()\n")
    set(${package}_DIR ${config_dir} CACHE PATH "" FORCE)
endforeach()

if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/Version.cmake)
    include(${CMAKE_CURRENT_LIST_DIR}/Version.cmake)
endif()

# The window needs the cross-built wxMSW (scripts/build-wxmsw, which make windows runs first).
set(windows_subsystems Serial images engine cli packaging/windows tests/windows)
if(wxWidgets_CONFIG_EXECUTABLE)
    # The cache lies outside the mingw-w64 root, where the find commands would not look.
    cmake_path(GET wxWidgets_CONFIG_EXECUTABLE PARENT_PATH wx_bin)
    cmake_path(GET wx_bin PARENT_PATH wx_prefix)
    list(APPEND CMAKE_FIND_ROOT_PATH ${wx_prefix})
    list(APPEND windows_subsystems app)
else()
    message(WARNING "wxWidgets_CONFIG_EXECUTABLE not set: ostrum-config.exe is left out")
endif()
foreach(subsystem ${windows_subsystems})
    add_subdirectory(${subsystem})
endforeach()

# Each program's version resource (File properties, Details), from the project's version.
function(ostrum_version_resource target description)
    set(OSTRUM_RC_NAME ${target})
    set(OSTRUM_RC_FILE ${target}.exe)
    set(OSTRUM_RC_DESCRIPTION ${description})
    set(rc ${CMAKE_BINARY_DIR}/generated/${target}-version.rc)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/VersionInfo.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
endfunction()
ostrum_version_resource(ostrum-flash "Ostrum V2 board programmer (command line)")
if(TARGET ostrum-config)
    ostrum_version_resource(ostrum-config "Ostrum V2 FPGA configuration tool")
endif()
