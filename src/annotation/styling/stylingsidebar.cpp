/*
 * Builds the editor's styling sidebar and ties it to one editor window: presets, backgrounds,
 * layout sliders, alignment, ratio and watermark. The controls write into the current preset's
 * view model; its change signals update the sidebar's marks and make the window's attachment push
 * the styling to the canvas. Own pictures go into the backgrounds folder before they get a stored
 * row, and their files are removed when no row can be made. Models are replaced when the current
 * preset changes or reloads, so connections to the old ones are cut before new ones are made.
 */
#include "annotation/styling/stylingsidebar.h"

#include "annotation/editor/annotatecoloroptview.h"
#include "annotation/editor/annotationtitlebar.h"
#include "annotation/editor/annotationview.h"
#include "annotation/editor/annotationviewcontroller.h"
#include "annotation/editor/annotationwindowcontroller.h"
#include "annotation/editor/editorsurfacehost.h"
#include "annotation/styling/annotationdatamanager.h"
#include "annotation/styling/aspectratioviewmodel.h"
#include "annotation/styling/backgroundsviewmodel.h"
#include "annotation/styling/editorpresetsource.h"
#include "annotation/styling/picturedecoding.h"
#include "annotation/styling/presetsviewmodel.h"
#include "annotation/styling/stockphotopicker.h"
#include "annotation/styling/stylingcontext.h"
#include "annotation/styling/watermarkpanel.h"
#include "annotation/styling/watermarkviewmodel.h"
#include "core/datahelper.h"
#include "core/log.h"
#include "core/questionbox.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/userdefaults.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QToolButton>
#include <QUrl>
#include <QUuid>
#include <QVBoxLayout>

#include <cstdio>

namespace {

// The grey fractions are whole 8-bit steps: 0.9607843137254902 is 245/255, and the separator's
// 0.8901960784313725 is 227/255.
const QColor kSidebarBackground
    = QColor::fromRgbF(0.9607843137254902, 0.9607843137254902, 0.9607843137254902);
const QColor kTint(22, 142, 234);
const QColor kSeparator
    = QColor::fromRgbF(0.8901960784313725, 0.8901960784313725, 0.8901960784313725);
const QColor kTitle = QColor::fromRgbF(0.4, 0.4, 0.4);
// Counted as QString counts, in UTF-16 units. It bounds the name field and is applied again to the
// trimmed text.
constexpr int kPresetNameLimit = 20;

QLabel *title(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // Palette and font are changed on copies and set back, since the getters give no way to write
    // through to the label.
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, kTitle);
    label->setPalette(p);
    QFont f = label->font();
    f.setPointSizeF(11);
    f.setWeight(QFont::Medium);
    label->setFont(f);
    return label;
}

QFrame *separator(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFixedHeight(1);
    // A plain frame fills in nothing by itself; this flag makes it paint its Window colour, and
    // that fill is the line.
    line->setAutoFillBackground(true);
    QPalette p = line->palette();
    p.setColor(QPalette::Window, kSeparator);
    line->setPalette(p);
    return line;
}

QIcon dotIcon(const QColor &color, int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor opaque = color;
    opaque.setAlphaF(1); // a colour's alpha is not shown on its dot
    painter.setBrush(opaque);
    painter.setPen(QPen(QColor(0, 0, 0, 46), 1));
    // The half-pixel inset puts the 1-wide pen on pixel middles: at size 14 the ellipse runs from
    // 0.5 to 13.5, so its outline reaches 0 and 14 without being cut off.
    painter.drawEllipse(QRectF(0.5, 0.5, size - 1, size - 1));
    return QIcon(pixmap);
}

QIcon customColorIcon(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QConicalGradient wheel(size / 2.0, size / 2.0, 90);
    // Seven stops for six steps of hue: fmod turns the last one, 6/6 = 1, back into 0, so the
    // wheel ends on the red it began with and shows no seam.
    for (int i = 0; i <= 6; ++i)
        wheel.setColorAt(i / 6.0, QColor::fromHsvF(std::fmod(i / 6.0, 1.0), 0.8, 1));
    painter.setBrush(wheel);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRectF(0, 0, size, size));
    return QIcon(pixmap);
}

// The round delete mark over an own picture's cell: a light disc with a dark cross (a dark disc
// with a light cross in a dark scheme).
class DeleteMark : public QAbstractButton
{
public:
    explicit DeleteMark(QWidget *parent)
        : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("deleteMark"));
        // OwnThumbCell places the mark from this size and paintEvent draws with fixed coordinates
        // made for it, so a new size means changing all three.
        setFixedSize(14, 14);
        setCursor(Qt::PointingHandCursor);
        setToolTip(QStringLiteral("Delete"));
        setAccessibleName(QStringLiteral("Delete"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Read from the palette at each paint, so a change of scheme shows with the next repaint.
        // Lightness runs from 0 to 255, and 128 splits that range in half.
        const bool dark = palette().color(QPalette::Window).lightness() < 128;
        // The disc spans 0.5 to 12.5. Its shadow is the same disc moved by 1 and ends at 13.5,
        // which still fits the 14-wide widget.
        const QRectF disc(0.5, 0.5, 12, 12);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, isDown() ? 90 : 64));
        painter.drawEllipse(disc.translated(1, 1));
        const qreal fill = dark ? 0.19 : 0.93;
        painter.setBrush(QColor::fromRgbF(fill, fill, fill));
        painter.setPen(QPen(QColor(0, 0, 0, 26), 1));
        painter.drawEllipse(disc);
        const qreal ink = dark ? 0.62 : 0.3;
        painter.setPen(QPen(QColor::fromRgbF(ink, ink, ink), 1.6, Qt::SolidLine, Qt::RoundCap));
        const QPointF c = disc.center();
        // Measured from the disc's centre at (6.5, 6.5), so both strokes of the cross run from 3.9
        // to 9.1.
        const qreal arm = 2.6;
        painter.drawLine(c + QPointF(-arm, -arm), c + QPointF(arm, arm));
        painter.drawLine(c + QPointF(-arm, arm), c + QPointF(arm, -arm));
    }
};

// The cell of an own picture: its delete mark shows while the pointer is over the cell, above
// the thumbnail's top-right corner.
class OwnThumbCell : public QToolButton
{
public:
    OwnThumbCell(QWidget *parent, const std::function<void()> &onDelete)
        : QToolButton(parent)
        , m_mark(new DeleteMark(this))
    {
        setFixedSize(36, 36);
        // Puts the mark's centre 11 right of and 11 above the cell's centre: x = 18 + 11 - 7 = 22
        // and y = 18 - 11 - 7 = 0. The fixed size has to be set before this, because width() and
        // height() are read here.
        m_mark->move(width() / 2 + 11 - m_mark->width() / 2,
                     height() / 2 - 11 - m_mark->height() / 2);
        m_mark->hide();
        // onDelete runs inside the mark's own click. Deleting the cell there would destroy the
        // mark while it is still handling the event, so a caller that removes cells has to put
        // that work off.
        QObject::connect(m_mark, &QAbstractButton::clicked, this, onDelete);
    }

protected:
    void enterEvent(QEnterEvent *event) override
    {
        // The base handler keeps the button's own hover look, which an auto-raised button redraws
        // on enter and leave.
        QToolButton::enterEvent(event);
        m_mark->show();
        m_mark->raise();
    }
    // Moving onto the mark does not count as leaving the cell, because the mark is its child; the
    // mark therefore stays up long enough to be clicked.
    void leaveEvent(QEvent *event) override
    {
        QToolButton::leaveEvent(event);
        m_mark->hide();
    }

private:
    DeleteMark *m_mark;
};

QImage loadThumb(const Background &background)
{
    QImageReader reader(background.thumbPath());
    // The built-in thumbnails are the program's own PNG files (see bundledPng).
    if (!background.custom()) {
        reader.setFormat("png");
        // Needed as well as the format: with detection left on, the format is just the first one
        // tried.
        reader.setAutoDetectImageFormat(false);
    }
    // A thumbnail is small; a file whose header states more than 16 MiB of pixels, or no size
    // at all, is not read. The bound is this read's own: Qt's allocation limit is one for the
    // whole program, and lowering it here would refuse the editor's large pictures after it.
    constexpr qint64 kMaxThumbBytes = 16LL * 1024 * 1024;
    const QSize size = reader.size();
    // Four bytes a pixel, multiplied in 64 bits so that a huge stated size cannot overflow an int.
    // 2048 x 2048 comes to exactly 16 MiB and passes; 2049 x 2048 is refused. The caller then gets
    // a null image.
    if (!size.isValid() || qint64(size.width()) * size.height() * 4 > kMaxThumbBytes)
        return {};
    // Large thumbnails are shrunk as they are read, keeping their proportions: 512 x 256 becomes
    // 64 x 32. Up to 256 a side they are read whole, and thumbIcon does the scaling.
    if (std::max(size.width(), size.height()) > 256)
        reader.setScaledSize(size.scaled(64, 64, Qt::KeepAspectRatio));
    return reader.read();
}

QIcon thumbIcon(const QImage &image, int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, size, size), 6, 6);
    painter.setClipPath(clip);
    // A null image, from a missing or refused thumbnail, leaves an empty tile that is still
    // framed, so its cell keeps its place and can be clicked.
    if (!image.isNull())
        painter.drawImage(QRectF(0, 0, size, size), image);
    // The clip ends before the frame is drawn, so the rounded edge that trims the picture does not
    // trim the frame's stroke too.
    painter.setClipping(false);
    painter.setPen(QPen(QColor(0, 0, 0, 13), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(0.5, 0.5, size - 1, size - 1), 6, 6);
    return QIcon(pixmap);
}

// The style rules match QToolButton and classes derived from it, so an OwnThumbCell takes them
// while its DeleteMark child does not. The unselected case sets a sheet of its own, because it has
// to undo an earlier ring.
void markSelected(QAbstractButton *button, bool selected, int radius)
{
    button->setStyleSheet(
        selected ? QStringLiteral("QToolButton { border: 2px solid %1; border-radius: %2px; }")
                       .arg(kTint.name())
                       .arg(radius)
                 : QStringLiteral("QToolButton { border: none; }"));
    // Keeps the state readable from outside without parsing the style sheet.
    button->setProperty("qvSelected", selected);
}

bool writeBackgroundThumb(const QImage &picture, const QString &path)
{
    // The shorter side becomes 90 and the longer one runs over, so a 1600 x 900 picture gives a
    // 160 x 90 thumbnail.
    const QImage thumb
        = picture.scaled(90, 90, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    return thumb.save(path, "PNG");
}

} // namespace

// Copies a picture into the backgrounds folder under its own name and writes a thumbnail for it.
// The source is decoded before the copy is made, so an unreadable file leaves no copy behind. No
// row is stored here: on success both files are the caller's, who must remove them if the row
// cannot be made, as addOwnImage does.
std::optional<ImportedBackground> importBackgroundImage(const QString &source, QString *error)
{
    // Returns nullopt itself, so one return statement both hands over the reason and leaves the
    // function. error may be null.
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return std::nullopt;
    };
    const auto decoded = decodeImportedPicture(source, error);
    if (!decoded)
        return std::nullopt;
    const QImage &picture = *decoded;

    // The pictures folder, and its thumbnails folder inside it.
    const auto folder = DataHelper::applicationSupportDirectory(false);
    const auto thumbs = DataHelper::applicationSupportDirectory(true);
    if (!folder || !thumbs)
        return fail(QStringLiteral("The backgrounds folder cannot be made."));
    // The copy keeps the source's file name, while the thumbnail gets a random one. A clash of
    // names is therefore a matter for the copy, and it is refused below.
    const QString name = QFileInfo(source).fileName();
    ImportedBackground result{*folder + QLatin1Char('/') + name,
                              *thumbs + QLatin1Char('/')
                                  + QUuid::createUuid().toString(QUuid::WithoutBraces)
                                  + QStringLiteral(".png")};
    auto copyFailed = [&](const QString &why) {
        const QString message = QStringLiteral("Error copying file: ") + why;
        std::printf("%s\n", qPrintable(message));
        std::fflush(stdout);
        return fail(message);
    };
    // Never over a file of the same name: that one is another own background already.
    if (QFileInfo::exists(result.file))
        return copyFailed(
            QStringLiteral("A file named %1 is already in the backgrounds folder.").arg(name));
    // QFile::copy refuses an existing target as well, so a file that turns up after the check
    // above is not replaced.
    QFile copy(source);
    if (!copy.copy(result.file))
        return copyFailed(copy.errorString());
    std::printf("Handling image add: %s\n",
                qPrintable(QUrl::fromLocalFile(result.file).toString()));
    std::fflush(stdout);
    // Writing may stop halfway, so a partial thumbnail is removed along with the copy. Removing a
    // file that is not there merely returns false.
    if (!writeBackgroundThumb(picture, result.thumb)) {
        QFile::remove(result.file);
        QFile::remove(result.thumb);
        Logger::log(QStringLiteral("Failed to generate background thumbnail"), LogType::Verbose);
        return fail(QStringLiteral("The picture cannot be stored."));
    }
    return result;
}

// Takes over a picture that already lies in the backgrounds folder and makes its thumbnail. The
// file passes to this function with the call: every failure deletes it, a wrong folder included,
// so do not hand in a file that must survive. On success both files are the caller's. It uses no
// widget and no row, which lets handleImageAdd call it off the main thread.
std::optional<ImportedBackground> adoptBackgroundImage(const QString &file, QString *error)
{
    auto fail = [error, &file](const QString &why) {
        QFile::remove(file);
        if (error)
            *error = why;
        return std::nullopt;
    };
    const auto folder = DataHelper::applicationSupportDirectory(false);
    const auto thumbs = DataHelper::applicationSupportDirectory(true);
    if (!folder || !thumbs)
        return fail(QStringLiteral("The backgrounds folder cannot be made."));
    // Only a picture inside the folder is taken as it lies.
    if (QFileInfo(file).canonicalPath() != QFileInfo(*folder).canonicalFilePath())
        return fail(QStringLiteral("The picture is not in the backgrounds folder."));
    // A string of its own, so that fail can delete the picture and then pass the decoder's reason
    // on, even when error is null.
    QString why;
    const auto decoded = decodeImportedPicture(file, &why);
    if (!decoded)
        return fail(why);
    ImportedBackground result{QFileInfo(file).absoluteFilePath(),
                              *thumbs + QLatin1Char('/')
                                  + QUuid::createUuid().toString(QUuid::WithoutBraces)
                                  + QStringLiteral(".png")};
    if (!writeBackgroundThumb(*decoded, result.thumb)) {
        // fail removes just the picture; a partly written thumbnail has to be removed separately.
        QFile::remove(result.thumb);
        return fail(QStringLiteral("Failed to generate background thumbnail"));
    }
    return result;
}

// ---------------------------------------------------------------------------------------------

PresetsView::PresetsView(PresetsViewModel &presets, QWidget *parent)
    : QWidget(parent)
    , m_presets(presets)
    , m_menu(new QToolButton(this))
    , m_delete(new QToolButton(this))
    , m_save(new QToolButton(this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    auto *heading = title(QStringLiteral("Presets"), this);
    auto *column = new QVBoxLayout;
    column->setSpacing(2);
    column->addWidget(heading);
    m_menu->setObjectName(QStringLiteral("presetsMenu"));
    m_menu->setPopupMode(QToolButton::InstantPopup);
    m_menu->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_menu->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The menu object stays for the life of the button; refresh empties and refills it.
    m_menu->setMenu(new QMenu(m_menu));
    m_delete->setText(QStringLiteral("Delete"));
    m_delete->setToolTip(QStringLiteral("Delete"));
    m_delete->setIcon(QIcon::fromTheme(QStringLiteral("user-trash")));
    m_save->setText(QStringLiteral("Save"));
    m_save->setToolTip(QStringLiteral("Save"));
    m_save->setIcon(QIcon::fromTheme(QStringLiteral("dialog-ok")));
    auto *line = new QHBoxLayout;
    line->addWidget(m_menu, 1);
    line->addWidget(m_delete);
    line->addWidget(m_save);
    column->addLayout(line);
    row->addLayout(column);

    connect(m_delete, &QToolButton::clicked, this, &PresetsView::askToDelete);
    connect(m_save, &QToolButton::clicked, this, [this] {
        // Saving a changed user preset keeps the changes in it.
        if (const auto current = m_presets.currentPreset()) {
            current->store();
            current->setHasChanges(false);
        }
        refresh();
    });
    // Label, check marks and buttons draw on several of these states at once, so the signals all
    // lead to one full refresh and not to partial updates.
    connect(&m_presets, &PresetsViewModel::userPresetsChanged, this, &PresetsView::refresh);
    connect(&m_presets, &PresetsViewModel::currentPresetChanged, this, &PresetsView::refresh);
    connect(&m_presets, &PresetsViewModel::hasChangesChanged, this, &PresetsView::refresh);
    connect(&m_presets, &PresetsViewModel::showDeleteChanged, this, &PresetsView::refresh);
    refresh();
}

// Gives None for no preset, for one with an id below firstUserPresetId and for one without a name.
// Otherwise it is the name, with a star while there are changes: Work becomes Work*.
QString PresetsView::label() const
{
    const auto current = m_presets.currentPreset();
    if (!current || current->id() < PresetsViewModel::firstUserPresetId || !current->name())
        return QStringLiteral("None");
    return *current->name() + (m_presets.hasChanges() ? QStringLiteral("*") : QString());
}

void PresetsView::refresh()
{
    m_menu->setText(label());
    QMenu *menu = m_menu->menu();
    // Deletes the actions made by the last refresh, and their connections with them, so repeated
    // calls do not pile up handlers.
    menu->clear();
    const auto current = m_presets.currentPreset();
    for (const auto &preset : m_presets.userPresets()) {
        QAction *action = menu->addAction(preset->name().value_or(QString()));
        action->setCheckable(true);
        // Compared by id, so the check mark does not depend on the two pointers being the same
        // object.
        action->setChecked(current && current->id() == preset->id());
        // The handler holds the preset by shared pointer, which keeps it alive as long as its menu
        // entry, even if the list drops it first.
        connect(action, &QAction::triggered, this,
                [this, preset] { m_presets.setCurrentPreset(preset); });
    }
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("Apply Previous Settings")), &QAction::triggered, this,
            [this] { m_presets.applyPreviousSettings(); });
    connect(menu->addAction(QStringLiteral("Add New Preset")), &QAction::triggered, this,
            &PresetsView::askForName);
    m_delete->setVisible(m_presets.showDelete());
    m_save->setVisible(m_presets.showDelete() && m_presets.hasChanges());
}

// Opens the sheet and returns at once; the answer comes later, through accepted. A name that is
// empty or all blanks closes the sheet and saves nothing.
void PresetsView::askForName()
{
    auto *sheet = new QDialog(window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowTitle(QStringLiteral("Enter Preset name"));
    auto *column = new QVBoxLayout(sheet);
    column->addWidget(new QLabel(QStringLiteral("Enter Preset name"), sheet));
    auto *field = new QLineEdit(sheet);
    field->setObjectName(QStringLiteral("presetName"));
    field->setPlaceholderText(QStringLiteral("Preset name"));
    field->setMaxLength(kPresetNameLimit);
    column->addWidget(field);
    auto *buttons = new QDialogButtonBox(sheet);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    QPushButton *save = buttons->addButton(QStringLiteral("Save"), QDialogButtonBox::AcceptRole);
    save->setDefault(true);
    column->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, sheet, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, sheet, &QDialog::accept);
    QPointer<PresetsView> self(this);
    // field belongs to the sheet, which still exists here: WA_DeleteOnClose deletes it later, from
    // the event loop.
    connect(sheet, &QDialog::accepted, this, [self, field] {
        const QString name = field->text().trimmed().left(kPresetNameLimit);
        if (!self || name.isEmpty())
            return;
        if (self->savePreset)
            self->savePreset(name);
    });
    sheet->setWindowModality(Qt::WindowModal);
    sheet->open();
}

void PresetsView::askToDelete()
{
    const auto current = m_presets.currentPreset();
    if (!current || current->id() < PresetsViewModel::firstUserPresetId)
        return;
    auto *sheet = new QMessageBox(QMessageBox::Warning, QStringLiteral("Delete preset"),
                                  QStringLiteral("Are you sure you want to delete?"),
                                  QMessageBox::NoButton, window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QPushButton *remove = sheet->addButton(QStringLiteral("Delete"), QMessageBox::AcceptRole);
    // Taken when the question is asked, so the answer applies to that preset even if another one
    // becomes current while the sheet is open.
    const qint64 id = current->id();
    QPointer<PresetsView> self(this);
    connect(sheet, &QMessageBox::finished, this, [self, sheet, remove, id] {
        // The button is compared and not the result code, since for buttons added with a role that
        // code is not a standard button value. Closing the sheet in another way thus counts as a
        // no.
        if (!self || sheet->clickedButton() != static_cast<QAbstractButton *>(remove))
            return;
        self->m_presets.deletePreset(id);
        self->m_presets.resetToDefault();
    });
    sheet->setWindowModality(Qt::WindowModal);
    sheet->open();
}

// ---------------------------------------------------------------------------------------------

ImageBackgroundsView::ImageBackgroundsView(QWidget *parent)
    : QWidget(parent)
    , m_backgrounds(
          std::make_unique<BackgroundsViewModel>(AnnotationDataManager::shared().context()))
    , m_imageGrid(new QGridLayout)
    , m_colorGrid(new QGridLayout)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    column->addWidget(title(QStringLiteral("Background"), this));
    m_imageGrid->setHorizontalSpacing(4);
    m_imageGrid->setVerticalSpacing(4);
    column->addLayout(m_imageGrid);
    column->addWidget(title(QStringLiteral("Solid Color"), this));
    m_colorGrid->setHorizontalSpacing(3);
    m_colorGrid->setVerticalSpacing(3);
    column->addLayout(m_colorGrid);

    connect(m_backgrounds.get(), &BackgroundsViewModel::backgroundImagesChanged, this,
            &ImageBackgroundsView::rebuildImages);
    connect(m_backgrounds.get(), &BackgroundsViewModel::solidColorsChanged, this,
            &ImageBackgroundsView::rebuildColors);
    m_backgrounds->fetchBackgroundImages();
    m_backgrounds->fetchSolidColors();
    // Filled once directly, so the cells and the add tile are there even if the fetches sent no
    // signal.
    rebuildImages();
    rebuildColors();
}

// Defaulted in this file, where BackgroundsViewModel is a complete type and can be deleted.
ImageBackgroundsView::~ImageBackgroundsView() = default;

// The pointers are good until the next rebuildImages, which deletes the cells; do not keep the
// list across a change of the backgrounds.
QList<QAbstractButton *> ImageBackgroundsView::imageCells() const
{
    QList<QAbstractButton *> cells;
    for (const auto &cell : m_imageCells)
        cells.append(cell.first);
    return cells;
}

// Good until the next rebuildColors, for the same reason.
QList<QAbstractButton *> ImageBackgroundsView::colorCells() const
{
    QList<QAbstractButton *> cells;
    for (const auto &cell : m_colorCells)
        cells.append(cell.first);
    return cells;
}

// Remakes all picture cells from the view model's list and puts the add tile after them. Cells are
// deleted on the spot, so this must not be reached from inside a cell's own click; the handlers
// made here set the selection or queue the deletion.
void ImageBackgroundsView::rebuildImages()
{
    for (const auto &cell : std::as_const(m_imageCells))
        delete cell.first;
    m_imageCells.clear();
    delete m_addTile;
    // Cleared because a new tile is made only while there is room; a full list would otherwise
    // leave a pointer to the deleted one.
    m_addTile = nullptr;
    const auto images = m_backgrounds->backgroundImages();
    int index = 0;
    for (const auto &image : images) {
        QToolButton *cell = nullptr;
        if (image->custom()) {
            // Own pictures can be removed again; the built-in ones cannot. The list is rebuilt
            // by the deletion, so it runs after the mark's click has finished.
            const qint64 id = image->id();
            cell = new OwnThumbCell(this, [this, id] {
                // Queued on this view, so if the view is destroyed before the event loop gets
                // there, the call is dropped.
                QMetaObject::invokeMethod(
                    this, [this, id] { m_backgrounds->deleteBackgroundImage(id); },
                    Qt::QueuedConnection);
            });
        } else {
            cell = new QToolButton(this);
            cell->setFixedSize(36, 36);
        }
        cell->setIconSize(QSize(30, 30));
        cell->setIcon(thumbIcon(loadThumb(*image), 30));
        cell->setCursor(Qt::PointingHandCursor);
        cell->setAutoRaise(true);
        // The copy shares ownership, so the row outlives a change of the view model's list for as
        // long as the cell's handler refers to it.
        std::shared_ptr<Background> background = image;
        connect(cell, &QToolButton::clicked, this, [this, background] {
            setSelectedBackground(background);
            if (selectedBackgroundChanged)
                selectedBackgroundChanged(background);
        });
        // Five to a row: index 7 goes to row 1, column 2.
        m_imageGrid->addWidget(cell, index / 5, index % 5);
        m_imageCells.append({cell, background});
        ++index;
    }
    if (images.size() <= maxImagesWithAddTile) {
        m_addTile = new QToolButton(this);
        m_addTile->setObjectName(QStringLiteral("addBackground"));
        m_addTile->setFixedSize(36, 36);
        m_addTile->setText(QStringLiteral("+"));
        m_addTile->setToolTip(QStringLiteral("Add a background"));
        m_addTile->setPopupMode(QToolButton::InstantPopup);
        m_addTile->setCursor(Qt::PointingHandCursor);
        // A child of the tile, because setMenu does not take ownership; deleting the tile in the
        // next rebuild takes the menu with it.
        auto *menu = new QMenu(m_addTile);
        connect(menu->addAction(QStringLiteral("Choose from Computer")), &QAction::triggered, this,
                &ImageBackgroundsView::chooseFromComputer);
        auto *stock = menu->addAction(QStringLiteral("Pick from Stock Images"));
        connect(stock, &QAction::triggered, this, &ImageBackgroundsView::openStockPhotos);
        // Offered only while a stock-photo service is set up; looked at each time the menu
        // opens, so setting one up needs no restart.
        stock->setVisible(StockPhotoService::configured().has_value());
        connect(menu, &QMenu::aboutToShow, stock,
                [stock] { stock->setVisible(StockPhotoService::configured().has_value()); });
        m_addTile->setMenu(menu);
        // index now equals the number of pictures, so the tile takes the next free place: after 12
        // pictures, row 2, column 2.
        m_imageGrid->addWidget(m_addTile, index / 5, index % 5);
    }
    // The new cells have no style yet, so the ring has to be put back on the selected one.
    updateMarks();
}

// Torn down and remade like the pictures, but without an add tile. A custom row shows the colour
// wheel and opens the colour panel; the other rows select their colour with the click itself.
void ImageBackgroundsView::rebuildColors()
{
    for (const auto &cell : std::as_const(m_colorCells))
        delete cell.first;
    m_colorCells.clear();
    int index = 0;
    for (const auto &color : m_backgrounds->solidColors()) {
        auto *cell = new QToolButton(this);
        cell->setFixedSize(20, 20);
        cell->setIconSize(QSize(14, 14));
        cell->setAutoRaise(true);
        cell->setCursor(Qt::PointingHandCursor);
        std::shared_ptr<Background> background = color;
        if (color->custom()) {
            cell->setObjectName(QStringLiteral("customColor"));
            cell->setIcon(customColorIcon(14));
            connect(cell, &QToolButton::clicked, this, [this] {
                QColorDialog *panel = AnnotateColorOptView::sharedColorPanel();
                // The panel is shared, and this cuts off all receivers of the signal. Without it a
                // colour picked here would also reach the watermark's handler, and repeated clicks
                // would stack up handlers of this view.
                panel->disconnect(SIGNAL(currentColorChanged(QColor)));
                QPointer<ImageBackgroundsView> self(this);
                // The signal comes while the user is still choosing, so saveCustomColor runs for
                // the steps on the way and not once at the end.
                connect(panel, &QColorDialog::currentColorChanged, this, [self](const QColor &c) {
                    if (self)
                        self->saveCustomColor(c);
                });
                panel->show();
                panel->raise();
            });
        } else {
            cell->setIcon(dotIcon(color->color(), 14));
            connect(cell, &QToolButton::clicked, this, [this, background] {
                setSelectedBackground(background);
                if (selectedBackgroundChanged)
                    selectedBackgroundChanged(background);
            });
        }
        // Eight to a row: index 10 goes to row 1, column 2.
        m_colorGrid->addWidget(cell, index / 8, index % 8);
        m_colorCells.append({cell, background});
        ++index;
    }
    updateMarks();
}

// Moves the ring and does not call selectedBackgroundChanged. The sidebar can therefore show a
// preset's background here without the choice running back into the preset. Null takes the ring
// away.
void ImageBackgroundsView::setSelectedBackground(const std::shared_ptr<Background> &background)
{
    m_selected = background;
    updateMarks();
}

void ImageBackgroundsView::setSettingDisabled(bool disabled)
{
    // The selection itself is kept, so enabling the settings again brings its ring back.
    m_disabled = disabled;
    updateMarks();
}

// Rows are compared by address. That works because the styling context hands out one object per
// stored row, so a preset's background and the cell's row are the same object.
void ImageBackgroundsView::updateMarks()
{
    // Selection rings only while the settings are enabled; taps select all the same.
    for (const auto &cell : std::as_const(m_imageCells))
        markSelected(cell.first, !m_disabled && m_selected && cell.second == m_selected, 8);
    // The radius of 10 is half the 20-wide cell, which makes the ring a circle around the dot.
    for (const auto &cell : std::as_const(m_colorCells))
        markSelected(cell.first, !m_disabled && m_selected && cell.second == m_selected, 10);
}

// Reuses the first solid colour marked custom and inserts a row when there is none, so a run of
// colours from the panel changes one row and does not add a row for each.
void ImageBackgroundsView::saveCustomColor(const QColor &color)
{
    const QColor rgb = color.toRgb();
    // An invalid colour stays invalid through the conversion and ends here, before a row is
    // touched.
    if (!rgb.isValid())
        return;
    std::shared_ptr<Background> custom;
    for (const auto &row : m_backgrounds->solidColors()) {
        if (row->custom()) {
            custom = row;
            break;
        }
    }
    if (!custom) {
        custom = AnnotationDataManager::shared().context().insertBackground(
            BackgroundKind::SolidColor);
        custom->setCustom(true);
    }
    custom->setColor(rgb);
    custom->setId(120);
    m_backgrounds->save();
    // Fetched after the save and before the selection, so that a newly inserted row can have its
    // cell by the time the ring is set.
    m_backgrounds->fetchSolidColors();
    setSelectedBackground(custom);
    if (selectedBackgroundChanged)
        selectedBackgroundChanged(custom);
}

void ImageBackgroundsView::chooseFromComputer()
{
    auto *dialog = new QFileDialog(window(), QStringLiteral("Choose from Computer"), QString(),
                                   QStringLiteral("Images (*.png *.jpg *.jpeg *.heic)"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    QuestionBox::open(dialog, this, [this, dialog](int result) {
        const QStringList files = dialog->selectedFiles();
        // The result is tested as well as the list, since the dialog can still name a path after a
        // cancel.
        if (result != QDialog::Accepted || files.isEmpty() || files.constFirst().isEmpty())
            return;
        QString error;
        if (addOwnImage(files.constFirst(), &error))
            return;
        auto *box
            = new QMessageBox(QMessageBox::Warning, QStringLiteral("The picture cannot be added"),
                              error, QMessageBox::Ok, window());
        QuestionBox::ask(box, this);
    });
}

void ImageBackgroundsView::openStockPhotos()
{
    // Made on first use and kept, so later calls show the same manager; the view is its parent.
    if (!m_photoSearch)
        m_photoSearch = new PhotosSearchWindowManager(this);
    // Both are held weakly, because a download can end after the view is gone. handleImageAdd is
    // called even then, as the downloaded file still has to be cleared away.
    QPointer<ImageBackgroundsView> self(this);
    QPointer<PhotosSearchWindowManager> manager(m_photoSearch);
    m_photoSearch->show([self, manager](const QString &file) {
        // On the download's thread: the thumbnail is made here, the row on the main thread.
        handleImageAdd(self, file);
        if (manager)
            manager->close();
    });
}

// Works in two halves. Decoding and writing the thumbnail happen on the calling thread, without
// looking at the view. The row, the selection and the callback wait for the main queue, since the
// styling context may be used on the main thread only.
void ImageBackgroundsView::handleImageAdd(const QPointer<ImageBackgroundsView> &view,
                                          const QString &file)
{
    std::printf("Handling image add: %s\n", qPrintable(QUrl::fromLocalFile(file).toString()));
    std::fflush(stdout);
    QString error;
    const auto adopted = adoptBackgroundImage(file, &error);
    // The picture needs no removal here: adoptBackgroundImage has already deleted it.
    if (!adopted) {
        Logger::log(QStringLiteral("Failed to generate background thumbnail"), LogType::Verbose);
        return;
    }
    qv::DispatchQueue::main().async([self = view, added = *adopted] {
        // The files are now this step's to clear away: with no view left there will be no row to
        // refer to them.
        if (!self) {
            QFile::remove(added.file);
            QFile::remove(added.thumb);
            return;
        }
        std::shared_ptr<Background> row
            = self->m_backgrounds->addBackgroundImage(added.file, added.thumb);
        // An id of 0, which is also what a new Background starts with, counts as a failed store
        // just as null does.
        if (!row || row->id() == 0) {
            QFile::remove(added.file);
            QFile::remove(added.thumb);
            return;
        }
        self->setSelectedBackground(row);
        if (self->selectedBackgroundChanged)
            self->selectedBackgroundChanged(row);
    });
}

// Runs from import to selection within the call, on the caller's thread. A false return leaves
// neither the copy nor the thumbnail behind; true means the row is stored, selected and reported.
bool ImageBackgroundsView::addOwnImage(const QString &source, QString *error)
{
    const auto imported = importBackgroundImage(source, error);
    if (!imported)
        return false;
    std::shared_ptr<Background> row
        = m_backgrounds->addBackgroundImage(imported->file, imported->thumb);
    if (!row || row->id() == 0) {
        QFile::remove(imported->file);
        QFile::remove(imported->thumb);
        if (error)
            *error = QStringLiteral("The picture cannot be stored.");
        return false;
    }
    setSelectedBackground(row);
    if (selectedBackgroundChanged)
        selectedBackgroundChanged(row);
    return true;
}

// ---------------------------------------------------------------------------------------------

LayoutSettingsView::LayoutSettingsView(QWidget *parent)
    : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    m_padding = addSlider(column, QStringLiteral("Padding"), 300);
    m_inset = addSlider(column, QStringLiteral("Inset"), 100);
    m_autoBalance = new QCheckBox(QStringLiteral("Auto-balance"), this);
    column->addWidget(m_autoBalance);
    m_rounded = addSlider(column, QStringLiteral("Rounded"), 100);
    m_shadow = addSlider(column, QStringLiteral("Shadow"), 50);

    connect(m_autoBalance, &QCheckBox::toggled, this, [this](bool on) {
        if (m_loading || !m_preset)
            return;
        const auto layout = m_preset->layoutSetting();
        // The box already agrees with the model, so there is no edit to record or report.
        if (layout && layout->autobalance() == on)
            return;
        // Turning balance on with no inset gives a starting one, 30% of the default padding cut to
        // a whole number: 64 would give 19. Moving the slider runs its own handler, which writes
        // the inset into the layout, so the inset is in place before the balance flag is set.
        if (on && m_inset->value() == 0 && layout && layout->shouldAddInset)
            m_inset->setValue(int(layout->defaultPadding * 0.3));
        if (layout)
            layout->setAutobalance(on);
        if (onLayoutEditingEnded)
            onLayoutEditingEnded();
    });
    // There is no preset to write to until setModel, so the controls start switched off.
    setSettingDisabled(true);
}

QSlider *LayoutSettingsView::addSlider(QVBoxLayout *column, const QString &text, int maximum)
{
    auto *row = new QHBoxLayout;
    auto *label = new QLabel(text, this);
    label->setMinimumWidth(60);
    auto *slider = new QSlider(Qt::Horizontal, this);
    // The caption in lower case, such as padding; rewording a caption also changes the name the
    // slider can be found by.
    slider->setObjectName(text.toLower());
    slider->setRange(0, maximum);
    auto *value = new QLabel(this);
    value->setMinimumWidth(24);
    row->addWidget(label);
    row->addWidget(slider, 1);
    row->addWidget(value);
    column->addLayout(row);
    connect(slider, &QSlider::valueChanged, this, [this, slider, value](int v) {
        // The number follows the slider even during load; the tests below hold back just the write
        // to the model.
        value->setNum(v);
        if (m_loading || !m_preset)
            return;
        const auto layout = m_preset->layoutSetting();
        if (!layout)
            return;
        // The members tell the sliders apart, and whatever is not matched is taken for the shadow.
        // A further slider needs a member and a branch of its own, or its values would land there.
        if (slider == m_padding)
            layout->setPadding(v);
        else if (slider == m_inset)
            layout->setInset(v);
        else if (slider == m_rounded)
            layout->setRounded(v);
        else
            layout->setShadow(v);
        // A click or a key ends the edit at once; a drag ends when it is let go.
        if (!slider->isSliderDown() && onLayoutEditingEnded)
            onLayoutEditingEnded();
    });
    // Sent also when the handle is let go where it was picked up, so an edit can end without a
    // change of value.
    connect(slider, &QSlider::sliderReleased, this, [this] {
        if (onLayoutEditingEnded)
            onLayoutEditingEnded();
    });
    return slider;
}

void LayoutSettingsView::setModel(const std::shared_ptr<PresetViewModel> &preset)
{
    m_preset = preset;
    load();
}

// Shows the model's values, or the defaults without a model. m_loading holds back the handlers
// meanwhile: otherwise a stored padding of 12.5 would be cut to 12, written back and reported as
// an edit. A padding above 300 shows as 300 for the same reason without being altered in the
// model.
void LayoutSettingsView::load()
{
    m_loading = true;
    const LayoutSettings values = m_preset && m_preset->layoutSetting()
        ? m_preset->layoutSetting()->values()
        : LayoutSettings{};
    m_padding->setValue(int(values.padding));
    m_inset->setValue(int(values.inset));
    m_rounded->setValue(int(values.rounded));
    m_shadow->setValue(int(values.shadow));
    m_autoBalance->setChecked(values.autobalance);
    m_loading = false;
}

void LayoutSettingsView::setSettingDisabled(bool disabled)
{
    // The casts give the braced list a single element type; sliders and a check box have none the
    // compiler would deduce.
    for (QWidget *w : {static_cast<QWidget *>(m_padding), static_cast<QWidget *>(m_inset),
                       static_cast<QWidget *>(m_rounded), static_cast<QWidget *>(m_shadow),
                       static_cast<QWidget *>(m_autoBalance)})
        w->setEnabled(!disabled);
}

// ---------------------------------------------------------------------------------------------

AlignmentGridView::AlignmentGridView(QWidget *parent)
    : QWidget(parent)
{
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(1);
    // Cells are appended in the order of this list, but cell() and updateMarks find them by the
    // position's number. The list therefore has to run 0, 1, 2 and so on.
    for (AlignmentPosition position : allAlignmentPositions()) {
        auto *cell = new QToolButton(this);
        cell->setFixedSize(22, 22);
        cell->setToolTip(alignmentPositionDescription(position));
        cell->setCheckable(true);
        const int raw = int(position);
        connect(cell, &QToolButton::clicked, this, [this, position] {
            if (m_disabled || !m_preset || !m_preset->imageAlignment()) {
                // The click has already toggled the checkable button, so the marks are set again
                // to undo that.
                updateMarks();
                return;
            }
            // The marks follow through m_watch, when the model reports the change.
            m_preset->imageAlignment()->setImagePosition(position);
        });
        // Three to a row: position 5 sits in row 1, column 2.
        grid->addWidget(cell, raw / 3, raw % 3);
        m_cells.append(cell);
    }
    // Three cells of 22 and two gaps of 1 make 68.
    setFixedSize(68, 68);
    updateMarks();
}

QAbstractButton *AlignmentGridView::cell(AlignmentPosition position) const
{
    // value() gives null for a number outside the list, where plain indexing would be an error.
    return m_cells.value(int(position));
}

void AlignmentGridView::setModel(const std::shared_ptr<PresetViewModel> &preset)
{
    // Cut first, or the alignment of a replaced preset would go on redrawing the grid. On the
    // first call there is no connection yet, and disconnecting an empty one does nothing.
    disconnect(m_watch);
    m_preset = preset;
    if (m_preset && m_preset->imageAlignment())
        m_watch = connect(m_preset->imageAlignment().get(), &AlignmentPositionViewModel::changed,
                          this, &AlignmentGridView::updateMarks);
    updateMarks();
}

// The cells stay enabled as widgets. Clicks are turned away in their handler, and the selected
// cell turns from the tint to grey.
void AlignmentGridView::setDisabled(bool disabled)
{
    m_disabled = disabled;
    updateMarks();
}

void AlignmentGridView::updateMarks()
{
    // Without a model the grid shows the top-trailing cell and writes nothing.
    const AlignmentPosition shown = m_preset && m_preset->imageAlignment()
        ? m_preset->imageAlignment()->imagePosition()
        : AlignmentPosition::topTrailing;
    for (int i = 0; i < m_cells.size(); ++i) {
        QAbstractButton *cell = m_cells[i];
        const bool selected = i == int(shown);
        // setChecked does not send clicked, so marking a cell does not write to the model.
        cell->setChecked(selected);
        cell->setStyleSheet(
            QStringLiteral("QToolButton { background: %1; border: none; border-radius: 3px; }")
                .arg(selected ? (m_disabled ? QStringLiteral("#b0b0b0") : kTint.name())
                              : QStringLiteral("#dcdcdc")));
    }
}

// ---------------------------------------------------------------------------------------------

AnnotationSidebarView::AnnotationSidebarView(PresetsViewModel &presets, QWidget *parent)
    : QWidget(parent)
    , m_presets(presets)
    , m_ratios(std::make_unique<AspectRatioViewModel>(AnnotationDataManager::shared().context()))
{
    // The parts are built from top to bottom and wired to the presets first; the current preset is
    // loaded at the end, because currentPresetChanged reaches into all of them.
    setObjectName(QStringLiteral("stylingSidebar"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto *content = new QWidget(scroll);
    content->setAutoFillBackground(true);
    QPalette p = content->palette();
    p.setColor(QPalette::Window, kSidebarBackground);
    p.setColor(QPalette::Highlight, kTint);
    content->setPalette(p);
    scroll->setWidget(content);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(14, 8, 14, 8);
    column->setSpacing(5);

    m_presetsView = new PresetsView(m_presets, content);
    m_presetsView->savePreset = [this](const QString &name) { m_presets.addPreset(name); };
    column->addWidget(m_presetsView);

    m_reset = new QPushButton(QStringLiteral("Reset"), content);
    m_reset->setObjectName(QStringLiteral("stylingReset"));
    m_reset->setFixedHeight(28);
    m_reset->setCursor(Qt::PointingHandCursor);
    column->addSpacing(14);
    column->addWidget(m_reset);
    connect(m_reset, &QPushButton::clicked, this, [this] {
        m_presets.resetToDefault();
        // Switched off outright, since the preset handlers touch this state only when the
        // background object changes.
        setSettingDisabled(true);
    });

    m_backgrounds = new ImageBackgroundsView(content);
    m_backgrounds->selectedBackgroundChanged = [this](const std::shared_ptr<Background> &bg) {
        // Looked up at the time of the click, so the callback stays right after the current preset
        // is replaced.
        if (const auto current = m_presets.currentPreset())
            current->setBackground(bg);
    };
    column->addWidget(m_backgrounds);
    column->addSpacing(10);
    column->addWidget(separator(content));

    m_layout = new LayoutSettingsView(content);
    m_layout->onLayoutEditingEnded = [this] {
        // Tested at call time, because StylingEditorAttachment sets this callback after the
        // sidebar has been built.
        if (m_presets.onLayoutEditingEnded)
            m_presets.onLayoutEditingEnded();
    };
    column->addWidget(m_layout);
    column->addSpacing(10);
    column->addWidget(separator(content));

    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    auto *alignColumn = new QVBoxLayout;
    alignColumn->addWidget(title(QStringLiteral("Alignment"), content));
    m_alignment = new AlignmentGridView(content);
    alignColumn->addWidget(m_alignment);
    row->addLayout(alignColumn);
    auto *ratioColumn = new QVBoxLayout;
    ratioColumn->addWidget(title(QStringLiteral("Ratio"), content));
    m_ratio = new QToolButton(content);
    m_ratio->setObjectName(QStringLiteral("ratioMenu"));
    m_ratio->setPopupMode(QToolButton::InstantPopup);
    m_ratio->setMenu(new QMenu(m_ratio));
    ratioColumn->addWidget(m_ratio);
    ratioColumn->addStretch(1);
    row->addLayout(ratioColumn);
    column->addLayout(row);
    column->addSpacing(10);
    column->addWidget(separator(content));

    m_showByDefault = new QCheckBox(QStringLiteral("Show sidebar by default"), content);
    const QVariant checked
        = qv::UserDefaults::standard().object(QStringLiteral("isBackgroundChecked"));
    // A key that was not set gives an invalid value and counts as on, so the box starts checked.
    m_showByDefault->setChecked(!checked.isValid() || checked.toBool());
    // Connected after the first setChecked, so showing the stored state does not write it back.
    connect(m_showByDefault, &QCheckBox::toggled, this, [](bool on) {
        qv::UserDefaults::standard().setBool(QStringLiteral("isBackgroundChecked"), on);
    });
    column->addSpacing(10);
    column->addWidget(m_showByDefault);
    column->addStretch(1);
    column->addSpacing(30);

    // The ratio menu: the built-in ratios in id order, the social formats in a group of their
    // own (they start at id 8).
    m_ratios->fetchAspectRatios();
    // Filled this once and not refreshed, unlike the presets menu; the handlers keep their ratios
    // alive by shared pointer.
    QMenu *menu = m_ratio->menu();
    for (const auto &ratio : m_ratios->aspectRatios()) {
        if (ratio->id() == 8)
            menu->addSeparator();
        connect(menu->addAction(ratio->name()), &QAction::triggered, this, [this, ratio] {
            m_ratios->setCurrentAspectRatio(ratio);
            if (const auto current = m_presets.currentPreset())
                current->setAspectRatio(ratio);
        });
    }

    connect(&m_presets, &PresetsViewModel::currentPresetChanged, this,
            &AnnotationSidebarView::currentPresetChanged);
    // The preset that is already current sends no signal, so it is taken up by hand.
    currentPresetChanged();
    // Every new sidebar starts with its settings disabled, whatever the preset holds.
    m_settingDisabled = false;
    setSettingDisabled(true);
}

// Defaulted in this file, where AspectRatioViewModel is a complete type and can be deleted.
AnnotationSidebarView::~AnnotationSidebarView() = default;

// Switches Reset, sliders, balance, alignment and ratio together. The background cells stay
// clickable and lose just their rings, since choosing a background is what switches the rest on.
void AnnotationSidebarView::setSettingDisabled(bool disabled)
{
    if (m_settingDisabled == disabled)
        return;
    m_settingDisabled = disabled;
    m_reset->setEnabled(!disabled);
    m_reset->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: rgba(66, 66, 66, "
                       "204); border: none; border-radius: 4px; }")
            .arg(disabled ? QStringLiteral("#dfdfdf") : QStringLiteral("white")));
    m_backgrounds->setSettingDisabled(disabled);
    m_layout->setSettingDisabled(disabled);
    m_alignment->setDisabled(disabled);
    m_ratio->setEnabled(!disabled);
}

// Points the parts at the new current preset, or at none. The enabled state follows the background
// only when that is another object than the last one seen, so other changes of a preset do not
// undo the disabled state set at the start or by Reset.
void AnnotationSidebarView::currentPresetChanged()
{
    // Without this, later changes of the previous preset would still drive the sidebar.
    disconnect(m_presetWatch);
    const auto current = m_presets.currentPreset();
    m_layout->setModel(current);
    m_alignment->setModel(current);
    const auto background = current ? current->background() : nullptr;
    m_backgrounds->setSelectedBackground(background);
    // Going from no background to one enables the settings, and from one to none disables them;
    // the same background again leaves them alone.
    if (background != m_lastBackground) {
        m_lastBackground = background;
        setSettingDisabled(!background);
    }
    if (current) {
        m_presetWatch = connect(current.get(), &PresetViewModel::changed, this, [this] {
            const auto preset = m_presets.currentPreset();
            const auto bg = preset ? preset->background() : nullptr;
            m_backgrounds->setSelectedBackground(bg);
            if (bg != m_lastBackground) {
                m_lastBackground = bg;
                setSettingDisabled(!bg);
            }
            // A reloaded preset brings new layout and alignment models.
            m_layout->setModel(preset);
            m_alignment->setModel(preset);
            refreshRatio();
        });
    }
    refreshRatio();
}

// Reads Auto for no preset, for a preset without a ratio and for a ratio with an empty name.
void AnnotationSidebarView::refreshRatio()
{
    const auto current = m_presets.currentPreset();
    const auto ratio = current ? current->aspectRatio() : nullptr;
    m_ratio->setText(ratio && !ratio->name().isEmpty() ? ratio->name() : QStringLiteral("Auto"));
}

// ---------------------------------------------------------------------------------------------

namespace {
// Names the dynamic property under which the constructor leaves the attachment on its window and
// of() finds it again.
const char *const kAttachmentProperty = "qvStylingAttachment";
}

// Being a child of the window, the attachment is deleted with it. The constructor makes the
// presets, the sidebar and the watermark model and hooks them to the surface, the title bar and
// image loading; the canvas itself is left alone until it has an image.
StylingEditorAttachment::StylingEditorAttachment(AnnotationWindowController &window)
    : QObject(&window)
    , m_window(window)
    , m_presets(new PresetsViewModel(AnnotationDataManager::shared().context(), this))
{
    // Stored as a plain QObject pointer, a type QVariant already knows; of() casts it back.
    window.setProperty(kAttachmentProperty, QVariant::fromValue(static_cast<QObject *>(this)));
    QWidget *slot = window.stylingSidebarSlot();
    auto *layout = new QVBoxLayout(slot);
    layout->setContentsMargins(0, 0, 0, 0);
    m_sidebar = new AnnotationSidebarView(*m_presets, slot);
    layout->addWidget(m_sidebar);

    m_presets->onLayoutEditingEnded = [this] {
        // The surface is asked for at each call. If it is not a canvas host, the cast gives null
        // and there is nothing to tell.
        if (auto *host = dynamic_cast<CanvasHostSurface *>(m_window.surface()))
            host->host()->annotationView()->layoutEditingEnded();
    };
    connect(m_presets, &PresetsViewModel::currentPresetChanged, this, [this] {
        watchCurrentPreset();
        applyToCanvas(false);
    });
    watchCurrentPreset();

    // The watermark: the last one used, edited in the title bar's pop-down.
    m_watermark = new WatermarkViewModel(false, QStringLiteral("Captured With Quorvella"),
                                         QString::fromLatin1(WatermarkViewModel::builtInLogo),
                                         WatermarkMode::logo, nullptr, this);
    // Loaded before changed is connected below, so reading the stored values does not start a
    // round of applying and saving.
    m_watermark->loadSettings();
    m_watermarkPanel = new WatermarkPanel(*m_watermark);
    window.titlebar()->setWatermarkPanel(m_watermarkPanel);
    m_watermarkPanel->onCustomColor = [this] {
        QColorDialog *panel = AnnotateColorOptView::sharedColorPanel();
        // The panel serves whoever opened it last: a custom background colour still listening
        // would otherwise change along with the watermark.
        panel->disconnect(SIGNAL(currentColorChanged(QColor)));
        QPointer<WatermarkViewModel> model(m_watermark);
        connect(panel, &QColorDialog::currentColorChanged, this, [model](const QColor &c) {
            if (!model)
                return;
            // A plain field that reports nothing, so the change has to be announced by hand.
            model->customColor = c;
            model->notifyChanged();
        });
        panel->show();
        panel->raise();
    };
    // The title bar hands a burst of changes (typing the watermark's words) to the canvas once.
    AnnotationTitlebarAccesoryVC *bar = window.titlebar();
    // The title bar's callbacks hold guarded pointers and do nothing once the model or the
    // attachment is gone.
    QPointer<WatermarkViewModel> watched(m_watermark);
    bar->watermarkEditing = [watched] { return watched && watched->isEditing; };
    QPointer<StylingEditorAttachment> self(this);
    bar->didWatermarkChange = [self] {
        if (self)
            self->applyWatermark();
    };
    // The model's changes go to the title bar, which calls didWatermarkChange back when it is
    // ready; applyWatermark then updates the canvas and saves the settings.
    connect(m_watermark, &WatermarkViewModel::changed, bar,
            &AnnotationTitlebarAccesoryVC::watermarkModelWillChange);
    if (auto *host = dynamic_cast<CanvasHostSurface *>(window.surface())) {
        // Deleting the watermark on the canvas turns it off.
        QPointer<WatermarkViewModel> model(m_watermark);
        host->host()->setWatermarkRemoved([model] {
            if (!model)
                return;
            // Announced like an edit in the panel, so it takes the same path and the switched-off
            // state is saved too.
            model->showWaterMark = false;
            model->notifyChanged();
        });
    }

    window.imageLoaded = [this](const QSizeF &points) {
        m_presets->updateImageSize(points);
        m_presets->setShouldAddInset(false);
        // The previous settings are applied for the window's first image. Later images in the same
        // window keep the styling that is current by then.
        if (!m_appliedPrevious) {
            m_appliedPrevious = true;
            m_presets->applyPreviousSettings();
        }
        // Called whatever happened above: a new image needs the styling even when the preset did
        // not change and sent no signal.
        applyToCanvas(false);
        applyWatermark();
    };
}

// Copies the model into the canvas's settings type, applies it and then saves it. Without a canvas
// or an image it returns before the save, so changes made until then are applied and saved by the
// call that imageLoaded makes.
void StylingEditorAttachment::applyWatermark()
{
    auto *host = dynamic_cast<CanvasHostSurface *>(m_window.surface());
    if (!host || !host->hasImage())
        return;
    const WatermarkViewModel &m = *m_watermark;
    qv::editor::WatermarkSettings s;
    s.mode = m.mode == WatermarkMode::text ? qv::editor::WatermarkSettings::Mode::text
                                           : qv::editor::WatermarkSettings::Mode::logo;
    s.showWaterMark = m.showWaterMark;
    s.text = m.text;
    s.image = m.image;
    s.isDefault = m.isDefault;
    // The logo picture is asked for only when it will be drawn; otherwise s.logo keeps its
    // default.
    if (m.showWaterMark && m.mode == WatermarkMode::logo)
        s.logo = m.logoImage();
    s.isCustomColor = m.isCustomColor;
    s.customColor = m.customColor;
    s.colorString = m.colorString;
    s.shadow = m.shadow;
    s.opacity = m.opacity;
    host->host()->annotationView()->applyWatermark(s);
    m.saveSettings();
}

// The window outlives nothing of this: it goes first, its sidebar with it.
StylingEditorAttachment::~StylingEditorAttachment() = default;

void StylingEditorAttachment::installForNewWindows()
{
    // The pointer is not kept here, because the constructor makes the attachment a child of the
    // window, which deletes it.
    AnnotationWindowController::setSidebarFactory(
        [](AnnotationWindowController &window) { new StylingEditorAttachment(window); });
}

// Null for a window without an attachment: the property is then unset, its value is a null
// pointer, and qobject_cast passes null on.
StylingEditorAttachment *StylingEditorAttachment::of(const AnnotationWindowController &window)
{
    return qobject_cast<StylingEditorAttachment *>(
        window.property(kAttachmentProperty).value<QObject *>());
}

// Replaces the whole set of connections, so no model is watched twice and a replaced one no longer
// counts. It is also called from the preset's own changed handler and then cuts the connection it
// was called through, which Qt allows.
void StylingEditorAttachment::watchCurrentPreset()
{
    for (const auto &c : std::as_const(m_watch))
        disconnect(c);
    m_watch.clear();
    const auto current = m_presets->currentPreset();
    if (!current)
        return;
    m_watch.append(connect(current.get(), &PresetViewModel::changed, this, [this] {
        // New layout or alignment models come with a reloaded preset.
        watchCurrentPreset();
        applyToCanvas(false);
    }));
    if (const auto layout = current->layoutSetting()) {
        // A moving slider sends a stream of these, so the canvas gets a scheduled preview. The
        // preset is also flagged as changed, which is what the star and the Save button in the
        // presets view go by.
        m_watch.append(connect(layout.get(), &LayoutSettingViewModel::changed, this, [this] {
            followWatermarkEditing();
            if (const auto preset = m_presets->currentPreset())
                preset->setHasChanges(true);
            applyToCanvas(true);
        }));
    }
    if (const auto alignment = current->imageAlignment()) {
        // A new position comes from a single click and not from a drag, so the preset is applied
        // in full at once.
        m_watch.append(connect(alignment.get(), &AlignmentPositionViewModel::changed, this, [this] {
            followWatermarkEditing();
            if (const auto preset = m_presets->currentPreset())
                preset->setHasChanges(true);
            applyToCanvas(false);
        }));
    }
}

// Works the state out afresh from the model at each call. Without a watermark model the keys are
// on.
void StylingEditorAttachment::followWatermarkEditing()
{
    // The window's keys are off while the watermark's words are typed.
    m_window.isKeyMonitorEnabled = !(m_watermark && m_watermark->isEditing);
}

// Does nothing without a canvas, a current preset or an image; imageLoaded calls it again once
// there is an image. A layout change is handed over as a scheduled preview, anything else is
// applied within the call.
void StylingEditorAttachment::applyToCanvas(bool layoutOnly)
{
    auto *host = dynamic_cast<CanvasHostSurface *>(m_window.surface());
    const auto current = m_presets->currentPreset();
    if (!host || !current || !host->hasImage())
        return;
    // Shared, so that the scheduled preview can hold on to it after this function has returned;
    // applyPreset takes it by reference within the call.
    auto source = std::make_shared<EditorPresetSource>(current);
    if (layoutOnly) {
        host->host()->scheduleLayoutPreview(source);
        return;
    }
    host->host()->annotationView()->applyPreset(*source);
}
