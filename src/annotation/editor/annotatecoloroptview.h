#pragma once

// The grid of colour swatches in the editor's colour pop-down, with a button that opens the
// colour dialog. Every chosen colour goes to one callback; the grid stores nothing.

#include <QColor>
#include <QWidget>

#include <functional>

class QColorDialog;

class AnnotateColorOptView : public QWidget
{
    Q_OBJECT

public:
    explicit AnnotateColorOptView(QWidget *parent = nullptr);

    // The swatches' identifiers, in grid order.
    static QStringList swatchIdentifiers();
    // The colour a swatch's identifier stands for (compared exactly); pink for any other text.
    static QColor colorForIdentifier(const QString &identifier);

    QWidget *contentView() const { return m_contentView; }
    std::function<void(const QColor &)> colorChanged;

    // A swatch (a button whose object name is its identifier) or the colour dialog was used.
    void colorDidChange(QObject *sender);
    // Opens the shared colour dialog; each colour passed through it is reported at once.
    void showColorPanel();

    // The one colour dialog the editor shares (also the watermark's custom colour).
    static QColorDialog *sharedColorPanel();
    // Hides the shared colour dialog when it was ever opened.
    static void closeSharedColorPanel();

private:
    QWidget *m_contentView = nullptr;
};
