#pragma once

// The speaker-notes window: a small floating teleprompter beside a recording. The user types or
// pastes a script, presses play, and the text scrolls upwards at an adjustable speed; jump
// forward or back, change the text size, switch between a light paper theme and a dark one. The
// text is never stored; the theme is ("Theme.SpeakerNotes.isDark"). The window's title is a
// fixed identifier that the recording windows and the capture recognise. Main thread.

#include "recording/aids/formattedtextview.h"

#include <QWidget>

#include <functional>
#include <map>

class QPushButton;
class QSlider;
class QTimer;

class ScreencastSpeakerNotes : public QWidget
{
    Q_OBJECT

public:
    static const QString windowTitleText; // "com.quorvella.ScreenRecorder.SpeakerNotes"
    static constexpr double baseScrollSpeed = 0.364; // points per tick at speed 1
    static constexpr int tickMs = 16;
    static constexpr int maxCharacters = 20000;
    enum class Theme { light, dark };

    explicit ScreencastSpeakerNotes(QWidget *parent = nullptr);
    ~ScreencastSpeakerNotes() override;

    FormattedTextView *textView() const { return m_text; }
    QSlider *speedSlider() const { return m_speedSlider; }
    QPushButton *button(const QString &name) const;

    bool isPlaying() const { return m_playing; }
    void setPlaying(bool playing) { m_playing = playing; }
    double currentSpeed() const { return m_speed; }
    double currentFontSize() const { return m_text->currentFontSize(); }
    Theme currentTheme() const { return m_theme; }
    bool isSpeedStackOpen() const;
    bool isSettingsStackOpen() const;

    // The actions behind the window's buttons.
    void togglePlayPause();
    void updatePlayButton(); // brings the timer and the play button in line with isPlaying
    void forwardText();
    void rewindText();
    void speedChanged();
    void increaseSpeed();
    void decreaseSpeed();
    void increaseFontSize();
    void decreaseFontSize();
    void toggleTheme();
    void toggleSpeedStack();
    void toggleSettingsStack();
    void collapseMenus();
    // One step of the scroll timer.
    void scrollTick();

    // The speed for a slider value from 0 to 100 (50 is normal speed).
    static double speedForSlider(double value);

    // Called when the window closes.
    std::function<void()> windowWillClose;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    void detectTheme();
    void applyTheme(Theme theme);
    void textChanged();
    void scrollTo(double y);

    FormattedTextView *m_text;
    QWidget *m_bottomBar;
    QWidget *m_speedStack;
    QWidget *m_settingStack;
    QSlider *m_speedSlider;
    std::map<QString, QPushButton *> m_buttons;
    QTimer *m_timer;
    Theme m_theme = Theme::dark;
    bool m_playing = false;
    double m_speed = 1.0;
    double m_scrollY = 0; // kept fractional: one tick moves less than a point
    bool m_editing = false;
    QPoint m_dragOffset;
};
