// The compiled half of the `vazezav` Python module: the engine and its
// offline helpers over numpy arrays. The package's Python half checks and
// shapes what users pass and holds the profile's file format; everything
// here takes arrays already shaped (frames, channels) and releases the GIL
// while the engine works.

#include "common/ProfileReader.h"
#include "offline/ArrayRender.h"
#include "offline/OutputPaths.h"
#include "offline/ProfileLearner.h"
#include "python/src/StreamEngine.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <bit>
#include <pythread.h>

namespace py = pybind11;
using namespace qen;
using namespace qen::offline;
using namespace qen::python;

namespace
{
/** A profile as it crosses into Python: its magnitudes and its rate. */
using ProfileParts = std::pair<py::array_t<float>, double>;

bool isNativeFloat (const py::dtype& type)
{
    // Native order is '=', or '|' when byte order does not apply, or an explicit '<' or '>' that
    // matches this machine.
    const bool native = type.byteorder() == '=' || type.byteorder() == '|'
                        || type.byteorder() == (std::endian::native == std::endian::little ? '<' : '>');
    return type.kind() == 'f' && (type.itemsize() == 4 || type.itemsize() == 8) && native;
}

/** Refuses what the Python half never passes, so that calling this part
    directly cannot read or write out of bounds.
*/
void checkSamples (const py::array& array, const char* what, bool forWriting)
{
    if (array.ndim() != 2)
        throw std::invalid_argument (std::string (what) + " must be a 2-D array of (frames, channels)");
    // Arrays that get written must be float32. Input arrays may be either width.
    if (! isNativeFloat (array.dtype()) || (forWriting && array.itemsize() != 4))
        throw py::type_error (std::string (what) + " must hold float32 or float64 samples");
    // Unaligned arrays are refused, since the samples are reached through the raw pointer and the
    // byte strides.
    if ((array.flags() & py::detail::npy_api::NPY_ARRAY_ALIGNED_) == 0)
        throw std::invalid_argument (std::string (what) + " must be aligned");
    if (forWriting && ! array.writeable())
        throw std::invalid_argument (std::string (what) + " must be writeable");
}

AudioView inputView (const py::array& array, const char* what = "audio")
{
    checkSamples (array, what, false);
    AudioView view;
    view.data = static_cast<const std::byte*> (array.data());
    view.frames = array.shape (0);
    // Capped at 2^30 so that narrowing to int cannot wrap.
    view.channels = (int) std::min<py::ssize_t> (array.shape (1), 1 << 30);
    // Byte strides are kept as given, so a non-contiguous array is read in place without copying.
    view.frameStride = array.strides (0);
    view.channelStride = array.strides (1);
    // After checkSamples, the item size is 4 or 8, so this flag alone tells the two widths apart.
    view.isDouble = array.itemsize() == 8;
    return view;
}

OutputView outputView (py::array& array, const AudioView& input)
{
    checkSamples (array, "the output", true);
    // The shapes must match exactly: an input of (48000, 2) needs an output of (48000, 2).
    if (array.shape (0) != input.frames || array.shape (1) != input.channels)
        throw std::invalid_argument ("the output must have the input's shape");

    OutputView view;
    view.data = static_cast<std::byte*> (array.mutable_data());
    view.frames = array.shape (0);
    view.channels = (int) array.shape (1);
    view.frameStride = array.strides (0);
    view.channelStride = array.strides (1);
    return view;
}

std::optional<NoiseProfile> profileFrom (const std::optional<ProfileParts>& parts)
{
    if (! parts)
        return std::nullopt;

    const auto& [magnitudes, rate] = *parts;
    // Only a one-dimensional array of exactly numBins values is accepted. The rate is taken as
    // given, with no check here.
    if (magnitudes.ndim() != 1 || magnitudes.shape (0) != numBins)
        throw std::invalid_argument ("a noise profile has " + std::to_string (numBins) + " magnitudes");

    NoiseProfile profile;
    profile.sampleRate = rate;
    for (int b = 0; b < numBins; ++b)
        profile.magnitudes[(size_t) b] = magnitudes.at (b);
    return profile;
}

std::optional<ProfileParts> partsOf (const std::optional<NoiseProfile>& profile)
{
    if (! profile)
        return std::nullopt;

    // A fresh one-dimensional float32 array owned by Python receives the magnitudes.
    py::array_t<float> magnitudes (numBins);
    std::copy (profile->magnitudes.begin(), profile->magnitudes.end(), magnitudes.mutable_data());
    return ProfileParts (std::move (magnitudes), profile->sampleRate);
}

offline::EngineSettings settingsOf (float amount, float sensitivity, const std::string& mode)
{
    const auto rule = gainModeNamed (mode);
    // Any name gainModeNamed does not recognise is refused here, before any engine work starts.
    if (! rule)
        throw std::invalid_argument ("mode must be 'gate' or 'smooth', not '" + mode + "'");
    return { amount, sensitivity, *rule };
}

/** The thread that receives signals; a long render there stops on Ctrl-C. */
unsigned long mainThread = 0;

/** Between blocks of a long render on the main thread: takes the GIL back
    for a moment to see whether Ctrl-C was pressed.
*/
BetweenBlocks interruptCheck()
{
    // Off the main thread, an empty check is returned, so renders on worker threads never take the
    // GIL back and cannot be stopped by Ctrl-C.
    if (PyThread_get_thread_ident() != mainThread)
        return {};

    return []
    {
        // PyErr_CheckSignals needs the GIL. A pending KeyboardInterrupt leaves as
        // error_already_set, which ends the render.
        const py::gil_scoped_acquire withGil;
        if (PyErr_CheckSignals() != 0)
            throw py::error_already_set();
    };
}

void denoise (const py::array& audio, py::array& out, double rate, const std::optional<ProfileParts>& profile, float amount,
              float sensitivity, const std::string& mode, bool keepLatency)
{
    const auto input = inputView (audio);
    // Every check and conversion that can throw runs while the GIL is still held.
    checkSampleRate (rate);
    checkChannels (input.channels);
    const offline::EngineRecipe recipe (rate, input.channels, settingsOf (amount, sensitivity, mode), profileFrom (profile));
    const auto output = outputView (out, input);
    // The check is built before the GIL is released, because finding the current thread's identity
    // is a Python call.
    const auto check = interruptCheck();

    // The GIL stays released for the rest of the scope, so other Python threads run during the
    // render.
    const py::gil_scoped_release withoutGil;
    renderAligned (recipe, input, output, keepLatency, check);
}

ProfileParts learnFromArray (const py::array& noise, double rate)
{
    const auto view = inputView (noise, "noise");
    NoiseProfile profile;
    {
        const py::gil_scoped_release withoutGil;
        profile = offline::learnProfile (view, rate);
    }
    // A present profile always yields parts, so the dereference cannot hit an empty optional.
    return *partsOf (profile);
}

std::pair<int64_t, int64_t> findNoiseIn (const py::array& audio, double rate)
{
    const auto view = inputView (audio);
    offline::NoiseFinder::Stretch stretch;
    {
        const py::gil_scoped_release withoutGil;
        stretch = offline::findNoise (view, rate);
    }
    // The end is start plus length, one past the stretch's last frame.
    return { stretch.start, stretch.start + stretch.length };
}

std::unique_ptr<StreamEngine> makeStream (double rate, int channels, const std::optional<ProfileParts>& profile, float amount,
                                          float sensitivity, const std::string& mode)
{
    checkSampleRate (rate);
    return std::make_unique<StreamEngine> (rate, channels, settingsOf (amount, sensitivity, mode), profileFrom (profile));
}

void processBlock (StreamEngine& stream, const py::array& block, py::array& out)
{
    const auto input = inputView (block, "the block");
    // The block must have the channel count the stream was built with. For example: "this Denoiser
    // takes 2 channels; the block has 1".
    if (input.channels != stream.numChannels())
        throw std::invalid_argument ("this Denoiser takes " + std::to_string (stream.numChannels()) + " channel"
                                     + (stream.numChannels() == 1 ? "" : "s") + "; the block has " + std::to_string (input.channels));
    const auto output = outputView (out, input);

    const py::gil_scoped_release withoutGil;
    stream.process (input, output);
}
} // namespace

PYBIND11_MODULE (_engine, m)
{
    m.doc() = "The QEN VAZEZAV engine over numpy arrays (use the vazezav package, not this module).";
    m.attr ("__version__") = VAZEZAV_VERSION;
    m.attr ("fft_size") = fftSize;
    m.attr ("hop_size") = hopSize;
    m.attr ("num_bins") = numBins;
    m.attr ("max_channels") = maxChannels;
    m.attr ("highest_sample_rate") = highestSampleRate;

    // Records the main thread's identity at import time, through the threading module, for
    // interruptCheck to compare against.
    mainThread = py::module_::import ("threading").attr ("main_thread")().attr ("ident").cast<unsigned long>();

    m.def ("denoise", &denoise, py::arg ("audio"), py::arg ("out"), py::arg ("rate"), py::arg ("profile"), py::arg ("amount"),
           py::arg ("sensitivity"), py::arg ("mode"), py::arg ("keep_latency"));
    m.def ("learn_profile", &learnFromArray, py::arg ("noise"), py::arg ("rate"));
    m.def ("find_noise", &findNoiseIn, py::arg ("audio"), py::arg ("rate"));
    m.def (
        "level_dbfs", [] (const ProfileParts& parts)
        { return profileFrom (parts)->levelDbfs(); },
        py::arg ("profile"));
    m.def (
        "read_profile", [] (const py::bytes& data, const std::string& name)
        {
            // Copies the bytes into a std::string, so the reader gets one contiguous buffer that
            // lasts for the whole call.
            const std::string bytes (data);
            const auto reading = state::readProfileData (bytes.data(), bytes.size());
            if (reading.verdict != state::ProfileReading::Verdict::read)
                throw py::value_error (name + " " + state::whyNotAProfile (reading));
            return *partsOf (reading.profile);
        },
        py::arg ("data"), py::arg ("name"));
    m.def (
        "write_target", [] (const py::bytes& path)
        { return py::bytes (followSymbolicLinks (std::string (path)).string()); },
        py::arg ("path"));
    m.def (
        "learning_samples_needed", [] (double rate)
        {
               // An invalid rate throws before any sample count is computed.
               checkSampleRate (rate);
               return offline::ProfileLearner::samplesNeeded (rate); },
        py::arg ("rate"));

    py::class_<StreamEngine> (m, "StreamEngine")
        .def (py::init (&makeStream), py::arg ("rate"), py::arg ("channels"), py::arg ("profile"), py::arg ("amount"),
              py::arg ("sensitivity"), py::arg ("mode"))
        .def ("process", &processBlock, py::arg ("block"), py::arg ("out"))
        .def ("learn", &StreamEngine::learn)
        .def_property_readonly ("learning", &StreamEngine::learning)
        .def_property_readonly ("sample_rate", &StreamEngine::sampleRate)
        .def_property_readonly ("channels", &StreamEngine::numChannels)
        .def (
            "set_settings", [] (StreamEngine& stream, float amount, float sensitivity, const std::string& mode)
            {
                  // The settings are validated before the GIL is released, so a bad mode raises
                  // its Python error with the GIL held.
                  const auto settings = settingsOf (amount, sensitivity, mode);
                  const py::gil_scoped_release withoutGil;
                  stream.setSettings (settings); },
            py::arg ("amount"), py::arg ("sensitivity"), py::arg ("mode"))
        .def ("profile", [] (const StreamEngine& stream)
              {
                  std::optional<NoiseProfile> profile;
                  {
                      const py::gil_scoped_release withoutGil;
                      // The profile is fetched without the GIL, and converted to numpy only after
                      // the GIL is taken back.
                      profile = stream.profile();
                  }
                  return partsOf (profile); })
        .def (
            "set_profile", [] (StreamEngine& stream, const ProfileParts& parts)
            {
                  // Conversion and shape checks happen with the GIL held. Only the engine call
                  // runs without it.
                  const auto profile = *profileFrom (parts);
                  const py::gil_scoped_release withoutGil;
                  stream.setProfile (profile); },
            py::arg ("profile"));
}
