#pragma once

// The help bubble of the preference panes: a small transient window with one text, shown on the
// right-hand side of the help button that asked for it; a click elsewhere closes it.

#include <QFrame>

class QLabel;

class HelpPopover : public QFrame
{
    Q_OBJECT

public:
    explicit HelpPopover(QWidget *parent = nullptr);

    // Shows `text` beside `anchor`, `width` points wide.
    void showBeside(QWidget *anchor, const QString &text, int width = 250);
    QString text() const;

private:
    QLabel *m_label = nullptr;
};
