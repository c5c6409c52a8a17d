// Run-log records written in the name of another function than the one
// that writes them: a shared step logs as the operation that asked for it.
#ifndef TAMRIX_RECORD_SITE_H
#define TAMRIX_RECORD_SITE_H

#include "Common/log.h"

namespace Common {

// The source file and function a record names.
struct RecordSite {
    const char* file;
    const char* function;
};

} // namespace Common

// The calling function, or a named step of it.
#define RECORD_SITE (::Common::RecordSite{__FILE__, __func__})
#define STEP_SITE(step) (::Common::RecordSite{__FILE__, (step)})

#define SITE_LOG(site, level) ::Common::CommonLog((site).file, (site).function, __LINE__, (level)).Stream()
#define SITE_ERROR(site) SITE_LOG(site, ::Common::LEVEL_ERROR)
#define SITE_WARN(site) SITE_LOG(site, ::Common::LEVEL_WARN)

#endif
