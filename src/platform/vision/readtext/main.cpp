// quorvella-read-text: reads the text in pictures for the program, which starts it on first need
// and ends it when its engines are no longer needed, so that the text-reading libraries and the
// memory they hold never enter the program. It takes frames on its standard input and answers on
// its standard output (platform/vision/readtextframes.h); it ends when its input does.

#include "platform/vision/readtext/textengine.h"
#include "platform/vision/readtextframes.h"

#include <QByteArray>

#include <unistd.h>

#include <array>
#include <mutex>

namespace {

namespace frames = qv::vision::frames;

// Several workers report progress at once: frames go out whole, one at a time. A program that
// went away ends the helper, and so does an answer too long for a frame.
void send(char kind, const QByteArray &payload = {})
{
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    if (!frames::writeFrame(STDOUT_FILENO, kind, payload))
        ::_exit(1);
}

} // namespace

int main()
{
    for (;;) {
        std::array<char, frames::kHeaderSize> head{};
        if (!frames::readExactly(STDIN_FILENO, head.data(), head.size()))
            return 0;
        const frames::Header header = frames::parseHeader(head.data());
        if (header.length > frames::kMaxRequest)
            return 2;
        QByteArray payload(qsizetype(header.length), Qt::Uninitialized);
        if (!frames::readExactly(STDIN_FILENO, payload.data(), size_t(payload.size())))
            return 0;
        if (header.kind == frames::kLoad) {
            const std::optional<int> workers = frames::parseLoad(payload);
            if (!workers)
                return 2;
            qv::vision::engine::preload(*workers);
            send(frames::kLoaded);
        } else if (header.kind == frames::kRead) {
            std::optional<frames::ReadRequest> request = frames::parseRead(payload);
            if (!request)
                return 2;
            payload.clear();
            // Each piece of work begun tells the program the reading is going on.
            const frames::Readings read
                = qv::vision::engine::readPages(request->pages, request->workers, [] {
                      send(frames::kProgress);
                      return false;
                  });
            send(frames::kAnswer, frames::answerPayload(read));
        } else {
            return 2;
        }
    }
}
