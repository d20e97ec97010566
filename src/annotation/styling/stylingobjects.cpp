/*
 * Reports a stored object's first unsaved change to its context, and turns a background's colour
 * and image names into component values and paths.
 */
#include "annotation/styling/stylingobjects.h"

#include "annotation/styling/stylingcontext.h"

void StoredObject::touch()
{
    // Read before the flag is set: afterwards it would be true in any case, and the context would
    // not be told.
    const bool wasPending = hasChanges();
    m_changed = true;
    if (!wasPending && m_context)
        m_context->objectChanged(this);
}

void Background::setColor(const QColor &c)
{
    const QColor rgb = c.toRgb();
    setRed(float(rgb.redF()));
    setGreen(float(rgb.greenF()));
    setBlue(float(rgb.blueF()));
    setAlpha(float(rgb.alphaF()));
}

QString Background::imagePath() const
{
    if (isSolidColor())
        return {};
    return m_custom ? m_background
                    : QStringLiteral(":/styling/") + m_background + QStringLiteral(".png");
}

QString Background::thumbPath() const
{
    if (isSolidColor())
        return {};
    return m_custom ? m_thumb : QStringLiteral(":/styling/") + m_thumb + QStringLiteral(".png");
}
