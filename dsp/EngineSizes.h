#pragma once

/** Sizes of the noise reducer, counted in samples or bins. */
inline constexpr int fftSize = 1024;
inline constexpr int hopSize = 256;
inline constexpr int numBins = fftSize / 2 + 1;
inline constexpr int maxChannels = 2;
inline constexpr int analyzerSize = 4096;
