/*
 * Prints one-line errors and warnings on stderr under the tool's name, and suggests near spellings
 * for a name the tool doesn't know. editDistance gives a case-insensitive edit distance,
 * closestMatches ranks the candidates by it and keeps at most three close ones, and closestHint
 * turns those into text that a caller appends to its message.
 */
#include "Diagnostics.h"

#include <algorithm>
#include <iostream>
#include <vector>

namespace cli
{

void printError (const juce::String& message)
{
    std::cerr << "mistvale-cli: error: " << message << std::endl;
}

void printWarning (const juce::String& message)
{
    std::cerr << "mistvale-cli: warning: " << message << std::endl;
}

// Edit distance computed with two rows of m+1 cells: previous holds the distances from the first
// i-1 letters of x to every prefix of y, and current is built from it. For example, "tial" against
// "tail" gives 2, two substitutions.
static int editDistance (const juce::String& a, const juce::String& b)
{
    const auto x = a.toLowerCase();
    const auto y = b.toLowerCase();
    const int n = x.length();
    const int m = y.length();

    std::vector<int> previous ((size_t) m + 1), current ((size_t) m + 1);
    for (int j = 0; j <= m; ++j)
        previous[(size_t) j] = j;

    for (int i = 1; i <= n; ++i)
    {
        current[0] = i;
        for (int j = 1; j <= m; ++j)
        {
            const int substitution = previous[(size_t) j - 1] + (x[i - 1] == y[j - 1] ? 0 : 1);
            current[(size_t) j] = std::min ({ previous[(size_t) j] + 1, current[(size_t) j - 1] + 1, substitution });
        }
        // After the swap, previous is the row just finished, so it holds the answer when the loop
        // ends. When a is empty the loop never runs and the result is m.
        std::swap (previous, current);
    }

    return previous[(size_t) m];
}

juce::StringArray closestMatches (const juce::String& unknown, const juce::StringArray& candidates)
{
    struct Scored
    {
        int distance;
        int order;
        juce::String name;
    };

    std::vector<Scored> scored;
    for (int i = 0; i < candidates.size(); ++i)
        scored.push_back ({ editDistance (unknown, candidates[i]), i, candidates[i] });

    // Equal distances keep the candidates' own order, so the hint does not depend on how std::sort
    // orders ties.
    std::sort (scored.begin(), scored.end(), [] (const Scored& p, const Scored& q) {
        return p.distance != q.distance ? p.distance < q.distance : p.order < q.order;
    });

    // Only the nearest few, and none that differs in more than a third of its letters: those add noise.
    const int limit = std::max (2, unknown.length() / 3);
    // Matches may be at most one step worse than the best. For example, "--bmp" against "--bpm" is
    // 2 (two substitutions), and the limit for a 5-letter name is max(2, 5/3) = 2, so "--bpm" is
    // kept.
    const int best = scored.empty() ? 0 : scored.front().distance;

    juce::StringArray result;
    // The list is sorted, so once three names are taken nothing later can join.
    for (const auto& s : scored)
        if (s.distance <= limit && s.distance <= best + 1 && result.size() < 3)
            result.add (s.name);
    return result;
}

juce::String closestHint (const juce::String& unknown, const juce::StringArray& candidates)
{
    const auto matches = closestMatches (unknown, candidates);
    // Gives an empty string when nothing is close, so callers can append the hint every time.
    return matches.isEmpty() ? juce::String() : " (closest: " + matches.joinIntoString (", ") + ")";
}

juce::String quoted (const juce::String& text)
{
    return "\"" + text + "\"";
}

} // namespace cli
