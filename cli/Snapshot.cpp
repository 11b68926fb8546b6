// The snapshot command: the editor as a user would see it after some audio, drawn into a PNG
// without opening a window.

#include "AudioFiles.h"
#include "Commands.h"
#include "Diagnostics.h"
#include "Settings.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

namespace cli
{

namespace
{
const char* const kHelp = R"(Usage: mistvale-cli snapshot OUTPUT.png [--input FILE] [--state FILE] [--preset NAME]
                                     [--set ID=VALUE]... [-y]

Runs some audio through the processor (the demo phrase, or the sound file given with
--input), then draws the processor's editor, with its live visualizer, into a PNG.
No window is opened, so no display is needed.

Options:
  --input FILE     the audio to run first (default: the built-in demo phrase)
  --state FILE     load a saved state first
  --preset NAME    then apply a factory preset
  --set ID=VALUE   then set a parameter (repeatable, applied in order)
  -y, --overwrite  replace OUTPUT.png if it exists
  -h, --help       show this help

Example:
  mistvale-cli snapshot editor.png --preset "Glitch Stutter"
)";

// Frames per processBlock call; the last block is shorter when the source length is not a
// multiple, e.g. 1000 frames run as 512 then 488.
constexpr int kBlockSize = 512;
} // namespace

int runSnapshot (const juce::StringArray& args)
{
    if (wantsHelp (args))
    {
        printHelp (kHelp);
        return exitOk;
    }

    const Arguments arguments ("snapshot", args,
                               { { "--input", nullptr, "FILE" }, stateOption, presetOption, setOption, { "--overwrite", "-y" },
                                 { "--help", "-h" } });
    arguments.expectPositional (1, 1, "one OUTPUT.png file");

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto inputPath = arguments.value ("--input");
    // Relative paths resolve against the working directory, as the state file's path does below.
    auto source = inputPath ? SoundSource::fromFile (cwd.getChildFile (*inputPath)) : SoundSource::demoPhrase();

    const auto setup = Setup::from (arguments);
    // The files this command reads, handed to OutputFile together with the overwrite flag.
    juce::Array<juce::File> inputs;
    if (inputPath)
        inputs.add (source.file);
    if (setup.stateFile)
        inputs.add (cwd.getChildFile (*setup.stateFile));

    OutputFile output (arguments.positional()[0], arguments.has ("--overwrite"), inputs);
    // The extension is checked before any audio runs, so a wrongly named output fails at once.
    if (! output.target().hasFileExtension ("png"))
        throw usageError ("snapshot writes PNG images; name the file .png, not " + quoted (output.target().getFileName()));

    MistvaleProcessor processor;
    // State, then preset, then each --set in order, all before prepareToPlay.
    setup.applyTo (processor);

    const int channels = source.numChannels;
    // As many outputs as inputs, so processBlock can work in place on the buffer the source was
    // read into.
    processor.setPlayConfigDetails (channels, channels, source.sampleRate, kBlockSize);
    processor.prepareToPlay (source.sampleRate, kBlockSize);

    juce::AudioBuffer<float> buffer (channels, kBlockSize);
    juce::MidiBuffer midi;
    for (juce::int64 start = 0; start < source.length; start += kBlockSize)
    {
        const int numSamples = (int) std::min<juce::int64> (kBlockSize, source.length - start);
        // Shrinks to the last short block without reallocating; the old contents are not kept
        // because read() refills them.
        buffer.setSize (channels, numSamples, false, false, true);
        source.read (buffer, start, numSamples);
        processor.processBlock (buffer, midi);
    }

    // Only the editor interface is used, so this works for whatever editor the processor makes.
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    if (editor == nullptr)
        throw Error ("the processor made no editor");

    const auto bounds = editor->getLocalBounds();
    // An editor with no area is not drawn, and the resulting invalid Image is rejected below.
    const auto image = bounds.isEmpty() ? juce::Image() : editor->createComponentSnapshot (bounds, true, 1.0f);
    // The processor is told before the editor is destroyed, so it no longer refers to it.
    processor.editorBeingDeleted (editor.get());
    editor.reset();

    if (! image.isValid())
        throw Error ("the editor has no size to draw (" + juce::String (bounds.getWidth()) + " x " + juce::String (bounds.getHeight()) + ")");

    {
        auto stream = output.createStream();
        juce::PNGImageFormat png;
        // The flush comes before the status check so that a write error still held in the stream's
        // buffer is reported too.
        if (! png.writeImageToStream (image, *stream) || (stream->flush(), stream->getStatus().failed()))
            throw Error ("writing " + quoted (output.target().getFullPathName()) + " failed");
    }
    // Reached only after the stream's scope has closed it and every write has been checked.
    output.commit();
    processor.releaseResources();

    // The duration is frames over the sample rate, e.g. 96000 frames at 48000 Hz prints "2.00 s".
    std::cout << output.target().getFileName() << ": " << image.getWidth() << " x " << image.getHeight()
              << " editor snapshot after " << juce::String ((double) source.length / source.sampleRate, 2) << " s of "
              << source.name << std::endl;
    return exitOk;
}

} // namespace cli
