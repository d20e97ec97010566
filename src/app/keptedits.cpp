/*
 * Carries unsaved picture edits over from one session to the next. At the session's end, the
 * editors on screen write their work into one private folder; at a later start, the PNG files
 * found there are offered one at a time, oldest first. The folder is the only link between the two
 * halves, so a file that stays in it is offered again.
 */
#include "app/keptedits.h"

#include "annotation/editor/annotationwindowcontroller.h"
#include "core/log.h"
#include "core/messagebus.h"
#include "core/questionbox.h"
#include "platform/foundation/paths.h"
#include "prefs/scriptcommands.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

namespace KeptEdits {

QString folder()
{
    return qv::Paths::applicationSupportRoot()
        + QStringLiteral("/com.quorvella.Quorvella/Kept edits");
}

namespace {

// An existing folder passes too, and its rights are narrowed again on each call. If the rights
// cannot be set, the folder counts as not made.
bool makeFolder(const QString &path)
{
    if (!QDir().mkpath(path))
        return false;
    qv::Paths::keepFolderPrivate(path);
    return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// QDir::Time alone puts the newest first; Reversed turns that round, so first() is the oldest. A
// folder that does not exist gives an empty list.
QFileInfoList keptFiles()
{
    return QDir(folder()).entryInfoList({QStringLiteral("*.png")}, QDir::Files,
                                        QDir::Time | QDir::Reversed);
}

void open(const QString &path)
{
    QString why;
    const auto image = readPictureToAnnotate(path, &why);
    if (!image) {
        // Left where it is: a later start asks again.
        Logger::log(QStringLiteral("A kept edit could not be opened: %1: %2").arg(path, why),
                    LogType::Error);
        return;
    }
    Logger::log(QStringLiteral("Opening a kept edit: ") + QFileInfo(path).fileName(),
                LogType::General);
    QVMessageManager::sharedManager().send(
        QStringLiteral("MSG_ANNOTATE_IMAGE"),
        QVariantMap{{QStringLiteral("image"), *image},
                    {QStringLiteral("path"), annotatedPicturePath(path)}});
    // Removed only after the picture has been read and sent; the failed read above returns before
    // this.
    QFile::remove(path);
}

} // namespace

int keepUnsavedWork()
{
    const QString kept = folder();
    int count = 0;
    bool made = false;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        auto *editor = qobject_cast<AnnotationWindowController *>(window);
        if (!editor || !editor->isVisible() || !editor->surface()->hasChanges())
            continue;
        // The folder is made once, when the first editor with changes turns up, so a session
        // without any leaves no folder behind. Failing here means nothing has been written yet,
        // hence the 0.
        if (!made && !(made = makeFolder(kept))) {
            Logger::log(QStringLiteral("Unsaved work not kept: cannot make ") + kept,
                        LogType::Error);
            return 0;
        }
        if (const auto path = editor->keepUnsavedWork(kept)) {
            Logger::log(QStringLiteral("Unsaved work kept as ") + *path, LogType::General);
            ++count;
        }
    }
    return count;
}

void offer()
{
    const QFileInfoList files = keptFiles();
    if (files.isEmpty())
        return;
    const QString path = files.first().filePath();
    // Only the last suffix is dropped: "shot.v2.png" is shown as “shot.v2”.
    const QString name = QStringLiteral("\u201C%1\u201D").arg(files.first().completeBaseName());
    auto *box = new QMessageBox(QMessageBox::Question, QStringLiteral("Quorvella"),
                                QStringLiteral("Go on editing %1?").arg(name));
    box->setInformativeText(
        QStringLiteral("The session ended while %1 had unsaved changes. They were kept: open the "
                       "picture to go on editing it, or discard it.")
            .arg(name));
    QPushButton *openButton = box->addButton(QStringLiteral("Open"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("Discard"), QMessageBox::DestructiveRole);
    box->setDefaultButton(openButton);
    box->setObjectName(QStringLiteral("keptEditOffer"));
    QuestionBox::ask(box, nullptr, [path, openButton](QAbstractButton *clicked) {
        if (clicked == openButton) {
            open(path);
            return; // any other kept picture is asked about at a later start
        }
        // Without a clicked button the file stays for a later start.
        if (clicked) {
            Logger::log(QStringLiteral("A kept edit discarded: ") + QFileInfo(path).fileName(),
                        LogType::General);
            QFile::remove(path);
            // Lists the folder afresh, so the next oldest picture is asked about until none is
            // left.
            offer();
        }
    });
}

} // namespace KeptEdits
