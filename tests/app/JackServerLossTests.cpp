// A JACK server that goes away under the app, in-process, on a dummy server of the test's own (its
// own name, started and stopped by its PID): the framework's JACK device as mended in juce-patches/
// (0007) stops and closes on the message thread, and the app's JackLink leaves and rejoins with its
// ports and connections. The whole app over many kills: test-standalone-jackloss.sh beside this file.

#include "ChildProcess.h"
#include "JackControl.h"
#include "JackLink.h"
#include "MessageLoop.h"
#include "MidiControl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <set>

#include <signal.h>
#include <sys/wait.h>

using namespace mv::app;

namespace
{
bool haveJackd() { return juce::File ("/usr/bin/jackd").existsAsFile(); }

// A dummy JACK server under a name of its own, which this process's clients join.
class Server
{
public:
    Server()
        : name ("mistvale-loss-" + juce::String (::getpid()) + "-" + juce::String (juce::Random().nextInt (1 << 20)))
    {
        ::setenv ("JACK_DEFAULT_SERVER", name.toRawUTF8(), 1);
        ::setenv ("JACK_NO_START_SERVER", "1", 1);
        folder.createDirectory();
    }
    // A server that was killed leaves its name in libjack's registry of servers, which holds eight:
    // it is started once more under that name and stopped as a server should be.
    ~Server()
    {
        if (pid <= 0 && killed && start())
            juce::Thread::sleep (1500);
        stop (SIGTERM);
        folder.deleteRecursively();
        // The semaphores of clients whose server was killed under them.
        for (const auto& file :
             juce::File ("/dev/shm").findChildFiles (juce::File::findFiles, false, "jack_sem.*_" + name + "_*"))
            file.deleteFile();
    }

    // Starts it and waits until it takes clients (JACK's type lists its "system" client).
    bool start()
    {
        pid = mvtest::startProgram (juce::String ("/usr/bin/jackd"),
                                    std::vector<std::string> { "-n", name.toStdString(), "--no-realtime", "--sync", "-d",
                                                               "dummy", "-r", "48000", "-p", "256", "-C", "2", "-P", "2" },
                                    folder, folder.getChildFile ("jackd.log").getFullPathName(),
                                    folder.getChildFile ("jackd.log").getFullPathName());
        return pid > 0;
    }

    void stop (int signal)
    {
        if (pid <= 0)
            return;
        ::kill (pid, signal);
        killed = signal == SIGKILL;
        int status = 0;
        ::waitpid (pid, &status, 0);
        pid = -1;
    }

    const juce::String name;

private:
    juce::File folder = juce::File::createTempFile ("jack-server");
    pid_t pid = -1;
    bool killed = false;
};

// Waits for a running server by the framework's own scan (a client that opens and closes at once).
bool waitForServer (juce::AudioIODeviceType& type, int milliseconds = 30000)
{
    return mvtest::pumpUntil (
        [&type] {
            type.scanForDevices();
            if (type.getDeviceNames (false).contains ("system"))
                return true;
            juce::Thread::sleep (50);
            return false;
        },
        milliseconds);
}

struct Callback : juce::AudioIODeviceCallback
{
    std::atomic<int> blocks { 0 }, stops { 0 }, stopsElsewhere { 0 };

    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs,
                                           int numSamples, const juce::AudioIODeviceCallbackContext&) override
    {
        for (int c = 0; c < numOutputs; ++c)
            juce::FloatVectorOperations::clear (outputs[c], numSamples);
        ++blocks;
    }
    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override
    {
        ++stops;
        if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
            ++stopsElsewhere;
    }
};
} // namespace

// Unmended, the device stops its callback on JACK's thread and drops its client without closing it;
// a client opened after that (the framework's own scan, here) frees it under the device, and the next
// port notification aborts the app inside libjack.
TEST (JackServerLoss, TheFrameworksDeviceStopsAndClosesOnTheMessageThread)
{
    if (! haveJackd())
        GTEST_SKIP() << "jackd is missing (scripts/setup.sh --tests)";

    Server server;
    const std::unique_ptr<juce::AudioIODeviceType> type (juce::AudioIODeviceType::createAudioIODeviceType_JACK());
    ASSERT_NE (type, nullptr);

    for (int cycle = 0; cycle < 4; ++cycle)
    {
        SCOPED_TRACE ("cycle " + std::to_string (cycle));
        ASSERT_TRUE (server.start());
        ASSERT_TRUE (waitForServer (*type));

        std::unique_ptr<juce::AudioIODevice> device (type->createDevice ("system", "system"));
        ASSERT_NE (device, nullptr);
        ASSERT_EQ (device->open (0b11, 0b11, 48000.0, 256), "");
        Callback callback;
        device->start (&callback);
        ASSERT_TRUE (mvtest::pumpUntil ([&] { return callback.blocks.load() > 10; }, 30000));

        // Its death, and the server's own shutdown.
        server.stop (cycle % 2 == 0 ? SIGKILL : SIGTERM);
        EXPECT_TRUE (mvtest::pumpUntil ([&] { return ! device->isOpen(); }, 30000));
        EXPECT_EQ (device->getLastError(), "JACK server stopped");
        // Stopped (also once before, where the server's disconnecting the ports restarted it), and
        // never on one of JACK's threads.
        EXPECT_GE (callback.stops.load(), 1);
        EXPECT_FALSE (device->isPlaying());
        EXPECT_EQ (callback.stopsElsewhere.load(), 0) << "the callback was stopped on one of JACK's threads";

        // Its client closed a moment later, on the message thread: a client opened while the server
        // is gone (which frees any client still open) finds none, and the notifications still queued
        // touch nothing.
        EXPECT_TRUE (mvtest::pumpUntil ([&] { return device->getCurrentSampleRate() == 0.0; }, 10000));
        type->scanForDevices();
        EXPECT_TRUE (type->getDeviceNames (false).isEmpty());
        mvtest::pumpMessages (200);
        EXPECT_EQ (device->getActiveOutputChannels().countNumberOfSetBits(), 0);
        EXPECT_EQ (device->getCurrentSampleRate(), 0.0);
        device.reset();
    }
}

// The app's part, with a real device manager: it notices, closes both clients, says it waits, and
// when the server is back it has the same ports and exactly the connections it had, the ones the
// user made and not the ones the device makes by itself.
TEST (JackServerLoss, TheAppRejoinsWithItsPortsAndConnections)
{
    if (! haveJackd())
        GTEST_SKIP() << "jackd is missing (scripts/setup.sh --tests)";

    Server server;
    ASSERT_TRUE (server.start());

    juce::AudioDeviceManager devices;
    const auto xml = juce::parseXML (R"(<DEVICESETUP deviceType="JACK" audioOutputDeviceName="system"
                                          audioInputDeviceName="system"/>)");
    std::unique_ptr<juce::AudioIODeviceType> probe (juce::AudioIODeviceType::createAudioIODeviceType_JACK());
    ASSERT_TRUE (waitForServer (*probe));
    probe.reset();
    ASSERT_EQ (devices.initialise (2, 2, xml.get(), false), "");
    ASSERT_NE (devices.getCurrentAudioDevice(), nullptr);

    mv::app::TempoState tempo;
    juce::StringArray ids { "mix" };
    MidiControl midi (tempo, ids);
    JackControl jack (midi);
    JackLink link (jack, devices);
    int statusChanges = 0;
    link.onStatusChange = [&statusChanges] { ++statusChanges; };

    const auto connectionsNow = [&jack] {
        const auto list = jack.appConnections();
        return std::set<JackControl::Connection> (list.begin(), list.end());
    };

    // Joined, with the device's own connections; then the user's: in_2 taken off capture_2, out_1
    // sent to playback_2 as well.
    link.update();
    ASSERT_TRUE (jack.isOpen());
    ASSERT_TRUE (mvtest::pumpUntil ([&] { return connectionsNow().size() == 4; }, 10000));
    const JackControl::Connection in2 { "audio", "in_2", "system:capture_2", false };
    const JackControl::Connection out1Cross { "audio", "out_1", "system:playback_2", true };
    ASSERT_TRUE (jack.setConnected (in2, false));
    ASSERT_TRUE (jack.setConnected (out1Cross, true));
    std::set<JackControl::Connection> expected;
    ASSERT_TRUE (mvtest::pumpUntil (
        [&] {
            expected = connectionsNow();
            return expected.size() == 4 && expected.count (out1Cross) == 1;
        },
        10000));
    // The link trusts what it saw once the server was still there after it.
    link.update();
    link.update();

    for (int cycle = 0; cycle < 3; ++cycle)
    {
        SCOPED_TRACE ("cycle " + std::to_string (cycle));
        server.stop (cycle % 2 == 0 ? SIGTERM : SIGKILL);
        ASSERT_TRUE (mvtest::pumpUntil (
            [&] {
                link.update();
                return link.isWaitingForServer();
            },
            30000));
        EXPECT_EQ (link.status(), juce::String::fromUTF8 (JackLink::kWaitingText));
        // Both clients closed a moment later.
        EXPECT_TRUE (mvtest::pumpUntil (
            [&] {
                link.update();
                juce::Thread::sleep (20);
                return devices.getCurrentAudioDevice() == nullptr;
            },
            10000));
        EXPECT_FALSE (jack.isOpen());

        // Nothing happens while there is no server, however often the link looks.
        for (int i = 0; i < 5; ++i)
            link.update();
        EXPECT_TRUE (link.isWaitingForServer());

        ASSERT_TRUE (server.start());
        ASSERT_TRUE (mvtest::pumpUntil (
            [&] {
                link.update();
                juce::Thread::sleep (20);
                return ! link.isWaitingForServer();
            },
            30000));
        EXPECT_TRUE (link.status().isEmpty());
        ASSERT_NE (devices.getCurrentAudioDevice(), nullptr);
        EXPECT_TRUE (devices.getCurrentAudioDevice()->isOpen());
        EXPECT_TRUE (jack.hasPort ("Mistvale-midi:in"));
        EXPECT_TRUE (mvtest::pumpUntil ([&] { return connectionsNow() == expected; }, 10000));
        link.update();
        link.update();
    }
    EXPECT_EQ (statusChanges, 6);
    devices.closeAudioDevice();
}
