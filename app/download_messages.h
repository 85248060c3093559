#pragma once

#include <QString>

// The window's messages for missing model files, naming where to download them.
// The host is the build setting NLLB_DOWNLOAD_HOST.
QString MissingModelMessage();
QString MissingSpmModelMessage();
