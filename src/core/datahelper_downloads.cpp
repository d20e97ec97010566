// Downloads and the failed-upload alert.
#include "core/datahelper.h"
#include "core/questionbox.h"
#include "platform/dispatch/dispatchqueue.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

#include <atomic>
#include <mutex>

QString DataHelper::downloadTargetPath(const QString &folder, const QUrl &source)
{
    // The last component of the encoded path, decoded alone: an encoded "/" stays in the name
    // (and so makes it unusable) rather than splitting it.
    const QString encodedPath = source.path(QUrl::FullyEncoded);
    QString name
        = QUrl::fromPercentEncoding(encodedPath.mid(encodedPath.lastIndexOf('/') + 1).toUtf8());
    // The name comes from outside: never let it leave the folder or name the folder itself.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
        || name.contains('/') || name.contains('\\') || name.contains(QChar(0)))
        name = QStringLiteral("download");

    const QString prefix = folder.endsWith('/') ? folder : folder + '/';
    QString target = prefix + name;
    if (!QFileInfo::exists(target))
        return target;

    const qsizetype dot = name.lastIndexOf('.');
    const QString base = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot + 1) : QString();
    for (int counter = 1;; ++counter) {
        target = prefix + base + '-' + QString::number(counter) + '.' + extension;
        if (!QFileInfo::exists(target))
            return target;
    }
}

namespace {

std::mutex g_hooksMutex;
DataHelper::FailedUploadAlertHooks g_hooks;
// Set while an alert is scheduled or shown; further failures get no alert of their own.
std::atomic<bool> g_alertPending{false};

DataHelper::FailedUploadAlertHooks currentHooks()
{
    std::lock_guard lock(g_hooksMutex);
    return g_hooks;
}

// Shows the alert and answers as FailedUploadAlertHooks::runAlert does, once the user chooses.
void runDefaultAlert(std::function<void(int answer)> answered)
{
    auto *box = new QMessageBox;
    box->setIcon(QMessageBox::Warning);
    box->setText(QStringLiteral("Upload Failed"));
    box->setInformativeText(
        QStringLiteral("Your screen recording failed to upload. What would you like to do?"));
    QPushButton *retry = box->addButton(QStringLiteral("Retry"), QMessageBox::AcceptRole);
    QPushButton *open
        = box->addButton(QStringLiteral("Open Failed Uploads"), QMessageBox::ActionRole);
    box->setDefaultButton(retry);
    QuestionBox::ask(box, nullptr,
                     [retry, open, answered = std::move(answered)](QAbstractButton *clicked) {
                         answered(clicked == retry ? 0 : clicked == open ? 1 : -1);
                     });
}

} // namespace

void DataHelper::setFailedUploadAlertHooks(const FailedUploadAlertHooks &hooks)
{
    std::lock_guard lock(g_hooksMutex);
    g_hooks = hooks;
}

void DataHelper::showFailedUploadAlertWithListItem(const QVariant &item)
{
    const FailedUploadAlertHooks hooks = currentHooks();
    if (hooks.isKeptItem && hooks.isKeptItem(item)) {
        if (hooks.handleFailedUpload)
            qv::DispatchQueue::main().async([hooks, item] { hooks.handleFailedUpload(item); });
        return;
    }
    // Test and set in one step, so two failures on two threads still make one alert.
    bool expected = false;
    if (!g_alertPending.compare_exchange_strong(expected, true))
        return;
    qv::DispatchQueue::main().async([hooks, item] {
        const auto answered = [hooks, item](int answer) {
            g_alertPending = false;
            if (answer == 0) {
                if (hooks.retryUpload)
                    hooks.retryUpload(item);
            } else if (answer == 1) {
                const QString folder = getFailedUploadsPath();
                if (hooks.openFolder)
                    hooks.openFolder(folder);
                else
                    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
            }
        };
        if (hooks.runAlert)
            answered(hooks.runAlert());
        else
            runDefaultAlert(answered);
    });
}
