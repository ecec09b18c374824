# ostrum_version: an interface library whose users can include "OstrumVersion.h". The header is
# written again at every build, so --version names the commit the programs were built from.
set(OSTRUM_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
add_custom_target(ostrum_version_header
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
            -DOUTPUT=${OSTRUM_GENERATED_DIR}/OstrumVersion.h -DVERSION=${PROJECT_VERSION}
            -P ${CMAKE_CURRENT_LIST_DIR}/WriteVersionHeader.cmake
    BYPRODUCTS ${OSTRUM_GENERATED_DIR}/OstrumVersion.h
    COMMENT "Version header"
    VERBATIM)
add_library(ostrum_version INTERFACE)
target_include_directories(ostrum_version INTERFACE ${OSTRUM_GENERATED_DIR})
add_dependencies(ostrum_version ostrum_version_header)
