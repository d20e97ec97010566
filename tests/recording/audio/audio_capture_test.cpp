// Audio through a private sound server: device lists follow sources being plugged in and out,
// the shared microphone capture reports its level and never blocks on a failed start, a screen
// recording with system audio and a microphone carries both tones at their times and levels
// (also when the microphone is unplugged during the take), a microphone that hands its sound
// over in large blocks or late is kept whole, a take of a microphone that already runs has its
// sound from its start, an unplugged default microphone leaves every sound on its own source
// and is heard again once it is back, a take while the sound server hangs starts at once without
// sound and says so, and a voice note is an M4A file.

#include "platform/media/m4awriter.h"
#include "privatepulse.h"
#include "recording/engine/audiorecorder.h"
#include "recording/engine/lumicord.h"
#include "recording/engine/microphonecaptureservice.h"
#include "recording/engine/recordersetup.h"
#include "recording/engine/screenstreamcapturerecorder.h"
#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <ctime>
#include <thread>

using namespace qvtest;

namespace {

class AudioCapture : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_pulse = new PrivatePulse(); }
    static void TearDownTestSuite()
    {
        MicrophoneCaptureService::shared().stopCapture(false);
        delete s_pulse;
        s_pulse = nullptr;
    }
    void SetUp() override
    {
        if (!s_pulse->running) {
            GTEST_SKIP() << "no PulseAudio";
        }
    }
    static PrivatePulse *s_pulse;
};
PrivatePulse *AudioCapture::s_pulse = nullptr;

bool hasAudioDevice(const QString &id)
{
    const auto list = Lumicord::Devices::audio();
    return std::any_of(list.begin(), list.end(), [&](const auto &d) { return d.id == id; });
}

// The first channel of a file's audio track, float at 44100 Hz; with `channels`, also the
// channel count of an AAC track at 44100 Hz (-1 for any other track).
std::vector<float> decodeAudio(const QString &path, int *channels = nullptr)
{
    QByteArray out;
    if (channels) {
        QByteArray probe;
        runProgram({QStringLiteral("ffprobe"), QStringLiteral("-v"), QStringLiteral("error"),
                    QStringLiteral("-select_streams"), QStringLiteral("a:0"),
                    QStringLiteral("-show_entries"),
                    QStringLiteral("stream=channels,sample_rate,codec_name"), QStringLiteral("-of"),
                    QStringLiteral("csv=p=0"), path},
                   &probe);
        const auto fields = QString::fromUtf8(probe).trimmed().split(QLatin1Char(','));
        *channels = fields.size() == 3 && fields[0] == QLatin1String("aac")
                && fields[1] == QLatin1String("44100")
            ? fields[2].toInt()
            : -1;
    }
    runProgram({QStringLiteral("ffmpeg"), QStringLiteral("-v"), QStringLiteral("error"),
                QStringLiteral("-i"), path, QStringLiteral("-map"), QStringLiteral("0:a:0"),
                QStringLiteral("-af"), QStringLiteral("pan=mono|c0=c0"), QStringLiteral("-ar"),
                QStringLiteral("44100"), QStringLiteral("-f"), QStringLiteral("f32le"),
                QStringLiteral("-")},
               &out);
    std::vector<float> samples(static_cast<size_t>(out.size()) / sizeof(float));
    std::memcpy(samples.data(), out.constData(), samples.size() * sizeof(float));
    return samples;
}

// The amplitude of one frequency over [a, b) samples (a single-bin DFT).
double blockAmplitude(const std::vector<float> &s, double frequency, size_t a, size_t b)
{
    double re = 0;
    double im = 0;
    for (size_t i = a; i < b; ++i) {
        const double phase = 2 * M_PI * frequency * static_cast<double>(i) / 44100;
        re += s[i] * std::cos(phase);
        im += s[i] * std::sin(phase);
    }
    return 2 * std::hypot(re, im) / static_cast<double>(b - a);
}

// The typical amplitude of one frequency over [from, to) seconds: the median over 50 ms blocks,
// so that a short glitch of the test's own tone player on a loaded machine does not count.
double toneAmplitude(const std::vector<float> &s, double frequency, double from, double to)
{
    const size_t block = 2205;
    std::vector<double> amplitudes;
    for (auto a = static_cast<size_t>(from * 44100);
         a + block <= std::min(static_cast<size_t>(to * 44100), s.size()); a += block) {
        amplitudes.push_back(blockAmplitude(s, frequency, a, a + block));
    }
    if (amplitudes.empty()) {
        return 0;
    }
    std::nth_element(amplitudes.begin(), amplitudes.begin() + amplitudes.size() / 2,
                     amplitudes.end());
    return amplitudes[amplitudes.size() / 2];
}

// Where a tone heard from the start of its source begins in a take (seconds): the take starts
// with silence until its sound source has opened, so that the sound keeps its place beside the
// picture.
double toneStart(const std::vector<float> &s, double frequency)
{
    for (double t = 0; (t + 0.05) * 44100 <= static_cast<double>(s.size()); t += 0.01) {
        if (blockAmplitude(s, frequency, static_cast<size_t>(t * 44100),
                           static_cast<size_t>((t + 0.05) * 44100))
            > 0.15) {
            return t;
        }
    }
    return 0;
}

// A streamed take in `folder` as one file: its initialization segment and every media segment.
QString joinedTake(const QString &folder, const QString &header, const QString &name)
{
    const QString videoFolder = folder + QStringLiteral("/video");
    QStringList names = QDir(videoFolder).entryList({QStringLiteral("*.m4s")}, QDir::Files);
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        return a.mid(12).chopped(4).toInt() < b.mid(12).chopped(4).toInt();
    });
    const QString joined = testHome() + QLatin1Char('/') + name;
    QFile out(joined);
    if (!out.open(QIODevice::WriteOnly)) {
        return {};
    }
    for (const QString &part : QStringList{header} + names) {
        QFile in(videoFolder + QLatin1Char('/') + part);
        if (!in.open(QIODevice::ReadOnly)) {
            return {};
        }
        out.write(in.readAll());
    }
    return joined;
}

// The amplitudes of one frequency by quarter second, for a failure's message.
std::string toneProfile(const std::vector<float> &s, double frequency)
{
    std::string profile;
    for (double t = 0; (t + 0.25) * 44100 <= static_cast<double>(s.size()); t += 0.25) {
        profile += QStringLiteral("%1 s: %2\n")
                       .arg(t, 0, 'f', 2)
                       .arg(toneAmplitude(s, frequency, t, t + 0.25), 0, 'f', 3)
                       .toStdString();
    }
    return profile;
}

// Holds the whole process (every thread of it) for `seconds`, as a busy or suspended machine
// does: a child wakes it again.
void freezeProcess(double seconds)
{
    const pid_t parent = ::getpid();
    const pid_t waker = ::fork();
    if (waker == 0) {
        timespec wait{static_cast<time_t>(seconds),
                      static_cast<long>((seconds - std::floor(seconds)) * 1e9)};
        ::nanosleep(&wait, nullptr);
        ::kill(parent, SIGCONT);
        ::_exit(0);
    }
    if (waker > 0) {
        ::raise(SIGSTOP);
        ::waitpid(waker, nullptr, 0);
    }
}

// Where a tone last lies in the samples, in seconds (the end of its last 50 ms block above 0.15);
// 0 when it is nowhere.
double toneEnd(const std::vector<float> &s, double frequency)
{
    for (double t = static_cast<double>(s.size()) / 44100 - 0.05; t >= 0; t -= 0.01) {
        if (blockAmplitude(s, frequency, static_cast<size_t>(t * 44100),
                           static_cast<size_t>((t + 0.05) * 44100))
            > 0.15) {
            return t + 0.05;
        }
    }
    return 0;
}

} // namespace

TEST_F(AudioCapture, DeviceListsFollowSourcesPluggedInAndOut)
{
    // The null input is a microphone; the monitor of the output is not.
    auto first = Lumicord::Devices::audio();
    EXPECT_TRUE(hasAudioDevice(QStringLiteral("test_src")));
    EXPECT_FALSE(hasAudioDevice(QStringLiteral("test_sink.monitor")));
    Lumicord::Devices::video(); // no camera here: an empty list, no failure

    std::mutex mutex;
    std::condition_variable changed;
    int changes = 0;
    const int token = Lumicord::Devices::addAudioDeviceObserver([&] {
        std::lock_guard lock(mutex);
        ++changes;
        changed.notify_all();
    });
    ASSERT_NE(token, 0);
    // Two devices with one name stay two entries.
    const auto a = PrivatePulse::addMicrophone(QStringLiteral("mic_a"), QStringLiteral("USB_Mic"));
    const auto b = PrivatePulse::addMicrophone(QStringLiteral("mic_b"), QStringLiteral("USB_Mic"));
    ASSERT_TRUE(a && b);
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return changes > 0; }));
    }
    auto list = Lumicord::Devices::audio();
    EXPECT_EQ(list.size(), first.size() + 2);
    std::vector<Lumicord::Devices::Audio> named;
    std::copy_if(list.begin(), list.end(), std::back_inserter(named),
                 [](const auto &d) { return d.name == QLatin1String("USB_Mic"); });
    ASSERT_EQ(named.size(), 2U);
    EXPECT_NE(named[0].id, named[1].id);

    const int before = [&] {
        std::lock_guard lock(mutex);
        return changes;
    }();
    ASSERT_TRUE(PrivatePulse::unloadModule(b->sourceModule));
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(
            changed.wait_for(lock, std::chrono::seconds(10), [&] { return changes > before; }));
    }
    EXPECT_FALSE(hasAudioDevice(QStringLiteral("mic_b")));
    EXPECT_TRUE(hasAudioDevice(QStringLiteral("mic_a")));
    Lumicord::Devices::removeAudioDeviceObserver(token);
    PrivatePulse::unloadModule(a->sourceModule);
    PrivatePulse::unloadModule(a->sinkModule);
    PrivatePulse::unloadModule(b->sinkModule);
}

TEST_F(AudioCapture, MicrophoneLevelRisesWithSoundAndFailedStartsNeverBlock)
{
    auto mic = PrivatePulse::addMicrophone(QStringLiteral("mic_level"), QStringLiteral("Level"));
    ASSERT_TRUE(mic);
    auto &service = MicrophoneCaptureService::shared();

    // An unknown device fails at once, and leaves nothing running to wait for afterwards.
    try {
        service.startCapture(QStringLiteral("no_such_source"));
        ADD_FAILURE() << "started an unknown device";
    } catch (const RecordingError &e) {
        EXPECT_EQ(e.debugDescription(), QStringLiteral("Cannot add microphone input"));
    }
    EXPECT_FALSE(service.isRunning());
    EXPECT_NO_THROW(service.waitUntilRunning());

    auto owner = std::make_shared<int>(0);
    std::mutex mutex;
    std::vector<double> levels;
    service.addLevelObserver(owner, [&](double level) {
        std::lock_guard lock(mutex);
        levels.push_back(level);
    });
    TonePlayer tone(mic->sink, 440, 0.5);
    service.startCapture(mic->source);
    service.waitUntilRunning();
    EXPECT_TRUE(service.isRunning());
    EXPECT_EQ(service.currentDeviceID(), mic->source);
    // The same device again changes nothing.
    service.startCapture(mic->source);
    EXPECT_TRUE(service.isRunning());
    // A sine of amplitude 0.5 is about -9 dB: the level climbs towards 10 (target ~0.97).
    EXPECT_TRUE(waitUntil(
        [&] {
            std::lock_guard lock(mutex);
            return !levels.empty() && levels.back() > 8.0;
        },
        20000));
    {
        std::lock_guard lock(mutex);
        EXPECT_LE(levels.back(), 10.0);
    }

    // Switching to another device reports level 0 on the switching thread.
    {
        std::lock_guard lock(mutex);
        levels.clear();
    }
    service.startCapture(QStringLiteral("test_src"));
    {
        std::lock_guard lock(mutex);
        EXPECT_NE(std::find(levels.begin(), levels.end(), 0.0), levels.end());
    }
    EXPECT_EQ(service.currentDeviceID(), QStringLiteral("test_src"));
    // Removing the last observer with no recorder handler stops the capture.
    service.removeLevelObserver(owner.get());
    EXPECT_FALSE(service.isRunning());
    EXPECT_FALSE(service.currentDeviceID());
    tone.stop();
    PrivatePulse::unloadModule(mic->sourceModule);
    PrivatePulse::unloadModule(mic->sinkModule);
}

TEST_F(AudioCapture, RecordingCarriesSystemAudioAndMicrophoneAndSurvivesAnUnpluggedMicrophone)
{
    auto mic = PrivatePulse::addMicrophone(QStringLiteral("mic_take"), QStringLiteral("Take"));
    ASSERT_TRUE(mic);
    std::atomic<int> deviceChanges{0};
    const int token = Lumicord::Devices::addAudioDeviceObserver([&] { ++deviceChanges; });

    TonePlayer system(QStringLiteral("test_sink"), 440, 0.3);
    ASSERT_TRUE(waitUntil([&] { return system.started(); }, 10000));

    const QString folder = testHome() + QStringLiteral("/rec/Audio 1");
    ContentVideoSettings video;
    video.rect = QRectF(0, 0, 320, 240);
    video.framesPerSecond = 30;
    ContentAudioSettings audio;
    audio.systemAudio = true;
    audio.audioDevice = mic->source;
    ScreenStreamCaptureRecorder::Seams seams;
    seams.segmentDuration = 2;
    auto recorder
        = ScreenStreamCaptureRecorder::create(folder + QStringLiteral(".mp4"), video, audio, seams);
    ASSERT_TRUE(recorder);
    EXPECT_TRUE(recorder->isMixingAudio());
    EXPECT_EQ(recorder->systemAudioSource(), QStringLiteral("test_sink.monitor"));
    std::atomic<int> reports{0};
    recorder->onFinish = [&](Screencast::FinishResponse, const QString &,
                             const std::optional<RecorderError> &) { ++reports; };
    recorder->onError = [&](const RecorderError &) { ++reports; };
    recorder->start();

    const auto written = [&] { return double(recorder->audioFramesWritten()) / 44100; };
    const auto seconds = [&](double s) { return waitUntil([&] { return written() >= s; }, 30000); };
    // The microphone speaks once 2 s of the take are written, for 2 s of the take from when the
    // server took its first samples; 1 s after it stops, it is unplugged. Where the speech lands
    // in the take is read from the take: the way from the player to the file takes as long as
    // the machine makes it.
    ASSERT_TRUE(seconds(2));
    auto speech = std::make_unique<TonePlayer>(mic->sink, 1000, 0.3);
    ASSERT_TRUE(waitUntil([&] { return speech->started(); }, 10000));
    ASSERT_TRUE(seconds(written() + 2));
    speech.reset();
    ASSERT_TRUE(seconds(written() + 1));
    const int changesBefore = deviceChanges;
    const int64_t framesAtUnplug = recorder->framesWritten();
    const double unplugged = written();
    ASSERT_TRUE(PrivatePulse::unloadModule(mic->sourceModule));
    ASSERT_TRUE(waitUntil([&] { return deviceChanges > changesBefore; }, 10000));
    // Picture and system audio go on.
    ASSERT_TRUE(seconds(unplugged + 2));
    EXPECT_GT(recorder->framesWritten(), framesAtUnplug + 10);
    recorder->stop(Screencast::FinishResponse::save);
    ASSERT_TRUE(waitUntil([&] { return reports > 0; }, 20000));
    system.stop();

    // The whole take as one file: the initialization segment and every media segment.
    const QString videoFolder = folder + QStringLiteral("/video");
    QStringList names = QDir(videoFolder).entryList({QStringLiteral("*.m4s")}, QDir::Files);
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        return a.mid(12).chopped(4).toInt() < b.mid(12).chopped(4).toInt();
    });
    const QString joined = testHome() + QStringLiteral("/take.mp4");
    {
        QFile out(joined);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        for (const QString &part : QStringList{QStringLiteral("Audio 1.mp4")} + names) {
            QFile in(videoFolder + QLatin1Char('/') + part);
            ASSERT_TRUE(in.open(QIODevice::ReadOnly)) << part.toStdString();
            out.write(in.readAll());
        }
    }
    const auto samples = decodeAudio(joined);
    // The tones' amplitudes by quarter second, shown with any failure below.
    std::string profile;
    for (double t = 0; t + 0.25 <= static_cast<double>(samples.size()) / 44100; t += 0.25) {
        profile += QStringLiteral("%1 s: %2 %3\n")
                       .arg(t, 0, 'f', 2)
                       .arg(toneAmplitude(samples, 440, t, t + 0.25), 0, 'f', 3)
                       .arg(toneAmplitude(samples, 1000, t, t + 0.25), 0, 'f', 3)
                       .toStdString();
    }
    SCOPED_TRACE(profile);
    // The system tone all along at its level; the spoken tone only after it was played, at its
    // level for about as long as it was played, and nothing of it after it stopped, nor after
    // the microphone went.
    const double from = toneStart(samples, 440);
    const double spokenFrom = toneStart(samples, 1000);
    const double spokenTo = toneEnd(samples, 1000);
    SCOPED_TRACE(
        QStringLiteral("system tone from %1 s, speech from %2 s to %3 s, unplugged at %4 s")
            .arg(from)
            .arg(spokenFrom)
            .arg(spokenTo)
            .arg(unplugged)
            .toStdString());
    EXPECT_GT(spokenTo - spokenFrom, 1.5);
    ASSERT_GT(samples.size(), (std::max(spokenTo, unplugged) + 1.5) * 44100);
    struct Window
    {
        double from, to;
        bool speech;
    };
    for (const Window w :
         {Window{from + 0.3, from + 1.5, false}, Window{spokenFrom + 0.25, spokenTo - 0.25, true},
          Window{spokenTo + 0.5, spokenTo + 1.5, false},
          Window{unplugged + 0.5, unplugged + 1.5, false}}) {
        const double sys = toneAmplitude(samples, 440, w.from, w.to);
        const double spk = toneAmplitude(samples, 1000, w.from, w.to);
        EXPECT_NEAR(sys, 0.3, 0.09) << w.from;
        if (w.speech) {
            EXPECT_NEAR(spk, 0.3, 0.09) << w.from;
        } else {
            EXPECT_LT(spk, 0.02) << w.from;
        }
    }
    EXPECT_EQ(reports, 1);
    recorder.reset();
    Lumicord::Devices::removeAudioDeviceObserver(token);
    MicrophoneCaptureService::shared().stopCapture(false);
    PrivatePulse::unloadModule(mic->sinkModule);
}

TEST_F(AudioCapture, RecordingWithOnlyTheMicrophoneCarriesItsSound)
{
    auto mic = PrivatePulse::addMicrophone(QStringLiteral("mic_only"), QStringLiteral("Only"));
    ASSERT_TRUE(mic);
    TonePlayer speech(mic->sink, 1000, 0.3);
    const QString folder = testHome() + QStringLiteral("/rec/Mic 1");
    ContentVideoSettings video;
    video.rect = QRectF(0, 0, 320, 240);
    ContentAudioSettings audio;
    audio.audioDevice = mic->source;
    audio.mono = true;
    ScreenStreamCaptureRecorder::Seams seams;
    seams.segmentDuration = 2;
    auto recorder
        = ScreenStreamCaptureRecorder::create(folder + QStringLiteral(".mp4"), video, audio, seams);
    EXPECT_TRUE(recorder->systemAudioSource().isEmpty());
    std::atomic<int> reports{0};
    recorder->onFinish = [&](Screencast::FinishResponse, const QString &,
                             const std::optional<RecorderError> &) { ++reports; };
    recorder->onError = [&](const RecorderError &) { ++reports; };
    recorder->start();
    ASSERT_TRUE(waitUntil([&] { return recorder->audioFramesWritten() >= 3 * 44100; }, 30000));
    recorder->stop(Screencast::FinishResponse::save);
    ASSERT_TRUE(waitUntil([&] { return reports > 0; }, 20000));
    EXPECT_EQ(reports, 1);

    const QString videoFolder = folder + QStringLiteral("/video");
    QStringList names = QDir(videoFolder).entryList({QStringLiteral("*.m4s")}, QDir::Files);
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        return a.mid(12).chopped(4).toInt() < b.mid(12).chopped(4).toInt();
    });
    const QString joined = testHome() + QStringLiteral("/mic-only.mp4");
    {
        QFile out(joined);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        for (const QString &part : QStringList{QStringLiteral("Mic 1.mp4")} + names) {
            QFile in(videoFolder + QLatin1Char('/') + part);
            ASSERT_TRUE(in.open(QIODevice::ReadOnly)) << part.toStdString();
            out.write(in.readAll());
        }
    }
    int channels = 0;
    const auto samples = decodeAudio(joined, &channels);
    EXPECT_EQ(channels, 1);
    const double from = toneStart(samples, 1000);
    ASSERT_GT(samples.size(), (from + 2.5) * 44100);
    EXPECT_NEAR(toneAmplitude(samples, 1000, from + 1.0, from + 2.5), 0.3, 0.09);
    recorder.reset();
    MicrophoneCaptureService::shared().stopCapture(false);
    speech.stop();
    PrivatePulse::unloadModule(mic->sourceModule);
    PrivatePulse::unloadModule(mic->sinkModule);
}

TEST_F(AudioCapture, VoiceNoteIsAnM4AFileReportedOnce)
{
    auto mic = PrivatePulse::addMicrophone(QStringLiteral("mic_note"), QStringLiteral("Note"));
    ASSERT_TRUE(mic);
    TonePlayer voice(mic->sink, 1000, 0.4);
    QDir().mkpath(testHome() + QStringLiteral("/notes"));

    for (const bool mono : {true, false}) {
        const QString path = testHome()
            + (mono ? QStringLiteral("/notes/mono.m4a") : QStringLiteral("/notes/stereo.m4a"));
        auto recorder = AudioRecorder::create(path, mic->source, mono);
        std::atomic<int> finishes{0};
        std::atomic<int> errors{0};
        Screencast::FinishResponse response{};
        QString url;
        recorder->onFinish = [&](Screencast::FinishResponse r, const QString &u,
                                 const std::optional<RecorderError> &) {
            response = r;
            url = u;
            ++finishes;
        };
        recorder->onError = [&](const RecorderError &) { ++errors; };
        recorder->start();
        ASSERT_TRUE(waitUntil([&] { return recorder->hasStartedSession(); }, 10000));
        // Paused samples are left out; the note keeps about a second and a half of sound.
        QElapsedTimer t;
        t.start();
        ASSERT_TRUE(waitUntil([&] { return t.elapsed() >= 1500; }, 5000));
        recorder->stop(Screencast::FinishResponse::save);
        recorder->stop(Screencast::FinishResponse::discard); // a second stop changes nothing
        ASSERT_TRUE(waitUntil([&] { return finishes + errors > 0; }, 20000));
        EXPECT_EQ(finishes, 1);
        EXPECT_EQ(errors, 0);
        EXPECT_EQ(response, Screencast::FinishResponse::save);
        EXPECT_EQ(url, path);
        int channels = 0;
        const auto samples = decodeAudio(path, &channels);
        EXPECT_EQ(channels, mono ? 1 : 2);
        ASSERT_GT(samples.size(), 1.2 * 44100);
        EXPECT_NEAR(toneAmplitude(samples, 1000, 0.2, 1.2), 0.4, 0.1);
    }

    // A stop before any sample still finishes the file, with the stop's response.
    const QString early = testHome() + QStringLiteral("/notes/early.m4a");
    auto recorder = AudioRecorder::create(early, mic->source, true);
    std::atomic<int> reports{0};
    Screencast::FinishResponse response{};
    recorder->onFinish
        = [&](Screencast::FinishResponse r, const QString &, const std::optional<RecorderError> &) {
              response = r;
              ++reports;
          };
    recorder->onError = [&](const RecorderError &) { ++reports; };
    recorder->stop(Screencast::FinishResponse::restart);
    ASSERT_TRUE(waitUntil([&] { return reports > 0; }, 20000));
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(response, Screencast::FinishResponse::restart);
    EXPECT_TRUE(QFile::exists(early));

    // The set-up of the audio recording type builds the voice note for a connected microphone
    // and refuses one that is not.
    RecorderSetupRequest request;
    request.recordingType = Screencast::RecordingType::audio;
    request.deviceID = mic->source;
    request.outputPath = testHome() + QStringLiteral("/notes/setup.m4a");
    const auto result = setupScreenRecorder(request);
    ASSERT_TRUE(result.recorder);
    EXPECT_FALSE(result.isStreaming);
    EXPECT_EQ(result.outputPath, *request.outputPath);
    request.deviceID = QStringLiteral("unplugged");
    try {
        setupScreenRecorder(request);
        ADD_FAILURE() << "set up a voice note without a microphone";
    } catch (const RecordingError &e) {
        EXPECT_EQ(e.debugDescription(), QStringLiteral("Failed to create audio device"));
    }
    MicrophoneCaptureService::shared().stopCapture(false);
    voice.stop();
    PrivatePulse::unloadModule(mic->sourceModule);
    PrivatePulse::unloadModule(mic->sinkModule);
}

TEST(M4aWriter, AFailedWriteIsReportedOnceThroughTheRecorder)
{
    // The file cannot be made: the set-up throws the file system's error.
    EXPECT_THROW(
        AudioRecorder::create(QStringLiteral("/nonexistent/dir/x.m4a"), std::nullopt, true),
        RecordingError);

    // A writer that fails mid-recording is reported by the next sample, once; the stop after
    // it reports nothing more.
    const QString path = testHome() + QStringLiteral("/failing.m4a");
    auto recorder = AudioRecorder::create(path, std::nullopt, true);
    std::atomic<int> finishes{0};
    std::atomic<int> errors{0};
    recorder->onFinish = [&](Screencast::FinishResponse, const QString &,
                             const std::optional<RecorderError> &) { ++finishes; };
    recorder->onError = [&](const RecorderError &) { ++errors; };
    recorder->start();
    auto buffer = std::make_shared<qv::PcmBuffer>(qv::AudioFormat::floatFormat(48000, 1), 960);
    buffer->setFrameLength(960);
    const qv::AudioSampleBuffer sample{buffer, 1000000000, true};
    recorder->handleSampleBuffer(sample); // starts the session
    recorder->writer()->failNextAppendForTesting();
    recorder->handleSampleBuffer({buffer, 1020000000, true}); // the failing write
    recorder->handleSampleBuffer({buffer, 1040000000, true}); // reports it
    recorder->handleSampleBuffer({buffer, 1060000000, true});
    recorder->stop(Screencast::FinishResponse::save);
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(finishes, 0);
}

TEST_F(AudioCapture, MicrophoneHandingOverLargeBlocksIsKeptWholeAlsoWhenTheProgramIsHeldUp)
{
    // The server's sine source hands its sound over in blocks of two seconds, here the
    // microphone the bar already runs for its level; the whole program is held up for a second
    // and a half in the middle of the take (the system audio's tone, played from here, stops
    // meanwhile).
    const int module = PrivatePulse::loadModule(
        QStringLiteral("module-sine-source"), QStringLiteral("source_name=blocks frequency=1000"));
    ASSERT_GE(module, 0);
    TonePlayer system(QStringLiteral("test_sink"), 440, 0.3);
    ASSERT_TRUE(waitUntil([&] { return system.started(); }, 10000));
    MicrophoneCaptureService::shared().startCapture(QStringLiteral("blocks"));
    MicrophoneCaptureService::shared().waitUntilRunning();
    QThread::msleep(2500);
    const QString folder = testHome() + QStringLiteral("/rec/Blocks 1");
    ContentVideoSettings video;
    video.rect = QRectF(0, 0, 320, 240);
    video.framesPerSecond = 30;
    ContentAudioSettings audio;
    audio.systemAudio = true;
    audio.audioDevice = QStringLiteral("blocks");
    ScreenStreamCaptureRecorder::Seams seams;
    seams.segmentDuration = 2;
    auto recorder
        = ScreenStreamCaptureRecorder::create(folder + QStringLiteral(".mp4"), video, audio, seams);
    ASSERT_TRUE(recorder);
    std::atomic<int> reports{0};
    recorder->onFinish = [&](Screencast::FinishResponse, const QString &,
                             const std::optional<RecorderError> &) { ++reports; };
    recorder->onError = [&](const RecorderError &) { ++reports; };
    recorder->start();
    ASSERT_TRUE(waitUntil([&] { return recorder->framesWritten() >= 3 * 30; }, 30000));
    freezeProcess(1.5);
    ASSERT_TRUE(waitUntil([&] { return recorder->framesWritten() >= 9 * 30; }, 30000));
    recorder->stop(Screencast::FinishResponse::save);
    ASSERT_TRUE(waitUntil([&] { return reports > 0; }, 20000));
    system.stop();
    EXPECT_EQ(reports, 1);

    const auto samples
        = decodeAudio(joinedTake(folder, QStringLiteral("Blocks 1.mp4"), QStringLiteral("b.mp4")));
    SCOPED_TRACE(toneProfile(samples, 1000));
    SCOPED_TRACE(toneProfile(samples, 440));
    // The last block of the take came after its end; every quarter second before it holds the
    // microphone's tone at its level, and the system audio's.
    const double length = static_cast<double>(samples.size()) / 44100;
    ASSERT_GT(length, 8.0);
    for (double t = 0.25; t + 0.25 <= length - 2.5; t += 0.25) {
        EXPECT_NEAR(toneAmplitude(samples, 1000, t, t + 0.25), 0.5, 0.1) << t;
    }
    EXPECT_NEAR(toneAmplitude(samples, 440, 0.25, 2.5), 0.3, 0.09);
    recorder.reset();
    MicrophoneCaptureService::shared().stopCapture(false);
    PrivatePulse::unloadModule(module);
}

TEST_F(AudioCapture, TakeOfARunningMicrophoneHasItsSoundFromItsFirstPicture)
{
    // The bar runs the microphone for its level while the area is chosen; the take's owner
    // listens a moment after the take was made.
    auto mic = PrivatePulse::addMicrophone(QStringLiteral("mic_early"), QStringLiteral("Early"));
    ASSERT_TRUE(mic);
    TonePlayer speech(mic->sink, 1000, 0.3);
    ASSERT_TRUE(waitUntil([&] { return speech.started(); }, 10000));
    auto &service = MicrophoneCaptureService::shared();
    auto bar = std::make_shared<int>(0);
    std::atomic<double> shown{0};
    service.addLevelObserver(bar, [&](double level) { shown = level; });
    service.startCapture(mic->source);
    service.waitUntilRunning();
    ASSERT_TRUE(waitUntil([&] { return shown > 2; }, 10000));
    QThread::msleep(500);

    const QString folder = testHome() + QStringLiteral("/rec/Early 1");
    ContentVideoSettings video;
    video.rect = QRectF(0, 0, 320, 240);
    ContentAudioSettings audio;
    audio.systemAudio = true;
    audio.audioDevice = mic->source;
    ScreenStreamCaptureRecorder::Seams seams;
    seams.segmentDuration = 2;
    auto recorder
        = ScreenStreamCaptureRecorder::create(folder + QStringLiteral(".mp4"), video, audio, seams);
    ASSERT_TRUE(recorder);
    std::atomic<int> reports{0};
    recorder->onFinish = [&](Screencast::FinishResponse, const QString &,
                             const std::optional<RecorderError> &) { ++reports; };
    recorder->onError = [&](const RecorderError &) { ++reports; };
    QThread::msleep(300);
    recorder->start();
    ASSERT_TRUE(waitUntil([&] { return recorder->audioFramesWritten() >= 3 * 44100; }, 30000));
    recorder->stop(Screencast::FinishResponse::save);
    ASSERT_TRUE(waitUntil([&] { return reports > 0; }, 20000));
    EXPECT_EQ(reports, 1);

    const auto samples
        = decodeAudio(joinedTake(folder, QStringLiteral("Early 1.mp4"), QStringLiteral("e.mp4")));
    SCOPED_TRACE(toneProfile(samples, 1000));
    ASSERT_GT(samples.size(), 2 * 44100U);
    // The tone from the file's first moments on, at its level, as the microphone heard it.
    EXPECT_NEAR(blockAmplitude(samples, 1000, 0, 2205), 0.3, 0.09);
    EXPECT_NEAR(toneAmplitude(samples, 1000, 0, 2), 0.3, 0.09);
    recorder.reset();
    service.removeLevelObserver(bar.get());
    service.stopCapture(false);
    speech.stop();
    PrivatePulse::unloadModule(mic->sourceModule);
    PrivatePulse::unloadModule(mic->sinkModule);
}

TEST_F(AudioCapture, UnpluggedAndRepluggedDefaultMicrophoneKeepsEachSoundOnItsOwnSource)
{
    // The microphone is the server's default and only input, in a server that moves streams to
    // a device that comes as a desktop's does; it is unplugged two seconds into the take and
    // plugged in again two seconds later. Meanwhile the monitor of the output is the default
    // input.
    QString modules = PrivatePulse::pactl({QStringLiteral("list"), QStringLiteral("short"),
                                           QStringLiteral("modules")})
                          .value_or(QString());
    int nullSource = -1;
    for (const QString &line : modules.split(QLatin1Char('\n'))) {
        if (line.contains(QLatin1String("module-null-source"))) {
            nullSource = line.section(QLatin1Char('\t'), 0, 0).toInt();
        }
    }
    ASSERT_GE(nullSource, 0);
    ASSERT_TRUE(PrivatePulse::unloadModule(nullSource));
    const int switching = PrivatePulse::loadModule(QStringLiteral("module-switch-on-connect"), {});
    ASSERT_GE(switching, 0);
    auto mic = PrivatePulse::addMicrophone(QStringLiteral("mic_replug"), QStringLiteral("Replug"));
    ASSERT_TRUE(mic);
    ASSERT_TRUE(PrivatePulse::pactl({QStringLiteral("set-default-source"), mic->source}));
    TonePlayer system(QStringLiteral("test_sink"), 440, 0.3);
    TonePlayer speech(mic->sink, 1000, 0.3);
    ASSERT_TRUE(waitUntil([&] { return system.started() && speech.started(); }, 10000));
    auto &service = MicrophoneCaptureService::shared();
    auto bar = std::make_shared<int>(0);
    std::atomic<double> shown{0};
    service.addLevelObserver(bar, [&](double level) { shown = level; });
    service.startCapture(mic->source);
    ASSERT_TRUE(waitUntil([&] { return shown > 2; }, 10000));

    const QString folder = testHome() + QStringLiteral("/rec/Replug 1");
    ContentVideoSettings video;
    video.rect = QRectF(0, 0, 320, 240);
    ContentAudioSettings audio;
    audio.systemAudio = true;
    audio.audioDevice = mic->source;
    ScreenStreamCaptureRecorder::Seams seams;
    seams.segmentDuration = 2;
    auto recorder
        = ScreenStreamCaptureRecorder::create(folder + QStringLiteral(".mp4"), video, audio, seams);
    ASSERT_TRUE(recorder);
    std::atomic<int> reports{0};
    recorder->onFinish = [&](Screencast::FinishResponse, const QString &,
                             const std::optional<RecorderError> &) { ++reports; };
    recorder->onError = [&](const RecorderError &) { ++reports; };
    recorder->start();
    const auto seconds = [&](double s) {
        return waitUntil([&] { return recorder->framesWritten() >= s * 30; }, 30000);
    };
    ASSERT_TRUE(seconds(2));
    ASSERT_TRUE(PrivatePulse::unloadModule(mic->sourceModule));
    ASSERT_TRUE(seconds(4));
    const int replugged = PrivatePulse::loadModule(
        QStringLiteral("module-remap-source"),
        QStringLiteral("master=%1.monitor source_name=%2").arg(mic->sink, mic->source));
    ASSERT_GE(replugged, 0);
    ASSERT_TRUE(PrivatePulse::pactl({QStringLiteral("set-default-source"), mic->source}));
    ASSERT_TRUE(seconds(7.5));
    recorder->stop(Screencast::FinishResponse::save);
    ASSERT_TRUE(waitUntil([&] { return reports > 0; }, 20000));
    EXPECT_EQ(reports, 1);

    const auto samples
        = decodeAudio(joinedTake(folder, QStringLiteral("Replug 1.mp4"), QStringLiteral("r.mp4")));
    SCOPED_TRACE(toneProfile(samples, 1000));
    SCOPED_TRACE(toneProfile(samples, 440));
    ASSERT_GT(samples.size(), 7 * 44100U);
    // The system audio once, all along; the microphone's while it is plugged in, again after
    // it came back, and never the system audio through it.
    struct Window
    {
        double from, to;
        bool speech;
    };
    for (const Window w :
         {Window{0.3, 1.7, true}, Window{2.5, 3.7, false}, Window{5.5, 6.8, true}}) {
        EXPECT_NEAR(toneAmplitude(samples, 440, w.from, w.to), 0.3, 0.09) << w.from;
        EXPECT_NEAR(toneAmplitude(samples, 1000, w.from, w.to), w.speech ? 0.3 : 0.0, 0.09)
            << w.from;
    }
    recorder.reset();
    service.removeLevelObserver(bar.get());
    service.stopCapture(false);
    speech.stop();
    system.stop();
    PrivatePulse::unloadModule(replugged);
    PrivatePulse::unloadModule(mic->sinkModule);
    PrivatePulse::unloadModule(switching);
    PrivatePulse::loadModule(QStringLiteral("module-null-source"),
                             QStringLiteral("source_name=test_src"));
    PrivatePulse::pactl({QStringLiteral("set-default-source"), QStringLiteral("test_src")});
}

TEST_F(AudioCapture, TakeWhileTheSoundServerHangsStartsAtOnceWithoutSoundAndSaysSo)
{
    // The program is connected to the server, which hangs (stopped) from just before Record
    // until the picture has been recorded for a second.
    ASSERT_TRUE(qv::SoundServer::shared());
    const QString folder = testHome() + QStringLiteral("/rec/Hang 1");
    ContentVideoSettings video;
    video.rect = QRectF(0, 0, 320, 240);
    video.framesPerSecond = 30;
    ContentAudioSettings audio;
    audio.systemAudio = true;
    audio.audioDevice = QStringLiteral("test_src");
    ScreenStreamCaptureRecorder::Seams seams;
    seams.segmentDuration = 2;
    std::shared_ptr<ScreenStreamCaptureRecorder> recorder;
    std::atomic<bool> made{false};
    std::atomic<int> reports{0};
    ASSERT_EQ(::kill(s_pulse->pid(), SIGSTOP), 0);
    std::thread setUp([&] {
        recorder = ScreenStreamCaptureRecorder::create(folder + QStringLiteral(".mp4"), video,
                                                       audio, seams);
        made = true;
    });
    bool recorded = false;
    if (waitUntil([&] { return made.load(); }, 15000)) {
        recorder->onFinish = [&](Screencast::FinishResponse, const QString &,
                                 const std::optional<RecorderError> &) { ++reports; };
        recorder->onError = [&](const RecorderError &) { ++reports; };
        recorder->start();
        recorded = waitUntil([&] { return recorder->framesWritten() >= 30; }, 15000);
    }
    ::kill(s_pulse->pid(), SIGCONT);
    setUp.join();
    EXPECT_TRUE(recorded);
    ASSERT_TRUE(recorder);
    EXPECT_EQ(recorder->soundProblem(),
              QString::fromUtf8(ScreenStreamCaptureRecorder::kNoSoundText));
    recorder->stop(Screencast::FinishResponse::save);
    ASSERT_TRUE(waitUntil([&] { return reports > 0; }, 20000));
    EXPECT_EQ(reports, 1);
    // The take of about a second has its picture, and a sound track of silence beside it.
    const auto samples
        = decodeAudio(joinedTake(folder, QStringLiteral("Hang 1.mp4"), QStringLiteral("h.mp4")));
    EXPECT_GT(samples.size(), 44100U / 2);
    recorder.reset();
}
