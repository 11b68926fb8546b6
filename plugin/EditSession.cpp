/*
 * Records the player's gestures, A/B actions and preset loads as steps in a juce::UndoManager,
 * each step holding only the parameters it changed, with their values before and after. An edit
 * runs beginEdit, then endEdit, which compares the value kept at the start with the current one
 * and records a step. switchTo, copy and loadPreset work out the changes to a target snapshot with
 * changesTo and record them together with the comparison state before and after. Performing or
 * undoing a step calls apply and restores the stored comparison, while lastNudged and
 * firstNudgeValue carry a row of nudges from one endEdit to the next.
 */
#include "EditSession.h"

#include "ControlHelp.h"

namespace mv
{

namespace
{
const juce::String kArrow { juce::CharPointer_UTF8 (" \xe2\x86\x92 ") };

// Any slot other than a reads as "B".
juce::String letter (EditSession::Slot slot) { return slot == EditSession::Slot::a ? "A" : "B"; }
} // namespace

// One undo step: the parameters it changed, each with its value before and after, and for an A/B
// action or a preset the comparison's state before and after.
class EditSession::Step : public juce::UndoableAction
{
public:
    // Plain edits pass no comparison states, so performing or undoing them leaves the A/B state as
    // it is.
    Step (EditSession& owner, std::vector<Change> changed, std::optional<Comparison> comparisonBefore,
          std::optional<Comparison> comparisonAfter, bool isNudge)
        : session (owner),
          changes (std::move (changed)),
          before (std::move (comparisonBefore)),
          after (std::move (comparisonAfter)),
          nudge (isNudge)
    {
    }

    bool perform() override
    {
        // history.perform runs this at once; for an edit step the parameter already holds its
        // after value, so apply skips it and only comparison steps move parameters here.
        session.apply (changes, true);
        if (after)
            session.comparison = *after;
        return true;
    }

    bool undo() override
    {
        // Only the listed parameters go back; any other parameter keeps whatever value automation
        // has given it since.
        session.apply (changes, false);
        if (before)
            session.comparison = *before;
        return true;
    }

    // Every step counts as one, so the history keeps exactly kHistorySteps of them.
    int getSizeInUnits() override { return 1; }

    // Nudges of one parameter in a row become one step, from the first one's value to the last's.
    juce::UndoableAction* createCoalescedAction (juce::UndoableAction* next) override
    {
        // Returning null keeps the two steps apart. They merge only when both are nudges of one
        // and the same single parameter; the merged step runs from this step's before to the later
        // one's after, e.g. 0.2 to 0.3 then 0.3 to 0.4 becomes 0.2 to 0.4.
        const auto* later = dynamic_cast<const Step*> (next);
        if (later == nullptr || ! nudge || ! later->nudge || changes.size() != 1 || later->changes.size() != 1
            || changes[0].index != later->changes[0].index)
            return nullptr;
        return new Step (session, { { changes[0].index, changes[0].before, later->changes[0].after } }, std::nullopt,
                         std::nullopt, true);
    }

private:
    EditSession& session;
    const std::vector<Change> changes;
    const std::optional<Comparison> before, after;
    const bool nudge;
};

// Snapshots compare exactly, float by float.
bool EditSession::Comparison::operator== (const Comparison& that) const
{
    return active == that.active && other == that.other && live.name == that.live.name && live.key == that.live.key
           && live.sound == that.live.sound && otherMark.name == that.otherMark.name
           && otherMark.key == that.otherMark.key && otherMark.sound == that.otherMark.sound;
}

//==============================================================================
EditSession::EditSession (juce::AudioProcessorValueTreeState& parametersToEdit) : parameters (parametersToEdit)
{
    for (const auto& spec : parameterTable())
    {
        // Pointers are cached by table index; the assertion expects every table entry to name a
        // registered parameter.
        ranged[(size_t) spec.index] = parameters.getParameter (spec.id);
        values[(size_t) spec.index] = parameters.getRawParameterValue (spec.id);
        jassert (ranged[(size_t) spec.index] != nullptr && values[(size_t) spec.index] != nullptr);
    }

    // With each step sized 1 unit, this caps the history at kHistorySteps steps.
    history.setMaxNumberOfStoredUnits (kHistorySteps, kHistorySteps);

    for (const auto& preset : presets())
    {
        // Factory entries get no category and no file, so their key() is their name.
        PresetEntry entry { preset.name, {}, {}, {} };
        for (const auto& [id, value] : preset.values)
            entry.values.emplace_back (id, value);
        entries.push_back (std::move (entry));
    }
    // Library entries begin at this index; setLibraryPresets cuts the list back to it.
    numFactoryPresets = (int) entries.size();
}

EditSession::~EditSession() = default;

float EditSession::valueOf (int index) const { return values[(size_t) index]->load(); }

ParameterSnapshot EditSession::currentSound() const
{
    ParameterSnapshot sound {};
    for (int i = 0; i < kNumParameters; ++i)
        sound[(size_t) i] = valueOf (i);
    return sound;
}

// A parameter already at its target is skipped, so the host is sent no empty gesture.
void EditSession::apply (const std::vector<Change>& changes, bool after)
{
    for (const auto& change : changes)
    {
        const float target = after ? change.after : change.before;
        if (valueOf (change.index) == target)
            continue;
        auto* parameter = ranged[(size_t) change.index];
        parameter->beginChangeGesture();
        // The host is given the normalised value, converted from the parameter's own units.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (target));
        parameter->endChangeGesture();
    }
}

// Only parameters whose value differs exactly from the target are listed.
std::vector<EditSession::Change> EditSession::changesTo (const ParameterSnapshot& target) const
{
    std::vector<Change> changes;
    for (int i = 0; i < kNumParameters; ++i)
        if (const float now = valueOf (i); now != target[(size_t) i])
            changes.push_back ({ i, now, target[(size_t) i] });
    return changes;
}

// When the step is joined to the previous one, no new transaction is opened, so the history can
// coalesce it with the step before.
void EditSession::record (std::unique_ptr<Step> step, const juce::String& name, bool joinPrevious)
{
    if (! joinPrevious)
        history.beginNewTransaction();
    history.perform (step.release(), name);
}

//==============================================================================
void EditSession::beginEdit (ParameterIndex index)
{
    // Only the first begin of a gesture stores the starting value; later begins before the end
    // leave it alone.
    auto& open = openEdits[(size_t) index];
    if (! open)
        open = valueOf ((int) index);
}

void EditSession::endEdit (ParameterIndex index, bool nudge)
{
    const int i = (int) index;
    auto& open = openEdits[(size_t) i];
    // An end with no matching begin records nothing.
    if (! open)
        return;
    const float before = *open;
    open.reset();

    const float after = valueOf (i);
    // An unchanged value records nothing and leaves lastNudged as it was, so the row of nudges is
    // not broken.
    if (before == after)
        return;

    // A nudge joins the previous step only if that step was a nudge of this same parameter. The
    // step's name starts from the row's first value, e.g. nudges 10 to 11 and then 11 to 12 are
    // named from 10 to 12.
    const bool join = nudge && lastNudged == i;
    if (! join)
        firstNudgeValue = before;
    const auto& spec = parameterSpec (index);
    const auto name = juce::String (spec.name) + ": " + describeValue (spec, join ? firstNudgeValue : before) + kArrow
                      + describeValue (spec, after);
    record (std::make_unique<Step> (*this, std::vector<Change> { { i, before, after } }, std::nullopt, std::nullopt,
                                    nudge),
            name, join);
    // Any other kind of edit ends the row of nudges.
    lastNudged = nudge ? i : -1;
}

bool EditSession::undo()
{
    // After an undo or a redo, the next nudge starts a step of its own instead of joining one
    // across the history.
    lastNudged = -1;
    return history.undo();
}

bool EditSession::redo()
{
    lastNudged = -1;
    return history.redo();
}

//==============================================================================
ParameterSnapshot EditSession::otherSound() const { return comparison.other.value_or (currentSound()); }

void EditSession::recordComparison (std::vector<Change> changes, const Comparison& after, const juce::String& name)
{
    // Comparison steps always start a new transaction and are never nudges, so they never merge
    // with another step.
    record (std::make_unique<Step> (*this, std::move (changes), comparison, after, false), name, false);
    lastNudged = -1;
}

void EditSession::switchTo (Slot slot)
{
    if (slot == comparison.active)
        return;

    // The current sound becomes the other slot's sound. The preset marks swap, but before the
    // first A/B action the active mark stays, since both slots share one sound. The parameters
    // then move to the other slot's sound, which on the first switch means no change.
    auto after = comparison;
    after.active = slot;
    after.other = currentSound();
    after.live = comparison.other ? comparison.otherMark : comparison.live;
    after.otherMark = comparison.live;
    recordComparison (changesTo (otherSound()), after, "Switch to " + letter (slot));
}

void EditSession::copy (Slot from, Slot to)
{
    // Before the first A/B action both slots hold the same sound: there is nothing to copy.
    if (from == to || ! comparison.other)
        return;

    auto after = comparison;
    std::vector<Change> changes;
    // Copying onto the active slot moves the parameters to the other sound and takes its mark.
    // Copying onto the inactive slot only stores the current sound and mark there.
    if (to == comparison.active)
    {
        changes = changesTo (*comparison.other);
        after.live = comparison.otherMark;
    }
    else
    {
        after.other = currentSound();
        after.otherMark = comparison.live;
    }

    // A copy that changes neither the parameters nor the comparison records no step.
    if (changes.empty() && after == comparison)
        return;
    recordComparison (std::move (changes), after, "Copy " + letter (from) + " to " + letter (to));
}

//==============================================================================
void EditSession::setLibraryPresets (const std::vector<PresetEntry>& libraryEntries)
{
    // Earlier library entries are dropped and the new ones are appended after the factory presets.
    entries.resize ((size_t) numFactoryPresets);
    entries.insert (entries.end(), libraryEntries.begin(), libraryEntries.end());
    ++listVersion;
}

void EditSession::loadPreset (int entry)
{
    if (entry < 0 || entry >= (int) entries.size())
        return;

    // The sound the preset gives: its values, as the parameters hold them, over the current ones.
    auto target = currentSound();
    for (const auto& [id, value] : entries[(size_t) entry].values)
        if (const int i = findParameter (id.toStdString()); i >= 0)
        {
            auto* parameter = ranged[(size_t) i];
            // The value goes through the normalised form and back, so the target equals what the
            // parameter will hold. Without this, changesTo and differsFromLoadedPreset would see a
            // difference that does not exist. Ids that match no parameter are skipped.
            target[(size_t) i] = parameter->convertFrom0to1 (parameter->convertTo0to1 (value));
        }

    auto after = comparison;
    after.live = { entries[(size_t) entry].name, entries[(size_t) entry].key(), target };
    auto changes = changesTo (target);
    // Reloading the preset already loaded, with the same sound and the same marks, records
    // nothing.
    if (changes.empty() && after == comparison)
        return;
    recordComparison (std::move (changes), after, "Load " + entries[(size_t) entry].name);
}

int EditSession::loadedEntry() const
{
    // The entry is found by its key and not by its index, because the indices shift when the
    // library list changes.
    if (comparison.live.key.isEmpty())
        return -1;
    for (int i = 0; i < (int) entries.size(); ++i)
        if (entries[(size_t) i].key() == comparison.live.key)
            return i;
    return -1;
}

void EditSession::markLoaded (int entry)
{
    if (entry < 0 || entry >= (int) entries.size())
        return;
    // This changes the comparison outside the history, so undoing an earlier comparison step puts
    // back the mark that step stored.
    comparison.live = { entries[(size_t) entry].name, entries[(size_t) entry].key(), currentSound() };
}

bool EditSession::differsFromLoadedPreset() const
{
    // With no preset loaded the name is empty and the answer is false.
    return comparison.live.name.isNotEmpty() && currentSound() != comparison.live.sound;
}

} // namespace mv
