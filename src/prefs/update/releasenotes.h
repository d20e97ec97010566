#pragma once

// The release notes of an update as one complete, styled HTML page, and the view that shows it.
// The notes come from the update's release-notes address when that is HTTPS (fetched without the
// cache, 10 s at most, with the program's user agent), otherwise, or when the fetch fails, from
// the description the feed carries. The view runs no scripts, loads nothing (relative links and
// images do not resolve) and lets no link replace the notes: web and mail links open outside.

#include "platform/update/updateengine.h"

#include <QObject>
#include <QPointer>
#include <QTextBrowser>

#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace ReleaseNotes {
// The whole page around a body.
QString page(const QString &body);
// What a fetched text contributes: the text between its body tags, else the text without its
// style blocks.
QString bodyPart(const QString &text);
// The page made from the feed's description of an update.
QString pageFromDescription(const qv::update::UpdateItem &item);
} // namespace ReleaseNotes

class ReleaseNotesModel : public QObject
{
    Q_OBJECT

public:
    explicit ReleaseNotesModel(QObject *parent = nullptr);
    ~ReleaseNotesModel() override;

    // The page to show; none while the notes are being fetched.
    const std::optional<QString> &document() const { return m_document; }
    void load(const qv::update::UpdateItem &item);
    // Stops the fetch in flight, if any (the page stays as it is).
    void cancel();
    bool isFetching() const { return !m_task.isNull(); }

Q_SIGNALS:
    void documentChanged();

private:
    void setDocument(const std::optional<QString> &document);
    void finished(QNetworkReply *reply, const qv::update::UpdateItem &item);

    std::optional<QString> m_document;
    QPointer<QNetworkReply> m_task;
    QNetworkAccessManager *m_network = nullptr;
};

class ReleaseNotesView : public QTextBrowser
{
    Q_OBJECT

public:
    explicit ReleaseNotesView(QWidget *parent = nullptr);

    // A new page replaces the shown one; none, or the same page again, changes nothing.
    void setPage(const std::optional<QString> &document);
    const std::optional<QString> &loadedDocument() const { return m_loadedDocument; }

    // Opens a link outside the program (none: the desktop's default application).
    static void setLinkOpener(std::function<void(const QUrl &)> opener);

    QVariant loadResource(int type, const QUrl &name) override;

private:
    void linkActivated(const QUrl &url);
    std::optional<QString> m_loadedDocument;
};
