# The engine and the offline helpers, free of any framework. The plug-in's
# build includes this file, and so does the Python module's build, which
# configures no JUCE at all: both compile these sources with the same flags.

get_filename_component(_vazezav_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

# The engine is compared bit for bit against a plain transcription of its
# arithmetic, so the compiler must not fuse multiplies and adds anywhere.
add_library(vazezav_strict_fp INTERFACE)
target_compile_options(vazezav_strict_fp INTERFACE
    $<$<OR:$<CXX_COMPILER_ID:GNU>,$<CXX_COMPILER_ID:Clang>,$<CXX_COMPILER_ID:AppleClang>>:-ffp-contract=off>)

# The noise reducer and what it needs: the plug-in, the command-line
# renderer, the Python module, the tests and the benchmarks all link it.
add_library(vazezav_engine STATIC
    "${_vazezav_root}/common/ProfileReader.cpp"
    "${_vazezav_root}/common/ProfileText.cpp"
    "${_vazezav_root}/dsp/NoiseProfile.cpp"
    "${_vazezav_root}/dsp/NoiseReducer.cpp"
    "${_vazezav_root}/dsp/ProfileHandoff.cpp"
    "${_vazezav_root}/dsp/SimpleFFT.cpp"
    "${_vazezav_root}/dsp/SmoothGain.cpp")
target_include_directories(vazezav_engine PUBLIC "${_vazezav_root}")
target_link_libraries(vazezav_engine PUBLIC vazezav_strict_fp)
set_target_properties(vazezav_engine PROPERTIES POSITION_INDEPENDENT_CODE ON)
# The engine's square roots never see a negative number; without errno to set
# the compiler can vectorise them.
if(NOT MSVC)
    target_compile_options(vazezav_engine PRIVATE -fno-math-errno)
endif()

# What renders away from a host share, still free of any framework: the one
# place engines are made and checked, learning from a recording, the noise
# finder, rendering arrays, and writing output files atomically. The
# command-line renderer, vazezav-mic and the Python module link it (the web
# build compiles its array part itself).
add_library(vazezav_offline STATIC
    "${_vazezav_root}/offline/ArrayRender.cpp"
    "${_vazezav_root}/offline/AtomicOutput.cpp"
    "${_vazezav_root}/offline/EngineRecipe.cpp"
    "${_vazezav_root}/offline/NoiseFinder.cpp"
    "${_vazezav_root}/offline/ProfileLearner.cpp"
    "${_vazezav_root}/offline/TemporaryFiles.cpp")
target_link_libraries(vazezav_offline PUBLIC vazezav_engine)
set_target_properties(vazezav_offline PROPERTIES POSITION_INDEPENDENT_CODE ON)
