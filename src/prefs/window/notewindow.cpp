/*
 * Composes a text, Markdown or code note, writes it to a cache file and sends a message naming
 * that file for upload. The same widgets serve a second mode, in which a note's text is downloaded
 * first and its item code travels with the upload. m_replaceCode tells the modes apart: it is set
 * when an edit begins and reset by cleanUpAndClose(). Questions to the user are window-modal
 * sheets that answer later through signals, so closing with text is first refused and then carried
 * out from the sheet's answer.
 */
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
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Holds the popup index the user last picked; it is read back when a window is built.
const QString kNoteTypeKey = QStringLiteral("composenotetype");

// The title and placeholder are shown through tr(), while fileTitle and extension go untranslated
// into the name of a new note's cache file.
struct NoteType
{
    const char *title;
    const char *placeholder;
    const char *fileTitle;
    const char *extension;
};

// A row's position is at once the note type, the popup index and the stored setting, so moving a
// row changes what an already stored number means.
const NoteType kTypes[] = {
    {"Text", "Press Ctrl+Enter to upload your note when you're done", "Note", "txt"},
    {"Markdown", "Press Ctrl+Enter to upload your markdown when you're done", "Markdown", "md"},
    {"Code", "Press Ctrl+Enter to upload your code when you're done", "Code", "snippet"},
};

// Numbers other than 1 and 2 get the Text row, so the index cannot leave the table.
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

    // A child of the viewport, so the hint lies over the text area itself and moves with it.
    m_placeholder = new QLabel(textView->viewport());
    m_placeholder->setObjectName(QStringLiteral("notePlaceholder"));
    m_placeholder->move(9, 7);
    // Clicks on the hint go through to the editor beneath it.
    m_placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Grey that still reads on the white page (4.5:1).
    m_placeholder->setStyleSheet(QStringLiteral("color: #767676;"));
    m_placeholder->setFont(QFont(QStringLiteral("Helvetica Neue"), 12));

    auto *bar = new QHBoxLayout;
    noteTypePopup = new QComboBox(this);
    for (const NoteType &type : kTypes)
        noteTypePopup->addItem(tr(type.title));
    bar->addWidget(noteTypePopup);
    progressIndicator = new QProgressBar(this);
    progressIndicator->setObjectName(QStringLiteral("noteProgress"));
    // An empty range makes the bar a busy indicator: the length of a download is not tracked.
    progressIndicator->setRange(0, 0);
    progressIndicator->setTextVisible(false);
    progressIndicator->setFixedWidth(80);
    progressIndicator->hide();
    bar->addWidget(progressIndicator);
    bar->addStretch(1);
    uploadButton = new CustomButton(this);
    uploadButton->setText(tr("Upload"));
    uploadButton->setFont(QFont(QStringLiteral("Open Sans SemiBold"), 13));
    CustomButtonStyleHelper::applyPrimaryBlueTo(uploadButton, false);
    bar->addWidget(uploadButton);
    layout->addLayout(bar);

    connect(uploadButton, &QAbstractButton::clicked, this, [this] { uploadNote(); });
    // activated() comes only from the user's own choice, not from setCurrentIndex(). That is why
    // updateNoteType() can move the popup, as it does when an edit begins, without overwriting the
    // stored type.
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
    // The text view numbers its presentations differently: Markdown is 1 here but 2 there, and
    // Code is 2 here but 1 there.
    textView->setHighlightType(type == 0 ? 0 : (type == 1 ? 2 : 1));
    textView->setLineNumbersVisible(type == 2);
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
    // Asks for the label's own hidden state. isVisible() would also be false whenever the window
    // itself is not on screen.
    return !m_placeholder->isHidden();
}

// Writes the text as UTF-8 to a cache file, sends its path and then resets the window. An empty
// note does nothing, and a failed write leaves the window and m_replaceCode as they were, so the
// user can try again.
void NoteWindow::uploadNote()
{
    const QString text = textView->toPlainText();
    if (text.isEmpty())
        return;
    const NoteType &type = noteType(m_curNoteType);
    // An edited note keeps its name; a new one gets the type's title and the time.
    const QString path = m_replaceCode && !windowTitle().isEmpty()
        ? DataHelper::getCachePathWithFileName(windowTitle())
        : DataHelper::getCachePathWithTitle(QString::fromUtf8(type.fileTitle),
                                            QString::fromUtf8(type.extension));
    QFile file(path);
    // Writes are buffered, so a full disk may show up only at flush(); all three steps must
    // succeed before anything is sent. The log line comes before close() because closing resets
    // the error string.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text.toUtf8()) < 0
        || !file.flush()) {
        // Nothing is sent, and the note stays with the user instead of vanishing.
        Logger::log(QStringLiteral("Could not write the note to ") + path + QStringLiteral(": ")
                        + file.errorString(),
                    LogType::General);
        file.close();
        // Removes what a partial write may have left behind.
        QFile::remove(path);
        tellSaveFailed(path);
        return;
    }
    file.close();
    QVariantMap request{
        {QStringLiteral("files"), QStringList{path}},
        {QStringLiteral("uploadaction"), DataHelper::getUploadActionWithSecondary(false) | 8},
        {QStringLiteral("uploadtype"), 6}};
    // The key is present only for an edited note. It has to be copied here, before
    // cleanUpAndClose() resets the code.
    if (m_replaceCode)
        request.insert(QStringLiteral("replaceitemcode"), *m_replaceCode);
    m_services.send(makeMessage(QStringLiteral("MSG_FILES_RECEIVED"), request));
    cleanUpAndClose();
}

// Ends both modes: forgetting the item code makes the next upload a new note, and raising the
// generation makes a download still under way drop its answer. The text is cleared before closing.
void NoteWindow::cleanUpAndClose()
{
    m_replaceCode.reset();
    ++m_fetchGeneration;
    progressIndicator->hide();
    setWindowTitle(tr("Compose Note"));
    textView->clear();
    m_placeholder->setVisible(true);
    textView->show();
    noteTypePopup->show();
    uploadButton->setText(tr("Upload"));
    orderOut();
}

// close() runs closeEvent() before it returns, so the flag covers this one close and a later close
// by the user asks again.
void NoteWindow::orderOut()
{
    m_closingAgreed = true;
    close();
    m_closingAgreed = false;
}

// Sees the editor's keys before the editor does. Both the main Return and the keypad Enter count,
// and other modifiers may be held along with Ctrl. Returning true keeps the key from reaching the
// text.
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
    }
    return QWidget::eventFilter(watched, event);
}

// Receives the keys that the focused child leaves unhandled, since Qt passes an ignored key event
// on to the parent.
void NoteWindow::keyPressEvent(QKeyEvent *event)
{
    // Escape and Ctrl+W close the window as its close button does, wherever the focus is in it
    // (the text, the note type): a note with text asks first.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        if (textView->toPlainText().isEmpty())
            orderOut();
        else
            askToDiscard();
        return;
    }
    if (event->matches(QKeySequence::Close)) {
        // Goes through closeEvent() with the flag down, so a note with text still asks.
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The sheet cannot answer within this call, so the close is refused and the discard button later
// closes through cleanUpAndClose(). The dock message goes out only when the window really closes.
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
    // One sheet at a time: a repeated Escape or close does not stack questions. The QPointer
    // becomes null once the closed sheet is deleted, which allows the next one.
    if (m_sheet)
        return;
    m_sheet = new QMessageBox(QMessageBox::Warning, windowTitle(), tr("Discard changes?"),
                              QMessageBox::NoButton, this);
    m_sheet->setObjectName(QStringLiteral("discardSheet"));
    m_sheet->setInformativeText(tr("Your changes will be lost if you close this window"));
    QPushButton *discard = m_sheet->addButton(tr("Close and Discard"), QMessageBox::AcceptRole);
    // Enter keeps the text: throwing it away takes the button itself.
    m_sheet->setDefaultButton(m_sheet->addButton(tr("Cancel"), QMessageBox::RejectRole));
    m_sheet->setWindowModality(Qt::WindowModal);
    m_sheet->setAttribute(Qt::WA_DeleteOnClose);
    // Cancel needs no branch, because the sheet closes itself and the note stays untouched.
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

bool NoteWindow::isFetching() const
{
    // The busy bar doubles as the fetching state, so whoever shows or hides it also changes this
    // answer. It stays up while the failed-download question is open.
    return !progressIndicator->isHidden();
}

// Switches to edit mode and starts the download; the editor stays hidden until the text arrives.
// The type popup stays hidden during the whole edit and returns only with cleanUpAndClose().
void NoteWindow::editNoteWithName(const QString &name, const QString &path, const QString &code)
{
    progressIndicator->show();
    textView->hide();
    noteTypePopup->hide();
    m_placeholder->hide();
    uploadButton->setText(tr("Save"));
    setWindowTitle(name);
    // Edited as plain text; the type the user chose for new notes stays as it is.
    updateNoteType(0);
    m_replaceCode = code;
    // The download keeps its own copy of the number. Starting from 0, a first fetch carries 1; if
    // the window is then reset, the member becomes 2 and the late answer, still 1, is dropped.
    const quint64 generation = ++m_fetchGeneration;
    if (path.isEmpty()) {
        // Nothing to fetch: said at once rather than waiting for ever.
        tellFetchFailed(name, path, code);
        return;
    }
    QPointer<NoteWindow> self(this);
    DataHelper::downloadText(
        path, [self, generation, name, path, code](const std::optional<QString> &text) {
            // The window may be gone when the answer arrives, so the pointer is tested before its
            // member is read.
            if (!self || generation != self->m_fetchGeneration)
                return;
            // No value means the download failed; an empty string is a successful fetch of an
            // empty note and brings up the placeholder.
            if (!text) {
                self->tellFetchFailed(name, path, code);
                return;
            }
            self->progressIndicator->hide();
            self->textView->show();
            self->textView->setPlainText(*text);
            self->m_placeholder->setVisible(text->isEmpty());
            self->textView->setFocus();
        });
}

// Replaces a sheet that is already open instead of giving way to it, since the fetch can go no
// further without an answer. Name, address and code are captured by value so that Retry can start
// the same fetch again, with a new generation.
void NoteWindow::tellFetchFailed(const QString &name, const QString &path, const QString &code)
{
    if (m_sheet)
        m_sheet->close();
    m_sheet = new QMessageBox(QMessageBox::Warning, tr("Unable to retrieve note"),
                              tr("Unable to retrieve note"), QMessageBox::NoButton, this);
    m_sheet->setObjectName(QStringLiteral("fetchFailedSheet"));
    m_sheet->setInformativeText(
        tr("Your note failed to download from the server. Please try again."));
    QPushButton *retry = m_sheet->addButton(tr("Retry"), QMessageBox::AcceptRole);
    m_sheet->addButton(tr("Cancel"), QMessageBox::RejectRole);
    m_sheet->setWindowModality(Qt::WindowModal);
    m_sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_sheet, &QMessageBox::buttonClicked, this,
            [this, retry, name, path, code](QAbstractButton *button) {
                // The sheet goes first, so a second failure can ask again.
                if (m_sheet)
                    m_sheet->close();
                if (button == retry)
                    editNoteWithName(name, path, code);
                else
                    cleanUpAndClose();
            });
    m_sheet->open();
}
