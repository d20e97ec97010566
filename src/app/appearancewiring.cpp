#include "app/appearancewiring.h"

#include "account/useravatarviewmodel.h"
#include "account/userinfocontroller.h"
#include "account/userinfoviewmodel.h"
#include "camera/appearance/cambackgroundsviewmodel.h"
#include "camera/appearance/effectspanel.h"
#include "camera/appearance/framechrome.h"
#include "camera/appearance/profilepicture.h"
#include "camera/appearance/webcambackgroundstore.h"

#include <QPointer>
#include <QVBoxLayout>

namespace AppearanceWiring {

void install()
{
    qv::camera::ProfilePicture::setAvatarProvider(
        []() -> std::optional<qv::camera::AvatarSnapshot> {
            const auto viewModel = UserInfoController::shared().viewModel();
            const auto avatar = viewModel ? viewModel->userAvatar() : nullptr;
            if (!avatar)
                return std::nullopt;
            return qv::camera::AvatarSnapshot{avatar->text(), avatar->color(), avatar->thumb(),
                                              avatar->full()};
        });
}

void seed()
{
    qv::camera::WebCamBackgroundDM::shared().populateBackgroundImages();
}

namespace {

// Ends custom colour picking (and saves what it picked) when the panel goes away.
class PanelWindow : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void hideEvent(QHideEvent *event) override
    {
        qv::camera::FrameCustomColorPanelController::shared().dismiss(true);
        QWidget::hideEvent(event);
    }
};

QPointer<QWidget> &panelWindow()
{
    static QPointer<QWidget> window;
    return window;
}

QPointer<qv::camera::CamBackgroundsViewModel> &panelModel()
{
    static QPointer<qv::camera::CamBackgroundsViewModel> model;
    return model;
}

} // namespace

void openEffectsPanel(qv::camera::CameraEffectsTab tab)
{
    if (!panelWindow()) {
        auto *window = new PanelWindow(
            nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        window->setObjectName(QStringLiteral("cameraEffectsWindow"));
        window->setWindowTitle(QStringLiteral("com.quorvella.ScreenRecorder.CamBackgroundView"));
        window->setAttribute(Qt::WA_TranslucentBackground);
        auto *model = new qv::camera::CamBackgroundsViewModel(window);
        auto *layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        QPointer<QWidget> weak(window);
        layout->addWidget(new qv::camera::CameraEffectsView(*model, [weak] {
            if (weak)
                weak->hide();
        }));
        model->modalParentWindow = window;
        panelWindow() = window;
        panelModel() = model;
    }
    panelModel()->setSelectedEffectsTab(tab);
    panelWindow()->show();
    panelWindow()->raise();
    panelWindow()->activateWindow();
}

QWidget *effectsPanelWindow()
{
    return panelWindow();
}

qv::camera::CamBackgroundsViewModel *effectsModel()
{
    return panelModel();
}

} // namespace AppearanceWiring
