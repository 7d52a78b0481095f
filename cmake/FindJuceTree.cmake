# Locates the JUCE 8 tree the build uses.
#
# VAZEZAV_JUCE_DIR may point at any JUCE 8 checkout (an upstream clone on
# macOS, for instance). Left empty, the tree that scripts/setup.sh unpacks
# from Debian's source package is used.

set(VAZEZAV_JUCE_DIR "" CACHE PATH "Path to a JUCE 8 source tree")

if(NOT VAZEZAV_JUCE_DIR)
    if(DEFINED ENV{VAZEZAV_CACHE})
        set(_vazezav_cache "$ENV{VAZEZAV_CACHE}")
    elseif(DEFINED ENV{XDG_CACHE_HOME})
        set(_vazezav_cache "$ENV{XDG_CACHE_HOME}/vazezav")
    else()
        set(_vazezav_cache "$ENV{HOME}/.cache/vazezav")
    endif()
    # scripts/setup.sh keeps the unpacked tree and a copy with our changes to
    # the LV2 client; the build uses the copy.
    set(_vazezav_default "${_vazezav_cache}/juce-8.0.6+ds-lv2")
    if(EXISTS "${_vazezav_default}/CMakeLists.txt")
        set(VAZEZAV_JUCE_DIR "${_vazezav_default}" CACHE PATH "Path to a JUCE 8 source tree" FORCE)
    endif()
endif()

if(NOT EXISTS "${VAZEZAV_JUCE_DIR}/CMakeLists.txt")
    message(FATAL_ERROR
        "No JUCE tree found. Run scripts/setup.sh, or pass -DVAZEZAV_JUCE_DIR=/path/to/JUCE.")
endif()

file(STRINGS "${VAZEZAV_JUCE_DIR}/CMakeLists.txt" _vazezav_juce_project REGEX "project\\(JUCE VERSION")
if(NOT _vazezav_juce_project MATCHES "VERSION 8\\.")
    message(FATAL_ERROR "${VAZEZAV_JUCE_DIR} is not a JUCE 8 tree (${_vazezav_juce_project})")
endif()

if(EXISTS "${VAZEZAV_JUCE_DIR}/debian/patches/debian_fixed-defines.patch")
    set(VAZEZAV_JUCE_IS_DEBIAN_TREE ON)
else()
    set(VAZEZAV_JUCE_IS_DEBIAN_TREE OFF)
endif()

# Our changes to JUCE's LV2 client (scripts/juce-lv2-client.patch): control
# ports for every host, optional features, any block length. A tree without them
# still builds an LV2, with JUCE's own client.
if(EXISTS "${VAZEZAV_JUCE_DIR}/modules/juce_audio_plugin_client/LV2/juce_LV2PortExtension.h")
    set(VAZEZAV_JUCE_HAS_LV2_PATCH ON)
else()
    set(VAZEZAV_JUCE_HAS_LV2_PATCH OFF)
    message(WARNING "${VAZEZAV_JUCE_DIR} lacks scripts/juce-lv2-client.patch: the LV2 build keeps JUCE's own LV2 client")
endif()

message(STATUS "JUCE tree: ${VAZEZAV_JUCE_DIR} (Debian: ${VAZEZAV_JUCE_IS_DEBIAN_TREE}, LV2 patch: ${VAZEZAV_JUCE_HAS_LV2_PATCH})")
