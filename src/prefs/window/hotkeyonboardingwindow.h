#pragma once

// A small floating window that introduces the program's own hot key ("Quorvella Hotkey:") to
// users of a design application. Set up for one of the applications it knows, it shows that
// application's title and picture and records that it has been shown for it; for any other it
// shows its plain texts. OK takes it off the screen.

#include <QWidget>

class CustomButton;
class QLabel;

class HotkeyOnboardingWindow : public QWidget
{
    Q_OBJECT

public:
    explicit HotkeyOnboardingWindow(QWidget *parent = nullptr);

    // Configures the window for the application with this identifier.
    void setupForAppWithID(const QString &identifier);
    // The image shown, by its catalogue name ("" before an application was recognised).
    QString imageName() const { return m_imageName; }

    QLabel *appsImageView = nullptr;
    QLabel *titleLabel = nullptr;
    QLabel *detailLabel = nullptr;
    CustomButton *okButton = nullptr;

private:
    QString m_imageName;
};
