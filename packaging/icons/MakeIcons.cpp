// Draws the app's SVG icon into the PNG sizes an icon theme holds, with the framework's own SVG
// renderer, so that the build needs no other tool for it. The icon uses what that renderer draws:
// rectangles, circles and paths, filled or stroked in flat colours.
// Usage: mistvale_make_icons ICON.svg OUTPUT_DIR NAME SIZE... (writes OUTPUT_DIR/SIZExSIZE/apps/NAME.png)

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

namespace
{
int fail (const juce::String& message)
{
    std::cerr << "mistvale_make_icons: " << message << std::endl;
    return 1;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juce;

    if (argc < 5)
        return fail ("usage: mistvale_make_icons ICON.svg OUTPUT_DIR NAME SIZE...");

    const juce::File svgFile (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const juce::File outputDir (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));
    const juce::String name (argv[3]);

    const auto svg = juce::parseXML (svgFile);
    if (svg == nullptr || ! svg->hasTagName ("svg"))
        return fail ("can't read " + svgFile.getFullPathName() + " as SVG");

    // The picture is drawn from its viewBox, whatever size the file gives it.
    const auto viewBox = juce::StringArray::fromTokens (svg->getStringAttribute ("viewBox"), " ,", "");
    const auto viewWidth = viewBox.size() == 4 ? viewBox[2].getFloatValue() : 0.0f;
    const auto viewHeight = viewBox.size() == 4 ? viewBox[3].getFloatValue() : 0.0f;
    if (viewWidth <= 0.0f || viewHeight != viewWidth)
        return fail ("the icon needs a square viewBox");

    const auto drawable = juce::Drawable::createFromSVG (*svg);
    if (drawable == nullptr)
        return fail ("the SVG renderer can't draw " + svgFile.getFullPathName());

    for (int i = 4; i < argc; ++i)
    {
        const auto size = juce::String (argv[i]).getIntValue();
        if (size < 16 || size > 1024)
            return fail ("size " + juce::String (argv[i]) + " is not between 16 and 1024");

        juce::Image image (juce::Image::ARGB, size, size, true);
        {
            juce::Graphics g (image);
            drawable->draw (g, 1.0f, juce::AffineTransform::scale ((float) size / viewWidth));
        }

        const auto target = outputDir.getChildFile (juce::String (size) + "x" + juce::String (size))
                                .getChildFile ("apps")
                                .getChildFile (name + ".png");
        target.getParentDirectory().createDirectory();
        // Written beside the target and renamed, so that an interrupted build leaves no half a PNG.
        juce::TemporaryFile temporary (target);
        {
            juce::FileOutputStream stream (temporary.getFile());
            juce::PNGImageFormat png;
            if (! stream.openedOk() || ! png.writeImageToStream (image, stream))
                return fail ("can't write " + target.getFullPathName());
        }
        if (! temporary.overwriteTargetFileWithTemporary())
            return fail ("can't write " + target.getFullPathName());
    }
    return 0;
}
