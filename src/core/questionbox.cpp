#include "core/questionbox.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QMessageBox>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <utility>

namespace {

// Keeps a dialog in front of the window it blocks. That window, shown again (the icon opens the
// list window it had closed) or brought forward (a click on it, the window manager's list),
// would otherwise stand over the one thing in it that takes a click; it comes up and the dialog
// follows it at once, with the keyboard. Goes with the dialog.
class KeepInFront : public QObject
{
public:
    KeepInFront(QDialog *dialog, QWidget *blocked)
        : QObject(dialog)
        , m_dialog(dialog)
    {
        blocked->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show || event->type() == QEvent::WindowActivate)
            QTimer::singleShot(0, m_dialog, [dialog = m_dialog] {
                if (!dialog->isVisible())
                    return;
                dialog->raise();
                dialog->activateWindow();
            });
        return QObject::eventFilter(watched, event);
    }

private:
    QDialog *m_dialog;
};

} // namespace

namespace QuestionBox {

void open(QDialog *dialog, const QObject *context, std::function<void(int result)> finished)
{
    // Blocks the window the dialog belongs to, as a sheet does, and never the rest of the
    // program: not its other windows, the capture overlay or the icon.
    QWidget *parent = dialog->parentWidget();
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::NonModal);
    if (parent) {
        QWidget *blocked = parent->window();
        // A window kept above the others (the list window under the icon) would stand over a
        // dialog of the usual layer however often that is raised: the dialog shares its layer.
        if (blocked->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
            dialog->setWindowFlag(Qt::WindowStaysOnTopHint, true);
        new KeepInFront(dialog, blocked);
    }
    if (finished)
        QObject::connect(dialog, &QDialog::finished, context ? context : dialog,
                         [finished = std::move(finished)](int result) { finished(result); });
    QObject::connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
    // Still open when the program quits: nothing else would delete a dialog of its own.
    if (!dialog->parent())
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, dialog, [dialog] { delete dialog; });
    dialog->show();
}

void ask(QMessageBox *box, const QObject *context,
         std::function<void(QAbstractButton *clicked)> answered)
{
    std::function<void(int)> finished;
    if (answered)
        finished = [box, answered = std::move(answered)](int) { answered(box->clickedButton()); };
    open(box, context, std::move(finished));
}

bool raiseOpen(const QString &name)
{
    if (name.isEmpty())
        return false;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        auto *dialog = qobject_cast<QDialog *>(window);
        if (!dialog || !dialog->isVisible() || dialog->objectName() != name)
            continue;
        dialog->raise();
        dialog->activateWindow();
        return true;
    }
    return false;
}

} // namespace QuestionBox
