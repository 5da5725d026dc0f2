// SPDX-License-Identifier: GPL-3.0-or-later
#include "FontConfigPreload.h"

#include <QtGlobal>

#ifdef Q_OS_LINUX
#include <dlfcn.h>
#endif

FontConfigPreload::FontConfigPreload()
{
#ifdef Q_OS_LINUX
    // Looked up, not linked: the copy that the toolkit's platform plugin loads a moment later.
    m_library = dlopen("libfontconfig.so.1", RTLD_LAZY | RTLD_LOCAL);
    if (!m_library)
        return;
    using Init = int (*)();
    const auto init = reinterpret_cast<Init>(dlsym(m_library, "FcInit"));
    if (init)
        m_thread = std::thread([init] { init(); });
#endif
}

FontConfigPreload::~FontConfigPreload()
{
    wait();
#ifdef Q_OS_LINUX
    if (m_library)
        dlclose(m_library);
#endif
}

void FontConfigPreload::wait()
{
    if (m_thread.joinable())
        m_thread.join();
}
