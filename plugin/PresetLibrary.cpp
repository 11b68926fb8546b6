/*
 * Keeps the user's presets as files in a folder tree under one root, each folder level a category,
 * and reads, writes, renames and deletes them. scan() walks the tree depth first under one shared
 * ScanBudget, reads each preset file, records every file or folder it leaves out with a reason,
 * and sorts the result by category and name. Preset names are cleaned by storedPresetName() and
 * file names by safeFileName(); fileFor() maps a name to a file, trying numbered variants when
 * different names clean to the same stem. rename() and importStateFile() write through save(), so
 * its checks on name, depth and existing files hold for all three.
 */
#include "PresetLibrary.h"

#include "PluginProcessor.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

namespace mv
{

namespace
{
// Well inside the file system's 255 bytes, with room for a number and the extension.
constexpr size_t kMaxFileNameBytes = 200;
// fileFor() tries the plain stem, then "stem 2" up to "stem 100", before giving up.
constexpr int kMaxNumberedNames = 100;

juce::String quotedName (const juce::String& name)
{
    return juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x9c")) + name
           + juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x9d"));
}

// Counts C0 controls, DEL and the range 0x7f to 0x9f as control characters.
bool isControl (juce::juce_wchar c) { return c < 0x20 || (c >= 0x7f && c < 0xa0); }

// Whether the path is a folder itself, not a link to one (a linked folder could hold the folder
// that links to it).
bool isRealFolder (const juce::File& file)
{
    struct stat info {};
    // lstat reads a link itself rather than its target, so a symbolic link to a folder is not a
    // directory here and is never descended into.
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISDIR (info.st_mode);
}

bool hasPresetExtension (const juce::File& file)
{
    return file.getFileName().endsWithIgnoreCase (kPresetFileExtension);
}

// A category's folder names ("Pads/Dark" is two), empty ones left out.
juce::StringArray categoryParts (const juce::String& category)
{
    // " Pads // Dark " gives "Pads" and "Dark"; a category of only slashes gives no parts, meaning
    // the top folder.
    auto parts = juce::StringArray::fromTokens (category, "/", "");
    parts.trim();
    parts.removeEmptyStrings();
    return parts;
}

int categoryDepth (const juce::String& category) { return categoryParts (category).size(); }

// What a whole scan may still read; once a bound is reached the scan stops everywhere, saying so once.
struct ScanBudget
{
    // Preset files opened, failed reads included, across the whole scan.
    int filesRead = 0;
    // Every directory entry listed, hidden ones included.
    int entriesSeen = 0;
    bool spent = false;
};

void scanFolder (const juce::File& folder, const juce::String& category, int depth, PresetScan& scan, ScanBudget& budget)
{
    std::vector<juce::File> files, folders;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
    {
        const auto& file = entry.getFile();
        // Counted before the hidden-name check, so dot files use up the budget too; the folder
        // being listed is recorded once and the whole scan stops.
        if (++budget.entriesSeen > kMaxScanEntries)
        {
            scan.skipped.push_back ({ folder, "the library holds more than " + juce::String (kMaxScanEntries)
                                                  + " entries; the rest are not read" });
            budget.spent = true;
            break;
        }
        if (file.getFileName().startsWithChar ('.'))
            continue; // hidden, or a save in progress
        // Folders are gathered and entered only after this folder's files, so a folder's presets
        // are read before any of its subfolders'.
        if (isRealFolder (file))
            folders.push_back (file);
        else if (hasPresetExtension (file))
            files.push_back (file);
    }

    // In name order, so that which files a bound leaves out does not depend on the file system.
    const auto byName = [] (const juce::File& a, const juce::File& b) {
        return a.getFileName().compare (b.getFileName()) < 0;
    };
    std::sort (files.begin(), files.end(), byName);
    std::sort (folders.begin(), folders.end(), byName);

    for (const auto& file : files)
    {
        if (budget.spent)
            return;
        if (budget.filesRead >= kMaxPresetFiles)
        {
            // The first file over the bound is the one recorded; files that failed to read still
            // counted towards it.
            scan.skipped.push_back ({ file, "the library holds more than " + juce::String (kMaxPresetFiles)
                                                + " presets; the rest are not read" });
            budget.spent = true;
            return;
        }
        ++budget.filesRead;

        auto read = readPresetFile (file);
        if (! read.accepted())
        {
            // An unreadable file is left out with its reason and the scan goes on.
            scan.skipped.push_back ({ file, read.reason });
            continue;
        }
        scan.presets.push_back ({ file, category, std::move (read.preset), read.notes });
    }

    for (const auto& sub : folders)
    {
        if (budget.spent)
            return;
        // The root is depth 0; a subfolder at the limit is recorded and skipped, while each of its
        // siblings is still checked.
        if (depth >= kMaxCategoryDepth)
        {
            scan.skipped.push_back (
                { sub, "categories go at most " + juce::String (kMaxCategoryDepth) + " folders deep" });
            continue;
        }
        const auto name = sub.getFileName();
        // A folder Dark inside Pads gets the category "Pads/Dark".
        scanFolder (sub, category.isEmpty() ? name : category + "/" + name, depth + 1, scan, budget);
    }
}
} // namespace

juce::File defaultPresetFolder()
{
    // XDG_DATA_HOME counts only when it is an absolute path; otherwise the default folder is used.
    if (const char* dataHome = std::getenv ("XDG_DATA_HOME"); dataHome != nullptr && dataHome[0] == '/')
        return juce::File (juce::String (juce::CharPointer_UTF8 (dataHome))).getChildFile ("Mistvale").getChildFile ("Presets");
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share/Mistvale/Presets");
}

juce::String storedPresetName (const juce::String& name)
{
    juce::String stored;
    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
        stored << (isControl (*p) ? juce::juce_wchar (' ') : *p);
    return stored.trim();
}

juce::String safeFileName (const juce::String& name)
{
    juce::String safe;
    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        const auto kept = isControl (c) || c == '/' || c == '\\' ? juce::juce_wchar ('_') : c;
        // Cut by bytes, not characters: a name in another script takes up to four bytes a character.
        if (safe.getNumBytesAsUTF8() + juce::CharPointer_UTF8::getBytesRequiredFor (kept) > kMaxFileNameBytes)
            break;
        safe << kept;
    }
    safe = safe.trim();
    // The scan passes over names starting with a dot, so each leading dot becomes an underscore:
    // "..x" becomes "__x".
    while (safe.startsWithChar ('.'))
        safe = "_" + safe.substring (1);
    return safe.isEmpty() ? juce::String ("Preset") : safe;
}

juce::String UserPreset::path() const { return category.isEmpty() ? preset.name : category + "/" + preset.name; }

const UserPreset* PresetScan::find (const juce::String& nameOrPath) const
{
    // Two passes: an exact match anywhere wins over a case-insensitive one, and within a pass a
    // full category path wins over a bare name; ties go to the first in scan order.
    for (const bool ignoreCase : { false, true })
    {
        const auto same = [&] (const juce::String& text) {
            return ignoreCase ? text.equalsIgnoreCase (nameOrPath) : text == nameOrPath;
        };
        for (const auto& entry : presets)
            if (same (entry.path()))
                return &entry;
        for (const auto& entry : presets)
            if (same (entry.preset.name))
                return &entry;
    }
    return nullptr;
}

PresetLibrary::PresetLibrary (juce::File folder) : root (std::move (folder)) {}

PresetScan PresetLibrary::scan() const
{
    PresetScan result;
    ScanBudget budget;
    if (isRealFolder (root))
        scanFolder (root, {}, 0, result, budget);

    // By category, then name; two of the same name (in two files) by file name.
    std::sort (result.presets.begin(), result.presets.end(), [] (const UserPreset& a, const UserPreset& b) {
        if (a.category != b.category)
            return a.category.compareNatural (b.category) < 0;
        if (const int byName = a.preset.name.compareNatural (b.preset.name); byName != 0)
            return byName < 0;
        return a.file.getFullPathName() < b.file.getFullPathName();
    });
    return result;
}

juce::File PresetLibrary::categoryFolder (const juce::String& category) const
{
    auto folder = root;
    // Each part is cleaned on its own, so a part ".." becomes "__" and a slash only ever separates
    // levels.
    for (const auto& part : categoryParts (category))
        folder = folder.getChildFile (safeFileName (part));
    return folder;
}

// isAChildOf holds at any depth below the root.
bool PresetLibrary::holds (const juce::File& file) const { return file.isAChildOf (root) && hasPresetExtension (file); }

juce::File PresetLibrary::fileFor (const juce::String& name, const juce::String& category) const
{
    const auto stored = storedPresetName (name);
    const auto folder = categoryFolder (category);
    const auto stem = safeFileName (stored);

    juce::File firstFree;
    // An existing file is taken only when it reads and stores exactly the cleaned name; else the
    // first free slot is used. "A/B" and "A\B" both give stem "A_B", so the second is saved as
    // "A_B 2" and each lookup finds its own file.
    for (int n = 1; n <= kMaxNumberedNames; ++n)
    {
        const auto file = folder.getChildFile ((n == 1 ? stem : stem + " " + juce::String (n)) + kPresetFileExtension);
        if (! file.exists())
        {
            if (firstFree == juce::File())
                firstFree = file;
            continue;
        }
        if (const auto read = readPresetFile (file); read.accepted() && read.preset.name == stored)
            return file;
    }
    // Empty when all numbered slots exist and none holds this name.
    return firstFree;
}

bool PresetLibrary::contains (const juce::String& name, const juce::String& category) const
{
    const auto file = fileFor (name, category);
    // existsAsFile tells a matched file from a free slot.
    return file != juce::File() && file.existsAsFile();
}

juce::Result PresetLibrary::save (const PresetData& preset, const juce::String& category, bool overwrite,
                                  juce::File* written) const
{
    PresetData stored = preset;
    stored.name = storedPresetName (preset.name);
    if (stored.name.isEmpty())
        return juce::Result::fail ("A preset needs a name.");

    if (categoryDepth (category) > kMaxCategoryDepth)
        return juce::Result::fail ("Categories nest at most " + juce::String (kMaxCategoryDepth) + " deep.");

    const auto folder = categoryFolder (category);
    // Missing category folders are made first, since the file chosen next lies inside them.
    if (! folder.isDirectory() && folder.createDirectory().failed())
        return juce::Result::fail ("The preset folder " + quotedName (folder.getFullPathName()) + " could not be made.");

    const auto file = fileFor (stored.name, category);
    if (file == juce::File())
        return juce::Result::fail ("There are too many presets named like " + quotedName (stored.name) + ".");
    // With overwrite, the existing file of this name is written over in place.
    if (file.exists() && ! overwrite)
        return juce::Result::fail ("A preset named " + quotedName (stored.name) + " already exists.");

    const auto result = writePresetFile (stored, file);
    // written is set only on success, so callers can rely on it naming the file just written.
    if (result.wasOk() && written != nullptr)
        *written = file;
    return result;
}

juce::Result PresetLibrary::rename (const juce::File& presetFile, const juce::String& newName, juce::File* written) const
{
    if (! holds (presetFile))
        return juce::Result::fail (quotedName (presetFile.getFullPathName()) + " is not in the preset folder.");

    auto read = readPresetFile (presetFile);
    if (! read.accepted())
        return juce::Result::fail (quotedName (presetFile.getFileName()) + " can't be read: " + read.reason);

    // A file directly in the root gives ".", turned into the empty category below.
    const auto category = presetFile.getParentDirectory().getRelativePathFrom (root);
    const auto name = storedPresetName (newName);
    // An unchanged cleaned name succeeds without writing and leaves written untouched.
    if (name == read.preset.name)
        return juce::Result::ok();

    read.preset.name = name;
    juce::File target;
    // Saved without overwrite, so renaming onto a name the category already holds fails and the
    // old file stays.
    if (const auto saved = save (read.preset, category == "." ? juce::String() : category, false, &target);
        saved.failed())
        return saved;
    if (written != nullptr)
        *written = target;
    // The old file is deleted only after the new one is written, so a failed write loses nothing
    // and a failed delete leaves both and says so.
    return target == presetFile || presetFile.deleteFile()
               ? juce::Result::ok()
               : juce::Result::fail ("The preset was saved as " + quotedName (name) + ", but "
                                     + quotedName (presetFile.getFileName()) + " could not be deleted.");
}

juce::Result PresetLibrary::remove (const juce::File& presetFile) const
{
    // Refuses anything outside the root, without the preset extension, or not an existing file.
    if (! holds (presetFile) || ! presetFile.existsAsFile())
        return juce::Result::fail (quotedName (presetFile.getFullPathName()) + " is not a preset of the library.");
    return presetFile.deleteFile()
               ? juce::Result::ok()
               : juce::Result::fail (quotedName (presetFile.getFileName()) + " could not be deleted.");
}

juce::Result PresetLibrary::importStateFile (const juce::File& stateFile, const juce::String& name,
                                             const juce::String& category, bool overwrite, juce::File* written) const
{
    // The processor's own reader makes of the state what a load would.
    MistvaleProcessor processor;
    // A processor made just for this import loads the state, and its parameters then hold the
    // values to save.
    if (const auto loaded = loadStateFile (processor, stateFile); loaded.failed())
        return loaded;
    // save() cleans the name and checks category depth and existing files, as for any other
    // preset.
    return save ({ name, presetValues (processor.parameters) }, category, overwrite, written);
}

} // namespace mv
