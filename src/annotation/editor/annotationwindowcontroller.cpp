#include "annotation/editor/annotationwindowcontroller.h"

#include "annotation/editor/annotatecoloroptview.h"
#include "annotation/editor/annotationtitlebar.h"
#include "annotation/editor/editoroutput.h"
#include "annotation/editor/editorsurfacehost.h"
#include "annotation/editor/sensitivetextdetection.h"
#include "annotation/shapes/shapeproperties.h"
#include "core/datahelper.h"
#include "core/questionbox.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/atomicfile.h"
#include "platform/foundation/userdefaults.h"
#include "platform/screen/windowgone.h"
#include "platform/screen/windowlist.h"
#include "ui/colorbutton.h"
#include "ui/imagecatalogue.h"
#include "ui/popupbutton.h"
#include "ui/screenhelpers.h"
#include "ui/textfields.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDrag>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMoveEvent>
#include <QNativeGestureEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QSplitter>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

using namespace qv::shapes;

namespace {

const QColor kActionBlue(47, 118, 255);
const QColor kLightBorder(212, 212, 212);
const QColor kGreyText(102, 102, 102);
const QColor kPressed(0, 0, 0, 13);

std::function<std::unique_ptr<EditorSurface>()> &surfaceFactory()
{
    static std::function<std::unique_ptr<EditorSurface>()> factory;
    return factory;
}

std::function<void(AnnotationWindowController &)> &sidebarFactory()
{
    static std::function<void(AnnotationWindowController &)> factory;
    return factory;
}

std::function<std::optional<QString>(QWidget *)> &folderChooser()
{
    static std::function<std::optional<QString>(QWidget *)> chooser;
    return chooser;
}

void styleOutputButton(ColorButton *button, const QString &title, const QString &tip,
                       const QString &hotkey)
{
    button->setTitle(title);
    const auto shortcut = DataHelper::hotkeyTitle(hotkey);
    button->setToolTip(shortcut ? tip + QStringLiteral(" (") + *shortcut + QLatin1Char(')') : tip);
    button->setBackground(Qt::white);
    button->setActive(kPressed);
    button->setBorderColor(kLightBorder);
    button->setBorderWidth(1);
    button->setRoundedRadius(3);
    button->verticalOffset = 1;
    button->setTitleColor(kGreyText);
    button->setCursorType(QCursor(Qt::PointingHandCursor));
    button->setMinimumSize(60, 28);
    button->updateTitle();
}

} // namespace

AnnotationWindowController::AnnotationWindowController(std::unique_ptr<EditorSurface> surface,
                                                       QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_surface(std::move(surface))
{
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(tr("Quorvella"));
    // Windows with this identifier keep the program in the task bar.
    setProperty("qvIdentifier", QStringLiteral("ShowDock"));
    buildWindow();
    m_detection = new qv::editor::SensitiveTextDetection(m_titlebar, m_surface.get(), this);
    connectToolbar();
    m_surface->setContentScale(devicePixelRatioF());
    if (sidebarFactory())
        sidebarFactory()(*this);
    resize(650, 500 + 48 + 44);
    qApp->installEventFilter(this);
    new qv::WindowGoneWatch(
        this, [this] { return internalWinId(); }, [this] { windowGone(); });
}

AnnotationWindowController::~AnnotationWindowController()
{
    qApp->removeEventFilter(this);
    // The title field loses its focus while the window goes; that is no edit to apply.
    m_titleTextField->disconnect(this);
}

void AnnotationWindowController::setSurfaceFactory(
    std::function<std::unique_ptr<EditorSurface>()> factory)
{
    surfaceFactory() = std::move(factory);
}

void AnnotationWindowController::setSidebarFactory(
    std::function<void(AnnotationWindowController &)> factory)
{
    sidebarFactory() = std::move(factory);
}

std::unique_ptr<EditorSurface> AnnotationWindowController::makeSurface()
{
    if (surfaceFactory())
        return surfaceFactory()();
    return std::make_unique<CanvasHostSurface>();
}

void AnnotationWindowController::setFolderChooser(
    std::function<std::optional<QString>(QWidget *window)> chooser)
{
    folderChooser() = std::move(chooser);
}

void AnnotationWindowController::buildWindow()
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Title row: the editable name, the grab handle and the output buttons.
    auto *titleRow = new QWidget(this);
    titleRow->setObjectName(QStringLiteral("titleRow"));
    auto *row = new QHBoxLayout(titleRow);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(8);
    row->addStretch(1);
    m_titleContainer = new QFrame(titleRow);
    auto *titleBox = new QHBoxLayout(m_titleContainer);
    titleBox->setContentsMargins(4, 0, 4, 0);
    titleBox->setSpacing(2);
    m_titleTextField = new TextFieldGrow(m_titleContainer);
    m_titleTextField->setObjectName(QStringLiteral("titleTextField"));
    m_titleTextField->setReadOnly(true);
    m_titleTextField->setFrame(false);
    m_titleTextField->setCursorType(QCursor(Qt::PointingHandCursor));
    // The name takes the keys only while it is edited: otherwise the window's keys (Escape, the
    // tools' letters, undo) would type into it.
    m_titleTextField->setFocusPolicy(Qt::NoFocus);
    m_titleTextField->didClick = [this] { beginTitleEditing(); };
    connect(m_titleTextField, &QLineEdit::textChanged, m_titleTextField,
            [this] { m_titleTextField->updateGeometry(); });
    connect(m_titleTextField, &QLineEdit::editingFinished, this, [this] {
        if (m_titleEditing)
            endTitleEditing();
    });
    titleBox->addWidget(m_titleTextField);
    m_editTitleButton = new ColorButton(m_titleContainer);
    m_editTitleButton->setObjectName(QStringLiteral("editTitleButton"));
    m_editTitleButton->setIcon(qv::images::icon(QStringLiteral("annotate-rename"), kGreyText));
    m_editTitleButton->setIconSize(QSize(14, 14));
    m_editTitleButton->setToolTip(tr("Rename"));
    m_editTitleButton->setAccessibleName(tr("Rename"));
    m_editTitleButton->setBackground(Qt::transparent);
    m_editTitleButton->setCursorType(QCursor(Qt::PointingHandCursor));
    m_editTitleButton->setFixedSize(22, 22);
    connect(m_editTitleButton, &QAbstractButton::clicked, this,
            &AnnotationWindowController::beginTitleEditing);
    titleBox->addWidget(m_editTitleButton);
    m_titleContainer->hide();
    row->addWidget(m_titleContainer);
    row->addStretch(1);

    m_grabButton = new ColorButton(titleRow);
    m_grabButton->setObjectName(QStringLiteral("grabButton"));
    styleOutputButton(m_grabButton, tr("Drag"), tr("Drag the image into another program"),
                      QString());
    m_grabButton->setToolTip(tr("Drag the image into another program"));
    m_grabButton->didDrag = [this](QMouseEvent *) {
        QMimeData *content = prepareDrag();
        if (!content)
            return;
        auto *drag = new QDrag(m_grabButton);
        drag->setMimeData(content);
        const QImage image = qvariant_cast<QImage>(content->imageData());
        if (!image.isNull())
            drag->setPixmap(QPixmap::fromImage(
                image.scaled(160, 160, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        drag->exec(Qt::CopyAction);
    };
    row->addWidget(m_grabButton);
    m_copyButton = new ColorButton(titleRow);
    m_copyButton->setObjectName(QStringLiteral("copyButton"));
    styleOutputButton(m_copyButton, tr("Copy"), QStringLiteral("Copy"),
                      QStringLiteral("hotkeyAnnotateCopy"));
    connect(m_copyButton, &QAbstractButton::clicked, this,
            &AnnotationWindowController::copyAnnotatedImage);
    row->addWidget(m_copyButton);
    m_saveButton = new ColorButton(titleRow);
    m_saveButton->setObjectName(QStringLiteral("saveButton"));
    styleOutputButton(m_saveButton, tr("Save"), QStringLiteral("Save"),
                      QStringLiteral("hotkeyAnnotateSave"));
    connect(m_saveButton, &QAbstractButton::clicked, this, [this] {
        endTitleEditing();
        saveAnnotatedImage();
    });
    row->addWidget(m_saveButton);

    // Upload, with the upload options beside it on one blue ground.
    auto *uploadContainer = new QFrame(titleRow);
    uploadContainer->setObjectName(QStringLiteral("uploadContainer"));
    uploadContainer->setStyleSheet(QStringLiteral(
        "#uploadContainer { background: rgb(47,118,255); border: 0.5px solid rgb(19,125,207); "
        "border-radius: 3px; }"));
    auto *uploadRow = new QHBoxLayout(uploadContainer);
    uploadRow->setContentsMargins(0, 0, 0, 0);
    uploadRow->setSpacing(0);
    m_uploadButton = new ColorButton(uploadContainer);
    m_uploadButton->setObjectName(QStringLiteral("uploadButton"));
    m_uploadButton->setTitle(tr("Upload"));
    const auto uploadShortcut = DataHelper::hotkeyTitle(QStringLiteral("hotkeyAnnotateUpload"));
    m_uploadButton->setToolTip(uploadShortcut
                                   ? QStringLiteral("Upload (") + *uploadShortcut + QLatin1Char(')')
                                   : QStringLiteral("Upload"));
    m_uploadButton->setBackground(kActionBlue);
    m_uploadButton->setActive(kActionBlue);
    m_uploadButton->setBorderColor(QColor(19, 125, 207));
    m_uploadButton->setBorderWidth(0);
    m_uploadButton->verticalOffset = 1;
    m_uploadButton->setTitleColor(Qt::white);
    m_uploadButton->setCursorType(QCursor(Qt::PointingHandCursor));
    m_uploadButton->setMinimumSize(70, 28);
    m_uploadButton->updateTitle();
    connect(m_uploadButton, &QAbstractButton::clicked, this, [this] { upload(); });
    uploadRow->addWidget(m_uploadButton);
    auto *separator = new QWidget(uploadContainer);
    separator->setFixedWidth(1);
    separator->setStyleSheet(QStringLiteral("background: rgb(89,178,247);"));
    uploadRow->addWidget(separator);
    m_uploadOptions = new QVPopupButton(uploadContainer);
    m_uploadOptions->setObjectName(QStringLiteral("uploadOptions"));
    m_uploadOptions->setBackground(kActionBlue);
    m_uploadOptions->active = kActionBlue;
    m_uploadOptions->cursor = QCursor(Qt::PointingHandCursor);
    m_uploadOptions->titleTextColor = Qt::white;
    m_uploadOptions->setIcon(
        qv::images::icon(QStringLiteral("annotate-upload-options"), Qt::white));
    m_uploadOptions->setIconSize(QSize(12, 12));
    m_uploadOptions->setToolTip(tr("Upload options"));
    m_uploadOptions->setAccessibleName(tr("Upload options"));
    m_uploadOptions->setFixedWidth(22);
    auto *options = new QMenu(m_uploadOptions);
    const struct
    {
        const char *title;
        int tag;
    } entries[] = {{"Upload and copy link", 1},
                   {"Upload and open share page", 2},
                   {"Upload and copy direct link", 4},
                   {"Upload only", 0}};
    for (const auto &entry : entries) {
        QAction *item = options->addAction(tr(entry.title));
        item->setData(entry.tag);
        const int tag = entry.tag;
        connect(item, &QAction::triggered, this, [this, tag] { upload(tag); });
    }
    m_uploadOptions->setMenu(options);
    uploadRow->addWidget(m_uploadOptions);
    row->addWidget(uploadContainer);
    column->addWidget(titleRow);

    // The toolbar: what it has no room for waits in its "more" menu.
    m_titlebar = new AnnotationTitlebarAccesoryVC(this);
    column->addWidget(m_titlebar);

    // The styling sidebar's place and the canvas.
    m_split = new QSplitter(Qt::Horizontal, this);
    m_split->setChildrenCollapsible(true);
    m_sidebarSlot = new QWidget(m_split);
    m_sidebarSlot->setObjectName(QStringLiteral("stylingSidebarSlot"));
    m_sidebarSlot->setMaximumWidth(230);
    m_split->addWidget(m_sidebarSlot);
    m_split->addWidget(m_surface->view());
    m_split->setCollapsible(1, false);
    m_split->setSizes({0, 1});
    column->addWidget(m_split, 1);
}

void AnnotationWindowController::connectToolbar()
{
    auto *bar = m_titlebar;
    EditorSurface *canvas = m_surface.get();
    bar->didSelectTool = [canvas](const QString &tool) { canvas->setTool(tool); };
    bar->colorChanged = [canvas](const QColor &color) {
        qv::UserDefaults::standard().setObject(QStringLiteral("annotationcolor"),
                                               archivedColor(color));
        canvas->setColor(color);
    };
    bar->thicknessChanged = [canvas](AnnotateLineOptView::Thickness thickness) {
        qv::UserDefaults::standard().setInteger(QStringLiteral("annotationthickness"),
                                                int(thickness));
        canvas->setThickness(int(thickness));
    };
    bar->arrowShapeChanged = [canvas](ArrowShapes shape) {
        qv::UserDefaults::standard().setString(QStringLiteral("annotationArrowShape"),
                                               rawValue(shape));
        canvas->setArrowShape(int(shape));
    };
    bar->textPropertyChanged = [canvas](const QVariantMap &property) {
        if (property.contains(QStringLiteral("size")))
            qv::UserDefaults::standard().setInteger(QStringLiteral("annotationtextsize"),
                                                    property.value(QStringLiteral("size")).toInt());
        if (property.contains(QStringLiteral("style")))
            qv::UserDefaults::standard().setString(
                QStringLiteral("annotationtextstyle"),
                property.value(QStringLiteral("style")).toString());
        canvas->setTextProperty(property);
    };
    bar->emojiSelected = [canvas](const QString &emoji) { canvas->setEmoji(emoji); };
    bar->cropChanged = [canvas](bool apply) { canvas->applyCrop(apply); };
    bar->cropRevertChanged = [canvas](bool) { canvas->revertCrop(); };
    bar->didUndoRedo = [canvas](bool undo) { canvas->undoRedo(undo); };
    bar->zoomChanged = [canvas](int percent) { canvas->setZoom(percent); };
    bar->keyMonitor = [this](bool on) { isKeyMonitorEnabled = on; };
    bar->redactInfoChanged
        = [this](const QStringList &types) { m_detection->countRedactionMatches(types); };
    bar->redactButtonClicked
        = [this](const QStringList &types) { m_detection->redactSensitiveText(types); };
    bar->didSelectBackground = [this](bool on) {
        qv::UserDefaults::standard().setBool(QStringLiteral("isBackgroundChecked"), on);
        setStylingSidebarVisible(on);
    };
    QPointer<AnnotationTitlebarAccesoryVC> weakBar(bar);
    canvas->scaleChanged = [weakBar](int percent) {
        if (!weakBar)
            return;
        weakBar->scaleLevel = percent;
        weakBar->updateZoomControls();
    };
    canvas->cropSizeChanged = [weakBar](bool revertHidden, double width, double height) {
        if (weakBar)
            weakBar->updateCropSize(revertHidden, width, height);
    };
    canvas->cropCompleted = [weakBar] {
        if (weakBar)
            weakBar->cropAction();
    };
    canvas->keyMonitorChanged = [this](bool on) { isKeyMonitorEnabled = on; };
}

QSizeF AnnotationWindowController::imageSpace(const QSizeF &visibleFrame, double padding)
{
    return QSizeF(std::max(visibleFrame.width() - 4 * padding - 230, 400.0),
                  std::max(visibleFrame.height() - 100 - 4 * padding, 300.0));
}

QSize AnnotationWindowController::contentSize(const QSizeF &visibleFrame, const QSizeF &image,
                                              double padding)
{
    const double w
        = std::max(std::min(visibleFrame.width(), image.width() + 4 * padding + 230), 650.0);
    const double h
        = std::max(std::min(visibleFrame.height() - 100, image.height() + 4 * padding), 400.0);
    return QSize(int(w), int(h));
}

void AnnotationWindowController::annotate(const QImage &image, const std::optional<QString> &path,
                                          double scale)
{
    if (!m_surface->hasImage()) {
        if (!m_discardVisible)
            loadImage(image, path, scale);
        else {
            m_nextImage = image;
            m_nextPath = path;
            m_nextScaleFactor = scale;
        }
        return;
    }
    // A picture without work on it makes way for the new one without a question.
    if (!m_discardVisible && !m_surface->hasChanges()) {
        loadImage(image, path, scale);
        return;
    }
    // The newest capture waits with its own path and scale.
    m_nextImage = image;
    m_nextPath = path;
    m_nextScaleFactor = scale;
    // The question is asked on the editor, with the picture it is about.
    present();
    if (m_discardVisible)
        return;
    QPointer<AnnotationWindowController> self(this);
    showDiscardSheet(DiscardReason::nextImage, [self](bool discard) {
        if (!self || !discard || self->m_nextImage.isNull())
            return;
        const QImage image = self->m_nextImage;
        const auto path = self->m_nextPath;
        const double scale = self->m_nextScaleFactor;
        self->m_nextImage = QImage();
        self->m_nextPath.reset();
        self->m_nextScaleFactor = 0;
        self->loadImage(image, path, scale);
    });
}

void AnnotationWindowController::showDiscardSheet(DiscardReason reason,
                                                  std::function<void(bool discard)> ended)
{
    m_discardVisible = true;
    // Named after the picture as the window is; the question, what goes, and verbs on the
    // buttons, the safe one taking Enter.
    auto *sheet = new QMessageBox(QMessageBox::Warning, windowTitle(),
                                  QStringLiteral("Discard changes?"), QMessageBox::NoButton, this);
    const QString name = QStringLiteral("\u201C%1\u201D").arg(m_fileName);
    switch (reason) {
    case DiscardReason::closing:
        sheet->setInformativeText(
            QStringLiteral("Your changes to %1 will be lost if you close this window.").arg(name));
        break;
    case DiscardReason::nextImage:
        sheet->setInformativeText(
            QStringLiteral("Your changes to %1 will be lost when the new screenshot opens.")
                .arg(name));
        break;
    case DiscardReason::quitting:
        sheet->setInformativeText(
            QStringLiteral("Your changes to %1 will be lost if you quit Quorvella.").arg(name));
        break;
    }
    QPushButton *discard
        = sheet->addButton(QStringLiteral("Discard"), QMessageBox::DestructiveRole);
    QPushButton *cancel = sheet->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    sheet->setDefaultButton(cancel);
    sheet->setEscapeButton(cancel);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_discardSheet = sheet;
    QPointer<AnnotationWindowController> self(this);
    connect(sheet, &QMessageBox::finished, this, [self, sheet, discard, ended] {
        const bool confirmed = sheet->clickedButton() == static_cast<QAbstractButton *>(discard);
        if (!self)
            return;
        self->m_discardVisible = false;
        // Kept: the keys go back to the picture (closing took the focus to end any typing).
        if (!confirmed)
            self->m_surface->view()->setFocus(Qt::OtherFocusReason);
        else
            self->forgetKeptWork();
        // A quit that came while the question was up goes as the question went.
        const auto quits = std::exchange(self->m_quitsWaiting, {});
        ended(confirmed);
        for (const auto &quit : quits)
            quit(confirmed);
    });
    sheet->open();
}

void AnnotationWindowController::askBeforeQuit(std::function<void(bool quit)> answered)
{
    if (!isVisible() || !m_surface->hasImage() || !m_surface->hasChanges()) {
        answered(true);
        return;
    }
    // The question is asked on the editor, with the picture it is about.
    present();
    if (m_discardVisible) {
        m_quitsWaiting.push_back(std::move(answered));
        return;
    }
    if (QWidget *focus = focusWidget())
        focus->clearFocus();
    endTitleEditing();
    showDiscardSheet(DiscardReason::quitting, std::move(answered));
}

std::optional<QString> AnnotationWindowController::keepUnsavedWork(const QString &folder)
{
    if (!m_surface->hasImage() || !m_surface->hasChanges())
        return std::nullopt;
    const QImage picture = m_surface->annotatedImageNow();
    const auto bytes = picture.isNull()
        ? std::nullopt
        : EditorOutput::encode(picture, ScreenShotFormatAction::png);
    if (!bytes)
        return std::nullopt;
    QString path = m_keptAs.value_or(QString());
    if (path.isEmpty()) {
        // Named after the picture, beside any earlier kept one rather than over it.
        QString base = EditorOutput::downloadFileName(m_fileName);
        if (base.endsWith(QLatin1String(".png"), Qt::CaseInsensitive))
            base.chop(4);
        const QDir dir(folder);
        path = dir.filePath(base + QStringLiteral(".png"));
        for (int n = 2; QFileInfo::exists(path); ++n)
            path = dir.filePath(QStringLiteral("%1 %2.png").arg(base).arg(n));
    }
    // The user's alone (mode 0600), and whole or not at all.
    if (QString error; !qv::writeFileAtomically(path, *bytes, &error)) {
        std::printf("Unsaved work not kept: %s\n", qPrintable(error));
        std::fflush(stdout);
        return std::nullopt;
    }
    m_keptAs = path;
    return path;
}

void AnnotationWindowController::forgetKeptWork()
{
    if (const auto kept = std::exchange(m_keptAs, std::nullopt))
        QFile::remove(*kept);
}

void AnnotationWindowController::loadImage(const QImage &image, const std::optional<QString> &path,
                                           double scale)
{
    const double padding = m_surface->padding();
    QScreen *screen = qv::screen::screenUnderMouse();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    QSizeF visible(1280, 800);
    if (screen) {
        visible = screen->availableGeometry().size();
        const QSizeF points = scale > 0 ? QSizeF(image.size()) / scale : QSizeF(image.size());
        const QSize content = contentSize(visible, points, padding);
        // As wide as the whole tool bar where the screen has the room, and never larger than
        // the screen's free area, the window manager's frame included.
        const int width = std::max(content.width(), m_titlebar->sizeHint().width());
        resize(QSize(width, content.height() + 48 + 44)
                   .boundedTo(screen->availableGeometry().size() - decorationSize()));
    }
    // Placed before it shows: the window manager then frames it where it is meant to be. (Moved
    // once shown, it would first stand where the window manager put it, and Qt's notice of that
    // could arrive after the move and pass for the place the window keeps.)
    if (screen)
        centreOn(screen->availableGeometry());
    present();
    // The canvas has the keys: Escape, the tools' letters, undo and redo.
    m_surface->view()->setFocus(Qt::OtherFocusReason);
    const QSizeF space = imageSpace(visible, padding);

    forgetKeptWork();
    m_surface->clearCanvas();
    m_titlebar->selectTool(QStringLiteral("arrow"));
    m_filePath = path && !path->isEmpty() ? path : std::optional(DataHelper::getScreenshotPath());
    updateFileName();
    m_surface->loadImage(image, space, scale);
    if (imageLoaded)
        imageLoaded(scale > 0 ? QSizeF(image.size()) / scale : QSizeF(image.size()));
    m_surface->setZoom(-1);
    QImage read = image;
    if (scale > 0)
        read.setDevicePixelRatio(scale);
    m_detection->detectSensitiveText(read);
    QPointer<AnnotationWindowController> self(this);
    qv::DispatchQueue::main().async([self] {
        if (!self)
            return;
        self->m_titlebar->selectTool(QStringLiteral("arrow"));
        self->restoreStylingSidebar();
    });
}

void AnnotationWindowController::restoreStylingSidebar()
{
    m_titlebar->updateBackgroundButton();
    // The sidebar opens when it is there and the user keeps it shown by default.
    const QVariant checked
        = qv::UserDefaults::standard().object(QStringLiteral("isBackgroundChecked"));
    setStylingSidebarVisible(!checked.isValid() || checked.toBool());
}

void AnnotationWindowController::setStylingSidebarVisible(bool visible)
{
    const bool shown = visible && !m_sidebarSlot->children().isEmpty();
    const int total = std::max(1, m_split->width());
    if (shown)
        m_split->setSizes({std::min(230, total / 2), std::max(1, total - 230)});
    else
        m_split->setSizes({0, total});
}

void AnnotationWindowController::openItem(const QString &name, const QUrl &url, const QString &code,
                                          const std::optional<QString> &parent)
{
    if (m_filePath)
        updateFileName();
    m_replaceCode = code;
    m_parent = parent;
    // Only web addresses are fetched.
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        std::printf("Refused to download an item from %s\n", qPrintable(url.toString()));
        std::fflush(stdout);
        return;
    }
    m_surface->setDownloading(true);
    if (QScreen *screen = qv::screen::screenUnderMouse())
        centreOn(screen->availableGeometry());
    show();
    // A folder of this download's own: the item's name cannot reach anything outside it.
    const QString base = DataHelper::getTempDirectory();
    QDir().mkpath(base);
    auto folder = std::make_shared<QTemporaryDir>(base + QStringLiteral("/annotate-XXXXXX"));
    if (!folder->isValid()) {
        m_surface->setDownloading(false);
        return;
    }
    // The folder outlives this window: the upload that follows writes the file into it again.
    folder->setAutoRemove(false);
    const QString target = folder->path() + QLatin1Char('/') + EditorOutput::downloadFileName(name);
    QPointer<AnnotationWindowController> self(this);
    DataHelper::downloadData(
        url, folder->path(),
        [self, name, target, folder](const DataHelper::DownloadResult &result) {
            const QString place = folder->path();
            qv::DispatchQueue::main().async([self, name, target, result, place] {
                if (result.path)
                    if (*result.path != target) {
                        QFile::remove(target);
                        QFile::rename(*result.path, target);
                    }
                QImage image;
                QString why;
                if (result.path) {
                    QImageReader reader(target);
                    image = reader.read();
                    if (image.isNull())
                        why = QStringLiteral("The picture could not be read (")
                            + reader.errorString() + QLatin1Char(')');
                } else {
                    why = QStringLiteral("The download failed")
                        + (result.error ? QStringLiteral(" (") + *result.error + QLatin1Char(')')
                                        : QString());
                }
                // The downloaded file goes in every outcome; an upload writes
                // it anew.
                QFile::remove(target);
                if (result.path && *result.path != target)
                    QFile::remove(*result.path);
                // Nor does its folder stay empty behind it (an upload
                // makes it again).
                QDir().rmdir(place);
                if (image.isNull()) {
                    std::printf("Cannot open %s in the editor: %s\n", qPrintable(name),
                                qPrintable(why));
                    std::fflush(stdout);
                }
                if (!self)
                    return;
                self->m_surface->setDownloading(false);
                if (image.isNull()) {
                    self->failed(
                        QStringLiteral("Cannot open '%1'").arg(EditorOutput::shortenedName(name)),
                        why + QLatin1Char('.'));
                    return;
                }
                self->annotate(image, target, 0);
            });
        });
}

QSize AnnotationWindowController::decorationSize() const
{
    if (m_shownDecoration.isValid())
        return m_shownDecoration;
    const QSize decoration = frameGeometry().size() - geometry().size();
    // Until the window manager has framed the window its frame is unknown: room is left for a
    // title bar and borders, and the place is corrected once the frame is known.
    if (decoration.isEmpty() && !m_framed)
        return QSize(8, 40);
    return decoration;
}

void AnnotationWindowController::centreOn(const QRect &area)
{
    // The window manager's frame included; a window as large as the area starts at its corner.
    const QSize outer = size() + decorationSize();
    move(area.x() + std::max(0, (area.width() - outer.width()) / 2),
         area.y() + std::max(0, (area.height() - outer.height()) / 2));
    m_placedIn = area;
    m_corrections = 0;
}

void AnnotationWindowController::keepFrameInside()
{
    if (m_placedIn.isEmpty() || !isVisible())
        return;
    // The frame in device pixels, and the area in them. Qt hears of the window manager's moves
    // a moment late (and not at all of a place it gave as asked): under X11 the frame is read
    // from the server, once the window manager shows the window; elsewhere Qt's idea serves.
    const qreal ratio = devicePixelRatioF();
    const QPoint origin = screen() ? screen()->geometry().topLeft() : QPoint();
    QRect frame;
    QSize client;
    QPoint shownClientOffset;
    QRect workArea;
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        const std::optional<qv::ShownWindow> shown = qv::shownWindow(quint32(internalWinId()));
        if (!shown)
            return;
        if (shown->framed) {
            frame = shown->frame;
            client = shown->client.size();
            shownClientOffset = shown->client.topLeft() - shown->frame.topLeft();
            workArea = shown->workArea;
        }
    }
    if (frame.isNull()) {
        if (frameGeometry().size() == geometry().size())
            return;
        const QRectF outer(QPointF(origin) + QPointF(frameGeometry().topLeft() - origin) * ratio,
                           QSizeF(frameGeometry().size()) * ratio);
        frame = outer.toRect();
        client = (QSizeF(size()) * ratio).toSize();
        shownClientOffset
            = ((QPointF(geometry().topLeft() - frameGeometry().topLeft())) * ratio).toPoint();
    }
    // The frame is known now: the window is made to lie wholly in the area it was placed in, as
    // the guess meant it to, and looked at again until it does. (Later moves are the user's.)
    m_framed = true;
    const QRect area = m_placedIn;
    const QPoint areaStart(origin.x() + int(std::ceil((area.left() - origin.x()) * ratio)),
                           origin.y() + int(std::ceil((area.top() - origin.y()) * ratio)));
    const QPoint areaEnd(origin.x() + int(std::floor((area.right() + 1 - origin.x()) * ratio)),
                         origin.y() + int(std::floor((area.bottom() + 1 - origin.y()) * ratio)));
    QRect inside(areaStart, QSize(areaEnd.x() - areaStart.x(), areaEnd.y() - areaStart.y()));
    // Points round the area's edges: the window manager's own, where it tells it, is exact.
    if (!workArea.isEmpty() && screen())
        inside = workArea.intersected(
            QRect(origin, (QSizeF(screen()->geometry().size()) * ratio).toSize()));
    const QSize decoration = frame.size() - client;
    // In whole points, each border rounded up (the window's place is in whole points): a window
    // sized by it fits with its frame.
    const QPoint end = frame.bottomRight() - frame.topLeft() - shownClientOffset
        - QPoint(client.width() - 1, client.height() - 1);
    m_shownDecoration
        = QSize(int(std::ceil(shownClientOffset.x() / ratio) + std::ceil(end.x() / ratio)),
                int(std::ceil(shownClientOffset.y() / ratio) + std::ceil(end.y() / ratio)));
    const QSize room
        = QSize(int(std::floor(inside.width() / ratio)), int(std::floor(inside.height() / ratio)))
        - m_shownDecoration;
    if (inside.contains(frame) || ++m_corrections > 3) {
        m_placedIn = QRect();
        m_corrections = 0;
        return;
    }
    const QSize fitting = size().boundedTo(room);
    if (fitting != size()) {
        resize(fitting);
        frame.setSize((QSizeF(fitting) * ratio).toSize() + decoration);
    }
    frame.moveLeft(std::clamp(frame.left(), inside.left(), inside.right() - frame.width() + 1));
    frame.moveTop(std::clamp(frame.top(), inside.top(), inside.bottom() - frame.height() + 1));
    // The window's own area goes where the frame around it then lies (a move places the window
    // by Qt's idea of the frame, which may not have caught up): of the two whole points nearest,
    // the one whose device pixel keeps the frame inside.
    const auto toPoints = [&](int device, int start, int low, int high) {
        const qreal exact = (device - start) / ratio;
        for (const int points : {int(std::ceil(exact)), int(std::floor(exact))}) {
            const int back = qRound(points * ratio);
            if (back >= low - start && back <= high - start)
                return start + points;
        }
        return start + int(std::ceil(exact));
    };
    const QPoint target = frame.topLeft() + shownClientOffset;
    const QPoint at(toPoints(target.x(), origin.x(), inside.left() + shownClientOffset.x(),
                             inside.right() + 1 - frame.width() + shownClientOffset.x()),
                    toPoints(target.y(), origin.y(), inside.top() + shownClientOffset.y(),
                             inside.bottom() + 1 - frame.height() + shownClientOffset.y()));
    move(at - (geometry().topLeft() - pos()));
}

void AnnotationWindowController::present()
{
    // A window another program took off the screen (unmapped, or minimised) while the widget
    // still counts as shown comes back first; showing a shown widget would do nothing.
    if (isMinimized())
        showNormal();
    else if (isVisible() && windowHandle() && !windowHandle()->isExposed())
        hide();
    show();
    raise();
    activateWindow();
}

void AnnotationWindowController::windowGone()
{
    // Another program destroyed the window. The widget lets go of it; showing it makes anew.
    const bool shown = isVisible();
    hide();
    destroy();
    if (!shown)
        return;
    // The editor comes back and closes as by its close button: it asks before anything goes.
    present();
    close();
}

void AnnotationWindowController::closeWindow()
{
    hide();
    m_surface->clearCanvas();
}

void AnnotationWindowController::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    keepFrameInside();
}

void AnnotationWindowController::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    keepFrameInside();
}

void AnnotationWindowController::closeEvent(QCloseEvent *event)
{
    event->ignore();
    if (m_discardVisible)
        return;
    if (QWidget *focus = focusWidget())
        focus->clearFocus();
    endTitleEditing();
    QPointer<AnnotationWindowController> self(this);
    const auto closed = [self](bool discard) {
        if (!self || !discard)
            return;
        if (!self->m_nextImage.isNull()) {
            const QImage image = self->m_nextImage;
            const auto path = self->m_nextPath;
            const double scale = self->m_nextScaleFactor;
            self->m_nextImage = QImage();
            self->m_nextPath.reset();
            self->m_nextScaleFactor = 0;
            self->loadImage(image, path, scale);
            return;
        }
        if (self->annotationDone)
            self->annotationDone(std::nullopt, std::nullopt, std::nullopt, 0);
    };
    // Nothing to lose: the window goes (or the waiting capture opens) without a question.
    if (!m_surface->hasChanges()) {
        forgetKeptWork();
        closed(true);
        return;
    }
    showDiscardSheet(DiscardReason::closing, closed);
}

// ---- File name ------------------------------------------------------------------------------

void AnnotationWindowController::updateFileName()
{
    const EditorOutput::FileName derived = EditorOutput::fileNameForPath(m_filePath);
    m_fileName = derived.name;
    updateTitle();
    m_screenshotFormat = derived.format;
}

void AnnotationWindowController::updateTitle()
{
    // The window is named after its picture, as a document window is.
    setWindowTitle(m_fileName.isEmpty() ? QStringLiteral("Quorvella")
                                        : m_fileName + QStringLiteral(" \u2014 Quorvella"));
    m_titleTextField->setText(m_fileName);
    m_titleTextField->setReadOnly(true);
    m_titleTextField->setFrame(false);
    m_titleTextField->updateGeometry();
    m_editTitleButton->setVisible(!m_fileName.isEmpty());
    m_titleContainer->setVisible(!m_fileName.isEmpty());
}

void AnnotationWindowController::beginTitleEditing()
{
    m_titleEditing = true;
    m_titleTextField->setFocusPolicy(Qt::StrongFocus);
    m_titleTextField->setReadOnly(false);
    m_titleTextField->setFrame(true);
    m_editTitleButton->hide();
    m_titleTextField->setText(QFileInfo(m_titleTextField->text()).fileName());
    m_titleTextField->updateGeometry();
    m_titleTextField->setFocus();
    m_titleTextField->selectAll();
}

void AnnotationWindowController::endTitleEditing()
{
    if (!m_titleEditing)
        return;
    m_titleEditing = false;
    const bool focused = m_titleTextField->hasFocus();
    m_titleTextField->setFocusPolicy(Qt::NoFocus);
    m_titleTextField->setReadOnly(true);
    m_titleTextField->setFrame(false);
    m_editTitleButton->show();
    m_titleTextField->deselect();
    // The keys go back to the canvas.
    if (focused)
        m_surface->view()->setFocus(Qt::OtherFocusReason);
    const auto name = EditorOutput::fileNameFromTitle(m_titleTextField->text(), m_screenshotFormat);
    if (!name) {
        m_titleTextField->setText(m_fileName);
        return;
    }
    m_fileName = *name;
    updateTitle();
    const QString folder
        = QFileInfo(m_filePath.value_or(DataHelper::getScreenshotPath())).absolutePath();
    m_filePath = QDir(folder).filePath(*name);
    updateFileName();
}

QMimeData *AnnotationWindowController::prepareDrag()
{
    endTitleEditing();
    if (!m_filePath || !m_surface->hasImage())
        return nullptr;
    // The drag needs the image now; the canvas renders on a later turn, so wait for it here.
    QImage rendered;
    bool ready = false;
    m_surface->renderAnnotatedImage([&](const QImage &image) {
        rendered = image;
        ready = true;
    });
    while (!ready)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (rendered.isNull())
        return nullptr;
    if (const auto data = EditorOutput::encode(rendered, m_screenshotFormat))
        EditorOutput::writeFile(*m_filePath, *data);
    auto *content = new QMimeData;
    content->setUrls({QUrl::fromLocalFile(*m_filePath)});
    content->setImageData(rendered);
    return content;
}

// ---- Output ---------------------------------------------------------------------------------

void AnnotationWindowController::failed(const QString &title, const QString &message)
{
    EditorOutput::postNotice(
        QVariantMap{{QStringLiteral("title"), title}, {QStringLiteral("message"), message}});
}

void AnnotationWindowController::upload(std::optional<int> optionTag)
{
    endTitleEditing();
    int action = DataHelper::getUploadActionWithSecondary(false);
    if (optionTag)
        action = *optionTag | 8;
    uploadAnnotatedImage(action);
}

void AnnotationWindowController::uploadAnnotatedImage(int action)
{
    QPointer<AnnotationWindowController> self(this);
    m_surface->renderAnnotatedImage([self, action](const QImage &image) {
        if (self)
            self->writeAnnotatedImage(image, action);
    });
}

void AnnotationWindowController::writeAnnotatedImage(const QImage &image, int action)
{
    const auto replaceCode = std::exchange(m_replaceCode, std::nullopt);
    const auto parent = std::exchange(m_parent, std::nullopt);
    // On any failure the editor stays open with its image and its library item.
    const auto keep = [&] {
        m_replaceCode = replaceCode;
        m_parent = parent;
    };
    if (image.isNull() || !m_filePath) {
        keep();
        return;
    }
    const auto data = EditorOutput::encode(image, m_screenshotFormat);
    if (!data) {
        keep();
        failed(QStringLiteral("Upload failed"),
               QStringLiteral("The annotated image could not be encoded."));
        return;
    }
    QDir().mkpath(QFileInfo(*m_filePath).absolutePath());
    if (const auto error = EditorOutput::writeFile(*m_filePath, *data)) {
        keep();
        failed(QStringLiteral("Upload failed"),
               QStringLiteral("The annotated image could not be written: ") + *error);
        return;
    }
    if (annotationDone)
        annotationDone(m_filePath, replaceCode, parent, action);
}

void AnnotationWindowController::saveAnnotatedImage()
{
    m_replaceCode.reset();
    m_parent.reset();
    QPointer<AnnotationWindowController> self(this);
    const auto render = [self](const QString &folder) {
        if (!self)
            return;
        self->m_surface->renderAnnotatedImage([self, folder](const QImage &image) {
            if (!self) {
                std::printf("Failed to export annotated screenshot for save\n");
                std::fflush(stdout);
                return;
            }
            self->writeSavedImage(image, folder);
        });
    };
    auto folder = DataHelper::annotationBookmark();
    // Without a folder of the user's choice the screenshots go where the desktop keeps pictures
    // (a folder that was chosen and is gone is asked for again).
    const bool chosen
        = qv::UserDefaults::standard().object(QStringLiteral("annotationbookmark")).isValid();
    if (!folder && !chosen)
        folder = defaultSaveFolder();
    if (!folder) {
        chooseSaveFolder(render);
        return;
    }
    std::printf("Folder url: %s\n", qPrintable(QUrl::fromLocalFile(*folder).toString()));
    std::fflush(stdout);
    render(*folder);
}

std::optional<QString> AnnotationWindowController::defaultSaveFolder()
{
    QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (pictures.isEmpty())
        pictures = QDir::homePath();
    const QString folder = QDir(pictures).filePath(QStringLiteral("Screenshots"));
    QDir().mkpath(folder);
    const QFileInfo info(folder);
    if (!info.isDir() || !info.isWritable())
        return std::nullopt;
    return QDir::cleanPath(info.absoluteFilePath());
}

void AnnotationWindowController::writeSavedImage(const QImage &image, const QString &given)
{
    const auto data = EditorOutput::encode(image, m_screenshotFormat);
    if (!data) {
        std::printf("Failed to export annotated screenshot for save\n");
        std::fflush(stdout);
        return;
    }
    const QString folder = DataHelper::annotationBookmark().value_or(given);
    const QFileInfo folderInfo(folder);
    if (!folderInfo.isDir() || !folderInfo.isWritable()) {
        std::printf("Failed to access save folder; prompting to reselect\n");
        std::fflush(stdout);
        QPointer<AnnotationWindowController> self(this);
        qv::DispatchQueue::main().async([self, kept = image] {
            if (!self)
                return;
            self->chooseSaveFolder([self, kept](const QString &chosen) {
                if (self)
                    self->writeSavedImage(kept, chosen);
            });
        });
        return;
    }
    const QString file = QDir(folder).filePath(m_fileName + QLatin1Char('.')
                                               + screenShotFormatExtension(m_screenshotFormat));
    if (const auto error = EditorOutput::writeFile(file, *data)) {
        std::printf("Failed to save screenshot to %s: %s\n", qPrintable(file), qPrintable(*error));
        std::fflush(stdout);
        failed(QStringLiteral("Save failed"),
               QStringLiteral("The screenshot could not be saved: ") + *error);
        return;
    }
    const QString title = QStringLiteral("'%1' saved").arg(EditorOutput::shortenedName(m_fileName));
    const QString message = QStringLiteral("Saved to \"%1\"").arg(QDir(folder).dirName());
    EditorOutput::postNotice(QVariantMap{{QStringLiteral("title"), title},
                                         {QStringLiteral("message"), message},
                                         {QStringLiteral("path"), file}});
    // The file is written; a clipboard that refuses the copy only costs the copy.
    EditorOutput::writeImageDataToPasteboard(*data, m_screenshotFormat);
    if (annotationDone)
        annotationDone(std::nullopt, std::nullopt, std::nullopt, 0);
}

void AnnotationWindowController::chooseSaveFolder(
    std::function<void(const QString &folder)> completion)
{
    const auto take = [](const std::optional<QString> &chosen,
                         const std::function<void(const QString &)> &completion) {
        if (!chosen || chosen->isEmpty())
            return;
        DataHelper::setAnnotationBookmark(*chosen);
        completion(*chosen);
    };
    if (folderChooser()) {
        take(folderChooser()(this), completion);
        return;
    }
    // The chooser opens on a folder that exists, so that it can be taken as it is.
    const QString start = defaultSaveFolder().value_or(QDir::homePath());
    auto *dialog = new QFileDialog(
        this, QStringLiteral("Select the folder where your Screenshots are saved:"), start);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Select"));
    dialog->setLabelText(QFileDialog::LookIn,
                         QStringLiteral("Select the folder where your Screenshots are saved:"));
    // The editor owns the chooser: closed with it, its folder taken only while it is open.
    QuestionBox::open(dialog, this, [dialog, take, completion = std::move(completion)](int result) {
        if (result == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
            take(dialog->selectedFiles().constLast(), completion);
    });
}

void AnnotationWindowController::copyAnnotatedImage()
{
    m_replaceCode.reset();
    m_parent.reset();
    QPointer<AnnotationWindowController> self(this);
    m_surface->renderAnnotatedImage([self](const QImage &image) {
        if (!self)
            return;
        const auto data = EditorOutput::encode(image, self->m_screenshotFormat);
        if (!data)
            return;
        if (!self->copyImageData(*data, true))
            return;
        if (self->annotationDone)
            self->annotationDone(std::nullopt, std::nullopt, std::nullopt, 0);
    });
}

bool AnnotationWindowController::copyImageData(const QByteArray &data, bool notify)
{
    if (!EditorOutput::writeImageDataToPasteboard(data, m_screenshotFormat)) {
        // The image stays in the editor; nothing claims it was copied.
        failed(QStringLiteral("Copy failed"),
               QStringLiteral("The image could not be put on the clipboard."));
        return false;
    }
    if (notify)
        EditorOutput::postNotice(QVariantMap{
            {QStringLiteral("title"),
             QStringLiteral("'%1' copied").arg(EditorOutput::shortenedName(m_fileName))},
            {QStringLiteral("message"), QStringLiteral("Copied to clipboard")}});
    return true;
}

// ---- Keys -----------------------------------------------------------------------------------

void AnnotationWindowController::undo()
{
    m_surface->undoRedo(true);
}

void AnnotationWindowController::redo()
{
    m_surface->undoRedo(false);
}

bool AnnotationWindowController::eventFilter(QObject *watched, QEvent *event)
{
    // A pinch over the canvas steps the zoom by the fraction of the magnification.
    if (event->type() == QEvent::NativeGesture) {
        auto *gesture = static_cast<QNativeGestureEvent *>(event);
        auto *widget = qobject_cast<QWidget *>(watched);
        if (gesture->gestureType() == Qt::ZoomNativeGesture && widget
            && (widget == m_surface->view() || m_surface->view()->isAncestorOf(widget))) {
            const double m = gesture->value();
            m_titlebar->stepZoom(int((m - std::trunc(m)) * 100));
            return true;
        }
    }
    if (event->type() == QEvent::WindowActivate && watched == this)
        AnnotateColorOptView::closeSharedColorPanel();
    // The window manager has framed and shown the window (its frame may have moved nothing that
    // the window would hear of): the frame goes where it was meant to be.
    if ((event->type() == QEvent::Expose && watched == windowHandle())
        || (event->type() == QEvent::WindowActivate && watched == this))
        keepFrameInside();
    if (event->type() != QEvent::KeyPress || QApplication::activeWindow() != this)
        return QWidget::eventFilter(watched, event);
    // Escape in the name being edited ends the edit and keeps the name it had.
    if (m_titleEditing && watched == m_titleTextField
        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        m_titleTextField->setText(m_fileName);
        endTitleEditing();
        return true;
    }
    QWidget *receiver = QApplication::focusWidget() ? QApplication::focusWidget() : this;
    if (watched != receiver)
        return QWidget::eventFilter(watched, event);
    return handleKey(static_cast<QKeyEvent *>(event));
}

bool AnnotationWindowController::handleKey(QKeyEvent *event)
{
    if (!isKeyMonitorEnabled || m_titleEditing)
        return false;
    // Text typed into a field (a text shape, the emoji field) is the field's.
    QWidget *focus = QApplication::focusWidget();
    if (focus && focus->window() == this
        && (focus->inherits("QLineEdit") || focus->inherits("QTextEdit")
            || focus->inherits("QPlainTextEdit")))
        return false;
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    // Tab and Shift+Tab move the focus through the window's controls.
    if (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab)
        return false;
    if (mods == Qt::NoModifier) {
        if (m_surface->handleKeyDown(event))
            return true;
        if (m_titlebar->handleToolShortcut(event))
            return true;
        // Escape with nothing left to cancel closes the window (which asks when there are
        // changes to lose).
        if (event->key() == Qt::Key_Escape) {
            close();
            return true;
        }
        return false;
    }
    const auto zoom = [this](int percent) {
        if (m_titlebar->zoomChanged)
            m_titlebar->zoomChanged(percent);
    };
    if (mods == Qt::ControlModifier) {
        const int key = event->key();
        if (key >= Qt::Key_1 && key <= Qt::Key_9) {
            zoom((key - Qt::Key_0) * 10);
            return true;
        }
        switch (key) {
        case Qt::Key_S:
            saveAnnotatedImage();
            return true;
        case Qt::Key_C:
            // A selected shape is copied as a shape (the edit menu's copy); else the picture.
            if (m_surface->hasSelectedShape())
                return false;
            copyAnnotatedImage();
            return true;
        case Qt::Key_0:
            zoom(100);
            return true;
        case Qt::Key_Period:
            zoom(-1);
            return true;
        case Qt::Key_Equal:
        case Qt::Key_Plus:
            m_titlebar->stepZoom(10);
            return true;
        case Qt::Key_Minus:
            m_titlebar->stepZoom(-10);
            return true;
        default:
            return false;
        }
    }
    if (mods == (Qt::ControlModifier | Qt::ShiftModifier)
        && (event->key() == Qt::Key_Plus || event->key() == Qt::Key_Equal)) {
        m_titlebar->stepZoom(10);
        return true;
    }
    // Menu commands with Control and Shift (redo, for one) still reach their menus.
    if (mods & Qt::ControlModifier)
        return false;
    return true;
}
