#pragma once

// The "Compose Note" window: the user writes a text note, a Markdown document or a code snippet
// and uploads it as a file through the upload road. Control-Return uploads; Escape, Ctrl+W or
// closing with text asks before the text is discarded. A note whose file cannot be
// written stays in the window with its text, and the user is told. A note already on the web
// service is opened with editNoteWithName(): its text is fetched, edited as plain text and saved
// over the item it came from.

#include "prefs/window/prefsservices.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <optional>

class CustomButton;
class NoteTextView;
class QComboBox;
class QLabel;
class QProgressBar;

class NoteWindow : public QWidget
{
    Q_OBJECT

public:
    explicit NoteWindow(PrefsServices services, QWidget *parent = nullptr);

    // Applies a note type (0 Text, 1 Markdown, 2 Code); any other number changes nothing.
    void updateNoteType(int type);
    void uploadNote();
    // Back to composing an empty note, hidden.
    void cleanUpAndClose();
    // Opens an uploaded note (its name, the address of its text, its item code) for editing.
    void editNoteWithName(const QString &name, const QString &path, const QString &code);
    // The item code of the note being edited; none while composing.
    const std::optional<QString> &replaceCode() const { return m_replaceCode; }
    bool isFetching() const;

    int curNoteType() const { return m_curNoteType; }
    QString placeholderText() const;
    bool placeholderVisible() const;
    // The open question (discard or failed save), or null.
    QMessageBox *sheet() const { return m_sheet; }

    NoteTextView *textView = nullptr;
    CustomButton *uploadButton = nullptr;
    QComboBox *noteTypePopup = nullptr;
    QProgressBar *progressIndicator = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void askToDiscard();
    void tellSaveFailed(const QString &path);
    void tellFetchFailed(const QString &name, const QString &path, const QString &code);
    void orderOut();

    PrefsServices m_services;
    QLabel *m_placeholder = nullptr;
    QPointer<QMessageBox> m_sheet;
    int m_curNoteType = 0;
    std::optional<QString> m_replaceCode;
    // Renewed by every fetch and every reset: a fetch that answers late changes nothing.
    quint64 m_fetchGeneration = 0;
    bool m_closingAgreed = false;
};
