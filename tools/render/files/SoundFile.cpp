#include "tools/render/files/SoundFile.h"

#include "offline/IntegerSamples.h"
#include "tools/render/Interruption.h"
#include "tools/render/RenderError.h"
#include "tools/render/files/BufferedFile.h"
#include "tools/render/files/InputFile.h"
#include "tools/render/files/PipeFile.h"
#include "tools/render/files/SampleLayout.h"
#include "tools/render/files/StreamHeader.h"

#include <sndfile.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <unistd.h>


namespace qen::render
{
namespace
{
    int closeHandle (SNDFILE* file) { return file != nullptr ? sf_close (file) : 0; }

    int containerOf (int format) { return format & SF_FORMAT_TYPEMASK; }
    int encodingOf (int format) { return format & SF_FORMAT_SUBMASK; }

    bool isIntegerEncoding (int encoding)
    {
        switch (encoding)
        {
            case SF_FORMAT_PCM_S8:
            case SF_FORMAT_PCM_U8:
            case SF_FORMAT_PCM_16:
            case SF_FORMAT_PCM_24:
            case SF_FORMAT_PCM_32:
                return true;
            default:
                return false;
        }
    }

    /** Bits of an integer encoding, 0 for anything else. */
    int bitsOf (int encoding)
    {
        switch (encoding)
        {
            case SF_FORMAT_PCM_S8:
            case SF_FORMAT_PCM_U8: return 8;
            case SF_FORMAT_PCM_16: return 16;
            case SF_FORMAT_PCM_24: return 24;
            case SF_FORMAT_PCM_32: return 32;
            default: return 0;
        }
    }

    juce::String containerName (int container)
    {
        SF_FORMAT_INFO info{};
        info.format = container;
        if (sf_command (nullptr, SFC_GET_FORMAT_INFO, &info, sizeof (info)) == 0 && info.name != nullptr)
            return juce::String (info.name).upToFirstOccurrenceOf (" (", false, false);
        return "audio";
    }

    /** An output container and the encodings it can hold. */
    struct Container
    {
        const char* extension;
        int format;
        const char* name;
        int defaultEncoding; // for inputs whose own encoding it cannot hold
        bool hasFloat;
        bool keepsIntegerDepth; // holds 8, 16, 24 and 32-bit integers
        int eightBitEncoding;
        std::vector<int> rates; // empty: any rate
    };

    const std::vector<Container>& containers()
    {
        static const std::vector<int> mpegRates{ 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 };
        static const std::vector<Container> all{
            { ".wav", SF_FORMAT_RF64, "WAV (RF64 past 4 GB)", SF_FORMAT_PCM_24, true, true, SF_FORMAT_PCM_U8, {} },
            { ".w64", SF_FORMAT_W64, "Wave64", SF_FORMAT_PCM_24, true, true, SF_FORMAT_PCM_U8, {} },
            { ".aif", SF_FORMAT_AIFF, "AIFF", SF_FORMAT_PCM_24, true, true, SF_FORMAT_PCM_S8, {} },
            { ".aiff", SF_FORMAT_AIFF, "AIFF", SF_FORMAT_PCM_24, true, true, SF_FORMAT_PCM_S8, {} },
            { ".caf", SF_FORMAT_CAF, "CAF", SF_FORMAT_PCM_24, true, true, SF_FORMAT_PCM_S8, {} },
            { ".au", SF_FORMAT_AU, "AU", SF_FORMAT_PCM_24, true, true, SF_FORMAT_PCM_S8, {} },
            { ".raw", SF_FORMAT_RAW | SF_ENDIAN_LITTLE, "raw samples", SF_FORMAT_PCM_24, true, true, SF_FORMAT_PCM_S8, {} },
            { ".flac", SF_FORMAT_FLAC, "FLAC", SF_FORMAT_PCM_24, false, false, SF_FORMAT_PCM_S8, {} },
            { ".ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, "Ogg Vorbis", 0, false, false, 0, {} },
            { ".opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, "Ogg Opus", 0, false, false, 0, { 8000, 12000, 16000, 24000, 48000 } },
            { ".mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, "MP3", 0, false, false, 0, mpegRates },
        };
        return all;
    }

    /** A WAV output that could pass 4 GB is RF64, which falls back to WAV if it
        ends up small; one expected to stay well under is plain WAV.
    */
    int wavOrRf64 (int encoding, const AudioFileInfo& input)
    {
        int bytesPerSample = 4;
        switch (encoding)
        {
            case SF_FORMAT_PCM_U8: bytesPerSample = 1; break;
            case SF_FORMAT_PCM_16: bytesPerSample = 2; break;
            case SF_FORMAT_PCM_24: bytesPerSample = 3; break;
            case SF_FORMAT_DOUBLE: bytesPerSample = 8; break;
            default: break;
        }

        // Half the limit leaves room for a length the input's header got wrong.
        const auto expectedBytes = (double) input.numFrames * input.numChannels * bytesPerSample;
        return (expectedBytes < 2.0e9 ? SF_FORMAT_WAV : SF_FORMAT_RF64) | encoding;
    }

    const Container* containerFor (const juce::String& extension)
    {
        const auto lower = extension.toLowerCase();
        for (const auto& c : containers())
            if (lower == c.extension)
                return &c;
        return nullptr;
    }


    /** Containers made of a header and then the samples, frame after frame,
        with at most chunks of other data beside them.
    */
    bool laysSamplesInOrder (int container)
    {
        switch (container)
        {
            case SF_FORMAT_WAV:
            case SF_FORMAT_WAVEX:
            case SF_FORMAT_RF64:
            case SF_FORMAT_W64:
            case SF_FORMAT_AU:
                return true;
            default:
                return false;
        }
    }

    /** Files whose samples follow the header plainly, to the end: the rest of
        a stream, or a file whose header gives no length, can be read as raw
        samples.
    */
    bool holdsPlainSamples (int format)
    {
        const auto encoding = encodingOf (format);
        return laysSamplesInOrder (containerOf (format))
            && (isIntegerEncoding (encoding) || encoding == SF_FORMAT_FLOAT || encoding == SF_FORMAT_DOUBLE);
    }

    /** Containers that libsndfile reads in order, from a stream. */
    bool carriesAStream (int format)
    {
        const auto container = containerOf (format);
        return laysSamplesInOrder (container) || container == SF_FORMAT_FLAC;
    }

    int byteOrderOf (int format)
    {
        if (const auto given = format & SF_FORMAT_ENDMASK)
            return given;
        return containerOf (format) == SF_FORMAT_AU ? SF_ENDIAN_BIG : SF_ENDIAN_LITTLE;
    }

    int bytesPerSample (int encoding)
    {
        if (const auto bits = bitsOf (encoding))
            return bits / 8;
        return encoding == SF_FORMAT_DOUBLE ? 8 : 4;
    }
} // namespace

//==============================================================================
int OutputEncoding::integerBits() const noexcept
{
    return isFloat || isLossy ? 0 : bitsOf (encodingOf (format));
}

juce::String AudioFileInfo::describe() const
{
    const auto encoding = encodingOf (format);
    const auto name = containerName (containerOf (format));

    if (const auto bits = bitsOf (encoding))
        return name + ", " + juce::String (bits) + "-bit";
    if (encoding == SF_FORMAT_FLOAT)
        return name + ", 32-bit float";
    if (encoding == SF_FORMAT_DOUBLE)
        return name + ", 64-bit float";
    return name;
}

//==============================================================================
SoundFileReader::SoundFileReader (const juce::File& file)
    : SoundFileReader (InputFile::open (file))
{
}

SoundFileReader::SoundFileReader (std::shared_ptr<const InputFile> openFile)
    : input (std::move (openFile))
    , source (input->file())
    , name (input->name())
    , handle (nullptr, closeHandle)
{
    auto* pipe = input->isStream() ? new PipeReader (input->descriptor()) : nullptr;
    if (pipe != nullptr)
        buffered.reset (pipe);
    else
        buffered = std::make_unique<BufferedFile> (input->descriptor());

    // Where the samples are and how many there are is read once, here; a
    // stream is never read past the start of its samples to find out.
    const auto layout = SampleLayout::read (*buffered);
    if (buffered->error() != 0)
        failReading();
    if (layout.insideItsHeader)
        throw RenderError (name + " is not an audio file this tool can read (its header puts its samples inside itself)");
    if (pipe != nullptr && pipe->refusedSkip() > 0 && ! layout.isRead())
        throw RenderError (name + " holds more than " + std::to_string (PipeReader::defaultKeptBytes >> 20)
                           + " MB before its samples, more than a stream can be read over (save it to a file first)");
    if (pipe != nullptr && layout.isRead())
        pipe->stopSkipsAt (layout.dataStart);

    SF_INFO info{};
    handle.reset (sf_open_virtual (&VirtualFile::callbacks(), SFM_READ, &info, buffered.get()));
    const std::string refusal = handle == nullptr ? sf_strerror (nullptr) : "";

    // libsndfile walks a file's chunks past its samples too, and refuses
    // some it finds there (a second data chunk) that a stream never shows
    // it: a file whose samples lie plainly after its header is then read
    // up to their end only, as the same bytes on a stream are.
    const bool sizeGiven = layout.size == SampleLayout::Size::given;
    if (handle == nullptr && pipe == nullptr && (sizeGiven || layout.sizeMayNotBeTheEnd) && buffered->error() == 0)
    {
        samples = std::make_unique<FileWindow> (*buffered, 0, layout.dataStart + (sizeGiven ? layout.dataBytes : 0));
        samples->seek (0, SEEK_SET);
        info = {};
        handle.reset (sf_open_virtual (&VirtualFile::callbacks(), SFM_READ, &info, samples.get()));
        if (handle != nullptr && ! holdsPlainSamples (info.format))
            handle.reset();
    }

    if (buffered->error() != 0)
        failReading();
    if (handle == nullptr)
        throw RenderError (name + " is not an audio file this tool can read (" + refusal + ")");

    if (info.channels < 1 || info.channels > 2)
        throw RenderError (name + " has " + std::to_string (info.channels) + " channels; only mono and stereo are supported");

    if (info.samplerate <= 0)
        throw RenderError (name + " has no valid sample rate");

    fileInfo.sampleRate = info.samplerate;
    fileInfo.numChannels = info.channels;
    fileInfo.numFrames = info.frames;
    fileInfo.headerFrames = info.frames;
    fileInfo.format = info.format;
    readsIntegers = isIntegerEncoding (encodingOf (info.format));
    // The text a file's header gives travels to the outputs; a stream's does
    // not, nor that of a file saved from one (its data size left unknown),
    // so that its render is the same however it arrived.
    const bool unfinished = input->isStream() || layout.size == SampleLayout::Size::toTheEnd;
    for (int id = SF_STR_FIRST; id <= SF_STR_LAST && ! unfinished; ++id)
        if (const char* text = sf_get_string (handle.get(), id); text != nullptr && *text != 0)
            metadata.emplace_back (id, text);

    // Other containers need to go back and forth in the file.
    if (input->isStream() && ! carriesAStream (info.format))
        throw RenderError (name + " is " + fileInfo.describe().toStdString() + "; a stream can be WAV, RF64, W64, AU or FLAC");

    if (layout.isRead() && holdsPlainSamples (info.format))
        readSamplesAsLaidOut (layout, info);
    else if (layout.isRead() && ! input->isStream())
        checkLayoutAgainstSize (layout);
    else if (info.frames >= SF_COUNT_MAX / 4)
        countFramesOfAnEndlessHeader();
    else if (input->isStream())
    {
        // A FLAC stream that gives its total must hold it.
        fileInfo.lengthKnown = false;
        fileInfo.headerGaveNoLength = layout.size == SampleLayout::Size::toTheEnd;
        streamFramesDeclared = layout.isRead() ? 0 : info.frames;
    }

    // The header is read; a stream keeps no more of itself.
    if (pipe != nullptr)
        pipe->forgetHead();

    if (fileInfo.lengthKnown && fileInfo.numFrames <= 0)
        throw RenderError (name + " holds no audio");
}

int64_t SoundFileReader::frameBytes() const noexcept
{
    return (int64_t) bytesPerSample (encodingOf (fileInfo.format)) * fileInfo.numChannels;
}

void SoundFileReader::readSamplesAsLaidOut (const SampleLayout& layout, const SF_INFO& info)
{
    const auto bytesPerFrame = frameBytes();
    const bool toTheEnd = layout.size == SampleLayout::Size::toTheEnd;
    // A stand-in of about 2 GB, or a size left "unknown", where the writer
    // could not know the size, may be followed by less, or by more samples:
    // those run on to the end unless a chunk starts where the size says they
    // end. A stream and a file are told apart by the same bytes.
    const bool standIn = layout.sizeMayNotBeTheEnd;
    fileInfo.headerGaveNoLength = toTheEnd;
    fileInfo.headerFrames = toTheEnd ? 0 : layout.dataBytes / bytesPerFrame;
    fileInfo.numFrames = fileInfo.headerFrames;
    int64_t windowBytes = -1;

    if (input->isStream())
    {
        // A stream's length is what it holds; a size it gives it must hold,
        // and what follows (a chunk after the samples) is not audio.
        fileInfo.lengthKnown = false;
        if (standIn)
            windowBytes = layout.dataBytes;
        else if (! toTheEnd)
        {
            streamFramesDeclared = fileInfo.headerFrames;
            windowBytes = streamFramesDeclared * bytesPerFrame;
        }
    }
    else
    {
        const bool endsAtTheSize = standIn ? chunkFollows (layout) : ! toTheEnd;
        auto readable = endsAtTheSize ? layout.dataBytes : INT64_MAX;
        const auto available = std::max<int64_t> (0, input->size() - layout.dataStart);
        // A size that runs past the end is a file cut short, unless it is a
        // stand-in. (The pad byte after an odd size is not counted in it: a
        // file that leaves it out is whole.)
        if (! toTheEnd && ! standIn && readable > available)
            failEndedEarly (available / bytesPerFrame, (layout.dataBytes + bytesPerFrame - 1) / bytesPerFrame);
        readable = std::min (readable, available);
        // Samples that run to the end must end on a whole frame, as they
        // must on a stream.
        if (! endsAtTheSize && endsInsideAFrame (readable))
            failEndedInsideAFrame (readable / bytesPerFrame);
        fileInfo.numFrames = readable / bytesPerFrame;
        windowBytes = fileInfo.numFrames * bytesPerFrame;
    }

    // The samples, and only they, read as raw samples from their first byte.
    handle.reset();
    // libsndfile takes raw samples to start where the file stands, and its
    // reading of the header may have gone past them (a stream keeps its head
    // until the header is read, so it can go back there too).
    auto window = std::make_unique<FileWindow> (*buffered, layout.dataStart, windowBytes);
    window->seek (0, SEEK_SET);
    if (input->isStream() && standIn)
        window->readOnUnlessAChunkFollows (layout);
    samples = std::move (window);
    SF_INFO raw{};
    raw.samplerate = info.samplerate;
    raw.channels = info.channels;
    raw.format = SF_FORMAT_RAW | encodingOf (info.format) | byteOrderOf (info.format);
    handle.reset (sf_open_virtual (&VirtualFile::callbacks(), SFM_READ, &raw, samples.get()));
    if (buffered->error() != 0)
        failReading();
    if (handle == nullptr)
        throw RenderError ("cannot read the samples of " + name + ": " + sf_strerror (nullptr));
}

bool SoundFileReader::chunkFollows (const SampleLayout& layout)
{
    const auto skipped = layout.bytesBeforeANextChunk();
    unsigned char head[9]{};
    const auto wanted = skipped + 8;
    const auto at = layout.dataStart + layout.dataBytes;
    const auto before = buffered->tell();
    const bool read = buffered->seek (at, SEEK_SET) == at && buffered->read (head, wanted) == wanted;
    buffered->seek (before, SEEK_SET);
    if (buffered->error() != 0)
        failReading();
    return read && layout.startsAChunk (head + skipped);
}

void SoundFileReader::checkLayoutAgainstSize (const SampleLayout& layout)
{
    // libsndfile quietly shortens a count that runs past the end of the
    // file: a file cut short is seen by its size.
    fileInfo.headerGaveNoLength = layout.size == SampleLayout::Size::toTheEnd;
    if (layout.size != SampleLayout::Size::given || ! lengthIsExact())
        return;
    const auto missing = layout.dataStart + layout.dataBytes - input->size();
    if (missing > 0)
        failEndedEarly (fileInfo.numFrames, fileInfo.numFrames + (missing + frameBytes() - 1) / frameBytes());
}

void SoundFileReader::countFramesOfAnEndlessHeader()
{
    // libsndfile says "endless" where the header gives no total (a FLAC
    // written to a pipe). A stream's length is what it turns out to hold; a
    // file is read through once to count its frames.
    fileInfo.headerGaveNoLength = true;
    fileInfo.headerFrames = 0;
    fileInfo.numFrames = 0;
    if (input->isStream())
    {
        fileInfo.lengthKnown = false;
        return;
    }

    std::vector<float> scratch ((size_t) chunkFrames * (size_t) fileInfo.numChannels);
    for (sf_count_t got; (got = sf_readf_float (handle.get(), scratch.data(), chunkFrames)) > 0;)
    {
        Interruption::check();
        fileInfo.numFrames += got;
    }
    if (buffered->error() != 0)
        failReading();
    if (sf_error (handle.get()) != SF_ERR_NO_ERROR)
        throw RenderError ("reading " + name + " failed: " + sf_strerror (handle.get()));
    seek (0);
}

bool SoundFileReader::lengthIsExact() const noexcept
{
    // A FLAC's total is exact too: its header counts every frame.
    const auto encoding = encodingOf (fileInfo.format);
    return fileInfo.lengthKnown && (isIntegerEncoding (encoding) || encoding == SF_FORMAT_FLOAT || encoding == SF_FORMAT_DOUBLE);
}

void SoundFileReader::failReading() const
{
    // A read broken off by Ctrl-C is a stop, not a failure of the file.
    Interruption::check();
    throw RenderError ("reading " + name + " failed: " + std::strerror (buffered->error()));
}

bool SoundFileReader::endsInsideAFrame (int64_t sampleBytes) const noexcept
{
    // (One byte past the last frame that makes an odd number of bytes even
    // is the pad byte that ends an odd-sized chunk.)
    const auto past = sampleBytes % frameBytes();
    return past != 0 && ! (past == 1 && sampleBytes % 2 == 0);
}

void SoundFileReader::failEndedInsideAFrame (int64_t framesPresent) const
{
    throw RenderError (name + " ends inside a sample frame, after " + seconds ((double) framesPresent / fileInfo.sampleRate, 2) + " (cut short?)");
}

void SoundFileReader::failEndedEarly (int64_t framesPresent, int64_t framesDeclared) const
{
    const auto present = seconds ((double) framesPresent / fileInfo.sampleRate, 2);
    const auto declared = seconds ((double) framesDeclared / fileInfo.sampleRate, 2);
    if (present == declared)
        throw RenderError (name + " ends " + std::to_string (framesDeclared - framesPresent) + " frame"
                           + (framesDeclared - framesPresent == 1 ? "" : "s") + " before the end its header gives (cut short?)");
    throw RenderError (name + " ends after " + present + " of its " + declared + " (cut short?)");
}

SoundFileReader::~SoundFileReader()
{
    handle.reset();
    samples.reset();
    buffered.reset();
}

int SoundFileReader::refill()
{
    const int channels = fileInfo.numChannels;
    const auto size = (size_t) chunkFrames * (size_t) channels;
    chunk.resize (size);
    sf_count_t got = 0;

    if (readsIntegers)
    {
        // Left-aligned 32-bit integers, scaled by 2^-31 in single precision.
        integers.resize (size);
        got = sf_readf_int (handle.get(), integers.data(), chunkFrames);
        constexpr float scale = 1.0f / 2147483648.0f;
        for (size_t i = 0; i < (size_t) got * (size_t) channels; ++i)
            chunk[i] = (float) integers[i] * scale;
    }
    else
    {
        got = sf_readf_float (handle.get(), chunk.data(), chunkFrames);
    }

    if (buffered->error() != 0)
        failReading();
    if (got < chunkFrames && sf_error (handle.get()) != SF_ERR_NO_ERROR)
        throw RenderError ("reading " + name + " failed: " + sf_strerror (handle.get()));

    framePosition += got;
    // The file may have been cut short while it was read, and a stream may
    // end before the length its header gives, or inside a frame.
    if (got < chunkFrames && lengthIsExact() && framePosition < fileInfo.numFrames)
        failEndedEarly (framePosition, fileInfo.numFrames);
    if (got < chunkFrames && framePosition < streamFramesDeclared)
        failEndedEarly (framePosition, streamFramesDeclared);
    if (got < chunkFrames && ! fileInfo.lengthKnown && samples != nullptr && endsInsideAFrame (samples->tell()))
        failEndedInsideAFrame (framePosition);

    chunkFramesHeld = (int) got;
    chunkFramesUsed = 0;
    return chunkFramesHeld;
}

int SoundFileReader::read (juce::AudioBuffer<float>& destination, int numFrames)
{
    const int channels = fileInfo.numChannels;
    jassert (destination.getNumChannels() >= channels && destination.getNumSamples() >= numFrames);
    auto* const* out = destination.getArrayOfWritePointers();
    int done = 0;

    while (done < numFrames)
    {
        if (chunkFramesUsed == chunkFramesHeld && refill() == 0)
            break;

        const int n = std::min (numFrames - done, chunkFramesHeld - chunkFramesUsed);
        const float* in = chunk.data() + (size_t) chunkFramesUsed * (size_t) channels;
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < n; ++i)
                out[ch][done + i] = in[i * channels + ch];

        done += n;
        chunkFramesUsed += n;
    }

    return done;
}

void SoundFileReader::seek (int64_t frame)
{
    chunkFramesHeld = chunkFramesUsed = 0;
    const bool moved = sf_seek (handle.get(), frame, SEEK_SET) >= 0;
    if (buffered->error() != 0)
        failReading();
    // A place inside the length the header gives that cannot be reached:
    // the file ends before it (a FLAC cut at a frame's start decodes
    // cleanly up to there).
    if (! moved && lengthIsExact() && frame > 0 && frame < fileInfo.numFrames)
        throw RenderError (name + " ends before " + seconds ((double) frame / fileInfo.sampleRate, 2) + " of its "
                           + seconds ((double) fileInfo.numFrames / fileInfo.sampleRate, 2) + " (cut short?)");
    if (! moved)
        throw RenderError ("cannot seek in " + name + ": " + sf_strerror (handle.get()));
    framePosition = frame;
}


//==============================================================================
bool OutputFormats::isWritable (const juce::String& extension) { return containerFor (extension) != nullptr; }

std::vector<std::string> OutputFormats::writableTypes()
{
    std::vector<std::string> types;
    for (const auto& c : containers())
        types.emplace_back (c.extension + 1);
    return types;
}

bool OutputFormats::floatUnavailable (const juce::String& extension)
{
    const auto* container = containerFor (extension);
    return container != nullptr && ! container->hasFloat;
}

OutputEncoding OutputFormats::choose (const juce::String& extension, const AudioFileInfo& input, bool floatRequested, bool ditherAllowed)
{
    const auto* container = containerFor (extension);
    if (container == nullptr)
        throw RenderError ("cannot write '" + extension.toStdString() + "' files; the output must end in .wav, .w64, .aif, .aiff, .caf, .au, .raw, .flac, .ogg, .opus or .mp3");

    if (! container->rates.empty()
        && std::find (container->rates.begin(), container->rates.end(), juce::roundToInt (input.sampleRate)) == container->rates.end())
        throw RenderError (std::string (container->name) + " cannot hold audio at " + hertz (input.sampleRate));

    OutputEncoding encoding;
    encoding.isLossy = container->defaultEncoding == 0;

    if (encoding.isLossy)
    {
        encoding.format = container->format;
        encoding.isFloat = true; // lossy encoders take floats
        encoding.description = container->name;
        return encoding;
    }

    const auto inputEncoding = encodingOf (input.format);
    int chosen = container->defaultEncoding;

    if (floatRequested && container->hasFloat)
        chosen = SF_FORMAT_FLOAT;
    else if ((inputEncoding == SF_FORMAT_FLOAT || inputEncoding == SF_FORMAT_DOUBLE) && container->hasFloat && ! floatRequested)
        chosen = inputEncoding;
    else if (const auto bits = bitsOf (inputEncoding))
    {
        if (bits == 8)
            chosen = container->eightBitEncoding;
        else if (bits == 32 && ! container->keepsIntegerDepth)
            chosen = SF_FORMAT_PCM_24;
        else
            chosen = inputEncoding;
    }

    encoding.format = container->format == SF_FORMAT_RF64 ? wavOrRf64 (chosen, input) : container->format | chosen;
    encoding.isFloat = chosen == SF_FORMAT_FLOAT || chosen == SF_FORMAT_DOUBLE;

    encoding.dithered = ditherAllowed && encoding.integerBits() > 0 && encoding.integerBits() <= OutputEncoding::mostDitheredBits;

    if (const auto bits = bitsOf (chosen))
        encoding.description = juce::String (container->name) + ", " + juce::String (bits) + "-bit";
    else
        encoding.description = juce::String (container->name) + (chosen == SF_FORMAT_DOUBLE ? ", 64-bit float" : ", 32-bit float");

    return encoding;
}

const juce::StringArray& OutputFormats::streamTypes()
{
    static const juce::StringArray types{ "wav", "w64", "au", "flac", "raw" };
    return types;
}

OutputEncoding OutputFormats::chooseForStream (const juce::String& type, const AudioFileInfo& input, bool floatRequested,
                                               bool ditherAllowed)
{
    if (! streamTypes().contains (type))
        throw RenderError ("standard output can take wav, w64, au, flac or raw, not '" + type.toStdString() + "'");

    auto encoding = choose ("." + type, input, floatRequested, ditherAllowed);
    const auto container = containerOf (encoding.format);
    if (container == SF_FORMAT_WAV || container == SF_FORMAT_RF64 || container == SF_FORMAT_W64 || container == SF_FORMAT_AU)
    {
        encoding.streamedContainer = container == SF_FORMAT_RF64 ? SF_FORMAT_WAV : container;
        encoding.format = SF_FORMAT_RAW | encodingOf (encoding.format) | StreamHeader::byteOrder (encoding.streamedContainer);
    }
    return encoding;
}

juce::String OutputFormats::describeAll()
{
    // Each row's extensions stay on its first line: the manual page takes a
    // line that starts with them for a row of its own.
    return "  .wav .w64 .aif .aiff .caf .au .raw  the input's sample format (8-32-bit integer, 32/64-bit\n"
           "                                      float), 24-bit for lossy inputs; --float: 32-bit float.\n"
           "                                      A WAV output becomes RF64 by itself past 4 GB.\n"
           "                                      .raw: headerless little-endian samples\n"
           "  .flac                               the input's bit depth up to 24 bits, else 24-bit\n"
           "  .ogg .opus .mp3                     Ogg Vorbis, Ogg Opus (8/12/16/24/48 kHz), MP3 (8-48 kHz),\n"
           "                                      each at libsndfile's default quality\n"
           "  - (standard output)                 wav, w64, au, flac or raw, as --format says (default: the\n"
           "                                      input's type where a stream can carry it, else wav)\n";
}

const juce::StringArray& OutputFormats::readableExtensions()
{
    static const juce::StringArray extensions{ ".wav", ".wave", ".rf64", ".bwf", ".w64", ".aif", ".aiff", ".aifc",
                                               ".caf", ".au", ".snd", ".flac", ".ogg", ".oga", ".opus", ".mp3" };
    return extensions;
}

//==============================================================================
SoundFileWriter::SoundFileWriter (int fileDescriptor, const juce::File& targetFile, const OutputEncoding& outputEncoding,
                                  double sampleRate, int channels, const TextMetadata& metadata)
    : SoundFileWriter (std::make_unique<BufferedFile> (fileDescriptor), quoted (targetFile), outputEncoding, sampleRate, channels,
                       metadata)
{
}

SoundFileWriter::SoundFileWriter (std::unique_ptr<VirtualFile> destination, std::string outputName,
                                  const OutputEncoding& outputEncoding, double sampleRate, int channels, const TextMetadata& metadata)
    : name (std::move (outputName))
    , buffered (std::move (destination))
    , handle (nullptr, closeHandle)
    , encoding (outputEncoding)
    , numChannels (channels)
{
    SF_INFO info{};
    info.samplerate = juce::roundToInt (sampleRate);
    info.channels = channels;
    info.format = encoding.format;

    if (! sf_format_check (&info))
        throw RenderError ("cannot write " + name + " as " + encoding.description.toStdString());

    // A stream's header first, its sizes "unknown"; the samples follow it.
    VirtualFile* samples = buffered.get();
    if (encoding.streamedContainer != 0)
    {
        const auto header = StreamHeader::make (encoding.streamedContainer, encodingOf (encoding.format), info.samplerate, channels);
        if (buffered->write (header.data(), (int64_t) header.size()) != (int64_t) header.size())
            fail ("writing");
        headerless = std::make_unique<FileWindow> (*buffered, (int64_t) header.size());
        samples = headerless.get();
    }

    handle.reset (sf_open_virtual (&VirtualFile::callbacks(), SFM_WRITE, &info, samples));
    if (handle == nullptr)
        throw RenderError ("cannot write " + name + ": " + sf_strerror (nullptr));

    // No PEAK chunk: it holds the time of writing, and the same input and
    // options should give the same file.
    sf_command (handle.get(), SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);

    // A WAV output is RF64 only when it has to be.
    if (containerOf (encoding.format) == SF_FORMAT_RF64)
        sf_command (handle.get(), SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);

    // Containers that hold no text, or not this kind, simply refuse it.
    for (const auto& [id, text] : metadata)
        sf_set_string (handle.get(), id, text.c_str());
}

SoundFileWriter::~SoundFileWriter()
{
    handle.reset();
}

void SoundFileWriter::fail (const std::string& what) const
{
    Interruption::check();
    if (buffered->error() == EPIPE)
        throw RenderError ("the reader of " + name + " went away (broken pipe); stopped");
    const auto* reason = buffered->error() != 0 ? std::strerror (buffered->error()) : sf_strerror (handle.get());
    throw RenderError (what + " " + name + " failed: " + reason);
}

void SoundFileWriter::write (const juce::AudioBuffer<float>& source, int startSample, int numFrames)
{
    const auto* const* in = source.getArrayOfReadPointers();
    const int chunkFrames = SoundFileReader::chunkFrames;

    while (numFrames > 0)
    {
        const int n = std::min (numFrames, chunkFrames - framesHeld);

        if (encoding.isFloat)
        {
            floats.resize ((size_t) chunkFrames * (size_t) numChannels);
            float* out = floats.data() + (size_t) framesHeld * (size_t) numChannels;
            for (int ch = 0; ch < numChannels; ++ch)
                for (int i = 0; i < n; ++i)
                    out[i * numChannels + ch] = in[ch][startSample + i];
        }
        else
        {
            // Converted a channel at a time, then interleaved.
            integers.resize ((size_t) chunkFrames * (size_t) numChannels);
            converted.resize ((size_t) chunkFrames);
            int* out = integers.data() + (size_t) framesHeld * (size_t) numChannels;
            for (int ch = 0; ch < numChannels; ++ch)
            {
                offline::toInteger (in[ch] + startSample, converted.data(), n, encoding.integerBits(), encoding.dithered, framesWritten, ch);
                for (int i = 0; i < n; ++i)
                    out[i * numChannels + ch] = converted[(size_t) i];
            }
        }

        framesHeld += n;
        framesWritten += n;
        startSample += n;
        numFrames -= n;

        if (framesHeld == chunkFrames)
            flush();
    }
}

void SoundFileWriter::flush()
{
    if (framesHeld == 0)
        return;

    errno = 0;
    const auto written = encoding.isFloat ? sf_writef_float (handle.get(), floats.data(), framesHeld)
                                          : sf_writef_int (handle.get(), integers.data(), framesHeld);
    if (written != framesHeld)
        fail ("writing");
    framesHeld = 0;
}

void SoundFileWriter::close()
{
    flush();

    // Closing rewrites the header and passes on what is left; then the
    // buffer goes to the file. Either failing means the file is incomplete.
    errno = 0;
    const bool closed = sf_close (handle.release()) == 0;
    const bool flushed = buffered->flush();

    if (! flushed)
        fail ("writing");
    if (! closed)
        throw RenderError ("finishing " + name + " failed: libsndfile could not complete it");
}

} // namespace qen::render
