#include "core/questionbox.h"

#include <QCoreApplication>
#include <QDialog>
#include <QMessageBox>

#include <utility>

namespace QuestionBox {

void open(QDialog *dialog, const QObject *context, std::function<void(int result)> finished)
{
    // Blocks the window the dialog belongs to, as a sheet does, and never the rest of the
    // program: not its other windows, the capture overlay or the icon.
    dialog->setWindowModality(dialog->parentWidget() ? Qt::WindowModal : Qt::NonModal);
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

} // namespace QuestionBox
