#include "scenelog.h"

#include "timecode.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <utility>

namespace qvtest::timecode {

SceneLog::SceneLog(std::string path)
    : m_path(std::move(path))
{ }

void SceneLog::read(uint32_t around)
{
    m_around = around;
    m_paints.clear();
    std::ifstream file(m_path);
    std::string line;
    while (std::getline(file, line)) {
        // "CODE LATE": the code, and the server's answer to its paint in microseconds after the
        // code's own time. The scene is ended by a kill, so its last line may be cut short.
        std::istringstream fields(line);
        uint32_t code = 0;
        long long lateUs = 0;
        if (!(fields >> code >> lateUs))
            continue;
        const int32_t at = elapsed(around, code);
        if (at >= -60000 && at <= 180000)
            m_paints.push_back({at, double(lateUs) / 1e3});
    }
}

std::optional<double> SceneLog::shownFor(uint32_t code) const
{
    const int32_t at = elapsed(m_around, code);
    const auto byTime = [](const Paint &a, const Paint &b) { return a.at < b.at; };
    const auto it = std::lower_bound(m_paints.begin(), m_paints.end(), Paint{at, 0}, byTime);
    const auto next = std::upper_bound(it, m_paints.end(), Paint{at, 0}, byTime);
    if (it == m_paints.end() || it->at != at || next == m_paints.end())
        return std::nullopt;
    return next->at + next->lateMs - at;
}

double SceneLog::latestDraw(uint32_t first, uint32_t last) const
{
    double most = 0;
    const int32_t from = elapsed(m_around, first);
    const int32_t to = elapsed(m_around, last);
    for (const Paint &p : m_paints)
        if (p.at >= from && p.at <= to)
            most = std::max(most, p.lateMs);
    return most;
}

} // namespace qvtest::timecode
