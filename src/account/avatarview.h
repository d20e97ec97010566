#pragma once

// AvatarView: a person's avatar as a circle: the downloaded picture when there is one, otherwise
// the initial in white on a disc of the avatar's colour, and a placeholder picture when no avatar
// is attached. It follows the avatar's downloads ("userAvatarImageUpdated"), so a picture that
// arrives later replaces the initial by itself. With a target and an action it is a button: the
// pointing hand over it, the action on release.
//
// Main thread only; the notification may come from any thread and is moved there.

#include "account/useravatarviewmodel.h"

#include <QFont>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class BackgroundView;
class QLabel;

class AvatarView : public QWidget
{
    Q_OBJECT

public:
    explicit AvatarView(QWidget *parent = nullptr);
    ~AvatarView() override;

    // The avatar shown (held weakly); none shows the placeholder.
    UserAvatarViewModelPtr avatar() const { return m_avatar.lock(); }
    void setAvatar(const UserAvatarViewModelPtr &avatar);

    std::optional<QFont> font() const { return m_font; }
    // Applied to the initial at once; none leaves the initial's font as it is.
    void setFont(const std::optional<QFont> &font);

    // The click target (held weakly) and its action; both are needed for the view to act.
    QObject *target() const { return m_target; }
    void setTarget(QObject *target) { m_target = target; }
    const std::function<void(AvatarView *)> &action() const { return m_action; }
    void setAction(std::function<void(AvatarView *)> action) { m_action = std::move(action); }

    // The picture shown now (the avatar's, the placeholder, or none).
    QImage image() const { return m_image; }
    // The rounding of the picture layer (half the height once laid out).
    double imageCornerRadius() const;

    // The three layers, bottom to top.
    BackgroundView *baseView = nullptr;
    QLabel *textFiled = nullptr;
    QWidget *imageView = nullptr;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    struct Observed;
    void showImage(const QImage &image);
    void removeObserver();
    bool actsAsButton() const { return m_target && m_action; }

    std::weak_ptr<UserAvatarViewModel> m_avatar;
    std::shared_ptr<Observed> m_observed;
    std::optional<quint64> m_avatarUpdated;
    std::optional<QFont> m_font;
    QPointer<QObject> m_target;
    std::function<void(AvatarView *)> m_action;
    QImage m_image;
};
