#pragma once

// The watermark panel of the editor's title bar: whether the watermark shows, logo or text, the
// logo file or the words, opacity, shadow and fill colour. Every change goes into the window's
// watermark model, which announces it; the panel neither saves nor draws.

#include <QWidget>

#include <functional>

class QAbstractButton;
class QCheckBox;
class QGridLayout;
class QLineEdit;
class QSlider;
class QStackedWidget;
class QToolButton;
class WatermarkViewModel;

class WatermarkPanel : public QWidget
{
    Q_OBJECT

public:
    static constexpr int maxTextLength = 50;

    explicit WatermarkPanel(WatermarkViewModel &model, QWidget *parent = nullptr);

    // Told after a tap on the custom colour cell (the host opens its colour chooser).
    std::function<void()> onCustomColor;

    // Fills the switch, sliders and text box from the model (each time the panel is shown).
    void syncFromModel();
    // Makes the chosen picture the own logo; false (nothing changed) when it cannot be copied.
    bool addLogoFile(const QString &file);
    void chooseLogoFile();
    void removeLogo();

    QCheckBox *showSwitch() const { return m_show; }
    QAbstractButton *logoButton() const;
    QAbstractButton *textButton() const;
    QLineEdit *textBox() const { return m_text; }
    QToolButton *logoBox() const { return m_logoBox; }
    QToolButton *removeLogoButton() const { return m_remove; }
    QSlider *opacitySlider() const { return m_opacity; }
    QSlider *shadowSlider() const { return m_shadow; }
    // The colour cells in palette order; the custom cell is last.
    QList<QAbstractButton *> colorCells() const { return m_cells; }
    // Whether a cell shows the selection ring.
    bool isRinged(QAbstractButton *cell) const;

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyText(const QString &text);
    void modelChanged();
    void updateEnabled();
    void refreshLogoBox();
    void refreshColors();

    WatermarkViewModel &m_model;
    bool m_syncing = false;
    QCheckBox *m_show;
    QToolButton *m_logoMode;
    QToolButton *m_textMode;
    QStackedWidget *m_content;
    QToolButton *m_logoBox;
    QToolButton *m_remove;
    QLineEdit *m_text;
    QWidget *m_sliders;
    QSlider *m_opacity;
    QSlider *m_shadow;
    QWidget *m_colors;
    QList<QAbstractButton *> m_cells;
};
