#pragma once

// The editor of the compose-note window: a plain-text view that keeps the note in one of three
// presentations (0 plain text, 1 code, 2 Markdown). Pasting always inserts plain text and the
// view keeps the keyboard focus while its window is open.

#include <QPlainTextEdit>

class NoteTextView : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit NoteTextView(QWidget *parent = nullptr);

    // 0 plain text, 1 code, 2 Markdown; any other value is stored only.
    void setHighlightType(int type);
    int highlightType() const { return m_highlightType; }
    void clear();

private:
    int m_highlightType = 0;
};
