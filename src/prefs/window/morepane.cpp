/*
 * Ties a form of check boxes and pop-ups to keys in the shared user defaults. A user's click or
 * choice writes the key, and the defaults' change signal comes back through settingChanged(),
 * which updates the matching control; the same method fills the controls at construction. Turning
 * the cache off is the exception: it first goes through a confirmation sheet, and the setting
 * changes only when a button there is clicked. Turning the cache on or confirming its removal also
 * sends an application message.
 */
#include "prefs/window/morepane.h"

#include "platform/foundation/userdefaults.h"
#include "prefs/window/helppopover.h"
#include "ui/imagecatalogue.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

namespace {

qv::UserDefaults &defaults()
{
    return qv::UserDefaults::standard();
}

void post(const char *name)
{
    QVMessageManager::sharedManager().send(QString::fromLatin1(name));
}

} // namespace

MorePane::MorePane(PrefsServices services, QWidget *parent)
    : QWidget(parent)
    , m_services(std::move(services))
{
    setObjectName(viewIdentifier());
    m_help = new HelpPopover(this);
    auto *form = new QFormLayout(this);
    form->setLabelAlignment(Qt::AlignRight);
    form->setContentsMargins(24, 20, 24, 20);

    // The identifier doubles as the button's object name, by which showTooltip() finds it again,
    // and as the key for helpText(). The click handler keeps its own copy, because the parameter
    // is gone by then.
    const auto helpButton = [this](const QString &identifier) {
        auto *button = new QToolButton(this);
        button->setObjectName(identifier);
        button->setIcon(qv::images::icon(QStringLiteral("help-button"),
                                         button->palette().color(QPalette::ButtonText)));
        button->setToolTip(QStringLiteral("Help"));
        button->setAccessibleName(QStringLiteral("Help"));
        button->setAutoRaise(true);
        connect(button, &QToolButton::clicked, this,
                [this, identifier] { showTooltip(identifier); });
        return button;
    };

    uploadNotificationButton = new QCheckBox(tr("When a teammate uploads or updates a file"), this);
    commentNotificationButton = new QCheckBox(tr("When a teammate comments"), this);
    form->addRow(tr("Notify me:"), uploadNotificationButton);
    form->addRow(QString(), commentNotificationButton);

    downscaleRetinaButton = new QCheckBox(tr("Downscale high-density screenshots"), this);
    downgradeRetinaText = new QLabel(
        tr("Screenshots of a screen scaled 2x or more are uploaded at standard resolution."), this);
    downgradeRetinaText->setWordWrap(true);
    form->addRow(tr("Screenshots:"), downscaleRetinaButton);
    form->addRow(QString(), downgradeRetinaText);

    cacheUploadsButton = new QCheckBox(tr("Keep recent uploads in a local cache"), this);
    auto *cacheRow = new QHBoxLayout;
    cacheRow->addWidget(cacheUploadsButton);
    cacheRow->addWidget(helpButton(QStringLiteral("CacheUploads")));
    form->addRow(tr("Cache:"), cacheRow);

    duplicateFileButton = new QComboBox(this);
    // These titles are themselves the stored values and are looked up again by text, so they are
    // not passed through tr(); renaming one would orphan settings already saved under the old
    // title.
    duplicateFileButton->addItems(
        {QStringLiteral("Always Ask"), QStringLiteral("Duplicate"), QStringLiteral("Replace")});
    auto *duplicateRow = new QHBoxLayout;
    duplicateRow->addWidget(duplicateFileButton);
    duplicateRow->addWidget(helpButton(QStringLiteral("UploadExists")));
    form->addRow(tr("If the file exists:"), duplicateRow);

    themePopupButton = new QComboBox(this);
    themePopupButton->addItems({QStringLiteral("System Default"), QStringLiteral("Light Mode"),
                                QStringLiteral("Dark Mode")});
    form->addRow(tr("Appearance:"), themePopupButton);

    // Uses clicked rather than toggled, so only the user's action writes the setting and a
    // setChecked() from code does not.
    const auto storeBool = [](QCheckBox *box, const QString &key) {
        connect(box, &QCheckBox::clicked, box,
                [key](bool checked) { defaults().setBool(key, checked); });
    };
    storeBool(uploadNotificationButton, QStringLiteral("TeamUploadNotification"));
    storeBool(commentNotificationButton, QStringLiteral("TeamCommentNotification"));
    storeBool(downscaleRetinaButton, QStringLiteral("downscaleScreenshots"));
    connect(cacheUploadsButton, &QCheckBox::clicked, this,
            [this](bool checked) { cacheOptionHandler(checked); });
    connect(duplicateFileButton, &QComboBox::activated, this, [this] {
        defaults().setString(QStringLiteral("duplicatefileaction"),
                             duplicateFileButton->currentText());
    });
    connect(themePopupButton, &QComboBox::activated, this, [this] { themeDidChange(); });

    // With the pane as context object, the connection ends when the pane is destroyed, although
    // the defaults object is shared.
    connect(&defaults(), &qv::UserDefaults::valueChanged, this,
            [this](const QString &key) { settingChanged(key); });
    // Loads the initial state through the same path as later changes. This has to follow the
    // creation of the controls, since settingChanged() uses them without a null check.
    for (const char *key :
         {"TeamUploadNotification", "TeamCommentNotification", "downscaleScreenshots",
          "cache.uploads", "duplicatefileaction", "appearance"})
        settingChanged(QString::fromLatin1(key));
}

// Keys that belong to no control here fall through without effect, which matters because the
// signal reports changes by key for the whole shared store.
void MorePane::settingChanged(const QString &key)
{
    const auto setChecked = [&](QCheckBox *box) {
        const QSignalBlocker block(box);
        box->setChecked(defaults().boolForKey(key));
    };
    const auto showTitle = [&](QComboBox *box, const QString &fallback) {
        // An unset or unknown title gives row -1 and selects the fallback: a stored "Rename" for
        // duplicatefileaction would show "Always Ask". The stored value itself is left alone.
        const int row = box->findText(defaults().stringForKey(key));
        box->setCurrentIndex(row >= 0 ? row : box->findText(fallback));
    };
    if (key == QLatin1String("TeamUploadNotification"))
        setChecked(uploadNotificationButton);
    else if (key == QLatin1String("TeamCommentNotification"))
        setChecked(commentNotificationButton);
    else if (key == QLatin1String("downscaleScreenshots"))
        setChecked(downscaleRetinaButton);
    else if (key == QLatin1String("cache.uploads"))
        setChecked(cacheUploadsButton);
    else if (key == QLatin1String("duplicatefileaction"))
        showTitle(duplicateFileButton, QStringLiteral("Always Ask"));
    else if (key == QLatin1String("appearance"))
        showTitle(themePopupButton, QStringLiteral("System Default"));
}

void MorePane::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Brings the box back in line with the setting, as a click may have cleared it while the
    // setting was still on. setChecked() does not emit clicked, so this cannot open the sheet.
    cacheUploadsButton->setChecked(defaults().boolForKey(QStringLiteral("cache.uploads")));
}

void MorePane::cacheOptionHandler(bool checked)
{
    // Turning the cache on needs no confirmation. The setting is stored before the message goes
    // out, so a receiver that reads it finds the new value.
    if (checked) {
        defaults().setBool(QStringLiteral("cache.uploads"), true);
        post("MSG_SYNC_CACHE");
        return;
    }
    // One sheet at a time: while it exists, clearing the box again does not open a second.
    if (m_cacheSheet)
        return;
    // The sheet belongs to the top-level window, so being window-modal it blocks the preferences
    // window rather than the whole program.
    m_cacheSheet = new QMessageBox(QMessageBox::Warning, tr("Disable Cache"), tr("Disable Cache"),
                                   QMessageBox::NoButton, window());
    m_cacheSheet->setObjectName(QStringLiteral("disableCacheSheet"));
    m_cacheSheet->setInformativeText(
        tr("Disabling this option will clear your Quorvella app’s cache."));
    QPushButton *proceed = m_cacheSheet->addButton(tr("Continue"), QMessageBox::AcceptRole);
    QPushButton *cancel = m_cacheSheet->addButton(tr("Cancel"), QMessageBox::RejectRole);
    m_cacheSheet->setWindowModality(Qt::WindowModal);
    m_cacheSheet->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once, so the answer arrives here. Until then the box is already clear
    // while cache.uploads keeps its old value.
    connect(m_cacheSheet, &QMessageBox::buttonClicked, this,
            [this, proceed, cancel](QAbstractButton *button) {
                if (button == proceed) {
                    defaults().setBool(QStringLiteral("cache.uploads"), false);
                    post("MSG_CLEAR_CACHE");
                } else if (button == cancel) {
                    defaults().setBool(QStringLiteral("cache.uploads"), true);
                    // The click that opened the sheet cleared the box, and storing true over true
                    // need not report a change, so the box is ticked directly.
                    cacheUploadsButton->setChecked(true);
                }
            });
    // The sheet deletes itself on closing; resetting the pointer lets the next attempt create a
    // new one and keeps cacheSheet() from returning a dead object.
    connect(m_cacheSheet, &QObject::destroyed, this, [this] { m_cacheSheet = nullptr; });
    m_cacheSheet->open();
}

void MorePane::themeDidChange()
{
    // The program follows the setting at once (its delegate applies every change).
    defaults().setString(QStringLiteral("appearance"), themePopupButton->currentText());
}

// Returns an empty string for an unknown identifier.
QString MorePane::helpText(const QString &identifier)
{
    if (identifier == QLatin1String("UploadExists"))
        return tr("When you upload a file that already exists in your account, you can choose an "
                  "action you want to perform.");
    if (identifier == QLatin1String("CacheUploads"))
        return tr("Caching is required for dragging of media files from Quorvella to other web "
                  "apps.");
    return {};
}

void MorePane::showTooltip(const QString &identifier)
{
    // Finds the button by the object name given in the constructor. An unknown identifier yields a
    // null anchor, which showBeside() accepts by leaving the bubble where it is.
    m_help->showBeside(findChild<QToolButton *>(identifier), helpText(identifier));
}
