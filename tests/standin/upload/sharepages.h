#pragma once

// The pages a copied link opens: "/v/<code>" is the item's page in a browser (its name, the
// picture or video shown, or the file offered for download; a folder lists what it holds),
// "/d/<code>" the file itself. Neither needs a signed-in browser, as with a shared link.

#include "standinserver.h"
#include "uploadstandin.h"

#include <memory>

namespace qvstandin {

void installSharePages(StandinServer &server, std::shared_ptr<UploadStandin> uploads);

} // namespace qvstandin
