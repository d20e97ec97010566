#pragma once

// The "General" pane of the preferences window: what happens when an upload's link is ready, the
// screenshot format, the recording options, the URL shortener, launch at login, naming
// screenshots after their window, and three folders (the screenshot folder that is watched for
// automatic uploads, the folder the editor saves into, a folder for copies of recordings). Every
// control shows its setting and follows it when it changes elsewhere.

#include "prefs/window/prefsservices.h"

#include <QWidget>

#include <functional>

class HelpPopover;
class QCheckBox;
class QComboBox;
class QPushButton;
class QToolButton;

class GeneralPane : public QWidget
{
    Q_OBJECT

public:
    explicit GeneralPane(PrefsServices services, QWidget *parent = nullptr);

    static QString viewIdentifier() { return QStringLiteral("GeneralPreferences"); }
    static QString toolbarItemLabel() { return tr("General"); }
    static QString toolbarImageName() { return QStringLiteral("general-preferences-icon"); }
    static QString folderButtonPlaceholder() { return tr("Select folder…"); }

    QComboBox *primaryActionButton = nullptr;
    QComboBox *secondaryActionButton = nullptr;
    QComboBox *screenshotFormatButton = nullptr;
    QComboBox *recordingQualityOptionButton = nullptr;
    QComboBox *drawingSecstButton = nullptr;
    QComboBox *gifQualityButton = nullptr;
    QCheckBox *autoUploadCheckBox = nullptr;
    QCheckBox *removeScreenshotCheckBox = nullptr;
    QCheckBox *annotationCheckBox = nullptr;
    QCheckBox *saveRecordingCheckbox = nullptr;
    QCheckBox *hideControlsInRecordingsCheckbox = nullptr;
    QCheckBox *checkBox_URLShortener = nullptr;
    QCheckBox *checkBox_LaunchAtLogin = nullptr;
    QCheckBox *windowTitleCheckBox = nullptr;
    QCheckBox *hideNotificationCheckbox = nullptr;
    QCheckBox *streamingCheckBox = nullptr;
    QPushButton *screenshotFolderButton = nullptr;
    QPushButton *annotationFolderButton = nullptr;
    QPushButton *saveRecordingFolderButton = nullptr;

    // Whether the item with `tag` of a pop-up is hidden.
    static bool isTagHidden(QComboBox *popup, int tag);
    static void selectTag(QComboBox *popup, int tag);
    static int selectedTag(QComboBox *popup);

    // The help text of a help button's identifier ("UrlShortener", "SecondaryAction", ...).
    static QString helpText(const QString &identifier);
    void showTooltip(const QString &identifier);
    HelpPopover *helpPopover() const { return m_help; }

    // The folder choosers; the completion gets whether a folder was chosen and stored.
    void showScreenshotFolderSelector(std::function<void(bool)> completion = {});
    void showSaveRecordingFolderSelector();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void settingChanged(const QString &key);
    void autoUploadCheckBoxAction();
    void enableRemoveFromDesktop(bool checked);
    void selectAnnotationsFolder(bool fromCheckBox);
    void selectSaveRecordingFolder(bool fromCheckBox);
    void setUrlShortener();
    QToolButton *helpButton(const QString &identifier);

    PrefsServices m_services;
    HelpPopover *m_help = nullptr;
};
