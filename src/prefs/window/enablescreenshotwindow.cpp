/*
 * Offers automatic screenshot upload and records the answer in one settings dictionary. The
 * confirm button asks for a folder, uploads the waiting screenshot if it qualifies, then stores
 * the folder with uploading turned on; the decline button stores just that the dialog is not to be
 * shown. Both, and closing the window, end in finish(), which reports to the opener a single time.
 * Cancelling the folder choice is no ending and leaves the window up.
 */
#include "prefs/window/enablescreenshotwindow.h"

#include "capture/screenshotfolderwatcher.h"
#include "core/datahelper.h"
#include "core/log.h"
#include "platform/foundation/userdefaults.h"
#include "ui/custombutton.h"
#include "ui/custombuttonstyle.h"
#include "ui/imagecatalogue.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace {

qv::UserDefaults &defaults()
{
    return qv::UserDefaults::standard();
}

const QString kAutoUpload = QStringLiteral("autouploadscreenshot");

} // namespace

EnableScreenshotWindow::EnableScreenshotWindow(PrefsServices services, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint)
    , m_services(std::move(services))
{
    setObjectName(QStringLiteral("EnableScreenshotWindow"));
    setWindowTitle(tr("Upload your screenshots"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 20);
    infoImageView = new QLabel(this);
    infoImageView->setAlignment(Qt::AlignCenter);
    infoImageView->setPixmap(QPixmap::fromImage(
        qv::images::image(QStringLiteral("bookmarkfolder"), 64, devicePixelRatioF())));
    auto *text = new QLabel(tr("Upload the screenshots you take automatically and get their links "
                               "at once. Choose the folder where your screenshots are saved."),
                            this);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    confirmButton = new CustomButton(this);
    confirmButton->setText(tr("Choose Folder"));
    confirmButton->setFixedSize(140, 32);
    CustomButtonStyleHelper::applyPrimaryBlueTo(confirmButton, true);
    thanksButton = new CustomButton(this);
    thanksButton->setText(tr("No Thanks"));
    thanksButton->setFixedSize(120, 32);
    CustomButtonStyleHelper::applySecondaryWhiteTo(thanksButton);
    for (CustomButton *button : {confirmButton, thanksButton}) {
        QFont font = button->font();
        font.setPointSize(12);
        button->setFont(font);
    }
    connect(confirmButton, &QAbstractButton::clicked, this,
            &EnableScreenshotWindow::confirmLocationAction);
    connect(thanksButton, &QAbstractButton::clicked, this, &EnableScreenshotWindow::noThanksAction);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(thanksButton);
    buttons->addWidget(confirmButton);
    layout->addWidget(infoImageView);
    layout->addWidget(text);
    layout->addLayout(buttons);
    setFixedWidth(400);
}

void EnableScreenshotWindow::confirmLocationAction()
{
    // The answer may arrive after the window is gone; the guarded pointer then reads null and the
    // callback does nothing.
    QPointer<EnableScreenshotWindow> self = this;
    m_services.choose(this, tr("Select the folder where your screen shots are saved:"),
                      [self](const std::optional<QString> &folder) {
                          // Cancelling leaves the offer open.
                          if (!self || !folder)
                              return;
                          const QByteArray bookmark = DataHelper::folderBookmarkData(*folder);
                          // Without a bookmark the offer ends here and the settings stay as they
                          // were.
                          if (bookmark.isEmpty()) {
                              self->finish();
                              return;
                          }
                          // The screenshot may have been moved or deleted while the user was
                          // choosing.
                          if (self->screenshotPath && QFileInfo::exists(*self->screenshotPath))
                              self->uploadScreenshot(*self->screenshotPath, *folder);
                          // The stored dictionary is read, changed and written back whole, so
                          // entries other than these three survive.
                          QVariantMap dict = defaults().dictionaryForKey(kAutoUpload);
                          dict.insert(QStringLiteral("showdialog"), false);
                          dict.insert(QStringLiteral("enabled"), true);
                          dict.insert(QStringLiteral("bookmarkfolder"), bookmark);
                          defaults().setObject(kAutoUpload, dict);
                          defaults().synchronize();
                          Logger::log(QStringLiteral("auto upload: enabled"), LogType::Verbose);
                          self->finish();
                      });
}

// Leaves the enabled flag and any stored folder as they are, so declining does not switch off
// uploading that is already set up.
void EnableScreenshotWindow::noThanksAction()
{
    QVariantMap dict = defaults().dictionaryForKey(kAutoUpload);
    dict.insert(QStringLiteral("showdialog"), false);
    defaults().setObject(kAutoUpload, dict);
    defaults().synchronize();
    finish();
}

bool EnableScreenshotWindow::isInsideFolder(const QString &path, const QString &folder)
{
    // Whole components: "/a/Shots" holds "/a/Shots/x.png", not "/a/Shots2/x.png".
    const auto canonical = [](const QString &p) {
        const QFileInfo info(p);
        // canonicalFilePath() resolves links but is empty for a path that does not exist; the
        // absolute path then stands in. Both arguments go through this, so a link to the folder
        // and its target compare equal.
        const QString resolved = info.canonicalFilePath();
        return QDir::cleanPath(resolved.isEmpty() ? info.absoluteFilePath() : resolved);
    };
    const QString base = canonical(folder);
    const QString file = canonical(path);
    // For the root, adding a slash would give "//", which an ordinary cleaned path does not begin
    // with. The root is not inside itself, just as "/a/Shots" fails the test against "/a/Shots/"
    // below.
    if (base == QLatin1String("/"))
        return file.startsWith(base) && file != base;
    return file.startsWith(base + QLatin1Char('/'));
}

void EnableScreenshotWindow::uploadScreenshot(const QString &path, const QString &folder)
{
    // A missing launch date blocks the upload, and so does a file changed at the very moment of
    // launch, because the time has to be later.
    const QDateTime launched = defaults().dateForKey(QStringLiteral("launchdate"));
    if (!isInsideFolder(path, folder) || !launched.isValid()
        || QFileInfo(path).lastModified() <= launched)
        return;
    const auto copy = ScreenshotFolderWatcher::prepareUpload(path);
    if (!copy)
        return;
    m_services.send(makeMessage(QStringLiteral("MSG_FILES_RECEIVED"),
                                ScreenshotFolderWatcher::uploadRequest(*copy)));
}

void EnableScreenshotWindow::finish()
{
    if (m_finished)
        return;
    // The flag goes up before the callback, since the opener may close the window from it and
    // closeEvent() would call finish() again.
    m_finished = true;
    if (finished)
        finished();
}

void EnableScreenshotWindow::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    finish();
    m_services.send(makeMessage(QStringLiteral("MSG_CHECK_DOCK_STATE")));
}
