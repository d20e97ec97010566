#include "core/log.h"
#include "platform/audio/soundserver.h"
#include "recording/engine/lumicord.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

std::vector<Lumicord::Devices::Audio> Lumicord::Devices::audio()
{
    Logger::log(QStringLiteral("Querying audio devices"), LogType::Recording);
    std::vector<Audio> list;
    auto server = qv::SoundServer::shared();
    if (!server) {
        return list;
    }
    for (const auto &source : server->sources()) {
        if (!source.isMonitor) {
            list.push_back({source.id, source.name});
        }
    }
    return list;
}

namespace {

bool isCaptureDevice(const QString &node)
{
    const int fd = ::open(QFile::encodeName(node).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    v4l2_capability caps{};
    const bool ok = ::ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0;
    ::close(fd);
    if (!ok) {
        return false;
    }
    const uint32_t c
        = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
    return (c & V4L2_CAP_VIDEO_CAPTURE) != 0;
}

} // namespace

std::vector<Lumicord::Devices::Video> Lumicord::Devices::video()
{
    Logger::log(QStringLiteral("Querying video devices"), LogType::Recording);
    std::vector<Video> list;
    QDir dir(QStringLiteral("/sys/class/video4linux"));
    QStringList entries = dir.entryList({QStringLiteral("video*")}, QDir::Dirs | QDir::System);
    std::sort(entries.begin(), entries.end(), [](const QString &a, const QString &b) {
        return a.mid(5).toInt() < b.mid(5).toInt();
    });
    for (const QString &entry : entries) {
        const QString node = QStringLiteral("/dev/") + entry;
        if (!isCaptureDevice(node)) {
            continue;
        }
        QFile nameFile(dir.filePath(entry + QStringLiteral("/name")));
        QString name = entry;
        if (nameFile.open(QIODevice::ReadOnly)) {
            name = QString::fromUtf8(nameFile.readAll()).trimmed();
        }
        list.push_back({node, name});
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

size_t qHash(const Lumicord::Devices::Audio &device, size_t seed)
{
    return qHashMulti(seed, device.id, device.name);
}

size_t qHash(const Lumicord::Devices::Video &device, size_t seed)
{
    return qHashMulti(seed, device.id, device.name);
}
