/*
 * Builds the form of general settings and keeps its controls in step with the stored defaults. A
 * user's click or choice writes a setting; the defaults then report the changed key, and
 * settingChanged() brings the matching control up to date. The constructor runs the same method
 * for a list of keys to fill the form at the start. The signals used for writing come from user
 * actions, so updating a control from code does not write back. Folder choices go through the
 * services' chooser, whose callbacks store a bookmark and leave redrawing the buttons to
 * settingChanged().
 */
#include "prefs/window/generalpane.h"

#include "core/datahelper.h"
#include "platform/foundation/userdefaults.h"
#include "prefs/window/helppopover.h"
#include "ui/imagecatalogue.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QListView>
#include <QPushButton>
#include <QToolButton>

namespace {

qv::UserDefaults &defaults()
{
    return qv::UserDefaults::standard();
}

// One dictionary under this key holds the on/off flag, the folder bookmark and the dialog flag, so
// a change to any of them reaches settingChanged() as the same key.
const QString kAutoUpload = QStringLiteral("autouploadscreenshot");

// Each title carries its tag as item data. The tag is what gets stored, so translating or
// reordering the titles does not change the meaning of a saved setting.
QComboBox *popup(QWidget *parent, const QList<std::pair<QString, int>> &items)
{
    auto *box = new QComboBox(parent);
    for (const auto &[title, tag] : items)
        box->addItem(title, tag);
    return box;
}

// For a popup without tags, where the title itself is what gets stored and looked up.
QComboBox *titlePopup(QWidget *parent, const QStringList &titles)
{
    auto *box = new QComboBox(parent);
    box->addItems(titles);
    return box;
}

// The folder a stored bookmark names, when it still exists.
std::optional<QString> resolveFolder(const QVariant &bookmark)
{
    // An unset key gives a variant of another type and ends here. The bytes are read as a UTF-8
    // path.
    if (bookmark.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    const QString path = QString::fromUtf8(bookmark.toByteArray());
    const QFileInfo info(path);
    // A relative path is refused because it would depend on the working directory; isDir() is
    // false for a folder that has been deleted.
    if (path.isEmpty() || !info.isAbsolute() || !info.isDir())
        return std::nullopt;
    // Cleaning drops a trailing slash, which showFolder() relies on: fileName() of "/a/Shots/" is
    // empty, of "/a/Shots" it is "Shots".
    return QDir::cleanPath(path);
}

void showFolder(QPushButton *button, const QString &folder)
{
    static QFileIconProvider icons;
    button->setIcon(icons.icon(QFileInfo(folder)));
    button->setIconSize(QSize(16, 16));
    button->setText(QFileInfo(folder).fileName());
}

void showPlaceholder(QPushButton *button)
{
    button->setIcon(QIcon());
    button->setText(GeneralPane::folderButtonPlaceholder());
}

QPushButton *folderButton(QWidget *parent)
{
    auto *button = new QPushButton(GeneralPane::folderButtonPlaceholder(), parent);
    button->setStyleSheet(QStringLiteral("text-align: left; padding: 2px 8px;"));
    return button;
}

} // namespace

GeneralPane::GeneralPane(PrefsServices services, QWidget *parent)
    : QWidget(parent)
    , m_services(std::move(services))
{
    setObjectName(viewIdentifier());
    m_help = new HelpPopover(this);
    auto *form = new QFormLayout(this);
    form->setLabelAlignment(Qt::AlignRight);
    form->setContentsMargins(24, 20, 24, 20);

    const QList<std::pair<QString, int>> actions{
        {tr("Copy share link"), 1}, {tr("Open share page"), 2}, {tr("Copy direct link"), 4}};
    primaryActionButton = popup(this, actions);
    primaryActionButton->setObjectName(QStringLiteral("primaryActionButton"));
    // Putting "Do nothing" in front shifts the rows: tag 4 is row 2 in the primary popup and row 3
    // here. Code that needs an action therefore looks it up by tag.
    secondaryActionButton
        = popup(this, QList<std::pair<QString, int>>{{tr("Do nothing"), 0}} + actions);
    secondaryActionButton->setObjectName(QStringLiteral("secondaryActionButton"));
    auto *secondaryRow = new QHBoxLayout;
    secondaryRow->addWidget(secondaryActionButton);
    // The identifier becomes the button's object name and also picks the help text, so it must
    // match a case in helpText() letter for letter.
    secondaryRow->addWidget(helpButton(QStringLiteral("SecondaryAction")));
    form->addRow(tr("When upload completes:"), primaryActionButton);
    form->addRow(tr("Alt-drop action:"), secondaryRow);

    screenshotFormatButton = popup(this, {{QStringLiteral("PNG"), 1}, {QStringLiteral("JPG"), 2}});
    screenshotFormatButton->setObjectName(QStringLiteral("screenshotFormatButton"));
    form->addRow(tr("Screenshot format:"), screenshotFormatButton);

    windowTitleCheckBox = new QCheckBox(tr("Name screenshots after the captured window"), this);
    form->addRow(QString(), windowTitleCheckBox);

    autoUploadCheckBox
        = new QCheckBox(tr("Upload screenshots from this folder automatically"), this);
    screenshotFolderButton = folderButton(this);
    auto *autoRow = new QHBoxLayout;
    autoRow->addWidget(autoUploadCheckBox);
    autoRow->addWidget(helpButton(QStringLiteral("AutoUploadScreenshot")));
    form->addRow(tr("Screenshot folder:"), screenshotFolderButton);
    form->addRow(QString(), autoRow);
    removeScreenshotCheckBox
        = new QCheckBox(tr("Remove screenshots from the folder once uploaded"), this);
    form->addRow(QString(), removeScreenshotCheckBox);

    annotationCheckBox = new QCheckBox(tr("Save annotated screenshots to:"), this);
    annotationFolderButton = folderButton(this);
    auto *annotationRow = new QHBoxLayout;
    annotationRow->addWidget(annotationCheckBox);
    annotationRow->addWidget(annotationFolderButton);
    annotationRow->addWidget(helpButton(QStringLiteral("AnnotaionFolder")));
    form->addRow(tr("Annotation folder:"), annotationRow);

    recordingQualityOptionButton
        = popup(this, {{tr("Standard"), 0}, {tr("High"), 1}, {tr("Higher"), 2}, {tr("Best"), 3}});
    form->addRow(tr("Recording quality:"), recordingQualityOptionButton);
    drawingSecstButton = popup(this,
                               {{tr("After 3 seconds"), 3},
                                {tr("After 5 seconds"), 5},
                                {tr("After 10 seconds"), 10},
                                {tr("Keep drawings"), 100}});
    form->addRow(tr("Hide drawings:"), drawingSecstButton);
    // These titles stay untranslated because the text itself is stored; a changed title would no
    // longer match a saved choice.
    gifQualityButton = titlePopup(this,
                                  {QStringLiteral("Low (4 fps)"), QStringLiteral("Medium (6 fps)"),
                                   QStringLiteral("High (10 fps)")});
    form->addRow(tr("GIF quality:"), gifQualityButton);
    streamingCheckBox = new QCheckBox(tr("Upload recordings while recording"), this);
    auto *streamingRow = new QHBoxLayout;
    streamingRow->addWidget(streamingCheckBox);
    streamingRow->addWidget(helpButton(QStringLiteral("InstantUpload")));
    form->addRow(QString(), streamingRow);
    // A tick means that the controls are shown, the reverse of what the member's name suggests.
    hideControlsInRecordingsCheckbox
        = new QCheckBox(tr("Show recording controls in recordings"), this);
    auto *controlsRow = new QHBoxLayout;
    controlsRow->addWidget(hideControlsInRecordingsCheckbox);
    controlsRow->addWidget(helpButton(QStringLiteral("RecordingControls")));
    form->addRow(QString(), controlsRow);
    saveRecordingCheckbox = new QCheckBox(tr("Save a copy of recordings to:"), this);
    saveRecordingFolderButton = folderButton(this);
    form->addRow(saveRecordingCheckbox, saveRecordingFolderButton);
    hideNotificationCheckbox = new QCheckBox(tr("Silence notifications while recording"), this);
    form->addRow(QString(), hideNotificationCheckbox);

    checkBox_URLShortener = new QCheckBox(tr("Use short URLs"), this);
    auto *shortRow = new QHBoxLayout;
    shortRow->addWidget(checkBox_URLShortener);
    shortRow->addWidget(helpButton(QStringLiteral("UrlShortener")));
    form->addRow(tr("Links:"), shortRow);
    checkBox_LaunchAtLogin = new QCheckBox(tr("Launch Quorvella at login"), this);
    form->addRow(tr("Start-up:"), checkBox_LaunchAtLogin);

    // The save-recording controls and the notification switch stay hidden.
    saveRecordingCheckbox->hide();
    saveRecordingFolderButton->hide();
    hideNotificationCheckbox->hide();
    if (auto *label = form->labelForField(saveRecordingFolderButton))
        label->hide();
    // With its switch hidden the user could not turn this off, so building the pane resets it.
    defaults().setBool(QStringLiteral("screencast.dnd"), false);

    // Controls that only store their setting.
    const auto storeTag = [](QComboBox *box, const QString &key) {
        connect(box, &QComboBox::activated, box,
                [box, key] { defaults().setInteger(key, GeneralPane::selectedTag(box)); });
    };
    storeTag(primaryActionButton, QStringLiteral("primaryaction"));
    storeTag(secondaryActionButton, QStringLiteral("secondaryaction"));
    storeTag(screenshotFormatButton, QStringLiteral("screenshotformat"));
    storeTag(recordingQualityOptionButton, QStringLiteral("screencast.quality"));
    storeTag(drawingSecstButton, QStringLiteral("drawingseconds"));
    connect(gifQualityButton, &QComboBox::activated, this, [this] {
        defaults().setString(QStringLiteral("gifrecordingquality"),
                             gifQualityButton->currentText());
    });
    // The clicked signal, unlike toggled, is not sent by setChecked(), so boxes updated from code
    // store nothing.
    const auto storeBool = [](QCheckBox *box, const QString &key) {
        connect(box, &QCheckBox::clicked, box, [key](bool checked) {
            defaults().setBool(key, checked);
            defaults().synchronize();
        });
    };
    storeBool(checkBox_LaunchAtLogin, QStringLiteral("launchatlogin"));
    // This box has a second clicked handler, enableRemoveFromDesktop(). Qt calls them in the order
    // of connection, so the value is already stored when the second one decides whether it can
    // stand.
    storeBool(removeScreenshotCheckBox, QStringLiteral("removeScreenshot"));
    storeBool(streamingCheckBox, QStringLiteral("streamingRecorder"));
    storeBool(windowTitleCheckBox, QStringLiteral("screenshot.windowtitlename"));
    storeBool(hideNotificationCheckbox, QStringLiteral("screencast.dnd"));
    // setUrlShortener() reads the value back from the defaults, so it has to be stored first.
    connect(checkBox_URLShortener, &QCheckBox::clicked, this, [this](bool checked) {
        defaults().setBool(QStringLiteral("urlshortener"), checked);
        setUrlShortener();
    });
    connect(hideControlsInRecordingsCheckbox, &QCheckBox::clicked, this, [](bool checked) {
        // Checked: the controls show in the recording (0); unchecked: they are left out (2).
        defaults().setInteger(QStringLiteral("screencast.showrecordingcontrols"), checked ? 0 : 2);
        defaults().synchronize();
    });
    connect(autoUploadCheckBox, &QCheckBox::clicked, this, [this] { autoUploadCheckBoxAction(); });
    connect(removeScreenshotCheckBox, &QCheckBox::clicked, this,
            [this](bool checked) { enableRemoveFromDesktop(checked); });
    connect(screenshotFolderButton, &QPushButton::clicked, this,
            [this] { showScreenshotFolderSelector(); });
    connect(annotationCheckBox, &QCheckBox::clicked, this,
            [this] { selectAnnotationsFolder(true); });
    connect(annotationFolderButton, &QPushButton::clicked, this,
            [this] { selectAnnotationsFolder(false); });
    connect(saveRecordingCheckbox, &QCheckBox::clicked, this,
            [this] { selectSaveRecordingFolder(true); });
    connect(saveRecordingFolderButton, &QPushButton::clicked, this,
            [this] { selectSaveRecordingFolder(false); });

    connect(&defaults(), &qv::UserDefaults::valueChanged, this,
            [this](const QString &key) { settingChanged(key); });
    // Filling the form this way also has the side effects of a real change: for the auto-upload
    // key it can refresh or stop the screenshot watcher.
    for (const char *key :
         {"primaryaction", "secondaryaction", "screenshotformat", "streamingRecorder",
          "screencast.showrecordingcontrols", "autouploadscreenshot", "annotationbookmark",
          "saverecordingfolder", "screencast.quality", "drawingseconds", "gifrecordingquality",
          "launchatlogin", "removeScreenshot", "screenshot.windowtitlename", "urlshortener"})
        settingChanged(QString::fromLatin1(key));
}

QToolButton *GeneralPane::helpButton(const QString &identifier)
{
    auto *button = new QToolButton(this);
    button->setObjectName(identifier);
    button->setIcon(qv::images::icon(QStringLiteral("help-button"),
                                     button->palette().color(QPalette::ButtonText)));
    button->setToolTip(QStringLiteral("Help"));
    button->setAccessibleName(QStringLiteral("Help"));
    button->setAutoRaise(true);
    connect(button, &QToolButton::clicked, this, [this, identifier] { showTooltip(identifier); });
    return button;
}

// Hiding is a property of the rows in the drop-down list, so the view is asked, not the popup's
// data. A tag that is not in the popup, or a view of another type, counts as not hidden.
bool GeneralPane::isTagHidden(QComboBox *popup, int tag)
{
    auto *view = qobject_cast<QListView *>(popup->view());
    const int row = popup->findData(tag);
    return view && row >= 0 && view->isRowHidden(row);
}

void GeneralPane::selectTag(QComboBox *popup, int tag)
{
    const int row = popup->findData(tag);
    // An unknown tag leaves the selection alone: a stored 3 for the screenshot format matches
    // neither 1 nor 2.
    if (row >= 0)
        popup->setCurrentIndex(row);
}

int GeneralPane::selectedTag(QComboBox *popup)
{
    return popup->currentData().toInt();
}

// Brings the controls for one key in line with the stored value; a key not handled here is
// ignored. It runs for the first fill and for later changes, whether they come from this pane or
// elsewhere.
void GeneralPane::settingChanged(const QString &key)
{
    auto setChecked = [](QCheckBox *box, bool checked) {
        const QSignalBlocker block(box);
        box->setChecked(checked);
    };
    if (key == QLatin1String("primaryaction")) {
        qint64 primary = defaults().integerForKey(key);
        const qint64 shownPrimary = primary == 0 ? 1 : primary;
        selectTag(primaryActionButton, static_cast<int>(shownPrimary));
        auto *view = qobject_cast<QListView *>(secondaryActionButton->view());
        // The secondary popup does not offer the action already taken as primary, nor "Do
        // nothing". With primary 2 the rows for tags 2 and 0 are hidden, leaving 1 and 4. A hidden
        // row can still be the selected one.
        for (int row = 0; row < secondaryActionButton->count(); ++row) {
            const int tag = secondaryActionButton->itemData(row).toInt();
            view->setRowHidden(row, tag == shownPrimary || tag == 0);
        }
        // When the new primary equals the selected secondary, the secondary moves on: primary 2 or
        // 4 gives 1, while 0 or 1 gives 2. Writing the setting, not the popup, lets the change
        // come back through settingChanged() and select the row.
        if (selectedTag(secondaryActionButton) == shownPrimary)
            defaults().setInteger(QStringLiteral("secondaryaction"), primary > 1 ? 1 : 2);
    } else if (key == QLatin1String("secondaryaction")) {
        selectTag(secondaryActionButton, static_cast<int>(defaults().integerForKey(key)));
    } else if (key == QLatin1String("screenshotformat")) {
        selectTag(screenshotFormatButton, static_cast<int>(defaults().integerForKey(key)));
    } else if (key == QLatin1String("screencast.quality")) {
        selectTag(recordingQualityOptionButton, static_cast<int>(defaults().integerForKey(key)));
    } else if (key == QLatin1String("drawingseconds")) {
        selectTag(drawingSecstButton, static_cast<int>(defaults().integerForKey(key)));
    } else if (key == QLatin1String("gifrecordingquality")) {
        const int row = gifQualityButton->findText(defaults().stringForKey(key));
        if (row >= 0)
            gifQualityButton->setCurrentIndex(row);
    } else if (key == QLatin1String("screencast.showrecordingcontrols")) {
        setChecked(hideControlsInRecordingsCheckbox, defaults().integerForKey(key) == 0);
    } else if (key == QLatin1String("streamingRecorder")) {
        // The two save-recording controls take the opposite state: they are enabled only while
        // streaming is off.
        const bool streaming = DataHelper::isStreamingUpload();
        setChecked(streamingCheckBox, streaming);
        saveRecordingCheckbox->setEnabled(!streaming);
        saveRecordingFolderButton->setEnabled(!streaming);
    } else if (key == QLatin1String("launchatlogin")) {
        setChecked(checkBox_LaunchAtLogin, defaults().boolForKey(key));
    } else if (key == QLatin1String("removeScreenshot")) {
        setChecked(removeScreenshotCheckBox, defaults().boolForKey(key));
    } else if (key == QLatin1String("screenshot.windowtitlename")) {
        setChecked(windowTitleCheckBox, defaults().boolForKey(key));
    } else if (key == QLatin1String("urlshortener")) {
        setChecked(checkBox_URLShortener, defaults().boolForKey(key));
    } else if (key == kAutoUpload) {
        const QVariant stored = defaults().object(kAutoUpload);
        // Anything but a dictionary, such as an unset value, leaves the controls and the watcher
        // untouched.
        if (stored.typeId() != QMetaType::QVariantMap)
            return;
        const QVariantMap dict = stored.toMap();
        // The dictionary can exist without this entry, for instance when the offer window was
        // declined and stored just the dialog flag. The box and the watcher then keep their state.
        if (dict.contains(QStringLiteral("enabled"))) {
            const bool enabled = dict.value(QStringLiteral("enabled")).toBool();
            setChecked(autoUploadCheckBox, enabled);
            removeScreenshotCheckBox->setEnabled(enabled);
            // The refresh is asked for on each change while uploading is on, not just when the
            // switch flips, so choosing another folder reaches the watcher too. A service that was
            // not supplied is skipped.
            if (enabled && m_services.refreshScreenshotWatcher)
                m_services.refreshScreenshotWatcher();
            else if (!enabled && m_services.stopScreenshotWatcher)
                m_services.stopScreenshotWatcher();
        }
        // A folder that is gone leaves the button as it was.
        if (const auto folder = resolveFolder(dict.value(QStringLiteral("bookmarkfolder"))))
            showFolder(screenshotFolderButton, *folder);
    } else if (key == QLatin1String("annotationbookmark")) {
        const auto folder = resolveFolder(defaults().object(key));
        if (folder)
            showFolder(annotationFolderButton, *folder);
        else
            showPlaceholder(annotationFolderButton);
        // No separate flag is kept for this box: it is ticked exactly when the stored folder can
        // be resolved, so deleting the folder clears the tick at the next refresh.
        setChecked(annotationCheckBox, folder.has_value());
    } else if (key == QLatin1String("saverecordingfolder")) {
        if (const auto folder = resolveFolder(defaults().object(key)))
            showFolder(saveRecordingFolderButton, *folder);
    }
}

// The role and the streaming state are read again at each showing, as they can change while the
// pane is hidden.
void GeneralPane::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    const QString role = m_services.userRole ? m_services.userRole() : QString();
    checkBox_URLShortener->setEnabled(role != QLatin1String("member"));
    windowTitleCheckBox->setChecked(
        defaults().boolForKey(QStringLiteral("screenshot.windowtitlename")));
    const bool streaming = DataHelper::isStreamingUpload();
    saveRecordingCheckbox->setEnabled(!streaming);
    saveRecordingFolderButton->setEnabled(!streaming);
}

void GeneralPane::autoUploadCheckBoxAction()
{
    QVariantMap dict = defaults().dictionaryForKey(kAutoUpload);
    if (dict.contains(QStringLiteral("bookmarkfolder"))) {
        // By the time this runs the click has already flipped the box, so isChecked() is the
        // wanted new state.
        dict.insert(QStringLiteral("enabled"), autoUploadCheckBox->isChecked());
        defaults().setObject(kAutoUpload, dict);
        defaults().synchronize();
        return;
    }
    // No folder is known yet, so the tick is taken back until one is chosen. Storing the choice
    // sets the enabled flag, and settingChanged() then ticks the box; cancelling leaves it clear.
    autoUploadCheckBox->setChecked(false);
    showScreenshotFolderSelector();
}

void GeneralPane::enableRemoveFromDesktop(bool checked)
{
    if (!checked)
        return;
    // A folder that is not set is treated like one that cannot be written to: both lead to the
    // chooser.
    const auto folder = DataHelper::screenshotBookmark();
    if (folder && QFileInfo(*folder).isWritable())
        return;
    // Screenshots cannot be removed from a folder that is not writable: choose another one.
    removeScreenshotCheckBox->setChecked(false);
    // The click's first handler has stored true already, so the setting is taken back as well as
    // the tick. Both are set again from the chooser's result.
    defaults().setBool(QStringLiteral("removeScreenshot"), false);
    showScreenshotFolderSelector([this](bool chosen) {
        removeScreenshotCheckBox->setChecked(chosen);
        defaults().setBool(QStringLiteral("removeScreenshot"), chosen);
    });
}

// The completion gets false when the user cancels and true after the folder is stored. An empty
// bookmark ends the call without storing anything or calling it.
void GeneralPane::showScreenshotFolderSelector(std::function<void(bool)> completion)
{
    m_services.choose(this, tr("Select the folder where your Screenshots are saved:"),
                      [completion](const std::optional<QString> &folder) {
                          if (!folder) {
                              if (completion)
                                  completion(false);
                              return;
                          }
                          const QByteArray bookmark = DataHelper::folderBookmarkData(*folder);
                          if (bookmark.isEmpty())
                              return;
                          QVariantMap dict = defaults().dictionaryForKey(kAutoUpload);
                          // Picking a folder here also settles the upload offer, whose decline
                          // button clears the same flag.
                          dict.insert(QStringLiteral("showdialog"), false);
                          dict.insert(QStringLiteral("enabled"), true);
                          dict.insert(QStringLiteral("bookmarkfolder"), bookmark);
                          defaults().setObject(kAutoUpload, dict);
                          defaults().synchronize();
                          if (completion)
                              completion(true);
                      });
}

void GeneralPane::showSaveRecordingFolderSelector()
{
    m_services.choose(this, tr("Select the folder where you want to save your recordings:"),
                      [](const std::optional<QString> &folder) {
                          if (!folder)
                              return;
                          const QByteArray bookmark = DataHelper::folderBookmarkData(*folder);
                          if (bookmark.isEmpty())
                              return;
                          defaults().setObject(QStringLiteral("saverecordingfolder"), bookmark);
                          defaults().setBool(QStringLiteral("saverecordingenabled"), true);
                          defaults().synchronize();
                      });
}

void GeneralPane::selectAnnotationsFolder(bool fromCheckBox)
{
    // Unticking is the one case that needs no chooser: it removes the stored bookmark. Ticking the
    // box and pressing the folder button both go on to choose a folder.
    if (fromCheckBox && !annotationCheckBox->isChecked()) {
        DataHelper::setAnnotationBookmark(std::nullopt);
        return;
    }
    annotationCheckBox->setChecked(false);
    m_services.choose(this, tr("Select the folder where annotated screenshots are saved:"),
                      [](const std::optional<QString> &folder) {
                          if (folder)
                              DataHelper::setAnnotationBookmark(*folder);
                      });
}

void GeneralPane::selectSaveRecordingFolder(bool fromCheckBox)
{
    if (fromCheckBox) {
        if (defaults().object(QStringLiteral("saverecordingfolder")).isValid())
            return;
        defaults().setBool(QStringLiteral("saverecordingenabled"), false);
    }
    showSaveRecordingFolderSelector();
}

void GeneralPane::setUrlShortener()
{
    m_services.send(makeMessage(QStringLiteral("MSG_TOGGLE_URL_SHORTENER"),
                                defaults().boolForKey(QStringLiteral("urlshortener"))));
}

QString GeneralPane::helpText(const QString &identifier)
{
    if (identifier == QLatin1String("UrlShortener"))
        return tr("Longer URLs are more secure. Shorter URLs are easy to share on social media.");
    if (identifier == QLatin1String("SecondaryAction"))
        return tr(
            "Drop files on the Quorvella icon while holding the Alt key to perform this action.");
    if (identifier == QLatin1String("AnnotaionFolder"))
        return tr("Clicking Save button in Annotation window \nwill save screenshot to this "
                  "folder.");
    if (identifier == QLatin1String("InstantUpload"))
        return tr("Your screen recordings upload while you record, so they’re ready to share "
                  "instantly.");
    if (identifier == QLatin1String("AutoUploadScreenshot"))
        return tr("New screenshots saved in this folder are uploaded as they appear.");
    if (identifier == QLatin1String("RecordingControls"))
        return tr("Turning this off will remove the controls from your final video.");
    // An identifier with no text of its own gives an empty string.
    return {};
}

void GeneralPane::showTooltip(const QString &identifier)
{
    const int width = identifier == QLatin1String("RecordingControls") ? 280 : 250;
    // The popover is anchored to the help button whose object name is this identifier, as set in
    // helpButton(), so two buttons sharing one identifier would be ambiguous.
    m_help->showBeside(findChild<QToolButton *>(identifier), helpText(identifier), width);
}
