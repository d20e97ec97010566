#include "platform/vision/readtext/textengine.h"

#include "platform/vision/readtextframes.h"

#include <QDebug>

#include <dlfcn.h>
#include <malloc.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// Tesseract's recognition loops are OpenMP parallel regions, several for every column of every
// line. Next to our own workers, or on a busy machine, teams of helper threads mostly wait for each
// other (a page took four times as long on two cores), so every worker runs those regions on
// itself alone. Even a region of one thread costs the OpenMP runtime a team and a wake-up call
// to the kernel when it ends: a fifth of the reading time. So on the reading workers a region is
// simply its body run on the calling thread: the definitions below take the place of the
// runtime's entry points Tesseract calls, and hand every call from any other thread on to the
// runtime unchanged. Where they cannot take that place (the runtime was bound first), the
// workers ask the runtime for one-thread regions instead (ReadingWorker).
extern "C" {
void omp_set_dynamic(int dynamicThreads);
void omp_set_max_active_levels(int levels);
void GOMP_parallel(void (*body)(void *), void *data, unsigned threads, unsigned flags);
void GOMP_parallel_sections(void (*body)(void *), void *data, unsigned threads, unsigned count,
                            unsigned flags);
unsigned GOMP_sections_next();
void GOMP_sections_end_nowait();
int omp_get_num_threads();
int omp_get_thread_num();
}

namespace {

// Set on the reading workers while they read.
thread_local bool t_readingWorker = false;

// The region being run in place on this thread, if any.
struct InPlaceRegion
{
    bool active = false;
    bool sections = false;
    unsigned nextSection = 1;
    unsigned sectionCount = 0;
};
thread_local InPlaceRegion t_region;

template<typename Function>
Function runtimeEntry(const char *name)
{
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

void runInPlace(void (*body)(void *), void *data, InPlaceRegion region)
{
    const InPlaceRegion outer = t_region;
    t_region = region;
    body(data);
    t_region = outer;
}

} // namespace

extern "C" {

void GOMP_parallel(void (*body)(void *), void *data, unsigned threads, unsigned flags)
{
    if (t_readingWorker) {
        runInPlace(body, data, {true, false, 1, 0});
        return;
    }
    static const auto runtime
        = runtimeEntry<void (*)(void (*)(void *), void *, unsigned, unsigned)>("GOMP_parallel");
    if (runtime)
        runtime(body, data, threads, flags);
    else
        body(data);
}

void GOMP_parallel_sections(void (*body)(void *), void *data, unsigned threads, unsigned count,
                            unsigned flags)
{
    if (t_readingWorker) {
        runInPlace(body, data, {true, true, 1, count});
        return;
    }
    static const auto runtime
        = runtimeEntry<void (*)(void (*)(void *), void *, unsigned, unsigned, unsigned)>(
            "GOMP_parallel_sections");
    if (runtime) {
        runtime(body, data, threads, count, flags);
    } else {
        runInPlace(body, data, {true, true, 1, count});
    }
}

unsigned GOMP_sections_next()
{
    if (t_region.sections)
        return t_region.nextSection <= t_region.sectionCount ? t_region.nextSection++ : 0;
    static const auto runtime = runtimeEntry<unsigned (*)()>("GOMP_sections_next");
    return runtime ? runtime() : 0;
}

void GOMP_sections_end_nowait()
{
    if (t_region.sections)
        return;
    static const auto runtime = runtimeEntry<void (*)()>("GOMP_sections_end_nowait");
    if (runtime)
        runtime();
}

int omp_get_num_threads()
{
    if (t_region.active)
        return 1;
    static const auto runtime = runtimeEntry<int (*)()>("omp_get_num_threads");
    return runtime ? runtime() : 1;
}

int omp_get_thread_num()
{
    if (t_region.active)
        return 0;
    static const auto runtime = runtimeEntry<int (*)()>("omp_get_thread_num");
    return runtime ? runtime() : 0;
}

} // extern "C"

namespace qv::vision::engine {

namespace {

constexpr int kMaxThreads = 4;
// Below this height (pixels) an image is read in one piece.
constexpr int kMinBandHeight = 120;
// The program takes more progress frames than a page has pieces for a helper gone wrong.
static_assert(2 * size_t(kMaxThreads) <= frames::kMaxPiecesPerPage);

using Engine = std::unique_ptr<tesseract::TessBaseAPI>;

// True when Tesseract's parallel regions come to the definitions above.
bool regionsRunInPlace()
{
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
    static const bool inPlace
        = dlsym(RTLD_DEFAULT, "GOMP_parallel") == reinterpret_cast<void *>(&GOMP_parallel);
    return inPlace;
}

// Makes the calling thread a reading worker while it lives.
class ReadingWorker
{
public:
    ReadingWorker()
        : m_outer(t_readingWorker)
    {
        t_readingWorker = true;
        if (!regionsRunInPlace()) {
            omp_set_dynamic(0);
            omp_set_max_active_levels(0);
        }
    }
    ~ReadingWorker() { t_readingWorker = m_outer; }
    ReadingWorker(const ReadingWorker &) = delete;
    ReadingWorker &operator=(const ReadingWorker &) = delete;

private:
    bool m_outer;
};

// Loaded engines, taken by a worker for one piece of work and given back after it.
class EnginePool
{
public:
    Engine take()
    {
        {
            std::unique_lock lock(m_mutex);
            // An engine being loaded ahead of time is waited for rather than loaded twice.
            m_changed.wait(lock, [this] { return m_failed || !m_free.empty() || m_loading == 0; });
            if (m_failed)
                return nullptr;
            if (!m_free.empty()) {
                Engine engine = std::move(m_free.back());
                m_free.pop_back();
                return engine;
            }
            ++m_made;
        }
        return load();
    }

    void give(Engine engine)
    {
        if (!engine)
            return;
        engine->Clear();
        {
            const std::lock_guard lock(m_mutex);
            m_free.push_back(std::move(engine));
        }
        m_changed.notify_all();
    }

    // Loads engines until `count` exist, in parallel, and keeps them for the next reading.
    void preload(int count)
    {
        int missing = 0;
        quint64 generation = 0;
        {
            const std::lock_guard lock(m_mutex);
            if (m_failed)
                return;
            missing = std::max(count - m_made, 0);
            m_made += missing;
            m_loading += missing;
            generation = m_generation;
        }
        const auto loadOne = [this, generation] {
            const ReadingWorker worker;
            Engine engine = load();
            {
                const std::lock_guard lock(m_mutex);
                --m_loading;
                // The engines were released while this one loaded: it goes too (below, outside
                // the lock).
                if (engine && generation == m_generation)
                    m_free.push_back(std::move(engine));
                else if (engine)
                    --m_made;
            }
            m_changed.notify_all();
            if (engine) {
                engine.reset();
                returnMemory();
            }
        };
        std::vector<std::thread> loaders;
        for (int i = 1; i < missing; ++i)
            loaders.emplace_back(loadOne);
        if (missing > 0)
            loadOne();
        for (std::thread &loader : loaders)
            loader.join();
    }

    // Unloads the engines no reading is using; engines still loading ahead of time are unloaded
    // once loaded. Those in use stay, and are kept for the next reading when given back.
    void release()
    {
        std::vector<Engine> idle;
        {
            const std::lock_guard lock(m_mutex);
            idle.swap(m_free);
            m_made -= int(idle.size());
            ++m_generation;
        }
        m_changed.notify_all();
        idle.clear();
        returnMemory();
    }

private:
    // After engines were deleted.
    static void returnMemory()
    {
        // Tesseract keeps the word lists its engines load (3.7 MiB for English) in a cache of its
        // own, for engines loaded later; the lists no engine uses any longer go now.
        tesseract::TessBaseAPI::ClearPersistentCache();
        // The engines' memory was spread over the heaps of the threads that loaded them: what
        // they no longer use goes back to the system now, not at some later allocation.
        ::malloc_trim(0);
    }

    Engine load()
    {
        auto engine = std::make_unique<tesseract::TessBaseAPI>();
        // No word lists: what is looked for (addresses, keys, numbers) is not in them, and the
        // lists' search through every reading costs about a quarter of the time. They can only
        // be left out while the engine loads.
        std::vector<std::string> names;
        std::vector<std::string> values;
        for (const char *list : {"load_system_dawg", "load_freq_dawg", "load_punc_dawg",
                                 "load_number_dawg", "load_unambig_dawg", "load_bigram_dawg"}) {
            names.emplace_back(list);
            values.emplace_back("0");
        }
        if (engine->Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values,
                         false)
            != 0) {
            qWarning() << "Text recognition is not available: the English data of Tesseract could "
                          "not be loaded";
            {
                const std::lock_guard lock(m_mutex);
                m_failed = true;
            }
            m_changed.notify_all();
            return nullptr;
        }
        // Tesseract's own diagnostics ("Estimating resolution as ...") stay out of the log.
        engine->SetVariable("debug_file", "/dev/null");
        engine->SetPageSegMode(tesseract::PSM_AUTO);
        return engine;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Engine> m_free;
    // Engines made or being made, and those of them still loading ahead of time.
    int m_made = 0;
    int m_loading = 0;
    // Counts the releases: engines loaded ahead of time for an earlier count are not kept.
    quint64 m_generation = 0;
    bool m_failed = false;
};

EnginePool &pool()
{
    // Kept for the life of the process: engines are expensive to load.
    static auto *engines = new EnginePool;
    return *engines;
}

bool isDark(const QImage &grey)
{
    quint64 sum = 0;
    for (int y = 0; y < grey.height(); ++y) {
        const uchar *row = grey.constScanLine(y);
        for (int x = 0; x < grey.width(); ++x)
            sum += row[x];
    }
    const quint64 count = quint64(grey.width()) * quint64(grey.height());
    return count > 0 && sum / count < 128;
}

struct Band
{
    int top = 0;
    int height = 0;
};

// Reads one band of the page; its boxes are normalised to the whole page.
std::optional<std::vector<TextObservation>> readBand(tesseract::TessBaseAPI &engine,
                                                     const QImage &page, const Band &band)
{
    QImage part = page.copy(0, band.top, page.width(), band.height);
    if (isDark(part))
        part.invertPixels();
    engine.SetImage(part.constBits(), part.width(), part.height(), 1, int(part.bytesPerLine()));
    if (engine.Recognize(nullptr) != 0)
        return std::nullopt;
    std::vector<TextObservation> lines;
    const std::unique_ptr<tesseract::ResultIterator> it(engine.GetIterator());
    if (!it)
        return lines;
    const double w = page.width();
    const double h = page.height();
    const auto normalised = [&](int left, int top, int right, int bottom) {
        const double y0 = (h - (bottom + band.top)) / h;
        const double y1 = (h - (top + band.top)) / h;
        return QRectF(QPointF(left / w, y0), QPointF(right / w, y1));
    };
    // Walked in page order through the plain page iterator: the text read here runs left to
    // right, and the result iterator's reordering of every line for right-to-left scripts took a
    // twentieth of the reading time.
    tesseract::PageIterator &walk = *it;
    const tesseract::LTRResultIterator &result = *it;
    TextObservation *line = nullptr;
    walk.PageIterator::Begin();
    do {
        if (walk.Empty(tesseract::RIL_SYMBOL))
            continue;
        if (!line || walk.PageIterator::IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
            lines.emplace_back();
            line = &lines.back();
            int l = 0, t = 0, r = 0, b = 0;
            if (walk.BoundingBox(tesseract::RIL_TEXTLINE, &l, &t, &r, &b))
                line->boundingBox = normalised(l, t, r, b);
        } else if (walk.PageIterator::IsAtBeginningOf(tesseract::RIL_WORD)) {
            line->text.append(QLatin1Char(' '));
            line->characterBoxes.emplace_back();
        }
        const std::unique_ptr<char[]> symbol(
            result.LTRResultIterator::GetUTF8Text(tesseract::RIL_SYMBOL));
        if (!symbol)
            continue;
        const QString text = QString::fromUtf8(symbol.get());
        int l = 0, t = 0, r = 0, b = 0;
        const QRectF box = walk.BoundingBox(tesseract::RIL_SYMBOL, &l, &t, &r, &b)
            ? normalised(l, t, r, b)
            : QRectF();
        for (qsizetype i = 0; i < text.size(); ++i) {
            line->text.append(text.at(i));
            line->characterBoxes.push_back(box);
        }
    } while (walk.PageIterator::Next(tesseract::RIL_SYMBOL));
    std::erase_if(lines, [](const TextObservation &o) { return o.text.trimmed().isEmpty(); });
    return lines;
}

std::vector<Band> bandsOf(const QImage &page, int threads)
{
    const int parts = page.height() >= 2 * kMinBandHeight
        ? std::min(threads * 2, std::max(1, page.height() / kMinBandHeight))
        : 1;
    std::vector<Band> bands;
    int top = 0;
    for (int cut : bandCuts(page, parts)) {
        bands.push_back({top, cut - top});
        top = cut;
    }
    bands.push_back({top, page.height() - top});
    return bands;
}

} // namespace

void preload(int threads)
{
    pool().preload(std::clamp(threads, 1, kMaxThreads));
}

std::vector<std::optional<std::vector<TextObservation>>>
readPages(const std::vector<QImage> &pages, int threads, const std::function<bool()> &cancelled)
{
    threads = std::clamp(threads, 1, kMaxThreads);
    // Every band of every image, the tallest first so that the workers finish together.
    struct Work
    {
        size_t image;
        size_t band;
        Band rows;
    };
    std::vector<Work> queue;
    std::vector<std::vector<std::optional<std::vector<TextObservation>>>> results(pages.size());
    for (size_t i = 0; i < pages.size(); ++i) {
        if (pages[i].isNull())
            continue;
        const std::vector<Band> bands = bandsOf(pages[i], threads);
        results[i].resize(bands.size());
        for (size_t b = 0; b < bands.size(); ++b)
            queue.push_back({i, b, bands[b]});
    }
    std::stable_sort(queue.begin(), queue.end(),
                     [](const Work &a, const Work &b) { return a.rows.height > b.rows.height; });
    std::atomic<size_t> next{0};
    std::atomic<bool> stopped{false};
    const auto work = [&] {
        const ReadingWorker worker;
        Engine engine;
        for (size_t i = next++; i < queue.size(); i = next++) {
            if (stopped || (cancelled && cancelled())) {
                stopped = true;
                break;
            }
            if (!engine)
                engine = pool().take();
            if (!engine) {
                stopped = true;
                break;
            }
            const Work &piece = queue[i];
            results[piece.image][piece.band] = readBand(*engine, pages[piece.image], piece.rows);
        }
        pool().give(std::move(engine));
    };
    std::vector<std::thread> helpers;
    const int helperCount = std::min(threads, int(queue.size())) - 1;
    helpers.reserve(size_t(std::max(helperCount, 0)));
    for (int i = 0; i < helperCount; ++i)
        helpers.emplace_back(work);
    if (!queue.empty())
        work();
    for (std::thread &helper : helpers)
        helper.join();

    // An image is read when all its bands are.
    std::vector<std::optional<std::vector<TextObservation>>> out(pages.size());
    for (size_t i = 0; i < pages.size(); ++i) {
        auto &bands = results[i];
        if (!std::all_of(bands.begin(), bands.end(), [](const auto &b) { return b.has_value(); }))
            continue;
        std::vector<TextObservation> lines;
        for (auto &band : bands)
            lines.insert(lines.end(), std::make_move_iterator(band->begin()),
                         std::make_move_iterator(band->end()));
        out[i] = std::move(lines);
    }
    return out;
}

} // namespace qv::vision::engine
