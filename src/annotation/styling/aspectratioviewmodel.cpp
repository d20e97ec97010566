/*
 * Keeps a list of aspect ratios sorted by id and fills the store from a fixed table. The static
 * functions work on the context they are given and leave an instance's list alone, so an instance
 * sees seeded or cleared rows after its next fetchAspectRatios(). Seeding calls
 * clearAspectRatios() first when the stored set has the wrong size, then inserts the table anew.
 */
#include "annotation/styling/aspectratioviewmodel.h"

#include "annotation/styling/stylingcontext.h"
#include "annotation/styling/stylingprint.h"

#include <algorithm>

const std::vector<AspectRatioViewModel::AspectRatioInfo> &AspectRatioViewModel::builtInRatios()
{
    // The place in this table decides the stored id: "Auto" at index 0 gets 1 and "Square (1:1)"
    // at index 6 gets 7. New entries belong at the end, since inserting one earlier shifts the ids
    // after it.
    static const std::vector<AspectRatioInfo> ratios = {
        {QStringLiteral("Auto"), 0, 0},
        {QStringLiteral("Standard (4:3)"), 4, 3},
        {QStringLiteral("Photography (3:2)"), 3, 2},
        {QStringLiteral("Portrait (4:5)"), 4, 5},
        {QStringLiteral("Horizontal (16:9)"), 16, 9},
        {QStringLiteral("Vertical (9:16)"), 9, 16},
        {QStringLiteral("Square (1:1)"), 1, 1},
        {QStringLiteral("Social post (1:1)"), 1, 1},
        {QStringLiteral("Social story (9:16)"), 9, 16},
        {QStringLiteral("Square post (1:1)"), 1, 1},
        {QStringLiteral("Story (9:16)"), 9, 16},
        {QStringLiteral("Link preview (1.91:1)"), 1.91, 1},
        {QStringLiteral("Pin (6:9)"), 6, 9},
        {QStringLiteral("Short video (9:16)"), 9, 16},
        {QStringLiteral("Vertical video (9:16)"), 9, 16},
        {QStringLiteral("Widescreen post (16:9)"), 16, 9},
        {QStringLiteral("Video (16:9)"), 16, 9},
    };
    return ratios;
}

AspectRatioViewModel::AspectRatioViewModel(StylingContext &context, QObject *parent)
    : QObject(parent)
    , m_context(context)
{
    fetchAspectRatios();
}

void AspectRatioViewModel::setAspectRatios(const QList<std::shared_ptr<AspectRatio>> &ratios)
{
    m_aspectRatios = ratios;
    Q_EMIT aspectRatiosChanged();
}

void AspectRatioViewModel::fetchAspectRatios()
{
    auto rows = m_context.fetchAspectRatios();
    // When the read fails, the previous list stays and no signal is sent.
    if (!rows) {
        StylingPrint::line(QStringLiteral("DEBUG: Some error occured while fetching"));
        return;
    }
    std::stable_sort(rows->begin(), rows->end(),
                     [](const auto &a, const auto &b) { return a->id() < b->id(); });
    setAspectRatios(*rows);
}

std::shared_ptr<AspectRatio> AspectRatioViewModel::aspectRatio(StylingContext &context, qint32 id)
{
    // Reads the store anew instead of using an instance's list. A null result means either a
    // failed read or an unknown id; only the failed read prints a line.
    const auto rows = context.fetchAspectRatios();
    if (!rows) {
        StylingPrint::line(
            QStringLiteral("Error fetching preset with id %1: the store cannot be read").arg(id));
        return nullptr;
    }
    for (const auto &r : *rows) {
        if (r->id() == id)
            return r;
    }
    return nullptr;
}

void AspectRatioViewModel::clearAspectRatios(StylingContext &context)
{
    QString error;
    if (!context.clearAspectRatios(&error))
        StylingPrint::line(QStringLiteral("Error clearing entity AspectRatio: ") + error);
    if (!context.save(&error))
        StylingPrint::line(QStringLiteral("Error saving context after clearing data: ") + error);
}

void AspectRatioViewModel::seedAspectRatios(StylingContext &context)
{
    const auto rows = context.fetchAspectRatios();
    const qsizetype count = rows ? rows->size() : 0;
    // Completeness is judged by the number of rows alone. This number must match the size of
    // builtInRatios(): with 18 entries in the table, a full store would be cleared and filled
    // again on each call.
    if (count == 17)
        return;
    // A partial or overfull set is replaced whole, so the ids stay 1 to 17 without gaps.
    if (rows && count > 0) {
        // Rows inserted in the context but not yet saved are dropped here one by one, because
        // clearAspectRatios() deletes what is in the file.
        for (const auto &r : *rows) {
            if (r->isInserted())
                context.deleteObject(r);
        }
        clearAspectRatios(context);
    }
    const auto &ratios = builtInRatios();
    for (size_t i = 0; i < ratios.size(); ++i) {
        auto r = context.insertAspectRatio();
        r->setId(qint64(i) + 1);
        r->setName(ratios[i].name);
        r->setWidth(ratios[i].width);
        r->setHeight(ratios[i].height);
    }
    context.save();
}
