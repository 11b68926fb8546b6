// Mends the dsp.ttl that JUCE 7.0.5's LV2 wrapper writes, in place:
// - a choice's or switch's scale points carry the item's normalised position (0, 0.2, 0.4 …) while the
//   plug-in reads every value it receives, the default and the range in its own units (the item index),
//   so a host would show "1/4" as the default of a six-item list and send index 0 for "4 bars".
//   Each scale point gets its real value: minimum + its position in the list.
// - the maintainer's e-mail is written as a relative IRI; it becomes a mailto: IRI.
// Running it again changes nothing.

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
bool readNumberAfter (const std::string& block, const std::string& key, double& value)
{
    const auto at = block.find (key);
    if (at == std::string::npos)
        return false;
    value = std::strtod (block.c_str() + at + key.size(), nullptr);
    return true;
}

std::string numberText (double value)
{
    char text[32] {};
    std::snprintf (text, sizeof (text), "%.9g", value);
    return text;
}

// One parameter's statement: its scale points get minimum + k when there are exactly as many as whole
// numbers in the range. Returns false for a list that does not fit that reading.
bool mendScalePoints (std::string& block)
{
    const std::string valueKey = "rdf:value ";
    std::vector<size_t> values;
    for (auto at = block.find (valueKey); at != std::string::npos; at = block.find (valueKey, at + 1))
        values.push_back (at + valueKey.size());

    double minimum = 0.0, maximum = 0.0;
    if (values.empty() || ! readNumberAfter (block, "lv2:minimum ", minimum)
        || ! readNumberAfter (block, "lv2:maximum ", maximum))
        return values.empty();

    if (minimum != std::floor (minimum) || maximum != std::floor (maximum)
        || maximum - minimum + 1.0 != (double) values.size())
        return false;

    // From the last so that earlier positions stay valid.
    for (size_t k = values.size(); k-- > 0;)
    {
        const auto start = values[k];
        const auto end = block.find_first_of (" ;\n\t", start);
        block.replace (start, end - start, numberText (minimum + (double) k));
    }
    return true;
}

void mendMailbox (std::string& text)
{
    const std::string key = "foaf:mbox <";
    const auto at = text.find (key);
    if (at == std::string::npos)
        return;
    const auto start = at + key.size();
    const auto end = text.find ('>', start);
    if (end != std::string::npos && text.substr (start, end - start).find (':') == std::string::npos)
        text.insert (start, "mailto:");
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::cerr << "usage: mend-lv2-turtle DSP_TTL" << std::endl;
        return 2;
    }

    std::string text;
    {
        std::ifstream in (argv[1], std::ios::binary);
        if (! in)
        {
            std::cerr << "mend-lv2-turtle: can't read " << argv[1] << std::endl;
            return 1;
        }
        std::ostringstream buffer;
        buffer << in.rdbuf();
        text = buffer.str();
    }

    const auto original = text;
    int failures = 0;

    // Each parameter is one statement: from "plug:ID\n\ta lv2:Parameter" to the " ." that ends it.
    const std::string head = "\n\ta lv2:Parameter ;";
    for (auto at = text.find (head); at != std::string::npos; at = text.find (head, at + 1))
    {
        const auto start = text.rfind ('\n', at - 1) + 1;
        const auto end = text.find (" .\n", at);
        if (end == std::string::npos)
            break;

        auto block = text.substr (start, end - start);
        if (! mendScalePoints (block))
        {
            std::cerr << "mend-lv2-turtle: scale points of " << block.substr (0, block.find ('\n'))
                      << " don't match its range; left as they are" << std::endl;
            ++failures;
        }
        text.replace (start, end - start, block);
    }

    mendMailbox (text);

    if (text != original)
    {
        std::ofstream out (argv[1], std::ios::binary | std::ios::trunc);
        out << text;
        if (! out)
        {
            std::cerr << "mend-lv2-turtle: can't write " << argv[1] << std::endl;
            return 1;
        }
    }
    return failures == 0 ? 0 : 1;
}
