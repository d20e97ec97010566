// The single-file screen recorder, reached through the recorder set-up with "streamingRecorder"
// false: one MP4 file with picture, the system's sound and the microphone's, in step after a
// pause, both sounds mixed into one track when saved; the capture restarts after the system
// stopped it. The file grows by whole fragments while the take runs, so a full disk or a kill
// keeps what was written before.

#include "core/log.h"
#include "platform/audio/audiobuffer.h"
#include "platform/foundation/userdefaults.h"
#include "platform/media/audiotrackmix.h"
#include "platform/media/fmp4writer.h"
#include "platform/screen/capturesource.h"
#include "recording/engine/qvrecorder.h"
#include "recording/engine/recordersetup.h"
#include "recording/engine/screencapturerecorder.h"
#include "smalldisk.h"
#include "testsupport.h"
#include "timecode.h"
#include "upload/streaming/pendingrecordingstore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

using Screencast::FinishResponse;

namespace {

constexpr int64_t kSecond = 1'000'000'000;
constexpr int64_t kFrameNanos = kSecond / 30;
constexpr int kMicRate = 48000;
constexpr int kMicBlock = 480; // 10 ms

class FakeCapture : public qv::CaptureSource
{
public:
    bool start(FrameHandler frames, ErrorHandler errors, QString *) override
    {
        *handler = std::move(frames);
        *errorHandler = std::move(errors);
        return true;
    }
    void stop() override { }

    std::shared_ptr<FrameHandler> handler = std::make_shared<FrameHandler>();
    std::shared_ptr<ErrorHandler> errorHandler = std::make_shared<ErrorHandler>();
};

qv::CapturedFramePtr plainFrame(int64_t pts, uint8_t grey)
{
    auto frame = std::make_shared<qv::CapturedFrame>();
    frame->ptsNanos = pts;
    frame->width = 64;
    frame->height = 48;
    frame->stride = 64 * 4;
    auto *bytes = new uint8_t[64 * 48 * 4];
    std::memset(bytes, grey, 64 * 48 * 4);
    frame->pixels = std::shared_ptr<const uint8_t>(bytes, std::default_delete<uint8_t[]>());
    return frame;
}

qv::AudioSampleBuffer micBlock(int64_t pts, int64_t firstIndex, bool tone)
{
    auto pcm
        = std::make_shared<qv::PcmBuffer>(qv::AudioFormat::floatFormat(kMicRate, 1), kMicBlock);
    pcm->setFrameLength(kMicBlock);
    for (int i = 0; i < kMicBlock; ++i) {
        pcm->floatPlane(0)[i]
            = tone ? 0.5F * std::sin(2 * M_PI * 1000.0 * double(firstIndex + i) / kMicRate) : 0;
    }
    qv::AudioSampleBuffer buffer;
    buffer.data = pcm;
    buffer.presentationNanos = pts;
    return buffer;
}

QByteArray run(const QStringList &arguments)
{
    QProcess process;
    process.start(arguments.first(), arguments.mid(1));
    process.waitForFinished(60000);
    return process.readAllStandardOutput();
}

// File time of the first frame brighter than mid grey.
double firstBrightFrame(const QString &path)
{
    const QList<QByteArray> times
        = run({QStringLiteral("ffprobe"), QStringLiteral("-v"), QStringLiteral("error"),
               QStringLiteral("-select_streams"), QStringLiteral("v:0"),
               QStringLiteral("-show_entries"), QStringLiteral("frame=pts_time"),
               QStringLiteral("-of"), QStringLiteral("csv=p=0"), path})
              .trimmed()
              .split('\n');
    const QByteArray pixels
        = run({QStringLiteral("ffmpeg"), QStringLiteral("-v"), QStringLiteral("error"),
               QStringLiteral("-i"), path, QStringLiteral("-map"), QStringLiteral("0:v:0"),
               QStringLiteral("-fps_mode"), QStringLiteral("passthrough"), QStringLiteral("-s"),
               QStringLiteral("4x4"), QStringLiteral("-pix_fmt"), QStringLiteral("gray"),
               QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-")});
    QList<double> frameTimes;
    for (QByteArray line : times) {
        line = line.trimmed();
        while (line.endsWith(',')) {
            line.chop(1);
        }
        if (!line.isEmpty()) {
            frameTimes.append(line.toDouble());
        }
    }
    for (qsizetype i = 0; i < frameTimes.size() && (i + 1) * 16 <= pixels.size(); ++i) {
        if (static_cast<uint8_t>(pixels[i * 16 + 5]) > 128) {
            return frameTimes[i];
        }
    }
    return -1;
}

int streamCount(const QString &path, const QString &type)
{
    const QByteArray out = run({QStringLiteral("ffprobe"), QStringLiteral("-v"),
                                QStringLiteral("error"), QStringLiteral("-select_streams"), type,
                                QStringLiteral("-show_entries"), QStringLiteral("stream=index"),
                                QStringLiteral("-of"), QStringLiteral("csv=p=0"), path})
                               .trimmed();
    return out.isEmpty() ? 0 : int(out.split('\n').size());
}

// Loudest sample of the first sound track between two file times.
float peakBetween(const QString &path, double from, double to)
{
    const QByteArray out = run(
        {QStringLiteral("ffmpeg"), QStringLiteral("-v"), QStringLiteral("error"),
         QStringLiteral("-i"), path, QStringLiteral("-map"), QStringLiteral("0:a:0"),
         QStringLiteral("-ss"), QString::number(from), QStringLiteral("-to"), QString::number(to),
         QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-ar"), QStringLiteral("44100"),
         QStringLiteral("-f"), QStringLiteral("f32le"), QStringLiteral("-")});
    const auto *samples = reinterpret_cast<const float *>(out.constData());
    float peak = 0;
    for (qsizetype i = 0; i < out.size() / qsizetype(sizeof(float)); ++i) {
        peak = std::max(peak, std::abs(samples[i]));
    }
    return peak;
}

int logCount(const QString &text)
{
    Logger::flush();
    const auto lines = Logger::readLogs();
    return lines ? int(lines->count(text)) : 0;
}

// File time of the first loud sample of the sound track.
double firstLoudSample(const QString &path)
{
    const double start
        = run({QStringLiteral("ffprobe"), QStringLiteral("-v"), QStringLiteral("error"),
               QStringLiteral("-select_streams"), QStringLiteral("a:0"),
               QStringLiteral("-show_entries"), QStringLiteral("stream=start_time"),
               QStringLiteral("-of"), QStringLiteral("csv=p=0"), path})
              .trimmed()
              .toDouble();
    const QByteArray out = run(
        {QStringLiteral("ffmpeg"), QStringLiteral("-v"), QStringLiteral("error"),
         QStringLiteral("-i"), path, QStringLiteral("-map"), QStringLiteral("0:a:0"),
         QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-ar"), QStringLiteral("44100"),
         QStringLiteral("-f"), QStringLiteral("f32le"), QStringLiteral("-")});
    const auto *samples = reinterpret_cast<const float *>(out.constData());
    const qsizetype count = out.size() / qsizetype(sizeof(float));
    for (qsizetype i = 0; i < count; ++i) {
        if (std::abs(samples[i]) > 0.2F) {
            return start + double(i) / 44100.0;
        }
    }
    return -1;
}

struct Outcome
{
    FinishResponse response;
    QString url;
    std::optional<RecorderError> error;
};

// Watches a folder for new files; the mix of a saved take is the second MP4 made in the take's
// folder (the take itself is the first), whatever the mix's file is named.
class MixWatch
{
public:
    explicit MixWatch(const QString &folder)
        : m_fd(inotify_init1(IN_CLOEXEC | IN_NONBLOCK))
    {
        inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_CREATE);
    }
    ~MixWatch() { ::close(m_fd); }
    MixWatch(const MixWatch &) = delete;
    MixWatch &operator=(const MixWatch &) = delete;

    // Blocks until the mix's file is made; false after the time-out.
    bool waitForMix(int timeoutMs)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        alignas(inotify_event) char buffer[4096];
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) {
                continue;
            }
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                if (event->len > 0 && QByteArray(event->name).endsWith(".mp4") && ++m_movies == 2) {
                    return true;
                }
                at += ssize_t(sizeof(inotify_event)) + event->len;
            }
        }
        return false;
    }

private:
    int m_fd;
    int m_movies = 0;
};

class SingleFileRecorderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        qv::UserDefaults::standard().setBool(QStringLiteral("streamingRecorder"), false);
    }
    void TearDown() override
    {
        qv::UserDefaults::standard().setBool(QStringLiteral("streamingRecorder"), true);
        qv::UserDefaults::standard().setBool(QStringLiteral("screencastsystemaudio"), false);
    }

    std::shared_ptr<QVRecorder> setUp(const QString &output, bool systemAudio = false,
                                      bool microphone = true)
    {
        qv::UserDefaults::standard().setBool(QStringLiteral("screencastsystemaudio"), systemAudio);
        RecorderSetupRequest request;
        request.rect = QRectF(0, 0, 64, 48);
        request.fps = 30;
        request.outputPath = output;
        if (microphone) {
            request.deviceID = QStringLiteral("test microphone");
        }
        request.externalMicrophone = true;
        request.externalSystemAudio = true;
        request.showNotice = [this](const QString &title, const QString &message) {
            notices.append(title + QLatin1Char('|') + message);
        };
        request.videoQueueDepth = 1000; // the test hands frames in faster than real time
        auto clock = std::make_shared<TakeClock>();
        clock->began(beganAt);
        clock->startsAt(0); // records at once
        request.seams.clock = clock;
        request.seams.preset = QStringLiteral("ultrafast");
        request.seams.makeCaptureSource = [this](const qv::CaptureSource::Configuration &) {
            ++capturesMade;
            if (capturesToRefuse > 0) {
                --capturesToRefuse;
                return std::unique_ptr<qv::CaptureSource>();
            }
            auto capture = std::make_unique<FakeCapture>();
            deliver = capture->handler;
            stopWith = capture->errorHandler;
            return std::unique_ptr<qv::CaptureSource>(std::move(capture));
        };
        request.beginStreamingSession = [this] { ++streamingSessions; };
        const RecorderSetupResult result = setupScreenRecorder(request);
        EXPECT_FALSE(result.isStreaming);
        EXPECT_EQ(streamingSessions, 0);
        auto front = result.recorder;
        recorder = std::dynamic_pointer_cast<ScreenCaptureRecorder>(front->recorder());
        EXPECT_TRUE(recorder);
        front->onFinish = [this](FinishResponse response, const QString &url,
                                 const std::optional<RecorderError> &error) {
            finished = Outcome{response, url, error};
        };
        front->onError = [this](const RecorderError &error) { failed = error; };
        front->onInterrupted = [this](const QString &why) {
            std::lock_guard lock(mutex);
            interruptions.append(why);
        };
        return front;
    }

    void startAndWaitForGate(const std::shared_ptr<QVRecorder> &front)
    {
        front->start();
        ASSERT_TRUE(qvtest::waitUntil(
            [this] { return recorder->captureState() == ContentRecorder::CaptureState::capturing; },
            60000));
    }

    // Picture plus sound blocks: the system's (a tone from `systemTone` s) and the
    // microphone's (a tone from `micTone` s), for `seconds` from capture time `from`.
    void playBoth(int64_t from, double seconds, double systemTone, double micTone)
    {
        const auto end = from + static_cast<int64_t>(seconds * kSecond);
        int64_t nextFrame = from;
        for (int64_t t = from; t < end; t += kSecond / 100) {
            if (t >= nextFrame) {
                (*deliver)(plainFrame(t, 64));
                nextFrame += kFrameNanos;
            }
            const double at = double(t - from) / kSecond;
            recorder->handleSystemAudioSample(micBlock(t, micIndex, at >= systemTone));
            recorder->handleMicrophoneSample(micBlock(t, micIndex, at >= micTone));
            micIndex += kMicBlock;
            // A long take waits for the encoder now and then, so that no frame is dropped.
            if ((t - from) % kSecond == 0) {
                recorder->waitForSamples();
                const int64_t handed = (t - from) / kFrameNanos;
                while (recorder->framesEncoded() + 60 < handed) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            }
        }
        recorder->waitForSamples();
    }

    int interruptionCount()
    {
        std::lock_guard lock(mutex);
        return int(interruptions.size());
    }

    // Hands in `seconds` of picture (30 frames a second) and microphone sound (10 ms blocks)
    // from capture time `from`.
    void play(int64_t from, double seconds, uint8_t grey, bool tone)
    {
        const auto end = from + static_cast<int64_t>(seconds * kSecond);
        int64_t nextFrame = from;
        for (int64_t t = from; t < end; t += kSecond / 100) {
            if (t >= nextFrame) {
                (*deliver)(plainFrame(t, grey));
                nextFrame += kFrameNanos;
            }
            recorder->handleMicrophoneSample(micBlock(t, micIndex, tone));
            micIndex += kMicBlock;
        }
        recorder->waitForSamples();
    }

    // The owner hears of the end on the main queue.
    bool waitForEnd()
    {
        return qvtest::waitUntil([this] { return finished || failed; }, 120000);
    }

    QTemporaryDir dir;
    std::shared_ptr<qv::CaptureSource::FrameHandler> deliver;
    std::shared_ptr<qv::CaptureSource::ErrorHandler> stopWith;
    std::atomic<int> capturesMade{0};
    std::atomic<int> capturesToRefuse{0};
    QStringList notices;
    std::mutex mutex;
    QStringList interruptions;
    std::shared_ptr<ScreenCaptureRecorder> recorder;
    std::optional<Outcome> finished;
    std::optional<RecorderError> failed;
    int streamingSessions = 0;
    int64_t micIndex = 0;
    int64_t beganAt = 0; // when the take began (the set-up's seam)
};

} // namespace

// After a pause of two seconds the sound is moved back by the same time as the picture: a tone
// that starts with a white frame is heard when that frame is shown.
TEST_F(SingleFileRecorderTest, SoundStaysInStepWithThePictureAfterAPause)
{
    const QString output = dir.filePath(QStringLiteral("take.mp4"));
    auto front = setUp(output);
    // Capture times in the past, as a real capture's are by the time they arrive.
    const int64_t t0 = qv::monotonicNanos() - 10 * kSecond;
    // Grabbed before start: it waits, and is written first once the gate opens.
    play(t0, 0.5, 0, false);
    front->start();
    // The gate opens on the recorder's queue; the first sample after it starts the file.
    while (recorder->captureState() != ContentRecorder::CaptureState::capturing) {
        std::this_thread::yield();
    }
    play(t0 + kSecond, 1.0, 0, false);
    front->pause();
    play(t0 + 2 * kSecond, 2.0, 0, true); // paused: nothing of it reaches the file
    front->resume();
    play(t0 + 4 * kSecond, 1.0, 0, false);
    play(t0 + 5 * kSecond, 1.0, 255, true);
    front->stop(FinishResponse::save);
    ASSERT_TRUE(waitForEnd());
    ASSERT_TRUE(finished);
    const Outcome outcome = *finished;
    EXPECT_EQ(outcome.response, FinishResponse::save);
    EXPECT_EQ(outcome.url, output);
    ASSERT_TRUE(QFileInfo(output).size() > 0);
    // A take is its user's alone until it is uploaded.
    EXPECT_FALSE(QFileInfo(output).permissions()
                 & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther));

    const double white = firstBrightFrame(output);
    const double tone = firstLoudSample(output);
    // Half a second before start and the half second to the next picture, one second before
    // the pause, one after it, then the white frame.
    EXPECT_NEAR(white, 3.0, 0.1);
    EXPECT_NEAR(tone, white, 0.06);
}

// Where the file's video track starts and ends and where its sound track ends, as a player reads
// the file, and its pictures' times from the first.
struct TrackTimes
{
    double videoStart = -1;
    double videoEnd = -1;
    double audioEnd = -1;
    std::vector<double> pictures;
};

TrackTimes trackTimes(const QString &path)
{
    TrackTimes t;
    const auto read = qvtest::timecode::readRecording(path.toStdString());
    if (!read.error.empty() || read.frames.empty()) {
        ADD_FAILURE() << path.toStdString() << ": " << read.error;
        return t;
    }
    t.videoStart = read.frames.front().seconds;
    t.videoEnd = read.videoEnd;
    t.audioEnd = read.audioEnd;
    for (const qvtest::timecode::Frame &frame : read.frames) {
        t.pictures.push_back(frame.seconds - t.videoStart);
    }
    return t;
}

// A take spans the presses that began and ended it. Its first picture, grabbed once the window
// had left the screen, is shown from the Record press, moved by at most one frame period; the
// frames after it keep their grab times. The Stop press reaches the recorder a moment after it
// was made: the last picture stands until the press, and what was grabbed and heard meanwhile
// (already with the writer) is left out; the sound ends with the picture.
TEST_F(SingleFileRecorderTest, ATakeSpansItsPressesFromRecordToStop)
{
    constexpr int64_t kMs = 1'000'000;
    const struct
    {
        const char *name;
        int64_t pressedBefore; // the Record press, before the first picture (0: none)
        int64_t shownBefore; // where the first picture is shown from, before its grab
    } cases[] = {
        {"a press 10 ms before the first picture", 10 * kMs, 10 * kMs},
        {"a press long before it", 200 * kMs, kFrameNanos},
        {"no press", 0, 0},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        finished.reset();
        const QString output = dir.filePath(QStringLiteral("take-%1.mp4").arg(++n));
        const int64_t first = qv::monotonicNanos() - 2 * kSecond;
        beganAt = c.pressedBefore > 0 ? first - c.pressedBefore : 0;
        auto front = setUp(output);
        startAndWaitForGate(front);
        play(first, 1.0, 64, false);
        // Stop is pressed; a picture is grabbed and sound heard before the stop gets to the
        // recorder.
        const int64_t pressed = first + kSecond + 10 * kMs;
        (*deliver)(plainFrame(pressed + 5 * kMs, 200));
        for (int64_t t = first + kSecond; t < pressed + 100 * kMs; t += kSecond / 100) {
            recorder->handleMicrophoneSample(micBlock(t, micIndex, true));
            micIndex += kMicBlock;
        }
        recorder->waitForSamples();
        front->stop(FinishResponse::save, pressed);
        ASSERT_TRUE(waitForEnd());
        ASSERT_TRUE(finished);

        const TrackTimes t = trackTimes(output);
        const double span = static_cast<double>(pressed - first + c.shownBefore) / 1e9;
        EXPECT_NEAR(t.videoEnd - t.videoStart, span, 1.0 / 90000);
        EXPECT_NEAR(t.audioEnd, t.videoEnd, 1024.0 / 44100);
        ASSERT_GE(t.pictures.size(), 2u);
        // play() hands its second frame in on its fourth 10 ms step.
        EXPECT_NEAR(t.pictures[1], static_cast<double>(40 * kMs + c.shownBefore) / 1e9,
                    1.0 / 90000);
        EXPECT_LE(t.pictures.back(), span) << "a picture after the press";
    }
}

// A take stopped before its first frame makes no file and ends through the error, so that the
// owner is not left waiting.
TEST_F(SingleFileRecorderTest, ATakeWithoutFramesEndsThroughAnError)
{
    const QString output = dir.filePath(QStringLiteral("empty.mp4"));
    auto front = setUp(output);
    front->start();
    front->stop(FinishResponse::save);
    ASSERT_TRUE(waitForEnd());
    ASSERT_TRUE(failed);
    const RecorderError error = *failed;
    EXPECT_EQ(error.videoRecorderError, VideoRecorderError::recordingTooShort);
    EXPECT_FALSE(QFileInfo::exists(output));
}

// A file that cannot be written is reported as an error, never as a saved recording.
TEST_F(SingleFileRecorderTest, AFileThatCannotBeWrittenIsAnError)
{
    auto front = setUp(dir.filePath(QStringLiteral("missing/folder/take.mp4")));
    front->start();
    while (recorder->captureState() != ContentRecorder::CaptureState::capturing) {
        std::this_thread::yield();
    }
    play(qv::monotonicNanos() - 2 * kSecond, 1.0, 128, false);
    front->stop(FinishResponse::save);
    ASSERT_TRUE(waitForEnd());
    ASSERT_TRUE(failed);
    const RecorderError error = *failed;
    EXPECT_FALSE(error.description.isEmpty());
}

// A writer that cannot be opened fails the set-up with its own reason, not only that it failed.
TEST_F(SingleFileRecorderTest, AWriterThatCannotOpenSaysWhy)
{
    RecorderSetupRequest request;
    request.rect = QRectF(0, 0, 64, 48);
    request.outputPath = dir.filePath(QStringLiteral("take.mp4"));
    request.externalMicrophone = true;
    request.externalSystemAudio = true;
    request.seams.preset = QStringLiteral("no-such-preset"); // the encoder refuses it
    request.seams.makeCaptureSource = [](const qv::CaptureSource::Configuration &) {
        return std::unique_ptr<qv::CaptureSource>(std::make_unique<FakeCapture>());
    };
    QString error;
    try {
        setupScreenRecorder(request);
    } catch (const RecordingError &e) {
        error = e.debugDescription();
    }
    EXPECT_TRUE(error.startsWith(
        QStringLiteral("Can not create video input: The H.264 encoder cannot be opened: ")))
        << error.toStdString();
}

// A saved take with both sounds is rewritten with one track holding both, after a notice; the
// unmixed copy goes away. Other takes keep their tracks as written and show no notice.
TEST_F(SingleFileRecorderTest, BothSoundsAreMixedIntoOneTrackWhenSaved)
{
    const QString output = dir.filePath(QStringLiteral("base.mp4"));
    auto front = setUp(output, true);
    startAndWaitForGate(front);
    // The system's tone from 0.2 s, the microphone's only from 1.2 s: each alone is heard in
    // its own window of the mixed track.
    playBoth(qv::monotonicNanos() - 5 * kSecond, 2.0, 0.2, 1.2);
    front->stop(FinishResponse::save);
    ASSERT_TRUE(waitForEnd());
    ASSERT_TRUE(finished) << (failed ? failed->description.toStdString() : "");
    const Outcome outcome = *finished;
    EXPECT_EQ(outcome.response, FinishResponse::save);
    EXPECT_EQ(outcome.url, output);
    EXPECT_EQ(notices,
              QStringList{QStringLiteral(
                  "Processing Video…|Please wait a moment while we process your video")});
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("base-temp.mp4"))));
    EXPECT_FALSE(QFileInfo::exists(qv::mixingPath(output)));
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(streamCount(output, QStringLiteral("v")), 1);
    EXPECT_EQ(streamCount(output, QStringLiteral("a")), 1);
    EXPECT_LT(peakBetween(output, 0.0, 0.15), 0.05F);
    const float one = peakBetween(output, 0.4, 1.1);
    const float both = peakBetween(output, 1.4, 1.9);
    EXPECT_GT(one, 0.3F);
    // The same tone from both sources at full volume: twice as loud.
    EXPECT_GT(both, one * 1.6F);
}

TEST_F(SingleFileRecorderTest, OtherTakesKeepTheirSoundTracksAsWritten)
{
    struct Case
    {
        const char *name;
        bool systemAudio, microphone;
        FinishResponse response;
        int soundTracks;
    };
    const Case cases[] = {
        {"discarded with both", true, true, FinishResponse::discard, 2},
        {"saved, system only", true, false, FinishResponse::save, 1},
        {"saved, microphone only", false, true, FinishResponse::save, 1},
        {"saved, no sound", false, false, FinishResponse::save, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        finished.reset();
        failed.reset();
        notices.clear();
        const QString output = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".mp4"));
        auto front = setUp(output, c.systemAudio, c.microphone);
        startAndWaitForGate(front);
        playBoth(qv::monotonicNanos() - 3 * kSecond, 1.0, 0, 0);
        front->stop(c.response);
        ASSERT_TRUE(waitForEnd());
        ASSERT_TRUE(finished);
        const Outcome outcome = *finished;
        EXPECT_EQ(outcome.response, c.response);
        EXPECT_EQ(outcome.url, output);
        EXPECT_TRUE(notices.isEmpty());
        EXPECT_EQ(streamCount(output, QStringLiteral("a")), c.soundTracks);
        EXPECT_EQ(streamCount(output, QStringLiteral("v")), 1);
    }
}

// Mixing needs exactly two sound tracks; otherwise nothing is left at the destination.
TEST_F(SingleFileRecorderTest, AMovieWithoutTwoSoundTracksIsNotMixed)
{
    const QString output = dir.filePath(QStringLiteral("one.mp4"));
    auto front = setUp(output, false, true);
    startAndWaitForGate(front);
    playBoth(qv::monotonicNanos() - 3 * kSecond, 1.0, 0, 0);
    front->stop(FinishResponse::save);
    ASSERT_TRUE(waitForEnd());
    ASSERT_TRUE(finished);
    const QString mixed = dir.filePath(QStringLiteral("mixed.mp4"));
    QString why;
    EXPECT_FALSE(qv::mixAudioTracks(output, mixed, &why));
    EXPECT_TRUE(why.contains(QStringLiteral("1 sound tracks"))) << why.toStdString();
    EXPECT_FALSE(QFileInfo::exists(mixed));
    EXPECT_FALSE(qv::mixAudioTracks(dir.filePath(QStringLiteral("absent.mp4")), mixed, &why));
    EXPECT_FALSE(QFileInfo::exists(mixed));
}

// The system stopping the capture makes the recorder build a new one and write on into the same
// file; the third stop before the recording's first sample reset the count ends the take. The
// capture's other errors reach the owner (by the recorder's queue, as every capture report does).
TEST_F(SingleFileRecorderTest, AStreamTheSystemStoppedIsRestartedTwiceAtMost)
{
    const QString output = dir.filePath(QStringLiteral("restart.mp4"));
    auto front = setUp(output);
    ASSERT_EQ(capturesMade, 1);
    const int recovering = logCount(QStringLiteral("Auto-recovering stream after error: -3821"));
    const int firstRestart = logCount(QStringLiteral("Stream successfully restarted (attempt 1)"));
    (*stopWith)({qv::CaptureError::Kind::stoppedBySystem, QStringLiteral("display went away")});
    ASSERT_TRUE(qvtest::waitUntil([this] { return capturesMade == 2; }, 60000));
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            return logCount(QStringLiteral("Stream successfully restarted (attempt 1)"))
                > firstRestart;
        },
        60000));
    EXPECT_EQ(logCount(QStringLiteral("Auto-recovering stream after error: -3821")),
              recovering + 2);
    EXPECT_EQ(recorder->restartAttempts(), 1);
    // The second attempt's first capture is refused: the failure leads straight to the next,
    // which is the third and gives up.
    capturesToRefuse = 1;
    (*stopWith)({qv::CaptureError::Kind::stoppedBySystem, QStringLiteral("again")});
    ASSERT_TRUE(qvtest::waitUntil([this] { return interruptionCount() == 1; }, 60000));
    EXPECT_EQ(capturesMade, 3);
    EXPECT_EQ(recorder->restartAttempts(), 3);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(interruptions, QStringList{QStringLiteral("Stream failed.")});
    }
    EXPECT_GE(logCount(QStringLiteral("Maximum restart attempts reached, calling onInterrupted")),
              1);

    // The capture's own failure: no restart, the owner hears its description.
    (*stopWith)({qv::CaptureError::Kind::streamFailed, QStringLiteral("capture broke")});
    ASSERT_TRUE(qvtest::waitUntil([this] { return interruptionCount() == 2; }, 60000));
    EXPECT_EQ(capturesMade, 3);
    // An error of another kind reaches onError.
    recorder->streamDidStop({QStringLiteral("disk gone"), QStringLiteral("other"), 5, {}, {}});
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->description, QStringLiteral("disk gone"));
}

namespace {

qv::CapturedFramePtr noisyFrame(int64_t pts, QRandomGenerator &random)
{
    auto frame = plainFrame(pts, 0);
    auto *bytes = const_cast<uint8_t *>(frame->pixels.get());
    for (int i = 0; i < 64 * 48 * 4; i += 4) {
        const quint32 v = random.generate();
        std::memcpy(bytes + i, &v, 4);
    }
    return frame;
}

// Frames a decoder finds in the file.
int decodedFrames(const QString &path)
{
    return run({QStringLiteral("ffprobe"), QStringLiteral("-v"), QStringLiteral("error"),
                QStringLiteral("-count_frames"), QStringLiteral("-select_streams"),
                QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                QStringLiteral("stream=nb_read_frames"), QStringLiteral("-of"),
                QStringLiteral("csv=p=0"), path})
        .trimmed()
        .toInt();
}

// The packets of one stream as the file holds them: decoding times in the stream's units, and
// where its first packet starts and its last one ends, in seconds (the file gives the picture's
// packets no length, so its end is the last picture's start).
struct StreamPackets
{
    QString type;
    QList<qint64> dts;
    double start = std::numeric_limits<double>::infinity();
    double end = -std::numeric_limits<double>::infinity(); // packets without a length: their start
    double longest = 0; // the longest packet, in seconds
};

std::map<int, StreamPackets> packetsOf(const QString &path)
{
    const QList<QByteArray> lines
        = run({QStringLiteral("ffprobe"), QStringLiteral("-v"), QStringLiteral("error"),
               QStringLiteral("-show_entries"),
               QStringLiteral("packet=codec_type,stream_index,dts,pts_time,duration_time"),
               QStringLiteral("-of"), QStringLiteral("compact=p=0"), path})
              .trimmed()
              .split('\n');
    std::map<int, StreamPackets> streams;
    for (const QByteArray &line : lines) {
        QMap<QByteArray, QByteArray> fields;
        for (const QByteArray &field : line.trimmed().split('|')) {
            const qsizetype eq = field.indexOf('=');
            if (eq > 0) {
                fields.insert(field.left(eq), field.mid(eq + 1));
            }
        }
        if (!fields.contains("stream_index")) {
            continue;
        }
        StreamPackets &s = streams[fields.value("stream_index").toInt()];
        s.type = QString::fromUtf8(fields.value("codec_type"));
        s.dts.append(fields.value("dts").toLongLong());
        const double pts = fields.value("pts_time").toDouble();
        const double duration = fields.value("duration_time").toDouble(); // 0 when not given
        s.start = std::min(s.start, pts);
        s.end = std::max(s.end, pts + duration);
        s.longest = std::max(s.longest, duration);
    }
    return streams;
}

// The decoding times of a stream that do not follow on from the one before, with their places.
std::string repeatedDts(const StreamPackets &s)
{
    std::string out;
    for (qsizetype i = 1; i < s.dts.size(); ++i) {
        if (s.dts[i] <= s.dts[i - 1]) {
            out += " #" + std::to_string(i) + ": " + std::to_string(s.dts[i - 1]) + " then "
                + std::to_string(s.dts[i]) + ";";
        }
    }
    return out;
}

// A small tmpfs of its own, mounted for the test (tests run as root) and gone afterwards.
class SmallDisk
{
public:
    explicit SmallDisk(const QString &size)
    {
        mounted = QProcess::execute(QStringLiteral("mount"),
                                    {QStringLiteral("-t"), QStringLiteral("tmpfs"),
                                     QStringLiteral("-o"), QStringLiteral("size=") + size,
                                     QStringLiteral("tmpfs"), dir.path()})
            == 0;
    }
    ~SmallDisk()
    {
        if (mounted) {
            QProcess::execute(QStringLiteral("umount"), {dir.path()});
        }
    }
    QTemporaryDir dir;
    bool mounted = false;
};

const QString kKilledRecordID = QStringLiteral("0B5E7A1C-3D2F-4A6B-8C9D-FEDCBA987654");

} // namespace

// A disk that fills up in the middle of a take ends it at once with the notice; the fragments
// that fitted stay as a playable recording, which is saved.
TEST_F(SingleFileRecorderTest, AFullDiskEndsTheTakeAndKeepsWhatFitted)
{
    SmallDisk disk(QStringLiteral("2m"));
    ASSERT_TRUE(disk.mounted);
    const QString output = disk.dir.filePath(QStringLiteral("full.mp4"));
    auto front = setUp(output, false, false);
    startAndWaitForGate(front);
    // Noise does not compress: thirty seconds of it are more than the disk holds.
    QRandomGenerator random(7);
    const int64_t from = qv::monotonicNanos() - 40 * kSecond;
    for (int i = 0; i < 30 * 30 && interruptionCount() == 0; ++i) {
        (*deliver)(noisyFrame(from + i * kFrameNanos, random));
        if (i % 30 == 0) {
            recorder->waitForSamples();
            while (recorder->framesEncoded() + 60 < i && interruptionCount() == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
    }
    ASSERT_TRUE(qvtest::waitUntil([this] { return interruptionCount() == 1; }, 120000));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(interruptions.first(),
                  QString::fromUtf8(ScreenStreamCaptureRecorder::kLowDiskText));
    }
    front->stop(FinishResponse::save);
    ASSERT_TRUE(waitForEnd());
    ASSERT_TRUE(finished) << (failed ? failed->description.toStdString() : "");
    EXPECT_EQ(finished->url, output);
    const qint64 whole = qv::wholeFragmentsLength(output);
    EXPECT_GT(whole, 0);
    EXPECT_EQ(QFileInfo(output).size(), whole);
    EXPECT_GE(decodedFrames(output), 4 * 30);
}

// The disk fills up while the two sounds are mixed: the take stays whole under its own name, with
// its two sound tracks as written, it is delivered as saved and the ending says why it was not
// mixed; nothing of the mix is left.
TEST_F(SingleFileRecorderTest, AMixTheFullDiskRefusesKeepsTheWholeTakeUnderItsName)
{
    qvtest::SmallDisk disk(dir.filePath(QStringLiteral("small")), 16 * 1024);
    if (!disk.mounted()) {
        GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    const QString output = disk.path() + QStringLiteral("/full.mp4");
    MixWatch watch(disk.path());
    auto front = setUp(output, true);
    startAndWaitForGate(front);
    playBoth(qv::monotonicNanos() - 70 * kSecond, 60.0, 0.2, 1.2);
    front->stop(FinishResponse::save);
    ASSERT_TRUE(watch.waitForMix(60000));
    disk.fill();
    ASSERT_TRUE(waitForEnd());
    ASSERT_TRUE(finished) << (failed ? failed->description.toStdString() : "");
    EXPECT_EQ(finished->response, FinishResponse::save);
    EXPECT_EQ(finished->url, output);
    ASSERT_TRUE(finished->error);
    EXPECT_TRUE(finished->error->description.contains(QStringLiteral("two separate tracks")))
        << finished->error->description.toStdString();
    const QStringList left = QDir(disk.path()).entryList(QDir::Files);
    EXPECT_EQ(left, QStringList{QStringLiteral("full.mp4")});
    EXPECT_EQ(qv::wholeFragmentsLength(output), QFileInfo(output).size());
    EXPECT_EQ(streamCount(output, QStringLiteral("v")), 1);
    EXPECT_EQ(streamCount(output, QStringLiteral("a")), 2);
    EXPECT_GE(decodedFrames(output), 59 * 30);
}

// The child of the test below: a single-file take into a pending record that is never stopped.
TEST(SingleFileKilled, Child)
{
    const QString root = qEnvironmentVariable("QV_SINGLE_KILLED_ROOT");
    if (root.isEmpty()) {
        GTEST_SKIP() << "run by SingleFileKilled.TheNextStartKeepsTheWholeFragments";
    }
    qv::UserDefaults::standard().setBool(QStringLiteral("streamingRecorder"), false);
    PendingRecordingStore store(root);
    const QString folder = store.recordFolder(kKilledRecordID);
    PendingRecordingManifest m;
    m.id = kKilledRecordID;
    m.recordingName = QStringLiteral("Take");
    m.recordingType = QStringLiteral("video");
    m.uploadAction = 3;
    m.createdAt = QDateTime::currentDateTimeUtc();
    m.singleFile = QStringLiteral("Take.mp4");
    m.uploadType = 5;
    m.captureComplete = false;
    store.writeManifest(m, folder);
    std::shared_ptr<qv::CaptureSource::FrameHandler> deliver;
    RecorderSetupRequest request;
    request.rect = QRectF(0, 0, 64, 48);
    request.fps = 30;
    request.outputPath = folder + QStringLiteral("/Take.mp4");
    request.deviceID = QStringLiteral("test microphone");
    request.externalMicrophone = true;
    request.videoQueueDepth = 100000;
    request.seams.preset = QStringLiteral("ultrafast");
    request.seams.makeCaptureSource = [&](const qv::CaptureSource::Configuration &) {
        auto capture = std::make_unique<FakeCapture>();
        deliver = capture->handler;
        return std::unique_ptr<qv::CaptureSource>(std::move(capture));
    };
    auto front = setupScreenRecorder(request).recorder;
    auto recorder = std::dynamic_pointer_cast<ScreenCaptureRecorder>(front->recorder());
    front->start();
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return recorder->captureState() == ContentRecorder::CaptureState::capturing; },
        60000));
    // A minute of frames and the microphone's sound in 10 ms blocks, written on while the parent
    // waits for the kill. The sound is handed in as it comes, ahead of the picture's encoding.
    QRandomGenerator random(3);
    const int64_t from = qv::monotonicNanos() - 120 * kSecond;
    int64_t nextFrame = from;
    int frames = 0;
    for (int block = 0; block < 60 * 100; ++block) {
        const int64_t t = from + block * (kSecond / 100);
        if (t >= nextFrame) {
            (*deliver)(noisyFrame(t, random));
            nextFrame += kFrameNanos;
            ++frames;
        }
        recorder->handleMicrophoneSample(micBlock(t, int64_t(block) * kMicBlock, true));
        while (recorder->framesEncoded() + 60 < frames) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

// A single-file take killed with SIGKILL while it records: the next start keeps the fragments
// written before the kill as the record's recording, listed for upload, instead of removing it.
// What is kept plays in order: each stream's decoding times rise, and the sound starts with the
// picture and ends with it, not a second of sound without a picture at the cut.
TEST(SingleFileKilled, TheNextStartKeepsTheWholeFragments)
{
    if (!qEnvironmentVariable("QV_SINGLE_KILLED_ROOT").isEmpty()) {
        GTEST_SKIP();
    }
    const QString root = qvtest::testHome() + QStringLiteral("/single-killed");
    const QString file = root + QLatin1Char('/') + kKilledRecordID + QStringLiteral("/Take.mp4");
    QProcess child;
    ASSERT_TRUE(qvtest::startTestInChild(child, QStringLiteral("SingleFileKilled.Child"),
                                         {QStringLiteral("QV_SINGLE_KILLED_ROOT=") + root}));
    // Killed once it has written three fragments (twelve seconds), while it writes on.
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            return child.state() != QProcess::Running
                || run({QStringLiteral("ffprobe"), QStringLiteral("-v"), QStringLiteral("error"),
                        QStringLiteral("-show_entries"), QStringLiteral("format=duration"),
                        QStringLiteral("-of"), QStringLiteral("csv=p=0"), file})
                       .trimmed()
                       .toDouble()
                > 11.5;
        },
        120000));
    ASSERT_EQ(child.state(), QProcess::Running) << child.readAllStandardError().toStdString();
    ::kill(pid_t(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished(20000));

    PendingRecordingStore store(root);
    store.sweepOnLaunch();
    const auto record = store.loadRecord(store.recordFolder(kKilledRecordID), kKilledRecordID);
    ASSERT_TRUE(record && record->manifest);
    EXPECT_EQ(record->manifest->captureComplete, std::optional<bool>(true));
    const qint64 whole = qv::wholeFragmentsLength(file);
    EXPECT_GT(whole, 0);
    EXPECT_EQ(QFileInfo(file).size(), whole);
    EXPECT_GE(decodedFrames(file), 12 * 30);
    const auto streams = packetsOf(file);
    ASSERT_EQ(streams.size(), 2U);
    const StreamPackets &picture = streams.at(0);
    const StreamPackets &sound = streams.at(1);
    ASSERT_EQ(picture.type, QStringLiteral("video"));
    ASSERT_EQ(sound.type, QStringLiteral("audio"));
    EXPECT_EQ(repeatedDts(picture), "");
    EXPECT_EQ(repeatedDts(sound), "");
    EXPECT_NEAR(sound.start, picture.start, 0.040);
    // The last picture is shown for a frame; at most one frame of sound goes past its end.
    EXPECT_LE(sound.end, picture.end + double(kFrameNanos) / kSecond + sound.longest + 1e-6)
        << "sound " << sound.start << "-" << sound.end << " s, picture " << picture.start << "-"
        << picture.end << " s";
    const auto items = store.listFailedItems(std::nullopt);
    ASSERT_EQ(items.size(), 1U);
    EXPECT_TRUE(items[0].isUploadable);
}

namespace {

const QString kMixKilledRecordID = QStringLiteral("5C2D9E41-7A0B-4F3E-9D12-ABCDEF012345");

} // namespace

// The child of the test below: a two-minute take with both sounds into a pending record, saved;
// the parent kills it while the sounds are mixed.
TEST_F(SingleFileRecorderTest, MixKilledChild)
{
    const QString root = qEnvironmentVariable("QV_MIX_KILLED_ROOT");
    if (root.isEmpty()) {
        GTEST_SKIP() << "run by SingleFileKilled.AKillDuringTheMixLeavesTheWholeTake";
    }
    PendingRecordingStore store(root);
    const QString folder = store.recordFolder(kMixKilledRecordID);
    PendingRecordingManifest m;
    m.id = kMixKilledRecordID;
    m.recordingName = QStringLiteral("Take");
    m.recordingType = QStringLiteral("video");
    m.uploadAction = 3;
    m.createdAt = QDateTime::currentDateTimeUtc();
    m.singleFile = QStringLiteral("Take.mp4");
    m.uploadType = 5;
    m.captureComplete = false;
    store.writeManifest(m, folder);
    auto front = setUp(folder + QStringLiteral("/Take.mp4"), true);
    startAndWaitForGate(front);
    playBoth(qv::monotonicNanos() - 130 * kSecond, 120.0, 0.2, 1.2);
    front->stop(FinishResponse::save);
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

// A saved single-file take killed with SIGKILL while its two sounds are mixed (as a log-out or
// Quit's time limit would end it): the next start keeps the whole take under the name its record
// names, with both sound tracks, and removes what the mix had written.
TEST(SingleFileKilled, AKillDuringTheMixLeavesTheWholeTake)
{
    if (!qEnvironmentVariable("QV_MIX_KILLED_ROOT").isEmpty()) {
        GTEST_SKIP();
    }
    const QString root = qvtest::testHome() + QStringLiteral("/mix-killed");
    const QString folder = root + QLatin1Char('/') + kMixKilledRecordID;
    const QString take = folder + QStringLiteral("/Take.mp4");
    ASSERT_TRUE(QDir().mkpath(folder));
    MixWatch watch(folder);
    QProcess child;
    ASSERT_TRUE(qvtest::startTestInChild(child,
                                         QStringLiteral("SingleFileRecorderTest.MixKilledChild"),
                                         {QStringLiteral("QV_MIX_KILLED_ROOT=") + root}));
    ASSERT_TRUE(watch.waitForMix(300000)) << child.readAllStandardError().toStdString();
    ::kill(pid_t(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished(20000));
    // Killed in the middle of the mix, not after it.
    ASSERT_FALSE(qv::isWholePlainMovie(take));

    // What the mix of the take as the kill left it gives, made aside.
    const QString unmixed = root + QStringLiteral("/unmixed.mp4");
    const QString expected = root + QStringLiteral("/expected.mp4");
    ASSERT_TRUE(QFile::copy(take, unmixed));
    QString why;
    ASSERT_TRUE(qv::mixAudioTracks(unmixed, expected, &why)) << why.toStdString();

    PendingRecordingStore store(root);
    store.sweepOnLaunch();
    const auto record = store.loadRecord(folder, kMixKilledRecordID);
    ASSERT_TRUE(record && record->manifest) << "the take was removed";
    EXPECT_EQ(record->manifest->captureComplete, std::optional<bool>(true));
    EXPECT_EQ(QDir(folder).entryList({QStringLiteral("*.mp4")}, QDir::Files),
              QStringList{QStringLiteral("Take.mp4")});
    // Mixed before it is offered: one sound track, both sounds in it.
    EXPECT_EQ(streamCount(take, QStringLiteral("v")), 1);
    EXPECT_EQ(streamCount(take, QStringLiteral("a")), 1);
    QFile mixed(take);
    QFile reference(expected);
    ASSERT_TRUE(mixed.open(QIODevice::ReadOnly) && reference.open(QIODevice::ReadOnly));
    EXPECT_TRUE(mixed.readAll() == reference.readAll()) << "the take differs from its mix";
    const float one = peakBetween(take, 0.4, 1.1);
    EXPECT_GT(one, 0.3F);
    EXPECT_GT(peakBetween(take, 1.4, 1.9), one * 1.6F);
    EXPECT_GE(decodedFrames(take), 119 * 30);
    const auto items = store.listFailedItems(std::nullopt);
    ASSERT_EQ(items.size(), 1U);
    EXPECT_TRUE(items[0].isUploadable);
    EXPECT_EQ(items[0].statusLabel, std::optional<QString>(QStringLiteral("Sound mixed")));
    EXPECT_TRUE(items[0].statusNote && items[0].statusNote->contains(QStringLiteral("mixed")));
}

namespace {

// A single-file take as the recorder writes it before its mix: the header and fragments of the
// segment writer in one file, the picture with two sound tracks (the system's tone from 0.2 s,
// the microphone's from 1.2 s).
void writeUnmixedTake(const QString &path)
{
    qv::Fmp4WriterSettings settings;
    settings.width = 64;
    settings.height = 48;
    settings.framesPerSecond = 30;
    settings.preset = QStringLiteral("ultrafast");
    settings.audioTracks = 2;
    settings.audioSampleRate = 44100;
    settings.audioChannels = 2;
    std::mutex mutex;
    QByteArray file;
    qv::Fmp4Writer writer(
        settings,
        [&](qv::SegmentType, const QByteArray &bytes, const std::optional<qv::SegmentReport> &) {
            std::lock_guard lock(mutex);
            file += bytes;
        });
    QString why;
    ASSERT_TRUE(writer.open(&why)) << why.toStdString();
    ASSERT_TRUE(writer.startWriting(0));
    constexpr int kBlock = 441; // 10 ms
    std::vector<int16_t> silence(kBlock * 2, 0);
    std::vector<int16_t> tone(kBlock * 2);
    for (int block = 0; block < 200; ++block) {
        const int64_t pts = block * kSecond / 100;
        for (int i = 0; i < kBlock; ++i) {
            const auto v
                = int16_t(16000 * std::sin(2 * M_PI * 1000.0 * (block * kBlock + i) / 44100));
            tone[size_t(i) * 2] = tone[size_t(i) * 2 + 1] = v;
        }
        if (block % 3 == 0) {
            auto pixels = plainFrame(pts, 64)->pixels;
            ASSERT_TRUE(qvtest::waitUntil([&] { return writer.isReadyForMoreVideo(); }, 30000));
            writer.appendVideo(pixels, 64, 48, 64 * 4, pts);
        }
        writer.appendAudio((block >= 20 ? tone : silence).data(), kBlock, 2, pts, 0);
        writer.appendAudio((block >= 120 ? tone : silence).data(), kBlock, 2, pts, 1);
    }
    std::atomic<bool> done = false;
    writer.finishWriting(2 * kSecond, [&] { done = true; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return done.load(); }, 60000));
    std::lock_guard lock(mutex);
    qvtest::writeFile(path, file);
}

} // namespace

// A take whose two sounds could not be mixed after Stop is kept in its record for a later mix: a
// failed upload whose row says its sounds are on two tracks and why. On a disk too full to mix it
// at the next start it stays as it was, whole and uploadable, and its row says why; once there is
// room, the start after mixes it and the row says so.
TEST(SingleFileUnmixed, AStartOnAFullDiskKeepsTheTakeAndSaysWhyItIsNotMixed)
{
    const QString home = qvtest::testHome() + QStringLiteral("/unmixed-full");
    qvtest::SmallDisk disk(home, 4096);
    if (!disk.mounted()) {
        GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    const QString id = QStringLiteral("7E3A1B2C-4D5E-4F60-8A9B-0C1D2E3F4A5B");
    PendingRecordingStore store(disk.path() + QStringLiteral("/PendingUploads"));
    const QString folder = store.recordFolder(id);
    PendingRecordingManifest m;
    m.id = id;
    m.recordingName = QStringLiteral("Take");
    m.recordingType = QStringLiteral("video");
    m.uploadAction = 3;
    m.createdAt = QDateTime::currentDateTimeUtc();
    m.singleFile = QStringLiteral("Take.mp4");
    m.uploadType = 5;
    m.captureComplete = false;
    store.beginRecording(id);
    store.writeManifest(m, folder);
    const QString take = folder + QStringLiteral("/Take.mp4");
    writeUnmixedTake(take);
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_EQ(streamCount(take, QStringLiteral("a")), 2);
    // The mix after Stop failed: the take is kept, not uploaded.
    ASSERT_TRUE(store.keepUnmixedTake(id, QStringLiteral("the disk is full")));
    {
        const auto kept = store.listFailedItems(std::nullopt);
        ASSERT_EQ(kept.size(), 1U);
        EXPECT_TRUE(kept[0].isUploadable);
        EXPECT_EQ(kept[0].statusLabel, std::optional<QString>(QStringLiteral("Two sound tracks")));
        EXPECT_TRUE(kept[0].statusNote
                    && kept[0].statusNote->contains(QStringLiteral("the disk is full")))
            << kept[0].statusNote.value_or(QString()).toStdString();
    }
    QFile file(take);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();

    disk.fill();
    store.sweepOnLaunch();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll() == before) << "the take changed";
    file.close();
    QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    left.sort();
    EXPECT_EQ(left, (QStringList{QStringLiteral("Take.mp4"), QStringLiteral("manifest.json")}));
    auto items = store.listFailedItems(std::nullopt);
    ASSERT_EQ(items.size(), 1U);
    EXPECT_TRUE(items[0].isUploadable);
    EXPECT_EQ(items[0].statusLabel, std::optional<QString>(QStringLiteral("Two sound tracks")));
    EXPECT_TRUE(items[0].statusNote
                && items[0].statusNote->contains(QStringLiteral("two separate tracks")))
        << items[0].statusNote.value_or(QString()).toStdString();

    QFile::remove(disk.path() + QStringLiteral("/.filler"));
    store.sweepOnLaunch();
    EXPECT_EQ(streamCount(take, QStringLiteral("a")), 1);
    const float one = peakBetween(take, 0.4, 1.1);
    EXPECT_GT(one, 0.3F);
    EXPECT_GT(peakBetween(take, 1.4, 1.9), one * 1.6F);
    items = store.listFailedItems(std::nullopt);
    ASSERT_EQ(items.size(), 1U);
    EXPECT_EQ(items[0].statusLabel, std::optional<QString>(QStringLiteral("Sound mixed")));
}

// What the log says when the capture stops: the capture's own errors with their meaning, and
// another domain's error as it came, with its details.
TEST(SingleFileStreamErrorTest, TheLogEntryDescribesTheError)
{
    using E = ScreenCaptureRecorder::StreamError;
    using Kind = qv::CaptureError::Kind;
    const QString ours = QString::fromLatin1(ScreenCaptureRecorder::kStreamErrorDomain);
    struct Case
    {
        E error;
        QStringList lines;
    };
    const Case cases[] = {
        {ScreenCaptureRecorder::streamError(
             {Kind::stoppedBySystem, QStringLiteral("The connection to the display was lost.")}),
         {QStringLiteral("Stream Error:"),
          QStringLiteral("\u2022 Description: The connection to the display was lost."),
          QStringLiteral("\u2022 Domain: ") + ours, QStringLiteral("\u2022 Code: -3821"),
          QStringLiteral("\u2022 Meaning: stoppedBySystem \u2013 the display or the desktop's "
                         "screen sharing went away.")}},
        {ScreenCaptureRecorder::streamError(
             {Kind::streamFailed, QStringLiteral("The screen stream failed: gone")}),
         {QStringLiteral("Stream Error:"),
          QStringLiteral("\u2022 Description: The screen stream failed: gone"),
          QStringLiteral("\u2022 Domain: ") + ours, QStringLiteral("\u2022 Code: -3805"),
          QStringLiteral("\u2022 Meaning: connectionInvalid \u2013 capture internal connection "
                         "failure.")}},
        {{QStringLiteral("broken"), QStringLiteral("other"), 7, {}, {}},
         {QStringLiteral("Stream Error:"), QStringLiteral("\u2022 Description: broken"),
          QStringLiteral("\u2022 Domain: other"), QStringLiteral("\u2022 Code: 7")}},
        {{QStringLiteral("odd"),
          ours,
          -1,
          {{QStringLiteral("k"), 1}},
          E::Underlying{QStringLiteral("inner"), QStringLiteral("d"), 2}},
         {QStringLiteral("Stream Error:"), QStringLiteral("\u2022 Description: odd"),
          QStringLiteral("\u2022 Domain: ") + ours, QStringLiteral("\u2022 Code: -1"),
          QStringLiteral("\u2022 UserInfo: {k = 1}"),
          QStringLiteral("\u2022 Meaning: unknown capture error."),
          QStringLiteral("\u2022 Underlying Error: inner [d, Code: 2]")}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ScreenCaptureRecorder::streamErrorEntry(c.error).split(QLatin1Char('\n')),
                  c.lines);
    }
}
