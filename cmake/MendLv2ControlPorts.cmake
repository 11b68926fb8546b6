# Writes a copy of JUCE's LV2 wrapper (SOURCE, juce_LV2_Client.cpp) to OUTPUT in which every parameter
# is also an LV2 control input port. Debian's JUCE 7.0.5 publishes parameters only as patch:writable
# properties. Hosts such as Ardour 7 keep a property's value on their own side: it reads 0 until the
# host sets it, is not saved with the session, and the plug-in's own patch:Set messages are taken for
# file paths only, so hosts show wrong values and automation starts from them. Control ports are the
# values every LV2 host reads, sets, automates and saves.
# The copy
# - describes one control input port per parameter after the wrapper's own ports (symbol = the
#   parameter's ID, its name, default and range in the plug-in's own units as the properties have
#   them; a switch is toggled, a choice an enumeration of its items with their real values, a whole
#   number an integer) and no longer lists the properties as writable or readable, so that a host
#   shows each parameter once; the plug-in still takes patch:Set messages;
# - connects those ports, and at the start of each block gives the plug-in the value of every port
#   that differs from the value last seen there, as the wrapper does for patch:Set. The values last
#   seen start at the declared defaults (written in full precision), so a state the host restores
#   without setting ports stays; a difference of a millionth, as a host's text round trip of a port
#   value gives, is no change;
# - lets the editor tell the host about the changes it makes, by writing the parameter's port as LV2
#   UIs do, so that the host's control follows.
# Nothing in run() allocates, locks or logs beyond what the wrapper's patch:Set path already does.
# Each mended text must be there exactly once: a JUCE without it stops the build, so that an upgrade
# is looked at rather than the mend silently skipped.
# Run as: cmake -DSOURCE=... -DOUTPUT=... -P MendLv2ControlPorts.cmake

include("${CMAKE_CURRENT_LIST_DIR}/MendText.cmake")

set(what "LV2 control-port mend")
set(hint "Check whether this JUCE's LV2 wrapper still publishes parameters as properties only, then update or drop the mend in cmake/.")
mistvale_read_source("${what}")

# The parameter ports are numbered after the wrapper's last own port (enabled).
mistvale_mend_once("${what}"
"    int getPortIndexFor (PortKind p) const noexcept { return getMaxAudioPortIndex() + (int) p; }\n"
"    int getPortIndexFor (PortKind p) const noexcept { return getMaxAudioPortIndex() + (int) p; }

    int getPortIndexForParameter (int parameterIndex) const noexcept
    {
        return getPortIndexFor (PortKind::enabledInput) + 1 + parameterIndex;
    }
"
"${hint}")

# A port's value reaches the parameter as a patch:Set value does.
mistvale_mend_once("${what}"
"    struct Options\n    {\n        bool parameterValue, gestureBegin, gestureEnd;\n"
"    size_t getNumParameters() const noexcept { return indexToUridMap.size(); }

    void setValueFromPort (size_t parameterIndex, float value) noexcept
    {
        if (parameterIndex < indexToUridMap.size())
            setValueFromHost (indexToUridMap[parameterIndex], value);
    }

    // What the description declares as each port's default, in the plug-in's own units.
    static float getPortDefault (const AudioProcessorParameter& param)
    {
        if (auto* rangedParam = dynamic_cast<const RangedAudioParameter*> (&param))
            return rangedParam->convertFrom0to1 (rangedParam->getDefaultValue());

        return param.getDefaultValue();
    }

    // The parameter's value as its port carries it, in the plug-in's own units.
    float getPortValue (size_t parameterIndex) const
    {
        auto* param = legacyParameters.getParamForIndex ((int) parameterIndex);

        if (auto* rangedParam = dynamic_cast<const RangedAudioParameter*> (param))
            return rangedParam->convertFrom0to1 (rangedParam->getValue());

        return param != nullptr ? param->getValue() : 0.0f;
    }

    std::vector<float> getPortDefaults() const
    {
        std::vector<float> result;

        for (auto* param : legacyParameters)
            result.push_back (getPortDefault (*param));

        return result;
    }

    struct Options\n    {\n        bool parameterValue, gestureBegin, gestureEnd;\n"
"${hint}")

mistvale_mend_once("${what}"
"    void connect (uint32_t port, void* data)\n    {\n        ports.connect ((int) port, data);\n    }\n"
"    void connect (uint32_t port, void* data)
    {
        const auto parameterIndex = (size_t) ((int) port - ports.indices.getPortIndexForParameter (0));

        if ((int) port >= ports.indices.getPortIndexForParameter (0) && parameterIndex < parameterPorts.size())
            parameterPorts[parameterIndex] = static_cast<const float*> (data);
        else
            ports.connect ((int) port, data);
    }
"
"${hint}")

mistvale_mend_once("${what}"
"        ports.forEachInputEvent ([&] (const LV2_Atom_Event* event)\n"
"        for (size_t i = 0; i < parameterPorts.size(); ++i)
        {
            if (parameterPorts[i] == nullptr)
                continue;

            const auto value = *parameterPorts[i];

            // Hosts may pass a value through text (a saved state) and give it back a step of the
            // float off: that is no change, and must not override the plug-in's restored state.
            if (std::isfinite (value) && ! isSamePortValue (value, lastPortValues[i]))
            {
                lastPortValues[i] = value;
                parameters.setValueFromPort (i, value);
            }
        }

        ports.forEachInputEvent ([&] (const LV2_Atom_Event* event)\n"
"${hint}")

mistvale_mend_once("${what}"
"    std::unique_ptr<AudioProcessorEditor> createEditor()\n"
"    size_t getNumParameters() const noexcept { return parameterPorts.size(); }

    uint32_t getParameterPortIndex (size_t parameterIndex) const noexcept
    {
        return (uint32_t) ports.indices.getPortIndexForParameter ((int) parameterIndex);
    }

    float getParameterPortValue (size_t parameterIndex) const { return parameters.getPortValue (parameterIndex); }

    // Values that differ by no more than this are the same to a port (see run()).
    static bool isSamePortValue (float a, float b) noexcept
    {
        return std::abs (a - b) <= 1.0e-6f * jmax (1.0f, std::abs (b));
    }

    std::unique_ptr<AudioProcessorEditor> createEditor()\n"
"${hint}")

mistvale_mend_once("${what}"
"    std::atomic<bool> shouldSendStateChange { false };\n"
"    std::atomic<bool> shouldSendStateChange { false };
    std::vector<const float*> parameterPorts = std::vector<const float*> (parameters.getNumParameters(), nullptr);
    std::vector<float> lastPortValues = parameters.getPortDefaults();
"
"${hint}")

# The editor tells the host when it changes a parameter, through the parameter's port as LV2 UIs do
# (JUCE 7.0.5's UI ignores port events and never writes a port, so the host's control would keep the
# old value). Each tick it writes the value of every parameter that changed in the plug-in and differs
# from what the host's port last held (from the host's port events or its own writes); a change that
# came from the port itself therefore goes back to the host at most once, with the value it has.
mistvale_mend_once("${what}"
"                      private ComponentListener\n{\n"
"                      private ComponentListener,
                      private Timer
{
"
"${hint}")

mistvale_mend_once("${what}"
"        editor->setScaleFactor (getScaleFactor());\n        requestResize();\n    }\n\n    ~LV2UIInstance() override\n    {\n"
"        editor->setScaleFactor (getScaleFactor());
        requestResize();

        for (size_t i = 0; i < plugin->getNumParameters(); ++i)
            hostPortValues.push_back (plugin->getParameterPortValue (i));

        pluginValues = hostPortValues;
        startTimerHz (30);
    }

    ~LV2UIInstance() override
    {
        stopTimer();
"
"${hint}")

mistvale_mend_once("${what}"
"    void portEvent (uint32_t, uint32_t, uint32_t, const void*) {}\n"
"    void portEvent (uint32_t portIndex, uint32_t bufferSize, uint32_t format, const void* buffer)
    {
        const auto parameterIndex = (size_t) portIndex - (size_t) plugin->getParameterPortIndex (0);

        if (format == 0 && bufferSize == sizeof (float) && portIndex >= plugin->getParameterPortIndex (0)
            && parameterIndex < hostPortValues.size())
        {
            hostPortValues[parameterIndex] = readUnaligned<float> (buffer);
        }
    }

    void timerCallback() override
    {
        for (size_t i = 0; i < pluginValues.size(); ++i)
        {
            auto value = plugin->getParameterPortValue (i);

            if (value == pluginValues[i])
                continue;

            pluginValues[i] = value;

            if (! LV2PluginInstance::isSamePortValue (value, hostPortValues[i]))
            {
                hostPortValues[i] = value;
                write (plugin->getParameterPortIndex (i), sizeof (float), 0, &value);
            }
        }
    }
"
"${hint}")

mistvale_mend_once("${what}"
"    bool hostRequestedResize = false;\n"
"    bool hostRequestedResize = false;
    std::vector<float> hostPortValues, pluginValues;
"
"${hint}")

# The description: no writable or readable properties, one control port per parameter.
mistvale_mend_once("${what}"
"        if (legacyParameters.size() != 0)
        {
            for (const auto header : { \"writable\", \"readable\" })
            {
                os << \"\\tpatch:\" << header;

                bool isFirst = true;

                for (const auto* param : legacyParameters)
                {
                    os << (isFirst ? \"\" : \" ,\") << \"\\n\\t\\tplug:\" << ParameterStorage::getIri (*param);
                    isFirst = false;
                }

                os << \" ;\\n\";
            }
        }
"
""
"${hint}")

mistvale_mend_once("${what}"
"              \"\\t] ;\\n\"
              \"\\topts:supportedOption\\n\""
"              \"\\t]\";

        writeParameterPorts (os, legacyParameters, indices);

        os << \" ;\\n\"
              \"\\topts:supportedOption\\n\""
"${hint}")

mistvale_mend_once("${what}"
"    static Result writeDspTtl (AudioProcessor& proc, const File& libraryPath)\n"
"    // A port symbol is a C identifier: the parameter's ID with anything else replaced by '_'.
    static String getPortSymbol (const AudioProcessorParameter& param)
    {
        const String allowed (\"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789\");
        String symbol;

        for (const auto character : LegacyAudioParameter::getParamID (&param, false))
            symbol << String::charToString (allowed.containsChar (character) ? character : (juce_wchar) '_');

        return symbol.isEmpty() || CharacterFunctions::isDigit (symbol[0]) ? \"_\" + symbol : symbol;
    }

    // A float in as many digits as give it back exactly: a host that leaves a port at its default
    // then holds the very value the plug-in starts from.
    static String getExactText (float value)
    {
        char text[32] {};
        std::snprintf (text, sizeof (text), \"%.9g\", (double) value);
        return text;
    }

    // Continues the port list with one control input port per parameter (\" , [ ... ]\" each).
    static void writeParameterPorts (OutputStream& os, const LegacyAudioParametersWrapper& parameters, const PortIndices& indices)
    {
        for (const auto* param : parameters)
        {
            const auto* rangedParam = dynamic_cast<const RangedAudioParameter*> (param);
            const auto minimum = rangedParam != nullptr ? rangedParam->getNormalisableRange().start : 0.0f;
            const auto maximum = rangedParam != nullptr ? rangedParam->getNormalisableRange().end : 1.0f;
            const auto isChoice = dynamic_cast<const AudioParameterChoice*> (param) != nullptr;
            const auto isInteger = isChoice || dynamic_cast<const AudioParameterInt*> (param) != nullptr;

            os << \" , [\\n\"
                  \"\\t\\ta lv2:InputPort , lv2:ControlPort ;\\n\"
                  \"\\t\\tlv2:index \" << indices.getPortIndexForParameter (param->getParameterIndex()) << \" ;\\n\"
                  \"\\t\\tlv2:symbol \\\"\" << getPortSymbol (*param) << \"\\\" ;\\n\"
                  \"\\t\\tlv2:name \\\"\" << param->getName (1024) << \"\\\" ;\\n\"
                  \"\\t\\tlv2:default \" << getExactText (ParameterStorage::getPortDefault (*param)) << \" ;\\n\"
                  \"\\t\\tlv2:minimum \" << getExactText (minimum) << \" ;\\n\"
                  \"\\t\\tlv2:maximum \" << getExactText (maximum) << \" ;\\n\";

            if (param->isBoolean())
                os << \"\\t\\tlv2:portProperty lv2:toggled ;\\n\";
            else if (isChoice)
                os << \"\\t\\tlv2:portProperty lv2:integer , lv2:enumeration ;\\n\";
            else if (isInteger)
                os << \"\\t\\tlv2:portProperty lv2:integer ;\\n\";

            // A switch's and a choice's items, each with its real value (the item's index for a choice).
            const auto numItems = param->getNumSteps();

            if ((param->isBoolean() || isChoice) && 2 <= numItems && numItems < 1000)
            {
                for (int i = 0; i < numItems; ++i)
                {
                    const auto position = (float) i / (float) (numItems - 1);
                    os << (i == 0 ? \"\\t\\tlv2:scalePoint [\\n\" : \" , [\\n\")
                       << \"\\t\\t\\trdfs:label \\\"\" << param->getText (position, 1024) << \"\\\" ;\\n\"
                          \"\\t\\t\\trdf:value \" << getExactText (minimum + (float) i * (maximum - minimum) / (float) (numItems - 1)) << \" ;\\n\"
                          \"\\t\\t]\";
                }

                os << \" ;\\n\";
            }

            os << \"\\t]\";
        }
    }

    static Result writeDspTtl (AudioProcessor& proc, const File& libraryPath)\n"
"${hint}")

mistvale_write_output()
