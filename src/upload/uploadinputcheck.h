#pragma once

// What may be queued for upload: a regular file the user can read, or a folder. Anything else (a
// device such as /dev/zero, a pipe, a socket, a file without read permission, a path that is
// gone, a name that is not valid UTF-8, a file whose stated size of 0 hides content) is refused
// before any request, with the reason.

#include <QString>
#include <QStringList>

#include <optional>

namespace UploadInputCheck {

// Why the path cannot be uploaded, or none when it can.
std::optional<QString> refusal(const QString &path);

struct Split
{
    QStringList accepted;
    // Each refused path with its reason.
    QList<std::pair<QString, QString>> refused;
};
Split split(const QStringList &paths);

// The notice for a refused path: "Cannot upload 'name'" with the reason.
QString noticeTitle(const QString &path);

} // namespace UploadInputCheck
