/*
 * Answers which microphones and cameras can be chosen, reading the sound server and the camera
 * list afresh on each call. Without a sound server the audio calls degrade quietly: an empty list,
 * token 0 and a removal that does nothing.
 */
#include "core/log.h"
#include "platform/audio/soundserver.h"
#include "platform/camera/cameradevices.h"
#include "recording/engine/lumicord.h"

#include <QHash>

std::vector<Lumicord::Devices::Audio> Lumicord::Devices::audio()
{
    Logger::log(QStringLiteral("Querying audio devices"), LogType::Recording);
    std::vector<Audio> list;
    auto server = qv::SoundServer::shared();
    if (!server) {
        return list;
    }
    for (const auto &source : server->sources()) {
        // Monitor sources carry what an output plays rather than a microphone's sound, so they are
        // not offered.
        if (!source.isMonitor) {
            list.push_back({source.id, source.name});
        }
    }
    return list;
}

std::vector<Lumicord::Devices::Video> Lumicord::Devices::video()
{
    Logger::log(QStringLiteral("Querying video devices"), LogType::Recording);
    std::vector<Video> list;
    for (const auto &device : qv::camera::CameraDevices::list()) {
        list.push_back({device.uniqueID, device.name});
    }
    return list;
}

int Lumicord::Devices::addAudioDeviceObserver(std::function<void()> observer)
{
    auto server = qv::SoundServer::shared();
    return server ? server->addChangeListener(std::move(observer)) : 0;
}

void Lumicord::Devices::removeAudioDeviceObserver(int token)
{
    if (auto server = qv::SoundServer::shared()) {
        server->removeChangeListener(token);
    }
}

// Mixes both fields with the seed, so a device's hash changes when its name does, even under the
// same id.
size_t qHash(const Lumicord::Devices::Audio &device, size_t seed)
{
    return qHashMulti(seed, device.id, device.name);
}

size_t qHash(const Lumicord::Devices::Video &device, size_t seed)
{
    return qHashMulti(seed, device.id, device.name);
}
