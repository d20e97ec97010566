#pragma once

// Strict reading of the web service's records from JSON: a missing key or null leaves a field
// absent, a present value of the wrong kind throws ModelDecodingError naming the key path.
// Nothing is coerced: no text for a number, no 0/1 for a boolean, no fraction or negative
// number for an unsigned field. The records share the API client's reader and error, so a
// failed item reaches callers unchanged.

#include "platform/http/jsondecoder.h"

using ModelDecodingError = qv::http::DecodingError;
using ModelReader = qv::http::JsonReader;
