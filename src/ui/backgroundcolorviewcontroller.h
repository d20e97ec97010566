#pragma once

// The base of content views that paint themselves with one solid colour: on first showing it
// puts a BackgroundView of that colour under everything else, sized with the view.

#include <QColor>
#include <QPointer>
#include <QWidget>

class BackgroundView;

class BackgroundColorViewController : public QWidget
{
    Q_OBJECT

public:
    explicit BackgroundColorViewController(QWidget *parent = nullptr);

    QColor backgroundColor = Qt::white;
    BackgroundView *backgroundView() const { return m_backgroundView; }

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QPointer<BackgroundView> m_backgroundView;
};
