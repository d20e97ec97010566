#pragma once

// One notice of the signed-in user's record, as the web service puts it there, and where the
// banner takes the current notice from. The account component owns the user record; until it
// hands the banner its own source, the banner shows nothing.

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

struct AppNoticeAction
{
    std::optional<QString> title;
    std::optional<QString> type;
    std::optional<QString> value;
};

struct AppNotice
{
    QString id;
    std::optional<QString> workspaceId;
    std::optional<QString> message; // Markdown
    std::optional<bool> permanent;
    std::optional<QString> title;
    QString type;
    std::optional<QList<AppNoticeAction>> actions;

    // Needs "id" and "type" as texts; the rest is optional and ignored when of another type.
    static std::optional<AppNotice> decode(const QJsonObject &object);
    // A JSON array of notices; none when the text is not such an array.
    static std::optional<QList<AppNotice>> decodeList(const QByteArray &json);
    QJsonObject encode() const;
};

// The notice to show from a user record's "notifications": the first without a workspace, else
// the first of the current workspace, else none.
std::optional<AppNotice> currentNotice(const QJsonArray &notices,
                                       const std::optional<QString> &workspaceId);

// A notice's Markdown message as HTML (cmark; raw HTML and unsafe links left out); none when
// cmark fails.
std::optional<QString> renderNoticeMarkdown(const QString &markdown);

// Where the banner reads and removes the current notice (the user record's holder).
struct AppNoticeSource
{
    std::function<std::optional<AppNotice>()> current;
    std::function<void()> removeCurrent;

    static AppNoticeSource shared();
    static void setShared(AppNoticeSource source);
};
