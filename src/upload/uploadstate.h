#pragma once

// The state of an upload row, shared by both upload roads and the main list, with its status
// text.

#include <QString>

enum class UploadState : int { normal = 0, failed = 1, queued = 2, uploading = 3 };

QString uploadStateText(UploadState state);
