# The pedal artwork, embedded as byte arrays (namespace KestruneArt).

file(GLOB KESTRUNE_ARTWORK CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/resources/*.png")

if(KESTRUNE_ARTWORK)
    juce_add_binary_data(KestruneArtwork NAMESPACE KestruneArt SOURCES ${KESTRUNE_ARTWORK})
    set_target_properties(KestruneArtwork PROPERTIES POSITION_INDEPENDENT_CODE TRUE)
endif()
