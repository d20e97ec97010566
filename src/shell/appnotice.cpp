/*
 * Converts notices between JSON and AppNotice, picks the one to show and renders its message. Both
 * list readers build on AppNotice::decode() but treat a bad entry differently: decodeList()
 * rejects the whole list, while currentNotice() skips the entry. The shared source and its mutex
 * let the code that holds the notices and the code that shows them meet without knowing each
 * other.
 */
#include "shell/appnotice.h"

#include "platform/loader/lazylibrary.h"

#include <QJsonDocument>

#include <cmark.h>

#include <cstdlib>
#include <mutex>

namespace {

std::optional<QString> optionalText(const QJsonObject &object, const QString &key)
{
    // A missing key yields an undefined value, which is no string either, so both cases give none.
    // An empty string counts as present and is kept.
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::mutex g_sourceMutex;
AppNoticeSource g_source;

} // namespace

std::optional<AppNotice> AppNotice::decode(const QJsonObject &object)
{
    if (!object.value(QStringLiteral("id")).isString()
        || !object.value(QStringLiteral("type")).isString())
        return std::nullopt;
    AppNotice notice;
    notice.id = object.value(QStringLiteral("id")).toString();
    notice.type = object.value(QStringLiteral("type")).toString();
    notice.workspaceId = optionalText(object, QStringLiteral("workspace_id"));
    notice.message = optionalText(object, QStringLiteral("message"));
    notice.title = optionalText(object, QStringLiteral("title"));
    if (object.value(QStringLiteral("permanent")).isBool())
        notice.permanent = object.value(QStringLiteral("permanent")).toBool();
    // A missing "actions" leaves the optional unset, while an empty array gives a set but empty
    // list; encode() keeps that difference.
    const QJsonValue actions = object.value(QStringLiteral("actions"));
    if (actions.isArray()) {
        QList<AppNoticeAction> list;
        for (const auto &entry : actions.toArray()) {
            // An entry that isn't an object turns into an empty one and is still appended.
            // Positions matter, because the banner matches its buttons to actions by index.
            const QJsonObject a = entry.toObject();
            AppNoticeAction action;
            action.title = optionalText(a, QStringLiteral("title"));
            const QJsonObject inner = a.value(QStringLiteral("action")).toObject();
            action.type = optionalText(inner, QStringLiteral("type"));
            action.value = optionalText(inner, QStringLiteral("value"));
            list.append(action);
        }
        notice.actions = list;
    }
    return notice;
}

std::optional<QList<AppNotice>> AppNotice::decodeList(const QByteArray &json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // The text "[]" passes and gives an empty list, which callers can tell from the none of a
    // failed decode.
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<AppNotice> notices;
    for (const auto &value : document.array()) {
        if (!value.isObject())
            return std::nullopt;
        const auto notice = decode(value.toObject());
        if (!notice)
            return std::nullopt;
        notices.append(*notice);
    }
    return notices;
}

// Writes unset fields not at all rather than as null, so decode() reads them back as unset. The
// inner "action" object is written even when it is empty.
QJsonObject AppNotice::encode() const
{
    QJsonObject object{{QStringLiteral("id"), id}, {QStringLiteral("type"), type}};
    if (workspaceId)
        object.insert(QStringLiteral("workspace_id"), *workspaceId);
    if (message)
        object.insert(QStringLiteral("message"), *message);
    if (title)
        object.insert(QStringLiteral("title"), *title);
    if (permanent)
        object.insert(QStringLiteral("permanent"), *permanent);
    if (actions) {
        QJsonArray list;
        for (const auto &a : *actions) {
            QJsonObject inner;
            if (a.type)
                inner.insert(QStringLiteral("type"), *a.type);
            if (a.value)
                inner.insert(QStringLiteral("value"), *a.value);
            QJsonObject entry{{QStringLiteral("action"), inner}};
            if (a.title)
                entry.insert(QStringLiteral("title"), *a.title);
            list.append(entry);
        }
        object.insert(QStringLiteral("actions"), list);
    }
    return object;
}

std::optional<AppNotice> currentNotice(const QJsonArray &notices,
                                       const std::optional<QString> &workspaceId)
{
    std::optional<AppNotice> forWorkspace;
    // With B as the current workspace and notices for A, for B and for no workspace, in that
    // order, A is passed over, B is remembered and the third is returned. Without the third, B
    // would be the result.
    for (const auto &value : notices) {
        // An entry that isn't an object becomes an empty one, fails decode() for want of an "id"
        // and is skipped.
        const auto notice = AppNotice::decode(value.toObject());
        if (!notice)
            continue;
        // Returns at once, even when a notice for the workspace was found earlier in the list.
        if (!notice->workspaceId)
            return notice;
        if (!forWorkspace && workspaceId && notice->workspaceId == workspaceId)
            forWorkspace = notice;
    }
    return forWorkspace;
}

AppNoticeSource AppNoticeSource::shared()
{
    // Returns a copy, so its callbacks run after the lock is released and may themselves call
    // setShared() without a deadlock.
    const std::lock_guard lock(g_sourceMutex);
    return g_source;
}

void AppNoticeSource::setShared(AppNoticeSource source)
{
    const std::lock_guard lock(g_sourceMutex);
    g_source = std::move(source);
}

std::optional<QString> renderNoticeMarkdown(const QString &markdown)
{
    // libcmark is opened by the first notice shown: most runs show none.
    static qv::LazyLibrary library(qv::runtime::cmark, "Notices are shown as plain text");
    // Filled by the bind step inside load(); it must not be called unless load() succeeded.
    static decltype(&cmark_markdown_to_html) toHtml = nullptr;
    if (!library.load(
            [](const qv::LazyLibrary &lib) { return lib.bind(toHtml, "cmark_markdown_to_html"); }))
        return std::nullopt;
    const QByteArray source = markdown.toUtf8();
    char *html = toHtml(source.constData(), static_cast<size_t>(source.size()), CMARK_OPT_DEFAULT);
    if (!html)
        return std::nullopt;
    QString result = QString::fromUtf8(html);
    // cmark leaves the buffer to its caller, so it is freed once the QString holds its own copy.
    std::free(html);
    return result;
}
