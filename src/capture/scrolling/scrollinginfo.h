#pragma once

// The instructions of scrolling capture: three pages of pictures and text on choosing an area
// and scrolling, with page dots and one button ("Next", then "Start Capturing", which closes
// the window). Every opening starts on the first page. Main thread only.

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

enum class ScrollingMessageInfo { first, second, third };
// "first", "second", "third" in any case; any other text gives none.
std::optional<ScrollingMessageInfo> scrollingMessageInfo(const QString &text);

class ScrollingScreenshotInfoWC : public QDialog
{
    Q_OBJECT

public:
    ScrollingScreenshotInfoWC();

    std::optional<ScrollingMessageInfo> instruction;
    // Runs when the window closes.
    std::function<void()> infoDone;

    void showInstruction();
    void grantAccessHandler();

    QString titleText() const;
    QString bodyText() const;
    QString buttonTitle() const;
    int visiblePictures() const;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QList<QLabel *> m_images;
    QLabel *m_leftWholeImg = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_body = nullptr;
    QLabel *m_dots = nullptr;
    QPushButton *m_action = nullptr;
    bool m_closed = false;
};
