#pragma once

// What the time-code scene's log (qv-timecode-scene --log FILE) says of its codes: each code it
// painted and by when the display server had drawn it. A picture of the screen that shows a code
// was taken no earlier than the code's own time (the scene paints the clock's current
// millisecond) and no later than the drawing of the scene's next code, so a reader can tell a
// scene that painted late (a busy machine or display) from a recorder whose frame times are off.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qvtest::timecode {

class SceneLog
{
public:
    explicit SceneLog(std::string path);

    const std::string &path() const { return m_path; }

    // Reads the codes painted from a minute before `around` to three minutes after it (a log
    // that cannot be read holds none).
    void read(uint32_t around);

    // How many paints were read.
    size_t paints() const { return m_paints.size(); }

    // How long after its own time, in milliseconds, the screen may still have shown `code`: until
    // the next code was drawn (the server's answer to that paint; a scene that fell behind paints
    // one code more than once). None when the code, or a later one, is not in the log.
    std::optional<double> shownFor(uint32_t code) const;

    // The most any code from `first` to `last` took to reach the screen after its own time.
    double latestDraw(uint32_t first, uint32_t last) const;

private:
    struct Paint
    {
        int32_t at; // the code, in milliseconds from `m_around`
        double lateMs; // the server's answer to its paint, after the code's own time
    };
    std::string m_path;
    uint32_t m_around = 0;
    std::vector<Paint> m_paints; // in the order painted, which is the codes' order
};

} // namespace qvtest::timecode
