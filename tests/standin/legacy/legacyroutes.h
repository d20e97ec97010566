#pragma once

// The older request layer's paths on the stand-in web service: sign-out, the favourites list,
// the duplicate check, locking, sharing, the viewer theme and cancelling a link upload. Their
// form fields arrive as multipart bodies; replies carry their payload under "data".

namespace qvstandin {

class StandinServer;

void installLegacyRoutes(StandinServer &server);

} // namespace qvstandin
