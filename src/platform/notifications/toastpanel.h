#pragma once

// The program's own notice panel, shown when no notification service answers: a small dark
// rounded panel with a title and a message, horizontally centred 24 px below the top of the
// primary screen's available area, floating above other windows, never taking the focus and
// letting every click through. It stays 2.4 s, then fades out over 0.2 s. A new notice replaces
// the visible one at once (its pending hide never runs). Main thread only.

#include <QString>
#include <QWidget>

class QLabel;

namespace qv {

class ToastPanel : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kWidth = 320;
    static constexpr double kVisibleSeconds = 2.4;
    static constexpr int kFadeMs = 200;

    // Shows a new panel with the texts, replacing the current one.
    static ToastPanel *show(const QString &title, const QString &body);
    // The panel on screen now, or none.
    static ToastPanel *current();
    // While held, a panel stays until the next replaces it (a test looking at one).
    static void holdForTesting(bool held);

    QString title() const;
    QString body() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ToastPanel(const QString &title, const QString &body);
    void place();
    void fadeOut();

    QLabel *m_title = nullptr;
    QLabel *m_body = nullptr;
};

} // namespace qv
