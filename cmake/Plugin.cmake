# The plug-in: identity, formats and the core library every consumer links.

set(KESTRUNE_FORMATS VST3 LV2 Standalone)

if(KESTRUNE_AAX_SDK_PATH)
    juce_set_aax_sdk_path("${KESTRUNE_AAX_SDK_PATH}")
    list(APPEND KESTRUNE_FORMATS AAX)
endif()
option(KESTRUNE_BUILD_AU "Build the Audio Unit (macOS only)" ON)
if(APPLE AND KESTRUNE_BUILD_AU)
    list(APPEND KESTRUNE_FORMATS AU)
endif()

# The maker's domain is fixed for good: hosts link saved projects to these identifiers.
set(KESTRUNE_DOMAIN_ID "com.tarnwick-audio.kestrune")
set(KESTRUNE_LV2_URI "https://tarnwick-audio.com/plugins/kestrune")
# The maker's name names the folder hosts look in for VST3 presets; the two codes make up the
# VST3 class ID that preset files carry.
set(KESTRUNE_COMPANY_NAME "TARNWICK-AUDIO")
set(KESTRUNE_MANUFACTURER_CODE Manu)
set(KESTRUNE_PLUGIN_CODE Kq7R)

juce_add_plugin(Kestrune
    PRODUCT_NAME "Kestrune"
    PLUGIN_NAME "Kestrune"
    COMPANY_NAME "${KESTRUNE_COMPANY_NAME}"
    COMPANY_WEBSITE "https://tarnwick-audio.com"
    PLUGIN_MANUFACTURER_CODE ${KESTRUNE_MANUFACTURER_CODE}
    PLUGIN_CODE ${KESTRUNE_PLUGIN_CODE}
    VERSION ${PROJECT_VERSION}
    FORMATS ${KESTRUNE_FORMATS}
    BUNDLE_ID ${KESTRUNE_DOMAIN_ID}
    AAX_IDENTIFIER ${KESTRUNE_DOMAIN_ID}
    AAX_CATEGORY AAX_ePlugInCategory_Harmonic AAX_ePlugInCategory_Effect
    VST3_CATEGORIES Fx Dynamics EQ Pitch Shift
    LV2URI ${KESTRUNE_LV2_URI}
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    NEEDS_CURL TRUE
    COPY_PLUGIN_AFTER_BUILD FALSE)

# Debian's JUCE writes a relative URI into the LV2 manifest unless the wrapper gets it here.
if(TARGET Kestrune_LV2)
    target_compile_definitions(Kestrune_LV2 PRIVATE JucePlugin_LV2URI="${KESTRUNE_LV2_URI}")
endif()

file(GLOB_RECURSE KESTRUNE_SOURCES CONFIGURE_DEPENDS
    "${CMAKE_SOURCE_DIR}/source/*.cpp" "${CMAKE_SOURCE_DIR}/source/*.h")
target_sources(Kestrune PRIVATE ${KESTRUNE_SOURCES})
target_include_directories(Kestrune PUBLIC "${CMAKE_SOURCE_DIR}/source")

# Vector code lives in level files, named for the instruction-set level they are built for
# (source/dsp/SimdLevel.h): each is compiled for its level alone, and its component calls it only
# on processors that run that level. Elsewhere than x86-64 they compile to nothing.
file(GLOB KESTRUNE_AVX2_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/source/*Avx2.cpp"
    "${CMAKE_SOURCE_DIR}/source/*/*Avx2.cpp")
file(GLOB KESTRUNE_AVX512_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/source/*Avx512.cpp"
    "${CMAKE_SOURCE_DIR}/source/*/*Avx512.cpp")
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64" AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    set_source_files_properties(${KESTRUNE_AVX2_SOURCES} PROPERTIES COMPILE_OPTIONS "-mavx2;-mfma")
    set_source_files_properties(${KESTRUNE_AVX512_SOURCES} PROPERTIES COMPILE_OPTIONS "-mavx512f")
endif()

# Framework configuration. PUBLIC so that everything compiled against the core library sees
# the same framework headers the library was built with.
target_compile_definitions(Kestrune PUBLIC
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=1
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_USE_FLAC=1
    JUCE_USE_OGGVORBIS=1
    JUCE_USE_MP3AUDIOFORMAT=0
    # The host-level tests load the built bundles through the framework's own hosting; compiling
    # it into the one library keeps the framework built once.
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_LV2=1
    # The framework's FFT (the renderer's analysis) runs on FFTW too: about 17 times faster than
    # its own fallback at 2048 points. The voice engine plans FFTW itself (source/dsp/RealFft),
    # since the framework's in-place real transforms allocate on every call.
    JUCE_DSP_USE_STATIC_FFTW=1)

# 7.x shows a splash screen unless told not to; 8.0 has neither the screen nor the switch.
if(JUCE_VERSION VERSION_LESS 8)
    target_compile_definitions(Kestrune PUBLIC JUCE_DISPLAY_SPLASH_SCREEN=0)
endif()

# The update server is compiled into one file only, so pointing a build at a test server on the
# loopback address rebuilds that file and nothing else.
set_source_files_properties("${CMAKE_SOURCE_DIR}/source/services/UpdateCheck.cpp" PROPERTIES
    COMPILE_DEFINITIONS "KESTRUNE_UPDATE_URL=\"${KESTRUNE_UPDATE_URL}\"")

# The vector code, and the per-sample and per-bin steps the vocal stages, the pitch detector and
# the voice engine run as passes the compiler vectorises: it may only turn their selects between
# computed values into vector blends if it need not keep floating-point traps exact (nothing here
# enables traps; no result changes), and it must not fuse a product and a sum that the plain path
# rounds separately, or the levels (and processors with fused multiply-add in their baseline, such
# as 64-bit Arm) would round differently. Nothing reads errno, so square roots need not set it
# either, and vectorise.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    file(GLOB KESTRUNE_KERNEL_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/source/dsp/*Kernels*.cpp"
        "${CMAKE_SOURCE_DIR}/source/dsp/VectorMath*.cpp"
        "${CMAKE_SOURCE_DIR}/source/processor/VocalPasses*.cpp")
    foreach(file IN LISTS KESTRUNE_KERNEL_SOURCES
            ITEMS
            "${CMAKE_SOURCE_DIR}/source/dsp/YinPitchDetector.cpp"
            "${CMAKE_SOURCE_DIR}/source/dsp/PvSharedProcessor.cpp"
            "${CMAKE_SOURCE_DIR}/source/processor/DeEsser.cpp"
            "${CMAKE_SOURCE_DIR}/source/processor/MultibandCompressor.cpp"
            "${CMAKE_SOURCE_DIR}/source/processor/TopStage.cpp")
        set_property(SOURCE "${file}" APPEND PROPERTY COMPILE_OPTIONS
            "-fno-trapping-math;-fno-math-errno;-ffp-contract=off")
    endforeach()
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(KESTRUNE_FFTW REQUIRED IMPORTED_TARGET fftw3f)
pkg_check_modules(KESTRUNE_EXPAT REQUIRED IMPORTED_TARGET expat)   # the saved-state reader
pkg_check_modules(KESTRUNE_SLEEF REQUIRED IMPORTED_TARGET sleef)   # vector atan2, sincos, log and exp

target_link_libraries(Kestrune
    PRIVATE
        juce::juce_audio_utils
        juce::juce_dsp
        juce::juce_audio_formats
        PkgConfig::KESTRUNE_EXPAT
        PkgConfig::KESTRUNE_SLEEF
    PUBLIC
        PkgConfig::KESTRUNE_FFTW
        fftw3f_threads   # the planner's own lock: hosts prepare instances on several threads
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)

# The framework compiles FLAC and Ogg Vorbis in from its own copies. Debian's package leaves
# those copies out and uses the system libraries instead, but does not link them itself: link
# them wherever the copies are missing. This follows the package, not its version: an upstream
# install of 7.x carries the copies as well.
if(NOT EXISTS "${JUCE_MODULES_DIR}/juce_audio_formats/codecs/flac/all.h")
    pkg_check_modules(KESTRUNE_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg)
    target_link_libraries(Kestrune PUBLIC PkgConfig::KESTRUNE_CODECS)
endif()

if(TARGET KestruneArtwork)
    target_link_libraries(Kestrune PRIVATE KestruneArtwork)
endif()

# kestrune_core: what a test, benchmark or tool links to use the product's code. It brings the
# framework's headers and the library's definitions without compiling any module again.
add_library(kestrune_core INTERFACE)
target_include_directories(kestrune_core INTERFACE $<TARGET_PROPERTY:Kestrune,INCLUDE_DIRECTORIES>)
target_compile_definitions(kestrune_core INTERFACE
    $<FILTER:$<TARGET_PROPERTY:Kestrune,COMPILE_DEFINITIONS>,EXCLUDE,JucePlugin_Build_|JUCE_SHARED_CODE>)
target_link_libraries(kestrune_core INTERFACE Kestrune)
if(TARGET KestruneArtwork)
    target_link_libraries(kestrune_core INTERFACE KestruneArtwork)
endif()

# Helpers for the tests and tools where a framework call is spelt differently in 7.x and 8.0.
target_include_directories(kestrune_core INTERFACE "${CMAKE_SOURCE_DIR}/compat")

# Our own code also builds with the warnings that 8.0's recommended set adds to 7.0.5's
# (-Wfloat-equal), so that what is warning-free here is warning-free on 8.0 too. In our files
# the framework's headers count as system headers, whose warnings are the framework's business:
# 7.0.5's own headers compare floats with ==. The framework's module sources keep its flags.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND JUCE_MODULES_DIR)
    set(KESTRUNE_OWN_WARNINGS -Wfloat-equal)
    set_property(SOURCE ${KESTRUNE_SOURCES} APPEND PROPERTY COMPILE_OPTIONS
        ${KESTRUNE_OWN_WARNINGS} "-isystem${JUCE_MODULES_DIR}")
    target_include_directories(kestrune_core SYSTEM INTERFACE "${JUCE_MODULES_DIR}")
    target_compile_options(kestrune_core INTERFACE ${KESTRUNE_OWN_WARNINGS})
endif()
