#pragma once

// The text-reading engine of the helper program: Tesseract engines (one per worker thread, loaded
// once and kept) reading grey pages cut into bands.

#include "platform/vision/textrecognition.h"

#include <QImage>

#include <functional>
#include <optional>
#include <vector>

namespace qv::vision::engine {

// Loads the engines a reading with `threads` workers uses and keeps them.
void preload(int threads);

// The lines of each page (8-bit grey, opaque), as recognizeTexts gives them. `cancelled` is asked
// by every worker before each piece of work: true stops the run, and the pages not completely read
// are none, as are all of them when no engine can be loaded.
std::vector<std::optional<std::vector<TextObservation>>>
readPages(const std::vector<QImage> &pages, int threads, const std::function<bool()> &cancelled);

} // namespace qv::vision::engine
