/*
 * Opens a shared library on first need and remembers the outcome, so later lookups reuse the
 * handle or fail at once.
 */
#include "zqs/services/lazylib.h"

#include "zqs/shared/log.h"

#include <dlfcn.h>

namespace zq {

bool LazyLibrary::available()
{
    if (!m_tried) {
        // Set before the attempt, so a failed load is neither retried nor logged again.
        m_tried = true;
        m_module = ::dlopen(m_soname, RTLD_NOW | RTLD_LOCAL);
        if (!m_module) {
            const char* reason = ::dlerror();
            logMessage(0, "%s is not available: %s could not be loaded (%s)", m_what, m_soname, reason ? reason : "");
        }
    }
    return m_module != nullptr;
}

void* LazyLibrary::symbol(const char* name)
{
    if (!available())
        return nullptr;
    void* f = ::dlsym(m_module, name);
    if (!f)
        logMessage(0, "%s is not available: %s has no %s", m_what, m_soname, name);
    return f;
}

} // namespace zq
