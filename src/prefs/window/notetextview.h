#pragma once

// The editor of the compose-note window: a plain-text view that keeps the note in one of three
// presentations (0 plain text, 1 code, 2 Markdown). Pasting always inserts plain text and the
// view keeps the keyboard focus while its window is open. Code is recoloured as a whole after
// every edit; the colours are drawn over the text, never stored in it.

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
    // Recolours the whole text for the current type (only code is coloured).
    void recolour();

    int m_highlightType = 0;
    bool m_recolouring = false;
};
