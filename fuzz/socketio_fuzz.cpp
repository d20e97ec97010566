// Any bytes as one text message of the live-update socket, read as the client reads it: an
// Engine.IO open packet's settings, or a Socket.IO packet and the JSON array of its event or
// acknowledgement. A packet that reads must keep its parts inside the message.
#include "platform/socketio/socketioclient.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    if (text.startsWith(QLatin1Char('0'))) {
        const QJsonObject open = QJsonDocument::fromJson(text.mid(1).toUtf8()).object();
        (void)open.value(QStringLiteral("pingInterval")).toInt(25000);
        (void)open.value(QStringLiteral("pingTimeout")).toInt(20000);
    }
    qv::socketio::Packet packet;
    if (!qv::socketio::parsePacket(text.startsWith(QLatin1Char('4')) ? text.mid(1) : text, &packet))
        return 0;
    if (packet.type < 0 || packet.type > 6 || packet.id < -1
        || packet.payload.size() > text.toUtf8().size())
        std::abort();
    bool ok = false;
    const QVariantList items = qv::socketio::fromJsonArray(packet.payload, &ok);
    if (ok) {
        // What an event carries can be sent back unchanged in an acknowledgement.
        bool again = false;
        qv::socketio::fromJsonArray(qv::socketio::toJsonArray(items), &again);
        if (!again)
            std::abort();
        qv::socketio::Packet ack;
        if (!qv::socketio::parsePacket(qv::socketio::encodeAck(7, items), &ack) || ack.type != 3
            || ack.id != 7)
            std::abort();
    }
    return 0;
}
