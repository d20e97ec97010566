/*
 * Builds the camera effects panel: a tab bar over four views that share one
 * CamBackgroundsViewModel. A click writes to the model, the model's change signals call a refresh
 * or rebuild method, and that method reads the model back into the widgets, so the choices live in
 * the model and the widgets keep just what drawing and animation need. Tiles, tabs and swatches
 * are PaintedButtons, each given a paint callback and, where it can be selected, an isSelected
 * callback that asks the model at the time of painting. Buttons that blend their selection need
 * isSelected set before blendSelectionOver() is called. New background pictures are imported to
 * files first and then recorded in the model, on the main thread.
 */
#include "camera/appearance/effectspanel.h"

#include "annotation/styling/stockphotopicker.h"
#include "annotation/styling/stylingobjects.h"
#include "camera/appearance/cambackgroundsviewmodel.h"
#include "camera/appearance/effectsartwork.h"
#include "camera/appearance/effectscontrols.h"
#include "camera/appearance/framechrome.h"
#include "camera/appearance/ownbackgrounds.h"
#include "camera/appearance/profilepicture.h"
#include "camera/appearance/webcambackgroundstore.h"
#include "core/notificationnames.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/notificationcenter.h"
#include "ui/imagecatalogue.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cstdio>

namespace qv::camera {

namespace {

// The panel is 12 wider and 12 taller than the body painted in it. The body sits at the bottom
// left, and the spare strip along the top and right lets the close button hang over the body's
// corner.
constexpr int kPanelWidth = 300;
constexpr int kPanelHeight = 354;
constexpr int kBodyWidth = 288;
constexpr int kBodyHeight = 342;
constexpr int kTabBarHeight = 61;

QFont panelFont(double pixelSize, QFont::Weight weight = QFont::Normal)
{
    QFont font;
    font.setPixelSize(int(std::lround(pixelSize)));
    font.setWeight(weight);
    return font;
}

// The colour goes into the label's own palette, so it wins over the WindowText colour the panel's
// palette hands down.
QLabel *label(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setFont(font);
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, color);
    l->setPalette(palette);
    return l;
}

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

// The colour `t` of the way from `from` to `to` (premultiplied, so a fade from clear keeps the
// target's hue).
QColor blendedColour(const QColor &from, const QColor &to, double t)
{
    // Fading from clear to the accent at alpha 0.15, halfway, gives a = 0.075. Each channel is
    // then (g * 0.15 * 0.5) / 0.075 = g, so the accent's hue is there from the first step and only
    // its alpha grows.
    const double a = from.alphaF() + (to.alphaF() - from.alphaF()) * t;
    // Both ends clear would mean a division by zero in the channels below.
    if (a <= 0.0)
        return Qt::transparent;
    const auto channel = [&](double f, double g) {
        // The clamp catches rounding that would carry a channel slightly past 0 or 1.
        return std::clamp((f * from.alphaF() + (g * to.alphaF() - f * from.alphaF()) * t) / a, 0.0,
                          1.0);
    };
    return QColor::fromRgbF(float(channel(from.redF(), to.redF())),
                            float(channel(from.greenF(), to.greenF())),
                            float(channel(from.blueF(), to.blueF())), float(a));
}

// Shared by the layout tiles and the tab buttons, so both change their selected look at the same
// pace.
constexpr int kSelectionBlendMs = 150;

// A scroll area without bars or frame over the panel's background.
QScrollArea *quietScrollArea(QWidget *content, QWidget *parent)
{
    // The area takes ownership of the content, which may be made without a parent. With both bars
    // off the content still scrolls by wheel, and being resizable it follows the area's width.
    auto *area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setWidgetResizable(true);
    area->setWidget(content);
    area->viewport()->setAutoFillBackground(false);
    // This has to come after setWidget(), which turns the content's background fill on; set
    // earlier, it would be undone and the content would cover the panel's colour.
    content->setAutoFillBackground(false);
    return area;
}

// The rings of a round 46 x 46 tile: hover below selection.
void drawRings(QPainter &p, const QRectF &r, bool hovered, bool selected)
{
    // The pen is 2 wide on a radius of 22, so the ring covers 21 to 23: it just reaches the edge
    // of a 46 tile and leaves a gap of 1 around the 40 wide picture. Hover and selection use the
    // same ellipse, so the later selection ring covers the hover ring.
    const QRectF ring = QRectF(r.center() - QPointF(22, 22), QSizeF(44, 44));
    if (hovered) {
        p.setPen(QPen(QColor(255, 255, 255, 77), 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(ring);
    }
    if (selected) {
        p.setPen(QPen(QColor(47, 118, 255), 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(ring);
    }
}

QRectF tileContent(const QRectF &r)
{
    return QRectF(r.center() - QPointF(20, 20), QSizeF(40, 40));
}

void drawOutline(QPainter &p, const QRectF &r)
{
    p.setPen(QPen(QColor(0, 0, 0, 13), 1));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(tileContent(r));
}

} // namespace

// ---- painted button ----------------------------------------------------------------------------

PaintedButton::PaintedButton(QSize size, Painter painter, QWidget *parent)
    : QAbstractButton(parent)
    , m_painter(std::move(painter))
{
    setFixedSize(size);
    // A click leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
    HoverCursor::install(this);
}

// A blend still running ends while the button it repaints is whole.
PaintedButton::~PaintedButton()
{
    // The animation exists only for buttons that asked for a blend, so it can be null here.
    if (m_selectionBlend)
        m_selectionBlend->stop();
}

// Turns on blending for this button and takes the present selection as its starting state without
// animating. Call it after isSelected is assigned: an empty callback counts as unselected, and the
// first later check would then animate a selection that was there all along.
void PaintedButton::blendSelectionOver(int ms)
{
    // The animation and its two connections are made once; a second call changes the duration and
    // lines the look up with the selection again.
    if (!m_selectionBlend) {
        m_selectionBlend = new QVariantAnimation(this);
        m_selectionBlend->setEasingCurve(QEasingCurve::InOutQuad);
        connect(m_selectionBlend, &QVariantAnimation::valueChanged, this,
                [this](const QVariant &value) {
                    m_selectionLevel = value.toDouble();
                    update();
                });
        // Run out or cut short, the look ends as the selection stands.
        connect(m_selectionBlend, &QVariantAnimation::stateChanged, this,
                [this](QAbstractAnimation::State now) {
                    if (now == QAbstractAnimation::Stopped) {
                        m_selectionLevel = m_shownSelected ? 1.0 : 0.0;
                        update();
                    }
                });
    }
    m_selectionBlend->setDuration(ms);
    m_shownSelected = isSelected && isSelected();
    m_selectionLevel = m_shownSelected ? 1.0 : 0.0;
}

// Compares the selection with the one last shown and starts a blend when they differ. Callers may
// run it after any model change. A button without a blend needs only the repaint, since its
// painter asks isSelected itself.
void PaintedButton::selectionMayHaveChanged()
{
    update();
    if (!m_selectionBlend)
        return;
    const bool selected = isSelected && isSelected();
    // Without this return, a refresh caused by some unrelated setting would stop a blend in
    // progress and jump it to its end.
    if (selected == m_shownSelected)
        return;
    // The level is saved because stop() runs the Stopped handler, which puts it at the end of the
    // old blend. Say a button is deselected when it is 0.4 of the way in: stop() sets the level to
    // 1, the saved 0.4 is put back, and the new blend runs from 0.4 to 0.
    const double from = m_selectionLevel;
    m_selectionBlend->stop();
    // Changed only after stop(), and before the new blend starts, so that when the blend finishes
    // its Stopped handler settles on the new state.
    m_shownSelected = selected;
    const double to = selected ? 1.0 : 0.0;
    // A hidden button takes the final look at once, so it does not play a stale blend when it is
    // next shown.
    if (!isVisible()) {
        m_selectionLevel = to;
        return;
    }
    // A blend cut short turns back from where it got to.
    m_selectionLevel = from;
    m_selectionBlend->setStartValue(from);
    m_selectionBlend->setEndValue(to);
    m_selectionBlend->start();
}

// Gives painters a number from 0 to 1 in both cases: the running level for a blending button, or a
// plain 0 or 1 asked from isSelected for the others.
double PaintedButton::selectionLevel() const
{
    if (!m_selectionBlend)
        return isSelected && isSelected() ? 1.0 : 0.0;
    return m_selectionLevel;
}

bool PaintedButton::isBlendingSelection() const
{
    return m_selectionBlend && m_selectionBlend->state() == QAbstractAnimation::Running;
}

void PaintedButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The button passes itself, so one callback can read hover, selection and level at the time of
    // painting instead of capturing them.
    if (m_painter)
        m_painter(p, QRectF(rect()), *this);
}

void PaintedButton::enterEvent(QEnterEvent *event)
{
    // The flag is set before hoverChanged goes out, because a listener may ask isHovered()
    // straight away, as updateCloseButton() does.
    m_hovered = true;
    update();
    Q_EMIT hoverChanged(true);
    QAbstractButton::enterEvent(event);
}

void PaintedButton::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    Q_EMIT hoverChanged(false);
    QAbstractButton::leaveEvent(event);
}

// ---- profile picture thumbnail ----------------------------------------------------------------

UserAvatarThumbnailView::UserAvatarThumbnailView(CamBackgroundsViewModel &model,
                                                 double placeholderIconSize, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_placeholderIconSize(placeholderIconSize)
{
    setFixedSize(30, 30);
    // The observers below hold this guarded pointer instead of the view, since their work can be
    // waiting for the main thread when the view is destroyed.
    QPointer<UserAvatarThumbnailView> weak(this);
    auto &centre = qv::NotificationCenter::defaultCenter();
    // Posted from any thread; the view is refreshed on its own.
    m_userInfoToken
        = centre.addObserver(QVNotificationName::userInfoUpdated(), [weak](const auto &) {
              QMetaObject::invokeMethod(qApp, [weak] {
                  // The cache is emptied before the refresh, so the picture is asked for again
                  // with no old initials left in it. This happens even if the view is gone, as the
                  // cache does not belong to the view.
                  ProfilePicture::clearInitialsCache();
                  if (weak)
                      weak->refresh();
              });
          });
    m_avatarToken
        = centre.addObserver(QVNotificationName::userAvatarImageUpdated(), [weak](const auto &) {
              QMetaObject::invokeMethod(qApp, [weak] {
                  if (weak)
                      weak->refresh();
              });
          });
    connect(&m_model, &CamBackgroundsViewModel::profilePictureSourceChanged, this,
            &UserAvatarThumbnailView::refresh);
    connect(&m_model, &CamBackgroundsViewModel::profileImagePathChanged, this,
            &UserAvatarThumbnailView::refresh);
    refresh();
}

UserAvatarThumbnailView::~UserAvatarThumbnailView()
{
    // The notification centre outlives the view, so the two observers have to be taken out by
    // token; unlike the model connections, they do not end with the QObject.
    auto &centre = qv::NotificationCenter::defaultCenter();
    centre.removeObserver(m_userInfoToken);
    centre.removeObserver(m_avatarToken);
}

void UserAvatarThumbnailView::refresh()
{
    // The picture is kept in a member, so that painting draws what is held and does not look it up
    // on every repaint.
    m_picture = ProfilePicture::image(m_model.profilePictureSource(), m_model.profileImagePath());
    update();
}

void UserAvatarThumbnailView::showEvent(QShowEvent *event)
{
    // Looked up again on each showing, which picks up a picture that changed without one of the
    // connected signals.
    refresh();
    QWidget::showEvent(event);
}

void UserAvatarThumbnailView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath circle;
    circle.addEllipse(QRectF(rect()));
    p.setClipPath(circle);
    if (!m_picture.isNull()) {
        // The picture is scaled to cover the view and centred, and the circle cuts off the rest. A
        // 60 x 40 picture in the 30 x 30 view becomes 45 x 30, drawn from x = -7.
        const QSize fill = m_picture.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
        const QRect target((width() - fill.width()) / 2, (height() - fill.height()) / 2,
                           fill.width(), fill.height());
        p.drawImage(target, m_picture);
        return;
    }
    // With no picture, a simple figure is drawn in a square of side s at the centre.
    p.fillRect(rect(), QColor(61, 61, 73));
    const double s = m_placeholderIconSize;
    QRectF symbol(width() / 2.0 - s / 2, height() / 2.0 - s / 2, s, s);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(153, 153, 153));
    // For s = 14 the head is a circle 6.16 wide that starts at y = 8.
    p.drawEllipse(QRectF(symbol.center().x() - s * 0.22, symbol.top(), s * 0.44, s * 0.44));
    // Angles are in sixteenths of a degree, so this is the upper half of the ellipse. For s = 14
    // the ellipse starts at y = 15 and its upper half ends at 22, the bottom edge of the symbol.
    p.drawChord(QRectF(symbol.left(), symbol.top() + s * 0.5, s, s), 0, 180 * 16);
}

// ---- Shapes ------------------------------------------------------------------------------------

CameraLayoutStylesView::CameraLayoutStylesView(CamBackgroundsViewModel &model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // This stretch and the one after the grid share the spare height, which centres the tiles
    // above the profile picture row.
    column->addStretch(1);
    auto *grid = new QGridLayout;
    grid->setContentsMargins(12, 12, 12, 12);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(8);
    for (CameraLayout layout : allCameraLayouts()) {
        auto *tile = new PaintedButton(
            QSize(80, 77),
            [layout](QPainter &p, const QRectF &r, const PaintedButton &button) {
                // The selected look (accent wash, outline, accent tint) blends in and out.
                const double s = button.selectionLevel();
                const QRectF box = r.adjusted(0.5, 0.5, -0.5, -0.5);
                const QColor rest
                    = button.isHovered() ? EffectsPalette::hoverWash() : QColor(Qt::transparent);
                // No pen at all at level 0; from there the accent outline gains alpha together
                // with the wash.
                p.setPen(s > 0 ? QPen(withAlpha(EffectsPalette::accent(), s), 1) : QPen(Qt::NoPen));
                p.setBrush(blendedColour(rest, withAlpha(EffectsPalette::accent(), 0.15), s));
                p.drawRoundedRect(box, 10, 10);
                const QColor tint
                    = blendedColour(EffectsPalette::idleLabel(), EffectsPalette::accent(), s);
                const QString idleImage = cameraLayoutTileImageName(layout);
                const QString selectedImage = cameraLayoutSelectedTileImageName(layout);
                const QPointF imageAt(r.center().x() - 18, 10);
                // One name for both states means that the tint alone shows the selection, so a
                // single drawing will do. Different names need both pictures, weighted 1 - s and
                // s.
                if (idleImage == selectedImage) {
                    p.drawPixmap(imageAt, effectsArtwork(idleImage, QSize(36, 36), tint));
                } else {
                    // Pictures in their own colours cross-fade.
                    p.save();
                    p.setOpacity(1.0 - s);
                    p.drawPixmap(imageAt, effectsArtwork(idleImage, QSize(36, 36), tint));
                    p.setOpacity(s);
                    p.drawPixmap(imageAt, effectsArtwork(selectedImage, QSize(36, 36), tint));
                    // The opacity must be back to full here, or the title below would fade with
                    // the selected picture.
                    p.restore();
                }
                p.setFont(panelFont(11, QFont::Medium));
                p.setPen(tint);
                p.drawText(QRectF(0, 54, r.width(), 14), Qt::AlignCenter,
                           cameraLayoutTitle(layout));
            },
            this);
        tile->setObjectName(QStringLiteral("layoutTile-") + cameraLayoutTitle(layout));
        tile->setAccessibleName(cameraLayoutTitle(layout));
        // In full-screen presentation no layout tile counts as selected, although the model still
        // has a layout.
        tile->isSelected = [this, layout] {
            return !m_model.isFullscreenPresentation() && m_model.cameraLayout() == layout;
        };
        tile->blendSelectionOver(kSelectionBlendMs);
        connect(tile, &QAbstractButton::clicked, this, [this, layout] {
            // Picking a layout also leaves full-screen presentation. Setting the layout alone
            // would not light the tile, because its isSelected needs both conditions.
            m_model.setIsFullscreenPresentation(false);
            m_model.setCameraLayout(layout);
        });
        // The place in the grid comes from the enum's value, not from the order of the loop: value
        // 4 goes to row 1, column 1. Renumbering the layouts therefore moves their tiles.
        const int index = int(layout);
        grid->addWidget(tile, index / 3, index % 3, Qt::AlignCenter);
        m_tiles.insert(index, tile);
    }
    column->addLayout(grid);
    column->addStretch(1);

    // The profile picture row.
    auto *row = new QWidget(this);
    row->setObjectName(QStringLiteral("profilePictureRow"));
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(12, 12, 12, 12);
    rowLayout->setSpacing(12);
    m_thumbnail = new UserAvatarThumbnailView(m_model, 14, row);
    rowLayout->addWidget(m_thumbnail);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(label(QStringLiteral("Show profile picture"), panelFont(12, QFont::Medium),
                           QColor(255, 255, 255, 178), row));
    m_changePhoto = new PaintedButton(
        QSize(150, 16),
        [this](QPainter &p, const QRectF &r, const PaintedButton &) {
            p.setFont(panelFont(12));
            const QString lead = QStringLiteral("Change photo - ");
            p.setPen(QColor(255, 255, 255, 102));
            p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, lead);
            // The line is drawn in two colours, so the second word starts where the measured width
            // of the first part ends. The painter's own font is measured, after it was set above.
            const double x = QFontMetricsF(p.font()).horizontalAdvance(lead);
            p.setPen(QColor(21, 142, 234));
            p.drawText(r.adjusted(x, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                       m_model.profilePictureSource() == ProfilePictureSource::localFile
                           ? QStringLiteral("Remove")
                           : QStringLiteral("Upload"));
        },
        row);
    m_changePhoto->setObjectName(QStringLiteral("changePhoto"));
    connect(m_changePhoto, &QAbstractButton::clicked, this, [this] {
        // The same test that picks the word on the button is made at the time of the click, so the
        // action agrees with the model even if the source has changed since the last repaint.
        if (m_model.profilePictureSource() == ProfilePictureSource::localFile)
            m_model.removeProfilePicture();
        else
            m_model.chooseProfilePicture();
    });
    texts->addWidget(m_changePhoto);
    rowLayout->addLayout(texts, 1);
    m_toggle = new CustomToggle(row);
    m_toggle->setAccessibleName(QStringLiteral("Show profile picture"));
    // Connected to clicked and not to toggled: refresh() calls setChecked(), which emits toggled
    // but not clicked, so a state read from the model is not written back to it.
    connect(m_toggle, &QAbstractButton::clicked, this,
            [this](bool on) { m_model.setShowProfilePicture(on); });
    rowLayout->addWidget(m_toggle);
    // The outer frame carries the margins around the bordered row, because the row's own margins
    // lie inside its border.
    auto *rowFrame = new QWidget(this);
    auto *frameLayout = new QVBoxLayout(rowFrame);
    frameLayout->setContentsMargins(12, 0, 12, 12);
    frameLayout->addWidget(row);
    // The selector names this one row, so the labels and buttons in it do not each get a border.
    row->setStyleSheet(QStringLiteral("#profilePictureRow { border: 1px solid rgb(60,60,63); "
                                      "border-radius: 10px; }"));
    // Asks Qt to paint the style sheet's box for a plain QWidget.
    row->setAttribute(Qt::WA_StyledBackground);
    column->addWidget(rowFrame);

    connect(&m_model, &CamBackgroundsViewModel::cameraLayoutChanged, this,
            &CameraLayoutStylesView::refresh);
    connect(&m_model, &CamBackgroundsViewModel::isFullscreenPresentationChanged, this,
            &CameraLayoutStylesView::refresh);
    connect(&m_model, &CamBackgroundsViewModel::showProfilePictureChanged, this,
            &CameraLayoutStylesView::refresh);
    // The source decides between the words Remove and Upload, so the button has to be refreshed
    // with it.
    connect(&m_model, &CamBackgroundsViewModel::profilePictureSourceChanged, this,
            &CameraLayoutStylesView::refresh);
    refresh();
}

// Gives the same words that the button's painter draws in two pieces, and serves as its accessible
// name. Change the wording in both places.
QString CameraLayoutStylesView::changePhotoText() const
{
    return QStringLiteral("Change photo - ")
        + (m_model.profilePictureSource() == ProfilePictureSource::localFile
               ? QStringLiteral("Remove")
               : QStringLiteral("Upload"));
}

// Brings the widgets in line with the model. It is safe to repeat in the sense that an unchanged
// tile starts no blend and setChecked() with the same state emits nothing.
void CameraLayoutStylesView::refresh()
{
    for (auto *tile : std::as_const(m_tiles))
        tile->selectionMayHaveChanged();
    m_changePhoto->setAccessibleName(changePhotoText());
    m_changePhoto->update();
    m_toggle->setChecked(m_model.showProfilePicture());
}

// ---- Frames ------------------------------------------------------------------------------------

CameraFramesView::CameraFramesView(CamBackgroundsViewModel &model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 1, 0, 0);
    outer->setSpacing(0);
    // Made without a parent; the scroll area built further down takes it over.
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(12, 18, 12, 16);
    column->setSpacing(12);
    // The member pointer is passed by reference, so the helper fills in m_frame or m_glow while it
    // lays out the row.
    auto toggleRow = [&](const QString &title, CustomToggle *&toggle) {
        auto *row = new QHBoxLayout;
        row->addWidget(label(title, panelFont(12, QFont::Medium), Qt::white, content));
        row->addStretch(1);
        toggle = new CustomToggle(content);
        toggle->setAccessibleName(title);
        row->addWidget(toggle);
        column->addLayout(row);
    };
    toggleRow(QStringLiteral("Camera Frame"), m_frame);
    toggleRow(QStringLiteral("Glow Effect"), m_glow);
    column->addSpacing(8);
    connect(m_frame, &QAbstractButton::clicked, this,
            [this](bool on) { m_model.setShowFrame(on); });
    connect(m_glow, &QAbstractButton::clicked, this,
            [this](bool on) { m_model.setEnableGlow(on); });

    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(14);
    int index = 0;
    for (const WebcamFrameColor &preset : WebcamFrameColor::presets()) {
        // The preset is captured by value, because the button outlives the loop variable that the
        // reference stands for.
        auto *cell = new PaintedButton(
            QSize(76, 60),
            [this, preset](QPainter &p, const QRectF &r, const PaintedButton &button) {
                const bool selected = button.isSelected && button.isSelected();
                p.setPen(Qt::NoPen);
                p.setBrush(button.isHovered() ? QColor(255, 255, 255, 26)
                                              : QColor(161, 161, 161, 26));
                p.drawRoundedRect(r.adjusted(3, 3, -3, -3), 8, 8);
                const QColor tint = selected ? QColor(175, 175, 175) : QColor(102, 102, 102);
                p.drawPixmap(QPointF(r.center().x() - 15, r.bottom() - 40),
                             effectsArtwork(QStringLiteral("camera-effects-frames-person"),
                                            QSize(30, 38), tint));
                // One brush serves the outline and the glow. The rainbow gradient is built around
                // the cell's own centre, so it turns about the middle of the swatch.
                const QBrush style = preset.isRainbow ? QBrush(rainbowFrameGradient(r.center()))
                                                      : QBrush(frameColor(preset.hex));
                const QRectF outline = r.adjusted(1, 1, -1, -1);
                // The glow depends on both switches: with the frame turned off it is not
                // previewed, even if the glow is on.
                if (m_model.enableGlow() && m_model.showFrame()) {
                    // The glow is drawn at full strength on a clear image and then laid down with
                    // one opacity. Its stroke is 4 wide under an outline 2 wide, and the cell's
                    // edge cuts the outer part, so about 1 shows along the inner side.
                    QImage glow(r.size().toSize(), QImage::Format_ARGB32_Premultiplied);
                    glow.fill(Qt::transparent);
                    {
                        // The inner block ends this painter before the image is drawn, as an image
                        // should not be read while a painter is still open on it.
                        QPainter gp(&glow);
                        gp.setRenderHint(QPainter::Antialiasing);
                        gp.setPen(QPen(style, 4));
                        gp.drawRoundedRect(outline, 10, 10);
                    }
                    p.setOpacity(preset.isRainbow ? 0.9 : 0.6);
                    p.drawImage(r.topLeft(), glow);
                    // Back to full opacity for the outline and the checkmark.
                    p.setOpacity(1);
                }
                p.setPen(QPen(style, 2));
                p.setBrush(Qt::NoBrush);
                p.drawRoundedRect(outline, 10, 10);
                if (selected)
                    p.drawPixmap(QPointF(r.right() - 20, r.top()),
                                 effectsArtwork(QStringLiteral("camera-effects-frames-checkmark"),
                                                QSize(20, 20)));
            },
            content);
        cell->setObjectName(QStringLiteral("frameSwatch-") + preset.id);
        cell->setAccessibleName(preset.name);
        // The source is tested as well as the colour; the selected preset alone would keep a
        // swatch marked while a custom colour is in use.
        cell->isSelected = [this, preset] {
            return m_model.frameColorSource() == FrameColorSource::preset
                && m_model.selectedFrameColor() == preset;
        };
        connect(cell, &QAbstractButton::clicked, this,
                [this, preset] { m_model.selectPresetFrameColor(preset); });
        grid->addWidget(cell, index / 3, index % 3, Qt::AlignCenter);
        m_swatches.insert(preset.id, cell);
        ++index;
    }
    column->addLayout(grid);
    column->addStretch(1);
    // The swatches scroll, while the custom colour row added to the outer layout below stays in
    // place.
    outer->addWidget(quietScrollArea(content, this), 1);

    m_custom = new PaintedButton(
        QSize(264, 44),
        [this](QPainter &p, const QRectF &r, const PaintedButton &) {
            p.setPen(QPen(EffectsPalette::border(), 1));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
            const QPointF c(12 + 10, r.center().y());
            const bool custom = m_model.frameColorSource() == FrameColorSource::custom;
            if (custom) {
                p.setPen(QPen(EffectsPalette::accent(), 2));
                p.drawEllipse(c, 9, 9);
            }
            p.setPen(Qt::NoPen);
            p.setBrush(frameColor(m_model.customFrameColorHex()));
            // This is used as a radius. Alone the disc has radius 10; inside the ring it shrinks
            // to 8, and the ring with its pen covers 8 to 10, so the whole mark is 20 wide in both
            // cases.
            const double d = custom ? 8 : 10;
            p.drawEllipse(c, d, d);
            p.setPen(QColor(153, 153, 153));
            p.setFont(panelFont(14));
            // The text starts at 44: a margin of 12, the mark of 20 and a gap of 12.
            p.drawText(r.adjusted(12 + 20 + 12, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                       frameColorHexText(m_model.customFrameColorHex()));
        },
        this);
    m_custom->setObjectName(QStringLiteral("customFrameColor"));
    connect(m_custom, &QAbstractButton::clicked, this, [this] {
        // The colour panel is shared and can call back later, so the callbacks hold a guarded
        // pointer to the model and do nothing once it is gone. They do not refer to this view at
        // all.
        QPointer<CamBackgroundsViewModel> model(&m_model);
        FrameCustomColorPanelController::shared().show(
            m_model.customFrameColorHex(),
            [model](quint32 hex) {
                // Applying a colour does not save it here; saving is left to the second callback,
                // so a series of live changes need not write the settings each time.
                if (model)
                    model->applyLiveCustomFrameColor(hex);
            },
            [model] {
                if (model)
                    model->saveSettings();
            });
    });
    auto *customRow = new QHBoxLayout;
    customRow->setContentsMargins(12, 0, 12, 12);
    customRow->addWidget(m_custom);
    outer->addLayout(customRow);

    connect(&m_model, &CamBackgroundsViewModel::showFrameChanged, this, &CameraFramesView::refresh);
    connect(&m_model, &CamBackgroundsViewModel::enableGlowChanged, this,
            &CameraFramesView::refresh);
    connect(&m_model, &CamBackgroundsViewModel::selectedFrameColorChanged, this,
            &CameraFramesView::refresh);
    connect(&m_model, &CamBackgroundsViewModel::frameColorSourceChanged, this,
            &CameraFramesView::refresh);
    connect(&m_model, &CamBackgroundsViewModel::customFrameColorHexChanged, this,
            &CameraFramesView::refresh);
    refresh();
}

// The swatches have no blend, so a repaint is enough: their painters ask the model for selection,
// glow and frame. The two switches slide by themselves when setChecked() changes them.
void CameraFramesView::refresh()
{
    m_frame->setChecked(m_model.showFrame());
    m_glow->setChecked(m_model.enableGlow());
    for (auto *cell : std::as_const(m_swatches))
        cell->update();
    m_custom->setAccessibleName(frameColorHexText(m_model.customFrameColorHex()));
    m_custom->update();
}

// ---- Backgrounds -------------------------------------------------------------------------------

CamImageBackgroundsView::CamImageBackgroundsView(CamBackgroundsViewModel &model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(12, 16, 12, 12);
    column->setSpacing(5);

    auto *effects = new QHBoxLayout;
    effects->setSpacing(2);
    m_none = new PaintedButton(
        QSize(46, 46),
        [](QPainter &p, const QRectF &r, const PaintedButton &b) {
            p.setPen(QPen(QColor(0, 0, 0, 13), 1));
            p.setBrush(QColor(221, 221, 221));
            p.drawEllipse(tileContent(r));
            p.setFont(panelFont(10, QFont::Bold));
            p.setPen(withAlpha(QColor(60, 60, 60), 0.72));
            p.drawText(r.translated(0, -1), Qt::AlignCenter, QStringLiteral("None"));
            drawRings(p, r, b.isHovered(), b.isSelected());
        },
        content);
    m_none->setObjectName(QStringLiteral("backgroundNone"));
    m_none->setAccessibleName(QStringLiteral("None"));
    // The cutout layout counts as None whatever the flags say. With blur set and the cutout
    // layout, the ring is on None and not on Blur; a chosen picture or colour takes it from both.
    m_none->isSelected = [this] {
        return !m_model.selectedBackground()
            && (m_model.none() || m_model.cameraLayout() == CameraLayout::cutout);
    };
    connect(m_none, &QAbstractButton::clicked, this, [this] { setBackgroundMode(true, false); });
    m_blur = new PaintedButton(
        QSize(46, 46),
        [](QPainter &p, const QRectF &r, const PaintedButton &b) {
            drawOutline(p, r);
            QPainterPath clip;
            clip.addEllipse(tileContent(r));
            p.save();
            p.setClipPath(clip);
            p.drawPixmap(
                tileContent(r).topLeft(),
                effectsArtwork(QStringLiteral("camera-effects-background-blur"), QSize(40, 40)));
            // The round clip is dropped before the rings are drawn, since they lie outside the 40
            // wide circle and would be cut away.
            p.restore();
            p.setFont(panelFont(10, QFont::Bold));
            p.setPen(withAlpha(Qt::black, 0.72));
            p.drawText(r.translated(0, -1), Qt::AlignCenter, QStringLiteral("Blur"));
            drawRings(p, r, b.isHovered(), b.isSelected());
        },
        content);
    m_blur->setObjectName(QStringLiteral("backgroundBlur"));
    m_blur->setAccessibleName(QStringLiteral("Blur"));
    m_blur->isSelected = [this] {
        return !m_model.selectedBackground() && m_model.blur()
            && m_model.cameraLayout() != CameraLayout::cutout;
    };
    connect(m_blur, &QAbstractButton::clicked, this, [this] { setBackgroundMode(false, true); });
    effects->addWidget(m_none);
    effects->addWidget(m_blur);
    effects->addStretch(1);
    column->addLayout(effects);

    auto title = [&](const QString &text) {
        auto *t = label(text, panelFont(12), QColor::fromRgbF(0.6F, 0.6F, 0.6F), content);
        t->setContentsMargins(0, 12, 0, 1);
        column->addWidget(t);
    };
    title(QStringLiteral("Backgrounds"));
    // Both grids start empty; the rebuild methods called at the end of the constructor fill them.
    m_imageGrid = new QGridLayout;
    m_imageGrid->setHorizontalSpacing(8);
    m_imageGrid->setVerticalSpacing(4);
    column->addLayout(m_imageGrid);
    title(QStringLiteral("Solid Colors"));
    m_colorGrid = new QGridLayout;
    m_colorGrid->setHorizontalSpacing(8);
    m_colorGrid->setVerticalSpacing(4);
    column->addLayout(m_colorGrid);
    column->addStretch(1);
    outer->addWidget(quietScrollArea(content, this));

    // The add button is made once and moved from place to place by rebuildImages(), so it has to
    // exist before the first rebuild.
    m_add = new QToolButton(content);
    m_add->setObjectName(QStringLiteral("addBackground"));
    m_add->setAccessibleName(QStringLiteral("Add background"));
    m_add->setAutoRaise(true);
    m_add->setFixedSize(46, 46);
    m_add->setIconSize(QSize(40, 40));
    m_add->setIcon(
        QIcon(effectsArtwork(QStringLiteral("camera-effects-background-add"), QSize(40, 40))));
    // The button has no action of its own: a press opens the menu at once.
    m_add->setPopupMode(QToolButton::InstantPopup);
    m_add->setStyleSheet(QStringLiteral("QToolButton { border: none; } "
                                        "QToolButton::menu-indicator { image: none; width: 0; }"));
    auto *menu = new QMenu(m_add);
    menu->addAction(QStringLiteral("Choose from Computer"), this,
                    &CamImageBackgroundsView::chooseFromComputer);
    // Offered while a stock-photo service is set up, looked at each time the menu opens.
    QAction *stock = menu->addAction(QStringLiteral("Pick from Stock Images"), this,
                                     &CamImageBackgroundsView::pickFromStockImages);
    stock->setVisible(StockPhotoService::configured().has_value());
    connect(menu, &QMenu::aboutToShow, stock,
            [stock] { stock->setVisible(StockPhotoService::configured().has_value()); });
    m_add->setMenu(menu);
    HoverCursor::install(m_add);

    connect(&m_model, &CamBackgroundsViewModel::backgroundImagesChanged, this,
            &CamImageBackgroundsView::rebuildImages);
    connect(&m_model, &CamBackgroundsViewModel::solidColorsChanged, this,
            &CamImageBackgroundsView::rebuildColors);
    connect(&m_model, &CamBackgroundsViewModel::selectedBackgroundChanged, this,
            &CamImageBackgroundsView::refreshRings);
    connect(&m_model, &CamBackgroundsViewModel::noneChanged, this,
            &CamImageBackgroundsView::refreshRings);
    connect(&m_model, &CamBackgroundsViewModel::blurChanged, this,
            &CamImageBackgroundsView::refreshRings);
    // The layout matters here because the None and Blur tiles read it to decide which of them has
    // the ring.
    connect(&m_model, &CamBackgroundsViewModel::cameraLayoutChanged, this,
            &CamImageBackgroundsView::refreshRings);
    rebuildImages();
    rebuildColors();
}

// Walks the model's rows and not the tile map, so the ids come in the order of the list. Rows that
// have no tile are left out.
QList<qint64> CamImageBackgroundsView::imageTileIds() const
{
    QList<qint64> ids;
    for (const auto &row : m_model.backgroundImages()) {
        if (m_imageTiles.contains(row->id()))
            ids << row->id();
    }
    return ids;
}

void CamImageBackgroundsView::rebuildImages()
{
    // Removal waits for the event loop, because a rebuild can come out of a click on a tile's own
    // delete badge, and that badge is then still handling the click.
    for (auto *tile : std::as_const(m_imageTiles))
        tile->deleteLater();
    m_imageTiles.clear();
    // The badges are children of their tiles and go with them; only the pointers are dropped here.
    m_deleteBadges.clear();
    // Takes the button out of the layout without deleting or reparenting it, so it can be put back
    // after the last new tile.
    m_imageGrid->removeWidget(m_add);
    const auto rows = m_model.backgroundImages();
    int index = 0;
    for (const std::shared_ptr<Background> &row : rows) {
        const qint64 id = row->id();
        // Only the small thumbnail is read, once per tile.
        auto thumb = std::make_shared<QImage>(cameraBackgroundThumbnail(*row));
        auto *tile = new PaintedButton(
            QSize(46, 46),
            [thumb](QPainter &p, const QRectF &r, const PaintedButton &b) {
                drawOutline(p, r);
                // A null thumbnail leaves a tile with just its outline and rings, and it can still
                // be clicked.
                if (!thumb->isNull()) {
                    QPainterPath clip;
                    clip.addEllipse(tileContent(r));
                    p.save();
                    p.setClipPath(clip);
                    p.setRenderHint(QPainter::SmoothPixmapTransform);
                    p.drawImage(tileContent(r), *thumb);
                    p.restore();
                }
                drawRings(p, r, b.isHovered(), b.isSelected());
            },
            m_imageGrid->parentWidget());
        tile->setObjectName(QStringLiteral("backgroundImage-%1").arg(id));
        // Pictures are matched by id, so a tile stays marked even if the selected record is
        // another object for the same row.
        tile->isSelected = [this, id] {
            return m_model.selectedBackground() && m_model.selectedBackground()->id() == id;
        };
        // The tile does not keep the record alive; a click after the record has gone does nothing.
        std::weak_ptr<Background> weakRow = row;
        connect(tile, &QAbstractButton::clicked, this, [this, weakRow] {
            if (auto r = weakRow.lock())
                m_model.setSelectedBackground(r);
        });
        // Just the rows marked as custom get a badge, so the others offer no way to be deleted
        // here.
        if (row->custom()) {
            auto *badge = new QToolButton(tile);
            badge->setObjectName(QStringLiteral("deleteBackground-%1").arg(id));
            badge->setAccessibleName(QStringLiteral("Delete"));
            badge->setIcon(
                qv::images::icon(QStringLiteral("camera-effects-background-delete"), Qt::white));
            badge->setIconSize(QSize(12, 12));
            badge->setToolTip(QStringLiteral("Delete"));
            // The badge is centred 14 right of and 14 above the tile's centre at 23, which is
            // close to the 45 degree point of a circle of radius 20 (20 * 0.707 = 14.1). Its
            // corner is then at (27, -1).
            badge->setGeometry(23 + 14 - 10, 23 - 14 - 10, 20, 20);
            badge->setStyleSheet(QStringLiteral(
                "QToolButton { border-radius: 10px; background: rgb(72,72,76); color: white; "
                "font-weight: bold; border: none; } QToolButton:pressed { background: "
                "rgb(52,52,54); }"));
            badge->hide();
            HoverCursor::install(badge);
            connect(tile, &PaintedButton::hoverChanged, badge, [badge, tile](bool hovered) {
                // Leaving the tile onto its own badge keeps the badge.
                badge->setVisible(hovered || badge->underMouse() || tile->underMouse());
            });
            connect(badge, &QAbstractButton::clicked, this, [this, id] { deleteOwnImage(id); });
            m_deleteBadges.insert(id, badge);
        }
        // Five to a row: index 7 goes to row 1, column 2.
        m_imageGrid->addWidget(tile, index / 5, index % 5, Qt::AlignCenter);
        m_imageTiles.insert(id, tile);
        ++index;
    }
    // Room for an own image while fewer than twenty are listed.
    m_add->setVisible(rows.size() <= 19);
    // By now index equals the number of rows, so the add button takes the next free place. With 19
    // rows that is row 3, column 4, the last place of the fourth line.
    if (rows.size() <= 19)
        m_imageGrid->addWidget(m_add, index / 5, index % 5, Qt::AlignCenter);
}

// Replaces all colour tiles with new ones from the model, in the same way as the pictures but
// without thumbnails, badges or an add button.
void CamImageBackgroundsView::rebuildColors()
{
    for (auto *tile : std::as_const(m_colorTiles))
        tile->deleteLater();
    m_colorTiles.clear();
    int index = 0;
    for (const std::shared_ptr<Background> &row : m_model.solidColors()) {
        const qint64 id = row->id();
        const QColor colour = QColor::fromRgbF(row->red(), row->green(), row->blue(), 1.0F);
        auto *tile = new PaintedButton(
            QSize(46, 46),
            [colour](QPainter &p, const QRectF &r, const PaintedButton &b) {
                drawRings(p, r, b.isHovered(), b.isSelected());
                p.setPen(Qt::NoPen);
                p.setBrush(colour);
                p.drawEllipse(tileContent(r));
                p.setPen(QPen(QColor(0, 0, 0, 23), 1));
                p.setBrush(Qt::NoBrush);
                p.drawEllipse(tileContent(r));
            },
            m_colorGrid->parentWidget());
        tile->setObjectName(QStringLiteral("backgroundColor-%1").arg(id));
        std::weak_ptr<Background> weakRow = row;
        tile->isSelected = [this, weakRow] {
            const auto r = weakRow.lock();
            // The test for r is needed: an expired record locks to null, and null would equal an
            // empty selection and put a ring on a dead tile.
            return r && m_model.selectedBackground() == r;
        };
        connect(tile, &QAbstractButton::clicked, this, [this, weakRow] {
            if (auto r = weakRow.lock()) {
                m_model.setSelectedBackground(r);
                m_model.setHasChanges(true);
            }
        });
        m_colorGrid->addWidget(tile, index / 5, index % 5, Qt::AlignCenter);
        m_colorTiles.insert(id, tile);
        ++index;
    }
}

// Schedules repaints and decides nothing itself; each painter asks its isSelected callback again,
// so the ring leaves the old tile and appears on the new one in the same pass.
void CamImageBackgroundsView::refreshRings()
{
    m_none->update();
    m_blur->update();
    for (auto *tile : std::as_const(m_imageTiles))
        tile->update();
    for (auto *tile : std::as_const(m_colorTiles))
        tile->update();
}

// Both flags are set and saved in turn, and the chosen record is cleared last. The clearing is
// needed for the ring, because None and Blur count as selected only while no record is chosen.
void CamImageBackgroundsView::setBackgroundMode(bool none, bool blur)
{
    m_model.setNone(none);
    m_model.saveSettings();
    m_model.setBlur(blur);
    m_model.saveSettings();
    m_model.setSelectedBackground(nullptr);
}

// Afterwards the mode is None whichever picture was selected, not only when the deleted one was.
void CamImageBackgroundsView::deleteOwnImage(qint64 id)
{
    m_model.deleteBackgroundImage(id);
    setBackgroundMode(true, false);
}

// Opens the file dialog without blocking; the result comes later through fileSelected, and closing
// without a choice adds nothing. The dialog deletes itself when it closes.
void CamImageBackgroundsView::chooseFromComputer()
{
    auto *dialog
        = new QFileDialog(window(), QStringLiteral("Choose a background picture"), QDir::homePath(),
                          QStringLiteral("Pictures (*.jpg *.jpeg *.png *.heic *.jp2)"));
    dialog->setObjectName(QStringLiteral("backgroundChooser"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<CamImageBackgroundsView> weak(this);
    connect(dialog, &QFileDialog::fileSelected, this, [weak](const QString &file) {
        if (weak && !file.isEmpty())
            weak->handleImageAdd(file);
    });
    dialog->open();
}

// Imports the file, then records and selects it. On failure the model is left as it was, the
// reason is kept in m_lastError and shown, and false is returned.
bool CamImageBackgroundsView::handleImageAdd(const QString &file)
{
    QString why;
    const auto imported = importCameraBackground(file, &why);
    if (!imported) {
        m_lastError = why;
        auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Background not added"),
                                    why, QMessageBox::Ok, window());
        box->setObjectName(QStringLiteral("backgroundAddFailed"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        // open() returns at once, so the caller gets its false while the message is still on
        // screen.
        box->open();
        return false;
    }
    // A success wipes the reason left by an earlier failure.
    m_lastError.clear();
    const auto row = m_model.addBackgroundImage(imported->file, imported->thumb);
    m_model.setSelectedBackground(row);
    return true;
}

void CamImageBackgroundsView::pickFromStockImages()
{
    // The search window's manager is made on first use and kept for later calls; as its parent,
    // the view also deletes it.
    if (!m_photoSearch)
        m_photoSearch = new PhotosSearchWindowManager(this);
    // The callback may run long after this method returns, when the view or the manager may be
    // gone, so it holds guarded pointers to both.
    QPointer<CamImageBackgroundsView> weak(this);
    QPointer<PhotosSearchWindowManager> manager(m_photoSearch);
    // Runs on the download's thread: the pictures are written here, the record is made on the
    // main thread.
    m_photoSearch->show([weak, manager](const QString &file) {
        std::printf("Handling image add: %s\n", qPrintable(QUrl::fromLocalFile(file).toString()));
        std::fflush(stdout);
        const auto imported = importCameraBackground(file);
        // The record names the fitted copy; the download itself is not kept.
        QFile::remove(file);
        if (imported) {
            // The import result is copied into the task, because the local one ends with this
            // callback while the task may still be waiting.
            qv::DispatchQueue::main().async([weak, added = *imported] {
                // The view has closed in the meantime, so no record will name these two files;
                // they are removed instead of being left on the disk.
                if (!weak) {
                    QFile::remove(added.file);
                    QFile::remove(added.thumb);
                    return;
                }
                const auto row = weak->m_model.addBackgroundImage(added.file, added.thumb);
                weak->m_model.setSelectedBackground(row);
            });
        }
        if (manager)
            manager->close();
    });
}

// ---- Settings ----------------------------------------------------------------------------------

AppearanceSettingsView::AppearanceSettingsView(CamBackgroundsViewModel &model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
{
    // One line of the table that the loop below turns into a row of icon, texts and switch. The
    // strings are literals, so plain pointers to them stay valid.
    struct Row
    {
        Item item;
        const char *icon;
        const char *title;
        const char *subtitle;
    };
    // The order here is the order on screen. A new entry also needs a case in the click switch and
    // a line in refresh(), or its switch would neither write nor show a setting.
    const Row rows[] = {
        {Item::mirror, "camera-effects-settings-mirror", "Mirror View", "Match your movement"},
        {Item::snapToCorner, "camera-effects-settings-snap", "Corner Lock", "Keep camera anchored"},
        {Item::autoLighting, "camera-effects-settings-auto-lighting", "Studio Lighting",
         "Balance your lighting"},
        {Item::touchUp, "camera-effects-settings-touch-up", "Appearance Touch-Up",
         "Subtle face enhancement"},
    };
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 0, 12, 0);
    column->setSpacing(0);
    // One stretch before the rows and one after each row share the spare height evenly.
    column->addStretch(1);
    for (const Row &r : rows) {
        auto *row = new QHBoxLayout;
        row->setSpacing(12);
        auto *icon = new PaintedButton(
            QSize(32, 32),
            [name = QString::fromLatin1(r.icon)](QPainter &p, const QRectF &rect,
                                                 const PaintedButton &) {
                p.setPen(QPen(QColor(59, 59, 64), 1));
                p.setBrush(QColor(48, 48, 51));
                p.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
                p.drawPixmap(QPointF(10, 10), effectsArtwork(name, QSize(12, 12), Qt::white));
            },
            this);
        // The icon is a button only for the sake of its painter; letting the mouse through keeps
        // it from showing the hand cursor or taking clicks.
        icon->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(icon, 0, Qt::AlignTop);
        auto *labels = new QVBoxLayout;
        labels->setSpacing(2);
        auto *title
            = label(QString::fromLatin1(r.title), panelFont(12, QFont::Medium), Qt::white, this);
        m_titles << title;
        labels->addWidget(title);
        labels->addWidget(
            label(QString::fromLatin1(r.subtitle), panelFont(12), QColor(153, 153, 153), this));
        // This row alone has the slider, and refresh() uses m_slider without a test, so the
        // touch-up entry has to stay in the table.
        if (r.item == Item::touchUp) {
            labels->addSpacing(5);
            m_slider = new HorizontalSlider(this);
            m_slider->setObjectName(QStringLiteral("touchUpLevel"));
            // The slider sends valueEdited for user input but not from setValue(), so a refresh
            // does not write the level back to the model.
            connect(m_slider, &HorizontalSlider::valueEdited, this,
                    [this](double v) { m_model.setTouchUpLevel(v); });
            labels->addWidget(m_slider);
        }
        row->addLayout(labels, 1);
        auto *toggle = new CustomToggle(this);
        toggle->setAccessibleName(QString::fromLatin1(r.title));
        // Copied out because the table, and with it r, ends with the constructor, while the click
        // handler lives on.
        const Item item = r.item;
        connect(toggle, &QAbstractButton::clicked, this, [this, item](bool on) {
            switch (item) {
            case Item::mirror:
                m_model.setFlipCameraEnabled(on);
                break;
            case Item::snapToCorner:
                m_model.setSnapToCornerEnabled(on);
                break;
            case Item::autoLighting:
                m_model.setAutoLightingEnabled(on);
                break;
            case Item::touchUp:
                m_model.setTouchUpEnabled(on);
                break;
            }
        });
        row->addWidget(toggle, 0, Qt::AlignVCenter);
        // Keyed by item so that refresh() finds each switch without depending on the order of the
        // rows.
        m_toggles.insert(int(item), toggle);
        column->addLayout(row);
        column->addStretch(1);
    }
    connect(&m_model, &CamBackgroundsViewModel::flipCameraEnabledChanged, this,
            &AppearanceSettingsView::refresh);
    connect(&m_model, &CamBackgroundsViewModel::snapToCornerEnabledChanged, this,
            &AppearanceSettingsView::refresh);
    connect(&m_model, &CamBackgroundsViewModel::autoLightingEnabledChanged, this,
            &AppearanceSettingsView::refresh);
    connect(&m_model, &CamBackgroundsViewModel::touchUpEnabledChanged, this,
            &AppearanceSettingsView::refresh);
    // A click on the slider comes back this way through refresh() and setValue(). The slider
    // ignores a value equal to its own while it glides, so the knob's movement is not cut short.
    connect(&m_model, &CamBackgroundsViewModel::touchUpLevelChanged, this,
            &AppearanceSettingsView::refresh);
    refresh();
}

// The titles are read from the labels themselves, in the order the rows were added.
QStringList AppearanceSettingsView::titles() const
{
    QStringList list;
    for (const QLabel *l : m_titles)
        list << l->text();
    return list;
}

void AppearanceSettingsView::refresh()
{
    // value() gives null for a missing key and the result is used at once, so the four items named
    // here must have a switch.
    m_toggles.value(int(Item::mirror))->setChecked(m_model.flipCameraEnabled());
    m_toggles.value(int(Item::snapToCorner))->setChecked(m_model.snapToCornerEnabled());
    m_toggles.value(int(Item::autoLighting))->setChecked(m_model.autoLightingEnabled());
    m_toggles.value(int(Item::touchUp))->setChecked(m_model.touchUpEnabled());
    // These are plain members that cause no repaint when set. They come before setValue(), whose
    // update, or the steps of a glide still running, then draws the new colour.
    m_slider->disabled = !m_model.touchUpEnabled();
    m_slider->filledTrackColor
        = m_model.touchUpEnabled() ? EffectsPalette::accent() : QColor(Qt::gray);
    m_slider->setValue(m_model.touchUpLevel());
}

// ---- the panel ---------------------------------------------------------------------------------

CameraEffectsView::CameraEffectsView(CamBackgroundsViewModel &model, std::function<void()> onDone,
                                     QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_onDone(std::move(onDone))
{
    setObjectName(QStringLiteral("cameraEffectsPanel"));
    setFixedSize(kPanelWidth, kPanelHeight);
    setAttribute(Qt::WA_Hover);
    // The strip around the body is left unpainted and has to show what is behind the panel.
    setAttribute(Qt::WA_TranslucentBackground);
    // Child widgets inherit this palette, so those without colours of their own get light text on
    // the dark background.
    QPalette dark = palette();
    dark.setColor(QPalette::Window, EffectsPalette::panelBackground());
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Base, EffectsPalette::panelBackground());
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::Button, QColor(48, 48, 51));
    dark.setColor(QPalette::ButtonText, Qt::white);
    setPalette(dark);

    // The bar is 288 - 24 = 264 wide with 6 of padding at each side, so a tab gets (264 - 12) / 4
    // = 63. The buttons start at x = 18, 81, 144 and 207 and end at 270.
    const int tabWidth = (kBodyWidth - 24 - 12) / 4;
    int x = 12 + 6;
    for (CameraEffectsTab tab : allCameraEffectsTabs()) {
        auto *button = new PaintedButton(
            QSize(tabWidth, kTabBarHeight - 12),
            [tab](QPainter &p, const QRectF &r, const PaintedButton &b) {
                // The accent fill and the bright label blend in and out with the selection; the
                // hover look changes at once.
                const double s = b.selectionLevel();
                p.setPen(Qt::NoPen);
                p.setBrush(blendedColour(b.isHovered() ? EffectsPalette::hoverWash()
                                                       : QColor(Qt::transparent),
                                         EffectsPalette::accent(), s));
                p.drawRoundedRect(r, 7, 7);
                const QColor colour = blendedColour(b.isHovered() ? EffectsPalette::activeLabel()
                                                                  : EffectsPalette::idleLabel(),
                                                    EffectsPalette::activeLabel(), s);
                p.drawPixmap(QPointF(r.center().x() - 10, 8),
                             effectsArtwork(cameraEffectsTabIconName(tab), QSize(20, 20), colour));
                QFont font = panelFont(11);
                font.setLetterSpacing(QFont::AbsoluteSpacing, -0.3);
                font.setStretch(QFont::SemiCondensed);
                p.setFont(font);
                p.setPen(colour);
                p.drawText(QRectF(-4, 30, r.width() + 8, 14), Qt::AlignCenter,
                           cameraEffectsTabRaw(tab));
            },
            this);
        button->setObjectName(QStringLiteral("effectsTab-") + cameraEffectsTabRaw(tab));
        button->setAccessibleName(cameraEffectsTabRaw(tab));
        button->isSelected = [this, tab] { return m_model.selectedEffectsTab() == tab; };
        button->blendSelectionOver(kSelectionBlendMs);
        // The bar starts at y = 24 and is 61 high. At y = 30 with a height of 49 the buttons end
        // at 79 and keep 6 clear above and below.
        button->move(x, 12 + 12 + 6);
        x += tabWidth;
        connect(button, &QAbstractButton::clicked, this,
                [this, tab] { m_model.setSelectedEffectsTab(tab); });
        m_tabButtons.insert(int(tab), button);
    }

    // The area starts right under the bar at y = 24 + 61 = 85 and is 342 - 12 - 61 = 269 high,
    // which brings it to 354, the panel's lower edge.
    const QRect content(0, 12 + 12 + kTabBarHeight, kBodyWidth, kBodyHeight - 12 - kTabBarHeight);
    // The four views are built at once and share the same rectangle, so changing tabs only shows
    // and hides them, and each keeps its scroll position.
    m_shapes = new CameraLayoutStylesView(m_model, this);
    m_frames = new CameraFramesView(m_model, this);
    m_backgrounds = new CamImageBackgroundsView(m_model, this);
    m_settings = new AppearanceSettingsView(m_model, this);
    const QList<QPair<CameraEffectsTab, QWidget *>> views{
        {CameraEffectsTab::shapes, m_shapes},
        {CameraEffectsTab::frames, m_frames},
        {CameraEffectsTab::backgrounds, m_backgrounds},
        {CameraEffectsTab::settings, m_settings}};
    for (const auto &[tab, view] : views) {
        view->setGeometry(content);
        m_tabViews.insert(int(tab), view);
    }

    m_close = new PaintedButton(
        QSize(22, 22),
        [](QPainter &p, const QRectF &r, const PaintedButton &b) {
            p.setPen(QPen(EffectsPalette::border(), 1));
            p.setBrush(b.isHovered() ? QColor(52, 52, 54) : EffectsPalette::panelBackground());
            p.drawEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));
            p.drawPixmap(
                QPointF(7, 7),
                effectsArtwork(QStringLiteral("cam_cancel"), QSize(8, 8), QColor(161, 161, 161)));
        },
        this);
    m_close->setObjectName(QStringLiteral("effectsClose"));
    m_close->setAccessibleName(QStringLiteral("Close"));
    // This puts the button at x = 274 to 296 and y = 4 to 26, across the body's top right corner
    // at (288, 12).
    m_close->move(kPanelWidth - 4 - 22, 4);
    connect(m_close, &QAbstractButton::clicked, this, [this] {
        // The callback is optional; without one a click does nothing.
        if (m_onDone)
            m_onDone();
    });
    connect(m_close, &PaintedButton::hoverChanged, this, &CameraEffectsView::updateCloseButton);
    m_tabFade = new QVariantAnimation(this);
    m_tabFade->setDuration(200);
    m_tabFade->setEasingCurve(QEasingCurve::InOutQuad);
    m_tabFade->setStartValue(0.0);
    m_tabFade->setEndValue(1.0);
    // Adds the opacity effect when a view first needs it and uses the same one for the later
    // steps. The view owns the effect.
    const auto opacity = [](QWidget *view, double value) {
        auto *effect = qobject_cast<QGraphicsOpacityEffect *>(view->graphicsEffect());
        if (!effect) {
            effect = new QGraphicsOpacityEffect(view);
            view->setGraphicsEffect(effect);
        }
        effect->setOpacity(value);
    };
    connect(m_tabFade, &QVariantAnimation::valueChanged, this,
            [this, opacity](const QVariant &value) {
                // Both pointers are null outside a fade, so each is tested before use.
                if (m_fadingIn)
                    opacity(m_fadingIn, value.toDouble());
                if (m_fadingOut)
                    opacity(m_fadingOut, 1.0 - value.toDouble());
            });
    // Run out or cut short, the fade ends with the new tab alone and fully shown.
    connect(m_tabFade, &QVariantAnimation::stateChanged, this,
            [this](QAbstractAnimation::State now) {
                if (now != QAbstractAnimation::Stopped)
                    return;
                if (m_fadingOut) {
                    m_fadingOut->hide();
                    // Undoes what showSelectedTab() set for the fade; otherwise the tab would
                    // ignore the mouse the next time it is opened.
                    m_fadingOut->setAttribute(Qt::WA_TransparentForMouseEvents, false);
                    m_fadingOut->setGraphicsEffect(nullptr);
                }
                if (m_fadingIn)
                    m_fadingIn->setGraphicsEffect(nullptr);
                // Clearing the pointers marks the fade as finished, so the next fade starts from a
                // blank state.
                m_fadingIn = nullptr;
                m_fadingOut = nullptr;
            });
    connect(&m_model, &CamBackgroundsViewModel::selectedEffectsTabChanged, this,
            &CameraEffectsView::showSelectedTab);
    // Comes last because it uses the tab buttons, the views, the close button and the fade, all of
    // which must exist by now.
    showSelectedTab();
    updateCloseButton();
}

// A fade still running ends while the tabs it shows are alive.
CameraEffectsView::~CameraEffectsView()
{
    m_tabFade->stop();
}

bool CameraEffectsView::isChangingTab() const
{
    return m_tabFade->state() == QAbstractAnimation::Running;
}

// Shows the model's selected tab, fading from the one shown before when that one is on screen. It
// serves both the first display and each later change.
void CameraEffectsView::showSelectedTab()
{
    const int selected = int(m_model.selectedEffectsTab());
    // Ends a running fade first, and its handler tidies up. If Shapes is fading into Frames when
    // Backgrounds is chosen, Shapes is hidden here and Frames is fully shown, so the new fade runs
    // from Frames to Backgrounds.
    m_tabFade->stop();
    // Null when the tab has not changed or when the previous number has no view; in both cases the
    // switch below is made without a fade.
    QWidget *from = m_shownTab != selected ? m_tabViews.value(m_shownTab) : nullptr;
    QWidget *to = m_tabViews.value(selected);
    m_shownTab = selected;
    for (auto it = m_tabViews.cbegin(); it != m_tabViews.cend(); ++it)
        if (it.value() != to && it.value() != from)
            it.value()->hide();
    for (auto *button : std::as_const(m_tabButtons))
        button->selectionMayHaveChanged();
    // Without a view for the selected tab there is nothing to show; the others are hidden by now.
    if (!to)
        return;
    to->show();
    // The tab is kept below the close button, which would otherwise risk being covered where the
    // two overlap.
    to->stackUnder(m_close);
    // isVisible() is also false while the panel itself is hidden, so a tab chosen then is swapped
    // in at once.
    if (!from || !from->isVisible()) {
        if (from)
            from->hide();
        return;
    }
    // The old tab fades out while the new one fades in; the pointer goes to the new one only.
    from->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    // Both are set after the stop() above, whose handler clears them, and before start(), since
    // the fade's steps act on nothing else.
    m_fadingOut = from;
    m_fadingIn = to;
    m_tabFade->start();
}

// Called after each change of either hover state, so the button's visibility is worked out anew
// from both and not switched on and off by single events.
void CameraEffectsView::updateCloseButton()
{
    // Shown while the pointer is over the panel or on the button itself.
    const bool shown = m_pointerInside || m_close->isHovered();
    m_close->setEnabled(shown);
    m_close->setVisible(shown);
}

void CameraEffectsView::enterEvent(QEnterEvent *event)
{
    // Set before the update, which reads it; leaveEvent() keeps the same order.
    m_pointerInside = true;
    updateCloseButton();
    QWidget::enterEvent(event);
}

void CameraEffectsView::leaveEvent(QEvent *event)
{
    m_pointerInside = false;
    updateCloseButton();
    QWidget::leaveEvent(event);
}

void CameraEffectsView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Leaves 12 free at the top and, with the panel at 300 wide, 12 at the right.
    const QRectF body(0, 12, kBodyWidth, kBodyHeight);
    p.setPen(Qt::NoPen);
    p.setBrush(EffectsPalette::panelBackground());
    p.drawRoundedRect(body, 16, 16);
    // This is the rectangle the constructor places the tab buttons in, worked out from the same
    // constants. Move the two together.
    const QRectF bar(12, 12 + 12, kBodyWidth - 24, kTabBarHeight);
    p.setBrush(QColor(48, 48, 51));
    p.setPen(QPen(EffectsPalette::border(), 1));
    // The inset of half a unit keeps the outline, which is 1 wide, wholly inside the bar and sharp
    // on whole pixels.
    p.drawRoundedRect(bar.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

} // namespace qv::camera
