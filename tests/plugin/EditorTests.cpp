/*
 * Tests the plugin editor against a live processor from the EditorTest fixture. It checks the
 * layout bounds at 900 x 800 and under scaling, how each knob, choice box and switch is bound to
 * its parameter, preset selection, tooltips, keyboard handling, focus order, and rendered pictures
 * checked pixel by pixel. Three static case tables pair a member pointer on the editor with a
 * parameter ID, a label and a value away from the default, and most tests walk them. Pixel helpers
 * measure colour distance as the largest channel difference and search areas of snapshots.
 * Pictures are also saved as PNGs to the test output folder, and tests that draw the feed reset it
 * first with clearFeed.
 */
#include "ControlHelp.h"
#include "EditorFixture.h"
#include "EditorFonts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <map>
#include <set>

using mv::MistvaleProcessor;
using mv::MistvaleEditor;

namespace
{
// The palette as the user sees it.
const juce::Colour kBg { 0xFF14171C };
// Fill of the visualizer and the choice boxes in the pixel checks, and the background that
// rightmostInk measures visualizer text against.
const juce::Colour kPanel { 0xFF0E1014 };
// Colour of the waveform line, the filled part of the level bar, knob arcs, section headers, the
// subtitle and the hover outline of a value box, as the checks below expect.
const juce::Colour kAccent { 0xFF36D1C4 };
// Grain dots are drawn in this colour at alpha 0xB2 over the panel, and the FROZEN badge uses it
// too.
const juce::Colour kGrain { 0xFFE85AD0 };
// Knob labels, the preset label and the visualizer's grain count are checked against this colour.
const juce::Colour kText { 0xFF8A93A0 };
// The visualizer's border and the empty part of the level track.
const juce::Colour kDim { 0xFF262B33 };

using Rect = juce::Rectangle<int>;
using Knob = MistvaleEditor::Knob;
using Combo = MistvaleEditor::Combo;

using mvtest::EditorTest;
using mvtest::pumpMessages;
using mvtest::pumpUntil;

// Snapshot of every parameter in the table, keyed by ID and read through the test helper; two
// snapshots taken around one control action show, through changedParameters, exactly which
// parameters that action touched.
std::map<juce::String, float> allParameterValues (MistvaleProcessor& processor)
{
    std::map<juce::String, float> values;
    for (const auto& spec : mv::parameterTable())
        values[spec.id] = mvtest::getParameter (processor, spec.id);
    return values;
}

// IDs whose values differ between two snapshots.
std::set<juce::String> changedParameters (const std::map<juce::String, float>& before,
                                          const std::map<juce::String, float>& after)
{
    std::set<juce::String> changed;
    // Walks only the IDs of before; at() would throw on an ID missing from after, but both maps
    // come from the same table. The comparison is exact, so any change at all counts.
    for (const auto& [id, value] : before)
        if (after.at (id) != value)
            changed.insert (id);
    return changed;
}

// Linear search of the parameter table by ID; an unknown ID throws with the ID in the message, so
// a mistyped case fails loudly instead of checking the wrong spec.
const mv::ParameterSpec& specOf (const juce::String& id)
{
    for (const auto& spec : mv::parameterTable())
        if (id == spec.id)
            return spec;
    throw std::runtime_error ("no parameter " + id.toStdString());
}

// One row of the knob table; knob is a pointer to member, so e.*c.knob yields that editor's Knob
// pointer for any editor instance.
struct KnobCase
{
    Knob* MistvaleEditor::* knob;
    const char* id;
    const char* label;
    double moveTo; // a legal value away from the default
};

const std::vector<KnobCase>& knobCases()
{
    // Built once on first call as a function-local static, so every test walks the same 26 rows.
    // Labels repeat across sections (two "Size", two "Shimmer"), so the ID, not the label,
    // identifies a row. moveTo is in the parameter's own units, e.g. 200.0 for grain size.
    static const std::vector<KnobCase> cases {
        { &MistvaleEditor::mixKnob, "mix", "Mix", 0.25 },
        { &MistvaleEditor::positionKnob, "position", "Position", 0.8 },
        { &MistvaleEditor::sprayKnob, "spray", "Spray", 0.5 },
        { &MistvaleEditor::grainSizeKnob, "grainSize", "Size", 200.0 },
        { &MistvaleEditor::densityKnob, "density", "Density", 100.0 },
        { &MistvaleEditor::pitchKnob, "pitch", "Pitch", -7.0 },
        { &MistvaleEditor::pitchSprayKnob, "pitchSpray", "Pitch Spray", 3.5 },
        { &MistvaleEditor::reverseKnob, "reverse", "Reverse", 0.3 },
        { &MistvaleEditor::spreadKnob, "spread", "Spread", 0.2 },
        { &MistvaleEditor::shimmerKnob, "shimmer", "Shimmer", 0.7 },
        { &MistvaleEditor::scanKnob, "scan", "Scan", -0.5 },
        { &MistvaleEditor::crushBitsKnob, "crushBits", "Bits", 8.0 },
        { &MistvaleEditor::crushRateKnob, "crushRate", "Downsample", 12.0 },
        { &MistvaleEditor::crushMixKnob, "crushMix", "Crush Mix", 0.6 },
        { &MistvaleEditor::delayTimeKnob, "delayTime", "Time", 500.0 },
        { &MistvaleEditor::delayFbKnob, "delayFb", "Feedback", 0.7 },
        { &MistvaleEditor::delayToneKnob, "delayTone", "Tone", 0.25 },
        { &MistvaleEditor::delayModKnob, "delayMod", "Mod", 0.6 },
        { &MistvaleEditor::delayMixKnob, "delayMix", "Delay Mix", 0.55 },
        { &MistvaleEditor::revSizeKnob, "revSize", "Size", 0.35 },
        { &MistvaleEditor::revDecayKnob, "revDecay", "Decay", 0.45 },
        { &MistvaleEditor::revDampKnob, "revDamp", "Damp", 0.8 },
        { &MistvaleEditor::revPredelayKnob, "revPredelay", "Predelay", 150.0 },
        { &MistvaleEditor::revShimmerKnob, "revShimmer", "Shimmer", 0.65 },
        { &MistvaleEditor::revMixKnob, "revMix", "Rev Mix", 0.15 },
        { &MistvaleEditor::outGainKnob, "outGain", "Output", -6.0 },
    };
    return cases;
}

// pickId is the box's item ID, which starts at 1; the choice parameter holds the zero-based index,
// so pickId 3 means parameter value 2.
struct ComboCase
{
    Combo* MistvaleEditor::* combo;
    const char* id;
    const char* label;
    int pickId;           // the item the user picks
    const char* pickText; // and what it reads
};

const std::vector<ComboCase>& comboCases()
{
    // Each pick is away from the box's default, and pickText is the item text the box must show
    // once that ID is selected.
    static const std::vector<ComboCase> cases {
        { &MistvaleEditor::freezeModeCombo, "freezeMode", "Freeze", 3, "Spectral" },
        { &MistvaleEditor::grainShapeCombo, "grainShape", "Shape", 4, "Expo" },
        { &MistvaleEditor::scanRateCombo, "scanRate", "Scan Rate", 6, "1/4" },
        { &MistvaleEditor::delayDivCombo, "delayDiv", "Division", 8, "1/16T" },
    };
    return cases;
}

// A switch case carries no target value: the target is always the opposite of the parameter's
// default, worked out where it is used.
struct ToggleCase
{
    mv::SwitchButton MistvaleEditor::* toggle;
    const char* id;
    const char* text;
};

const std::vector<ToggleCase>& toggleCases()
{
    static const std::vector<ToggleCase> cases {
        { &MistvaleEditor::delayPingToggle, "delayPing", "Ping" },
        { &MistvaleEditor::scanSyncToggle, "scanSync", "Scan Sync" },
        { &MistvaleEditor::delaySyncToggle, "delaySync", "Sync" },
    };
    return cases;
}

// Every control's parameter away from its default, as a host or a state from elsewhere sets it:
// each knob to its case's value, each box to its case's pick, each switch over.
void moveEveryParameter (MistvaleProcessor& processor)
{
    // Knob values go in as plain parameter units, not 0...1 proportions;
    // ControlsFollowALoadedState later compares the same numbers with slider values, whose range
    // is the spec's range.
    for (const auto& c : knobCases())
        mvtest::setParameter (processor, c.id, (float) c.moveTo);
    // Item ID minus one gives the choice index: the delay division's pick 8 becomes parameter
    // value 7.
    for (const auto& c : comboCases())
        mvtest::setParameter (processor, c.id, (float) (c.pickId - 1));
    // A default above 0.5 counts as on and is set to 0, any other default is set to 1, so every
    // switch flips whatever its default.
    for (const auto& c : toggleCases())
        mvtest::setParameter (processor, c.id, specOf (c.id).defaultValue > 0.5f ? 0.0f : 1.0f);
}

//==============================================================================
// Pictures.

juce::Image render (juce::Component& component)
{
    // Snapshot at scale factor 1 that includes child components; the image has the component's own
    // size, so a 900 x 800 editor gives a 900 x 800 image and an editor at 2.0 gives 1800 x 1600.
    return component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
}

juce::File testOutputFolder()
{
    // MISTVALE_TEST_OUTPUT_DIR comes from the build; the folder is created if missing so savePng
    // can write into it.
    juce::File folder (MISTVALE_TEST_OUTPUT_DIR);
    folder.createDirectory();
    return folder;
}

void savePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile(); // the stream would otherwise write into the old file
    juce::FileOutputStream out (file);
    // An ASSERT inside a void helper returns from the helper only, not from the calling test,
    // though the failure is still recorded.
    ASSERT_TRUE (out.openedOk()) << file.getFullPathName();
    juce::PNGImageFormat png;
    ASSERT_TRUE (png.writeImageToStream (image, out));
}

// Chebyshev distance over RGBA: the largest absolute channel difference, 0 to 255. For example
// (10, 20, 30, 255) against (14, 20, 25, 255) gives max (4, 0, 5, 0) = 5. Every tolerance in the
// checks is in these units.
int colourDistance (juce::Colour a, juce::Colour b)
{
    return std::max (
        { std::abs ((int) a.getRed() - (int) b.getRed()), std::abs ((int) a.getGreen() - (int) b.getGreen()),
          std::abs ((int) a.getBlue() - (int) b.getBlue()), std::abs ((int) a.getAlpha() - (int) b.getAlpha()) });
}

// The pixel in the area that comes closest to the colour, and how close.
int closestDistanceIn (const juce::Image& image, Rect area, juce::Colour colour)
{
    // Starts above the largest possible distance of 255, so an empty area returns 1000 and any
    // closeness check on it fails.
    int best = 1000;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            best = std::min (best, colourDistance (image.getPixelAt (x, y), colour));
    return best;
}

// Rightmost column of the area holding a pixel that is not the background, or -1.
int rightmostInk (const juce::Image& image, Rect area, juce::Colour background)
{
    // Scans columns right to left and each column top to bottom, so the first hit is the rightmost
    // column; a pixel counts as ink when some channel differs from the background by more than 24.
    // The tests compare that column with a measured text width to tell the size text is drawn at.
    for (int x = area.getRight() - 1; x >= area.getX(); --x)
        for (int y = area.getY(); y < area.getBottom(); ++y)
            if (colourDistance (image.getPixelAt (x, y), background) > 24)
                return x;
    return -1;
}

// Rightmost column of the area holding a pixel close to the colour, or -1.
int rightmostNear (const juce::Image& image, Rect area, juce::Colour colour, int tolerance)
{
    // Matching one colour rather than any ink lets a check ignore other text in the same area; the
    // scaled title's area overlaps the accent subtitle's, whose channels differ from white by more
    // than 96.
    for (int x = area.getRight() - 1; x >= area.getX(); --x)
        for (int y = area.getY(); y < area.getBottom(); ++y)
            if (colourDistance (image.getPixelAt (x, y), colour) <= tolerance)
                return x;
    return -1;
}

// Row of the column (within rows [top, bottom)) whose pixel is closest to the waveform colour.
int waveformRow (const juce::Image& image, int x, int top, int bottom)
{
    // Keeps the first row with the smallest distance to kAccent; -1 only when top is not below
    // bottom. Even a blank column yields some row, which is why the test also looks for accent ink
    // nearby.
    int bestRow = -1;
    int best = 1000;
    for (int y = top; y < bottom; ++y)
        if (const int d = colourDistance (image.getPixelAt (x, y), kAccent); d < best)
        {
            best = d;
            bestRow = y;
        }
    return bestRow;
}

// One expected pixel: what names it in the failure message, and tolerance is the largest
// colourDistance allowed.
struct PixelCheck
{
    const char* what;
    int x, y;
    juce::Colour expected;
    int tolerance;
};

void checkPixels (const juce::Image& image, const std::vector<PixelCheck>& checks)
{
    for (const auto& check : checks)
    {
        // Each check is an EXPECT, not an ASSERT, so every failing pixel of a picture is reported
        // in one run, with both colours printed.
        const auto actual = image.getPixelAt (check.x, check.y);
        EXPECT_LE (colourDistance (actual, check.expected), check.tolerance)
            << check.what << " at (" << check.x << ", " << check.y << "): got " << actual.toDisplayString (true)
            << ", expected " << check.expected.toDisplayString (true);
    }
}

// Zeroes the public feed fields the visualizer tests set (waveform, grain positions, peak level,
// grain count, frozen flag), so a picture depends only on what the test writes afterwards.
void clearFeed (MistvaleProcessor& p)
{
    for (auto& v : p.waveform)
        v = 0.0f;
    for (auto& v : p.grainPositions)
        v = 0.0f;
    p.peakLevel = 0.0f;
    p.activeGrains = 0;
    p.frozen = false;
}

// Width the editor's font gives one line of text: the glyphs are laid out from x = 0 and the right
// edge of their bounding box, whitespace included, is rounded to whole pixels. Tests add the
// text's left edge to predict the rightmost ink column.
int textWidth (const juce::String& text, float height, mv::FontStyle style)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (mv::editorFont (height, style), text, 0.0f, 0.0f);
    return juce::roundToInt (glyphs.getBoundingBox (0, -1, true).getRight());
}

} // namespace

//==============================================================================
TEST_F (EditorTest, OpensAt100PercentAndScalesWithinItsLimits)
{
    // A fresh editor from the fixture is at the base size with scale 1, and the layout child fills
    // it with no transform.
    EXPECT_EQ (editor->getWidth(), 900);
    EXPECT_EQ (editor->getHeight(), 800);
    EXPECT_FLOAT_EQ (editor->getScale(), 1.0f);
    EXPECT_EQ (editor->layout.getBounds(), Rect (0, 0, 900, 800));
    EXPECT_TRUE (editor->layout.getTransform().isIdentity());

    // Hosts may resize it, and the window may only be dragged within 75 % ... 200 % at 9 : 8.
    EXPECT_TRUE (editor->isResizable());
    // The limits are 0.75 and 2 times the base size: 900 x 0.75 = 675, 800 x 0.75 = 600, 900 x 2 =
    // 1800 and 800 x 2 = 1600.
    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), 675);
    EXPECT_EQ (constrainer->getMinimumHeight(), 600);
    EXPECT_EQ (constrainer->getMaximumWidth(), 1800);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1600);
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 900.0 / 800.0);

    // The counts tie the editor's collections to this file: 26 knobs as in knobCases, 4 boxes as
    // in comboCases, and 5 section headers as in boundsTable.
    EXPECT_EQ (editor->headers.size(), 5u);
    EXPECT_EQ (editor->knobs.size(), 26u);
    EXPECT_EQ (editor->combos.size(), 4u);
}

namespace
{
// One expected placement: a name for failure messages, the component, and its bounds relative to
// the layout.
struct ExpectedBounds
{
    juce::String what;
    juce::Component* component;
    Rect bounds; // in the 900 x 800 layout
};

// Every placed control and where the layout puts it.
std::vector<ExpectedBounds> boundsTable (MistvaleEditor& e)
{
    // Fixed entries cover everything that is not a knob; each knob's label and slider are appended
    // from the rows below, so a misplaced knob fails with its label text in the message.
    std::vector<ExpectedBounds> table {
        { "presetLabel", &e.presetLabel, { 638, 12, 50, 28 } },
        { "presetBox", &e.presetBox, { 688, 14, 200, 24 } },
        { "visualizer", &e.visualizer, { 12, 40, 876, 148 } },
        { "granularHeader", e.granularHeader, { 12, 196, 876, 18 } },
        { "freezeMode label", &e.freezeModeCombo->label, { 12, 378, 150, 15 } },
        { "freezeMode box", &e.freezeModeCombo->box, { 12, 393, 150, 24 } },
        { "grainShape label", &e.grainShapeCombo->label, { 172, 378, 150, 15 } },
        { "grainShape box", &e.grainShapeCombo->box, { 172, 393, 150, 24 } },
        { "scanSyncToggle", &e.scanSyncToggle, { 338, 393, 96, 24 } },
        { "scanRate label", &e.scanRateCombo->label, { 434, 378, 120, 15 } },
        { "scanRate box", &e.scanRateCombo->box, { 434, 393, 120, 24 } },
        { "glitchHeader", e.glitchHeader, { 12, 424, 328, 18 } },
        { "delayHeader", e.delayHeader, { 340, 424, 548, 18 } },
        { "delaySyncToggle", &e.delaySyncToggle, { 342, 526, 74, 26 } },
        { "delayDiv box", &e.delayDivCombo->box, { 420, 527, 84, 24 } },
        { "delayPingToggle", &e.delayPingToggle, { 508, 526, 62, 26 } },
        { "reverbHeader", e.reverbHeader, { 12, 560, 876, 18 } },
        { "masterHeader", e.masterHeader, { 12, 666, 876, 18 } },
        // The master row's tools, in the free space right of the Output knob.
        { "compareLabel", &e.compareLabel, { 186, 684, 200, 15 } },
        { "slotAButton", &e.slotAButton, { 186, 712, 30, 24 } },
        { "slotBButton", &e.slotBButton, { 216, 712, 30, 24 } },
        { "copyAToBButton", &e.copyAToBButton, { 256, 712, 62, 24 } },
        { "copyBToAButton", &e.copyBToAButton, { 324, 712, 62, 24 } },
        { "historyLabel", &e.historyLabel, { 418, 684, 132, 15 } },
        { "undoButton", &e.undoButton, { 418, 712, 63, 24 } },
        { "redoButton", &e.redoButton, { 487, 712, 63, 24 } },
        { "libraryLabel", &e.libraryLabel, { 582, 684, 140, 15 } },
        { "previousPresetButton", &e.previousPresetButton, { 582, 712, 30, 24 } },
        { "nextPresetButton", &e.nextPresetButton, { 612, 712, 30, 24 } },
        { "savePresetButton", &e.savePresetButton, { 650, 712, 72, 24 } },
        { "libraryStatus", &e.libraryStatus, { 728, 699, 160, 67 } },
    };

    // Knobs of one row share a label top and a column width; each gets a 15-pixel label and a
    // 67-pixel slider below it.
    struct KnobRow
    {
        std::vector<Knob*> knobs;
        int labelY;
        std::vector<int> xs;
        int width;
    };

    // The numbers fit equal columns less 12 pixels each: the 876-wide first row gives 876 / 6 =
    // 146, so x = 12 + 6 = 18, steps of 146 and width 134; five knobs give steps of 175 and width
    // 163. The crusher's 328 and the delay's 548 pixels give steps of 109 and width 97.
    const KnobRow rows[] = {
        { { e.mixKnob, e.positionKnob, e.sprayKnob, e.grainSizeKnob, e.densityKnob, e.pitchKnob },
          214,
          { 18, 164, 310, 456, 602, 748 },
          134 },
        { { e.pitchSprayKnob, e.reverseKnob, e.spreadKnob, e.shimmerKnob, e.scanKnob }, 296, { 18, 193, 368, 543, 718 }, 163 },
        { { e.crushBitsKnob, e.crushRateKnob, e.crushMixKnob }, 442, { 18, 127, 236 }, 97 },
        { { e.delayTimeKnob, e.delayFbKnob, e.delayToneKnob, e.delayModKnob, e.delayMixKnob },
          442,
          { 346, 455, 564, 673, 782 },
          97 },
        { { e.revSizeKnob, e.revDecayKnob, e.revDampKnob, e.revPredelayKnob, e.revShimmerKnob, e.revMixKnob },
          578,
          { 18, 164, 310, 456, 602, 748 },
          134 },
        { { e.outGainKnob }, 684, { 18 }, 138 },
    };

    for (const auto& row : rows)
    {
        // A row whose knob and column counts differ is reported, and the loop walks only the
        // shorter list so it never indexes past either vector.
        EXPECT_EQ (row.knobs.size(), row.xs.size());
        for (size_t i = 0; i < std::min (row.knobs.size(), row.xs.size()); ++i)
        {
            auto* knob = row.knobs[i];
            // The entry name comes from the knob's own label text, e.g. "Mix label"; repeated
            // labels such as "Size" give repeated names but distinct components.
            table.push_back ({ knob->label.getText() + " label", &knob->label, { row.xs[i], row.labelY, row.width, 15 } });
            table.push_back (
                { knob->label.getText() + " slider", &knob->slider, { row.xs[i], row.labelY + 15, row.width, 67 } });
        }
    }
    return table;
}
} // namespace

TEST_F (EditorTest, EveryChildGetsItsBoundsAt900By800)
{
    auto& e = *editor;
    const auto table = boundsTable (e);

    // Each component may be listed once; insert's second member is false for a repeat.
    std::set<juce::Component*> listed;
    for (const auto& expected : table)
    {
        EXPECT_TRUE (listed.insert (expected.component).second) << expected.what << " is listed twice";
        // Bounds are compared as strings so a failure prints both rectangles readably.
        EXPECT_EQ (expected.component->getBounds().toString(), expected.bounds.toString()) << expected.what;
        EXPECT_TRUE (expected.component->isVisible()) << expected.what;
        // Every control is a direct child of the layout, not of the editor, so mapping a control
        // into the editor passes through the layout's transform alone.
        EXPECT_EQ (expected.component->getParentComponent(), &e.layout) << expected.what;
        // At 100 % the layout's mapping is the identity, so bounds in the editor equal bounds in
        // the layout.
        EXPECT_EQ (e.getLocalArea (expected.component, expected.component->getLocalBounds()), expected.bounds)
            << expected.what << " on screen";
    }

    // Nothing else is placed: the only child outside the table is the hidden division label.
    for (auto* child : e.layout.getChildren())
        if (child != &e.delayDivCombo->label)
        {
            EXPECT_EQ (listed.count (child), 1u) << "unlisted child " << child->getBounds().toString();
        }
    // The count closes the check: the table's entries plus the hidden division label equal all the
    // layout's children, so no extra child goes unnoticed.
    EXPECT_EQ (e.layout.getNumChildComponents(), (int) table.size() + 1);
}

TEST_F (EditorTest, At150PercentEveryChildKeepsItsPlaceScaledAsAWhole)
{
    auto& e = *editor;
    // 1.5 x 900 = 1350 and 1.5 x 800 = 1200.
    e.setScale (1.5f);
    ASSERT_EQ (e.getWidth(), 1350);
    ASSERT_EQ (e.getHeight(), 1200);
    EXPECT_FLOAT_EQ (e.getScale(), 1.5f);

    // The layout itself does not change: the same bounds, drawn one and a half times as large.
    for (const auto& expected : boundsTable (e))
    {
        // Child bounds stay in layout units and only the mapping to the editor grows, so a
        // 134-wide knob column covers 201 editor pixels.
        EXPECT_EQ (expected.component->getBounds(), expected.bounds) << expected.what;
        // Mapping a float rectangle avoids rounding, so the 0.001 tolerance allows only float
        // error.
        const auto onScreen = e.getLocalArea (expected.component, expected.component->getLocalBounds().toFloat());
        const auto want = expected.bounds.toFloat() * 1.5f;
        EXPECT_NEAR (onScreen.getX(), want.getX(), 1.0e-3f) << expected.what;
        EXPECT_NEAR (onScreen.getY(), want.getY(), 1.0e-3f) << expected.what;
        EXPECT_NEAR (onScreen.getWidth(), want.getWidth(), 1.0e-3f) << expected.what;
        EXPECT_NEAR (onScreen.getHeight(), want.getHeight(), 1.0e-3f) << expected.what;
    }

    // A point on a control reaches that control through the scaling, as a click would.
    e.setVisible (true);
    for (auto* control : { (juce::Component*) &e.mixKnob->slider, (juce::Component*) &e.presetBox,
                           (juce::Component*) &e.delayPingToggle })
    {
        // The centre in layout units times 1.5 is where a click lands in the editor; the hit may
        // be a child inside the control, such as a slider's value box, hence isParentOf.
        const auto centre = control->getBounds().toFloat().getCentre() * 1.5f;
        auto* hit = e.getComponentAt (centre.roundToInt());
        EXPECT_TRUE (hit == control || control->isParentOf (hit)) << control->getBounds().toString();
    }
}

TEST_F (EditorTest, ScaleStaysWithinLimitsAndKeepsTheAspectRatio)
{
    auto& e = *editor;
    struct Case
    {
        float scale;
        int width, height;
    };
    // Out-of-range scales clamp to the nearest limit (0.5, 0 and -1 to 0.75; 3 to 2), and NaN
    // gives 900 x 800 even right after the -1 case left the editor at 675 wide. In every case the
    // stored scale is width over 900, e.g. 1125 / 900 = 1.25.
    const Case cases[] = {
        { 0.75f, 675, 600 },  { 1.25f, 1125, 1000 },
        { 2.0f, 1800, 1600 }, { 0.5f, 675, 600 },
        { 3.0f, 1800, 1600 }, { 0.0f, 675, 600 },
        { -1.0f, 675, 600 },  { std::numeric_limits<float>::quiet_NaN(), 900, 800 },
    };
    for (const auto& c : cases)
    {
        e.setScale (c.scale);
        EXPECT_EQ (e.getWidth(), c.width) << "scale " << c.scale;
        EXPECT_EQ (e.getHeight(), c.height) << "scale " << c.scale;
        EXPECT_FLOAT_EQ (processor.editorScale, (float) c.width / 900.0f) << "scale " << c.scale;
    }

    // What the corner or a host asks for goes through the editor's constrainer.
    struct Drag
    {
        Rect asked;
        Rect got;
    };
    // Too small and too large are pulled to the limits; the last two ask for sizes off 9 : 8,
    // where only the limits and the ratio are checked.
    const Drag drags[] = {
        { { 0, 0, 300, 200 }, { 0, 0, 675, 600 } },
        { { 0, 0, 5000, 4000 }, { 0, 0, 1800, 1600 } },
        { { 0, 0, 1350, 1200 }, { 0, 0, 1350, 1200 } },
        { { 0, 0, 1350, 700 }, {} }, // off the aspect ratio: any size within the limits that keeps it
        { { 0, 0, 1000, 1500 }, {} },
    };
    for (const auto& d : drags)
    {
        // Each drag starts from 100 %, so a case does not depend on the size the previous one
        // left.
        e.setScale (1.0f);
        e.setBoundsConstrained (d.asked);
        if (! d.got.isEmpty())
        {
            EXPECT_EQ (e.getBounds(), d.got) << "asked for " << d.asked.toString();
        }
        // Sizes are whole pixels, so the ratio check allows 0.002 around 1.125.
        EXPECT_NEAR ((double) e.getWidth() / e.getHeight(), 900.0 / 800.0, 2.0e-3) << "asked for " << d.asked.toString();
        EXPECT_TRUE (e.getWidth() >= 675 && e.getWidth() <= 1800 && e.getHeight() >= 600 && e.getHeight() <= 1600)
            << "asked for " << d.asked.toString() << ", got " << e.getBounds().toString();
        EXPECT_NEAR (e.getScale(), e.getWidth() / 900.0f, 2.0e-3f);
    }

    // A size off the aspect ratio, as a host may set it: the layout fits inside.
    e.setSize (1400, 1000);
    EXPECT_FLOAT_EQ (e.getScale(), 1.25f);
    EXPECT_EQ (e.getLocalArea (&e.layout, e.layout.getLocalBounds()), Rect (0, 0, 1125, 1000));
}

TEST_F (EditorTest, TheProcessorKeepsTheScaleButNotInItsState)
{
    juce::MemoryBlock before;
    // The state is saved before any scale change, so the later byte comparison shows the scale
    // never enters it.
    processor.getStateInformation (before);

    editor->setScale (1.5f);
    EXPECT_FLOAT_EQ (processor.editorScale, 1.5f);

    // The next editor of the same processor opens at the same size.
    processor.editorBeingDeleted (editor.get());
    editor.reset();
    // dynamic_cast gives nullptr for an editor of another type, which the next line rejects.
    editor.reset (dynamic_cast<MistvaleEditor*> (processor.createEditorIfNeeded()));
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 1350);
    EXPECT_EQ (editor->getHeight(), 1200);

    // The saved state is the parameters and nothing else, byte for byte as before.
    juce::MemoryBlock after;
    processor.getStateInformation (after);
    EXPECT_EQ (after, before);

    // Another processor starts at 100 %.
    MistvaleProcessor other;
    std::unique_ptr<juce::AudioProcessorEditor> otherEditor (other.createEditorIfNeeded());
    EXPECT_EQ (otherEditor->getWidth(), 900);
    other.editorBeingDeleted (otherEditor.get());
}

TEST_F (EditorTest, DivisionLabelStaysHiddenWhileTheOtherComboLabelsShow)
{
    auto& e = *editor;
    EXPECT_EQ (e.delayDivCombo->label.getText(), "Division");
    EXPECT_FALSE (e.delayDivCombo->label.isVisible());

    // Even if something shows it, the next layout hides it again.
    e.delayDivCombo->label.setVisible (true);
    // Resizing the layout, even by one pixel, runs a new layout pass, which hides the label that
    // was just shown; resizing back does the same.
    e.layout.setSize (901, 800);
    EXPECT_FALSE (e.delayDivCombo->label.isVisible());
    e.layout.setSize (900, 800);
    EXPECT_FALSE (e.delayDivCombo->label.isVisible());

    // Member pointers compare equal only for the same member, which singles out the division box;
    // every other combo label stays visible.
    for (const auto& c : comboCases())
        if (c.combo != &MistvaleEditor::delayDivCombo)
        {
            EXPECT_TRUE ((e.*c.combo)->label.isVisible()) << c.label;
        }
}

TEST_F (EditorTest, SmallSizesNeverGiveNegativeBounds)
{
    // The layout's rule, at sizes the editor itself never gives it.
    auto& e = *editor;
    // From empty to a single pixel, and sizes short in only one direction, all below 900 x 800 in
    // at least one dimension.
    const Rect sizes[] = { { 0, 0 },    { 1, 1 },     { 10, 10 },   { 23, 23 },
                           { 30, 700 }, { 899, 100 }, { 100, 799 }, { 400, 300 } };
    for (const auto& size : sizes)
    {
        e.layout.setSize (size.getWidth(), size.getHeight());
        for (auto* child : e.layout.getChildren())
        {
            const auto b = child->getBounds();
            EXPECT_TRUE (b.getX() >= 0 && b.getY() >= 0 && b.getWidth() >= 0 && b.getHeight() >= 0)
                << "at " << size.getWidth() << " x " << size.getHeight() << ": " << b.toString();
        }
    }

    // 476 pixels of height run out in the effects knob row: it is cut short and everything below gets none.
    e.layout.setSize (900, 500);
    // The visualizer keeps its height; the crusher slider gets what is left, 500 - 12 - 442 - 15 =
    // 31 of its 67 pixels, and everything from the delay switches down gets zero height.
    EXPECT_EQ (e.visualizer.getHeight(), 148);
    EXPECT_EQ (e.crushBitsKnob->label.getHeight(), 15);
    EXPECT_EQ (e.crushBitsKnob->slider.getHeight(), 31);
    EXPECT_EQ (e.delaySyncToggle.getHeight(), 0);
    EXPECT_EQ (e.reverbHeader->getHeight(), 0);
    EXPECT_EQ (e.revMixKnob->slider.getHeight(), 0);
    EXPECT_EQ (e.masterHeader->getHeight(), 0);
    EXPECT_EQ (e.outGainKnob->slider.getHeight(), 0);

    // The crusher and delay areas always split at three eighths of the inner width.
    e.layout.setSize (500, 800);
    // At 500 wide the inner width is 500 - 2 x 12 = 476, and 476 x 3 / 8 = 178 in integer
    // arithmetic, so the delay header starts at 190; knobs step by 178 / 3 = 59 in the crusher and
    // (476 - 178) / 5 = 59 in the delay.
    EXPECT_EQ (e.glitchHeader->getWidth(), 476 * 3 / 8);
    EXPECT_EQ (e.delayHeader->getX(), 12 + 476 * 3 / 8);
    EXPECT_EQ (e.crushRateKnob->slider.getX() - e.crushBitsKnob->slider.getX(), (476 * 3 / 8) / 3);
    EXPECT_EQ (e.delayFbKnob->slider.getX() - e.delayTimeKnob->slider.getX(), (476 - 476 * 3 / 8) / 5);
}

TEST_F (EditorTest, KnobsAreLabelledAndBoundToTheirParameters)
{
    auto& e = *editor;
    // The sizes must match so the loop covers every knob the editor has.
    ASSERT_EQ (knobCases().size(), e.knobs.size());

    for (const auto& c : knobCases())
    {
        SCOPED_TRACE (c.id);
        // e.*c.knob is the editor's Knob pointer, dereferenced once more to a reference.
        auto& knob = *(e.*c.knob);
        const auto& spec = specOf (c.id);

        EXPECT_EQ (knob.label.getText(), c.label);
        EXPECT_EQ (knob.slider.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_TRUE (knob.slider.isTextBoxEditable());
        EXPECT_EQ (knob.slider.getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_EQ (knob.slider.getTextBoxWidth(), 66);
        EXPECT_EQ (knob.slider.getTextBoxHeight(), 16);
        // The slider's range is the spec's range in plain units, and both the current value and
        // the double-click reset value are the default.
        EXPECT_DOUBLE_EQ (knob.slider.getMinimum(), spec.min);
        EXPECT_DOUBLE_EQ (knob.slider.getMaximum(), spec.max);
        EXPECT_NEAR (knob.slider.getValue(), spec.defaultValue, 1.0e-4);
        EXPECT_NEAR (knob.slider.getDoubleClickReturnValue(), spec.defaultValue, 1.0e-4);

        const auto before = allParameterValues (processor);
        // sendNotificationSync runs the slider's listeners before setValue returns, so the
        // parameter is already updated when the snapshot is taken.
        knob.slider.setValue (c.moveTo, juce::sendNotificationSync);
        const auto after = allParameterValues (processor);

        EXPECT_NEAR (after.at (c.id), c.moveTo, 1.0e-4);
        // The set of changed IDs must be exactly this one, so a knob bound to the wrong parameter,
        // or to two, fails.
        EXPECT_EQ (changedParameters (before, after), std::set<juce::String> { c.id });
    }
}

TEST_F (EditorTest, ChoiceBoxesListTheChoicesAndSetTheirParameters)
{
    auto& e = *editor;
    for (const auto& c : comboCases())
    {
        SCOPED_TRACE (c.id);
        auto& combo = *(e.*c.combo);
        // The cast fails for a parameter that is not a choice parameter; its choices list is what
        // the box must offer.
        auto* parameter = dynamic_cast<juce::AudioParameterChoice*> (processor.parameters.getParameter (c.id));
        ASSERT_NE (parameter, nullptr);

        EXPECT_EQ (combo.label.getText(), c.label);
        ASSERT_EQ (combo.box.getNumItems(), parameter->choices.size());
        for (int i = 0; i < combo.box.getNumItems(); ++i)
        {
            // Item IDs run 1 to n in the order of the choices, and the text at index i is
            // choices[i].
            EXPECT_EQ (combo.box.getItemId (i), i + 1);
            EXPECT_EQ (combo.box.getItemText (i), parameter->choices[i]);
        }
        // The default index plus one is the selected ID: a default of 0 selects item 1.
        EXPECT_EQ (combo.box.getSelectedId(), (int) specOf (c.id).defaultValue + 1);

        const auto before = allParameterValues (processor);
        combo.box.setSelectedId (c.pickId, juce::sendNotificationSync);
        const auto after = allParameterValues (processor);

        EXPECT_EQ (combo.box.getText(), c.pickText);
        // Choice values are whole indices, so exact float equality holds.
        EXPECT_EQ (after.at (c.id), (float) (c.pickId - 1));
        EXPECT_EQ (changedParameters (before, after), std::set<juce::String> { c.id });
    }
}

TEST_F (EditorTest, ClickingAToggleFlipsItsParameter)
{
    auto& e = *editor;
    for (const auto& c : toggleCases())
    {
        SCOPED_TRACE (c.id);
        auto& toggle = e.*c.toggle;
        // A default above 0.5 means the switch starts on.
        const bool initially = specOf (c.id).defaultValue > 0.5f;

        EXPECT_EQ (toggle.getButtonText(), c.text);
        EXPECT_EQ (toggle.getToggleState(), initially);

        const auto before = allParameterValues (processor);
        // triggerClick delivers the click through the message loop rather than at once, so the
        // test pumps messages until the parameter flips before reading it.
        toggle.triggerClick();
        EXPECT_TRUE (pumpUntil ([&] { return (mvtest::getParameter (processor, c.id) > 0.5f) != initially; }));
        const auto after = allParameterValues (processor);

        EXPECT_EQ (toggle.getToggleState(), ! initially);
        EXPECT_EQ (changedParameters (before, after), std::set<juce::String> { c.id });
    }
}

TEST_F (EditorTest, TypedTextGoesThroughTheParameterConversion)
{
    struct Case
    {
        Knob* MistvaleEditor::* knob;
        const char* id;
        const char* typed;
        float expected;
    };
    // "7.6" on the whole-number Downsample parameter reads as 7, where a plain slider would round to 8.
    const Case cases[] = {
        { &MistvaleEditor::crushRateKnob, "crushRate", "7.6", 7.0f },
        { &MistvaleEditor::grainSizeKnob, "grainSize", "250", 250.0f },
        { &MistvaleEditor::delayTimeKnob, "delayTime", "300 ms", 300.0f },
        { &MistvaleEditor::outGainKnob, "outGain", "-6.5", -6.5f },
        { &MistvaleEditor::crushBitsKnob, "crushBits", "7.66", 7.7f },
    };

    // Each expected value is what the parameter stores after its own text-to-value conversion,
    // unit suffix included, e.g. "300 ms" becomes 300 and "7.66" bits is stored as 7.7.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        auto& slider = (editor.get()->*c.knob)->slider;

        juce::Label* valueBox = nullptr;
        for (auto* child : slider.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                valueBox = label;
        ASSERT_NE (valueBox, nullptr);

        // Opening the box's editor, replacing its text and closing with hideEditor (false) keeps
        // the text as the user's entry, as pressing return would; true would discard it.
        valueBox->showEditor();
        auto* textEditor = valueBox->getCurrentTextEditor();
        ASSERT_NE (textEditor, nullptr);
        textEditor->setText (c.typed, false);
        valueBox->hideEditor (false);

        // Both the parameter and the slider are checked, so the slider must show the converted
        // value, not the typed one.
        EXPECT_NEAR (mvtest::getParameter (processor, c.id), c.expected, 1.0e-4f);
        EXPECT_NEAR (slider.getValue(), c.expected, 1.0e-4);
    }
}

TEST_F (EditorTest, ControlsFollowALoadedState)
{
    // Build the state in a second processor, as a state file from another session would be.
    MistvaleProcessor source;
    // Moving every parameter in a separate processor makes the loaded state differ from the
    // defaults in every control.
    moveEveryParameter (source);

    juce::MemoryBlock state;
    source.getStateInformation (state);
    // The fixture's processor loads the state while its editor is open, as a host restoring a
    // session would.
    processor.setStateInformation (state.getData(), (int) state.getSize());
    // Pumping the message loop lets updates that reach the controls asynchronously arrive before
    // they are read.
    pumpMessages (50);

    auto& e = *editor;
    for (const auto& c : knobCases())
        EXPECT_NEAR ((e.*c.knob)->slider.getValue(), c.moveTo, 1.0e-4) << c.id;
    for (const auto& c : comboCases())
        EXPECT_EQ ((e.*c.combo)->box.getSelectedId(), c.pickId) << c.id;
    // Each switch must show the opposite of its default, as moveEveryParameter set it.
    for (const auto& c : toggleCases())
        EXPECT_EQ ((e.*c.toggle).getToggleState(), ! (specOf (c.id).defaultValue > 0.5f)) << c.id;
}

TEST_F (EditorTest, ControlsFollowAnAppliedPreset)
{
    auto& e = *editor;

    // findPreset gives a preset's index by name; applyPreset writes its values into the
    // parameters, and the controls follow once messages are pumped.
    mv::applyPreset (processor.parameters, mv::findPreset ("Frozen Spectra"));
    pumpMessages (20);
    EXPECT_EQ (e.freezeModeCombo->box.getText(), "Spectral");
    EXPECT_EQ (e.scanRateCombo->box.getText(), "4 bars");
    EXPECT_TRUE (e.scanSyncToggle.getToggleState());
    EXPECT_NEAR (e.grainSizeKnob->slider.getValue(), 120.0, 1.0e-4);

    mv::applyPreset (processor.parameters, mv::findPreset ("Glitch Stutter"));
    pumpMessages (20);
    EXPECT_EQ (e.delayDivCombo->box.getText(), "1/16");
    EXPECT_TRUE (e.delaySyncToggle.getToggleState());
    EXPECT_TRUE (e.delayPingToggle.getToggleState());
    EXPECT_NEAR (e.crushBitsKnob->slider.getValue(), 5.0, 1.0e-4);
    EXPECT_NEAR (e.crushRateKnob->slider.getValue(), 6.0, 1.0e-4);
}

//==============================================================================
TEST_F (EditorTest, PresetMenuListsTheFactoryPresets)
{
    auto& box = editor->presetBox;
    const char* names[] = { "Init",           "Endless Shimmer Pad", "Frozen Spectra",
                            "Glitch Stutter", "Octave Choir",        "Reverse Swells" };

    // Six factory presets with item IDs 1 to 6 in list order.
    ASSERT_EQ (box.getNumItems(), 6);
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ (box.getItemId (i), i + 1);
        EXPECT_EQ (box.getItemText (i), names[i]);
    }

    EXPECT_EQ (box.getSelectedId(), 0);
    const auto placeholder = box.getTextWhenNothingSelected();
    // Nothing is selected at start (ID 0), so the placeholder shows; it is checked as the UTF-8
    // literal, as 8 characters long and by the code point of its last character, so a text that
    // only looks the same fails.
    EXPECT_EQ (placeholder, juce::String (juce::CharPointer_UTF8 ("Presets\xe2\x80\xa6")));
    EXPECT_EQ (placeholder.length(), 8);
    EXPECT_EQ ((int) placeholder[7], 0x2026);
    EXPECT_EQ (editor->presetLabel.getText(), "Preset");
}

TEST_F (EditorTest, PickingAPresetSetsExactlyItsPairs)
{
    auto& box = editor->presetBox;
    const auto& list = mv::presets();

    // A value for every parameter that a preset would have to change on purpose.
    auto setMarkers = [this] {
        // setValueNotifyingHost takes a normalised 0...1 value, so 0.37 lands at a different plain
        // value for each parameter; any parameter a preset leaves alone must keep exactly that
        // value.
        for (auto* parameter : processor.getParameters())
            parameter->setValueNotifyingHost (0.37f);
    };
    setMarkers();
    // The plain values the markers produce, kept for the exact comparison below.
    const auto markers = allParameterValues (processor);

    for (int index = 0; index < (int) list.size(); ++index)
    {
        SCOPED_TRACE (list[(size_t) index].name);
        // Markers are set again before each preset, so each one starts from the same state and not
        // from the preset before it.
        setMarkers();
        box.setSelectedId (index + 1, juce::sendNotificationSync);
        EXPECT_EQ (box.getText(), list[(size_t) index].name);

        // The preset's pairs go into a map so each parameter can be sorted into listed or not
        // listed.
        std::map<juce::String, float> listed;
        for (const auto& [id, value] : list[(size_t) index].values)
            listed[id] = value;

        for (const auto& [id, value] : allParameterValues (processor))
        {
            // Listed parameters must be within 0.0001 of the preset's value; unlisted ones must
            // equal the marker exactly.
            if (const auto it = listed.find (id); it != listed.end())
                EXPECT_NEAR (value, it->second, 1.0e-4f) << id;
            else
                EXPECT_EQ (value, markers.at (id)) << id << " is not in the preset and must keep its value";
        }
    }

    // Picking from the menu, the entry shown included, loads just the same (EditSessionTests.cpp has
    // the reload and the mark of a changed sound).
    setMarkers();
    // After the loop the last preset is the one shown, so picking it again checks that re-picking
    // the shown entry still applies its values over fresh markers.
    box.onPick ((int) list.size() - 1);
    EXPECT_EQ (box.getText(), list.back().name);
    for (const auto& [id, value] : list.back().values)
        EXPECT_NEAR (mvtest::getParameter (processor, id), value, 1.0e-4f) << id;
}

//==============================================================================
TEST_F (EditorTest, VisualizerDrawsTheFeed)
{
    // A grain to place: the index into grainPositions and its position along the plot.
    struct Grain
    {
        int slot;
        float position;
    };

    // One feed to draw: the value the whole waveform is filled with, the level, frozen flag, grain
    // count, grains, the expected line row at x 400 and single pixels to check.
    struct FeedCase
    {
        const char* name;
        float waveformValue;
        float level;
        bool frozen;
        int activeGrains;
        std::vector<Grain> grains;
        float waveformY; // where the line must run at x = 400
        std::vector<PixelCheck> pixels;
    };

    // At 876 x 148 the plot is 856 x 128 from (10, 10): the centre line is y = 74, full scale is
    // 0.42 x 128 = 53.76 pixels from it, and the level track is x 868..872, y 4..144.
    // Slot 0's dot height is sin (0) = 0, so it sits on the plot's top (y = 10); slot 4's is
    // frac (sin (51.9592) x 43758.5453) = 0.367, y = 57; slot 10's is 0.234, y = 40.
    const auto dot = kPanel.overlaidWith (kGrain.withAlpha ((juce::uint8) 0xB2));
    // clang-format off
    const FeedCase cases[] = {
        { "all zero", 0.0f, 0.0f, false, 0, {}, 74.0f,
          {
              { "panel", 40, 40, kPanel, 1 },
              { "panel", 438, 120, kPanel, 1 },
              { "border", 438, 0, kDim, 3 },
              { "empty level track, top", 869, 10, kDim, 1 },
              { "empty level track, bottom", 869, 140, kDim, 1 },
              { "no dot where slot 0 would be", 438, 10, kPanel, 1 },
          } },
        { "frozen, full level, grains, clipped waveform", -2.0f, 1.0f, true, 17,
          { { 0, 0.5f }, { 4, 0.25f }, { 10, 0.75f }, { 3, 0.00005f } }, 74.0f + 53.76f,
          {
              { "dot of slot 0", 438, 10, dot, 8 },
              { "dot of slot 4", 224, 57, dot, 8 },
              { "dot of slot 10", 652, 40, dot, 8 },
              { "no dot for a position at the oldest end", 10, 85, kPanel, 1 },
              { "nothing beyond full scale", 400, 133, kPanel, 1 },
              { "full level bar, top", 869, 10, kAccent, 2 },
              { "full level bar, bottom", 869, 140, kAccent, 2 },
          } },
        { "half level", -0.5f, 0.5f, false, 1, {}, 74.0f + 0.5f * 53.76f,
          {
              { "level fill near the bottom", 869, 140, kAccent, 2 },
              { "level fill below its top at y 74", 869, 80, kAccent, 2 },
              { "track above the fill", 869, 68, kDim, 2 },
              { "track at the top", 869, 10, kDim, 2 },
          } },
    };
    // clang-format on

    auto& visualizer = editor->visualizer;
    // The plot geometry in the comment above holds only at this size, so a moved or resized
    // visualizer stops the test here.
    ASSERT_EQ (visualizer.getBounds(), Rect (12, 40, 876, 148));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case starts from a cleared feed and fills the whole waveform with one value, so the
        // line runs flat at a known height.
        clearFeed (processor);
        for (auto& v : processor.waveform)
            v = c.waveformValue;
        processor.peakLevel = c.level;
        processor.frozen = c.frozen;
        processor.activeGrains = c.activeGrains;
        // Only the listed slots get positions; position 0.5 puts a dot at x = 10 + 0.5 x 856 =
        // 438, 0.25 at 224 and 0.75 at 652. The all-zero case and slot 3's 0.00005 check that
        // positions at or next to zero draw no dot.
        for (const auto& grain : c.grains)
            processor.grainPositions[(size_t) grain.slot] = grain.position;

        const auto image = render (visualizer);
        // Spaces and commas in the case name become dashes, e.g. "half level" gives
        // visualizer-half-level.png.
        savePng (image,
                 testOutputFolder().getChildFile (juce::String ("visualizer-")
                                                  + juce::String (c.name).replaceCharacters (" ,", "--") + ".png"));

        checkPixels (image, c.pixels);
        // A negative sample is drawn below the centre line: -0.5 gives 74 + 0.5 x 53.76 = 100.88,
        // and -2 is clipped to full scale at 127.76, which is why nothing is drawn at y 133.
        EXPECT_NEAR (waveformRow (image, 400, 2, 146), c.waveformY, 1.0f);
        // An accent pixel within 80 in a 20-wide strip around x 400 shows the line is drawn at
        // all, since waveformRow returns some row even on a blank column.
        EXPECT_LE (closestDistanceIn (image, { 390, 2, 20, 144 }, kAccent), 80) << "the waveform line is drawn";

        // The grain count is always there, in the text colour, as wide as its text.
        const Rect countArea { 10, 130, 120, 14 };
        // The count reads e.g. "0 grains" or "17 grains", singular or plural alike.
        const auto countText = juce::String (c.activeGrains) + " grains";
        EXPECT_LE (closestDistanceIn (image, countArea, kText), 48);
        // The count's right edge must lie within 3 pixels of 10 plus its measured width at 11
        // plain, which fails if it is drawn at another size or place.
        EXPECT_NEAR (rightmostInk (image, countArea, kPanel), 10 + textWidth (countText, 11.0f, mv::FontStyle::plain), 3);

        // The badge only while frozen.
        const Rect badgeArea { 10, 10, 80, 16 };
        // The badge area must hold grain-coloured text as wide as "FROZEN" at 12 bold, and no ink
        // at all when not frozen.
        if (c.frozen)
        {
            EXPECT_LE (closestDistanceIn (image, badgeArea, kGrain), 48);
            EXPECT_NEAR (rightmostInk (image, badgeArea, kPanel), 10 + textWidth ("FROZEN", 12.0f, mv::FontStyle::bold),
                         3);
        }
        else
        {
            EXPECT_EQ (rightmostInk (image, badgeArea, kPanel), -1) << "no badge";
        }
    }
}

TEST_F (EditorTest, EditorPaintsBackgroundTitleAndControls)
{
    clearFeed (processor);
    // At 100 % the editor's snapshot is 900 x 800, one pixel per layout unit, so layout
    // coordinates address it directly.
    const auto image = render (*editor);
    savePng (image, testOutputFolder().getChildFile ("editor-default.png"));

    ASSERT_EQ (image.getWidth(), 900);
    ASSERT_EQ (image.getHeight(), 800);

    // clang-format off
    checkPixels (image, {
        { "background, top left", 5, 5, kBg, 0 },
        { "background, empty bottom strip", 450, 790, kBg, 0 },
        { "background, bottom right", 895, 795, kBg, 0 },
        { "background behind the panel's rounded corner", 12, 40, kBg, 1 },
        { "visualizer panel", 60, 80, kPanel, 1 },
        { "freeze box background", 100, 396, kPanel, 3 },
    });
    // clang-format on

    const Rect title { 14, 8, 240, 26 };
    // Text is found by searching an area rather than one pixel, since which pixels a glyph covers
    // depends on the font renderer; one close pixel anywhere in the area is enough.
    EXPECT_LE (closestDistanceIn (image, title, juce::Colours::white), 16) << "title in white";
    const Rect subtitle { 150, 15, 320, 16 };
    EXPECT_LE (closestDistanceIn (image, subtitle, kAccent), 48) << "subtitle in the accent colour";
    EXPECT_LE (closestDistanceIn (image, editor->granularHeader->getBounds(), kAccent), 48)
        << "header in the accent colour";
    EXPECT_LE (closestDistanceIn (image, editor->mixKnob->label.getBounds(), kText), 48)
        << "knob label in the text colour";
    // The tight tolerance of 8 needs a nearly pure accent pixel inside the slider, which the value
    // arc provides.
    EXPECT_LE (closestDistanceIn (image, editor->mixKnob->slider.getBounds(), kAccent), 8) << "the knob's value arc";
    EXPECT_LE (closestDistanceIn (image, editor->presetLabel.getBounds(), kText), 48) << "preset label";
}

namespace
{
// Mean difference per channel (0 ... 255) between two images of the same size.
double meanDifference (const juce::Image& a, const juce::Image& b)
{
    // Sums absolute RGB differences over every pixel of a, ignoring alpha, then divides by three
    // channels times the pixel count; both images are read over a's size. A picture off by 30 in
    // one channel everywhere gives 10.
    double sum = 0.0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y);
            const auto q = b.getPixelAt (x, y);
            sum += std::abs ((int) p.getRed() - (int) q.getRed()) + std::abs ((int) p.getGreen() - (int) q.getGreen())
                   + std::abs ((int) p.getBlue() - (int) q.getBlue());
        }
    return sum / (3.0 * a.getWidth() * a.getHeight());
}
} // namespace

TEST_F (EditorTest, ScaledEditorDrawsEverythingScaled)
{
    clearFeed (processor);
    // A level and a grain count give the scaled pictures a level bar and count text to measure.
    processor.peakLevel = 0.5f;
    processor.activeGrains = 12;
    const auto atFull = render (*editor);

    struct Case
    {
        float scale;
        const char* file;
    };
    // One scale below 100 % and one above, each saved to its own file.
    for (const auto& c : { Case { 0.75f, "editor-75.png" }, Case { 2.0f, "editor-200.png" } })
    {
        SCOPED_TRACE (c.file);
        editor->setScale (c.scale);
        const auto image = render (*editor);
        savePng (image, testOutputFolder().getChildFile (c.file));

        const float s = c.scale;
        ASSERT_EQ (image.getWidth(), juce::roundToInt (900 * s));
        ASSERT_EQ (image.getHeight(), juce::roundToInt (800 * s));
        // Maps a point of the 100 % layout into the scaled picture, rounding to the nearest pixel:
        // (60, 80) at 0.75 becomes (45, 60).
        auto at = [s] (int x, int y) {
            return juce::Point<int> (juce::roundToInt ((float) x * s), juce::roundToInt ((float) y * s));
        };
        // Smallest whole-pixel rectangle holding the scaled area, so edge pixels are not lost to
        // rounding: { 14, 8, 240, 26 } at 0.75 becomes x 10.5 ... 190.5 and y 6 ... 25.5, giving {
        // 10, 6, 181, 20 }.
        auto area = [s] (Rect r) { return (r.toFloat() * s).getSmallestIntegerContainer(); };

        // clang-format off
        checkPixels (image, {
            { "background, top left", at (5, 5).x, at (5, 5).y, kBg, 0 },
            { "background, empty bottom strip", at (450, 790).x, at (450, 790).y, kBg, 0 },
            { "background in the corner (no grip drawn)", image.getWidth() - 5, image.getHeight() - 5, kBg, 0 },
            { "visualizer panel", at (60, 80).x, at (60, 80).y, kPanel, 1 },
            { "freeze box background", at (100, 396).x, at (100, 396).y, kPanel, 3 },
            { "level bar, lower half", at (881, 170).x, at (881, 170).y, kAccent, 2 },
        });
        // clang-format on
        EXPECT_LE (closestDistanceIn (image, area ({ 14, 8, 240, 26 }), juce::Colours::white), 16) << "title in white";
        EXPECT_LE (closestDistanceIn (image, area ({ 150, 15, 320, 16 }), kAccent), 48) << "subtitle";
        EXPECT_LE (closestDistanceIn (image, area (editor->granularHeader->getBounds()), kAccent), 48) << "header";
        EXPECT_LE (closestDistanceIn (image, area (editor->mixKnob->label.getBounds()), kText), 48) << "knob label";
        EXPECT_LE (closestDistanceIn (image, area (editor->mixKnob->slider.getBounds()), kAccent), 8) << "knob arc";

        // Text is drawn at the scaled size, not stretched: the title ends where a font of the
        // scaled height ends, and so does the visualizer's grain count.
        EXPECT_NEAR (rightmostNear (image, area ({ 14, 8, 240, 26 }), juce::Colours::white, 96),
                     14.0f * s + (float) textWidth ("Mistvale", 22.0f * s, mv::FontStyle::bold), 3.0f);
        // The grain count sits at the visualizer's x 12 plus the plot's 10, so 22, and at y 40 +
        // 130 = 170; its right edge is predicted from a font of 11 x s pixels.
        EXPECT_NEAR (rightmostInk (image, area ({ 22, 170, 120, 14 }), kPanel),
                     22.0f * s + (float) textWidth ("12 grains", 11.0f * s, mv::FontStyle::plain), 3.0f);

        // The whole picture is the 100 % picture at another size: brought to the same size, the two
        // differ only in the edges of text and lines. A picture off by a few pixels differs by far more.
        const auto resized = atFull.rescaled (image.getWidth(), image.getHeight(), juce::Graphics::highResamplingQuality);
        // The 100 % picture resampled to this size must differ by less than 3 of 255 per channel
        // on average.
        const double difference = meanDifference (image, resized);
        EXPECT_LT (difference, 3.0);

        // A control picture: the same resampled image shifted by 6 layout pixels (12 at 200 %) on
        // the background colour; it must differ more than twice as much, which shows the measure
        // tells a misplaced picture from a right one.
        juce::Image shifted (juce::Image::ARGB, image.getWidth(), image.getHeight(), true);
        {
            juce::Graphics g (shifted);
            g.fillAll (kBg);
            g.drawImageAt (resized, juce::roundToInt (6 * s), juce::roundToInt (6 * s));
        }
        EXPECT_GT (meanDifference (image, shifted), 2.0 * difference) << "the comparison tells pictures apart";
        // The measured numbers are printed so their margin to the limits can be seen in the test
        // log.
        std::cout << "[ measured ] " << c.file << ": mean difference to the rescaled 100 % picture " << difference
                  << ", to the same shifted by 6 pixels " << meanDifference (image, shifted) << std::endl;
    }
}

TEST_F (EditorTest, At100PercentTheEditorIsExactlyItsLayout)
{
    // The scaling adds nothing at 100 %: no transform, and the resize grip stays invisible until
    // the mouse is over it, so the editor's picture is the layout's picture, pixel for pixel.
    clearFeed (processor);
    EXPECT_TRUE (editor->layout.getTransform().isIdentity());
    const auto whole = render (*editor);
    // The layout drawn alone, for a pixel-by-pixel comparison with the whole editor.
    const auto layoutOnly = editor->layout.createComponentSnapshot (editor->layout.getLocalBounds(), true, 1.0f);
    ASSERT_EQ (whole.getBounds(), layoutOnly.getBounds());
    // Exact colour equality at every pixel; even one differing pixel fails.
    int differing = 0;
    for (int y = 0; y < whole.getHeight(); ++y)
        for (int x = 0; x < whole.getWidth(); ++x)
            differing += whole.getPixelAt (x, y) != layoutOnly.getPixelAt (x, y) ? 1 : 0;
    EXPECT_EQ (differing, 0);

    // The grip is found among the editor's direct children, not the layout's, so it is not scaled
    // with the controls.
    juce::ResizableCornerComponent* grip = nullptr;
    for (auto* child : editor->getChildren())
        if (auto* c = dynamic_cast<juce::ResizableCornerComponent*> (child))
            grip = c;
    ASSERT_NE (grip, nullptr) << "a resize grip in the corner";
    // The grip is 18 x 18 in the editor's bottom right corner, 900 - 18 = 882, and stays in editor
    // pixels: at 200 % it moves to 1800 - 18 = 1782 but keeps its size.
    EXPECT_EQ (grip->getBounds(), Rect (882, 782, 18, 18));
    editor->setScale (2.0f);
    EXPECT_EQ (grip->getBounds(), Rect (1782, 1582, 18, 18));
}

namespace
{
// The editor at work: a waveform, grains, a level, frozen, and a preset loaded from the selector.
void showALivelyFeed (MistvaleProcessor& processor, MistvaleEditor& editor)
{
    // sin (37 t) for t from 0 to 1 gives about six cycles, shaped by sin (pi t), which is zero at
    // both ends, and a swell from 0.6 to 1.0, so every sample stays within plus or minus 0.7.
    for (int k = 0; k < (int) processor.waveform.size(); ++k)
    {
        const float t = (float) k / (float) processor.waveform.size();
        processor.waveform[(size_t) k] = 0.7f * std::sin (t * 37.0f) * std::sin (t * 3.14159265f)
                                         * (0.6f + 0.4f * std::sin (t * 7.0f));
    }
    // (i x 7) % 32 scatters the slots over 32 steps, giving positions from 0.35 up to 0.35 + 0.5 x
    // 31 / 32, about 0.834.
    for (int i = 0; i < (int) processor.grainPositions.size(); ++i)
        processor.grainPositions[(size_t) i] = 0.35f + 0.5f * (float) ((i * 7) % 32) / 32.0f;
    processor.peakLevel = 0.62f;
    processor.activeGrains = 23;
    processor.frozen = true;
    // onPick takes the preset's index, loads it and shows its name in the box, as a pick from the
    // menu does.
    editor.presetBox.onPick (mv::findPreset ("Endless Shimmer Pad"));
}
} // namespace

TEST_F (EditorTest, EditorWithALivelyFeed)
{
    // A picture of the editor at work, for people to look at.
    showALivelyFeed (processor, *editor);
    // The box must read the picked preset's name, which shows onPick ran through.
    ASSERT_EQ (editor->presetBox.getText(), "Endless Shimmer Pad");

    const auto image = render (*editor);
    savePng (image, testOutputFolder().getChildFile ("editor-with-feed.png"));

    const auto vis = editor->visualizer.getBounds();
    EXPECT_LE (closestDistanceIn (image, vis.reduced (10), kPanel.overlaidWith (kGrain.withAlpha ((juce::uint8) 0xB2))), 8)
        << "grain dots";
    // The level track's column lies 7 left of the visualizer's right edge, at x 881; 10 above the
    // bottom lies inside the 62 % fill and 10 below the top lies above it.
    checkPixels (image, { { "level bar below 62 %", vis.getRight() - 7, vis.getBottom() - 10, kAccent, 2 },
                          { "track above 62 %", vis.getRight() - 7, vis.getY() + 10, kDim, 2 } });
}

TEST_F (EditorTest, OutsideTheMasterRowsToolsThePictureIsTheOneBeforeThem)
{
    // The editor as it was drawn before the master row had its tools (reference-pictures/, from the
    // build before them; editor-with-feed.png was docs/editor.png then). Every pixel outside the
    // tools' own bounds must be the same, exactly.
    struct Scene
    {
        const char* picture;
        // Puts the processor and editor into the state the stored picture shows, before rendering.
        std::function<void()> setUp;
    };
    const Scene scenes[] = {
        { "editor-default.png", [this] { clearFeed (processor); } },
        { "editor-with-feed.png", [this] { showALivelyFeed (processor, *editor); } },
    };

    auto& e = *editor;
    // Every component the master row's tools add; pixels inside their bounds are left out of the
    // exact comparison.
    const std::vector<juce::Component*> tools { &e.compareLabel,         &e.slotAButton,      &e.slotBButton,
                                                &e.copyAToBButton,       &e.copyBToAButton,   &e.historyLabel,
                                                &e.undoButton,           &e.redoButton,       &e.libraryLabel,
                                                &e.previousPresetButton, &e.nextPresetButton, &e.savePresetButton,
                                                &e.libraryStatus };
    // Point-in-bounds test against each tool's layout bounds; at 100 % layout and picture
    // coordinates coincide, so it applies to picture pixels directly.
    auto onATool = [&tools] (int x, int y) {
        return std::any_of (tools.begin(), tools.end(),
                            [x, y] (auto* tool) { return tool->getBounds().contains (x, y); });
    };

    for (const auto& scene : scenes)
    {
        SCOPED_TRACE (scene.picture);
        // MISTVALE_EDITOR_PICTURES_DIR comes from the build; a missing or unreadable picture gives
        // an invalid image and stops this scene.
        const auto before = juce::ImageFileFormat::loadFrom (
            juce::File (MISTVALE_EDITOR_PICTURES_DIR).getChildFile (scene.picture));
        ASSERT_TRUE (before.isValid());
        ASSERT_EQ (before.getBounds(), Rect (0, 0, 900, 800));

        // The scene is set up before rendering, and the rendering is saved with a "now-" prefix
        // beside the others.
        scene.setUp();
        const auto now = render (e);
        savePng (now, testOutputFolder().getChildFile (juce::String ("now-") + scene.picture));
        ASSERT_EQ (now.getBounds(), before.getBounds());

        int compared = 0, differing = 0, differingOnTools = 0;
        for (int y = 0; y < now.getHeight(); ++y)
            for (int x = 0; x < now.getWidth(); ++x)
            {
                // Exact equality, no tolerance: outside the tools every pixel must be identical.
                const bool same = now.getPixelAt (x, y) == before.getPixelAt (x, y);
                if (onATool (x, y))
                {
                    differingOnTools += same ? 0 : 1;
                    continue;
                }
                ++compared;
                // Only the first five differing pixels are reported one by one to keep the log
                // short; the count goes on regardless.
                if (! same && differing++ < 5)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") differs from the picture before";
            }

        EXPECT_EQ (differing, 0);
        int toolPixels = 0;
        for (auto* tool : tools)
            toolPixels += tool->getWidth() * tool->getHeight();
        // When no two tools overlap, the skipped pixels equal the sum of their areas, so the
        // compared count is 720000 minus that sum; an overlap counts shared pixels twice in the
        // sum and breaks the equality.
        EXPECT_EQ (compared, 900 * 800 - toolPixels) << "the tools do not overlap";
        // More than 1000 changed pixels on the tools shows they are actually drawn.
        EXPECT_GT (differingOnTools, 1000) << "the tools are drawn where the picture before was empty";
        std::cout << "[ measured ] " << scene.picture << ": " << compared << " pixels outside the tools, " << differing
                  << " differ from the picture before; " << differingOnTools << " differ on the tools" << std::endl;
    }
}

//==============================================================================
// The editor explains itself, and answers the keyboard.

TEST_F (EditorTest, EveryControlExplainsItselfWithItsValueAsItIsNow)
{
    auto& e = *editor;
    // A tooltip must begin with the text describeControl gives for the spec and value; anything
    // after it, such as the reset hint, is allowed.
    auto expectTooltip = [] (juce::SettableTooltipClient& control, const char* id, float value) {
        const auto expected = mv::describeControl (specOf (id), value);
        EXPECT_TRUE (control.getTooltip().startsWith (expected)) << id << ": " << control.getTooltip();
    };

    for (const auto& c : knobCases())
    {
        auto& slider = (e.*c.knob)->slider;
        expectTooltip (slider, c.id, specOf (c.id).defaultValue);
        EXPECT_TRUE (slider.getTooltip().contains ("double-click")) << "the knob tells how to reset it";
        // The knob's value box carries the same tooltip as the slider, so hovering either tells
        // the same thing.
        EXPECT_EQ (mvtest::valueBoxOf (slider).getTooltip(), slider.getTooltip()) << c.id << "'s value box";
    }
    for (const auto& c : comboCases())
        expectTooltip ((e.*c.combo)->box, c.id, specOf (c.id).defaultValue);
    for (const auto& c : toggleCases())
        expectTooltip (e.*c.toggle, c.id, specOf (c.id).defaultValue);

    // Moved from outside, each shows its new value.
    moveEveryParameter (processor);
    // After moveEveryParameter each knob's tooltip follows the parameter's current value, read
    // back through the helper.
    for (const auto& c : knobCases())
    {
        auto& slider = (e.*c.knob)->slider;
        expectTooltip (slider, c.id, mvtest::getParameter (processor, c.id));
        EXPECT_EQ (mvtest::valueBoxOf (slider).getTooltip(), slider.getTooltip()) << c.id << "'s value box";
    }
    for (const auto& c : comboCases())
        expectTooltip ((e.*c.combo)->box, c.id, (float) (c.pickId - 1));
    for (const auto& c : toggleCases())
        expectTooltip (e.*c.toggle, c.id, specOf (c.id).defaultValue > 0.5f ? 0.0f : 1.0f);

    // The preset selector and the master row's tools explain themselves too.
    e.refreshStatus();
    // The tools' tooltips are read after a status refresh, and each of these controls must have a
    // non-empty one.
    for (auto* control : std::initializer_list<juce::SettableTooltipClient*> {
             &e.presetBox, &e.slotAButton, &e.slotBButton, &e.copyAToBButton, &e.copyBToAButton, &e.undoButton,
             &e.redoButton })
        EXPECT_TRUE (control->getTooltip().isNotEmpty());
    // A 20-pixel drag on the mix knob records an undoable step, and after a refresh the undo
    // button names the step and the mix value from before the drag.
    mvtest::dragKnob (e.mixKnob->slider, 20.0f);
    e.refreshStatus();
    EXPECT_TRUE (e.undoButton.getTooltip().startsWith ("Undo Mix: 25.0 %")) << e.undoButton.getTooltip();

    // The framework shows tooltips only where a tooltip window exists.
    int windows = 0;
    // Exactly one tooltip window among the editor's children, so tooltips are shown and not
    // duplicated.
    for (auto* child : e.getChildren())
        windows += dynamic_cast<juce::TooltipWindow*> (child) != nullptr ? 1 : 0;
    EXPECT_EQ (windows, 1);
}

TEST_F (EditorTest, ShiftMakesADragTenTimesFiner)
{
    struct Case
    {
        Knob* MistvaleEditor::* knob;
        const char* id;
    };
    const Case cases[] = { { &MistvaleEditor::mixKnob, "mix" },
                           { &MistvaleEditor::grainSizeKnob, "grainSize" },
                           { &MistvaleEditor::outGainKnob, "outGain" } };
    // Shift held as the only modifier for the fine drags.
    const auto shift = juce::ModifierKeys (juce::ModifierKeys::shiftModifier);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        auto& slider = (editor.get()->*c.knob)->slider;
        // How far along its travel a drag moved the knob; the drag starts from the default each time.
        auto travelled = [&] (float pixels, juce::ModifierKeys held) {
            // Each measurement first double-clicks back to the default, so the coarse and fine
            // drags start from the same place.
            mvtest::doubleClick (slider);
            const double from = slider.valueToProportionOfLength (slider.getValue());
            mvtest::dragKnob (slider, pixels, held);
            return slider.valueToProportionOfLength (slider.getValue()) - from;
        };
        // One step of the parameter, as a part of the travel, near the default.
        const double step = slider.valueToProportionOfLength (slider.getValue() + slider.getInterval())
                            - slider.valueToProportionOfLength (slider.getValue());

        // Travel is measured as a proportion of the slider's length, so a knob with a non-linear
        // travel such as grain size still compares like for like.
        const double coarse = travelled (40.0f, {});
        const double fine = travelled (40.0f, shift);
        // 40 pixels give 40 / 250 = 0.16 of the travel, and with shift a tenth of whatever the
        // coarse drag gave, each within one step of the parameter near its default.
        EXPECT_NEAR (coarse, 40.0 / 250.0, step);
        EXPECT_NEAR (fine, coarse / 10.0, step);
    }

    // Shift pressed halfway through a drag slows the rest of it, without a jump.
    auto& mix = editor->mixKnob->slider;
    mvtest::doubleClick (mix);
    const auto start = mix.getLocalBounds().toFloat().getCentre();
    const auto button = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
    // 25 pixels up without shift move mix from its default 0.5 to 0.6, 25 / 250 = 0.1; the next 25
    // with shift add a tenth of that, to 0.61.
    mix.mouseDown (mvtest::mouseAt (mix, start, start, button));
    mix.mouseDrag (mvtest::mouseAt (mix, start.translated (0.0f, -25.0f), start, button, true));
    EXPECT_NEAR (mix.getValue(), 0.6, 1.0e-6);
    mix.mouseDrag (
        mvtest::mouseAt (mix, start.translated (0.0f, -50.0f), start, button.withFlags (shift.getRawFlags()), true));
    mix.mouseUp (mvtest::mouseAt (mix, start.translated (0.0f, -50.0f), start, {}, true));
    EXPECT_NEAR (mix.getValue(), 0.61, 1.0e-6);
}

TEST_F (EditorTest, ArrowKeysStepAKnobAndModifiedKeysGoOnToTheEditor)
{
    struct Case
    {
        Knob* MistvaleEditor::* knob;
        const char* id;
        juce::KeyPress key;
        float expected; // from the default
    };
    const auto up = juce::KeyPress::upKey;
    const auto down = juce::KeyPress::downKey;
    const auto shift = juce::ModifierKeys::shiftModifier;
    // Each expected value is one key press from the default: mix moves 0.01 up or right and down
    // 0.01, or 0.001 with shift; crushRate pressed down stays at 1.0, its end.
    const Case cases[] = {
        { &MistvaleEditor::mixKnob, "mix", juce::KeyPress (up), 0.51f },
        { &MistvaleEditor::mixKnob, "mix", juce::KeyPress (juce::KeyPress::rightKey), 0.51f },
        { &MistvaleEditor::mixKnob, "mix", juce::KeyPress (down), 0.49f },
        { &MistvaleEditor::mixKnob, "mix", juce::KeyPress (up, shift, 0), 0.501f },
        { &MistvaleEditor::grainSizeKnob, "grainSize", juce::KeyPress (up), 84.0f }, // along its square-law travel
        { &MistvaleEditor::pitchKnob, "pitch", juce::KeyPress (up), 1.0f },          // at least one step
        { &MistvaleEditor::outGainKnob, "outGain", juce::KeyPress (juce::KeyPress::leftKey), -0.4f },
        { &MistvaleEditor::crushRateKnob, "crushRate", juce::KeyPress (down), 1.0f }, // at its end already
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " " + c.key.getTextDescription());
        auto& slider = (editor.get()->*c.knob)->slider;
        EXPECT_TRUE (slider.getWantsKeyboardFocus());
        // Every case resets the parameter to its default first, so cases do not build on one
        // another.
        mvtest::setParameter (processor, c.id, specOf (c.id).defaultValue);
        // keyPressed returns true when the slider handled the key itself.
        EXPECT_TRUE (slider.keyPressed (c.key));
        EXPECT_NEAR (mvtest::getParameter (processor, c.id), c.expected, 1.0e-5f);
    }

    // Undo and redo pass through a focused control to the editor.
    const juce::KeyPress undo ('z', juce::ModifierKeys::commandModifier, 0);
    // Command-modified keys, Command with up included, are refused by the controls (false) so they
    // travel on to the editor.
    EXPECT_FALSE (editor->mixKnob->slider.keyPressed (undo));
    EXPECT_FALSE (editor->mixKnob->slider.keyPressed (juce::KeyPress (up, juce::ModifierKeys::commandModifier, 0)));
    EXPECT_FALSE (editor->freezeModeCombo->box.keyPressed (undo));
    // Called through Component, the virtual entry point through which the framework delivers keys.
    EXPECT_FALSE (static_cast<juce::Component&> (editor->delayPingToggle).keyPressed (undo));
    const float before = mvtest::getParameter (processor, "outGain");
    // The editor handles Command+Z itself; the last recorded change is outGain's arrow-key step
    // above, so its value moves.
    EXPECT_TRUE (editor->keyPressed (undo));
    EXPECT_NE (mvtest::getParameter (processor, "outGain"), before) << "the last step undone";
    // Tab is left to the window, which moves the focus.
    EXPECT_FALSE (editor->keyPressed (juce::KeyPress (juce::KeyPress::tabKey)));
}

TEST_F (EditorTest, TabMovesThroughTheControlsInReadingOrder)
{
    auto& e = *editor;
    // Each knob, then its value box, which opens for typing when Tab reaches it.
    std::vector<juce::Component*> expected { &e.presetBox };
    // Each knob adds two stops: the slider, then its value box.
    auto addKnobs = [&expected] (std::initializer_list<Knob*> row) {
        for (auto* knob : row)
            expected.insert (expected.end(), { &knob->slider, &mvtest::valueBoxOf (knob->slider) });
    };
    addKnobs ({ e.mixKnob, e.positionKnob, e.sprayKnob, e.grainSizeKnob, e.densityKnob, e.pitchKnob, e.pitchSprayKnob,
                e.reverseKnob, e.spreadKnob, e.shimmerKnob, e.scanKnob });
    expected.insert (expected.end(),
                     { &e.freezeModeCombo->box, &e.grainShapeCombo->box, &e.scanSyncToggle, &e.scanRateCombo->box });
    addKnobs ({ e.crushBitsKnob, e.crushRateKnob, e.crushMixKnob, e.delayTimeKnob, e.delayFbKnob, e.delayToneKnob,
                e.delayModKnob, e.delayMixKnob });
    expected.insert (expected.end(), { &e.delaySyncToggle, &e.delayDivCombo->box, &e.delayPingToggle });
    addKnobs ({ e.revSizeKnob, e.revDecayKnob, e.revDampKnob, e.revPredelayKnob, e.revShimmerKnob, e.revMixKnob,
                e.outGainKnob });
    expected.insert (expected.end(), { &e.slotAButton, &e.slotBButton, &e.copyAToBButton, &e.copyBToAButton });
    const std::vector<juce::Component*> presetTools { &e.previousPresetButton, &e.nextPresetButton, &e.savePresetButton };
    expected.insert (expected.end(), presetTools.begin(), presetTools.end());

    // The traverser the editor builds for its own children, whose order Tab follows.
    const auto traverser = e.createKeyboardFocusTraverser();
    ASSERT_NE (traverser, nullptr);
    // The traverser's full list filtered to components that want keyboard focus, in its order.
    auto focusable = [&] {
        std::vector<juce::Component*> all;
        for (auto* c : traverser->getAllComponents (&e))
            if (c->getWantsKeyboardFocus())
                all.push_back (c);
        return all;
    };
    EXPECT_EQ (focusable(), expected) << "undo and redo are left out while they have nothing to do";

    // With a step to undo, undo is next after the copies; and redo once the step is undone.
    mvtest::dragKnob (e.mixKnob->slider, 20.0f);
    e.refreshStatus();
    // The history buttons come after the copy buttons and before the three library buttons, so
    // undo is inserted just before those.
    const auto history = expected.end() - (long) presetTools.size();
    expected.insert (history, &e.undoButton);
    EXPECT_EQ (focusable(), expected);
    ASSERT_TRUE (e.keyPressed (juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 0)));
    *(expected.end() - (long) presetTools.size() - 1) = &e.redoButton;
    // With the step undone there is nothing left to undo, so undo drops out and redo takes its
    // place.
    EXPECT_EQ (focusable(), expected);
    // 2 x 26 knob stops, 4 boxes, 3 switches, the preset box, 5 compare and history buttons and 3
    // library buttons make 68.
    EXPECT_EQ (expected.size(), 2u * 26u + 4u + 3u + 1u + 5u + 3u) << "every knob, box, switch and button once";

    // The layout takes the focus on a click on the background, and Tab passes over it.
    EXPECT_TRUE (e.layout.getWantsKeyboardFocus());
    // Tab from the layout goes to the preset box, which is also the default focus; going back from
    // it gives nullptr, leaving the wrap to the window.
    EXPECT_EQ (traverser->getNextComponent (&e.layout), &e.presetBox);
    EXPECT_EQ (traverser->getDefaultComponent (&e), &e.presetBox);
    // Each stop's next is the following entry of the expected order.
    for (size_t i = 0; i + 1 < expected.size(); ++i)
        EXPECT_EQ (traverser->getNextComponent (expected[i]), expected[i + 1]);
    EXPECT_EQ (traverser->getPreviousComponent (&e.presetBox), nullptr) << "the window wraps round";
}

TEST_F (EditorTest, TheValueBoxShowsThatItCanBeTyped)
{
    auto& slider = editor->sprayKnob->slider;
    auto& box = mvtest::valueBoxOf (slider);
    // At rest the value box edits on one click, shows the I-beam cursor and has a transparent
    // outline.
    EXPECT_TRUE (box.isEditableOnSingleClick());
    EXPECT_EQ (box.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::IBeamCursor));
    EXPECT_EQ (box.findColour (juce::Label::outlineColourId), juce::Colours::transparentBlack);

    // What the mouse over it does: the box is outlined in the accent colour, and clean again after.
    slider.highlightValueBox (true);
    // highlightValueBox (true) does what the mouse entering it does: the outline turns to the
    // accent colour at 60 % alpha.
    EXPECT_EQ (box.findColour (juce::Label::outlineColourId), kAccent.withAlpha (0.6f));
    const auto image = render (*editor);
    const auto onScreen = editor->getLocalArea (&box, box.getLocalBounds());
    // The render shows the outline is drawn: some pixel in the box's area on screen is within 8 of
    // accent at 60 % over the background.
    EXPECT_LE (closestDistanceIn (image, onScreen, kBg.overlaidWith (kAccent.withAlpha (0.6f))), 8);
    slider.highlightValueBox (false);
    EXPECT_EQ (box.findColour (juce::Label::outlineColourId), juce::Colours::transparentBlack);
}
