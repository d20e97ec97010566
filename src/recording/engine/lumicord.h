#pragma once

// Lumicord::Devices names the microphones and cameras a recording can use. Each query asks the
// system again, on the caller's thread, and returns the devices in the order the system reports
// them: nothing is filtered, sorted, merged or remembered between calls.

#include <QString>

#include <functional>
#include <vector>

class Lumicord
{
public:
    class Devices
    {
    public:
        struct Audio
        {
            QString id; // the sound source's name, stable across launches
            QString name;
            bool operator==(const Audio &other) const = default;
        };
        struct Video
        {
            QString id; // the device node, "/dev/videoN"
            QString name;
            bool operator==(const Video &other) const = default;
        };

        // Logs "Querying audio devices"; every sound source except the monitors of outputs.
        static std::vector<Audio> audio();
        // Logs "Querying video devices"; every video capture device.
        static std::vector<Video> video();

        // Called on a queue of its own whenever a sound source appears or goes, or the
        // defaults change, so that device menus can ask again. Returns a token for removal;
        // 0 when the sound server cannot be reached.
        static int addAudioDeviceObserver(std::function<void()> observer);
        static void removeAudioDeviceObserver(int token);

        Devices() = delete;
    };
};

size_t qHash(const Lumicord::Devices::Audio &device, size_t seed = 0);
size_t qHash(const Lumicord::Devices::Video &device, size_t seed = 0);
