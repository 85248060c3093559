/*
 * Returns the download host fixed at build time as a string.
 */
#include "model_files.h"

namespace nllb::model_files {

std::string download_host() { return NLLB_DOWNLOAD_HOST; }

}  // namespace nllb::model_files
