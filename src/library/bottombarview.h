#pragma once

// BottombarView: the one-line status bar at the bottom of the main list. It shows the message on
// top of a short stack: the dashboard's own (root) message at the bottom, transient messages
// ("Fetching Items…", hover texts, progress of item operations) pushed in front of it and
// dropped again when their work ends.

#include "library/libraryservices.h"

#include <QList>
#include <QWidget>

#include <functional>

class QLabel;
class ClickableTextField;
class CursorButton;

class BottombarView : public QWidget
{
    Q_OBJECT

public:
    using Message = BottombarMessage;

    explicit BottombarView(QWidget *parent = nullptr);

    void show(const Message &message);
    void hide(const Message &message);
    // Shows the top of the stack; from any thread (moves to the main queue).
    void refresh();

    const QList<Message> &messages() const { return m_messages; }
    QString shownText() const;
    bool isActionShown() const;
    QString actionTitle() const;
    bool hasHandCursor() const;
    // The raw value of the icon on screen (-1 before the first).
    int shownIcon() const { return m_iconTag; }
    int iconImageLoads() const { return m_iconLoads; }

    // The text was clicked: runs the top message's handler.
    void messageHandler();
    // The action link was clicked: opens the workspace's invite page signed in.
    void actionHandler();

    using QWidget::hide;
    using QWidget::show;

private:
    void refreshNow();

    QList<Message> m_messages;
    QLabel *m_imageview = nullptr;
    QWidget *m_dotSeperator = nullptr;
    ClickableTextField *m_messageLabel = nullptr;
    CursorButton *m_actionButton = nullptr;
    int m_iconTag = -1;
    int m_iconLoads = 0;
};
