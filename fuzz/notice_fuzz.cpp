// Any bytes as the notices of a user record, and as one notice's Markdown message, rendered as
// the banner renders it (cmark, then the HTML laid out in a text document).
#include "shell/appnotice.h"

#include <QGuiApplication>
#include <QJsonDocument>
#include <QTextDocument>

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

namespace {

void render(const QString &markdown)
{
    const auto html = renderNoticeMarkdown(markdown);
    if (!html)
        return;
    QTextDocument document;
    document.setTextWidth(300);
    document.setHtml(*html);
    (void)document.size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const auto notices = AppNotice::decodeList(bytes)) {
        QJsonArray stored;
        for (const AppNotice &notice : *notices) {
            // A notice that reads is written and read back the same.
            const auto again = AppNotice::decode(notice.encode());
            if (!again || again->id != notice.id || again->type != notice.type
                || again->message != notice.message || again->workspaceId != notice.workspaceId)
                std::abort();
            stored.append(notice.encode());
        }
        if (const auto current = currentNotice(stored, QStringLiteral("ws-team"))) {
            if (current->message)
                render(*current->message);
        }
        return 0;
    }
    render(QString::fromUtf8(bytes));
    return 0;
}
