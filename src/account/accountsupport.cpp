#include "account/accountsupport.h"

#include "ui/colors.h"

#include <QDesktopServices>
#include <QFile>
#include <QHash>
#include <QPainter>
#include <QPainterPath>

#include <mutex>

namespace qv::account {

namespace {

std::mutex g_hookMutex;
URLOpener g_opener;
SecureOpener g_secureOpener;
MenuHooks g_menuHooks;

QImage canvas(int side)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

QImage drawPlaceholder()
{
    QImage image = canvas(64);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 230));
    p.drawEllipse(QRectF(22, 12, 20, 20)); // head
    QPainterPath body;
    body.addEllipse(QRectF(12, 36, 40, 36)); // shoulders, cut by the circle of the view
    p.drawPath(body);
    return image;
}

QImage drawMark(bool check)
{
    QImage image = canvas(48);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(check ? QColor(52, 199, 89) : QColor(255, 59, 48));
    p.drawEllipse(QRectF(2, 2, 44, 44));
    QPen pen(Qt::white, 4.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    if (check) {
        p.drawPolyline(QPolygonF({QPointF(14, 25), QPointF(21, 32), QPointF(34, 17)}));
    } else {
        p.drawLine(QPointF(16, 16), QPointF(32, 32));
        p.drawLine(QPointF(32, 16), QPointF(16, 32));
    }
    return image;
}

QImage drawAccountIcon()
{
    QImage image = canvas(64);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(120, 120, 128));
    p.drawEllipse(QRectF(4, 4, 56, 56));
    p.drawImage(QRectF(4, 4, 56, 56), drawPlaceholder());
    return image;
}

} // namespace

QFont font(const QString &name, qreal pointSize)
{
    QFont f;
    f.setPointSizeF(pointSize);
    const QString n = name.toLower();
    if (n.contains(QLatin1String("semibold")))
        f.setWeight(QFont::DemiBold);
    else if (n.contains(QLatin1String("medium")))
        f.setWeight(QFont::Medium);
    else if (n.contains(QLatin1String("light")))
        f.setWeight(QFont::Light);
    else
        f.setWeight(QFont::Normal);
    return f;
}

QColor namedColor(const QString &name)
{
    static const QHash<QString, QColor> builtIn{
        {QStringLiteral("main-list-background"), QColor(250, 250, 251)},
        {QStringLiteral("main-list-button-bg"), QColor(244, 244, 245)},
        {QStringLiteral("main-list-button-border"), QColor(218, 218, 222)},
        {QStringLiteral("quorvella-primary"), QColor(47, 118, 255)},
        {QStringLiteral("quorvella-active"), QColor(19, 130, 215)},
        {QStringLiteral("main-list-bottombar-text"), QColor(110, 110, 118)},
        {QStringLiteral("avatar-list-bg"), QColor(174, 174, 182)},
    };
    return qv::color::namedColor(name, builtIn.value(name, QColor(128, 128, 128)));
}

QImage namedImage(const QString &name)
{
    const QString bundled = QStringLiteral(":/images/") + name + QStringLiteral(".png");
    if (QFile::exists(bundled)) {
        QImage image(bundled);
        if (!image.isNull())
            return image;
    }
    if (name == QLatin1String("window-avatar-placeholder"))
        return drawPlaceholder();
    if (name == QLatin1String("ev_checkmark"))
        return drawMark(true);
    if (name == QLatin1String("ev_cross"))
        return drawMark(false);
    if (name == QLatin1String("account-preferences-icon"))
        return drawAccountIcon();
    return {};
}

bool openURL(const QUrl &url)
{
    URLOpener opener;
    {
        std::lock_guard lock(g_hookMutex);
        opener = g_opener;
    }
    if (!url.isValid() || url.isRelative())
        return false;
    if (opener)
        return opener(url);
    return QDesktopServices::openUrl(url);
}

void openSecure(const QString &address)
{
    SecureOpener opener;
    {
        std::lock_guard lock(g_hookMutex);
        opener = g_secureOpener;
    }
    if (opener)
        opener(address);
    else
        openURL(QUrl(address));
}

void setURLOpener(URLOpener opener)
{
    std::lock_guard lock(g_hookMutex);
    g_opener = std::move(opener);
}

void setSecureOpener(SecureOpener opener)
{
    std::lock_guard lock(g_hookMutex);
    g_secureOpener = std::move(opener);
}

void setMenuHooks(MenuHooks hooks)
{
    std::lock_guard lock(g_hookMutex);
    g_menuHooks = std::move(hooks);
}

MenuHooks menuHooks()
{
    std::lock_guard lock(g_hookMutex);
    return g_menuHooks;
}

} // namespace qv::account
