#pragma once

// The aspect ratios of the styling store, ordered by id, for the ratio picker; it remembers the
// ratio picked last. The static operations need no instance.

#include "annotation/styling/stylingobjects.h"

#include <QList>
#include <QObject>

#include <memory>
#include <vector>

class StylingContext;

class AspectRatioViewModel : public QObject
{
    Q_OBJECT

public:
    struct AspectRatioInfo
    {
        QString name;
        double width;
        double height;
    };
    // The seventeen built-in ratios, ids 1 to 17 in this order ("Auto" is 0 by 0).
    static const std::vector<AspectRatioInfo> &builtInRatios();

    explicit AspectRatioViewModel(StylingContext &context, QObject *parent = nullptr);

    QList<std::shared_ptr<AspectRatio>> aspectRatios() const { return m_aspectRatios; }
    void setAspectRatios(const QList<std::shared_ptr<AspectRatio>> &ratios);
    std::shared_ptr<AspectRatio> currentAspectRatio() const { return m_currentAspectRatio; }
    void setCurrentAspectRatio(const std::shared_ptr<AspectRatio> &ratio)
    {
        m_currentAspectRatio = ratio;
    }

    void fetchAspectRatios();

    // The first ratio with this id, or none.
    static std::shared_ptr<AspectRatio> aspectRatio(StylingContext &context, qint32 id);
    // Deletes every stored ratio in the file, then saves the context.
    static void clearAspectRatios(StylingContext &context);
    // Brings the store to exactly the seventeen built-in ratios.
    static void seedAspectRatios(StylingContext &context);

Q_SIGNALS:
    void aspectRatiosChanged();

private:
    StylingContext &m_context;
    QList<std::shared_ptr<AspectRatio>> m_aspectRatios;
    std::shared_ptr<AspectRatio> m_currentAspectRatio;
};
