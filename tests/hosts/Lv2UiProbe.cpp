// Hosts the built LV2 and its editor as a minimal LV2 host does (needs an X display), to check that
// the host's control follows changes made inside the plug-in: the editor must write the parameter's
// new value to its control port, once, and must not write back a value the host gave it.
//
//   lv2-ui-probe LIBRARY PLUGIN_URI PORT_INDEX SYMBOL DEFAULT
//
// PORT_INDEX is the control port of the parameter SYMBOL, whose default is DEFAULT. A change inside
// the plug-in is made with a patch:Set message, as the editor's own changes never pass the port.
// Prints what happened and exits with 0 when every check holds.

#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace
{
std::vector<std::string> uris;

LV2_URID mapUri (LV2_URID_Map_Handle, const char* uri)
{
    for (size_t i = 0; i < uris.size(); ++i)
        if (uris[i] == uri)
            return (LV2_URID) (i + 1);
    uris.emplace_back (uri);
    return (LV2_URID) uris.size();
}

struct Write
{
    uint32_t port;
    float value;
};

std::vector<Write> writes;

void writeFromUi (LV2UI_Controller, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer)
{
    if (protocol == 0 && size == sizeof (float))
    {
        float value;
        std::memcpy (&value, buffer, sizeof (value));
        writes.push_back ({ port, value });
    }
}

int failures = 0;

// As GUI toolkits do: an X error (JUCE asks for properties a display without a window manager lacks)
// is no reason to stop.
int ignoreXError (Display*, XErrorEvent*) { return 0; }

void check (bool condition, const std::string& what)
{
    std::cout << (condition ? "ok:   " : "FAIL: ") << what << std::endl;
    failures += condition ? 0 : 1;
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 6)
    {
        std::cerr << "usage: lv2-ui-probe LIBRARY PLUGIN_URI PORT_INDEX SYMBOL DEFAULT" << std::endl;
        return 2;
    }
    const std::string library = argv[1], pluginUri = argv[2], symbol = argv[4];
    const auto port = (uint32_t) std::atoi (argv[3]);
    const auto defaultValue = std::strtof (argv[5], nullptr);

    void* lib = dlopen (library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr)
    {
        std::cerr << "can't load " << library << ": " << dlerror() << std::endl;
        return 1;
    }
    const auto pluginEntry = (LV2_Descriptor_Function) dlsym (lib, "lv2_descriptor");
    const auto uiEntry = (LV2UI_DescriptorFunction) dlsym (lib, "lv2ui_descriptor");
    const auto* plugin = pluginEntry != nullptr ? pluginEntry (0) : nullptr;
    const auto* ui = uiEntry != nullptr ? uiEntry (0) : nullptr;
    if (plugin == nullptr || ui == nullptr)
    {
        std::cerr << "no plug-in or no UI in " << library << std::endl;
        return 1;
    }

    XSetErrorHandler (ignoreXError);
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
    {
        std::cerr << "no X display" << std::endl;
        return 1;
    }
    const Window parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 900, 800, 0, 0, 0);
    XMapWindow (display, parent);
    XFlush (display);

    LV2_URID_Map map { nullptr, mapUri };
    const int32_t blockSize = 512;
    const LV2_Options_Option options[] { { LV2_OPTIONS_INSTANCE, 0, mapUri (nullptr, LV2_BUF_SIZE__maxBlockLength),
                                           sizeof (int32_t), mapUri (nullptr, LV2_ATOM__Int), &blockSize },
                                         { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };
    const LV2_Feature mapFeature { LV2_URID__map, &map }, boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr },
        optionsFeature { LV2_OPTIONS__options, (void*) options };
    const LV2_Feature* pluginFeatures[] { &mapFeature, &boundedFeature, &optionsFeature, nullptr };

    const auto bundle = library.substr (0, library.rfind ('/') + 1);
    LV2_Handle instance = plugin->instantiate (plugin, 48000.0, bundle.c_str(), pluginFeatures);
    if (instance == nullptr)
    {
        std::cerr << "the plug-in did not instantiate" << std::endl;
        return 1;
    }

    // Audio on the first four ports, the atom ports next; of the control ports only the parameter's.
    std::vector<float> audio[4];
    for (uint32_t i = 0; i < 4; ++i)
    {
        audio[i].assign ((size_t) blockSize, 0.0f);
        plugin->connect_port (instance, i, audio[i].data());
    }
    alignas (8) static uint8_t input[65536], output[65536];
    plugin->connect_port (instance, 4, input);
    plugin->connect_port (instance, 5, output);
    float control = defaultValue;
    plugin->connect_port (instance, port, &control);
    plugin->activate (instance);

    LV2_Atom_Forge forge;
    lv2_atom_forge_init (&forge, &map);
    const auto propertyUrid = mapUri (nullptr, (pluginUri + ":" + symbol).c_str());

    // One block, with a patch:Set of the parameter to `inside` when given.
    const auto runBlock = [&] (const float* inside) {
        lv2_atom_forge_set_buffer (&forge, input, sizeof (input));
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);
        if (inside != nullptr)
        {
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_frame_time (&forge, 0);
            lv2_atom_forge_object (&forge, &object, 0, mapUri (nullptr, LV2_PATCH__Set));
            lv2_atom_forge_key (&forge, mapUri (nullptr, LV2_PATCH__property));
            lv2_atom_forge_urid (&forge, propertyUrid);
            lv2_atom_forge_key (&forge, mapUri (nullptr, LV2_PATCH__value));
            lv2_atom_forge_float (&forge, *inside);
            lv2_atom_forge_pop (&forge, &object);
        }
        lv2_atom_forge_pop (&forge, &sequence);
        auto* out = reinterpret_cast<LV2_Atom*> (output);
        out->size = sizeof (output) - sizeof (LV2_Atom);
        out->type = 0;
        plugin->run (instance, (uint32_t) blockSize);
    };
    runBlock (nullptr);

    const LV2_Feature parentFeature { LV2_UI__parent, (void*) (uintptr_t) parent },
        instanceFeature { LV2_INSTANCE_ACCESS_URI, instance };
    const LV2_Feature* uiFeatures[] { &mapFeature, &parentFeature, &instanceFeature, &optionsFeature, nullptr };
    LV2UI_Widget widget = nullptr;
    LV2UI_Handle editor = ui->instantiate (ui, pluginUri.c_str(), bundle.c_str(), writeFromUi, nullptr, &widget,
                                           uiFeatures);
    const auto* idle = editor != nullptr
                           ? static_cast<const LV2UI_Idle_Interface*> (ui->extension_data (LV2_UI__idleInterface))
                           : nullptr;
    if (idle == nullptr)
    {
        std::cerr << "the editor did not open" << std::endl;
        return 1;
    }

    // The editor runs on the host's idle calls; its checks come at 30 Hz. A busy machine may delay
    // them: idleUntil gives up only after three seconds.
    const auto idleUntil = [&] (auto&& done, int milliseconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);
        while (std::chrono::steady_clock::now() < end && ! done())
        {
            idle->idle (editor);
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    };
    const auto idleFor = [&] (int milliseconds) { idleUntil ([] { return false; }, milliseconds); };
    const auto portEvent = [&] (float value) { ui->port_event (editor, port, sizeof (float), 0, &value); };
    const auto writesTo = [&] (float value) {
        int count = 0;
        for (const auto& w : writes)
            count += (w.port == port && w.value == value) ? 1 : 0;
        return count;
    };

    portEvent (control);
    idleFor (300);
    check (writes.empty(), "the editor writes nothing while nothing changes");

    const float inside = 0.8f;
    runBlock (&inside);
    idleUntil ([&] { return ! writes.empty(); }, 3000);
    idleFor (300);
    check (writes.size() == 1 && writesTo (inside) == 1,
           "a change inside the plug-in reaches the host through the port, once (" + std::to_string (writes.size())
               + " writes)");
    writes.clear();

    // The host moves the port and tells the editor before the plug-in runs.
    control = 0.3f;
    portEvent (control);
    runBlock (nullptr);
    idleFor (300);
    check (writes.empty(), "a value the host set does not come back from the editor");

    // The host moves the port, the plug-in runs, and the editor hears of it later: at most the
    // host's own value comes back.
    control = 0.6f;
    runBlock (nullptr);
    idleFor (300);
    portEvent (control);
    idleFor (100);
    check ((int) writes.size() == writesTo (control) && writes.size() <= 1,
           "nothing but the host's own value comes back");

    // Nothing the editor wrote moved the plug-in away from the port.
    writes.clear();
    runBlock (nullptr);
    idleFor (300);
    check (writes.empty(), "the editor is quiet once host and plug-in agree");

    ui->cleanup (editor);
    plugin->deactivate (instance);
    plugin->cleanup (instance);
    XDestroyWindow (display, parent);
    XCloseDisplay (display);

    std::cout << (failures == 0 ? "PASS" : "FAIL") << std::endl;
    return failures == 0 ? 0 : 1;
}
