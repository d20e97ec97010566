#include "prefs/window/notewindow.h"

#include "core/datahelper.h"
#include "core/log.h"
#include "platform/foundation/userdefaults.h"
#include "prefs/window/notetextview.h"
#include "ui/custombutton.h"
#include "ui/custombuttonstyle.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QString kNoteTypeKey = QStringLiteral("composenotetype");

struct NoteType
{
    const char *title;
    const char *placeholder;
    const char *fileTitle;
    const char *extension;
};

const NoteType kTypes[] = {
    {"Text", "Press ⌘-Enter to upload your note when you're done", "Note", "txt"},
    {"Markdown", "Press ⌘-Enter to upload your markdown when you're done", "Markdown", "md"},
    {"Code", "Press ⌘-Enter to upload your code when you're done", "Code", "snippet"},
};

const NoteType &noteType(int type)
{
    return (type == 1 || type == 2) ? kTypes[type] : kTypes[0];
}

} // namespace

NoteWindow::NoteWindow(PrefsServices services, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_services(std::move(services))
{
    setObjectName(QStringLiteral("NoteWindow"));
    setWindowTitle(tr("Compose Note"));
    resize(520, 420);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);

    textView = new NoteTextView(this);
    textView->installEventFilter(this);
    layout->addWidget(textView, 1);

    m_placeholder = new QLabel(textView->viewport());
    m_placeholder->setObjectName(QStringLiteral("notePlaceholder"));
    m_placeholder->move(9, 7);
    m_placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_placeholder->setStyleSheet(QStringLiteral("color: lightgray;"));
    m_placeholder->setFont(QFont(QStringLiteral("Helvetica Neue"), 12));

    auto *bar = new QHBoxLayout;
    noteTypePopup = new QComboBox(this);
    for (const NoteType &type : kTypes)
        noteTypePopup->addItem(tr(type.title));
    bar->addWidget(noteTypePopup);
    bar->addStretch(1);
    uploadButton = new CustomButton(this);
    uploadButton->setText(tr("Upload"));
    uploadButton->setFont(QFont(QStringLiteral("Open Sans SemiBold"), 13));
    CustomButtonStyleHelper::applyPrimaryBlueTo(uploadButton, false);
    bar->addWidget(uploadButton);
    layout->addLayout(bar);

    connect(uploadButton, &QAbstractButton::clicked, this, [this] { uploadNote(); });
    connect(noteTypePopup, &QComboBox::activated, this, [this](int index) {
        updateNoteType(index);
        m_curNoteType = index;
        auto &defaults = qv::UserDefaults::standard();
        defaults.setInteger(kNoteTypeKey, index);
        defaults.synchronize();
    });
    connect(textView, &QPlainTextEdit::textChanged, this,
            [this] { m_placeholder->setVisible(textView->toPlainText().isEmpty()); });

    updateNoteType(int(qv::UserDefaults::standard().integerForKey(kNoteTypeKey)));
    m_placeholder->setVisible(true);
    textView->setFocus();
}

void NoteWindow::updateNoteType(int type)
{
    if (type < 0 || type > 2)
        return;
    textView->setHighlightType(type == 0 ? 0 : (type == 1 ? 2 : 1));
    noteTypePopup->setCurrentIndex(type);
    m_curNoteType = type;
    m_placeholder->setText(tr(kTypes[type].placeholder));
    m_placeholder->adjustSize();
}

QString NoteWindow::placeholderText() const
{
    return m_placeholder->text();
}

bool NoteWindow::placeholderVisible() const
{
    return !m_placeholder->isHidden();
}

void NoteWindow::uploadNote()
{
    const QString text = textView->toPlainText();
    if (text.isEmpty())
        return;
    const NoteType &type = noteType(m_curNoteType);
    const QString path = DataHelper::getCachePathWithTitle(QString::fromUtf8(type.fileTitle),
                                                           QString::fromUtf8(type.extension));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text.toUtf8()) < 0
        || !file.flush()) {
        // Nothing is sent, and the note stays with the user instead of vanishing.
        Logger::log(QStringLiteral("Could not write the note to ") + path + QStringLiteral(": ")
                        + file.errorString(),
                    LogType::General);
        file.close();
        QFile::remove(path);
        tellSaveFailed(path);
        return;
    }
    file.close();
    m_services.send(makeMessage(QStringLiteral("MSG_FILES_RECEIVED"),
                                QVariantMap{{QStringLiteral("files"), QStringList{path}},
                                            {QStringLiteral("uploadaction"),
                                             DataHelper::getUploadActionWithSecondary(false) | 8},
                                            {QStringLiteral("uploadtype"), 6}}));
    cleanUpAndClose();
}

void NoteWindow::cleanUpAndClose()
{
    setWindowTitle(tr("Compose Note"));
    textView->clear();
    m_placeholder->setVisible(true);
    textView->show();
    noteTypePopup->show();
    uploadButton->setText(tr("Upload"));
    orderOut();
}

void NoteWindow::orderOut()
{
    m_closingAgreed = true;
    close();
    m_closingAgreed = false;
}

bool NoteWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == textView && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        const bool isReturn = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (isReturn && (key->modifiers() & Qt::ControlModifier)) {
            // With an empty editor the key is left to the text view.
            if (textView->toPlainText().isEmpty())
                return false;
            uploadNote();
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            if (textView->toPlainText().isEmpty())
                orderOut();
            else
                askToDiscard();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void NoteWindow::closeEvent(QCloseEvent *event)
{
    if (!m_closingAgreed && !textView->toPlainText().isEmpty()) {
        event->ignore();
        askToDiscard();
        return;
    }
    QWidget::closeEvent(event);
    m_services.send(makeMessage(QStringLiteral("MSG_CHECK_DOCK_STATE")));
}

void NoteWindow::askToDiscard()
{
    if (m_sheet)
        return;
    m_sheet = new QMessageBox(QMessageBox::Warning, tr("Discard changes?"), tr("Discard changes?"),
                              QMessageBox::NoButton, this);
    m_sheet->setObjectName(QStringLiteral("discardSheet"));
    m_sheet->setInformativeText(tr("Your changes will be lost if you close this window"));
    QPushButton *discard = m_sheet->addButton(tr("Close and Discard"), QMessageBox::AcceptRole);
    m_sheet->addButton(tr("Cancel"), QMessageBox::RejectRole);
    m_sheet->setWindowModality(Qt::WindowModal);
    m_sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_sheet, &QMessageBox::buttonClicked, this, [this, discard](QAbstractButton *button) {
        if (button == discard)
            cleanUpAndClose();
    });
    m_sheet->open();
}

void NoteWindow::tellSaveFailed(const QString &path)
{
    if (m_sheet)
        return;
    m_sheet = new QMessageBox(QMessageBox::Warning, tr("Unable to save note"),
                              tr("Unable to save note"), QMessageBox::NoButton, this);
    m_sheet->setObjectName(QStringLiteral("saveFailedSheet"));
    m_sheet->setInformativeText(
        tr("Your note could not be written to %1, so it was not uploaded. Your text is still "
           "here; please try again.")
            .arg(path));
    m_sheet->addButton(tr("OK"), QMessageBox::AcceptRole);
    m_sheet->setWindowModality(Qt::WindowModal);
    m_sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_sheet->open();
}
