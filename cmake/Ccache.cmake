# ccache as the compiler launcher where it is installed: the test command builds several trees
# (release, sanitizers, fuzzing, the package) that compile the same sources, and a second
# build of a tree after a clean is then mostly cache hits. Builds stay correct without it.
option(UPDATER_CCACHE "Compile through ccache where it is installed" ON)
if(UPDATER_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER AND NOT CMAKE_C_COMPILER_LAUNCHER)
    find_program(UPDATER_CCACHE_PROGRAM ccache)
    if(UPDATER_CCACHE_PROGRAM)
        set(CMAKE_C_COMPILER_LAUNCHER "${UPDATER_CCACHE_PROGRAM}")
        set(CMAKE_CXX_COMPILER_LAUNCHER "${UPDATER_CCACHE_PROGRAM}")
    endif()
endif()
