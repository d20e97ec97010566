/*
 * Supplies the fallbacks for two optional services: a message without a handler goes to the shared
 * bus, and a folder request without a chooser opens a dialog.
 */
#include "prefs/window/prefsservices.h"

#include <QDir>
#include <QFileDialog>

void PrefsServices::send(const QVMessagePtr &message) const
{
    if (handleMessage)
        handleMessage(message);
    else
        QVMessageManager::sharedManager().send(message->name(), message->data());
}

// Returns without waiting in the dialog case; the answer reaches `done` later, as a folder or as
// none after a cancel.
void PrefsServices::choose(QWidget *parent, const QString &message, FolderDone done) const
{
    if (chooseFolder) {
        chooseFolder(parent, message, std::move(done));
        return;
    }
    auto *dialog = new QFileDialog(parent ? parent->window() : nullptr, message,
                                   QDir::homePath() + QStringLiteral("/Desktop"));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setLabelText(QFileDialog::Accept, QObject::tr("Select"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Both handlers hold copies of this pointer and so share one flag, which keeps a cancel from
    // being reported after a folder was given.
    auto answered = std::make_shared<bool>(false);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [done, answered](const QString &folder) {
                         *answered = true;
                         done(folder);
                     });
    QObject::connect(dialog, &QDialog::rejected, dialog, [done, answered] {
        if (!*answered)
            done(std::nullopt);
    });
    dialog->open();
}
