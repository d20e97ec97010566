/*
 * Draws a round avatar from three stacked children: a coloured disc, the initials and the picture.
 * setAvatar() fills them from the model and registers an observer, so a thumbnail that arrives
 * later replaces the initials without another call. The observer may run on any thread; it
 * compares models through the shared Observed record and leaves the widget work to the main queue.
 * resizeEvent() keeps the layers aligned and round, and the mouse handlers make the view a button
 * when it acts as one.
 */
#include "account/avatarview.h"

#include "account/accountsupport.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/notificationcenter.h"
#include "ui/imagecatalogue.h"
#include "ui/panels.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <mutex>

namespace {

// The picture layer: the image scaled to fill, clipped to a circle.
class CircleImageView : public QWidget
{
public:
    explicit CircleImageView(QWidget *parent)
        : QWidget(parent)
    {
        // Lets clicks pass to the AvatarView, which handles them for the whole disc.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setImage(const QImage &image)
    {
        m_image = image;
        update();
    }
    void setCornerRadius(double radius)
    {
        m_radius = radius;
        update();
    }
    double cornerRadius() const { return m_radius; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (m_image.isNull())
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), m_radius, m_radius);
        p.setClipPath(clip);
        // Scales until the view is covered, then centres the result and lets the clip cut the
        // excess. A 40x20 image in a 32x32 view becomes 64x32 and is drawn from x = -16, losing 16
        // pixels on each side.
        const QSizeF fitted
            = QSizeF(m_image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
        const QRectF target(
            QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
        p.drawImage(target, m_image);
    }

private:
    QImage m_image;
    double m_radius = 0;
};

} // namespace

// What the notification observer reads from any thread: the avatar attached now.
struct AvatarView::Observed
{
    // Guards `avatar`, which setAvatar() writes while an observer may be reading it on another
    // thread.
    std::mutex mutex;
    // Weak, so that the observer does not keep a model alive that the view has let go.
    std::weak_ptr<UserAvatarViewModel> avatar;
};

// The children are stacked disc, text, picture from bottom to top, so a picture covers the
// initials. setAvatar(nullptr) comes last because it writes to all three.
AvatarView::AvatarView(QWidget *parent)
    : QWidget(parent)
    , m_observed(std::make_shared<Observed>())
{
    baseView = new BackgroundView(this);
    textFiled = new QLabel(this);
    textFiled->setAlignment(Qt::AlignCenter);
    textFiled->setAttribute(Qt::WA_TransparentForMouseEvents);
    textFiled->setTextInteractionFlags(Qt::NoTextInteraction);
    QPalette palette = textFiled->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    textFiled->setPalette(palette);
    textFiled->setFont(qv::account::font(QStringLiteral("SF Pro Text Regular"), 11));
    baseView->setAttribute(Qt::WA_TransparentForMouseEvents);
    imageView = new CircleImageView(this);
    baseView->lower();
    imageView->raise();
    setAvatar(nullptr);
}

AvatarView::~AvatarView()
{
    removeObserver();
}

// Does nothing when no observer is registered, so setAvatar() can call it the first time too.
void AvatarView::removeObserver()
{
    if (m_avatarUpdated) {
        qv::NotificationCenter::defaultCenter().removeObserver(*m_avatarUpdated);
        m_avatarUpdated.reset();
    }
}

// A null image brings the disc back; any other hides it, so its colour does not show around the
// edge of the picture.
void AvatarView::showImage(const QImage &image)
{
    m_image = image;
    static_cast<CircleImageView *>(imageView)->setImage(image);
    baseView->setHidden(!image.isNull());
}

void AvatarView::setAvatar(const UserAvatarViewModelPtr &avatar)
{
    m_avatar = avatar;
    {
        std::lock_guard lock(m_observed->mutex);
        m_observed->avatar = avatar;
    }
    textFiled->setText(avatar ? avatar->text() : QString());
    showImage(avatar ? avatar->thumb() : QImage());
    const std::optional<QColor> colour = avatar ? avatar->color() : std::nullopt;
    baseView->setBackground(colour ? *colour
                                   : qv::account::namedColor(QStringLiteral("avatar-list-bg")));
    baseView->update();

    // The old token has to be used before the next assignment overwrites it, or that observer
    // could no longer be removed.
    removeObserver();
    QPointer<AvatarView> self(this);
    const std::shared_ptr<Observed> observed = m_observed;
    m_avatarUpdated = qv::NotificationCenter::defaultCenter().addObserver(
        QVNotificationName::userAvatarImageUpdated(),
        [self, observed](const qv::Notification &note) {
            if (!note.object.canConvert<UserAvatarViewModelPtr>())
                return;
            const auto model = note.object.value<UserAvatarViewModelPtr>();
            {
                // An expired model locks to null and so never matches. The lock ends before
                // thumb() is called, which keeps the model's code outside the mutex.
                std::lock_guard lock(observed->mutex);
                if (!model || observed->avatar.lock() != model)
                    return;
            }
            const QImage thumb = model->thumb();
            if (thumb.isNull())
                return;
            qv::DispatchQueue::main().async([self, model, thumb] {
                // Compared again because another avatar may have been set while this block waited
                // in the queue; without it a late picture would appear on the wrong avatar.
                if (!self || self->avatar() != model)
                    return;
                self->showImage(thumb);
                self->update();
            });
        });

    if (!avatar) {
        // The placeholder lies over the visible disc; the disc has no text.
        m_image = qv::images::image(QStringLiteral("window-avatar-placeholder"), 32, 2.0);
        // Goes straight to the picture layer, since showImage() would hide the disc that must stay
        // visible behind the placeholder.
        static_cast<CircleImageView *>(imageView)->setImage(m_image);
    }
}

double AvatarView::imageCornerRadius() const
{
    return static_cast<CircleImageView *>(imageView)->cornerRadius();
}

void AvatarView::setFont(const std::optional<QFont> &font)
{
    // An empty value is only remembered; the label keeps the font it has.
    m_font = font;
    if (font)
        textFiled->setFont(*font);
}

void AvatarView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const QRect bounds = rect();
    baseView->setGeometry(bounds);
    imageView->setGeometry(bounds);
    // As wide as the view, its centre 1.5 points above the view's centre.
    const int textHeight = textFiled->sizeHint().height();
    // In a view 32 high with text 14 high, the top lies at 16 - 1.5 - 7 = 7.5 before rounding to
    // whole pixels.
    textFiled->setGeometry(
        QRectF(0, height() / 2.0 - 1.5 - textHeight / 2.0, width(), textHeight).toRect());
    // Half the height gives a true circle only when the view is square.
    const double radius = height() / 2.0;
    baseView->setCornerRadius(radius);
    static_cast<CircleImageView *>(imageView)->setCornerRadius(radius);
    baseView->update();
}

void AvatarView::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    if (actsAsButton())
        setCursor(Qt::PointingHandCursor);
}

void AvatarView::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    if (actsAsButton())
        setCursor(Qt::ArrowCursor);
}

void AvatarView::mouseReleaseEvent(QMouseEvent *event)
{
    // A press that is dragged off the view and released outside does not count as a click. After
    // the action the method returns without touching the view again.
    if (actsAsButton() && rect().contains(event->position().toPoint())) {
        m_action(this);
        return;
    }
    QWidget::mouseReleaseEvent(event);
}
