// The writer's synchroniser fills a gap in the sound with silence only as far as the picture
// can use it: a gap the sound's clock makes by jumping far ahead is not queued in whole.

#include "platform/media/avsynchroniser.h"
#include "platform/media/fmp4muxer.h"
#include "platform/media/videoencoder.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <atomic>
#include <vector>

namespace {

struct Rooms
{
    qv::Fmp4WriterSettings settings;
    std::unique_ptr<qv::VideoEncoder> video;
    AVCodecContext *sound = nullptr;
    std::unique_ptr<qv::Fmp4Muxer> muxer;
    std::unique_ptr<qv::AvSynchroniser> sync;
    std::atomic<int64_t> written{0};
    QString failure;

    Rooms()
    {
        settings.width = 160;
        settings.height = 120;
        video = std::make_unique<qv::VideoEncoder>(settings);
        QString why;
        EXPECT_TRUE(video->open(&why)) << why.toStdString();
        sound = qv::openSoundEncoder(settings, &why);
        EXPECT_NE(sound, nullptr) << why.toStdString();
        muxer = std::make_unique<qv::Fmp4Muxer>(
            1,
            [](qv::SegmentType, const QByteArray &, const std::optional<qv::SegmentReport> &) {});
        EXPECT_TRUE(muxer->open(video->context(), {sound}, &why)) << why.toStdString();
        sync = std::make_unique<qv::AvSynchroniser>(
            settings, *muxer,
            qv::AvSynchroniser::Failure{[this](const QString &text) { failure = text; },
                                        [this] { return !failure.isEmpty(); }},
            written);
        EXPECT_TRUE(sync->open({sound}, &why)) << why.toStdString();
    }
    ~Rooms()
    {
        sync.reset();
        muxer.reset();
        avcodec_free_context(&sound);
    }
    Rooms(const Rooms &) = delete;
    Rooms &operator=(const Rooms &) = delete;

    void sound1024At(int64_t nanos)
    {
        const std::vector<float> planar(2 * 1024, 0.25F);
        sync->takeSound(0, planar, 1024, nanos);
    }
};

} // namespace

TEST(AvSynchroniser, ASoundGapIsFilledOnlyAsFarAsThePictureCanUseIt)
{
    const int64_t second = 1000000000LL;
    const int64_t rate = 44100;
    {
        // A pause of two seconds is filled in whole: the sound keeps its place by the picture.
        Rooms rooms;
        rooms.sound1024At(0);
        const int64_t before = rooms.sync->queuedSamples(0);
        rooms.sound1024At(2 * second);
        EXPECT_GE(rooms.sync->queuedSamples(0) - before, 2 * rate - 2 * 1024);
        EXPECT_TRUE(rooms.failure.isEmpty()) << rooms.failure.toStdString();
    }
    {
        // Sound stamped an hour on, with no picture past the start: the silence stops at the
        // bound ahead of the picture, and the sound follows it there.
        Rooms rooms;
        rooms.sound1024At(0);
        rooms.sound1024At(3600 * second);
        EXPECT_LE(rooms.sync->queuedSamples(0),
                  qv::AvSynchroniser::kSilenceAheadOfPicture * rate + 2 * 1024);
        EXPECT_GE(rooms.sync->queuedSamples(0),
                  (qv::AvSynchroniser::kSilenceAheadOfPicture - 1) * rate);
        EXPECT_TRUE(rooms.failure.isEmpty()) << rooms.failure.toStdString();
    }
}
