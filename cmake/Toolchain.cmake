# Compiler settings shared by every target.

set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
    set(CMAKE_BUILD_TYPE Release CACHE STRING "Build type" FORCE)
endif()

# A warm compiler cache turns a two-minute rebuild of the framework into seconds, also for a
# fresh clone in another folder (the build passes base-dir relative paths).
find_program(KESTRUNE_CCACHE ccache)
if(KESTRUNE_CCACHE)
    set(CMAKE_C_COMPILER_LAUNCHER ${KESTRUNE_CCACHE})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${KESTRUNE_CCACHE})
endif()

# Sanitizer builds for the hardening runs: -DKESTRUNE_SANITIZE=address,undefined or thread
set(KESTRUNE_SANITIZE "" CACHE STRING "Comma-separated -fsanitize= list for all targets")
if(KESTRUNE_SANITIZE)
    add_compile_options(-fsanitize=${KESTRUNE_SANITIZE} -fno-omit-frame-pointer -g)
    add_link_options(-fsanitize=${KESTRUNE_SANITIZE})
endif()

# No -ffast-math anywhere: the chain depends on NaN and infinity checks.
