/*
 * Puts content on the clipboard whose bytes are produced lazily, and reads the clipboard back. A
 * promised type is advertised through hasFormat() and formats() without running its producer;
 * retrieveData() runs it on the first request and answers from the stored result afterwards.
 */
#include "platform/pasteboard/pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace qv::pasteboard {

void PromisedMimeData::promise(const QString &type, Producer producer)
{
    m_producers[type] = std::move(producer);
    // Promising a type again discards the stored result, so the new producer gets to run.
    m_made.erase(type);
}

bool PromisedMimeData::hasFormat(const QString &mimeType) const
{
    return m_producers.count(mimeType) > 0 || QMimeData::hasFormat(mimeType);
}

QStringList PromisedMimeData::formats() const
{
    QStringList out;
    for (const auto &[type, producer] : m_producers)
        out << type;
    for (const QString &f : QMimeData::formats()) {
        if (!out.contains(f))
            out << f;
    }
    return out;
}

QVariant PromisedMimeData::retrieveData(const QString &mimeType, QMetaType type) const
{
    const auto producer = m_producers.find(mimeType);
    if (producer == m_producers.end())
        return QMimeData::retrieveData(mimeType, type);
    // An empty result is stored too, so a producer that returned none is not asked again.
    auto made = m_made.find(mimeType);
    if (made == m_made.end())
        made = m_made.emplace(mimeType, producer->second()).first;
    if (!made->second)
        return {};
    return *made->second;
}

void writeObjects(QMimeData *content)
{
    QGuiApplication::clipboard()->setMimeData(content, QClipboard::Clipboard);
}

std::optional<QByteArray> data(const QString &type)
{
    const QMimeData *mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    // Checking the format first separates a missing type (none) from one that is present with
    // empty data.
    if (!mime || !mime->hasFormat(type))
        return std::nullopt;
    return mime->data(type);
}

QStringList types()
{
    const QMimeData *mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    return mime ? mime->formats() : QStringList{};
}

} // namespace qv::pasteboard
