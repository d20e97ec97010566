#pragma once

// A small window that offers to upload the user's own screenshots automatically. Confirming lets
// the user choose the folder where screenshots are saved, turns automatic upload on with it and
// uploads the screenshot that led to the offer (when it lies in that folder and was saved during
// this run); declining records that the offer should not come back.

#include "prefs/window/prefsservices.h"

#include <QWidget>

#include <functional>
#include <optional>

class CustomButton;
class QLabel;

class EnableScreenshotWindow : public QWidget
{
    Q_OBJECT

public:
    explicit EnableScreenshotWindow(PrefsServices services, QWidget *parent = nullptr);

    std::optional<QString> screenshotPath;
    // How the opener closes and releases the window; called once per ending.
    std::function<void()> finished;

    void confirmLocationAction();
    void noThanksAction();
    // Uploads `path` when it lies inside `folder` and was changed after this run began.
    void uploadScreenshot(const QString &path, const QString &folder);

    // Whether `path` lies inside `folder`, compared by whole path components.
    static bool isInsideFolder(const QString &path, const QString &folder);

    QLabel *infoImageView = nullptr;
    CustomButton *confirmButton = nullptr;
    CustomButton *thanksButton = nullptr;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void finish();

    PrefsServices m_services;
    bool m_finished = false;
};
