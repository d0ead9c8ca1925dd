# `cmake --install` puts the plug-ins where a user's hosts look for them: ~/.vst3, ~/.lv2 and
# ~/.local/bin of whoever runs it. The destinations are absolute, so --prefix does not move them;
# DESTDIR puts the same tree under a staging folder (for packaging).

get_target_property(KESTRUNE_VST3_DIR Kestrune_VST3 JUCE_PLUGIN_ARTEFACT_FILE)
get_target_property(KESTRUNE_LV2_DIR Kestrune_LV2 JUCE_PLUGIN_ARTEFACT_FILE)

set(KESTRUNE_USER_HOME "$ENV{HOME}")
install(DIRECTORY "${KESTRUNE_VST3_DIR}" DESTINATION "${KESTRUNE_USER_HOME}/.vst3" USE_SOURCE_PERMISSIONS)
install(DIRECTORY "${KESTRUNE_LV2_DIR}" DESTINATION "${KESTRUNE_USER_HOME}/.lv2" USE_SOURCE_PERMISSIONS)
# VST3 hosts look for a user's presets in ~/.vst3/presets/<maker>/<plug-in>.
install(DIRECTORY "${KESTRUNE_VST3_PRESET_DIR}/"
    DESTINATION "${KESTRUNE_USER_HOME}/.vst3/presets/${KESTRUNE_COMPANY_NAME}/Kestrune"
    FILES_MATCHING PATTERN "*.vstpreset")
install(PROGRAMS "$<TARGET_FILE:Kestrune_Standalone>" DESTINATION "${KESTRUNE_USER_HOME}/.local/bin")
if(TARGET kestrune-render)
    install(TARGETS kestrune-render RUNTIME DESTINATION "${KESTRUNE_USER_HOME}/.local/bin")
endif()
