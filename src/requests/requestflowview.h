#pragma once

// The root of the request window: shows the create form or the folder chooser as the form
// state's screen says, slides between them (a cross-fade when motion is reduced), keeps the width
// at 480 and reports the current screen's natural size so the window can fit its height.

#include "requests/chooserequestfolderview.h"
#include "requests/createrequestview.h"

#include <QPointer>
#include <QSizeF>
#include <QVariantAnimation>
#include <QWidget>

class RequestFlowView : public QWidget
{
    Q_OBJECT

public:
    enum class NavigationDirection { forward, backward };

    struct Callbacks
    {
        std::function<void()> onClose;
        std::function<void()> onCreateRequest;
        std::function<void(const QSizeF &)> onContentSizeChange;
        std::function<std::optional<QString>()> workspacePath;
        std::function<void(const QString &)> openSecure;
    };

    RequestFlowView(RequestFormState &state, Callbacks callbacks, QWidget *parent = nullptr);

    CreateRequestView *createView() const { return m_create; }
    ChooseRequestFolderView *chooseView() const { return m_choose; }
    QWidget *currentScreen() const;
    NavigationDirection navigationDirection() const { return m_direction; }
    bool isAnimating() const { return m_animation.state() == QAbstractAnimation::Running; }

    // Sets the direction, then runs the action; the screen change it causes is animated.
    void navigate(NavigationDirection direction, const std::function<void()> &action);
    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    void reportSize();
    void place(double progress);

    RequestFormState &m_state;
    Callbacks m_callbacks;
    CreateRequestView *m_create = nullptr;
    ChooseRequestFolderView *m_choose = nullptr;
    RequestScreen m_shown = RequestScreen::createRequest;
    NavigationDirection m_direction = NavigationDirection::forward;
    QVariantAnimation m_animation;
    QPointer<QWidget> m_leaving;
    QSize m_reported;
};
