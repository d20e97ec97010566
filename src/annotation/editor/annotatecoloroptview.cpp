/*
 * Builds a four-column grid of round colour buttons with one wide button below for the colour
 * dialog, and leads both into colorDidChange(), which turns the sender into a colour for the
 * callback. A swatch is recognised by its object name, the dialog by its address. The dialog is a
 * single object for the whole process, made on first need, so a view that opens it first takes
 * over its change signal.
 */
#include "annotation/editor/annotatecoloroptview.h"

#include "ui/colorbutton.h"

#include <QColorDialog>
#include <QGridLayout>
#include <QPointer>
#include <QVBoxLayout>

namespace {

const QColor kPink(253, 52, 110);

} // namespace

AnnotateColorOptView::AnnotateColorOptView(QWidget *parent)
    : QWidget(parent)
{
    m_contentView = new QWidget(this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_contentView);
    auto *grid = new QGridLayout(m_contentView);
    grid->setContentsMargins(10, 10, 10, 10);
    grid->setSpacing(8);
    const QStringList ids = swatchIdentifiers();
    for (int i = 0; i < ids.size(); ++i) {
        auto *swatch = new ColorButton(m_contentView);
        swatch->setObjectName(ids.at(i));
        swatch->setToolTip(ids.at(i));
        swatch->setFixedSize(24, 24);
        swatch->setRoundedRadius(12);
        swatch->setBackground(colorForIdentifier(ids.at(i)));
        swatch->setBorderWidth(1);
        swatch->setBorderColor(QColor(0, 0, 0, 26));
        swatch->setActive(QColor(Qt::transparent));
        swatch->setCursorType(QCursor(Qt::PointingHandCursor));
        connect(swatch, &QAbstractButton::clicked, this,
                [this, swatch] { colorDidChange(swatch); });
        // Index 4, "Green", lands in row 4 / 4 = 1, column 4 % 4 = 0. The eight swatches fill rows
        // 0 and 1, which leaves row 2 for the wide button.
        grid->addWidget(swatch, i / 4, i % 4);
    }
    auto *more = new ColorButton(m_contentView);
    more->setObjectName(QStringLiteral("showColorPanel"));
    more->setTitle(tr("More colours…"));
    more->setCursorType(QCursor(Qt::PointingHandCursor));
    connect(more, &QAbstractButton::clicked, this, &AnnotateColorOptView::showColorPanel);
    grid->addWidget(more, 2, 0, 1, 4);
}

QStringList AnnotateColorOptView::swatchIdentifiers()
{
    return {QStringLiteral("Pink"),   QStringLiteral("Red"),   QStringLiteral("Orange"),
            QStringLiteral("Yellow"), QStringLiteral("Green"), QStringLiteral("Blue"),
            QStringLiteral("Black"),  QStringLiteral("White")};
}

QColor AnnotateColorOptView::colorForIdentifier(const QString &identifier)
{
    if (identifier == QLatin1String("Black"))
        return Qt::black;
    if (identifier == QLatin1String("White"))
        return Qt::white;
    if (identifier == QLatin1String("Blue"))
        return QColor(38, 145, 252);
    if (identifier == QLatin1String("Green"))
        return QColor(0, 229, 40);
    if (identifier == QLatin1String("Orange"))
        return QColor(255, 147, 49);
    if (identifier == QLatin1String("Red"))
        return QColor(255, 42, 26);
    if (identifier == QLatin1String("Yellow"))
        return QColor(254, 243, 51);
    // Also the answer for "Pink" itself, which has no test of its own.
    return kPink;
}

void AnnotateColorOptView::colorDidChange(QObject *sender)
{
    if (sender && sender == sharedColorPanel()) {
        if (colorChanged)
            colorChanged(sharedColorPanel()->currentColor());
    }
    if (auto *button = qobject_cast<QAbstractButton *>(sender)) {
        if (colorChanged)
            colorChanged(colorForIdentifier(button->objectName()));
    }
}

void AnnotateColorOptView::showColorPanel()
{
    QColorDialog *panel = sharedColorPanel();
    // The panel reports to whoever opened it last.
    panel->disconnect(SIGNAL(currentColorChanged(QColor)));
    QPointer<AnnotateColorOptView> self(this);
    // With `this` as the context the connection ends with the view, while the dialog lives on.
    connect(panel, &QColorDialog::currentColorChanged, this, [self, panel] {
        if (self)
            self->colorDidChange(panel);
    });
    panel->show();
    panel->raise();
    panel->activateWindow();
}

namespace {

QPointer<QColorDialog> &colorPanel()
{
    // The QPointer turns null if the dialog is deleted, and sharedColorPanel() then makes a new
    // one.
    static QPointer<QColorDialog> panel;
    return panel;
}

} // namespace

void AnnotateColorOptView::closeSharedColorPanel()
{
    // Asks for the pointer and not for sharedColorPanel(), which would create a dialog merely to
    // hide it.
    if (colorPanel())
        colorPanel()->hide();
}

QColorDialog *AnnotateColorOptView::sharedColorPanel()
{
    QPointer<QColorDialog> &panel = colorPanel();
    if (!panel) {
        // Without a parent, the dialog is not destroyed along with any view.
        panel = new QColorDialog;
        panel->setOption(QColorDialog::NoButtons);
        panel->setAttribute(Qt::WA_DeleteOnClose, false);
    }
    return panel;
}
