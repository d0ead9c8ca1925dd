# The factory presets, written from their one table (presets/FactoryPresets.cpp) into what each
# kind of host reads: the LV2 bundle's presets and one .vstpreset file per preset.

add_subdirectory(presets)

# LV2: into the bundle, after the framework's helper has written its manifest (post-build steps
# run in the order they were added). The bundle is relinked whenever the writer changes, so
# that a changed table reaches a bundle whose library did not change.
if(TARGET Kestrune_LV2)
    get_target_property(KESTRUNE_LV2_BUNDLE_DIR Kestrune_LV2 JUCE_PLUGIN_ARTEFACT_FILE)
    add_dependencies(Kestrune_LV2 kestrune-preset-writer)
    set_property(TARGET Kestrune_LV2 APPEND PROPERTY LINK_DEPENDS
        "${CMAKE_BINARY_DIR}/presets/kestrune-preset-writer")
    add_custom_command(TARGET Kestrune_LV2 POST_BUILD
        COMMAND kestrune-preset-writer --lv2 "${KESTRUNE_LV2_BUNDLE_DIR}"
        VERBATIM)
endif()

# VST3: preset files in a folder of the build tree, installed where hosts look for them
# (cmake/Install.cmake). Part of Kestrune_All, which the install script builds.
set(KESTRUNE_VST3_PRESET_DIR "${CMAKE_BINARY_DIR}/presets/vst3")
if(TARGET Kestrune_VST3)
    add_custom_command(OUTPUT "${KESTRUNE_VST3_PRESET_DIR}/written"
        COMMAND kestrune-preset-writer --vst3 "${KESTRUNE_VST3_PRESET_DIR}"
        COMMAND "${CMAKE_COMMAND}" -E touch "${KESTRUNE_VST3_PRESET_DIR}/written"
        DEPENDS kestrune-preset-writer
        VERBATIM)
    add_custom_target(Kestrune_VST3_Presets ALL DEPENDS "${KESTRUNE_VST3_PRESET_DIR}/written")
    add_dependencies(Kestrune_All Kestrune_VST3_Presets)
endif()
