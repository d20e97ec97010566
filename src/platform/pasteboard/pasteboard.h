#pragma once

// The general pasteboard over the Qt clipboard: content of named types, some of it produced only
// when a reader asks for it (a promise), so a large or private record is encoded only on paste.
// Types other programs do not know (the program's own records) are plain MIME format names; on
// X11 they travel as atoms of the same name.

#include <QByteArray>
#include <QMimeData>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>

namespace qv::pasteboard {

// The private type of a copied annotation shape.
inline const QString annotationShapeType
    = QStringLiteral("com.quorvella.Quorvella.annotationshape");

// Clipboard content whose data for each type is made on first request and then kept.
class PromisedMimeData : public QMimeData
{
    Q_OBJECT

public:
    using Producer = std::function<std::optional<QByteArray>()>;
    void promise(const QString &type, Producer producer);

    bool hasFormat(const QString &mimeType) const override;
    QStringList formats() const override;

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override;

private:
    std::map<QString, Producer> m_producers;
    mutable std::map<QString, std::optional<QByteArray>> m_made;
};

// Clears the general pasteboard and puts the content on it (the clipboard takes ownership).
void writeObjects(QMimeData *content);
// The data of one type on the general pasteboard; none when no content of that type is there.
std::optional<QByteArray> data(const QString &type);
QStringList types();

} // namespace qv::pasteboard
