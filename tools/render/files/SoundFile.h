#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

struct sf_private_tag;
struct SF_INFO;

namespace qen::render
{

class InputFile;
class VirtualFile;
struct SampleLayout;

/** What the renderer needs to know about an audio file. */
struct AudioFileInfo
{
    double sampleRate = 0.0;
    int numChannels = 0;
    /** The length, where it is known; for a stream, what its header gave (or 0). */
    int64_t numFrames = 0;
    int format = 0; // libsndfile's container | encoding
    /** False for a stream (a pipe): its length is what it turns out to hold. */
    bool lengthKnown = true;
    /** The header gave no length (as writers to a pipe leave it); it was read to its end. */
    bool headerGaveNoLength = false;
    /** The length the header gives (0 where it gives none): a compressed
        file's may be an estimate, a stream's a stand-in.
    */
    int64_t headerFrames = 0;

    /** "FLAC, 24-bit", "WAV, 32-bit float", "Ogg Opus". */
    juce::String describe() const;
};

/** Text metadata (title, artist, date, comment…) as libsndfile's string ids and values. */
using TextMetadata = std::vector<std::pair<int, std::string>>;

/** Reads any audio file libsndfile knows, block by block.

    Integer samples (PCM and FLAC) become floats as v / 2^31 of their
    left-aligned 32-bit value, which is exact for every depth up to 24 bits;
    floating-point and lossy files are read as floats.
*/
class SoundFileReader
{
public:
    /** Reads an open file from its start, with a position of its own (any
        number of readers may share one open file); every problem (not
        audio, more than two channels, an uncompressed file that ends before
        the length its header gives) is a RenderError naming it.
    */
    explicit SoundFileReader (std::shared_ptr<const InputFile>);

    /** Opens the file first (see InputFile::open). */
    explicit SoundFileReader (const juce::File&);
    ~SoundFileReader();

    const AudioFileInfo& info() const noexcept { return fileInfo; }
    const juce::File& file() const noexcept { return source; }
    const std::shared_ptr<const InputFile>& openFile() const noexcept { return input; }

    /** Reads up to numFrames into the buffer's channels from sample 0 and
        returns how many frames it read: fewer only at the end of the file.
        A failed read is a RenderError, never an early end; so is an
        uncompressed file that ends before its header's length. A compressed
        file is read to its real end, whatever its header estimated.
    */
    int read (juce::AudioBuffer<float>& destination, int numFrames);

    void seek (int64_t frame);

    /** Frames from the start of the file to the reading position. */
    int64_t position() const noexcept { return framePosition; }

    /** True for a known length in an encoding whose header count is exact (PCM, float and FLAC). */
    bool lengthIsExact() const noexcept;

    /** Its text metadata, as its header gives it. */
    const TextMetadata& textMetadata() const noexcept { return metadata; }

    /** Frames read from the file at a time: few system calls, little memory. */
    static constexpr int chunkFrames = 16384;

private:
    std::shared_ptr<const InputFile> input;
    juce::File source;
    std::string name;
    std::unique_ptr<VirtualFile> buffered;
    /** The samples after the header, where they are read as plain samples. */
    std::unique_ptr<VirtualFile> samples;
    std::unique_ptr<sf_private_tag, int (*) (sf_private_tag*)> handle;
    AudioFileInfo fileInfo;
    TextMetadata metadata;
    bool readsIntegers = false;
    std::vector<int> integers;
    std::vector<float> chunk; // interleaved, converted
    int chunkFramesHeld = 0, chunkFramesUsed = 0;
    int64_t framePosition = 0;
    /** A stream's length as its header gives it, where the stream must hold
        all of it (0 where the header gives none, or a stand-in).
    */
    int64_t streamFramesDeclared = 0;

    int64_t frameBytes() const noexcept;
    /** Reads the samples where the layout puts them, as raw samples, as many as it gives. */
    void readSamplesAsLaidOut (const SampleLayout&, const SF_INFO&);
    /** A file on disk: true when a chunk starts where the samples its header gives end. */
    bool chunkFollows (const SampleLayout&);
    /** A file whose samples libsndfile reads: cut short if it ends before the size its header gives. */
    void checkLayoutAgainstSize (const SampleLayout&);
    /** A header that gives no total (libsndfile's "endless" count). */
    void countFramesOfAnEndlessHeader();

    int refill();
    [[noreturn]] void failReading() const;
    [[noreturn]] void failEndedEarly (int64_t framesPresent, int64_t framesDeclared) const;
    /** True when samples of this many bytes, running to the end, stop inside a frame. */
    bool endsInsideAFrame (int64_t sampleBytes) const noexcept;
    [[noreturn]] void failEndedInsideAFrame (int64_t framesPresent) const;
};

/** How an output is encoded: libsndfile's format, and in words. */
struct OutputEncoding
{
    int format = 0;
    bool isFloat = false;
    bool isLossy = false;
    juce::String description;
    /** TPDF dither before rounding; only ever set for 16 bits or fewer. */
    bool dithered = false;
    /** For a stream: the container (WAV, W64, AU) whose header is written
        first; `format` is then the raw samples that follow it.
    */
    int streamedContainer = 0;

    /** Bits of an integer encoding (8 to 32), 0 for float and lossy ones. */
    int integerBits() const noexcept;

    /** Integer outputs of 16 bits or fewer are dithered unless asked not to be. */
    static constexpr int mostDitheredBits = 16;
};

/** Extensions the renderer writes, and what each one becomes. */
struct OutputFormats
{
    static bool isWritable (const juce::String& extension);

    /** The encoding for an output with this extension: the input's sample
        format where the container holds it, otherwise the container's
        default; `--float` asks for 32-bit float where the container has it.
        A WAV output that could pass 4 GB is written as RF64, which stays
        plain WAV if it ends up small. Throws a RenderError for a container that cannot hold the rate.
    */
    static OutputEncoding choose (const juce::String& extension, const AudioFileInfo& input, bool floatRequested,
                                  bool ditherAllowed = true);

    /** The encoding for a stream that cannot be rewound (standard output):
        "wav", "w64", "au", "flac" or "raw" (see StreamHeader). Sample
        formats follow the same rules as files of that type.
    */
    static OutputEncoding chooseForStream (const juce::String& type, const AudioFileInfo& input, bool floatRequested,
                                           bool ditherAllowed = true);

    /** Every output type, by its extension without the dot. */
    static std::vector<std::string> writableTypes();

    /** The types a stream can be written as. */
    static const juce::StringArray& streamTypes();

    /** True when floating-point samples were asked for but the container has none. */
    static bool floatUnavailable (const juce::String& extension);

    /** Lines for --help: each extension and what it is written as. */
    static juce::String describeAll();

    /** Extensions of the audio files the renderer reads (for folders). */
    static const juce::StringArray& readableExtensions();
};

/** Writes audio into an open file descriptor (a temporary file that is renamed
    into place once complete).

    Integer outputs are scaled by 2^(bits - 1), as the reader scales them, so
    a sample read and written at the same depth keeps its value; rounded to
    the nearest step (ties to even) and saturated. A dithered encoding adds
    TPDF noise of up to one step before the rounding. The noise comes from
    the frame's position in the file and the channel, not from a running
    generator, so the same audio gives the same bytes however it is cut into
    writes, rerun, or rendered on any number of cores.
*/
class SoundFileWriter
{
public:
    /** Writes into `destination`; `name` is how messages call it. */
    SoundFileWriter (std::unique_ptr<VirtualFile> destination, std::string name, const OutputEncoding&, double sampleRate,
                     int numChannels, const TextMetadata& metadata);

    /** Writes into an open file, through a large buffer. */
    SoundFileWriter (int fileDescriptor, const juce::File& target, const OutputEncoding&,
                     double sampleRate, int numChannels, const TextMetadata& metadata);
    ~SoundFileWriter();

    void write (const juce::AudioBuffer<float>& source, int startSample, int numFrames);

    /** Finishes the file (header, final flush); throws if that fails. */
    void close();

private:
    std::string name;
    std::unique_ptr<VirtualFile> buffered;
    /** Where the samples go after a stream's header. */
    std::unique_ptr<VirtualFile> headerless;
    std::unique_ptr<sf_private_tag, int (*) (sf_private_tag*)> handle;
    OutputEncoding encoding;
    int numChannels;
    // Interleaved frames waiting to go out a chunk at a time.
    std::vector<int> integers, converted;
    std::vector<float> floats;
    int framesHeld = 0;
    /** Frames handed to write() so far: the position of the next one. */
    int64_t framesWritten = 0;

    void flush();
    [[noreturn]] void fail (const std::string& what) const;
};

} // namespace qen::render
