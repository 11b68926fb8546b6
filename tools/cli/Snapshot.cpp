// The snapshot command: the editor as a user would see it after some audio, drawn into a PNG
// without opening a window.

#include "AudioFiles.h"
#include "Commands.h"
#include "Diagnostics.h"
#include "Setup.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

namespace cli
{

using namespace toolkit;

namespace
{
// Printed for -h or --help.
const char* const kHelp = R"(Usage: mistvale-cli snapshot OUTPUT.png [--input FILE] [--state FILE] [--preset NAME]
                                     [--set ID=VALUE]... [--at SECONDS:ID=VALUE]... [-y] [-q]

Runs some audio through the processor (the demo phrase, or the sound file given with
--input), then draws the processor's editor, with its live visualizer, into a PNG.
No window is opened, so no display is needed.

Options:
  --input FILE     the audio to run first (default: the built-in demo phrase)
  --state FILE     load a saved state (.mistvale) first
  --preset NAME    then apply a factory preset, by name or number, or a user preset
  --set ID=VALUE   then set a parameter (repeatable, applied in order)
  --at SECONDS:ID=VALUE
                   set a parameter while the audio runs, from the first block that
                   starts at or after SECONDS (repeatable)
  -y, --overwrite  replace OUTPUT.png if it exists
  -q, --quiet      print nothing but errors
  -h, --help       show this help

Example:
  mistvale-cli snapshot editor.png --preset "Glitch Stutter"
)";

// One block size serves the layout, prepareToPlay and the buffer, so the processor never receives
// more samples than it was prepared for.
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
                               { { "--input", nullptr, "FILE" },
                                 stateOption,
                                 presetOption,
                                 setOption,
                                 atOption,
                                 overwriteOption,
                                 quietOption,
                                 { "--help", "-h" } });
    // Quiet is set before any step that may print.
    setQuiet (arguments.has ("--quiet"));
    arguments.expectPositional (1, 1, "one OUTPUT.png file");

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto inputPath = arguments.value ("--input");
    // Without --input, the demo phrase is what the processor hears; a relative path resolves
    // against the current directory.
    auto source = inputPath ? SoundSource::fromFile (cwd.getChildFile (*inputPath)) : SoundSource::demoPhrase();

    const auto setup = Setup::from (arguments);
    // The files this run reads are passed to OutputFile together with the target.
    juce::Array<juce::File> inputs;
    if (inputPath)
        inputs.add (source.file);
    if (setup.stateFile)
        inputs.add (cwd.getChildFile (*setup.stateFile));

    OutputFile output (arguments.positional()[0], arguments.has ("--overwrite"), inputs);
    if (! output.target().hasFileExtension ("png"))
        throw usageError ("snapshot writes PNG images; name the file .png, not " + quoted (output.target().getFileName()));

    mv::MistvaleProcessor processor;
    // Same order as a render: the setup, then the timed changes parsed against the processor it
    // produced, then the freeze check.
    const auto freezeCause = setup.applyTo (processor);
    const auto changes = parseTimedChanges (processor, arguments.values ("--at"), source.sampleRate);
    warnIfFrozenBeforeAudio (processor, freezeCause, changes);

    const int channels = source.numChannels;
    // The output layout matches the input, so a mono source is processed as mono.
    processor.setPlayConfigDetails (channels, channels, source.sampleRate, kBlockSize);
    processor.prepareToPlay (source.sampleRate, kBlockSize);

    juce::AudioBuffer<float> buffer (channels, kBlockSize);
    juce::MidiBuffer midi;
    size_t nextChange = 0;
    juce::int64 start = 0;
    // The loop goes on only while reads fill whole blocks: a short read is processed and ends it,
    // and a zero read breaks before processing. With 1300 samples, the reads are 512, 512 and 276,
    // and start ends at 1300; with 1024, the third read is 0 and start stays at 1024.
    for (int got = kBlockSize; got == kBlockSize; start += got)
    {
        checkForInterrupt();
        // Restores the full size before reading, since the last block may have been shortened;
        // avoidReallocating keeps the storage.
        buffer.setSize (channels, kBlockSize, false, false, true);
        got = source.input().read (buffer, kBlockSize);
        if (got == 0)
            break;
        // keepExistingContent keeps the samples just read while the processor is shown only the
        // real ones.
        buffer.setSize (channels, got, true, false, true);
        // A change applies from the first block starting at or after its sample, as in a render.
        while (nextChange < changes.size() && changes[nextChange].sample <= start)
            changes[nextChange++].change.apply();
        processor.processBlock (buffer, midi);
    }
    for (const auto& warning : source.warnings())
        printWarning (warning);

    // Only the editor interface is used, so this works for whatever editor the processor makes.
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    if (editor == nullptr)
        throw Error ("the processor made no editor");

    const auto bounds = editor->getLocalBounds();
    // An empty editor gives an invalid image, which the check below turns into an error.
    const auto image = bounds.isEmpty() ? juce::Image() : editor->createComponentSnapshot (bounds, true, 1.0f);
    // JUCE expects editorBeingDeleted before the editor is destroyed, so the processor drops its
    // pointer to it first.
    processor.editorBeingDeleted (editor.get());
    editor.reset();

    if (! image.isValid())
        throw Error ("the editor has no size to draw (" + juce::String (bounds.getWidth()) + " x "
                     + juce::String (bounds.getHeight()) + ")");

    {
        // The scope ends the stream before commit; the comma expression flushes and then checks
        // the status, so a failure in buffered writing is caught too.
        auto stream = output.createStream();
        juce::PNGImageFormat png;
        if (! png.writeImageToStream (image, *stream) || (stream->flush(), stream->getStatus().failed()))
            throw Error ("writing " + quoted (output.target().getFullPathName()) + " failed");
    }
    output.commit();
    processor.releaseResources();

    if (! isQuiet())
        std::cout << output.target().getFileName() << ": " << image.getWidth() << " x " << image.getHeight()
                  << " editor snapshot after " << juce::String ((double) start / source.sampleRate, 2) << " s of "
                  << source.name << std::endl;
    return exitOk;
}

} // namespace cli
