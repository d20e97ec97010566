/*
 * Creates the backing view at the first show, so backgroundColor can be set until then; later
 * shows keep that view, and resizes only fit it to the new size.
 */
#include "ui/backgroundcolorviewcontroller.h"

#include "ui/panels.h"

BackgroundColorViewController::BackgroundColorViewController(QWidget *parent)
    : QWidget(parent)
{ }

void BackgroundColorViewController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_backgroundView)
        return;
    auto *view = new BackgroundView(this);
    view->setGeometry(rect());
    view->setBackground(backgroundColor);
    // Children made before the first show stay above it.
    view->lower();
    view->show();
    view->update();
    m_backgroundView = view;
}

void BackgroundColorViewController::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_backgroundView)
        m_backgroundView->setGeometry(rect());
}
