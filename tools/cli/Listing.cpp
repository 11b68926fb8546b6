// The params and presets commands: what the processor's layout and the presets (the factory's and
// the user's) hold, as a table for people or as JSON for scripts.

#include "Commands.h"
#include "Diagnostics.h"
#include "Options.h"
#include "Setup.h"

#include <iostream>

namespace cli
{

using namespace toolkit;

namespace
{
// Printed for 'params --help'; its column list follows the order of the fields describeParameter
// stores and the table runParams prints.
const char* const kParamsHelp = R"(Usage: mistvale-cli params [--json]

Lists the processor's parameters in host order: index, ID, name, kind, range, step,
skew, default and, for choices, the items (by index).

Options:
  --json       print a JSON array instead of a table
  -h, --help   show this help
)";

const char* const kPresetsHelp = R"(Usage: mistvale-cli presets [--json|--names]

Lists the factory presets, by the number '--preset' also takes, and the parameter
values each one sets; parameters a preset does not name keep their values when it
is applied. Then the user presets of $XDG_DATA_HOME/Mistvale/Presets (by default
~/.local/share/Mistvale/Presets), as "category/name", which '--preset' takes (or
the name alone), with every value: a user preset sets all of them. A preset file
that can't be read is named, with the reason, on stderr.

Options:
  --json       print a JSON array instead of a list ("kind" is "factory" or "user")
  --names      print only the names, one a line ("category/name" for user presets)
  -h, --help   show this help
)";

// paddedRight only adds spaces and never cuts, so a value wider than its column pushes the rest of
// that row to the right instead of being truncated.
juce::String padded (const juce::String& text, int width) { return text.paddedRight (' ', width); }

// Reads back a number describeParameter stored through tidyNumber and formats it with
// formatNumber, so the table and the JSON show the same stored value.
juce::String number (const juce::DynamicObject& object, const char* property)
{
    return formatNumber ((float) (double) object.getProperty (property));
}

// Passing false asks JUCE to lay the JSON out over several indented lines rather than on one line.
void printJson (const juce::var& value) { std::cout << juce::JSON::toString (value, false) << std::endl; }

// A fresh processor holds every default, so the default is read as the value the engine would see.
juce::DynamicObject::Ptr describeParameter (mv::MistvaleProcessor& fresh, const juce::RangedAudioParameter& parameter)
{
    const auto& range = parameter.getNormalisableRange();
    // The raw value is the plain, unnormalised number, read from the fresh processor's parameter
    // state, so "default" is in the parameter's own units, not 0 to 1.
    const float defaultValue = fresh.parameters.getRawParameterValue (parameter.paramID)->load();
    const int index = parameter.getParameterIndex();

    juce::DynamicObject::Ptr object = new juce::DynamicObject();
    object->setProperty ("index", index);
    object->setProperty ("id", parameter.paramID);
    object->setProperty ("name", parameter.getName (1024));
    object->setProperty ("kind", kindName (parameter));
    object->setProperty ("min", tidyNumber (range.start));
    object->setProperty ("max", tidyNumber (range.end));
    object->setProperty ("step", tidyNumber (range.interval));
    object->setProperty ("skew", tidyNumber (range.skew));
    object->setProperty ("default", tidyNumber (defaultValue));
    // getDefaultValue is normalised (0 to 1), which is what getText expects, so "defaultText" is
    // the parameter's own display of its default next to the plain number above.
    object->setProperty ("defaultText", parameter.getText (parameter.getDefaultValue(), 1024));

    // Only choice parameters get a "choices" array; its items keep their list order, which the
    // table turns into the index shown in front of each item.
    if (auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (&parameter))
    {
        juce::Array<juce::var> items;
        for (const auto& item : choice->choices)
            items.add (item);
        object->setProperty ("choices", items);
    }
    return object;
}
} // namespace

int runParams (const juce::StringArray& args)
{
    if (wantsHelp (args))
    {
        printHelp (kParamsHelp);
        return exitOk;
    }

    // Only --json and --help/-h are accepted, and expectPositional (0, 0) rejects any file name
    // given.
    const Arguments arguments ("params", args, { { "--json" }, { "--help", "-h" } });
    arguments.expectPositional (0, 0, "no file names");

    mv::MistvaleProcessor processor;
    juce::Array<juce::var> list;
    // getParameters gives host order; a parameter that is not a RangedAudioParameter has no range
    // to show and is left out of both the table and the JSON.
    for (auto* p : processor.getParameters())
        if (auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p))
            list.add (describeParameter (processor, *parameter).get());

    if (arguments.has ("--json"))
    {
        printJson (list);
        return exitOk;
    }

    // These widths must match the ones used for each row below, or the columns drift out of line
    // with their headings.
    std::cout << padded ("#", 4) << padded ("ID", 13) << padded ("Name", 13) << padded ("Kind", 8)
              << padded ("Range", 14) << padded ("Step", 7) << padded ("Skew", 6) << padded ("Default", 10) << "Choices"
              << std::endl;

    for (const auto& entry : list)
    {
        const auto& p = *entry.getDynamicObject();
        juce::String line = padded (p.getProperty ("index").toString(), 4) + padded (p.getProperty ("id"), 13)
                            + padded (p.getProperty ("name"), 13) + padded (p.getProperty ("kind"), 8)
                            + padded (number (p, "min") + " to " + number (p, "max"), 14) + padded (number (p, "step"), 7)
                            + padded (number (p, "skew"), 6) + padded (p.getProperty ("defaultText").toString(), 10);

        // getArray returns null for a property that is not an array, so only choice parameters get
        // the numbered list, e.g. "0 Off, 1 Time, 2 Spectral".
        if (const auto* items = p.getProperty ("choices").getArray())
        {
            juce::StringArray numbered;
            for (int i = 0; i < items->size(); ++i)
                numbered.add (juce::String (i) + " " + (*items)[i].toString());
            line << numbered.joinIntoString (", ");
        }
        // trimEnd drops the padding left at the end of a row that has no choices.
        std::cout << line.trimEnd() << std::endl;
    }
    return exitOk;
}

int runPresets (const juce::StringArray& args)
{
    if (wantsHelp (args))
    {
        printHelp (kPresetsHelp);
        return exitOk;
    }

    const Arguments arguments ("presets", args, { { "--json" }, { "--names" }, { "--help", "-h" } });
    arguments.expectPositional (0, 0, "no file names");
    // Both flags select an output form, so asking for both is a usage error before any preset is
    // read.
    if (arguments.has ("--json") && arguments.has ("--names"))
        throw usageError ("--json and --names can't be combined");

    // Factory presets come from a fixed list; the user folder is scanned once, and that one scan
    // feeds --names, the JSON and the table alike.
    const auto& presets = mv::presets();
    const auto scan = mv::PresetLibrary().scan();
    warnAboutSkipped (scan);

    if (arguments.has ("--names"))
    {
        for (const auto& preset : presets)
            std::cout << preset.name << std::endl;
        // User presets are named by path(), the "category/name" form that --preset takes.
        for (const auto& entry : scan.presets)
            std::cout << entry.path() << std::endl;
        return exitOk;
    }

    // The parameters give each stored value its text, so a choice reads "Gaussian" rather than 2.
    mv::MistvaleProcessor processor;
    // getText takes a normalised value, hence convertTo0to1; an id the processor does not know
    // gets only "id" and "value", with no "text".
    const auto describeValue = [&processor] (const char* id, float value) {
        juce::DynamicObject::Ptr pair = new juce::DynamicObject();
        pair->setProperty ("id", juce::String (id));
        pair->setProperty ("value", tidyNumber (value));
        if (auto* parameter = processor.parameters.getParameter (id))
            pair->setProperty ("text", parameter->getText (parameter->convertTo0to1 (value), 1024));
        return juce::var (pair.get());
    };

    juce::Array<juce::var> list;
    // The position i in the factory list is stored as "index", the number the table prints and
    // --preset takes.
    for (size_t i = 0; i < presets.size(); ++i)
    {
        juce::Array<juce::var> values;
        for (const auto& [id, value] : presets[i].values)
            values.add (describeValue (id, value));

        juce::DynamicObject::Ptr preset = new juce::DynamicObject();
        preset->setProperty ("kind", "factory");
        preset->setProperty ("index", (int) i);
        preset->setProperty ("name", juce::String (presets[i].name));
        preset->setProperty ("values", values);
        list.add (preset.get());
    }

    for (const auto& entry : scan.presets)
    {
        // Notes about this file are reported as its turn comes, just before its values are listed.
        warnAboutNotes (entry);
        juce::Array<juce::var> values;
        // A user preset is listed with every parameter of the table in table order, read by each
        // spec's index, while a factory preset shows only the values it names.
        for (const auto& spec : mv::parameterTable())
            values.add (describeValue (spec.id, entry.preset.values[(size_t) spec.index]));

        juce::DynamicObject::Ptr preset = new juce::DynamicObject();
        preset->setProperty ("kind", "user");
        preset->setProperty ("name", entry.preset.name);
        preset->setProperty ("category", entry.category);
        preset->setProperty ("path", entry.path());
        preset->setProperty ("file", entry.file.getFullPathName());
        preset->setProperty ("values", values);
        list.add (preset.get());
    }

    if (arguments.has ("--json"))
    {
        printJson (list);
        return exitOk;
    }

    for (const auto& entry : list)
    {
        const auto& preset = *entry.getDynamicObject();
        const auto* values = preset.getProperty ("values").getArray();
        // User presets are headed by their "category/name" path, factory presets by their index
        // and name; both show how many values follow.
        if (preset.getProperty ("kind") == "user")
            std::cout << "user  " << preset.getProperty ("path").toString() << " (" << values->size() << " values)"
                      << std::endl;
        else
            std::cout << preset.getProperty ("index").toString() << "  " << preset.getProperty ("name").toString()
                      << " (" << values->size() << " values)" << std::endl;

        juce::StringArray pairs;
        for (const auto& value : *values)
        {
            // Quoted where the text has a space, so a pair can be pasted after --set as it stands.
            const auto text = value["text"].toString();
            // A text with a space, such as one with a unit after its number, is quoted; a plain
            // one like revMix=0.3 stays bare.
            pairs.add (value["id"].toString() + "=" + (text.containsChar (' ') ? quoted (text) : text));
        }

        // Wrapped at about 100 columns, indented under the name.
        juce::String line = "    ";
        for (const auto& pair : pairs)
        {
            // The length check against 4 makes sure a pair longer than 100 columns still goes onto
            // the bare indent instead of flushing an empty line first; e.g. a 9-column line and a
            // 95-column pair come to 104, so the line is printed first.
            if (line.length() + pair.length() > 100 && line.length() > 4)
            {
                std::cout << line.trimEnd() << std::endl;
                line = "    ";
            }
            line << pair << "  ";
        }
        // A preset with no values leaves only the indent here, which trimEnd turns into an empty
        // line.
        std::cout << line.trimEnd() << std::endl;
    }
    return exitOk;
}

} // namespace cli
