/*
 * Rewrites a movie into a fresh MP4 file as one job on the global queue, while the caller goes on
 * with a flag shared with that job; the completion tells success, failure and no result apart by
 * which of its two optionals is filled.
 */
#include "recording/engine/screencasthelper.h"

#include "platform/dispatch/dispatchqueue.h"
#include "platform/media/movieexport.h"

#include <QFile>
#include <QFileInfo>

std::shared_ptr<std::atomic<bool>> ScreencastHelper::exportMovie(const QString &source,
                                                                 const QString &destination,
                                                                 Completion completion)
{
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    qv::DispatchQueue::global().async([source, destination, completion, cancel] {
        const auto report
            = [&](const std::optional<QString> &url, const std::optional<QString> &error) {
                  if (completion) {
                      completion(url, error);
                  }
              };
        // Checked before the destination is touched, so an unreadable source leaves an earlier
        // export in place.
        if (!QFileInfo(source).isReadable()) {
            report(std::nullopt, std::nullopt);
            return;
        }
        // The destination is replaced, never appended to. When it cannot be removed the export
        // stops there, so the completion still comes once.
        if (QFileInfo::exists(destination)) {
            QFile existing(destination);
            if (!existing.remove()) {
                report(std::nullopt, existing.errorString());
                return;
            }
        }
        QString why;
        // The flag counts only once the remux has returned false: a cancel that comes too late to
        // stop it still reports the finished file.
        if (qv::remuxToMp4(source, destination, &why, cancel.get())) {
            report(destination, std::nullopt);
        } else if (cancel->load()) {
            QFile::remove(destination);
            report(std::nullopt, std::nullopt);
        } else {
            report(std::nullopt, why);
        }
    });
    return cancel;
}
